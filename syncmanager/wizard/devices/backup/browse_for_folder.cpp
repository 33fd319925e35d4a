// The device backup's folder browser and its folder filter.
#include "syncmanager/wizard/devices/backup/browse_for_folder.h"

#include <array>

#include "client/vfs/entry_points.h"
#include "platform/com/namespace_name.h"
#include "platform/core/case_fold.h"
#include "platform/files/shell_path.h"
#include "shellutils/shellutils.h"
#include "utils/filesystem/filesystem.h"

namespace device_backup {

namespace {

// Runs the shell's folder dialog and turns the pick into a path that a backup can use. Browse
// passes its own object as callback data, and while the dialog is open BrowseCallback routes the
// shell's messages back to it: OnIUnknown installs a CFolderFilterImpl that decides which children
// are listed, and OnSelChanged switches the OK button. Dialog and filter work from the same
// BROWSE_ flags, copied into the filter before it is installed. After the pick,
// CloudPathOfParsingName rewrites shell names of the cloud drive, or of its local copies, as
// "<drive name>\..." paths.
constexpr wchar_t k_computer_class[] = L"{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
constexpr wchar_t k_cloud_class[] = L"{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

// Shell folders the allowed places take in, with everything below them.
constexpr std::array<const wchar_t*, 7> k_allowed_shell_folders = {
    L"::{031E4825-7B94-4dc3-B131-E946B44C8DD5}", L"::{450D8FBA-AD25-11D0-98A8-0800361B1103}",
    L"::{00044b4e-11e6-4bef-aec2-ba157d80f660}", L"::{00875566-addc-4883-a2bf-62bbd230df07}",
    L"::{00f4a6ac-e2e7-4652-b7a7-ecbd232f7818}", L"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}",
    L"::{208D2C60-3AEA-1069-A2D7-08002B30309D}",
};

bool starts_without_case(const std::wstring& text, const std::wstring& prefix) {
  // The length test comes first, so a text shorter than the prefix is refused without a
  // comparison.
  return text.size() >= prefix.size() && win::equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// A cloud path "<drive name>" + rest, with rest starting at a separator or empty.
std::wstring join_cloud(const std::wstring& rest) {
  // With a drive named "Cloud", "\Photos" gives "Cloud\Photos", "Photos" gives the same through
  // the added separator, and an empty rest gives "Cloud" alone.
  std::wstring path = GetNamespaceDisplayName();
  if (!rest.empty() && rest[0] != L'\\') path += L'\\';
  return path + rest;
}

// The trash itself, or anything directly in it.
bool LiesInTrash(const std::wstring& cloud_path) {
  try {
    const win::path path(cloud_path);
    auto parent = vfs::quillmere()->get_directory(path.parent_path(), false);
    if (!parent) return false;
    // The type is a set of bits, so it is masked rather than compared. A parent that is the trash
    // settles it; otherwise the item itself is looked up, to catch the trash folder.
    if (parent->get_directory_type() & vfs::directory::directory_trash) return true;
    auto folder = boost::dynamic_pointer_cast<vfs::directory>(parent->get_item(path.filename().wstring(), false));
    return folder && (folder->get_directory_type() & vfs::directory::directory_trash) != 0;
  } catch (...) {
    // A failed lookup counts as not in the trash, so the filter goes on to its other checks
    // instead of hiding the item.
    return false;
  }
}

}  // namespace

std::wstring ComputerParsingName() { return std::wstring(L"::") + k_computer_class; }
std::wstring CloudDriveParsingName() { return ComputerParsingName() + L"\\::" + k_cloud_class; }

// On failure the caller's name is left as it was.
HRESULT GetIDListName(PCIDLIST_ABSOLUTE item, DWORD flags, std::wstring& name) {
  ATL::CComPtr<IShellFolder> desktop;
  HRESULT hr = SHGetDesktopFolder(&desktop);
  if (FAILED(hr) || !desktop) return FAILED(hr) ? hr : E_FAIL;
  // An absolute ID list is relative to the desktop, so the desktop folder can name it as if it
  // were its child. That is what the casts rely on.
  STRRET text{};
  hr = desktop->GetDisplayNameOf(reinterpret_cast<PCUITEMID_CHILD>(item), flags, &text);
  if (FAILED(hr)) return hr;
  LPWSTR made = nullptr;
  hr = StrRetToStrW(&text, reinterpret_cast<PCUITEMID_CHILD>(item), &made);
  if (FAILED(hr)) return hr;
  name = made ? made : L"";
  CoTaskMemFree(made);
  return S_OK;
}

std::wstring CloudPathOfParsingName(const std::wstring& name, const std::wstring& temp) {
  const std::wstring drive = CloudDriveParsingName();
  // The drive is tested before the temporary folder, so its own names are converted even when temp
  // is empty.
  if (starts_without_case(name, drive)) return join_cloud(name.substr(drive.size()));
  if (temp.empty() || !starts_without_case(name, temp)) return name;
  // The local copies of the drive's items mirror it below the temporary folder, which stands for
  // the drive itself (the save-as task carries it to the cloud root): a folder there named as the
  // drive is a cloud folder of that name. A sibling whose name merely begins as the folder's is no
  // copy at all.
  const std::wstring rest = name.substr(temp.size());
  // With temp "C:\T", "C:\T\Photos" leaves "\Photos" and becomes a cloud path, while "C:\T2"
  // leaves "2" and is returned unchanged.
  if (!rest.empty() && rest[0] != L'\\') return name;
  return join_cloud(rest);
}

}  // namespace device_backup

using namespace device_backup;

CFolderFilterImpl::~CFolderFilterImpl() { ILFree(m_pidlEntireNetwork); }

// The trash check runs before the BROWSE_FILTER test, so it applies with BROWSE_ACCEPTABLE_ONLY
// alone. The remaining checks only ever hide more; a child that passes them all is shown.
STDMETHODIMP CFolderFilterImpl::ShouldShow(IShellFolder* psf, PCIDLIST_ABSOLUTE pidlFolder, PCUITEMID_CHILD pidlItem) {
  ATL::CComPtr<IShellItem> item;
  HRESULT hr = ShellUtils::CreateItemWithParent(pidlFolder, psf, pidlItem, IID_IShellItem, reinterpret_cast<void**>(&item));
  if (FAILED(hr)) return hr;
  LPWSTR text = nullptr;
  hr = item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &text);
  if (FAILED(hr)) return hr;
  const std::wstring name = text ? text : L"";
  CoTaskMemFree(text);

