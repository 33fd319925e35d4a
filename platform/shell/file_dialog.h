// The common file dialogs (CLSID_FileOpenDialog with IFileOpenDialog, CLSID_FileSaveDialog with
// IFileSaveDialog) with their event and item filter interfaces. Show is a window a person fills in
// (a folder chosen in its tree, a name typed, OK), or, once a test gave a script, follows the
// script, offering items to the filter and picks to the event handlers, as a user browsing (or
// typing a name) and pressing OK would.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/shell/shell_item.h"

struct IFileDialogCustomize;

using FILEOPENDIALOGOPTIONS = DWORD;
constexpr FILEOPENDIALOGOPTIONS FOS_OVERWRITEPROMPT = 0x2;
constexpr FILEOPENDIALOGOPTIONS FOS_STRICTFILETYPES = 0x4;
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
  // The folder shown when no folder is set (SetFolder wins over it).
  STDMETHOD(SetDefaultFolder)(IShellItem* psi) PURE;
  STDMETHOD(SetFolder)(IShellItem* psi) PURE;
  // The folder set, else the default folder; E_UNEXPECTED (and null) without either.
  STDMETHOD(GetFolder)(IShellItem** ppsi) PURE;
  STDMETHOD(GetCurrentSelection)(IShellItem** ppsi) PURE;
  // The name in the dialog's name box; GetFileName gives it in task memory (null for none).
  STDMETHOD(SetFileName)(LPCWSTR pszName) PURE;
  STDMETHOD(GetFileName)(LPWSTR* pszName) PURE;
  STDMETHOD(SetTitle)(LPCWSTR pszTitle) PURE;
  STDMETHOD(SetOkButtonLabel)(LPCWSTR pszText) PURE;
  STDMETHOD(GetResult)(IShellItem** ppsi) PURE;
  // The extension (without its dot) a saved name that has none is given.
  STDMETHOD(SetDefaultExtension)(LPCWSTR pszDefaultExtension) PURE;
  STDMETHOD(SetClientGuid)(REFGUID guid) PURE;
  STDMETHOD(SetFilter)(IShellItemFilter* pFilter) PURE;
};
QM_DECLARE_IID(IFileDialog, "42F85136-DB7E-439C-85F1-E4075D135FC8");

struct IFileOpenDialog : IFileDialog {};
QM_DECLARE_IID(IFileOpenDialog, "D57C7288-D4AD-4768-BE02-9D969532D960");
inline constexpr const IID& IID_IFileOpenDialog = win::iid_of<IFileOpenDialog>();

// The property handling of the save dialog is not built.
struct IFileSaveDialog : IFileDialog {};
QM_DECLARE_IID(IFileSaveDialog, "84BCCD23-5FDE-4CDB-AEA4-AF64B83D78AB");
inline constexpr const IID& IID_IFileSaveDialog = win::iid_of<IFileSaveDialog>();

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
inline constexpr CLSID CLSID_FileSaveDialog = win::guid_from_text("C0B4E2F3-BA21-4773-8DBA-335EC946EB8B");

namespace win::shell {

// One thing the user does while a dialog is shown, by the parsing name of the item concerned.
struct file_dialog_step {
  enum kind_t {
    offer,   // the dialog lists the item: the filter is asked whether to show it
    pick,    // the user chooses the item and presses OK: the event handlers are asked. In the
             // save dialog the item may also be a name typed into the folder shown, or empty
             // for the name the dialog proposes.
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
  // The file dialogs' default folder (empty for none) and default extension.
  std::wstring default_folder, default_extension;
  GUID client_guid{};
  std::vector<std::pair<std::wstring, HRESULT>> offered;  // the filter's answers
  std::vector<std::pair<std::wstring, HRESULT>> picked;   // the event handlers' answers
  HRESULT result = S_OK;
  // Only the file-name dialogs (GetOpenFileNameW, GetSaveFileNameW) have these: the filter pairs
  // (description, patterns), the filter index and the file name the caller proposed.
  std::vector<std::pair<std::wstring, std::wstring>> filters;
  DWORD filter_index = 0;
  // The name proposed in the name box (the file-name dialogs' buffer, the file dialogs' SetFileName).
  std::wstring file_name;
};

// The name box of the open and save dialogs' window, for those who drive it.
constexpr int file_dialog_name_id = 0x0480;

// Steps for the dialogs shown next, appended to those left; from then until the reset, the file
// dialogs and the folder browser play the script instead of showing their windows. Show takes steps until a pick is
// accepted (S_OK, the pick is the result) or a cancel step or the end of the script cancels it
// (HRESULT_FROM_WIN32(ERROR_CANCELLED)). An item whose name makes no shell item is recorded
// with that failure and passed over.
void script_file_dialogs(std::vector<file_dialog_step> steps);
// Every Show since the last reset, oldest first.
std::vector<file_dialog_record> recorded_file_dialogs();
// Forgets the record and the script (the dialogs show their windows again).
void reset_file_dialogs();

}  // namespace win::shell

namespace win::shell::detail {

// For the other dialogs that play the same script: takes its next step (false when none is left),
// and adds what one showing saw to the record.
bool next_file_dialog_step(file_dialog_step& step);
// Whether the process plays a script (one was given since the start or the last reset, even if it
// has run out): the dialogs then follow it instead of showing their windows.
bool file_dialogs_scripted();

// What the open and save dialogs' window is shown with (folder_browser.cpp: it shares the folder
// browser's tree).
struct file_window_request {
  HWND owner = nullptr;
  std::wstring caption, ok_label;
  bool save = false;
  bool pick_folders = false;  // folders only: OK without a name takes the folder selected
  std::wstring folder;        // parsing name of the folder selected first; empty: the user's documents
  std::wstring file_name;     // the name proposed in the name box
  // Asked at OK with the name as typed and the full path it makes: S_OK takes the path and closes
  // the window; anything else keeps it open (the checks have told the user why).
  std::function<HRESULT(const std::wstring& typed, const std::wstring& path)> accept;
};
// Shows the window, modal to the owner, until a path is taken (true, the path) or it is cancelled;
// each OK is added to the record's picks with the answer it got.
bool show_file_window(const file_window_request& request, file_dialog_record& record, std::wstring* path);
void add_file_dialog_record(file_dialog_record record);
// The checks of a name about to be saved: its folder must exist (else a warning box and
// ERROR_PATH_NOT_FOUND) when folder_must_exist, and an existing file is replaced only when the
// user answers Yes to the question (else ERROR_FILE_EXISTS) when overwrite_prompt. S_OK to go on.
HRESULT check_save_target(HWND owner, const std::wstring& title, const std::wstring& typed, const std::wstring& path,
                          bool folder_must_exist, bool overwrite_prompt);

}  // namespace win::shell::detail

namespace win::com::detail {

// The class table's entries for the file-open and file-save dialogs.
HRESULT create_file_open_dialog(IUnknown* outer, REFIID riid, void** ppv);
HRESULT create_file_save_dialog(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace win::com::detail
