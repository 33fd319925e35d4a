// Loading, asking and unloading in-process servers named in the registry.
#include "platform/com/inproc_servers.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/com/guid_text.h"
#include "platform/core/errors.h"
#include "platform/files/drives.h"
#include "platform/registry/registry.h"

namespace {

using get_class_object_fn = HRESULT (*)(REFCLSID, REFIID, void**);
using can_unload_now_fn = HRESULT (*)();

// One loaded module, keyed in g_servers by its host path, so classes registered with the same path
// share one handle.
struct loaded_server {
  void* handle;
  get_class_object_fn get_class_object;
  can_unload_now_fn can_unload_now;  // may be missing: such a server stays loaded
  // Position in the load sequence, needed because the map itself sorts by path.
  unsigned order;
};

// Guards the three variables below. It is not recursive, so code called while it is held must not
// come back to a function here that takes it.
std::mutex g_servers_lock;
std::map<std::string, loaded_server> g_servers;
unsigned g_next_order = 0;
std::function<void(const std::string&)> g_unload_observer;

// The default value of the class's InprocServer32 key; empty when there is none.
std::wstring server_path(REFCLSID rclsid) {
  wchar_t clsid_text[40] = {};
  StringFromGUID2(rclsid, clsid_text, 40);
  const std::wstring key_path = std::wstring(L"CLSID\\") + clsid_text + L"\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::wstring value(1024, L'\0');
  // The size is in bytes and leaves one character spare, so at most 1023 characters fit. A longer
  // value makes the query fail, and the class then counts as having no server.
  DWORD type = 0, size = static_cast<DWORD>((value.size() - 1) * sizeof(wchar_t));
  const LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  // The size returned is in bytes and may include the stored terminator, which the loop below
  // strips.
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

}  // namespace

// Decides and unloads under the lock, gathering the paths, and reports them after it is released.
void CoFreeUnusedLibraries() {
  std::vector<std::string> unloaded;
  {
    std::lock_guard lock(g_servers_lock);
    for (auto it = g_servers.begin(); it != g_servers.end();) {
      // Runs with g_servers_lock held, so a server's DllCanUnloadNow must not activate classes or
      // list the loaded servers.
      if (it->second.can_unload_now && it->second.can_unload_now() == S_OK) {
        dlclose(it->second.handle);
        unloaded.push_back(it->first);
        // erase gives the next element, since the old iterator is no longer valid.
        it = g_servers.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Copied under the lock and called without it, so the observer may itself list the servers or
  // replace the observer.
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(g_servers_lock);
    observer = g_unload_observer;
  }
  if (observer)
    for (const auto& path : unloaded) observer(path);
}

namespace win::com {

std::vector<std::string> loaded_inproc_servers() {
  std::lock_guard lock(g_servers_lock);
  // Sorts by load number: if "/b" was loaded as 0 and "/a" as 1, the result is "/b", "/a".
  std::map<unsigned, std::string> by_order;
  for (const auto& [path, server] : g_servers) by_order[server.order] = path;
  std::vector<std::string> out;
  for (const auto& [order, path] : by_order) out.push_back(path);
  return out;
}

void set_inproc_unload_observer(std::function<void(const std::string& host_path)> observer) {
  std::lock_guard lock(g_servers_lock);
  g_unload_observer = std::move(observer);
}

namespace detail {

// Finds the class's path, loads the module unless it is already in g_servers, and passes the
// request to its DllGetClassObject. A failed load leaves no entry, so the next request tries
// again.
HRESULT inproc_class_object(REFCLSID rclsid, REFIID riid, void** ppv) {
  const std::wstring path = server_path(rclsid);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  std::string host;
  try {
    // A path that cannot be mapped to the host throws; the caller gets an HRESULT instead of the
    // exception.
    host = win::host_path(win::path(path));
  } catch (const std::exception&) {
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  get_class_object_fn get_class_object = nullptr;
  {
    std::lock_guard lock(g_servers_lock);
    auto found = g_servers.find(host);
    if (found == g_servers.end()) {
      // RTLD_NOW makes unresolved symbols fail here and not in a later call; RTLD_LOCAL keeps the
      // module's exports from serving symbol lookups of modules loaded later. Holding the lock
      // across the load keeps two threads from entering the same path twice.
      void* handle = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
      auto get = reinterpret_cast<get_class_object_fn>(dlsym(handle, "DllGetClassObject"));
      if (!get) {
        dlclose(handle);
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
      }
      auto can_unload = reinterpret_cast<can_unload_now_fn>(dlsym(handle, "DllCanUnloadNow"));
      found = g_servers.emplace(host, loaded_server{handle, get, can_unload, g_next_order++}).first;
    }
    get_class_object = found->second.get_class_object;
  }
  // Asked outside the lock: the server may itself activate classes.
  return get_class_object(rclsid, riid, ppv);
}

}  // namespace detail
}  // namespace win::com