  // Nothing in the trash can take part in a task: where only acceptable folders are taken, the
  // trash is not offered at all.
  if ((m_nFlags & BROWSE_ACCEPTABLE_ONLY) && starts_without_case(name, CloudDriveParsingName() + L"\\") &&
      LiesInTrash(join_cloud(name.substr(CloudDriveParsingName().size()))))
    return S_FALSE;
  if (!(m_nFlags & BROWSE_FILTER)) return S_OK;
  if (!(m_nFlags & BROWSE_CLOUD) && PathIsPrefixW(CloudDriveParsingName().c_str(), name.c_str())) return S_FALSE;
  // Exactly ".lnk": the shell writes shortcut names so; another case is some other file.
  if (utils::filesystem::is_local_path(win::path(name)) && name.size() >= 4 && name.compare(name.size() - 4, 4, L".lnk") == 0)
    return S_FALSE;
  if (m_nFlags & BROWSE_ACCEPTABLE_ONLY) {
    // IsAllowedPlace compares against a remembered absolute ID list, so the child's must be
    // absolute too. Without a parent folder the child is taken as relative to the desktop, and a
    // plain copy serves. Either way the list is freed here after the check.
    PIDLIST_ABSOLUTE full = pidlFolder ? ILCombine(pidlFolder, pidlItem)
                                       : reinterpret_cast<PIDLIST_ABSOLUTE>(ILClone(reinterpret_cast<PCUIDLIST_RELATIVE>(pidlItem)));
    const bool allowed = IsAllowedPlace(name, full);
    ILFree(full);
    if (!allowed) return S_FALSE;
  }
  return S_OK;
}

