// The property bag over a registry key that execute commands are initialised with.
#include <atomic>
#include <new>
#include <string>

#include "platform/com/allocators.h"
#include "platform/com/namespace_name.h"
#include "platform/shell/association_object.h"
#include "platform/shell/execute_command.h"

namespace {

// Reading gives VT_I4 for a REG_DWORD and VT_BSTR for REG_SZ or REG_EXPAND_SZ; writing takes just
// those two variant types.
class registry_bag final : public win::shell::detail::association_object<IPropertyBag> {
 public:
  // Takes over the key, which the destructor closes, so the creator must not close it afterwards.
  registry_bag(HKEY key, bool writable) : key_(key), writable_(writable) {}
  ~registry_bag() override { RegCloseKey(key_); }


  STDMETHODIMP Read(LPCWSTR name, VARIANT* value, IErrorLog*) override {
    if (!name || !value) return E_POINTER;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return E_INVALIDARG;
    VARIANT read;
    VariantInit(&read);
    if (type == REG_DWORD) {
      DWORD number = 0;
      // The query above left the stored size here. It must be the buffer's size again, so that
      // oversized data fails instead of overrunning number.
      size = sizeof(number);
      if (RegQueryValueExW(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size) != ERROR_SUCCESS)
        return E_INVALIDARG;
      read.vt = VT_I4;
      read.lVal = static_cast<LONG>(number);
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
      std::wstring text;
      if (!win::read_value_text(key_, nullptr, name, text)) return E_INVALIDARG;
      read.vt = VT_BSTR;
      read.bstrVal = SysAllocString(text.c_str());
      if (!read.bstrVal) return E_OUTOFMEMORY;
    } else {
      return E_INVALIDARG;
    }
    // Taken before VariantClear resets it. The caller's vt is the type asked for: with VT_BSTR, a
    // stored number 5 comes back as the text 5.
    const VARTYPE wanted = value->vt;
    if (wanted == VT_EMPTY || wanted == read.vt) {
      // The plain copy hands the BSTR to the caller, so read must not be cleared on this path.
      VariantClear(value);
      *value = read;
      return S_OK;
    }
    VariantClear(value);
    HRESULT hr = VariantChangeType(value, &read, 0, wanted);
    VariantClear(&read);
    return hr;
  }

  STDMETHODIMP Write(LPCWSTR name, VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    if (!writable_) return E_ACCESSDENIED;
    LSTATUS status = ERROR_SUCCESS;
    if (value->vt == VT_BSTR) {
      const wchar_t* text = value->bstrVal ? value->bstrVal : L"";
      // The byte count includes the terminator: two characters are stored as three wchar_t.
      status = RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)));
    } else if (value->vt == VT_I4) {
      DWORD number = static_cast<DWORD>(value->lVal);
      status = RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
    } else {
      return E_INVALIDARG;
    }
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
  }

 private:
  HKEY key_;
  bool writable_;
};

}  // namespace

HRESULT SHCreatePropertyBagOnRegKey(HKEY hk, LPCWSTR pszSubKey, DWORD grfMode, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!hk) return E_INVALIDARG;
  // STGM_READ is zero, so read-only is the absence of both write bits.
  const bool writable = (grfMode & (STGM_WRITE | STGM_READWRITE)) != 0;
  HKEY key = nullptr;
  // A null or empty subkey opens hk itself.
  LSTATUS status = RegOpenKeyExW(hk, pszSubKey && *pszSubKey ? pszSubKey : nullptr, 0,
                                 writable ? (KEY_READ | KEY_SET_VALUE) : KEY_READ, &key);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  auto* bag = new (std::nothrow) registry_bag(key, writable);
  if (!bag) {
    // No bag took the key over, so it is closed here.
    RegCloseKey(key);
    return E_OUTOFMEMORY;
  }
  // The query adds the caller's reference and Release drops the creating one; if the query fails,
  // that Release destroys the bag and closes the key.
  HRESULT hr = bag->QueryInterface(riid, ppv);
  bag->Release();
  return hr;
}
