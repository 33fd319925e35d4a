// The context menus of local files, of the cloud drive and of portable devices: what they add,
// and how their commands reach the tray program.
#include "shellext/integration/local_menus.h"

#include <exception>
#include <string>
#include <vector>

#include "Quillmere_Tray.h"
#include "platform/atl/atlbase.h"
#include "platform/com/namespace_name.h"
#include "platform/com/safearray.h"
#include "platform/core/string_compare.h"
#include "platform/core/tick_count.h"
#include "platform/shell/data_object.h"
#include "platform/shell/id_list.h"
#include "platform/shell/shell_folder.h"
#include "platform/shell/transfer_formats.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/load_image_bitmap.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/messages.h"
#include "platform/ui/queue/queue.h"
#include "platform/ui/resources/resources.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/session_wrapper.h"
#include "shellext/propsheets/interprocess_dialog_helper.h"
#include "shellutils/shellutils.h"
#include "traybinding/tray_binding.h"
#include "utils/filesystem/filesystem.h"
#include "utils/product_text/product_text_macros.h"

namespace {

using propsheets::CInterprocessDialogHelper;
// Three context-menu handlers share the helpers here: Initialize takes in the selection,
// QueryContextMenu inserts the entries, and InvokeCommand turns the chosen offset into a call on
// the tray program. The offsets used while inserting and those accepted while invoking have to
// agree, since the shell passes back only the distance from idCmdFirst. The handlers for local
// files and for devices show and do nothing until Initialize has stored a path, and both get their
// dialogs from the tray's synchronizer. The drive's handler keeps no state and goes through
// CSessionWrapper instead.
constexpr UINT k_sync_or_backup_text = 1704;
constexpr UINT k_device_backup_text = 1708;
constexpr WORD k_entry_bitmap = 2102;

constexpr wchar_t k_this_pc[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
constexpr wchar_t k_drive_class[] = L"{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

constexpr LONG k_logged_in = 1;       // sessionState_loggedin
constexpr LONG k_backup_task = 0;     // syncTaskTypeSM_backup
// The shell reads a successful QueryContextMenu result as the largest command offset used plus
// one. Three covers offsets 0 to 2, so it fits both the local entry at offset 0 and the device
// entry at offset 1.
constexpr HRESULT k_commands_taken = 3;

// The menu entry's picture: a 16 by 16 DIB of 24 bits, magenta where the menu's face shows.
std::vector<BYTE> entry_bitmap_bytes() {
  constexpr int side = 16;
  std::vector<BYTE> out;
  // Appends the low bytes of the value, lowest first, as the header's fields are stored: put(40,
  // 4) gives 28 00 00 00.
  const auto put = [&out](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
  };
  // A BITMAPINFOHEADER without a file header, which is the form a bitmap resource has. The
  // positive height means that the bottom row comes first. A row takes 16 * 3 = 48 bytes, already
  // a multiple of 4, so no padding follows it and the pixels come to 768 bytes.
  put(40, 4);
  put(side, 4);
  put(side, 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);
  put(side * side * 3, 4);
  for (int i = 0; i < 4; ++i) put(0, 4);
  // Bottom-up rows: a cloud over an upward arrow.
  for (int row = side - 1; row >= 0; --row) {
    for (int column = 0; column < side; ++column) {
      // Doubling keeps the half-pixel centre in whole numbers: the middle lies between columns 7
      // and 8 and between rows 6 and 7. In row 6, dy is -1 and the cloud spans columns 1 to 14; in
      // row 3, dy is -7 and it spans columns 4 to 11.
      const int dx = column * 2 - 15;
      const int dy = row * 2 - 13;
      const bool cloud = row >= 3 && row <= 10 && dx * dx + dy * dy * 3 <= 200;
      const bool arrow = (column == 7 || column == 8) && row >= 5 && row <= 12;
      // The head starts at row 5 in columns 7 and 8 and drops one row for each column outwards,
      // reaching row 7 in columns 5 and 10.
      const bool head = row == 5 + (column < 8 ? 7 - column : column - 8) && column >= 5 && column <= 10;
      std::uint32_t colour = 0xFF00FF;  // red, green, blue from the high byte down
      if (cloud) colour = 0x2F6DB5;
      if (arrow || head) colour = 0xFFFFFF;
      // A 24-bit pixel is stored blue, green, red, so the low byte goes first: the cloud's
      // 0x2F6DB5 becomes B5 6D 2F.
      out.push_back(static_cast<BYTE>(colour));
      out.push_back(static_cast<BYTE>(colour >> 8));
      out.push_back(static_cast<BYTE>(colour >> 16));
    }
  }
  return out;
}

const win::resource_table k_resources{{RT_BITMAP, k_entry_bitmap, entry_bitmap_bytes()}};
// The texts keep %DRIVE_NAME% as a placeholder, which is why insert_entry gets them through
// LoadStringExpanded and not through a plain string load.
const win::string_table k_strings{{k_sync_or_backup_text, L"Synchronize or backup to %DRIVE_NAME%..."},
                                  {k_device_backup_text, L"Backup to %DRIVE_NAME%"}};

HMODULE menus_module() { return k_resources.module(); }

// The entry's bitmap with its magenta painted in the menu's face colour; null when it cannot be
// loaded (the entry then shows without one).
HBITMAP load_entry_bitmap() {
  // The caller owns the bitmap: the two handlers that load one keep it as a member and delete it
  // in their destructors.
  auto bitmap = static_cast<HBITMAP>(LoadImageW(menus_module(), MAKEINTRESOURCEW(k_entry_bitmap), IMAGE_BITMAP, 0, 0,
                                                LR_CREATEDIBSECTION | LR_LOADTRANSPARENT));
  if (bitmap) RecolorBitmapMask(bitmap, 0, GetSysColor(COLOR_BTNFACE));
  return bitmap;
}

// Inserts a string entry with the bitmap by position.
HRESULT insert_entry(HMENU menu, UINT index, UINT command, UINT text_id, HBITMAP bitmap) {
  const std::wstring text = LoadStringExpanded(menus_module(), text_id);
  if (!InsertMenuW(menu, index, MF_BYPOSITION | MF_STRING, command, text.c_str()))
    return HRESULT_FROM_WIN32(GetLastError());
  // The picture is optional, so the result is not looked at and the entry stays without one on
  // failure. The menu does not take the bitmap over; it remains the handler's.
  SetMenuItemBitmaps(menu, index, MF_BYPOSITION, bitmap, nullptr);
  return k_commands_taken;
}

// With these flags the shell wants only default or verb commands. The handlers answer 0, meaning
// that no command was added.
bool asks_verbs_only(UINT flags) { return (flags & (CMF_DEFAULTONLY | CMF_VERBSONLY)) != 0; }

// The command offset of an invocation; false for a verb given by name.
bool command_offset(const CMINVOKECOMMANDINFO* info, UINT* offset) {
  if (!info) return false;
  // lpVerb holds either a small number or a pointer to a verb's name. Bits above the low 16 mean a
  // pointer, which must not be cut down to an offset. A value of 2 gives offset 2, and 0 is a
  // valid offset too, not a missing verb.
  const auto verb = reinterpret_cast<std::uintptr_t>(info->lpVerb);
  if (verb >> 16) return false;
  *offset = static_cast<UINT>(verb);
  return true;
}

// The tray's synchronizer, once a user is signed in; a sign-in the tray needs first is asked for
// with the owner window, and its failure (a cancel included) ends the command.
HRESULT signed_in_synchronizer(HWND owner, ISynchronizer** synchronizer) {
  ATL::CComPtr<IQMTrayApplication> app;
  if (HRESULT hr = GetTrayApplication(&app); FAILED(hr)) return hr;
  ATL::CComPtr<ISession> session;
  if (HRESULT hr = app->GetSession(&session); FAILED(hr)) return hr;
  tagSessionState state{};
  // A state that cannot be read counts as not signed in, so Login runs in that case as well. Only
  // a failing Login stops the command here.
  const HRESULT asked = session->GetState(&state);
  if (FAILED(asked) || static_cast<LONG>(state) != k_logged_in) {
    if (HRESULT hr = session->Login(reinterpret_cast<LONG_PTR>(owner)); FAILED(hr)) return hr;
  }
  return app->GetSynchronizer(synchronizer);
}

// Shows the dialog owned by the owner window and keeps that window disabled, below the dialog and
// its messages flowing until the dialog closes (or the tray is gone).
void run_owned_dialog(IInterprocessDialog* dialog, HWND owner) {
  int result = 0;
  propsheets::RunInterprocessDialog(dialog, owner, &result);
}

// "::{This PC}\::{drive}": the parsing name of the cloud drive, which a path of the drive starts
// with.
std::wstring drive_parsing_prefix() { return std::wstring(k_this_pc) + L"\\::" + k_drive_class; }

bool starts_without_case(const std::wstring& text, const std::wstring& prefix) {
  // The length test has to come first: the comparison reads prefix.size() characters of the text,
  // which a shorter text does not have. The comparison is ordinal and does not depend on the
  // user's locale.
  return text.size() >= prefix.size() &&
         CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// A display name as text; E_FAIL for an empty one.
HRESULT display_name(IShellFolder* folder, PCUITEMID_CHILD item, SHGDNF flags, std::wstring* out) {
  STRRET name{};
  if (HRESULT hr = folder->GetDisplayNameOf(item, flags, &name); FAILED(hr)) return hr;
  LPWSTR text = nullptr;
  // StrRetToStrW turns whichever form the folder chose into one string from the task allocator,
  // hence the CoTaskMemFree after the copy.
  if (HRESULT hr = StrRetToStrW(&name, item, &text); FAILED(hr)) return hr;
  *out = text ? text : L"";
  CoTaskMemFree(text);
  return S_OK;
}

// Owns an array of ID lists, both the lists and the array itself. Copying is forbidden because two
// owners would free the same memory twice.
struct task_lists {
  PIDLIST_RELATIVE* lists = nullptr;
  UINT count = 0;
  task_lists() = default;
  task_lists(const task_lists&) = delete;
  task_lists& operator=(const task_lists&) = delete;
  ~task_lists() {
    if (!lists) return;
    for (UINT i = 0; i < count; ++i) CoTaskMemFree(lists[i]);
    CoTaskMemFree(lists);
  }
};

struct held_list {
  PIDLIST_ABSOLUTE p = nullptr;
  held_list() = default;
  held_list(const held_list&) = delete;
  held_list& operator=(const held_list&) = delete;
  ~held_list() { ILFree(p); }
};

// The device path of a device item, its storage or a folder below: the device identifier, then
// the place's names below the device.
HRESULT device_path_of(IDataObject* data, std::wstring* device_path) {
  // The lists from the data object are relative to this parent, so the folder bound from it below
  // is the one that can name the item.
  held_list parent;
  if (HRESULT hr = ShellUtils::GetParentIDListFromObject(data, &parent.p); FAILED(hr)) return hr;
  task_lists items;
  if (HRESULT hr = ShellUtils::GetIDListArrayFromObject(data, &items.lists, &items.count); FAILED(hr)) return hr;
  ATL::CComPtr<IShellFolder> desktop;
  if (HRESULT hr = SHGetDesktopFolder(&desktop); FAILED(hr)) return hr;
  ATL::CComPtr<IShellFolder> folder;
  if (HRESULT hr = desktop->BindToObject(parent.p, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder));
      FAILED(hr))
    return hr;
  // Exactly one item can be turned into a path. The test also guards the read of lists[0] in the
  // next step.
  if (items.count != 1) return E_INVALIDARG;
  const auto item = reinterpret_cast<PCUITEMID_CHILD>(items.lists[0]);

  std::wstring parsing;
  if (HRESULT hr = display_name(folder, item, SHGDN_FORPARSING, &parsing); FAILED(hr)) return hr;
  const std::wstring device_prefix = std::wstring(k_this_pc) + L"\\";
  const std::wstring interface_start = L"\\\\?\\";
  // The second comparison starts at device_prefix.size(), which is a valid position only because
  // the first one has already matched that many characters.
  if (parsing.compare(0, device_prefix.size(), device_prefix) != 0 ||
      parsing.compare(device_prefix.size(), interface_start.size(), interface_start) != 0)
    return E_INVALIDARG;
  const std::size_t id_start = device_prefix.size();
  const std::size_t id_end = parsing.find(L'\\', id_start + interface_start.size());
  const std::wstring device_id = parsing.substr(id_start, id_end == std::wstring::npos ? std::wstring::npos : id_end - id_start);
  const std::wstring root_parsing = id_end == std::wstring::npos ? parsing : parsing.substr(0, id_end);

  held_list root;
  if (HRESULT hr = SHParseDisplayName(root_parsing.c_str(), nullptr, &root.p, 0, nullptr); FAILED(hr)) return hr;
  std::wstring root_name;
  // An absolute list starts at the desktop, so the desktop folder is the one asked. Root and item
  // are both named in the address-bar form, which makes the root's name removable from the front
  // of the item's.
  if (HRESULT hr = display_name(desktop, reinterpret_cast<PCUITEMID_CHILD>(root.p),
                                SHGDN_FORPARSING | SHGDN_FORADDRESSBAR, &root_name);
      FAILED(hr))
    return hr;
  std::wstring item_name;
  if (HRESULT hr = display_name(folder, item, SHGDN_FORPARSING | SHGDN_FORADDRESSBAR, &item_name); FAILED(hr))
    return hr;
  // With a root named "This PC\Phone" and an item named "This PC\Phone\Card\DCIM", "\Card\DCIM" is
  // appended to the identifier. For the device itself nothing is left over and the path is the
  // bare identifier.
  if (item_name.compare(0, root_name.size(), root_name) != 0) return E_INVALIDARG;
  *device_path = device_id + item_name.substr(root_name.size());
  return S_OK;
}

// One BSTR array of the paths, in order.
HRESULT path_array(const std::vector<std::wstring>& paths, SAFEARRAY** out) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(paths.size()));
  if (!array) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    LONG index = static_cast<LONG>(i);
    BSTR element = SysAllocString(paths[i].c_str());
    // SafeArrayPutElement stores a copy of the BSTR, so the local one is freed in each round,
    // whether the call succeeded or not. On success the caller owns the array and has to destroy
    // it.
    const HRESULT put = element ? SafeArrayPutElement(array, &index, element) : E_OUTOFMEMORY;
    SysFreeString(element);
    if (FAILED(put)) {
      SafeArrayDestroy(array);
      return put;
    }
  }
  *out = array;
  return S_OK;
}

}  // namespace

