// CShellFolderImpl: the shell folder of the cloud drive and of every cloud folder below it, and
// CShellFolderViewCBImpl, the callback of the default view the folder hands out.
#pragma once

#include <string>

#include "platform/atl/atlcomagg.h"
#include "platform/com/storage.h"
#include "platform/shell/bind_context.h"
#include "platform/shell/namespace_classes.h"
#include "platform/shell/shell_folder.h"
#include "platform/shell/thumbnail_handler_factory.h"
#include "platform/shell/view/default_view.h"
#include "shellext/namespace/item_model.h"


// The key of a placeholder item: a name typed into a save dialog that names no cloud item yet.
inline constexpr char k_save_as_prefix[] = "?save_as_hack:";

class CShellFolderImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                         public IPersistIDList,
                         public IPersistFolder3,
                         public IShellFolder2,
                         public IStorage,
                         public IObjectWithSite,
                         public IThumbnailHandlerFactory {
 public:
  DECLARE_AGGREGATABLE(CShellFolderImpl)

  BEGIN_COM_MAP(CShellFolderImpl)
  COM_INTERFACE_ENTRY(IPersistIDList)
  COM_INTERFACE_ENTRY(IPersistFolder)
  COM_INTERFACE_ENTRY(IPersistFolder2)
  COM_INTERFACE_ENTRY(IPersistFolder3)
  COM_INTERFACE_ENTRY2(IPersist, IPersistIDList)
  COM_INTERFACE_ENTRY(IShellFolder)
  COM_INTERFACE_ENTRY(IShellFolder2)
  COM_INTERFACE_ENTRY(IStorage)
  COM_INTERFACE_ENTRY(IObjectWithSite)
  COM_INTERFACE_ENTRY(IThumbnailHandlerFactory)
  END_COM_MAP()

  CShellFolderImpl() = default;
  virtual ~CShellFolderImpl();

  // A folder made by BindToObject: the parent's item and the list bound to, relative to it.
  HRESULT InitializeChild(INSEDirectory* parent, PCUIDLIST_RELATIVE relative);

  // IPersist, IPersistIDList, IPersistFolder, IPersistFolder2, IPersistFolder3
  STDMETHOD(GetClassID)(CLSID* pclsid) override;
  STDMETHOD(SetIDList)(PCIDLIST_ABSOLUTE pidl) override;
  STDMETHOD(GetIDList)(PIDLIST_ABSOLUTE* ppidl) override;
  STDMETHOD(Initialize)(PCIDLIST_ABSOLUTE pidl) override;
  STDMETHOD(GetCurFolder)(PIDLIST_ABSOLUTE* ppidl) override;
  STDMETHOD(InitializeEx)(IBindCtx* pbc, PCIDLIST_ABSOLUTE pidlRoot, const PERSIST_FOLDER_TARGET_INFO* ppfti) override;
  STDMETHOD(GetFolderTargetInfo)(PERSIST_FOLDER_TARGET_INFO* ppfti) override;

  // IShellFolder, IShellFolder2
  STDMETHOD(ParseDisplayName)(HWND hwnd, IBindCtx* pbc, LPWSTR pszDisplayName, ULONG* pchEaten,
                              PIDLIST_RELATIVE* ppidl, ULONG* pdwAttributes) override;
  STDMETHOD(EnumObjects)(HWND hwnd, SHCONTF grfFlags, IEnumIDList** ppenumIDList) override;
  STDMETHOD(BindToObject)(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc, REFIID riid, void** ppv) override;
  STDMETHOD(BindToStorage)(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc, REFIID riid, void** ppv) override;
  STDMETHOD(CompareIDs)(LONG_PTR lParam, PCUIDLIST_RELATIVE pidl1, PCUIDLIST_RELATIVE pidl2) override;
  STDMETHOD(CreateViewObject)(HWND hwndOwner, REFIID riid, void** ppv) override;
  STDMETHOD(GetAttributesOf)(UINT cidl, PCUITEMID_CHILD_ARRAY apidl, SFGAOF* rgfInOut) override;
  STDMETHOD(GetUIObjectOf)(HWND hwndOwner, UINT cidl, PCUITEMID_CHILD_ARRAY apidl, REFIID riid, UINT* rgfReserved,
                           void** ppv) override;
  STDMETHOD(GetDisplayNameOf)(PCUITEMID_CHILD pidl, SHGDNF uFlags, STRRET* pName) override;
  STDMETHOD(SetNameOf)(HWND hwnd, PCUITEMID_CHILD pidl, LPCWSTR pszName, SHGDNF uFlags,
                       PITEMID_CHILD* ppidlOut) override;
  STDMETHOD(GetDefaultSearchGUID)(GUID* pguid) override;
  STDMETHOD(EnumSearches)(IEnumExtraSearch** ppenum) override;
  STDMETHOD(GetDefaultColumn)(DWORD dwRes, ULONG* pSort, ULONG* pDisplay) override;
  STDMETHOD(GetDefaultColumnState)(UINT iColumn, SHCOLSTATEF* pcsFlags) override;
  STDMETHOD(GetDetailsEx)(PCUITEMID_CHILD pidl, const SHCOLUMNID* pscid, VARIANT* pv) override;
  STDMETHOD(GetDetailsOf)(PCUITEMID_CHILD pidl, UINT iColumn, SHELLDETAILS* psd) override;
  STDMETHOD(MapColumnToSCID)(UINT iColumn, SHCOLUMNID* pscid) override;

  // IStorage
  STDMETHOD(CreateStream)(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                          IStream** ppstm) override;
  STDMETHOD(OpenStream)(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                        IStream** ppstm) override;
  STDMETHOD(CreateStorage)(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                           IStorage** ppstg) override;
  STDMETHOD(OpenStorage)(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                         DWORD reserved, IStorage** ppstg) override;
  STDMETHOD(CopyTo)(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) override;
  STDMETHOD(MoveElementTo)(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
                           DWORD grfFlags) override;
  STDMETHOD(Commit)(DWORD grfCommitFlags) override;
  STDMETHOD(Revert)() override;
  STDMETHOD(EnumElements)(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) override;
  STDMETHOD(DestroyElement)(const OLECHAR* pwcsName) override;
  STDMETHOD(RenameElement)(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) override;
  STDMETHOD(SetElementTimes)(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime,
                             const FILETIME* pmtime) override;
  STDMETHOD(SetClass)(REFCLSID clsid) override;
  STDMETHOD(SetStateBits)(DWORD grfStateBits, DWORD grfMask) override;
  STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) override;

  // IObjectWithSite
  STDMETHOD(SetSite)(IUnknown* pUnkSite) override;
  STDMETHOD(GetSite)(REFIID riid, void** ppvSite) override;

  // IThumbnailHandlerFactory
  STDMETHOD(GetThumbnailHandler)(PCUITEMID_CHILD pidlChild, IBindCtx* pbc, REFIID riid, void** ppv) override;

  // The folder's own item, resolved once (a reference of the caller's own); E_UNEXPECTED for a
  // folder that was neither initialised nor bound from a parent.
  HRESULT GetDirectory(INSEDirectory** directory);

 private:
  HRESULT SaveDialogPlaceholder(INSEDirectory* directory, LPCWSTR name, ULONG* pchEaten, PIDLIST_RELATIVE* ppidl,
                                ULONG* pdwAttributes);

  IUnknown* site_ = nullptr;
  INSEDirectory* parent_ = nullptr;
  ITEMIDLIST* relative_ = nullptr;
  INSEDirectory* directory_ = nullptr;
};