// The tests run from paths to named shell places to the network tree. Anything below the network
// root is recognised only once the root itself has passed through here and been remembered.
bool CFolderFilterImpl::IsAllowedPlace(const std::wstring& name, PCIDLIST_ABSOLUTE item) {
  if (utils::filesystem::is_local_path(win::path(name)) || PathIsNetworkPathW(name.c_str()) ||
      PathIsUNCServerW(name.c_str()))
    return true;
  if (win::equal_ignoring_case(name, ComputerParsingName()) ||
      PathIsPrefixW(CloudDriveParsingName().c_str(), name.c_str()))
    return true;
  if (name == L"EntireNetwork") {
    // A copy is kept because ShouldShow frees its list straight after this call; the destructor
    // frees the copy.
    if (!m_pidlEntireNetwork && item)
      m_pidlEntireNetwork = reinterpret_cast<PIDLIST_ABSOLUTE>(ILClone(reinterpret_cast<PCUIDLIST_RELATIVE>(item)));
    return true;
  }
  // FALSE accepts descendants at any depth, not just direct children.
  if (m_pidlEntireNetwork && item && ILIsParent(m_pidlEntireNetwork, item, FALSE)) return true;
  for (const wchar_t* folder : k_allowed_shell_folders)
    if (starts_without_case(name, folder)) return true;
  return false;
}

void CBrowseForFolderDlg::SetInitialPath(const std::wstring& path) {
  const std::wstring drive = GetNamespaceDisplayName();
  std::wstring initial = path;
  if (!drive.empty() && path.compare(0, drive.size(), drive) == 0) {
    const std::wstring parsing = CloudDriveParsingName();
    // The search resumes after the inserted parsing name, so text just put in is never searched
    // again and the loop ends.
    for (std::size_t at = initial.find(drive); at != std::wstring::npos; at = initial.find(drive, at + parsing.size()))
      initial.replace(at, drive.size(), parsing);
  }
  m_strInitialPath = initial;
}

// Blocks until the dialog closes. The path is written only after a pick whose name could be read,
// so a cancel or an error leaves the outputs alone.
HRESULT CBrowseForFolderDlg::Browse(HWND owner, std::wstring& path, PIDLIST_ABSOLUTE* chosen) {
  std::wstring root_name;
  if ((m_nFlags & BROWSE_CLOUD) && !(m_nFlags & BROWSE_FILTER))
    root_name = CloudDriveParsingName();
  else
    root_name = m_strRootPath;
  PIDLIST_ABSOLUTE root = nullptr;
  // A root that cannot be parsed falls back to null, which opens the browser at the desktop
  // instead of failing.
  if (!root_name.empty() && FAILED(SHParseDisplayName(root_name.c_str(), nullptr, &root, 0, nullptr))) root = nullptr;

  UINT flags = BIF_NEWDIALOGSTYLE;
  if (m_nFlags & BROWSE_FILES) flags |= BIF_BROWSEINCLUDEFILES;
  if (!(m_nFlags & BROWSE_NEW_FOLDER)) flags |= BIF_NONEWFOLDERBUTTON;
  // The shell writes the display name here and expects room for MAX_PATH characters; the result is
  // taken from the ID list instead.
  wchar_t display[MAX_PATH] = {};
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.pidlRoot = root;
  info.pszDisplayName = display;
  info.lpszTitle = m_strTitle.c_str();
  info.ulFlags = flags;
  info.lpfn = &CBrowseForFolderDlg::BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(this);
  PIDLIST_ABSOLUTE picked = SHBrowseForFolderW(&info);
  ILFree(root);
  if (!picked) return E_ABORT;

  std::wstring name;
  HRESULT hr = GetIDListName(picked, SHGDN_FORPARSING, name);
  if (FAILED(hr)) {
    ILFree(picked);
    return hr;
  }
  std::wstring temp;
  try {
    temp = vfs::quillmere()->get_user_temp_directory(1).get().wstring();
  } catch (const std::exception&) {
    temp.clear();  // no client folder: only the drive's own names are turned into cloud paths
  }
  path = CloudPathOfParsingName(name, temp);
  // Ownership of the picked list passes to the caller when asked for; otherwise it is freed here.
  if (chosen)
    *chosen = picked;
  else
    ILFree(picked);
  return S_OK;
}