// ---- local files ----------------------------------------------------------------------------------

CShellContextMenu::CShellContextMenu() : m_bitmap(load_entry_bitmap()) {}

CShellContextMenu::~CShellContextMenu() {
  if (m_bitmap) DeleteObject(m_bitmap);
}

// Reads the selected paths from the CF_HDROP data. They are gathered in a local list and added to
// m_paths only once all of them have been read, so a path that fails leaves the member as it was.
STDMETHODIMP CShellContextMenu::Initialize(PCIDLIST_ABSOLUTE, IDataObject* pdtobj, HKEY) {
  if (!pdtobj) return E_INVALIDARG;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  // A selection without file paths (the cloud drive's own items) is no failure: the menu simply
  // gets nothing from this handler.
  if (FAILED(pdtobj->GetData(&format, &medium))) return S_OK;
  // Declared before the unlock guard and therefore destroyed after it: the block is unlocked first
  // and the medium that holds it released last.
  struct release_medium {
    STGMEDIUM* m;
    ~release_medium() { ReleaseStgMedium(m); }
  } release{&medium};
  if (!GlobalLock(medium.hGlobal)) return E_FAIL;
  struct unlock {
    HGLOBAL block;
    ~unlock() { GlobalUnlock(block); }
  } unlocked{medium.hGlobal};

  const auto drop = static_cast<HDROP>(medium.hGlobal);
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  if (count == 0) return E_FAIL;
  // Replaces the drive's parsing name at the front of a path: the prefix followed by "\Docs"
  // becomes the display name followed by "\Docs". Other paths stay as they are.
  const std::wstring drive_prefix = drive_parsing_prefix();
  std::vector<std::wstring> paths;
  for (UINT i = 0; i < count; ++i) {
    // The length asked for with no buffer leaves out the closing null, so the buffer needs one
    // character more. For "C:\a" that is 4 and a buffer of 5; the resize then cuts the string back
    // to the 4 characters copied.
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    if (length == 0) return E_FAIL;
    std::wstring path(length + 1, L'\0');
    path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
    if (path.empty()) return E_FAIL;
    // A place inside the cloud drive goes to the tray as the drive's name and the path below it.
    if (starts_without_case(path, drive_prefix)) path = GetNamespaceDisplayName() + path.substr(drive_prefix.size());
    paths.push_back(std::move(path));
  }
  m_paths.insert(m_paths.end(), paths.begin(), paths.end());
  return S_OK;
}

