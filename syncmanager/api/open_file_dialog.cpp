// The open dialog for local and cloud items over the system's file-open dialog.
#include "syncmanager/api/open_file_dialog.h"

#include <exception>

#include "client/vfs/entry_points.h"
#include "client/vfs/model.h"
#include "platform/com/activation.h"
#include "platform/com/guid_text.h"
#include "platform/com/namespace_name.h"
#include "platform/core/case_fold.h"
#include "platform/files/path.h"
#include "platform/files/shell_path.h"
#include "syncmanager/api/message_box.h"
#include "syncmanager/api/resource.h"
#include "utils/filesystem/filesystem.h"
#include "utils/product_text/product_text_macros.h"

namespace {

// Wraps the system's file-open dialog so that it can be limited to local or cloud items, and
// converts between shell parsing names and cloud paths. Creation makes the inner dialog and builds
// the cloud root's parsing name, against which inside_cloud sorts names. SetMode stores the mode,
// and Show connects this object to the inner dialog as filter and event sink. While the dialog
// runs, IncludeItem decides what is listed and OnFileOk whether the choice may stand.
// GetResultPath then gives the chosen item as a path.
constexpr CLSID k_cloud_namespace = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");
// This and the next two are bits of a folder's directory type, tested with & in
// IsSelectableCloudItem.
constexpr int k_trash = 128;
constexpr int k_share_root = 256;
constexpr int k_access_id_folder = 2048;

std::wstring guid_text(REFGUID guid) {
  // A GUID in braces takes 38 characters, and the terminating null makes 39.
  wchar_t text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

// Appends the rest of a name or path (empty, or beginning below its root) as path elements.
std::wstring join(const std::wstring& root, const std::wstring& rest) {
  if (rest.empty()) return root;
  // Root "X" gives "X\Docs" for both "\Docs" and "Docs", without a doubled backslash.
  if (rest[0] == L'\\') return root + rest;
  return root + L'\\' + rest;
}

// Takes a name an item handed out, freeing it.
HRESULT item_name(IShellItem* item, SIGDN form, std::wstring& out) {
  LPWSTR text = nullptr;
  HRESULT hr = item->GetDisplayName(form, &text);
  if (SUCCEEDED(hr)) out = text ? text : L"";
  // CoTaskMemFree accepts null, so this also serves when no name was handed out.
  CoTaskMemFree(text);
  return hr;
}

}  // namespace

boost::shared_ptr<vfs::client> (*CExOpenFileDialog::cloud_client)() = &vfs::quillmere;

HRESULT CExOpenFileDialog::FinalConstruct() {
  // ATL calls FinalConstruct while creating the object, and a failure here makes CreateInstance
  // fail. The other methods therefore use dialog_ without a null test.
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(&dialog_));
  if (FAILED(hr)) return hr;
  // No option: items outside the file system, such as the cloud's, may be chosen.
  dialog_->SetOptions(0);
  cloud_root_ = L"::" + guid_text(CLSID_MyComputer) + L"\\::" + guid_text(k_cloud_namespace);
  return S_OK;
}

bool CExOpenFileDialog::inside_cloud(const std::wstring& name) const {
  // The prefix is matched by whole path elements, and the root itself counts as inside.
  return PathIsPrefixW(cloud_root_.c_str(), name.c_str()) != FALSE;
}

STDMETHODIMP CExOpenFileDialog::SetTitle(LPCWSTR title) { return dialog_->SetTitle(title); }

STDMETHODIMP CExOpenFileDialog::SetFolder(IShellItem* item) {
  if (!item) return E_INVALIDARG;
  SFGAOF attributes = 0;
  item->GetAttributes(SFGAO_FOLDER, &attributes);
  // The answer is read from the attributes, which start at 0, so an item not reported as a folder
  // leads to its parent.
  if (attributes == SFGAO_FOLDER) return dialog_->SetFolder(item);
  ATL::CComPtr<IShellItem> parent;
  HRESULT hr = item->GetParent(&parent);
  if (FAILED(hr)) return hr;
  return dialog_->SetFolder(parent);
}

STDMETHODIMP CExOpenFileDialog::SetFolderPath(LPCWSTR path) {
  if (!path || !*path) return E_INVALIDARG;
  std::wstring name = path;
  LPWSTR converted = nullptr;
  // A path that does not begin with the drive's display name fails to convert and is used
  // unchanged as a parsing name.
  if (SUCCEEDED(CloudPathToParsingName(path, &converted))) {
    name = converted;
    CoTaskMemFree(converted);
  }
  ATL::CComPtr<IShellItem> item;
  HRESULT hr = SHCreateItemFromParsingName(name.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item));
  if (FAILED(hr)) return hr;
  return SetFolder(item);
}

