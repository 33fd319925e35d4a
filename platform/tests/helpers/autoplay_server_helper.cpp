// The AutoPlay handler server of the AutoPlay tests, started through the registry: "serve" publishes
// a handler class in a single-threaded apartment, writes what each handler is told to the file
// QM_AUTOPLAY_RECORD names, and ends once its handler is let go (or after 20 seconds); "exit" ends
// at once without publishing, as a server that is gone.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/shell/association_object.h"
#include "platform/shell/autoplay/autoplay.h"
#include "platform/windows.h"

namespace {

const CLSID k_handler = win::guid_from_text("7E2A4C61-0B3D-4F85-9A17-3C5D6E7F8A01");

DWORD g_main_thread = 0;

void note(const std::string& line) {
  const char* path = std::getenv("QM_AUTOPLAY_RECORD");
  if (!path) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = std::to_string(::getpid()) + " " + line + "\n";
  if (::write(fd, text.data(), text.size()) < 0) std::perror("note");
  ::close(fd);
}

class handler final : public win::shell::detail::association_object<IHWEventHandler> {
 public:
  ~handler() override {
    note("released");
    PostThreadMessageW(g_main_thread, WM_QUIT, 0, 0);
  }
  STDMETHODIMP Initialize(LPCWSTR params) override {
    note("Initialize " + win::wide_to_utf8(params ? params : L"(null)"));
    return S_OK;
  }
  STDMETHODIMP HandleEvent(LPCWSTR device, LPCWSTR alternative, LPCWSTR event) override {
    note("HandleEvent " + win::wide_to_utf8(device ? device : L"") + " " + win::wide_to_utf8(alternative ? alternative : L"") +
         " " + win::wide_to_utf8(event ? event : L""));
    return S_OK;
  }
  STDMETHODIMP HandleEventWithContent(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, IDataObject*) override { return E_NOTIMPL; }
};

class factory final : public win::shell::detail::association_object<IClassFactory> {
 public:
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* made = new handler();
    const HRESULT hr = made->QueryInterface(riid, ppv);
    made->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  note("started " + mode);
  if (mode != "serve") return 3;
  g_main_thread = GetCurrentThreadId();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto* classes = new factory();
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(k_handler, classes, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie))) return 4;
  // Bounded, so nothing is left behind for long whatever happens to the test.
  std::atomic<bool> done{false};
  std::thread limit([&] {
    for (int i = 0; i < 2000 && !done; ++i) Sleep(10);
    PostThreadMessageW(g_main_thread, WM_QUIT, 0, 0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  done = true;
  limit.join();
  CoRevokeClassObject(cookie);
  classes->Release();
  CoUninitialize();
  note("ended");
  return 0;
}