STDMETHODIMP CShellContextMenu::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT, UINT uFlags) {
  if (asks_verbs_only(uFlags) || m_paths.empty()) return 0;
  return insert_entry(hmenu, indexMenu, idCmdFirst, k_sync_or_backup_text, m_bitmap);
}

// Offset 2 passes only the first path to RestoreFromBackup and does not ask for a sign-in here.
// Offsets 0 and 1 open the task dialog with all the paths, after the sign-in.
STDMETHODIMP CShellContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* pici) {
  UINT offset = 0;
  if (!command_offset(pici, &offset)) return E_INVALIDARG;
  if (offset > 2 || m_paths.empty()) return E_INVALIDARG;
  const HWND owner = GetActiveWindow();
  try {
    if (offset == 2) {
      ATL::CComPtr<IQMTrayApplication> app;
      if (HRESULT hr = GetTrayApplication(&app); FAILED(hr)) return hr;
      ATL::CComPtr<ISynchronizer> synchronizer;
      if (HRESULT hr = app->GetSynchronizer(&synchronizer); FAILED(hr)) return hr;
      const DWORD attributes = utils::filesystem::get_file_attributes(win::path(m_paths.front()));
      const LONG directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TRUE : FALSE;
      return synchronizer->RestoreFromBackup(reinterpret_cast<LONG_PTR>(owner), ATL::CComBSTR(m_paths.front().c_str()),
                                             directory);
    }
    ATL::CComPtr<ISynchronizer> synchronizer;
    if (HRESULT hr = signed_in_synchronizer(owner, &synchronizer); FAILED(hr)) return hr;
    SAFEARRAY* paths = nullptr;
    if (HRESULT hr = path_array(m_paths, &paths); FAILED(hr)) return hr;
    ATL::CComPtr<IInterprocessDialog> dialog;
    const HRESULT created =
        synchronizer->CreateAddTaskDialog(paths, FALSE, static_cast<tagSyncTaskTypeSM>(k_backup_task), &dialog);
    // Destroyed before the result is tested, so that the array is freed on both ways out.
    SafeArrayDestroy(paths);
    if (FAILED(created)) return created;
    LONG_PTR event = 0;
    if (HRESULT hr = dialog->ShowDialog(reinterpret_cast<LONG_PTR>(owner), &event); FAILED(hr)) return hr;
    // The menu does not wait for the wizard.
    if (event) CloseHandle(reinterpret_cast<HANDLE>(event));
    return S_OK;
  } catch (const std::exception&) {
    // The first path's attributes could not be read; the file manager goes on.
    return E_FAIL;
  }
}

