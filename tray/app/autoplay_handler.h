// CAutoPlayHandlerImpl: the class AutoPlay creates for a portable device's arrival, which offers the
// device's backup to the cloud drive.
#pragma once

#include "Quillmere_Tray.h"
#include "hw_event_handler.h"
#include "platform/atl/atlcom.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/shell_sheet_ext.h"

// Lives in the tray's apartment and holds nothing: HandleEvent signs the user in when needed, then
// shows the device-backup dialog modally over a hidden window of its own and returns once it
// closed. The content handler's verb runs the program's "/SyncFrom" instead, so nothing here
// serves it.
class CAutoPlayHandlerImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                             public IHWEventHandler,
                             public ATL::IDispatchImpl<IAutoPlayHandlerImpl>,
                             public IShellExtInit,
                             public IContextMenu {
 public:
  BEGIN_COM_MAP(CAutoPlayHandlerImpl)
  COM_INTERFACE_ENTRY(IHWEventHandler)
  COM_INTERFACE_ENTRY(IAutoPlayHandlerImpl)
  COM_INTERFACE_ENTRY(IShellExtInit)
  COM_INTERFACE_ENTRY(IContextMenu)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // IHWEventHandler
  STDMETHOD(Initialize)(LPCWSTR pszParams) override;
  STDMETHOD(HandleEvent)(LPCWSTR pszDeviceID, LPCWSTR pszAltDeviceID, LPCWSTR pszEventType) override;
  STDMETHOD(HandleEventWithContent)(LPCWSTR pszDeviceID, LPCWSTR pszAltDeviceID, LPCWSTR pszEventType,
                                    LPCWSTR pszContentTypeHandler, IDataObject* pdataobject) override;
  // IShellExtInit
  STDMETHOD(Initialize)(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) override;
  // IContextMenu: one item, "Backup to <drive name>".
  STDMETHOD(QueryContextMenu)(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast, UINT uFlags) override;
  STDMETHOD(InvokeCommand)(CMINVOKECOMMANDINFO* pici) override;
  STDMETHOD(GetCommandString)(UINT_PTR idCmd, UINT uType, UINT* pReserved, CHAR* pszName, UINT cchMax) override;
};
