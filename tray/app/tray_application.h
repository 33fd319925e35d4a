// CQMTrayApplication: the tray's entry object for other programs and for the tray itself.
#pragma once

#include <chrono>

#include <boost/thread/thread.hpp>

#include "Quillmere_Tray.h"
#include "platform/atl/atlcom.h"
#include "platform/atl/atlcomagg.h"

// Waits for a worker while the calling thread keeps serving its windows: 1 ms joins with every
// waiting message dispatched in between (WM_QUIT stays in the queue). With a limit, gives up when it
// passes and leaves the worker running on its own (EndTrayProcess sees it). True when the worker ended.
bool JoinDispatchingMessages(boost::thread& worker, const std::chrono::steady_clock::duration* limit);

// The tray's exit code once its shut-down is done. While a worker that a limited wait left is still
// running, the process ends here with `code`, without the exit-time clean-up that the worker could
// meet; otherwise it returns `code` for main to return.
int EndTrayProcess(int code);

// The tray's application object as other programs reach it: the class of the ProgID, then the
// object from any context (this process's own class object when it serves the class).
HRESULT CreateTrayApplication(LPCWSTR progId, IQMTrayApplication** application);

// Apartment-threaded, creatable standalone or inside an outer object. It holds no state: it acts on
// the module's process-wide objects, and each call that hands out an object makes a new one. Its
// count is atomic all the same: CloseApp's worker holds it and may let go after the wait gave up.
class CQMTrayApplication : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                           public ATL::IDispatchImpl<IQMTrayApplication> {
 public:
  DECLARE_AGGREGATABLE(CQMTrayApplication)

  BEGIN_COM_MAP(CQMTrayApplication)
  COM_INTERFACE_ENTRY(IQMTrayApplication)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHOD(GetSession)(ISession** ppSession) override;
  STDMETHOD(GetUserInterface)(IUserInterface** ppUserInterface) override;
  STDMETHOD(GetSynchronizer)(ISynchronizer** ppSynchronizer) override;
  STDMETHOD(SetFileAddedInSaveAs)(BSTR bstrFilePath) override;
  // Signs the user out silently on a worker, waits for it (at most CloseWaitLimit() when bExtra is
  // not 0) while this thread keeps dispatching its messages, then ends the thread's message loop.
  STDMETHOD(CloseApp)(LONG bExtra) override;

 protected:
  virtual std::chrono::steady_clock::duration CloseWaitLimit() const { return std::chrono::seconds(10); }
};