STDMETHODIMP CShellContextMenu::GetCommandString(UINT_PTR, UINT, UINT*, CHAR*, UINT) { return E_INVALIDARG; }

// ---- the drive ------------------------------------------------------------------------------------

STDMETHODIMP CShellContextMenuRoot::Initialize(PCIDLIST_ABSOLUTE, IDataObject*, HKEY) { return S_OK; }

STDMETHODIMP CShellContextMenuRoot::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT, UINT uFlags) {
  if (asks_verbs_only(uFlags)) return 0;
  BOOL logged_in = FALSE;
  // Asked before anything is inserted, so a failure leaves the menu untouched. When signed in,
  // "Log In" is grey and "Log Out" can be chosen; otherwise it is the other way round.
  if (HRESULT hr = CSessionWrapper::IsLoggedIn(&logged_in); FAILED(hr)) return hr;
  const UINT grey = MF_GRAYED | MF_DISABLED;
  // The chain stops at the first insertion that fails, so GetLastError still tells about that one.
  // The separator uses no command offset; "Log In" is offset 0 and "Log Out" offset 1, as
  // InvokeCommand expects.
  if (!InsertMenuW(hmenu, indexMenu + 1, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr) ||
      !InsertMenuW(hmenu, indexMenu + 2, MF_BYPOSITION | MF_STRING | (logged_in ? grey : 0), idCmdFirst, L"Log In") ||
      !InsertMenuW(hmenu, indexMenu + 3, MF_BYPOSITION | MF_STRING | (logged_in ? 0 : grey), idCmdFirst + 1,
                   L"Log Out"))
    return HRESULT_FROM_WIN32(GetLastError());
  return 4;
}

