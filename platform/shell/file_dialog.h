// The common file-open dialog (CLSID_FileOpenDialog, IFileOpenDialog) with its event and item
// filter interfaces. No window is shown: Show follows a script that tests write, offering items
// to the filter and picks to the event handlers, as a user browsing and pressing OK would.
#pragma once

#include <string>
#include <vector>

#include "platform/shell/shell_item.h"

struct IFileDialogCustomize;

using FILEOPENDIALOGOPTIONS = DWORD;
constexpr FILEOPENDIALOGOPTIONS FOS_PICKFOLDERS = 0x20;
constexpr FILEOPENDIALOGOPTIONS FOS_FORCEFILESYSTEM = 0x40;

using SHCONTF = DWORD;
enum FDE_SHAREVIOLATION_RESPONSE : int { FDESVR_DEFAULT = 0, FDESVR_ACCEPT = 1, FDESVR_REFUSE = 2 };
enum FDE_OVERWRITE_RESPONSE : int { FDEOR_DEFAULT = 0, FDEOR_ACCEPT = 1, FDEOR_REFUSE = 2 };

struct IFileDialogEvents;
struct IShellItemFilter;

struct IModalWindow : IUnknown {
  STDMETHOD(Show)(HWND hwndOwner) PURE;
};

// The part of the dialog's interface that is built; the others of its kind (file types, places,
// names typed, customisation) are not.
struct IFileDialog : IModalWindow {
  STDMETHOD(Advise)(IFileDialogEvents* pfde, DWORD* pdwCookie) PURE;
  STDMETHOD(Unadvise)(DWORD dwCookie) PURE;
  STDMETHOD(SetOptions)(FILEOPENDIALOGOPTIONS fos) PURE;
  STDMETHOD(GetOptions)(FILEOPENDIALOGOPTIONS* pfos) PURE;
  STDMETHOD(SetFolder)(IShellItem* psi) PURE;
  STDMETHOD(GetFolder)(IShellItem** ppsi) PURE;
  STDMETHOD(GetCurrentSelection)(IShellItem** ppsi) PURE;
  STDMETHOD(SetTitle)(LPCWSTR pszTitle) PURE;
  STDMETHOD(SetOkButtonLabel)(LPCWSTR pszText) PURE;
  STDMETHOD(GetResult)(IShellItem** ppsi) PURE;
  STDMETHOD(SetClientGuid)(REFGUID guid) PURE;
  STDMETHOD(SetFilter)(IShellItemFilter* pFilter) PURE;
};

struct IFileOpenDialog : IFileDialog {};
QM_DECLARE_IID(IFileOpenDialog, "42F85136-DB7E-439C-85F1-E4075D135FC8");
inline constexpr const IID& IID_IFileOpenDialog = win::iid_of<IFileOpenDialog>();

struct IFileDialogEvents : IUnknown {
  // S_OK lets the dialog close with the current selection; anything else keeps it open.
  STDMETHOD(OnFileOk)(IFileDialog* pfd) PURE;
  STDMETHOD(OnFolderChanging)(IFileDialog* pfd, IShellItem* psiFolder) PURE;
  STDMETHOD(OnFolderChange)(IFileDialog* pfd) PURE;
  STDMETHOD(OnSelectionChange)(IFileDialog* pfd) PURE;
  STDMETHOD(OnShareViolation)(IFileDialog* pfd, IShellItem* psi, FDE_SHAREVIOLATION_RESPONSE* pResponse) PURE;
  STDMETHOD(OnTypeChange)(IFileDialog* pfd) PURE;
  STDMETHOD(OnOverwrite)(IFileDialog* pfd, IShellItem* psi, FDE_OVERWRITE_RESPONSE* pResponse) PURE;
};
QM_DECLARE_IID(IFileDialogEvents, "973510DB-7D7F-452B-8975-74A85828D354");

struct IFileDialogControlEvents : IUnknown {
  STDMETHOD(OnItemSelected)(IFileDialogCustomize* pfdc, DWORD dwIDCtl, DWORD dwIDItem) PURE;
  STDMETHOD(OnButtonClicked)(IFileDialogCustomize* pfdc, DWORD dwIDCtl) PURE;
  STDMETHOD(OnCheckButtonToggled)(IFileDialogCustomize* pfdc, DWORD dwIDCtl, BOOL bChecked) PURE;
  STDMETHOD(OnControlActivating)(IFileDialogCustomize* pfdc, DWORD dwIDCtl) PURE;
};
QM_DECLARE_IID(IFileDialogControlEvents, "36116642-D713-4B97-9B83-7484A9D00433");

struct IShellItemFilter : IUnknown {
  // S_OK shows the item, S_FALSE hides it.
  STDMETHOD(IncludeItem)(IShellItem* psi) PURE;
  STDMETHOD(GetEnumFlagsForItem)(IShellItem* psi, SHCONTF* pgrfFlags) PURE;
};
QM_DECLARE_IID(IShellItemFilter, "2659B475-EEB8-48B7-8F07-B378810F48CF");

inline constexpr CLSID CLSID_FileOpenDialog = win::guid_from_text("DC1C5A9C-E88A-4DDE-A5A1-60F82A20AEF7");

namespace win::shell {

// One thing the user does while a dialog is shown, by the parsing name of the item concerned.
struct file_dialog_step {
  enum kind_t {
    offer,   // the dialog lists the item: the filter is asked whether to show it
    pick,    // the user chooses the item and presses OK: the event handlers are asked
    cancel,  // the user closes the dialog
  } kind;
  std::wstring item;
};

// What one Show saw and answered.
struct file_dialog_record {
  HWND owner = nullptr;
  std::wstring title, ok_label;
  FILEOPENDIALOGOPTIONS options = 0;
  std::wstring folder;  // parsing name of the folder it opened at, empty for none set
  GUID client_guid{};
  std::vector<std::pair<std::wstring, HRESULT>> offered;  // the filter's answers
  std::vector<std::pair<std::wstring, HRESULT>> picked;   // the event handlers' answers
  HRESULT result = S_OK;
  // Only the file-name dialogs (GetOpenFileNameW, GetSaveFileNameW) have these: the filter pairs
  // (description, patterns), the filter index and the file name the caller proposed.
  std::vector<std::pair<std::wstring, std::wstring>> filters;
  DWORD filter_index = 0;
  std::wstring file_name;
};

// Steps for the dialogs shown next, appended to those left. Show takes steps until a pick is
// accepted (S_OK, the pick is the result) or a cancel step or the end of the script cancels it
// (HRESULT_FROM_WIN32(ERROR_CANCELLED)). An item whose name makes no shell item is recorded
// with that failure and passed over.
void script_file_dialogs(std::vector<file_dialog_step> steps);
// Every Show since the last reset, oldest first.
std::vector<file_dialog_record> recorded_file_dialogs();
// Forgets the record and the script.
void reset_file_dialogs();

}  // namespace win::shell

namespace win::shell::detail {

// For the other dialogs that play the same script: takes its next step (false when none is left),
// and adds what one showing saw to the record.
bool next_file_dialog_step(file_dialog_step& step);
void add_file_dialog_record(file_dialog_record record);

}  // namespace win::shell::detail

namespace win::com::detail {

// The class table's entry for the file-open dialog.
HRESULT create_file_open_dialog(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace win::com::detail
