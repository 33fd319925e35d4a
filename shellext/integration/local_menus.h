// The context-menu handlers of places outside the cloud folders: local files and folders, the
// cloud drive under This PC, and portable devices. Each hands its command to the tray program.
#pragma once

#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/shell_sheet_ext.h"

// "Synchronize or backup to <drive>..." on local files and folders: the tray's task wizard, preset
// with the selected paths.
class CShellContextMenu : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                          public IShellExtInit,
                          public IContextMenu {
 public:
  BEGIN_COM_MAP(CShellContextMenu)
  COM_INTERFACE_ENTRY(IShellExtInit)
  COM_INTERFACE_ENTRY(IContextMenu)
  END_COM_MAP()

  CShellContextMenu();
  virtual ~CShellContextMenu();

  STDMETHOD(Initialize)(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) override;
  STDMETHOD(QueryContextMenu)(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) override;
  STDMETHOD(InvokeCommand)(CMINVOKECOMMANDINFO* pici) override;
  STDMETHOD(GetCommandString)(UINT_PTR idCmd, UINT uType, UINT* pReserved, CHAR* pszName, UINT cchMax) override;

  const std::vector<std::wstring>& Paths() const { return m_paths; }

 private:
  std::vector<std::wstring> m_paths;
  HBITMAP m_bitmap = nullptr;
};

// "Log In" and "Log Out" on the cloud drive, the one that does not apply greyed.
class CShellContextMenuRoot : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                              public IShellExtInit,
                              public IContextMenu {
 public:
  BEGIN_COM_MAP(CShellContextMenuRoot)
  COM_INTERFACE_ENTRY(IShellExtInit)
  COM_INTERFACE_ENTRY(IContextMenu)
  END_COM_MAP()

  virtual ~CShellContextMenuRoot() = default;

  STDMETHOD(Initialize)(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) override;
  STDMETHOD(QueryContextMenu)(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) override;
  STDMETHOD(InvokeCommand)(CMINVOKECOMMANDINFO* pici) override;
  STDMETHOD(GetCommandString)(UINT_PTR idCmd, UINT uType, UINT* pReserved, CHAR* pszName, UINT cchMax) override;
};

// "Backup to <drive>" on a portable device, one of its storages or a folder below: the tray's
// device backup wizard, kept in front of the file manager's window until it closes.
class CShellContextMenuWPD : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                             public IShellExtInit,
                             public IContextMenu {
 public:
  BEGIN_COM_MAP(CShellContextMenuWPD)
  COM_INTERFACE_ENTRY(IShellExtInit)
  COM_INTERFACE_ENTRY(IContextMenu)
  END_COM_MAP()

  CShellContextMenuWPD();
  virtual ~CShellContextMenuWPD();

  STDMETHOD(Initialize)(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) override;
  STDMETHOD(QueryContextMenu)(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) override;
  STDMETHOD(InvokeCommand)(CMINVOKECOMMANDINFO* pici) override;
  STDMETHOD(GetCommandString)(UINT_PTR idCmd, UINT uType, UINT* pReserved, CHAR* pszName, UINT cchMax) override;

  // The device identifier followed by the place's path below the device; empty until Initialize
  // succeeds.
  const std::wstring& DevicePath() const { return m_devicePath; }

  // How often the wait for the tray's dialog asks whether the tray still serves it.
  static constexpr DWORD k_liveness_interval_ms = 1000;

 private:
  std::wstring m_devicePath;
  HBITMAP m_bitmap = nullptr;
};

// The registered classes' creators (no aggregation).
HRESULT CreateShellContextMenuObject(void* outer, REFIID riid, void** ppv);
HRESULT CreateShellContextMenuRootObject(void* outer, REFIID riid, void** ppv);
HRESULT CreateShellContextMenuWPDObject(void* outer, REFIID riid, void** ppv);