STDMETHODIMP CShellContextMenuRoot::InvokeCommand(CMINVOKECOMMANDINFO* pici) {
  UINT offset = 0;
  if (!command_offset(pici, &offset)) return E_INVALIDARG;
  // The tray tells the user itself how a sign-in or sign-out went.
  if (offset == 0) {
    CSessionWrapper::Login();
    return S_OK;
  }
  if (offset == 1) {
    CSessionWrapper::Logoff();
    return S_OK;
  }
  return E_INVALIDARG;
}

STDMETHODIMP CShellContextMenuRoot::GetCommandString(UINT_PTR, UINT, UINT*, CHAR*, UINT) { return E_INVALIDARG; }

// ---- devices --------------------------------------------------------------------------------------

CShellContextMenuWPD::CShellContextMenuWPD() : m_bitmap(load_entry_bitmap()) {}

CShellContextMenuWPD::~CShellContextMenuWPD() {
  if (m_bitmap) DeleteObject(m_bitmap);
}

STDMETHODIMP CShellContextMenuWPD::Initialize(PCIDLIST_ABSOLUTE, IDataObject* pdtobj, HKEY) {
  if (!pdtobj) return E_INVALIDARG;
  std::wstring path;
  // The member is set only after the whole path could be built. While it is empty,
  // QueryContextMenu adds nothing and InvokeCommand refuses.
  if (HRESULT hr = device_path_of(pdtobj, &path); FAILED(hr)) return hr;
  m_devicePath = std::move(path);
  return S_OK;
}

