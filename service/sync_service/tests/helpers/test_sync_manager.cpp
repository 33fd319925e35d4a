// The sync manager of the service program as the tests run it: it writes every call it gets, one line each, to the file named by QUILLMERE_TEST_SYNC_LOG.
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/atl/atlcom.h"
#include "service/sync_service/program/sync_manager_source.h"
#include "syncmanager/api/com_ptr_array.h"

namespace {

// Gives the service program an ISyncManager that does no syncing. CreateServiceSyncManager makes
// the object, and its start, stop, pause, callback and service mode calls go through note, which
// appends a line to the log file while holding g_lock. The remaining methods return fixed answers
// and leave no line, so a test that reads the log sees only the noted calls, in the order they
// took the lock.
std::mutex g_lock;

void note(const std::string& line) {
  const char* file = std::getenv("QUILLMERE_TEST_SYNC_LOG");
  // Without the variable nothing is written and the object still works.
  if (!file) return;
  std::lock_guard guard(g_lock);
  // The stream is a temporary, so the file is closed, and the line written out, before note
  // returns and the lock is given up.
  std::ofstream(file, std::ios::app) << line << "\n";
}

class CTestSyncManager : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncManager {
 public:
  BEGIN_COM_MAP(CTestSyncManager)
  COM_INTERFACE_ENTRY(ISyncManager)
  END_COM_MAP()

  STDMETHOD(Initialize)() override {
    note("Initialize");
    // Only the variable's presence counts: an empty value or "0" makes the start fail too. The
    // call is noted either way.
    return std::getenv("QUILLMERE_TEST_SYNC_INIT_FAILS") ? E_FAIL : S_OK;
  }
  STDMETHOD(Uninitialize)(int flags) override {
    note("Uninitialize " + std::to_string(flags));
    return S_OK;
  }
  STDMETHOD(GetState)(int* state) override {
    if (state) *state = 0;
    return S_OK;
  }
  STDMETHOD(GetBindings)(IComPtrArray** out) override {
    if (!out) return E_POINTER;
    ATL::CComObject<CComPtrArrayImpl>* array = nullptr;
    HRESULT hr = ATL::CComObject<CComPtrArrayImpl>::CreateInstance(&array);
    if (FAILED(hr)) return hr;
    // CreateInstance leaves the count at zero; this reference is the one the caller must release.
    array->AddRef();
    *out = array;
    return S_OK;
  }
  STDMETHOD(GetSaveAsBinding)(REFIID, void**) override { return static_cast<HRESULT>(0x80070490); }
  STDMETHOD(GetBindingsByPath)(LPCWSTR, IComPtrArray**) override { return E_NOTIMPL; }
  STDMETHOD(GetBindingById)(LPCWSTR, ISyncManagerBinding**) override { return static_cast<HRESULT>(0x80070490); }
  STDMETHOD(IsBindingPath)(LPCWSTR, BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(RemoveBinding)(ISyncManagerBinding*) override { return E_INVALIDARG; }
  STDMETHOD(OpenBindingLog)(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHOD(GetBindingLogPath)(ISyncManagerBinding*, LPWSTR*) override { return E_INVALIDARG; }
  STDMETHOD(PauseAll)(BOOL pause) override {
    // BOOL is an integer, so pausing is logged as "PauseAll 1" and resuming as "PauseAll 0".
    note("PauseAll " + std::to_string(pause));
    return S_OK;
  }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }
  STDMETHOD(GetSummary)(SYNC_MANAGER_SUMMARY* summary) override {
    if (!summary) return E_POINTER;
    *summary = SYNC_MANAGER_SUMMARY{};
    return S_OK;
  }
  STDMETHOD(SetCallback)(ISyncManagerCallback* callback) override {
    note(callback ? "SetCallback" : "SetCallback null");
    // Keeps a reference to the callback until another call replaces it; a null callback drops it.
    callback_ = callback;
    return S_OK;
  }
  STDMETHOD(CreateNewBindingWizard)(LPCWSTR, ISyncManagerNewBindingWizard**) override { return E_NOTIMPL; }
  STDMETHOD(CreateBackupFromMTPWizard)(LPCWSTR, ISyncManagerBackupFromMTPWizard**) override { return E_NOTIMPL; }
  STDMETHOD(CreateEditBindingWizard)(LPCWSTR, ISyncManagerEditBindingWizard**) override { return E_NOTIMPL; }
  STDMETHOD(FindGlobalDialog)(LPCWSTR, HWND*) override { return E_NOTIMPL; }
  STDMETHOD(ShowSyncManager)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(ShowBinding)(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHOD(NotifyEventAll)(int) override { return S_OK; }
  STDMETHOD(RefreshUI)() override { return S_OK; }
  STDMETHOD(SetServiceMode)(BOOL service) override {
    note("SetServiceMode " + std::to_string(service));
    return S_OK;
  }

 private:
  ATL::CComPtr<ISyncManagerCallback> callback_;
};

}  // namespace

HRESULT CreateServiceSyncManager(ISyncManager** out) {
  if (!out) return E_POINTER;
  ATL::CComObject<CTestSyncManager>* manager = nullptr;
  const HRESULT hr = ATL::CComObject<CTestSyncManager>::CreateInstance(&manager);
  if (FAILED(hr)) return hr;
  manager->AddRef();
  *out = manager;
  // Written before the caller has the object, so "Created" comes ahead of the lines from that
  // object's own methods.
  note("Created");
  return S_OK;
}
