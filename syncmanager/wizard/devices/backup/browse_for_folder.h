// The device backup's folder browser: the shell's browser rooted at the cloud drive or at a shell
// path, a folder filter that hides what a backup cannot use, an OK button kept to folders a task
// may take, and the chosen folder returned with cloud folders written in the drive's path form.
#pragma once

#include <string>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "platform/windows.h"

namespace device_backup {

// Flags of the browser.
constexpr int BROWSE_FILTER = 0x01;         // the folder filter hides shortcuts, the cloud drive, other places
constexpr int BROWSE_CLOUD = 0x02;          // alone: rooted at the cloud drive; with the filter: drive shown
constexpr int BROWSE_FILES = 0x04;          // files are listed too
constexpr int BROWSE_NEW_FOLDER = 0x08;     // a new-folder button
constexpr int BROWSE_ACCEPTABLE_ONLY = 0x10;  // OK only for acceptable folders; with the filter, allowed places only

// "::{computer folder}" and the cloud drive below it, "::{computer folder}\::{cloud drive}".
std::wstring ComputerParsingName();
std::wstring CloudDriveParsingName();

// The item's name through the desktop folder for the SHGDN flags.
HRESULT GetIDListName(PCIDLIST_ABSOLUTE item, DWORD flags, std::wstring& name);

// The path the browser returns for a chosen item's parsing name: a name below the cloud drive, or
// below the user's temporary folder `temp` (where the drive's items have their local copies, below
// a folder named as the drive), in the cloud path form "<drive name>\folder..."; anything else as
// it is.
std::wstring CloudPathOfParsingName(const std::wstring& name, const std::wstring& temp);

}  // namespace device_backup

// Decides which children the browser lists.
class CFolderFilterImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IFolderFilter {
 public:
  BEGIN_COM_MAP(CFolderFilterImpl)
  COM_INTERFACE_ENTRY(IFolderFilter)
  END_COM_MAP()

  CFolderFilterImpl() = default;
  ~CFolderFilterImpl();
  CFolderFilterImpl(const CFolderFilterImpl&) = delete;
  CFolderFilterImpl& operator=(const CFolderFilterImpl&) = delete;

  void SetFlags(int flags) { m_nFlags = flags; }

  // S_OK shows the child, S_FALSE hides it; a child whose name cannot be read fails.
  STDMETHOD(ShouldShow)(IShellFolder* psf, PCIDLIST_ABSOLUTE pidlFolder, PCUITEMID_CHILD pidlItem) override;
  STDMETHOD(GetEnumFlags)(IShellFolder*, PCIDLIST_ABSOLUTE, HWND*, DWORD*) override { return S_OK; }

  // The places a backup may browse with the filter and OK kept to acceptable folders: local and
  // network paths, the computer folder, the cloud drive's tree, the network and a few shell folders.
  bool IsAllowedPlace(const std::wstring& parsing_name, PCIDLIST_ABSOLUTE item);

 private:
  int m_nFlags = 0;
  PIDLIST_ABSOLUTE m_pidlEntireNetwork = nullptr;  // remembered the first time the filter meets it
};

class CBrowseForFolderDlg {
 public:
  CBrowseForFolderDlg() = default;
  virtual ~CBrowseForFolderDlg() = default;

  int m_nFlags = 0;
  std::wstring m_strInitialPath;  // kept; the browser opens at its root
  std::wstring m_strRootPath;     // a shell parsing name or a file path; empty for the desktop
  std::wstring m_strTitle;

  // A cloud path ("<drive name>\a\b") becomes the drive's parsing form.
  void SetInitialPath(const std::wstring& path);

  // S_OK with the chosen folder (cloud folders as "<drive name>\a\b") and, when asked, a copy of
  // its ID list (ILFree it); E_ABORT when cancelled, with the outputs untouched.
  HRESULT Browse(HWND owner, std::wstring& path, PIDLIST_ABSOLUTE* chosen = nullptr);

  // Whether OK may take the selection (flag 0x10).
  bool IsSelectionAcceptable(PCIDLIST_ABSOLUTE item);
  // The cloud check of a folder in the client's path form.
  static bool IsCloudFolderSelectable(const std::wstring& cloud_path);

 protected:
  virtual void OnInitialized(HWND) {}
  virtual int OnIUnknown(HWND window, IUnknown* site);
  virtual void OnSelChanged(HWND window, PCIDLIST_ABSOLUTE item);
  virtual int OnValidateFailed(HWND, LPCWSTR) { return 1; }

 private:
  static int BrowseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data);
};
