// Class items whose folders come from in-process servers named in the registry.
#include "platform/shell/namespace_classes.h"

#include "platform/atl/atlbase.h"
#include "platform/com/activation.h"
#include "platform/com/guid_text.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_names.h"

namespace win::shell::detail {

namespace {

// Builds registry paths from a class id and reads the class's name, attributes and server
// registration through them, with nothing cached between calls. Creating a folder, giving it its
// absolute list and handing it a site happen in one function, which the attribute lookup reuses
// when the registry says the folder must answer for itself.
std::wstring class_key(REFCLSID clsid) { return L"CLSID\\" + guid_text(clsid); }

// Reads the key's default value. The size passed leaves out the last of the 512 characters, so a
// value of more than 511 fails the query. On failure text is left untouched.
bool read_text(HKEY root, const std::wstring& path, std::wstring& text) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  std::wstring value(512, L'\0');
  DWORD type = 0, size = static_cast<DWORD>((value.size() - 1) * sizeof(wchar_t));
  const LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  // The size comes back in bytes and may or may not count a stored terminator, so trailing nulls
  // are cut afterwards.
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  text = value;
  return true;
}

bool read_dword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = sizeof(out);
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&out), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_DWORD;
}

}  // namespace

std::vector<BYTE> class_item_list(REFCLSID clsid) {
  std::vector<BYTE> list;
  for (auto kind : {layer_item::computer, layer_item::class_item}) {
    layer_item item;
    item.kind = kind;
    item.clsid = kind == layer_item::computer ? CLSID_MyComputer : clsid;
    std::vector<BYTE> encoded = encode_item(item);
    list.insert(list.end(), encoded.begin(), encoded.end());
  }
  list.insert(list.end(), {0, 0});
  return list;
}

// Tests that the server's key can be opened; the server itself is not loaded.
bool is_registered_class(REFCLSID clsid) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (class_key(clsid) + L"\\InprocServer32").c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

std::wstring registered_class_name(REFCLSID clsid) {
  std::wstring name;
  if (read_text(HKEY_CURRENT_USER,
                L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\" + guid_text(clsid), name) &&
      !name.empty())
    return name;
  read_text(HKEY_CLASSES_ROOT, class_key(clsid), name);
  return name;
}

HRESULT bind_registered_class(REFCLSID clsid, PCIDLIST_ABSOLUTE absolute, IBindCtx* pbc, IUnknown* site,
                              IShellFolder** folder) {
  *folder = nullptr;
  ATL::CComPtr<IShellFolder> made;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellFolder, reinterpret_cast<void**>(&made));
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IPersistFolder3> persist3;
  // A failing InitializeEx is final: Initialize is tried only for a folder without
  // IPersistFolder3, and a folder with neither interface fails with the QueryInterface result.
  if (SUCCEEDED(made->QueryInterface(IID_IPersistFolder3, reinterpret_cast<void**>(&persist3)))) {
    hr = persist3->InitializeEx(pbc, absolute, nullptr);
  } else {
    ATL::CComPtr<IPersistFolder> persist;
    hr = made->QueryInterface(win::iid_of<IPersistFolder>(), reinterpret_cast<void**>(&persist));
    if (SUCCEEDED(hr)) hr = persist->Initialize(absolute);
  }
  if (FAILED(hr)) return hr;
  if (site) {
    ATL::CComPtr<IObjectWithSite> with_site;
    if (SUCCEEDED(made->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&with_site))))
      with_site->SetSite(site);
  }
  *folder = made.Detach();
  return S_OK;
}

SFGAOF registered_class_attributes(REFCLSID clsid, PCIDLIST_ABSOLUTE absolute, SFGAOF mask) {
  const std::wstring shell_folder = class_key(clsid) + L"\\ShellFolder";
  DWORD attributes = 0, call_for = 0;
  read_dword(HKEY_CLASSES_ROOT, shell_folder, L"Attributes", attributes);
  // The server is loaded only when the mask asks for a bit the folder answers itself; if binding
  // fails, the registry's bits stand.
  if (read_dword(HKEY_CLASSES_ROOT, shell_folder, L"CallForAttributes", call_for) && (call_for & mask) != 0) {
    ATL::CComPtr<IShellFolder> folder;
    if (SUCCEEDED(bind_registered_class(clsid, absolute, nullptr, nullptr, &folder))) {
      SFGAOF asked = call_for & mask;
      // Bits named by CallForAttributes come from the folder, the rest from the registry. With
      // attributes 0xC, call_for 0x6 and mask 0x7, asked starts as 0x6; an answer of 0x2 gives 0x8
      // | 0x2 = 0xA, and the mask returns 0x2.
      if (SUCCEEDED(folder->GetAttributesOf(0, nullptr, &asked))) attributes = (attributes & ~call_for) | (asked & call_for);
    }
  }
  return attributes & mask;
}

}  // namespace win::shell::detail
