// An application for tests to hand to the operations and menus: it records what it was handed,
// by whom (its name) and with which owner window.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/com/allocators.h"
#include "platform/shell/id_list.h"
#include "shellutils/shellutils.h"

namespace qm_integration_test {

class handler_recorder : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IShellUtilsFileAssocHandler {
 public:
  BEGIN_COM_MAP(handler_recorder)
  COM_INTERFACE_ENTRY(IShellUtilsFileAssocHandler)
  END_COM_MAP()

  struct handed {
    std::wstring handler;  // the recorder's name
    HWND owner;
    std::wstring line;  // "Invoke <path> <path>..." or "InvokeForPath <path>"
  };

  // A new recorder under the name (what GetName and GetUIName answer).
  static ATL::CComPtr<IShellUtilsFileAssocHandler> make(const std::wstring& name = L"C:\\Tools\\chosen.exe") {
    ATL::CComObject<handler_recorder>* made = nullptr;
    ATL::CComObject<handler_recorder>::CreateInstance(&made);
    ATL::CComPtr<IShellUtilsFileAssocHandler> out;
    if (!made) return out;
    made->name_ = name;
    made->QueryInterface(IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(&out));
    return out;
  }

  // What every recorder was handed since the last clear, oldest first (jobs call them from their
  // own threads).
  static std::vector<handed> record() {
    std::lock_guard<std::mutex> hold(lock());
    return list();
  }
  static std::vector<std::wstring> calls() {
    std::vector<std::wstring> lines;
    for (const auto& entry : record()) lines.push_back(entry.line);
    return lines;
  }
  static void clear() {
    std::lock_guard<std::mutex> hold(lock());
    list().clear();
  }

  // No icon of its own: a menu shows it without a picture.
  STDMETHOD(GetIconLocation)(LPWSTR* file, int* index) override {
    if (index) *index = 0;
    return SHStrDupW(L"", file);
  }
  STDMETHOD(GetUIName)(LPWSTR* name) override { return SHStrDupW(name_.c_str(), name); }
  STDMETHOD(GetVerbText)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetMenuText)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetName)(LPWSTR* name) override { return SHStrDupW(name_.c_str(), name); }
  STDMETHOD(Invoke)(HWND owner, IDataObject* data) override {
    std::wstring line = L"Invoke";
    PIDLIST_ABSOLUTE parent = nullptr;
    PIDLIST_RELATIVE* lists = nullptr;
    UINT count = 0;
    if (SUCCEEDED(ShellUtils::GetParentIDListFromObject(data, &parent)) &&
        SUCCEEDED(ShellUtils::GetIDListArrayFromObject(data, &lists, &count))) {
      for (UINT i = 0; i < count; ++i) {
        PIDLIST_ABSOLUTE full = ILCombine(parent, lists[i]);
        wchar_t path[1024] = {};
        SHGetPathFromIDListW(full, path);
        line += L" " + std::wstring(path);
        CoTaskMemFree(full);
        CoTaskMemFree(lists[i]);
      }
      CoTaskMemFree(lists);
    }
    CoTaskMemFree(parent);
    add({name_, owner, line});
    return S_OK;
  }
  STDMETHOD(InvokeForPath)(HWND owner, LPCWSTR path) override {
    add({name_, owner, L"InvokeForPath " + std::wstring(path ? path : L"(null)")});
    return S_OK;
  }

 private:
  static std::mutex& lock() {
    static std::mutex held;
    return held;
  }
  static std::vector<handed>& list() {
    static std::vector<handed> all;
    return all;
  }
  static void add(handed entry) {
    std::lock_guard<std::mutex> hold(lock());
    list().push_back(std::move(entry));
  }

  std::wstring name_;
};

}  // namespace qm_integration_test