STDMETHODIMP CExOpenFileDialog::SetMode(DWORD mode) {
  FILEOPENDIALOGOPTIONS options = 0;
  HRESULT hr = dialog_->GetOptions(&options);
  if (FAILED(hr)) return hr;
  // Options start from the dialog's current ones, so the others survive. If both the file and the
  // folder bit are set, folder wins because it is tested second; with neither, label and picking
  // kind stay as they were.
  if (mode & exOpenFileDialogMode_File) {
    if (FAILED(hr = dialog_->SetOkButtonLabel(L"Select File"))) return hr;
    options &= ~FOS_PICKFOLDERS;
  }
  if (mode & exOpenFileDialogMode_Folder) {
    if (FAILED(hr = dialog_->SetOkButtonLabel(L"Select Folder"))) return hr;
    options |= FOS_PICKFOLDERS;
  }
  // This moves the dialog to the cloud root, so a starting folder set earlier is replaced; call
  // SetFolder after SetMode to keep it.
  if (mode & exOpenFileDialogMode_CloudOnly) {
    ATL::CComPtr<IShellItem> root;
    if (FAILED(hr = SHCreateItemFromParsingName(cloud_root_.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&root))))
      return hr;
    if (FAILED(hr = dialog_->SetFolder(root))) return hr;
  }
  if (FAILED(hr = dialog_->SetOptions(options))) return hr;
  // Stored last, so IncludeItem and OnFileOk keep the former mode if a step above fails.
  mode_ = mode;
  return S_OK;
}

STDMETHODIMP CExOpenFileDialog::Show(HWND owner) {
  ATL::CComPtr<IFileDialogEvents> events;
  ATL::CComPtr<IShellItemFilter> filter;
  HRESULT hr = QueryInterface(win::iid_of<IFileDialogEvents>(), reinterpret_cast<void**>(&events));
  if (SUCCEEDED(hr)) hr = QueryInterface(win::iid_of<IShellItemFilter>(), reinterpret_cast<void**>(&filter));
  if (SUCCEEDED(hr)) hr = dialog_->SetFilter(filter);
  if (SUCCEEDED(hr)) hr = dialog_->Advise(events, &cookie_);
  if (FAILED(hr)) return hr;
  // The call is modal: IncludeItem and OnFileOk run inside it. A cancelled dialog comes back as a
  // failure code, which is returned after the disconnecting below.
  hr = dialog_->Show(owner);
  dialog_->Unadvise(cookie_);
  // The inner dialog would otherwise keep this object, which holds it, alive for ever; the next
  // Show sets the filter again.
  dialog_->SetFilter(nullptr);
  return hr;
}

STDMETHODIMP CExOpenFileDialog::GetResult(IShellItem** item) { return dialog_->GetResult(item); }

STDMETHODIMP CExOpenFileDialog::GetResultPath(LPWSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  ATL::CComPtr<IShellItem> result;
  HRESULT hr = dialog_->GetResult(&result);
  if (FAILED(hr)) return hr;
  LPWSTR name = nullptr;
  if (FAILED(hr = result->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name))) return hr;
  // A local item's name goes to the caller as it is, with its ownership; a cloud name is converted
  // into a new string and freed here.
  if (!inside_cloud(name)) {
    *path = name;
    return S_OK;
  }
  hr = ParsingNameToCloudPath(name, path);
  CoTaskMemFree(name);
  return hr;
}

STDMETHODIMP CExOpenFileDialog::SetClientGuid(REFGUID guid) { return dialog_->SetClientGuid(guid); }

STDMETHODIMP CExOpenFileDialog::IncludeItem(IShellItem* item) {
  // Without either limit each item is listed and its name is not even read. S_OK lists an item,
  // S_FALSE hides it.
  if (!(mode_ & (exOpenFileDialogMode_LocalOnly | exOpenFileDialogMode_CloudOnly))) return S_OK;
  std::wstring name;
  HRESULT hr = item_name(item, SIGDN_DESKTOPABSOLUTEPARSING, name);
  if (FAILED(hr)) return hr;
  bool cloud = inside_cloud(name);
  if (mode_ & exOpenFileDialogMode_LocalOnly) return cloud ? S_FALSE : S_OK;
  return cloud ? S_OK : S_FALSE;
}

