// The echo server of the port tests, started through the registry with " -Embedding": a
// single-threaded apartment with a message loop serving the echo class to other processes, and a
// second echo class served from the multithreaded apartment, until the test lets go of its run
// mutex. "client" mode is a calling process the tests kill mid-call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/activation.h"
#include "platform/tests/com_remote_echo.h"
#include "platform/windows.h"

namespace {

const CLSID k_echo = win::guid_from_text("0C6B7E40-1D2F-4A3B-9C5D-6E7F8091A210");
const CLSID k_free_echo = win::guid_from_text("0C6B7E40-1D2F-4A3B-9C5D-6E7F8091A211");

// Set by the call that ends the modal loop a call of "modal" runs.
bool g_leave_modal = false;

// Tells the test through its FIFO that a call has begun to wait.
void tell_blocked() {
  if (const char* fifo = std::getenv("QM_COM_ECHO_BLOCKED")) {
    const int fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      if (::write(fd, "b", 1) < 0) std::perror("blocked");
      ::close(fd);
    }
  }
}

// The echo object, whose EchoText of "block" holds the apartment until the test lets it go, so a
// peer can die mid-call.
class CBlockingEcho : public qm_test::CRemoteEcho {
 public:

  STDMETHODIMP EchoText(BSTR text, BSTR* echoed) override {
    const std::wstring said = text ? std::wstring(text) : std::wstring();
    if (said == L"modal") {
      // A loop of its own, as a dialog's, until a later call says "leave".
      tell_blocked();
      g_leave_modal = false;
      MSG msg;
      while (!g_leave_modal && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    } else if (said == L"leave") {
      g_leave_modal = true;
      PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
    } else if (said == L"block") {
      // Holds until the test lets go of its hold mutex.
      tell_blocked();
      HANDLE hold = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\QmComEchoHold");
      if (hold) {
        const DWORD waited = WaitForSingleObject(hold, 10000);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(hold);
        CloseHandle(hold);
      }
    }
    return qm_test::CRemoteEcho::EchoText(text, echoed);
  }

  // Which 2 hands out one kept child every time, so the peer receives the same object again.
  STDMETHODIMP Child(LONG which, IRemoteEcho** child) override {
    if (which != 2) return qm_test::CRemoteEcho::Child(which, child);
    if (!kept_ && FAILED(qm_test::CRemoteEcho::Child(1, &kept_))) return E_OUTOFMEMORY;
    kept_->AddRef();
    *child = kept_;
    return S_OK;
  }

  void FinalRelease() {
    if (kept_) kept_->Release();
  }

 private:
  IRemoteEcho* kept_ = nullptr;
};

// The echo of the multithreaded apartment: it answers with the kind of thread that served it.
class CFreeEcho : public qm_test::CRemoteEcho {
 public:
  STDMETHODIMP EchoText(BSTR text, BSTR* echoed) override {
    const std::wstring said = text ? std::wstring(text) : std::wstring();
    *echoed = SysAllocString((said + (win::com::detail::in_multithreaded_apartment() ? L" (free)" : L" (apartment)")).c_str());
    return S_OK;
  }
};

class echo_factory final : public IClassFactory {
 public:
  explicit echo_factory(bool free_threaded = false) : free_threaded_(free_threaded) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (free_threaded_) return ATL::CComCreator<ATL::CComObject<CFreeEcho>>::CreateInstance(nullptr, riid, ppv);
    return ATL::CComCreator<ATL::CComObject<CBlockingEcho>>::CreateInstance(nullptr, riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  bool free_threaded_;
};

void note(const char* variable, const std::string& line) {
  const char* path = std::getenv(variable);
  if (!path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, line.data(), line.size()) < 0) std::perror("note");
  ::close(fd);
}

// A client that blocks the server's apartment with a call; the test kills it there.
int run_client() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IRemoteEcho* echo = nullptr;
  HRESULT hr = CoCreateInstance(k_echo, nullptr, CLSCTX_LOCAL_SERVER, win::iid_of<IRemoteEcho>(), reinterpret_cast<void**>(&echo));
  if (FAILED(hr)) return 5;
  BSTR text = SysAllocString(L"block");
  BSTR echoed = nullptr;
  echo->EchoText(text, &echoed);
  SysFreeString(text);
  SysFreeString(echoed);
  echo->Release();
  CoUninitialize();
  return 0;
}

// A third process: unmarshals the packet (hexadecimal bytes), calls the echo through it and
// prints what came back, then tries the packet once more (a NORMAL packet answers only once).
int run_unmarshal(const std::string& hex) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::vector<BYTE> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return 7;
  ULONG written = 0;
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  IRemoteEcho* echo = nullptr;
  HRESULT hr = CoUnmarshalInterface(stream, win::iid_of<IRemoteEcho>(), reinterpret_cast<void**>(&echo));
  std::printf("unmarshal 0x%08X\n", static_cast<unsigned>(hr));
  if (echo) {
    BSTR text = SysAllocString(L"through the packet");
    BSTR echoed = nullptr;
    hr = echo->EchoText(text, &echoed);
    std::printf("echo 0x%08X %s\n", static_cast<unsigned>(hr), echoed ? win::wide_to_utf8(echoed).c_str() : "-");
    SysFreeString(text);
    SysFreeString(echoed);
    echo->Release();
  }
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  IUnknown* again = nullptr;
  hr = CoUnmarshalInterface(stream, IID_NULL, reinterpret_cast<void**>(&again));
  std::printf("again 0x%08X\n", static_cast<unsigned>(hr));
  if (again) again->Release();
  stream->Release();
  std::fflush(stdout);
  CoUninitialize();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "client") return run_client();
  if (mode == "unmarshal" && argc > 2) return run_unmarshal(argv[2]);
  HANDLE run = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\QmComEchoRun");
  if (!run) return 4;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const long bstrs = win::com::live_bstrs();
  const long blocks = win::com::live_task_blocks();
  echo_factory factory;
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(k_echo, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie))) return 6;
  // The free-threaded class, registered from a thread of the multithreaded apartment that stays
  // until the main loop has ended.
  HANDLE free_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE free_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread free_thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    echo_factory free_factory(true);
    DWORD free_cookie = 0;
    CoRegisterClassObject(k_free_echo, &free_factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &free_cookie);
    SetEvent(free_ready);
    WaitForSingleObject(free_done, INFINITE);
    CoRevokeClassObject(free_cookie);
    CoUninitialize();
  });
  WaitForSingleObject(free_ready, INFINITE);
  const DWORD main_thread = GetCurrentThreadId();
  // The test holds the mutex while the server may run (its death hands it over too); then the
  // server waits, bounded, for its clients' objects to go, and ends its loop.
  std::thread watcher([&] {
    const DWORD waited = WaitForSingleObject(run, 20000);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(run);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ATL::_pAtlModule->GetLockCount() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  watcher.join();
  CoRevokeClassObject(cookie);
  SetEvent(free_done);
  free_thread.join();
  CloseHandle(free_done);
  CloseHandle(free_ready);
  note("QM_COM_ECHO_ENDS", std::to_string(::getpid()) + " lock=" + std::to_string(ATL::_pAtlModule->GetLockCount()) +
                               " bstrs=" + std::to_string(win::com::live_bstrs() - bstrs) +
                               " blocks=" + std::to_string(win::com::live_task_blocks() - blocks) + "\n");
  CoUninitialize();
  CloseHandle(run);
  return 0;
}
