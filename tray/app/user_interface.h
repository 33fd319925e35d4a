// CUserInterface: the tray's object through which the shell extension, the reporter and the tray
// itself open the account pages, the sync manager window, a cloud folder in the file manager and
// tray notifications.
#pragma once

#include <memory>
#include <string>

#include <boost/thread/thread.hpp>

#include "Quillmere_Tray.h"
#include "platform/atl/atlcom.h"
#include "shellutils/progress_dialog.h"
#include "syncmanager/api/sync_manager.h"

class CUserInterface : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                       public ATL::IDispatchImpl<IUserInterface> {
 public:
  BEGIN_COM_MAP(CUserInterface)
  COM_INTERFACE_ENTRY(IUserInterface)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // The application object hands each new object the process's sync manager.
  void SetSyncManager(ISyncManager* manager) { m_spSyncManager = manager; }

  STDMETHOD(ShowAccountWindow)(tagAccountWindowPages page) override;
  STDMETHOD(ShowSyncWindow)(tagSyncWindowSelect select) override;
  STDMETHOD(ShowSyncBinding)(ISyncManagerBinding* pBinding) override;
  STDMETHOD(ShowAboutDialog)() override;
  STDMETHOD(RunUpdate)(LONG_PTR hWnd, LONG bConfirm) override;
  STDMETHOD(ShowFolder)(BSTR pszQMRelatedPath, tagUserInterfaceShowFolderMode showFolderMode, LONG bSeparateThread) override;
  STDMETHOD(ShowTrayNotification)(BSTR pszTitle, BSTR pszMessage) override;

  // The opening of a cloud folder, on the calling thread (ShowFolder's steps after the thread).
  static HRESULT ShowFolderNow(const std::wstring& path, tagUserInterfaceShowFolderMode mode);
  // The progress shown while a folder of the drive opens from a shortcut ("%DRIVE_NAME% shortcut
  // opening...", the target path below it), started over the desktop.
  static HRESULT StartShortcutProgress(const std::wstring& path, ATL::CComPtr<IShellUtilsSimpleProgressDialog>& out);
  // The session wait's pause (500 ms) through a hook, so tests need not wait.
  static void SetSessionPause(void (*pause)());

 private:
  ATL::CComPtr<ISyncManager> m_spSyncManager;
  // The newest separate thread; older ones run on unattended and use nothing of this object.
  std::shared_ptr<boost::thread> m_showFolderThread;
  // The newest confirmed update's thread (download and setup); older ones run on unattended.
  std::shared_ptr<boost::thread> m_updateThread;
};