// The local cache folder of a cloud folder (variant 0 or 1), created on disk when missing. Throws
// std::exception with the reason when it cannot be had.
std::wstring EnsureLocalTempFolder(INSEDirectory* directory, BOOL variant);

// The callback of the default view over one cloud folder.
class CShellFolderViewCBImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                               public IShellFolderViewCB,
                               public IFolderViewSettings {
 public:
  BEGIN_COM_MAP(CShellFolderViewCBImpl)
  COM_INTERFACE_ENTRY(IShellFolderViewCB)
  COM_INTERFACE_ENTRY(IFolderViewSettings)
  END_COM_MAP()

  ~CShellFolderViewCBImpl();
  // Keeps the owner and takes over the folder's absolute list.
  void Initialize(HWND owner, ITEMIDLIST* folder);

  STDMETHOD(MessageSFVCB)(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  STDMETHOD(GetColumnPropertyList)(REFIID riid, void** ppv) override;
  STDMETHOD(GetGroupByProperty)(PROPERTYKEY* pkey, BOOL* pfGroupAscending) override;
  STDMETHOD(GetViewMode)(int* plvm) override;
  STDMETHOD(GetIconSize)(UINT* puIconSize) override;
  STDMETHOD(GetFolderFlags)(FOLDERFLAGS* pfolderMask, FOLDERFLAGS* pfolderFlags) override;
  STDMETHOD(GetSortColumns)(SORTCOLUMN* rgSortColumns, UINT cColumnsIn, UINT* pcColumnsOut) override;
  STDMETHOD(GetGroupSubsetCount)(UINT* pcVisibleRows) override;

 private:
  ITEMIDLIST* folder_ = nullptr;
  HWND owner_ = nullptr;
};