// S_FALSE keeps the dialog open for another choice, S_OK lets it close. The parsing name decides;
// the editing name is only for the warning.
STDMETHODIMP CExOpenFileDialog::OnFileOk(IFileDialog* dialog) {
  ATL::CComPtr<IShellItem> selection;
  HRESULT hr = dialog->GetCurrentSelection(&selection);
  if (FAILED(hr)) return hr;
  std::wstring name, shown_name;
  if (FAILED(hr = item_name(selection, SIGDN_DESKTOPABSOLUTEPARSING, name))) return hr;
  if (FAILED(hr = item_name(selection, SIGDN_PARENTRELATIVEEDITING, shown_name))) return hr;

  const bool cloud = inside_cloud(name);
  if ((mode_ & exOpenFileDialogMode_LocalOnly) && cloud) {
    warn(dialog, IDS_ITEM_MUST_NOT_BE_CLOUD, shown_name);
    return S_FALSE;
  }
  if ((mode_ & exOpenFileDialogMode_CloudOnly) && !cloud) {
    warn(dialog, IDS_ITEM_MUST_BE_CLOUD, shown_name);
    return S_FALSE;
  }
  // The cloud root is accepted by comparison, before IsSelectableCloudItem, which looks an item up
  // through its parent folder.
  bool accepted = cloud ? win::equal_ignoring_case(name, cloud_root_) || IsSelectableCloudItem(name.c_str())
                        : utils::filesystem::is_local_path(win::path(name));
  if (accepted) return S_OK;
  warn(dialog, IDS_ITEM_NOT_SELECTABLE, shown_name);
  return S_FALSE;
}

// The warning names the item as the user knows it; the drive's name, which the user chose, and
// the item's name are shown as written whatever "%" they hold.
void CExOpenFileDialog::warn(IFileDialog*, UINT id, const std::wstring& item_name) {
  // The layer's dialog has no window of its own to own the box.
  std::wstring text = LoadFormatExpanded(id);
  // The text was loaded through LoadFormatExpanded because a bare string number would leave
  // "%DRIVE_NAME%" in the message. Its "%s" is filled with the item's name by the message box.
  ShowShellMessageBox(nullptr, text.c_str(), GetNamespaceDisplayName().c_str(), MB_ICONWARNING, item_name.c_str());
}

HRESULT CExOpenFileDialog::ParsingNameToCloudPath(LPCWSTR name, LPWSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  if (!name || !inside_cloud(name)) return E_INVALIDARG;
  // For the cloud root followed by "\Docs\a.txt", substr leaves "\Docs\a.txt", which join puts
  // after the display name. The root alone gives just the display name.
  return SHStrDupW(join(GetNamespaceDisplayName(), std::wstring(name).substr(cloud_root_.size())).c_str(), path);
}

HRESULT CExOpenFileDialog::CloudPathToParsingName(LPCWSTR path, LPWSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  std::wstring display = GetNamespaceDisplayName();
  if (!path || !PathIsPrefixW(display.c_str(), path)) return E_INVALIDARG;
  // The reverse of ParsingNameToCloudPath: the display name is cut off and the cloud root put in
  // its place.
  return SHStrDupW(join(cloud_root_, std::wstring(path).substr(display.size())).c_str(), name);
}

bool CExOpenFileDialog::IsSelectableCloudItem(LPCWSTR name) {
  LPWSTR converted = nullptr;
  if (FAILED(ParsingNameToCloudPath(name, &converted))) return false;
  win::path path(converted);
  CoTaskMemFree(converted);
  // Any standard exception from the provider during the lookup counts as "not selectable", so none
  // passes through OnFileOk into the system's dialog.
  try {
    auto parent = cloud_client()->get_directory(path.parent_path(), false);
    auto item = parent->get_item(path.filename().wstring(), false);
    const int parent_kind = parent->get_directory_type();
    // A file depends only on its parent's trash bit. A folder must also be outside the trash, and
    // if virtual needs one of two bits: type 256 passes, since 256 & 2304 is 256, while type 0 is
    // refused.
    if (item->get_type() != vfs::item::type_directory) return !(parent_kind & k_trash);
    if (parent_kind & k_trash) return false;
    auto folder = boost::dynamic_pointer_cast<vfs::directory>(item);
    if (!folder) return false;
    if (!folder->is_virtual()) return true;
    return (folder->get_directory_type() & (k_share_root | k_access_id_folder)) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

HRESULT CreateExOpenFileDialog(IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ATL::CComObject<CExOpenFileDialog>* made = nullptr;
  HRESULT hr = ATL::CComObject<CExOpenFileDialog>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  // CreateInstance returns the object with a count of 0, so this adds the caller's reference. The
  // cast names one interface because several bases derive from IUnknown.
  made->AddRef();
  *out = static_cast<IExOpenFileDialog*>(made);
  return S_OK;
}