// The shell also sends this message with a null site when the dialog goes away, and there is
// nothing to do then.
int CBrowseForFolderDlg::OnIUnknown(HWND, IUnknown* site) {
  if (!site) return 0;
  ATL::CComPtr<IFolderFilterSite> filter_site;
  HRESULT hr = site->QueryInterface(IID_IFolderFilterSite, reinterpret_cast<void**>(&filter_site));
  if (FAILED(hr)) return hr;
  ATL::CComObject<CFolderFilterImpl>* filter = nullptr;
  hr = ATL::CComObject<CFolderFilterImpl>::CreateInstance(&filter);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object with no references. This pointer takes the first one, so the
  // filter is released on return unless the site holds its own.
  ATL::CComPtr<IUnknown> held(filter->GetUnknown());
  // The flags must be in place before SetFilter, since the site may ask about children from then
  // on.
  filter->SetFlags(m_nFlags);
  return filter_site->SetFilter(held);
}

void CBrowseForFolderDlg::OnSelChanged(HWND window, PCIDLIST_ABSOLUTE item) {
  if (!(m_nFlags & BROWSE_ACCEPTABLE_ONLY)) return;
  ::SendMessageW(window, BFFM_ENABLEOK, 0, IsSelectionAcceptable(item) ? 1 : 0);
}

// Two names are read because they serve different tests: the editing name shows whether the item
// is in the cloud drive, the parsing name whether it is a local path. The drive's root is accepted
// without a lookup.
bool CBrowseForFolderDlg::IsSelectionAcceptable(PCIDLIST_ABSOLUTE item) {
  std::wstring parsing, editing;
  if (!item || FAILED(GetIDListName(item, SHGDN_FORPARSING, parsing)) ||
      FAILED(GetIDListName(item, SHGDN_FOREDITING, editing)))
    return false;
  const std::wstring drive = GetNamespaceDisplayName();
  if (!drive.empty() && editing.compare(0, drive.size(), drive) == 0) {
    if (editing == drive) return true;
    return IsCloudFolderSelectable(editing);
  }
  return utils::filesystem::is_local_path(win::path(parsing));
}

bool CBrowseForFolderDlg::IsCloudFolderSelectable(const std::wstring& cloud_path) {
  try {
    const win::path path(cloud_path);
    auto parent = vfs::quillmere()->get_directory(path.parent_path(), false);
    if (!parent) return false;
    const bool in_trash = (parent->get_directory_type() & vfs::directory::directory_trash) != 0;
    auto item = parent->get_item(path.filename().wstring(), false);
    if (!item) return false;
    if (in_trash) return false;
    // Items of another type pass here, as the checks below concern directories only.
    if (item->get_type() != 1) return true;
    auto folder = boost::dynamic_pointer_cast<vfs::directory>(item);
    if (!folder) return false;
    // A virtual folder passes only with at least one of these two type bits set; an ordinary
    // folder passes whatever its bits.
    if (folder->is_virtual() && !(folder->get_directory_type() & (256 | 2048))) return false;
    return true;
  } catch (...) {
    // Here a failed lookup refuses the folder, so OK stays off for anything that cannot be
    // checked.
    return false;
  }
}

// Static because the shell takes a plain function pointer; data is the object pointer that Browse
// put in lParam, valid for as long as Browse is running.
int CBrowseForFolderDlg::BrowseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data) {
  auto* self = reinterpret_cast<CBrowseForFolderDlg*>(data);
  if (!self) return 0;
  switch (message) {
    case BFFM_INITIALIZED:
      self->OnInitialized(window);
      return 0;
    case BFFM_IUNKNOWN:
      return self->OnIUnknown(window, reinterpret_cast<IUnknown*>(lParam));
    case BFFM_SELCHANGED:
      self->OnSelChanged(window, reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam));
      return 0;
    case BFFM_VALIDATEFAILEDW:
      // A nonzero answer keeps the dialog open, and that is what the base class gives.
      return self->OnValidateFailed(window, reinterpret_cast<LPCWSTR>(lParam));
    default:
      return 0;
  }
}
