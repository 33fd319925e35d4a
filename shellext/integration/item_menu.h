// The context menu of selected cloud items: the callback that merges the extension's commands into
// the shell's default menu (with the "Open with" popup and its bitmaps) and carries them out.
#pragma once

#include "platform/atl/atlcom.h"
#include "platform/shell/context_menu.h"
#include "platform/ui/gdi/gdi.h"
#include "shellext/namespace/item_model.h"

// Selection bits: each asks for one menu resource.
namespace nse_selection {
constexpr DWORD folders = 0x00000001;
constexpr DWORD shareable_folder = 0x00000002;
constexpr DWORD trash_selected = 0x00000004;
constexpr DWORD one_file = 0x00000100;
constexpr DWORD several_files = 0x00000200;
constexpr DWORD streamable = 0x00000400;
constexpr DWORD trash_shown = 0x00010000;
constexpr DWORD active = 0x00020000;
constexpr DWORD linkable = 0x00080000;
constexpr DWORD single_file = 0x00100000;
}  // namespace nse_selection

class CContextMenuCBImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IContextMenuCB {
 public:
  BEGIN_COM_MAP(CContextMenuCBImpl)
  COM_INTERFACE_ENTRY(IContextMenuCB)
  END_COM_MAP()

  ~CContextMenuCBImpl();

  // The folder whose items the menu is about (a reference is held).
  void SetFolder(INSEDirectory* folder);

  STDMETHOD(CallBack)(IShellFolder* shellFolder, HWND owner, IDataObject* data, UINT message, WPARAM wParam,
                      LPARAM lParam) override;

  // A new callback over the folder, asked for riid.
  static HRESULT Create(INSEDirectory* folder, REFIID riid, void** ppv);

 private:
  HRESULT BuildMenu(IDataObject* data, QCMINFO* info);
  HRESULT Invoke(IShellFolder* shellFolder, HWND owner, IDataObject* data, int command);

  INSEDirectory* folder_ = nullptr;
};

namespace nse {

// The selection bits of the items of the folder (see nse_selection); E_INVALIDARG for none.
HRESULT ComputeSelectionFlags(INSEDirectory* folder, INSEItemArray* items, DWORD* flags);

// The 16 x 16 bitmap of a handler's icon location as an "Open with" entry shows it; null when the
// location yields none.
HBITMAP MakeHandlerBitmap(LPCWSTR file, int index);

// The menu bitmaps made for "Open with" entries and not yet released by a menu.
std::size_t MenuBitmapCount();

// The question before items go: to the Trash, or permanently from inside it; about one file, one
// folder or `count` items. IDYES or IDNO; 1 in a service, where no box shows.
int AskToDelete(HWND owner, bool in_trash, UINT count, bool folder);

// The item property sheet on a thread of its own (owner, the folder of the items, the items as a
// data object, the start page). The sheet's library installs the real starter when it is linked;
// a test may put a starter of its own in front of it (null takes that away again). Without
// either the answer is E_NOTIMPL.
using items_sheet_starter = HRESULT (*)(HWND owner, INSEDirectory* folder, IDataObject* data, UINT page);
void SetItemsPropertySheetStarter(items_sheet_starter starter);
void InstallItemsPropertySheet(items_sheet_starter starter);
HRESULT ShowItemsPropertySheetAsync(HWND owner, INSEDirectory* folder, IDataObject* data, UINT page);

// Where the menu gets the handler set common to the selected items: the shell utilities' set
// unless a test gives its own (to see what the menu makes of sets the system's builder never
// makes, such as one with flags, or of applications that record what they are handed).
using handler_set_source = HRESULT (*)(IDataObject* data, REFIID riid, void** set);
void SetHandlerSetSource(handler_set_source source);

}  // namespace nse
