// The "Open with" handlers and handler sets as their callers see them, and the exports that make
// the sets; included by shellutils.h. The order of the methods is the interface: never reorder them.
#pragma once

struct IShellUtilsFileAssocHandler : IUnknown {
  STDMETHOD(GetIconLocation)(LPWSTR* file, int* index) PURE;
  STDMETHOD(GetUIName)(LPWSTR* name) PURE;
  STDMETHOD(GetVerbText)(LPWSTR* text) PURE;
  STDMETHOD(GetMenuText)(LPWSTR* text) PURE;
  // The text that tells applications apart (compared without regard to case).
  STDMETHOD(GetName)(LPWSTR* name) PURE;
  STDMETHOD(Invoke)(HWND owner, IDataObject* items) PURE;
  STDMETHOD(InvokeForPath)(HWND owner, LPCWSTR path) PURE;
};
QM_DECLARE_IID(IShellUtilsFileAssocHandler, "2D5E3CD1-F836-4631-8829-7813ED03C6FB");
inline constexpr const IID& IID_IShellUtilsFileAssocHandler = win::iid_of<IShellUtilsFileAssocHandler>();

struct IShellUtilsFileAssociations : IUnknown {
  STDMETHOD(GetFlags)(int* flags) PURE;
  STDMETHOD(GetDefaultHandler)(IShellUtilsFileAssocHandler** handler) PURE;
  STDMETHOD(GetChooseDefaultHandler)(IShellUtilsFileAssocHandler** handler) PURE;
  STDMETHOD(GetCount)(unsigned* count) PURE;
  STDMETHOD(GetHandler)(unsigned index, REFIID iid, void** object) PURE;
};
QM_DECLARE_IID(IShellUtilsFileAssociations, "7986FDD3-3AB4-40B3-8794-671EBEF8DBE1");
inline constexpr const IID& IID_IShellUtilsFileAssociations = win::iid_of<IShellUtilsFileAssociations>();

// Implemented by callers: S_OK drops the handler from a common set, any other answer keeps it.
struct IShellUtilsFileAssocHandlerFilter : IUnknown {
  STDMETHOD(FilterHandler)(IShellUtilsFileAssocHandler* handler) PURE;
};
QM_DECLARE_IID(IShellUtilsFileAssocHandlerFilter, "5B250373-CDD5-49A7-90CE-4A648BD7BDDD");

namespace ShellUtils {

// The handlers of a type (an extension with its dot, or "Folder"), the default first; with
// `only_default` only the default one. The filter is not consulted.
SHELLUTILS_API HRESULT GetFileAssociations(LPCWSTR name, int only_default, IShellUtilsFileAssocHandlerFilter* filter,
                                           REFIID iid, void** object);
// The handlers common to every item of the data object.
SHELLUTILS_API HRESULT GetDataObjectAssociations(IDataObject* data, IShellUtilsFileAssocHandlerFilter* filter,
                                                 REFIID iid, void** object);
// The handlers of the first set that the second has too (by name), without those the filter drops;
// when the filter drops every one, the last common handler stays. No common name gives E_FAIL.
SHELLUTILS_API HRESULT FindCommonHandlersInFileAssociations(IShellUtilsFileAssociations* first,
                                                            IShellUtilsFileAssociations* second,
                                                            IShellUtilsFileAssocHandlerFilter* filter, REFIID iid,
                                                            void** object);

}  // namespace ShellUtils