STDMETHODIMP CShellContextMenuWPD::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT, UINT uFlags) {
  if (asks_verbs_only(uFlags) || m_devicePath.empty()) return 0;
  // The entry sits at offset 1, not 0, and InvokeCommand accepts only that number. The two must be
  // changed together.
  return insert_entry(hmenu, indexMenu, idCmdFirst + 1, k_device_backup_text, m_bitmap);
}

// Unlike the wizard for local files, this call returns only after the dialog has closed. The
// sign-in gets no owner window; the dialog gets the top-level window of whatever is active once
// the dialog has been created, or none.
STDMETHODIMP CShellContextMenuWPD::InvokeCommand(CMINVOKECOMMANDINFO* pici) {
  UINT offset = 0;
  if (!command_offset(pici, &offset) || offset != 1 || m_devicePath.empty()) return E_INVALIDARG;
  ATL::CComPtr<ISynchronizer> synchronizer;
  if (HRESULT hr = signed_in_synchronizer(nullptr, &synchronizer); FAILED(hr)) return hr;
  ATL::CComPtr<IInterprocessDialog> dialog;
  if (HRESULT hr = synchronizer->CreateBackupFromMTPDialog(ATL::CComBSTR(m_devicePath.c_str()), FALSE, &dialog);
      FAILED(hr))
    return hr;
  const HWND active = GetActiveWindow();
  run_owned_dialog(dialog, active ? GetAncestor(active, GA_ROOT) : nullptr);
  return S_OK;
}

STDMETHODIMP CShellContextMenuWPD::GetCommandString(UINT_PTR, UINT, UINT*, CHAR*, UINT) { return S_OK; }

// CComCreator makes the object, queries it for riid and deletes it again if that fails, so on
// success the caller's pointer holds the only reference.
HRESULT CreateShellContextMenuObject(void* outer, REFIID riid, void** ppv) {
  return ATL::CComCreator<ATL::CComObject<CShellContextMenu>>::CreateInstance(outer, riid, ppv);
}
HRESULT CreateShellContextMenuRootObject(void* outer, REFIID riid, void** ppv) {
  return ATL::CComCreator<ATL::CComObject<CShellContextMenuRoot>>::CreateInstance(outer, riid, ppv);
}
HRESULT CreateShellContextMenuWPDObject(void* outer, REFIID riid, void** ppv) {
  return ATL::CComCreator<ATL::CComObject<CShellContextMenuWPD>>::CreateInstance(outer, riid, ppv);
}
