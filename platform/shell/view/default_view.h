// The shell's default folder view (SHCreateShellFolderView): the view a folder hands out for
// IShellView, listing the folder, asking its callback (IShellFolderViewCB) where to watch for
// change notifications and telling it around a refresh; and the browser it is shown in.
#pragma once

#include <functional>

#include "platform/shell/notify/change_notify.h"
#include "platform/shell/progress_dialog.h"
#include "platform/shell/shell_folder.h"
#include "platform/shell/shell_sheet_ext.h"

struct IShellView;
struct IStream;
struct MSG;
struct PROPERTYKEY;
struct SORTCOLUMN;

struct FOLDERSETTINGS {
  UINT ViewMode;
  UINT fFlags;
};
using LPCFOLDERSETTINGS = const FOLDERSETTINGS*;

// Folder flags a callback's settings may give (IFolderViewSettings::GetFolderFlags).
using FOLDERFLAGS = DWORD;
constexpr FOLDERFLAGS FWF_USESEARCHFOLDER = 0x40000000;

// The browser's side: the view asks it for the window it lives in. Menus, toolbars and the
// status text are the browser's own business here.
struct IShellBrowser : IOleWindow {
  STDMETHOD(InsertMenusSB)(HANDLE hmenuShared, void* lpMenuWidths) PURE;
  STDMETHOD(SetMenuSB)(HANDLE hmenuShared, HANDLE holemenuRes, HWND hwndActiveObject) PURE;
  STDMETHOD(RemoveMenusSB)(HANDLE hmenuShared) PURE;
  STDMETHOD(SetStatusTextSB)(LPCWSTR pszStatusText) PURE;
  STDMETHOD(EnableModelessSB)(BOOL fEnable) PURE;
  STDMETHOD(TranslateAcceleratorSB)(MSG* pmsg, WORD wID) PURE;
  STDMETHOD(BrowseObject)(PCUIDLIST_RELATIVE pidl, UINT wFlags) PURE;
  STDMETHOD(GetViewStateStream)(DWORD grfMode, IStream** ppStrm) PURE;
  STDMETHOD(GetControlWindow)(UINT id, HWND* phwnd) PURE;
  STDMETHOD(SendControlMsg)(UINT id, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT* pret) PURE;
  STDMETHOD(QueryActiveShellView)(IShellView** ppshv) PURE;
  STDMETHOD(OnViewWindowActive)(IShellView* pshv) PURE;
  STDMETHOD(SetToolbarItems)(void* lpButtons, UINT nButtons, UINT uFlags) PURE;
};
QM_DECLARE_IID(IShellBrowser, "000214E2-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IShellBrowser = win::iid_of<IShellBrowser>();

// SelectItem's flags.
constexpr UINT SVSI_DESELECT = 0x0000;
constexpr UINT SVSI_SELECT = 0x0001;
constexpr UINT SVSI_EDIT = 0x0003;
constexpr UINT SVSI_DESELECTOTHERS = 0x0004;
constexpr UINT SVSI_ENSUREVISIBLE = 0x0008;
constexpr UINT SVSI_FOCUSED = 0x0010;
// Which items ItemCount counts.
constexpr UINT SVGIO_SELECTION = 0x0001;
constexpr UINT SVGIO_ALLVIEW = 0x0002;



struct IShellView : IOleWindow {
  STDMETHOD(TranslateAccelerator)(MSG* pmsg) PURE;
  STDMETHOD(EnableModeless)(BOOL fEnable) PURE;
  STDMETHOD(UIActivate)(UINT uState) PURE;
  // Tells the callback 17 with wParam 1, lists the folder again, then 17 with wParam 0.
  STDMETHOD(Refresh)() PURE;
  // Makes the view's window (a child of the browser's window when there is one), registers for the
  // notifications the callback names with message 49 (the list stays the callback's), asks it 58
  // (the zone), reads its IFolderViewSettings folder flags and lists the folder. Without a
  // callback answer the view watches the folder's own list for every event. A second call while
  // the window lives: E_UNEXPECTED.
  STDMETHOD(CreateViewWindow)(IShellView* psvPrevious, LPCFOLDERSETTINGS pfs, IShellBrowser* psb, RECT* prcView,
                              HWND* phWnd) PURE;
  STDMETHOD(DestroyViewWindow)() PURE;
  STDMETHOD(GetCurrentInfo)(FOLDERSETTINGS* pfs) PURE;
  STDMETHOD(AddPropertySheetPages)(DWORD dwReserved, LPFNSVADDPROPSHEETPAGE pfn, LPARAM lparam) PURE;
  STDMETHOD(SaveViewState)() PURE;
  // Selects (SVSI_SELECT), deselects, puts into editing (SVSI_EDIT) the item; an item the view does
  // not list (made and announced a moment ago) is looked for again after listing the folder anew,
  // then E_INVALIDARG.
  STDMETHOD(SelectItem)(PCUITEMID_CHILD pidlItem, UINT uFlags) PURE;
  STDMETHOD(GetItemObject)(UINT uItem, REFIID riid, void** ppv) PURE;
};
QM_DECLARE_IID(IShellView, "000214E3-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IShellView = win::iid_of<IShellView>();

// The view's second interface: SelectAndPositionItem selects as SelectItem does (the view keeps no
// positions, so the point is not used); the other three are not offered (E_NOTIMPL).
struct IShellView2 : IShellView {
  STDMETHOD(GetView)(GUID* pvid, ULONG uView) PURE;
  STDMETHOD(CreateViewWindow2)(void* lpParams) PURE;
  STDMETHOD(HandleRename)(PCUITEMID_CHILD pidlNew) PURE;
  STDMETHOD(SelectAndPositionItem)(PCUITEMID_CHILD pidlItem, UINT uFlags, POINT* ppt) PURE;
};
QM_DECLARE_IID(IShellView2, "88E39E80-3578-11CF-AE69-08002B2E1262");
inline constexpr const IID& IID_IShellView2 = win::iid_of<IShellView2>();

// Services an object offers by service id; the view offers SID_SFolderView (its IFolderView).
struct IServiceProvider : IUnknown {
  STDMETHOD(QueryService)(REFGUID guidService, REFIID riid, void** ppvObject) PURE;
};
QM_DECLARE_IID(IServiceProvider, "6D5140C1-7436-11CE-8034-00AA006009FA");
inline constexpr const IID& IID_IServiceProvider = win::iid_of<IServiceProvider>();


struct IFolderView : IUnknown {
  STDMETHOD(GetCurrentViewMode)(UINT* pViewMode) PURE;
  STDMETHOD(SetCurrentViewMode)(UINT ViewMode) PURE;
  STDMETHOD(GetFolder)(REFIID riid, void** ppv) PURE;
  // A copy of the listed item's child list.
  STDMETHOD(Item)(int iItemIndex, PITEMID_CHILD* ppidl) PURE;
  STDMETHOD(ItemCount)(UINT uFlags, int* pcItems) PURE;
  STDMETHOD(Items)(UINT uFlags, REFIID riid, void** ppv) PURE;
  // The item in editing (SVSI_EDIT), else -1 with S_FALSE.
  STDMETHOD(GetSelectionMarkedItem)(int* piItem) PURE;
  STDMETHOD(GetFocusedItem)(int* piItem) PURE;
  STDMETHOD(GetItemPosition)(PCUITEMID_CHILD pidl, POINT* ppt) PURE;
  STDMETHOD(GetSpacing)(POINT* ppt) PURE;
  STDMETHOD(GetDefaultSpacing)(POINT* ppt) PURE;
  STDMETHOD(GetAutoArrange)() PURE;
  STDMETHOD(SelectItem)(int iItem, DWORD dwFlags) PURE;
  STDMETHOD(SelectAndPositionItems)(UINT cidl, PCUITEMID_CHILD_ARRAY apidl, POINT* apt, DWORD dwFlags) PURE;
};
QM_DECLARE_IID(IFolderView, "CDE725B0-CCC9-4519-917E-325D72FAB4CE");
inline constexpr const IID& IID_IFolderView = win::iid_of<IFolderView>();
inline constexpr const GUID& SID_SFolderView = win::iid_of<IFolderView>();

// The messages the default view sends its callback.
constexpr UINT SFVM_GETNOTIFY = 49;  // wParam: PCIDLIST_ABSOLUTE* to fill, lParam: LONG* events
constexpr UINT SFVM_GETZONE = 58;    // lParam: DWORD* zone

struct IShellFolderViewCB : IUnknown {
  STDMETHOD(MessageSFVCB)(UINT uMsg, WPARAM wParam, LPARAM lParam) PURE;
};
QM_DECLARE_IID(IShellFolderViewCB, "2047E320-F2A9-11CE-AE65-08002B2E1262");
inline constexpr const IID& IID_IShellFolderViewCB = win::iid_of<IShellFolderViewCB>();

struct IFolderViewSettings : IUnknown {
  STDMETHOD(GetColumnPropertyList)(REFIID riid, void** ppv) PURE;
  STDMETHOD(GetGroupByProperty)(PROPERTYKEY* pkey, BOOL* pfGroupAscending) PURE;
  STDMETHOD(GetViewMode)(int* plvm) PURE;
  STDMETHOD(GetIconSize)(UINT* puIconSize) PURE;
  STDMETHOD(GetFolderFlags)(FOLDERFLAGS* pfolderMask, FOLDERFLAGS* pfolderFlags) PURE;
  STDMETHOD(GetSortColumns)(SORTCOLUMN* rgSortColumns, UINT cColumnsIn, UINT* pcColumnsOut) PURE;
  STDMETHOD(GetGroupSubsetCount)(UINT* pcVisibleRows) PURE;
};
QM_DECLARE_IID(IFolderViewSettings, "AE8C987D-8797-4ED3-BE72-2A47DD938DB0");
inline constexpr const IID& IID_IFolderViewSettings = win::iid_of<IFolderViewSettings>();

struct SFV_CREATE {
  UINT cbSize;
  IShellFolder* pshf;
  IShellView* psvOuter;
  IShellFolderViewCB* psfvcb;
};
static_assert(sizeof(SFV_CREATE) == 32, "the 64-bit record");

// The default view over the folder with the callback (optional; held until the view goes).
// E_INVALIDARG for a wrong cbSize or no folder.
HRESULT SHCreateShellFolderView(const SFV_CREATE* pcsfv, IShellView** ppsv);

namespace win::shell {

// The message 17 a view sends its callback around a refresh (wParam non-zero before, 0 after).
inline constexpr UINT k_view_refresh_message = 17;

// What a default view did, for a host's journal.
struct view_event {
  enum kind_t { callback, listed, notified } kind;
  UINT message = 0;      // callback: the message
  WPARAM wparam = 0;     // callback: its wParam (17: the flag; 49: after the answer, the list handed out)
  LPARAM lparam = 0;     // callback 49: the events answered
  HRESULT answer = S_OK; // callback: the answer
  int items = 0;         // listed: the count
  LONG event = 0;        // notified: the event
};
// Told of every view event of this process (from the view's thread); null stops it.
void set_view_observer(std::function<void(const view_event&)> observer);

}  // namespace win::shell
