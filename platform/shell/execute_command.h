// The objects a verb is carried out through: drop targets, execute commands with their selection
// and initialisation, and the property bag over a registry key that such commands read.
#pragma once

#include "platform/com/shell_link.h"
#include "platform/com/variant.h"
#include "platform/registry/registry.h"
#include "platform/shell/data_object.h"
#include "platform/shell/shell_item.h"
#include "platform/ui/messages.h"

struct POINTL {
  LONG x;
  LONG y;
};

constexpr DWORD DROPEFFECT_NONE = 0;
constexpr DWORD DROPEFFECT_COPY = 1;
constexpr DWORD DROPEFFECT_MOVE = 2;
constexpr DWORD DROPEFFECT_LINK = 4;
constexpr DWORD DROPEFFECT_SCROLL = 0x80000000u;

struct IDropTarget : IUnknown {
  STDMETHOD(DragEnter)(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) PURE;
  STDMETHOD(DragOver)(DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) PURE;
  STDMETHOD(DragLeave)() PURE;
  STDMETHOD(Drop)(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) PURE;
};
QM_DECLARE_IID(IDropTarget, "00000122-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IDropTarget = win::iid_of<IDropTarget>();

struct IErrorLog;

struct IPropertyBag : IUnknown {
  STDMETHOD(Read)(LPCWSTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) PURE;
  STDMETHOD(Write)(LPCWSTR pszPropName, VARIANT* pVar) PURE;
};
QM_DECLARE_IID(IPropertyBag, "55272A00-42CB-11CE-8135-00AA004BB851");
inline constexpr const IID& IID_IPropertyBag = win::iid_of<IPropertyBag>();

struct IExecuteCommand : IUnknown {
  STDMETHOD(SetKeyState)(DWORD grfKeyState) PURE;
  STDMETHOD(SetParameters)(LPCWSTR pszParameters) PURE;
  STDMETHOD(SetPosition)(POINT pt) PURE;
  STDMETHOD(SetShowWindow)(int nShow) PURE;
  STDMETHOD(SetNoShowUI)(BOOL fNoShowUI) PURE;
  STDMETHOD(SetDirectory)(LPCWSTR pszDirectory) PURE;
  STDMETHOD(Execute)() PURE;
};
QM_DECLARE_IID(IExecuteCommand, "7F9185B0-CB92-43C5-80A9-92277A4F7B54");
inline constexpr const IID& IID_IExecuteCommand = win::iid_of<IExecuteCommand>();

struct IObjectWithSelection : IUnknown {
  STDMETHOD(SetSelection)(IShellItemArray* psia) PURE;
  STDMETHOD(GetSelection)(REFIID riid, void** ppv) PURE;
};
QM_DECLARE_IID(IObjectWithSelection, "1C9CD5BB-98E9-4491-A60F-31AACC72B83C");
inline constexpr const IID& IID_IObjectWithSelection = win::iid_of<IObjectWithSelection>();

struct IInitializeCommand : IUnknown {
  STDMETHOD(Initialize)(LPCWSTR pszCommandName, IPropertyBag* ppb) PURE;
};
QM_DECLARE_IID(IInitializeCommand, "85075ACF-231F-40EA-9610-D26B7B58F638");
inline constexpr const IID& IID_IInitializeCommand = win::iid_of<IInitializeCommand>();

// The system's property bag over a registry key, the class {8A674B49-1F63-11D3-B64C-00C04F79498E}.
inline constexpr CLSID CLSID_RegistryPropertyBag = win::guid_from_text("8A674B49-1F63-11D3-B64C-00C04F79498E");

// A property bag over `key`\`sub_key` (a null or empty sub-key: the key itself): STGM_READ opens it
// with KEY_READ, STGM_WRITE or STGM_READWRITE with KEY_READ | KEY_SET_VALUE. `Read` gives a value:
// REG_SZ and REG_EXPAND_SZ as a BSTR, REG_DWORD as VT_I4, converted to a type the variant asks for
// beforehand (VT_EMPTY asks for none); a missing value gives E_INVALIDARG. `Write` stores a BSTR as
// REG_SZ and VT_I4 as REG_DWORD (other types E_INVALIDARG), E_ACCESSDENIED in a bag opened to read.
// A key that cannot be opened gives HRESULT_FROM_WIN32 of the registry's error.
HRESULT SHCreatePropertyBagOnRegKey(HKEY hk, LPCWSTR pszSubKey, DWORD grfMode, REFIID riid, void** ppv);
