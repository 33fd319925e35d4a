// The service's object and sign-in against the cloud emulator, its sync manager callback with the secure folder, and the binding array.
#include <boost/make_shared.hpp>

#include <future>
#include <thread>

#include "client/cloud/encrypted_directory.h"
#include "client/cloud/interprocess_session.h"
#include "platform/atl/atlsvc.h"
#include "service/sync_service/callback.h"
#include "service/sync_service/quillmere_object.h"
#include "servicecontroller/service_store.h"
#include "signin/tests/login_test_support.h"

namespace {

using qm_login_test::wide;

// A sync manager that records what the service asks of it.
class CRecordingSyncManager : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncManager {
 public:
  BEGIN_COM_MAP(CRecordingSyncManager)
  COM_INTERFACE_ENTRY(ISyncManager)
  END_COM_MAP()
  STDMETHOD(Initialize)() override { return note("Initialize", initialize_result); }
  STDMETHOD(Uninitialize)(int flags) override { return note("Uninitialize " + std::to_string(flags), S_OK); }
  // Counts down one step per call. With starting_answers at 3 the states are 2, 2, 2 and then 1
  // from there on; a negative value returns E_NOTIMPL and leaves state untouched.
  STDMETHOD(GetState)(int* state) override {
    std::lock_guard guard(lock_);
    if (starting_answers < 0) return E_NOTIMPL;
    *state = starting_answers > 0 ? 2 : 1;
    if (starting_answers > 0) --starting_answers;
    return S_OK;
  }
  STDMETHOD(GetBindings)(IComPtrArray**) override { return E_NOTIMPL; }
  STDMETHOD(GetSaveAsBinding)(REFIID, void**) override { return E_NOTIMPL; }
  STDMETHOD(GetBindingsByPath)(LPCWSTR, IComPtrArray**) override { return E_NOTIMPL; }
  STDMETHOD(GetBindingById)(LPCWSTR, ISyncManagerBinding**) override { return E_NOTIMPL; }
  STDMETHOD(IsBindingPath)(LPCWSTR, BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(RemoveBinding)(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHOD(OpenBindingLog)(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHOD(GetBindingLogPath)(ISyncManagerBinding*, LPWSTR*) override { return E_NOTIMPL; }
  // Both the argument and the answer matter to the tests: pause_result is returned after the call
  // has been recorded, so a failing pause still appears in calls.
  STDMETHOD(PauseAll)(BOOL pause) override { return note("PauseAll " + std::to_string(pause), pause_result); }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }
  STDMETHOD(GetSummary)(SYNC_MANAGER_SUMMARY*) override { return E_NOTIMPL; }
  STDMETHOD(SetCallback)(ISyncManagerCallback*) override { return S_OK; }
  STDMETHOD(CreateNewBindingWizard)(LPCWSTR, ISyncManagerNewBindingWizard**) override { return E_NOTIMPL; }
  STDMETHOD(CreateBackupFromMTPWizard)(LPCWSTR, ISyncManagerBackupFromMTPWizard**) override { return E_NOTIMPL; }
  STDMETHOD(CreateEditBindingWizard)(LPCWSTR, ISyncManagerEditBindingWizard**) override { return E_NOTIMPL; }
  STDMETHOD(FindGlobalDialog)(LPCWSTR, HWND*) override { return E_NOTIMPL; }
  STDMETHOD(ShowSyncManager)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(ShowBinding)(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHOD(NotifyEventAll)(int) override { return E_NOTIMPL; }
  STDMETHOD(RefreshUI)() override { return E_NOTIMPL; }
  STDMETHOD(SetServiceMode)(BOOL) override { return S_OK; }

  // Takes the lock because GetState may be counting down on another thread.
  int remaining_starting_answers() {
    std::lock_guard guard(lock_);
    return starting_answers;
  }

  // The tests read and clear this list without the lock, so they do it only when no call into the
  // sync manager is under way.
  std::vector<std::string> calls;
  // How many times GetState says starting before it says ready; negative: it is not implemented.
  int starting_answers = -1;
  HRESULT initialize_result = S_OK;
  HRESULT pause_result = S_OK;

 private:
  // Records first and then gives the chosen answer, under a lock since a sign-in may run on a
  // thread of its own.
  HRESULT note(const std::string& call, HRESULT answer) {
    std::lock_guard guard(lock_);
    calls.push_back(call);
    return answer;
  }
  std::mutex lock_;
};

// Wires the service object to a recording sync manager and a real two-factor object, in the way
// the module's start-up does. Each object is held twice: a raw pointer reaches members that are
// not on the interface, and a CComPtr keeps it alive.
class ServiceObject : public qm_login_test::EmulatedSignIn {
 protected:
  void SetUp() override {
    EmulatedSignIn::SetUp();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(ATL::CComObject<CRecordingSyncManager>::CreateInstance(&manager_), S_OK);
    // CreateInstance returns the object with a count of zero, so the smart pointer must take it
    // before anything else adds and releases a reference, which would delete it.
    manager_ref_ = manager_;
    ATL::CComObject<CSyncService2FAImpl>* two_factor = nullptr;
    ASSERT_EQ(ATL::CComObject<CSyncService2FAImpl>::CreateInstance(&two_factor), S_OK);
    two_factor_impl_ = two_factor;
    two_factor_ = two_factor;
    ASSERT_EQ(ATL::CComObject<CQuillmereObject>::CreateInstance(&object_), S_OK);
    object_ref_ = static_cast<IQuillmereObject*>(object_);
    object_->SetObjects(manager_ref_, two_factor_);
  }
  void TearDown() override {
    // The references go before CoUninitialize, and the raw pointers must not be used after this
    // point.
    object_ref_.Release();
    two_factor_.Release();
    manager_ref_.Release();
    CoUninitialize();
    EmulatedSignIn::TearDown();
    // Each living CComObject holds a lock on the module, so a count other than zero means that a
    // test leaked a reference.
    EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 0);
  }

  // A null argument leaves the stored value as it is and does not clear it. A test that needs a
  // value to be missing has to delete it first.
  static void store_account(const char* name, const char* secret) {
    CSyncServiceLoginSettings login;
    if (name) login.UserName.SetValue(wide(name));
    if (secret) login.Password.SetValue(wide(secret));
  }
  std::wstring description() { return std::wstring(ErrorTextOf(object_ref_).GetString()); }

  ATL::CComObject<CRecordingSyncManager>* manager_ = nullptr;
  ATL::CComPtr<ISyncManager> manager_ref_;
  CSyncService2FAImpl* two_factor_impl_ = nullptr;
  ATL::CComPtr<ISyncService2FA> two_factor_;
  ATL::CComObject<CQuillmereObject>* object_ = nullptr;
  ATL::CComPtr<IQuillmereObject> object_ref_;
};

TEST_F(ServiceObject, SignsTheStoredAccountInStartsTheSyncManagerAndStopsItAtSignOff) {
  store_account(user, password);
  // The service account's own saved federation sign-in is not used.
  CLoginSettings().LoginMethod.SetValue(1);
  ASSERT_EQ(object_ref_->LoginAndStartSync(), S_OK) << utils::wstring_to_utf8(description());
  EXPECT_TRUE(vfs::quillmere()->logged_in());
  // A successful sign-in must also leave no error text behind.
  EXPECT_EQ(description(), L"");
  ASSERT_EQ(object_ref_->LogoffAndStopSync(), S_OK);
  EXPECT_FALSE(vfs::quillmere()->logged_in());
  // An exact comparison: one start, one stop with flags 3 and nothing more. GetState and
  // SetCallback are not recorded, so polling the state does not disturb it.
  EXPECT_EQ(manager_->calls, (std::vector<std::string>{"Initialize", "Uninitialize 3"}));
}

// The sync manager starts on its own thread; a sign-off right after the sign-in must find it
// started, not starting (when it would refuse to stop).
TEST_F(ServiceObject, TheSignInEndsOnlyOnceTheSyncManagersStartHasEnded) {
  store_account(user, password);
  manager_->starting_answers = 3;
  ASSERT_EQ(object_ref_->LoginAndStartSync(), S_OK) << utils::wstring_to_utf8(description());
  // Zero is reached only if the sign-in asked for the state at least three times, so it cannot
  // have returned straight after Initialize.
  EXPECT_EQ(manager_->remaining_starting_answers(), 0);
  ASSERT_EQ(object_ref_->LogoffAndStopSync(), S_OK);
  EXPECT_EQ(manager_->calls, (std::vector<std::string>{"Initialize", "Uninitialize 3"}));
}

TEST_F(ServiceObject, SignInFailuresGiveTheirCodeAndTextAndNeverStartTheSyncManager) {
  struct row {
    const char* what;
    const char* name;
    const char* secret;
    HRESULT initialize;
    HRESULT result;
    // Null means that any text that is not empty will do, and that the sync manager must not have
    // been called. The row with a fixed text gets past the sign-in and does call Initialize, so
    // its call list is not checked.
    const wchar_t* text;
  };
  const row rows[] = {
      {"wrong password", user, "wrong", S_OK, E_FAIL, nullptr},
      {"no user name stored", nullptr, password, S_OK, E_FAIL, nullptr},
      {"no password stored", user, nullptr, S_OK, E_FAIL, nullptr},
      {"the sync manager does not start", user, password, E_UNEXPECTED, E_FAIL,
       L"One or more post-login actions failed."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The rows share one settings store, and store_account skips null values. Without these
    // deletions the "no user name stored" row would find the name left by the row before it.
    CSyncServiceLoginSettings().UserName.DeleteValue();
    CSyncServiceLoginSettings().Password.DeleteValue();
    store_account(r.name, r.secret);
    manager_->calls.clear();
    manager_->initialize_result = r.initialize;
    EXPECT_EQ(object_ref_->LoginAndStartSync(), r.result);
    if (r.text) {
      EXPECT_EQ(description(), r.text);
    } else {
      EXPECT_FALSE(description().empty());
      EXPECT_TRUE(manager_->calls.empty());
    }
    // The row whose sync manager fails gets as far as a valid sign-in, so a session may still be
    // open and must not carry over.
    if (vfs::quillmere()->logged_in()) vfs::quillmere()->logoff();
  }
}

TEST_F(ServiceObject, ASignOffOfAnObjectThatNeverSignedInTouchesNoSyncManager) {
  ATL::CComObject<CQuillmereObject>* fresh = nullptr;
  ASSERT_EQ(ATL::CComObject<CQuillmereObject>::CreateInstance(&fresh), S_OK);
  ATL::CComPtr<IQuillmereObject> holder(fresh);
  // The fresh object is given the same sync manager, so a wrong stop call from it would show up in
  // manager_->calls.
  fresh->SetObjects(manager_ref_, two_factor_);
  store_account(user, password);
  ASSERT_EQ(object_ref_->LoginAndStartSync(), S_OK);
  // Drops the "Initialize" that the other object's sign-in recorded, so that the list being empty
  // at the end means something.
  manager_->calls.clear();
  // The fresh object's sign-off ends the process's session without touching the sync manager.
  EXPECT_EQ(holder->LogoffAndStopSync(), S_OK) << utils::wstring_to_utf8(std::wstring(ErrorTextOf(holder).GetString()));
  EXPECT_FALSE(vfs::quillmere()->logged_in());
  EXPECT_TRUE(manager_->calls.empty());
}

TEST_F(ServiceObject, TwoFactorTokensComeFromTheWebPagesAndAWrongOneShowsTheError) {
  store_account(guarded_user, guarded_password);
  // LoginAndStartSync blocks until a token arrives, so it needs its own thread while this one
  // plays the part of the web page. COM is set up per thread, hence the pair of calls inside.
  auto sign_in = std::async(std::launch::async, [&] {
    CoInitialize(nullptr);
    const HRESULT hr = object_ref_->LoginAndStartSync();
    CoUninitialize();
    return hr;
  });
  // Waits until the sign-in is really asking; only then do the message and the token below belong
  // to a live request.
  ASSERT_TRUE(qm_transport_test::await([&] { return two_factor_->IsPending() == S_OK; }));
  LPWSTR previous = nullptr;
  ASSERT_EQ(two_factor_->GetPrevErrorMessage(&previous), S_OK);
  // On the first request the message is an empty string rather than null. The caller owns the copy
  // and frees it with CoTaskMemFree.
  EXPECT_STREQ(previous, L"");
  CoTaskMemFree(previous);
  ASSERT_EQ(two_factor_->SetToken(L"000000"), S_OK);
  // Refused: the sign-in asks again, and the page has the server's error to show.
  ASSERT_TRUE(qm_transport_test::await([&] {
    LPWSTR text = nullptr;
    two_factor_->GetPrevErrorMessage(&text);
    const bool shown = text && *text;
    CoTaskMemFree(text);
    // Both conditions are needed: the error text shows that the first token was refused, and the
    // pending state shows that a new request is ready for the next token.
    return shown && two_factor_->IsPending() == S_OK;
  }));
  ASSERT_EQ(two_factor_->SetToken(utils::utf8_to_wstring(token).c_str()), S_OK);
  // get waits for the thread to finish, so the checks below see the final state.
  EXPECT_EQ(sign_in.get(), S_OK);
  EXPECT_EQ(two_factor_->IsPending(), S_FALSE);
  EXPECT_TRUE(vfs::quillmere()->logged_in());
  // One start in spite of two tokens: the refused attempt never reached the sync manager.
  EXPECT_EQ(manager_->calls, std::vector<std::string>{"Initialize"});
}

TEST_F(ServiceObject, ACancelledTokenWaitEndsTheSignInAsCancelled) {
  store_account(guarded_user, guarded_password);
  auto sign_in = std::async(std::launch::async, [&] { return object_ref_->LoginAndStartSync(); });
  ASSERT_TRUE(qm_transport_test::await([&] { return two_factor_->IsPending() == S_OK; }));
  // Called through the implementation pointer, the same way the module's Stop ends a waiting
  // sign-in.
  two_factor_impl_->Cancel();
  EXPECT_EQ(sign_in.get(), E_ABORT);
  EXPECT_EQ(description(), L"Canceled by user");
  EXPECT_FALSE(vfs::quillmere()->logged_in());
  // A later request is not waited for either.
  LPWSTR token_out = nullptr;
  // This runs on the test's own thread, so a request that did wait would hang the test. Cancelling
  // therefore has to last beyond the request it ended.
  EXPECT_EQ(two_factor_->RequestToken(L"again", &token_out), E_ABORT);
  EXPECT_EQ(token_out, nullptr);
}

TEST_F(ServiceObject, PauseAndResumeReportTheSystemsTextForAFailure) {
  EXPECT_EQ(object_ref_->PauseSync(), S_OK);
  EXPECT_EQ(object_ref_->ResumeSync(), S_OK);
  EXPECT_EQ(manager_->calls, (std::vector<std::string>{"PauseAll 1", "PauseAll 0"}));
  manager_->pause_result = E_ACCESSDENIED;
  EXPECT_EQ(object_ref_->PauseSync(), E_ACCESSDENIED);
  // The system's message is passed on as it comes, with its line break at the end.
  EXPECT_EQ(description(), L"Access is denied.\r\n");
  // A code for which the system has no message, so the text falls back to the code as eight
  // hexadecimal digits.
  manager_->pause_result = static_cast<HRESULT>(0x8FFF1234);
  EXPECT_EQ(object_ref_->ResumeSync(), static_cast<HRESULT>(0x8FFF1234));
  EXPECT_EQ(description(), L"Unknown error 8FFF1234");
  manager_->pause_result = S_OK;
  EXPECT_EQ(object_ref_->ResumeSync(), S_OK);
  // A success clears the text that the failure before it left.
  EXPECT_EQ(description(), L"");

  // Through the dual interface's dispatch part.
  ATL::CComPtr<IDispatch> dispatch;
  ASSERT_EQ(object_ref_->QueryInterface(win::iid_of<IDispatch>(), reinterpret_cast<void**>(&dispatch)), S_OK);
  // GetIDsOfNames takes an array of non-const strings; the cast fits the literal to that
  // signature, and the array here has a single entry.
  LPWSTR name = const_cast<LPWSTR>(L"PauseSync");
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(GUID{}, &name, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 0x60020002);
  // PauseSync takes no arguments, so there are neither values nor named arguments to pass.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(dispatch->Invoke(id, GUID{}, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  // Shows that the dispatch call ended in the same method as the direct one, with the same
  // argument to the sync manager.
  EXPECT_EQ(manager_->calls.back(), "PauseAll 1");
}

TEST_F(ServiceObject, AnInstanceMadeThroughComHasNoSyncManager) {
  // The class object as the service registers it.
  ATL::CComObjectNoLock<ATL::CComClassFactory>* factory = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
  factory->SetCreator(&ATL::CComCreator<ATL::CComObject<CQuillmereObject>>::CreateInstance);
  // Holds the factory through the registration. COM keeps its own reference from then on, so this
  // one is released straight afterwards.
  factory->AddRef();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_QuillmereObject, factory->GetUnknown(), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  factory->Release();
  ATL::CComPtr<IQuillmereObject> made;
  ASSERT_EQ(CoCreateInstance(CLSID_QuillmereObject, nullptr, CLSCTX_LOCAL_SERVER, win::iid_of<IQuillmereObject>(),
                             reinterpret_cast<void**>(&made)),
            S_OK);
  // The class factory only creates the object and nobody calls SetObjects on it, so it has no sync
  // manager to pause. The failure comes with a code but no text.
  EXPECT_EQ(made->PauseSync(), E_UNEXPECTED);
  EXPECT_EQ(std::wstring(ErrorTextOf(made).GetString()), L"");
  ATL::CComPtr<IErrorInfo> info;
  // The object serves as its own error information, so the interface is asked of the object itself
  // and not of the thread.
  ASSERT_EQ(made->QueryInterface(win::iid_of<IErrorInfo>(), reinterpret_cast<void**>(&info)), S_OK);
  GUID guid{};
  EXPECT_EQ(info->GetGUID(&guid), S_OK);
  // The GUID names the interface that the error belongs to, which is the one the method was called
  // on.
  EXPECT_EQ(guid, win::iid_of<IQuillmereObject>());
  EXPECT_EQ(info->GetDescription(nullptr), E_POINTER);
  BSTR source = nullptr;
  EXPECT_EQ(info->GetSource(&source), E_NOTIMPL);
  // Both pointers refer to the same object, so it goes only when the second is released. The class
  // object is revoked last, while COM is still running.
  made.Release();
  info.Release();
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

// ---- the callback ------------------------------------------------------------------------------

class Callback : public ServiceObject {
 protected:
  void SetUp() override {
    ServiceObject::SetUp();
    ASSERT_EQ(ATL::CComObject<CSyncManagerCallbackImpl>::CreateInstance(&callback_), S_OK);
    callback_ref_ = callback_;
  }
  void TearDown() override {
    // Must come before the base TearDown, which ends COM and expects no object to be left.
    callback_ref_.Release();
    ServiceObject::TearDown();
  }
  void sign_in_with_secure_folder(const char* folder_password) {
    store_account(user, password);
    ASSERT_EQ(object_ref_->LoginAndStartSync(), S_OK);
    // The folder is made at most once per test. Later calls only sign in, and the account keeps
    // the folder and its first password.
    if (!folder_password || !safe_.empty()) return;
    safe_ = emulator_.add_folder(user, "0", "Safe");
    const std::string safe = safe_;
    // The cache row is filled in by hand with the new folder's id and name, and marked as not
    // encrypted before initialize is given the password.
    vfs_quillmere::directory_cache_storage_db::record_directories row;
    row.id.set(safe);
    row.name.set(std::string("Safe"));
    row.encrypted.set(0);
    boost::make_shared<vfs_quillmere::encrypted_directory>(vfs_quillmere::get_shared_session(), row)
        ->initialize(folder_password);
  }
  ATL::CComObject<CSyncManagerCallbackImpl>* callback_ = nullptr;
  ATL::CComPtr<ISyncManagerCallback> callback_ref_;
  std::string safe_;
};

// The two questions report the same unlock differently: AskUser answers E_ABORT, while
// RequestFolderPassword answers S_OK.
TEST_F(Callback, TheStoredKeyUnlocksTheSecureFolderForKindsZeroAndOne) {
  sign_in_with_secure_folder("folder pw");
  CSyncServiceKeySetting().Key.SetValue(L"folder pw");
  for (int kind : {0, 1}) {
    EXPECT_EQ(callback_ref_->AskUser(nullptr, L"text", kind), E_ABORT) << kind;
    EXPECT_EQ(callback_ref_->RequestFolderPassword(nullptr, L"C:\\x", kind), S_OK) << kind;
  }
}

TEST_F(Callback, WithoutAnUnlockEveryQuestionIsNotImplemented) {
  struct row {
    const char* what;
    const char* folder_password;  // null: the account has no secure folder
    const wchar_t* key;           // null: none stored
  };
  // The order matters. The first row needs an account without a secure folder; the second creates
  // the folder, and it stays for the third.
  const row rows[] = {
      {"no secure folder", nullptr, L"folder pw"},
      {"no key stored", "folder pw", nullptr},
      {"the folder refuses the key", "folder pw", L"not it"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    sign_in_with_secure_folder(r.folder_password);
    CSyncServiceKeySetting key;
    if (r.key)
      key.Key.SetValue(r.key);
    else
      key.Key.DeleteValue();
    for (int kind : {0, 1}) {
      EXPECT_EQ(callback_ref_->AskUser(nullptr, L"text", kind), E_NOTIMPL);
      EXPECT_EQ(callback_ref_->RequestFolderPassword(nullptr, L"C:\\x", kind), E_NOTIMPL);
    }
    // Ends the session so that the next row signs in afresh, and so that the check after the loop
    // runs without one.
    vfs::quillmere()->logoff();
  }
  // Without a session there is no folder to unlock.
  CSyncServiceKeySetting().Key.SetValue(L"folder pw");
  EXPECT_EQ(callback_ref_->AskUser(nullptr, L"text", 0), E_NOTIMPL);
}

TEST_F(Callback, OtherKindsAndEventsReadNothing) {
  CSyncServiceKeySetting().Key.SetValue(L"folder pw");
  // Taken after the key has been stored, so only queries made by the callback can raise the
  // number.
  const long reads = win::registry_value_queries();
  for (int kind = 2; kind <= 5; ++kind) {
    EXPECT_EQ(callback_ref_->AskUser(nullptr, L"text", kind), E_NOTIMPL);
    EXPECT_EQ(callback_ref_->RequestFolderPassword(nullptr, L"p", kind), E_NOTIMPL);
  }
  // An equal count proves that the kind is checked before the stored key is looked up.
  EXPECT_EQ(win::registry_value_queries(), reads);
  // Plain notifications are accepted with S_OK, whereas requests to show or refresh a window are
  // refused as not implemented.
  EXPECT_EQ(callback_ref_->OnInitialized(), S_OK);
  EXPECT_EQ(callback_ref_->OnBindingMessage(nullptr, L"x"), S_OK);
  EXPECT_EQ(callback_ref_->ShowSyncManager(TRUE), E_NOTIMPL);
  EXPECT_EQ(callback_ref_->ShowBindingLog(nullptr), E_NOTIMPL);
  EXPECT_EQ(callback_ref_->RefreshUI(), E_NOTIMPL);
  EXPECT_EQ(callback_ref_->OnSyncSessionFinished(nullptr, nullptr), S_OK);
}

// ---- the binding array -------------------------------------------------------------------------

TEST(BindingArray, KeepsEachAddedItemWithAReferenceAndGrowsAsAsked) {
  ATL::CComObject<CSyncManagerBindingArrayImpl>* array = nullptr;
  ASSERT_EQ(ATL::CComObject<CSyncManagerBindingArrayImpl>::CreateInstance(&array), S_OK);
  ATL::CComPtr<IComPtrArray> holder(array);
  ATL::CComObject<CSyncService2FAImpl>* item = nullptr;
  ASSERT_EQ(ATL::CComObject<CSyncService2FAImpl>::CreateInstance(&item), S_OK);
  // The test's own reference, which brings the count to 1 and keeps the item alive after both
  // arrays are gone.
  item->AddRef();
  EXPECT_EQ(array->Add(nullptr), E_INVALIDARG);
  ASSERT_EQ(array->Add(item->GetUnknown()), S_OK);
  ASSERT_EQ(array->Add(item->GetUnknown()), S_OK);  // twice: two references
  // One reference from the test and one for each of the two successful Add calls; the refused null
  // added nothing.
  EXPECT_EQ(item->m_dwRef, 3);
  EXPECT_EQ(array->GetCapacity(), 2u);  // 1, then grown by what is missing
  for (int i = 0; i < 3; ++i) array->Add(item->GetUnknown());
  // Growth is half the capacity in whole numbers, but at least what is missing: 2 + 1 = 3, 3 + 1 =
  // 4, then 4 + 2 = 6 for the fifth item.
  EXPECT_EQ(array->GetCapacity(), 6u);  // 3, 4, then 4 + half of it
  UINT count = 0;
  EXPECT_EQ(holder->GetCount(nullptr), E_POINTER);
  ASSERT_EQ(holder->GetCount(&count), S_OK);
  EXPECT_EQ(count, 5u);
  ISyncService2FA* got = nullptr;
  // Indexes start at 0, so with five items the count itself is the first index out of range.
  EXPECT_EQ(holder->GetAt(count, win::iid_of<ISyncService2FA>(), reinterpret_cast<void**>(&got)), E_FAIL);
  EXPECT_EQ(holder->GetAt(0, win::iid_of<ISyncService2FA>(), nullptr), E_POINTER);
  ASSERT_EQ(holder->GetAt(4, win::iid_of<ISyncService2FA>(), reinterpret_cast<void**>(&got)), S_OK);
  // GetAt hands out a new reference that the caller has to release; without this the final count
  // would be 2.
  got->Release();
  ISyncManager* wrong = nullptr;
  // The item is found but does not offer the interface asked for, which gives a different error
  // from a bad index.
  EXPECT_EQ(holder->GetAt(0, win::iid_of<ISyncManager>(), reinterpret_cast<void**>(&wrong)), E_NOINTERFACE);

  ATL::CComObject<CSyncManagerBindingArrayImpl>* stepped = nullptr;
  ASSERT_EQ(ATL::CComObject<CSyncManagerBindingArrayImpl>::CreateInstance(&stepped), S_OK);
  ATL::CComPtr<IComPtrArray> stepped_holder(stepped);
  stepped->SetGrowBy(10);
  stepped->Add(item->GetUnknown());
  // With a fixed step the first Add takes the capacity from 0 straight to 10 instead of 1.
  EXPECT_EQ(stepped->GetCapacity(), 10u);
  stepped_holder.Release();
  holder.Release();
  // The arrays held 5 + 1 references to the item. Their destruction must give back all six,
  // leaving only the test's own.
  EXPECT_EQ(item->m_dwRef, 1);
  item->Release();
}

}  // namespace
