// Calls per second across processes through the COM port: a call without arguments and a 4 KiB
// BSTR echo, made from this process to an object in the single-threaded apartment of a second
// process (this program again, started with "serve"), next to raw round trips of the same sizes on
// a Unix socket pair between the same two processes. Prints each rate and how many raw round
// trips one call costs (target: at most 3). Run it from a Release build:
// quillmere_com_port_bench [seconds per measure, 1 to 10]
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "com_port_bench.h"
#include "platform/atl/atlcom.h"
#include "platform/windows.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::size_t k_text_units = 2048;  // 4 KiB of UTF-16

class CPortBenchmark : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IPortBenchmark {
 public:
  BEGIN_COM_MAP(CPortBenchmark)
  COM_INTERFACE_ENTRY(IPortBenchmark)
  END_COM_MAP()
  STDMETHODIMP Nothing() override { return S_OK; }
  STDMETHODIMP Echo(BSTR text, BSTR* echoed) override {
    *echoed = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
    return S_OK;
  }
};

class factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return ATL::CComCreator<ATL::CComObject<CPortBenchmark>>::CreateInstance(nullptr, riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// Moves all of the bytes with the call (a write or a read); false once the peer is gone.
template <class Io>
bool move_all(int fd, char* data, std::size_t size, Io io) {
  while (size > 0) {
    const ssize_t n = io(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
  return move_all(fd, const_cast<char*>(data), size, [](int to, char* bytes, std::size_t count) { return ::write(to, bytes, count); });
}

bool read_all(int fd, char* data, std::size_t size) {
  return move_all(fd, data, size, [](int from, char* bytes, std::size_t count) { return ::read(from, bytes, count); });
}

// The second process: the class in its main thread's apartment, and a thread that answers each
// raw message (a u32 size, then the bytes) with the same bytes, until the socket closes.
int serve(int raw) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  factory made;
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(CLSID_PortBenchmark, &made, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie))) return 3;
  const DWORD main_thread = GetCurrentThreadId();
  std::thread echo([raw, main_thread] {
    std::vector<char> bytes;
    for (;;) {
      std::uint32_t size = 0;
      if (!read_all(raw, reinterpret_cast<char*>(&size), sizeof size)) break;
      bytes.resize(size);
      if (!read_all(raw, bytes.data(), size) || !write_all(raw, bytes.data(), size)) break;
    }
    PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
  });
  if (!write_all(raw, "r", 1)) return 4;  // registered
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  echo.join();
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return 0;
}

// Runs the step for the given time and answers the rate per second.
template <class Step>
double rate(double seconds, Step step) {
  for (int i = 0; i < 200; ++i) step();  // warm-up
  long count = 0;
  const auto start = clock_type::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  auto now = start;
  while (now < end) {
    for (int i = 0; i < 64; ++i) step();
    count += 64;
    now = clock_type::now();
  }
  return static_cast<double>(count) / std::chrono::duration<double>(now - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "serve") return serve(std::atoi(argv[2]));
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (seconds < 1 || seconds > 10) seconds = 2.0;

  // Kernel objects (where the class entry and the port live) in a folder of this run.
  char pattern[] = "/tmp/qm-com-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  const std::string folder = pattern;
  ::setenv("QUILLMERE_KERNEL_OBJECTS", folder.c_str(), 1);

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 2;
  const pid_t server = ::fork();
  if (server < 0) return 2;
  if (server == 0) {
    ::close(pair[0]);
    const int raw = ::dup(pair[1]);  // without close-on-exec
    const std::string fd_text = std::to_string(raw);
    ::execl("/proc/self/exe", argv[0], "serve", fd_text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pair[1]);
  const int raw = pair[0];
  char ready = 0;
  if (!read_all(raw, &ready, 1)) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IPortBenchmark* object = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_PortBenchmark, nullptr, CLSCTX_LOCAL_SERVER, win::iid_of<IPortBenchmark>(),
                                reinterpret_cast<void**>(&object));
  if (FAILED(hr)) {
    std::fprintf(stderr, "CoCreateInstance: 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  const std::wstring text(k_text_units, L'q');
  BSTR sent = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
  bool ok = true;

  const auto raw_step = [&](std::size_t size) {
    std::vector<char> bytes(size, 'q');
    return [raw, &ok, bytes]() mutable {
      const auto n = static_cast<std::uint32_t>(bytes.size());
      ok = ok && write_all(raw, reinterpret_cast<const char*>(&n), sizeof n) && write_all(raw, bytes.data(), n) &&
           read_all(raw, bytes.data(), n);
    };
  };
  // The raw message of a call's size: the port's 44-byte header (plus the BSTR's count and units).
  const double raw_small = rate(seconds, raw_step(44));
  const double raw_text = rate(seconds, raw_step(44 + 4 + k_text_units * 2));
  const double calls_small = rate(seconds, [&] { ok = ok && object->Nothing() == S_OK; });
  const double calls_text = rate(seconds, [&] {
    BSTR back = nullptr;
    ok = ok && object->Echo(sent, &back) == S_OK && SysStringLen(back) == k_text_units;
    SysFreeString(back);
  });

  std::printf("%-34s %12s %12s %14s\n", "measure", "calls/s", "raw/s", "raw per call");
  std::printf("%-34s %12.0f %12.0f %14.2f\n", "call without arguments", calls_small, raw_small, raw_small / calls_small);
  std::printf("%-34s %12.0f %12.0f %14.2f\n", "4 KiB BSTR echo", calls_text, raw_text, raw_text / calls_text);
  std::printf("target: at most 3 raw round trips per call: %s\n",
              raw_small / calls_small <= 3 && raw_text / calls_text <= 3 ? "met" : "not met");

  SysFreeString(sent);
  object->Release();
  CoUninitialize();
  ::close(raw);
  int status = 0;
  ::waitpid(server, &status, 0);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (!ok) {
    std::fprintf(stderr, "a call or round trip failed\n");
    return 1;
  }
  return 0;
}
