// The echo server of the port tests, started through the registry with " -Embedding": a
// single-threaded apartment with a message loop serving the echo class to other processes until
// the test lets go of its run mutex. "client" mode is a calling process the tests kill mid-call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/tests/com_remote_echo.h"
#include "platform/windows.h"

namespace {

const CLSID k_echo = win::guid_from_text("0C6B7E40-1D2F-4A3B-9C5D-6E7F8091A210");

// The echo object, whose EchoText of "block" holds the apartment until the test lets it go, so a
// peer can die mid-call.
class CBlockingEcho : public qm_test::CRemoteEcho {
 public:

  STDMETHODIMP EchoText(BSTR text, BSTR* echoed) override {
    if (text && std::wstring(text) == L"block") {
      // Tells the test through its FIFO, then holds until the test lets go of its hold mutex.
      if (const char* fifo = std::getenv("QM_COM_ECHO_BLOCKED")) {
        const int fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
          if (::write(fd, "b", 1) < 0) std::perror("blocked");
          ::close(fd);
        }
      }
      HANDLE hold = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\QmComEchoHold");
      if (hold) {
        const DWORD waited = WaitForSingleObject(hold, 10000);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(hold);
        CloseHandle(hold);
      }
    }
    return qm_test::CRemoteEcho::EchoText(text, echoed);
  }
};

class echo_factory final : public IClassFactory {
 public:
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
    return ATL::CComCreator<ATL::CComObject<CBlockingEcho>>::CreateInstance(nullptr, riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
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

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "client") return run_client();
  HANDLE run = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\QmComEchoRun");
  if (!run) return 4;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const long bstrs = win::com::live_bstrs();
  const long blocks = win::com::live_task_blocks();
  echo_factory factory;
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(k_echo, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie))) return 6;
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
  note("QM_COM_ECHO_ENDS", std::to_string(::getpid()) + " lock=" + std::to_string(ATL::_pAtlModule->GetLockCount()) +
                               " bstrs=" + std::to_string(win::com::live_bstrs() - bstrs) +
                               " blocks=" + std::to_string(win::com::live_task_blocks() - blocks) + "\n");
  CoUninitialize();
  CloseHandle(run);
  return 0;
}
