// A local server for the activation tests: started by an activator, it notes its start and
// publishes (or fails to publish) its class, then runs until the test lets go of its run mutex. In
// "module" mode the class library's module runs it, and a lock taken and dropped then ends it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/atl/atlsvc.h"

#include "platform/com/class_entries.h"
#include "platform/windows.h"

namespace {

const CLSID k_served = win::guid_from_text("5D8E4A11-63B2-4C0F-9A7E-2F1B3C4D5E60");

// A factory nobody calls here: the tests look for the class entry only.
class idle_factory final : public IClassFactory {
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
  STDMETHODIMP CreateInstance(IUnknown*, REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

class CServed : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IUnknown {
 public:
  BEGIN_COM_MAP(CServed)
  COM_INTERFACE_ENTRY_IID(IID_IUnknown, IUnknown)
  END_COM_MAP()
};

// Its registration switches are not used here: no scripts, a library of no interfaces.
const GUID k_library = win::guid_from_text("5D8E4A11-63B2-4C0F-9A7E-2F1B3C4D5E61");

class CServerModule : public ATL::CAtlExeModuleT<CServerModule> {
 public:
  static constexpr UINT k_appid_script = 1;
  static LPCWSTR GetAppId() { return L"{5D8E4A11-63B2-4C0F-9A7E-2F1B3C4D5E62}"; }
  static const ATL::type_library_info& GetTypeLibrary() {
    static const ATL::type_library_info library{&k_library, 1, 0, L"Served", {}};
    return library;
  }
  CServerModule() {
    AddClass(k_served, &ATL::CComCreator<ATL::CComObject<CServed>>::CreateInstance);
    m_dwTimeOut = 50;
    m_dwPause = 0;
  }
};

// A line to the file an environment variable names.
void note(const char* variable, const std::string& line) {
  const char* path = std::getenv(variable);
  if (!path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, line.data(), line.size()) < 0) std::perror("note");
  ::close(fd);
}

// One line per start: the process id and the arguments it was given.
void note_start(int argc, char** argv) {
  std::string line = std::to_string(::getpid());
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  note("QM_COM_SERVER_LAUNCHES", line + "\n");
}

// Runs the module until the test lets go of the run mutex: then a lock taken and dropped is the
// module's last, and its shutdown monitor ends the loop.
int run_module(HANDLE run) {
  CServerModule module;
  std::thread last_client([&] {
    const DWORD waited = WaitForSingleObject(run, 20000);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(run);
    module.Lock();
    module.Unlock();
  });
  const int result = module.WinMain(0);
  last_client.join();
  note("QM_COM_SERVER_ENDS", std::to_string(::getpid()) + " " + std::to_string(result) + "\n");
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  note_start(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit") return 3;
  HANDLE run = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\QmComServerRun");
  if (!run) return 4;
  if (mode == "module") return run_module(run);
  win::scoped_elevation elevation(mode == "elevated");
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  idle_factory factory;
  DWORD cookie = 0;
  if (mode == "serve" || mode == "elevated")
    CoRegisterClassObject(k_served, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  // The test holds the mutex while its servers may run; its death hands the mutex over as well.
  // Bounded, so nothing is left behind for long whatever happens.
  const DWORD waited = WaitForSingleObject(run, 20000);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(run);
  if (cookie) CoRevokeClassObject(cookie);
  CoUninitialize();
  CloseHandle(run);
  return 0;
}
