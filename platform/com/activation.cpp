// Apartments recorded per thread, the process's class registrations and the layer's own classes.
#include "platform/com/activation.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/com/class_entries.h"
#include "platform/com/com_port.h"
#include "platform/com/guid_text.h"
#include "platform/com/inproc_servers.h"
#include "platform/com/marshal.h"
#include "platform/com/prog_id.h"
#include "platform/com/shell_link.h"
#include "platform/registry/registry.h"
#include "platform/devices/portable_device_api.h"
#include "platform/shell/drag_drop.h"
#include "platform/shell/file_dialog.h"
#include "platform/shell/known_folders.h"
#include "platform/shell/object_picker.h"
#include "platform/shell/progress_dialog.h"
#include "platform/kernel/events.h"
#include "platform/ui/core/state.h"
#include "platform/ui/notification_area/taskbar.h"

namespace {

// Keeps the COM activation state of the process: each thread's apartment, and one table of
// registered class factories shared under g_registrations_lock. Registering or asking for a class
// is refused until apartment_usable holds. CoCreateInstance goes through CoGetClassObject, which
// tries the table, then the built-in classes, then in-process servers and last a server in another
// process, as far as the requested context allows. Registrations switch between shown and hidden,
// and a shown local-server one is also published for other processes.
std::atomic<int> g_multithreaded_threads{0};

// The calling thread's apartment; a thread that ends inside the multithreaded apartment leaves it.
struct apartment {
  int depth = 0;
  DWORD model = 0;
  // Matters when a thread ends without having balanced its CoInitializeEx calls. It takes off one
  // whatever the depth, because only the first of the nested calls was counted.
  ~apartment() {
    if (depth > 0 && model == COINIT_MULTITHREADED) --g_multithreaded_threads;
  }
};

thread_local apartment t_apartment;

// A thread that never initialized may still use activation while another thread is in the
// multithreaded apartment; once the last one leaves, its calls get CO_E_NOTINITIALIZED.
bool apartment_usable() { return t_apartment.depth > 0 || g_multithreaded_threads.load() > 0; }

using create_function = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

struct builtin_class {
  const CLSID* clsid;
  create_function create;
};

const builtin_class k_builtin_classes[] = {
    {&CLSID_ShellLink, &win::com::detail::create_shell_link},
    {&CLSID_FileOpenDialog, &win::com::detail::create_file_open_dialog},
    {&CLSID_FileSaveDialog, &win::com::detail::create_file_save_dialog},
    {&CLSID_KnownFolderManager, &win::com::detail::create_known_folder_manager},
    {&CLSID_ProgressDialog, &win::com::detail::create_progress_dialog},
    {&CLSID_DsObjectPicker, &win::com::detail::create_object_picker},
    {&CLSID_TaskbarList, &win::com::detail::create_taskbar_list},
    {&CLSID_StdGlobalInterfaceTable, &win::com::detail::create_global_interface_table},
    {&CLSID_DragDropHelper, &win::shell::detail::create_drag_drop_helper},
    {&CLSID_PortableDeviceManager, &win::devices::detail::create_portable_device_manager},
    {&CLSID_PortableDevice, &win::devices::detail::create_portable_device},
    {&CLSID_PortableDeviceValues, &win::devices::detail::create_portable_device_values},
    {&CLSID_PortableDeviceKeyCollection, &win::devices::detail::create_portable_device_key_collection},
    {&CLSID_PortableDevicePropVariantCollection, &win::devices::detail::create_portable_device_prop_variant_collection},
};

// The factory of a class of the layer: stateless, so one lives for each request.
class builtin_factory final : public IClassFactory {
 public:
  explicit builtin_factory(create_function create) : create_(create) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return create_(outer, riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{0};
  create_function create_;
};

// One entry of g_registrations. factory is an owned reference, taken in CoRegisterClassObject and
// given back in CoRevokeClassObject; hiding the entry keeps it.
struct registration {
  CLSID clsid;
  IUnknown* factory;
  DWORD context;
  bool suspended;
  bool published = false;  // its class entry stands for other processes
  DWORD apartment = 0;     // the registering thread when it is a single-threaded apartment
};

std::mutex g_registrations_lock;
std::map<DWORD, registration> g_registrations;
DWORD g_next_cookie = 1;
ULONG g_server_process_count = 0;

// A visible local-server registration has an entry other processes find; a hidden one has none.
// Called with g_registrations_lock held.
void show(registration& r) {
  r.suspended = false;
  // published keeps the outcome, so showing a visible entry again does not publish it twice, while
  // one whose publishing returned false is tried again at the next show.
  if (!r.published && (r.context & CLSCTX_LOCAL_SERVER) != 0) r.published = win::com::detail::publish_class_entry(r.clsid);
}
void hide(registration& r) {
  r.suspended = true;
  if (r.published) win::com::detail::withdraw_class_entry(r.clsid);
  r.published = false;
}

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
  // Only this bit decides the model and the other flags are dropped. COINIT_MULTITHREADED is 0, so
  // a call without the bit asks for the multithreaded apartment.
  DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (t_apartment.depth > 0) {
    // A refused change of model leaves the depth alone, so that call must not be matched by a
    // CoUninitialize, whereas a nested call that got S_FALSE must be.
    if (t_apartment.model != model) return RPC_E_CHANGED_MODE;
    ++t_apartment.depth;
    return S_FALSE;
  }
  t_apartment.depth = 1;
  t_apartment.model = model;
  if (model == COINIT_MULTITHREADED) ++g_multithreaded_threads;
  return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_apartment.depth == 0) return;
  if (--t_apartment.depth == 0 && t_apartment.model == COINIT_MULTITHREADED) --g_multithreaded_threads;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!apartment_usable()) return CO_E_NOTINITIALIZED;
  IUnknown* registered = nullptr;
  {
    std::lock_guard lock(g_registrations_lock);
    // The map is ordered by cookie, so among several visible registrations of a class the one with
    // the lowest cookie that shares a context bit answers.
    for (auto& [cookie, r] : g_registrations)
      if (r.clsid == rclsid && !r.suspended && (r.context & dwClsContext) != 0) {
        registered = r.factory;
        // Taken under the lock, so a CoRevokeClassObject on another thread cannot drop the last
        // reference before QueryInterface runs.
        registered->AddRef();
        break;
      }
  }
  if (registered) {  // asked outside the lock, so the factory may use activation itself
    HRESULT hr = registered->QueryInterface(riid, ppv);
    registered->Release();
    return hr;
  }
  if ((dwClsContext & CLSCTX_INPROC_SERVER) != 0) {
    for (const auto& c : k_builtin_classes) {
      if (*c.clsid != rclsid) continue;
      auto* factory = new builtin_factory(c.create);
      // The count starts at 0, so this reference has to come before QueryInterface. On success it
      // goes 1, 2 and back to 1, the caller's; on E_NOINTERFACE the Release takes it from 1 to 0
      // and deletes the factory.
      factory->AddRef();
      HRESULT hr = factory->QueryInterface(riid, ppv);
      factory->Release();
      return hr;
    }
    // Then the classes whose in-process server the registry names; a class without one may still
    // have a local server.
    HRESULT hr = win::com::detail::inproc_class_object(rclsid, riid, ppv);
    // Only REGDB_E_CLASSNOTREG moves on to a local server; any other failure is returned as it is,
    // even when the caller would accept a local server.
    if (hr != REGDB_E_CLASSNOTREG || (dwClsContext & CLSCTX_LOCAL_SERVER) == 0) return hr;
  }
  if ((dwClsContext & CLSCTX_LOCAL_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  // Another process serves it, or is started to: its objects are made there.
  win::com::class_entry entry;
  if (HRESULT hr = win::com::detail::locate_local_server(rclsid, &entry); FAILED(hr)) return hr;
  return win::com::remote::remote_class_object(entry.port, entry.pid, rclsid, riid, ppv);
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  HKEY key = nullptr;
  const std::wstring path = std::wstring(lpszProgID) + L"\\CLSID";
  if (!*lpszProgID || RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return CO_E_CLASSSTRING;
  // Zero-filled and read with one character held back, so the text ends in a null even if the
  // stored value has none. That leaves 63 characters, and a CLSID in braces takes 38.
  wchar_t text[64] = {};
  DWORD type = 0, size = sizeof(text) - sizeof(wchar_t);
  const LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return CO_E_CLASSSTRING;
  CLSID clsid{};
  if (FAILED(CLSIDFromString(text, &clsid))) return CO_E_CLASSSTRING;
  *lpclsid = clsid;
  return S_OK;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  return hr;
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  *lpdwRegister = 0;
  if (!apartment_usable()) return CO_E_NOTINITIALIZED;
  pUnk->AddRef();
  DWORD apartment = 0;
  // Any other thread leaves apartment at 0. The queue lock ends with this block, before
  // g_registrations_lock is taken, so the two are not nested here.
  if (t_apartment.depth > 0 && t_apartment.model == COINIT_APARTMENTTHREADED) {
    // Calls from other processes reach the apartment through its queue, so it has one from now.
    std::lock_guard queue_lock(win::kernel::wait_lock());
    apartment = win::ui::detail::own_queue_locked().thread;
  }
  std::lock_guard lock(g_registrations_lock);
  DWORD cookie = g_next_cookie++;
  // Starts out suspended and show clears that, so a registration made with REGCLS_SUSPENDED is not
  // found until CoResumeClassObjects.
  registration& made = g_registrations[cookie] = registration{rclsid, pUnk, dwClsContext, true};
  made.apartment = apartment;
  if ((flags & REGCLS_SUSPENDED) == 0) show(made);
  *lpdwRegister = cookie;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  IUnknown* factory = nullptr;
  {
    std::lock_guard lock(g_registrations_lock);
    auto it = g_registrations.find(dwRegister);
    if (it == g_registrations.end()) return E_INVALIDARG;
    factory = it->second.factory;
    // Has to come before the erase, which drops the published flag that tells whether a class
    // entry is to be withdrawn.
    hide(it->second);
    g_registrations.erase(it);
  }
  factory->Release();  // outside the lock: the factory's end may call back into activation
  return S_OK;
}

HRESULT CoResumeClassObjects() {
  std::lock_guard lock(g_registrations_lock);
  for (auto& [cookie, r] : g_registrations) show(r);
  return S_OK;
}

// Hides what is registered now; a class registered afterwards without REGCLS_SUSPENDED is visible
// at once.
HRESULT CoSuspendClassObjects() {
  std::lock_guard lock(g_registrations_lock);
  for (auto& [cookie, r] : g_registrations) hide(r);
  return S_OK;
}

ULONG CoAddRefServerProcess() {
  std::lock_guard lock(g_registrations_lock);
  return ++g_server_process_count;
}

// Going from 2 to 1 only counts; going from 1 to 0 also hides the registrations under the same
// lock, so no lookup falls between the two. They stay in the table until revoked. A call at 0
// returns 0 instead of wrapping round.
ULONG CoReleaseServerProcess() {
  std::lock_guard lock(g_registrations_lock);
  if (g_server_process_count == 0) return 0;
  if (--g_server_process_count == 0)
    for (auto& [cookie, r] : g_registrations) hide(r);
  return g_server_process_count;
}

namespace win::com {

int apartment_depth() { return t_apartment.depth; }

namespace detail {

// Searches only the table, and there only visible local-server registrations. The caller owns the
// reference it gets and must release it; the thread is 0 when the class was not registered from a
// single-threaded apartment.
HRESULT local_server_factory(REFCLSID clsid, IUnknown** factory, DWORD* apartment_thread) {
  *factory = nullptr;
  *apartment_thread = 0;
  std::lock_guard lock(g_registrations_lock);
  for (auto& [cookie, r] : g_registrations)
    if (r.clsid == clsid && !r.suspended && (r.context & CLSCTX_LOCAL_SERVER) != 0) {
      *factory = r.factory;
      r.factory->AddRef();
      *apartment_thread = r.apartment;
      return S_OK;
    }
  return REGDB_E_CLASSNOTREG;
}

// True only for a thread that entered the apartment itself; one merely let through by
// apartment_usable gets false.
bool in_multithreaded_apartment() { return t_apartment.depth > 0 && t_apartment.model == COINIT_MULTITHREADED; }

}  // namespace detail

ULONG server_process_count() {
  std::lock_guard lock(g_registrations_lock);
  return g_server_process_count;
}

}  // namespace win::com
