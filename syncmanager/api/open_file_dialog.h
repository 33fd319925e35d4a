// The open dialog for local and cloud items: a file or folder from a local disk or from the cloud
// drive's shell namespace, checked before the dialog closes, handed out as a path.
#pragma once

#include <boost/shared_ptr.hpp>

#include <string>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "platform/shell/file_dialog.h"

namespace vfs {
class client;
}

enum exOpenFileDialogMode : DWORD {
  exOpenFileDialogMode_File = 1,
  exOpenFileDialogMode_Folder = 2,
  exOpenFileDialogMode_LocalOnly = 0x100,
  exOpenFileDialogMode_CloudOnly = 0x200,
};

struct IExOpenFileDialog : IUnknown {
  STDMETHOD(SetTitle)(LPCWSTR title) PURE;
  // A folder, or the folder that holds a file.
  STDMETHOD(SetFolder)(IShellItem* item) PURE;
  // A cloud path (the drive's display name first) or a parsing name.
  STDMETHOD(SetFolderPath)(LPCWSTR path) PURE;
  STDMETHOD(SetMode)(DWORD mode) PURE;
  STDMETHOD(Show)(HWND owner) PURE;
  STDMETHOD(GetResult)(IShellItem** item) PURE;
  // A local item's file-system path, a cloud item's cloud path; task memory.
  STDMETHOD(GetResultPath)(LPWSTR* path) PURE;
  STDMETHOD(SetClientGuid)(REFGUID guid) PURE;
};
QM_DECLARE_IID(IExOpenFileDialog, "13B7FA28-0002-405B-B12A-8F46BEC9DD34");

class CExOpenFileDialog : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                          public IFileDialogEvents,
                          public IFileDialogControlEvents,
                          public IShellItemFilter,
                          public IExOpenFileDialog {
 public:
  BEGIN_COM_MAP(CExOpenFileDialog)
  COM_INTERFACE_ENTRY(IFileDialogEvents)
  COM_INTERFACE_ENTRY(IFileDialogControlEvents)
  COM_INTERFACE_ENTRY(IShellItemFilter)
  COM_INTERFACE_ENTRY(IExOpenFileDialog)
  END_COM_MAP()

  // The cloud provider whose items are checked when chosen: vfs::quillmere unless replaced (tests
  // put a provider over folders of their own here).
  static boost::shared_ptr<vfs::client> (*cloud_client)();

  // Makes the inner dialog; the object does not exist without one.
  HRESULT FinalConstruct();

  // IExOpenFileDialog
  STDMETHOD(SetTitle)(LPCWSTR title) override;
  STDMETHOD(SetFolder)(IShellItem* item) override;
  STDMETHOD(SetFolderPath)(LPCWSTR path) override;
  STDMETHOD(SetMode)(DWORD mode) override;
  STDMETHOD(Show)(HWND owner) override;
  STDMETHOD(GetResult)(IShellItem** item) override;
  STDMETHOD(GetResultPath)(LPWSTR* path) override;
  STDMETHOD(SetClientGuid)(REFGUID guid) override;

  // IFileDialogEvents
  STDMETHOD(OnFileOk)(IFileDialog* dialog) override;
  STDMETHOD(OnFolderChanging)(IFileDialog*, IShellItem*) override { return S_OK; }
  STDMETHOD(OnFolderChange)(IFileDialog*) override { return S_OK; }
  STDMETHOD(OnSelectionChange)(IFileDialog*) override { return S_FALSE; }
  STDMETHOD(OnShareViolation)(IFileDialog*, IShellItem*, FDE_SHAREVIOLATION_RESPONSE*) override { return E_NOTIMPL; }
  STDMETHOD(OnTypeChange)(IFileDialog*) override { return S_OK; }
  STDMETHOD(OnOverwrite)(IFileDialog*, IShellItem*, FDE_OVERWRITE_RESPONSE*) override { return E_NOTIMPL; }

  // IFileDialogControlEvents: the dialog adds no controls.
  STDMETHOD(OnItemSelected)(IFileDialogCustomize*, DWORD, DWORD) override { return S_OK; }
  STDMETHOD(OnButtonClicked)(IFileDialogCustomize*, DWORD) override { return S_OK; }
  STDMETHOD(OnCheckButtonToggled)(IFileDialogCustomize*, DWORD, BOOL) override { return S_OK; }
  STDMETHOD(OnControlActivating)(IFileDialogCustomize*, DWORD) override { return S_OK; }

  // IShellItemFilter
  STDMETHOD(IncludeItem)(IShellItem* item) override;
  STDMETHOD(GetEnumFlagsForItem)(IShellItem*, SHCONTF*) override { return S_OK; }

  // Between the shell's parsing names of cloud items and cloud paths; E_INVALIDARG for a name or
  // path outside the cloud. The result is task memory.
  HRESULT CloudPathToParsingName(LPCWSTR path, LPWSTR* name);
  HRESULT ParsingNameToCloudPath(LPCWSTR name, LPWSTR* path);
  // A cloud file outside the trash, or a cloud folder that is real or the root of a share.
  bool IsSelectableCloudItem(LPCWSTR name);

  const std::wstring& cloud_root() const { return cloud_root_; }

 private:
  bool inside_cloud(const std::wstring& name) const;
  void warn(IFileDialog* dialog, UINT id, const std::wstring& item_name);

  DWORD cookie_ = 0;
  ATL::CComPtr<IFileOpenDialog> dialog_;
  DWORD mode_ = 0;
  std::wstring cloud_root_;
};

// A new dialog with one reference, to be asked for IExOpenFileDialog (E_POINTER for a null out
// pointer; the failure of making the inner dialog).
HRESULT CreateExOpenFileDialog(IUnknown** out);
