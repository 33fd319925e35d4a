// The menu of a cloud folder's empty background: new folders and documents, paste into the folder
// and the folder's own property sheet.
#pragma once

#include "platform/atl/atlcom.h"
#include "platform/shell/bind_context.h"
#include "platform/shell/context_menu.h"
#include "shellext/integration/item_actions.h"
#include "shellext/namespace/item_model.h"

class CBGContextMenu : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                       public IContextMenu,
                       public IObjectWithSite {
 public:
  BEGIN_COM_MAP(CBGContextMenu)
  COM_INTERFACE_ENTRY(IContextMenu)
  COM_INTERFACE_ENTRY(IObjectWithSite)
  END_COM_MAP()

  ~CBGContextMenu();

  // The folder shown, its item object and the window the menu belongs to (references are held).
  void SetFolder(IShellFolder2* shellFolder, INSEDirectory* folder, HWND owner);

  STDMETHOD(QueryContextMenu)(HMENU menu, UINT index, UINT idCmdFirst, UINT idCmdLast, UINT flags) override;
  STDMETHOD(InvokeCommand)(CMINVOKECOMMANDINFO* info) override;
  STDMETHOD(GetCommandString)(UINT_PTR command, UINT type, UINT* reserved, CHAR* name, UINT size) override;
  STDMETHOD(SetSite)(IUnknown* site) override;
  STDMETHOD(GetSite)(REFIID riid, void** ppv) override;

  // A new menu over the folder, asked for riid.
  static HRESULT Create(IShellFolder2* shellFolder, INSEDirectory* folder, HWND owner, REFIID riid, void** ppv);

 private:
  HRESULT Paste();
  HRESULT CreateItem(int kind);
  HRESULT ShowFolderSheet(UINT page);

  IShellFolder2* shell_folder_ = nullptr;
  INSEDirectory* folder_ = nullptr;
  nse::site_view view_;
  BOOL select_with_select_item_ = FALSE;
  BOOL no_items_ = FALSE;
  HWND owner_ = nullptr;
};
