// A host's view of the sync manager library: this program links the shared library alone and
// reaches it only through its thirteen exports, with arrays and texts of its own making.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "syncmanager/api/library/sync_manager_exports.h"

namespace {

// The host's own array of interface pointers, without anything of the library's.
class host_array : public IComPtrArray {
 public:
  // The array holds a reference of its own on each item until its destructor gives it back, so an
  // item's count returns to what it was once the array is gone.
  explicit host_array(std::vector<IUnknown*> items = {}) : items_(std::move(items)) {
    for (IUnknown* item : items_) item->AddRef();
  }
  ~host_array() {
    for (IUnknown* item : items_) item->Release();
  }
  // Only IUnknown and IComPtrArray are answered. A request for any other interface clears the
  // caller's pointer and gets E_NOINTERFACE, and the foreign-element test below relies on that
  // answer.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == win::iid_of<IUnknown>() || riid == win::iid_of<IComPtrArray>()) {
      *ppv = static_cast<IComPtrArray*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++references_; }
  // Reaching zero deletes nothing, so the count serves purely as a record that a test can read
  // back through references().
  STDMETHOD_(ULONG, Release)() override { return --references_; }  // lives on the test's stack
  STDMETHOD(GetCount)(UINT* puCount) override {
    if (!puCount) return E_POINTER;
    *puCount = static_cast<UINT>(items_.size());
    return S_OK;
  }
  // The element's own QueryInterface decides the result and takes the reference for the caller. An
  // index past the end gives E_FAIL, while an element lacking the interface gives E_NOINTERFACE.
  STDMETHOD(GetAt)(UINT uIndex, REFIID riid, void** ppvOut) override {
    if (!ppvOut) return E_POINTER;
    if (uIndex >= items_.size()) return E_FAIL;
    return items_[uIndex]->QueryInterface(riid, ppvOut);
  }
  ULONG references() const { return references_; }

 private:
  std::vector<IUnknown*> items_;
  // Starts at 1 for the object itself; balanced AddRef and Release calls by the library bring it
  // back to exactly 1.
  ULONG references_ = 1;
};

UINT count_of(ISyncTaskPropertiesArray* array) {
  // 99 is a count no test expects, so a GetCount that succeeds without writing its result still
  // fails the comparison.
  UINT count = 99;
  EXPECT_EQ(S_OK, array->GetCount(&count));
  return count;
}

// Goes from the array to the properties object, then to its path property, then to the source
// text. Both interface references are released before returning, because callers check that the
// array's last Release gives 0.
std::wstring from_at(ISyncTaskPropertiesArray* array, UINT index) {
  ISyncTaskProperties* properties = nullptr;
  EXPECT_EQ(S_OK, array->GetAt(index, &properties));
  ISyncTaskSrcDstProperty* paths = nullptr;
  EXPECT_EQ(S_OK, properties->GetProperty(win::iid_of<ISyncTaskSrcDstProperty>(), reinterpret_cast<void**>(&paths)));
  LPWSTR from = nullptr;
  EXPECT_EQ(S_OK, paths->GetFrom(&from));
  // A null pointer becomes a visible text, so it can't pass for the empty source path that a
  // default object is expected to have.
  std::wstring text = from ? from : L"<null>";
  // GetFrom hands over a string allocated with the COM task allocator; the copy above must be made
  // before it is freed.
  CoTaskMemFree(from);
  paths->Release();
  properties->Release();
  return text;
}

// Builds a zero-based VT_BSTR vector that the caller must destroy. An empty list gives a valid
// vector without elements, not a null pointer.
SAFEARRAY* texts(const std::vector<const wchar_t*>& values) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(values.size()));
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
    BSTR value = SysAllocString(values[static_cast<std::size_t>(i)]);
    // The array stores its own copy of the string, which is why the local one is freed right
    // after.
    EXPECT_EQ(S_OK, SafeArrayPutElement(array, &i, value));
    SysFreeString(value);
  }
  return array;
}

TEST(ExportsLink, OnlyTheExportsLeaveTheLibrary) {
  // The library itself, found through one of its exports; lookups through its handle see the
  // library and what it depends on, never this program's own copies of the platform layer.
  Dl_info info{};
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&SyncManager::CreateSyncManagerObject), &info));
  // RTLD_NOLOAD gives a handle only to a library that is already loaded, so no second copy is
  // brought in. It still counts as an open and needs the dlclose at the end.
  void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, library) << info.dli_fname;
  // The mangled name encodes the namespace and the parameter types, so changing either in the
  // header breaks this lookup just as it would break a host.
  EXPECT_NE(nullptr, dlsym(library, "_ZN11SyncManager23CreateSyncManagerObjectEPP12ISyncManager"));
  EXPECT_NE(nullptr, dlsym(library, "_ZN11SyncManager6Helper22GetTypePropertiesForUIEP24ISyncTaskPropertiesArrayPNS0_"
                                    "18TYPE_UI_PROPERTIESE"));
  // Code the library carries but does not export: its own helpers and its copy of the platform.
  // The libraries it depends on carry copies of the platform of their own and may show them, so a
  // symbol found through the handle must at least not come from this library.
  const auto exported_here = [&](const char* symbol) {
    void* found = dlsym(library, symbol);
    Dl_info where{};
    // dlsym on a handle also searches the library's dependencies, so finding a symbol isn't
    // enough: its load address must equal that of the module holding the known export.
    return found != nullptr && dladdr(found, &where) != 0 && where.dli_fbase == info.dli_fbase;
  };
  EXPECT_FALSE(exported_here("_ZN15binding_storage18NormalizeCloudPathERNSt7__cxx1112basic_stringIwSt11char_"
                             "traitsIwESaIwEEE"));
  EXPECT_FALSE(exported_here("_Z13SafeArrayCopyP9SAFEARRAYPS0_"));
  // The positive case shows that the check can succeed, so the two refusals above mean something.
  EXPECT_TRUE(exported_here("_ZN11SyncManager23CreateSyncManagerObjectEPP12ISyncManager"));
  dlclose(library);
}

TEST(ExportsLink, SyncManagerObjectsShareOneCoreThatUninitializeDrops) {
  ISyncManager* first = nullptr;
  ISyncManager* second = nullptr;
  ASSERT_EQ(S_OK, SyncManager::CreateSyncManagerObject(&first));
  ASSERT_EQ(S_OK, SyncManager::CreateSyncManagerObject(&second));
  EXPECT_NE(first, second) << "each call makes a new object";
  // The state starts at -1, so the expected 0 has to be written by the call itself.
  int state_first = -1, state_second = -1;
  EXPECT_EQ(S_OK, first->GetState(&state_first));
  EXPECT_EQ(S_OK, second->GetState(&state_second));
  EXPECT_EQ(0, state_first) << "a core nobody started is stopped";
  EXPECT_EQ(state_first, state_second);
  EXPECT_EQ(S_OK, SyncManager::UninitializeSyncManager());
  EXPECT_EQ(S_OK, first->GetState(&state_first));
  EXPECT_EQ(0, state_first) << "an older object reaches a fresh core";
  EXPECT_EQ(0u, second->Release());
  EXPECT_EQ(0u, first->Release());
  // The GetState after the first drop made another core; this second call drops it, so it isn't
  // left behind for the next test.
  EXPECT_EQ(S_OK, SyncManager::UninitializeSyncManager());
  EXPECT_EQ(E_POINTER, SyncManager::CreateSyncManagerObject(nullptr));
}

TEST(ExportsLink, PropertyObjectsAreMadeEmptyOrFromPaths) {
  ISyncTaskFilterProperty* filter = nullptr;
  ASSERT_EQ(S_OK, SyncManager::CreateSyncTaskFilterProperty(&filter));
  EXPECT_EQ(S_OK, filter->SetType(9));
  int type = -1;
  EXPECT_EQ(S_OK, filter->GetType(&type));
  EXPECT_EQ(9, type);
  EXPECT_EQ(0u, filter->Release());
  EXPECT_EQ(E_POINTER, SyncManager::CreateSyncTaskFilterProperty(nullptr));

  ISyncTaskPropertiesArray* empty = nullptr;
  ASSERT_EQ(S_OK, SyncManager::CreateEmptySyncTaskProperties(&empty));
  // Empty describes the properties, not the array: it holds one object at its defaults.
  EXPECT_EQ(1u, count_of(empty));
  EXPECT_EQ(L"", from_at(empty, 0));
  SyncManager::Helper::TYPE_UI_PROPERTIES type_record{};
  EXPECT_EQ(S_OK, SyncManager::Helper::GetTypePropertiesForUI(empty, &type_record));
  EXPECT_EQ(0, type_record.nType);
  EXPECT_EQ(1, type_record.bTypeSame);
  // The strings in a filled record belong to the caller, who frees each of them.
  SysFreeString(type_record.bstrFrom);
  SysFreeString(type_record.bstrTo);
  SysFreeString(type_record.bstrName);
  SyncManager::Helper::SCHEDULE_UI_PROPERTIES schedule_record{};
  EXPECT_EQ(S_OK, SyncManager::Helper::GetSchedulePropertiesForUI(empty, &schedule_record));
  EXPECT_EQ(-1, schedule_record.nType);
  SyncManager::Helper::SCHEDULE_DAILY_UI_PROPERTIES daily_record{};
  EXPECT_EQ(S_OK, SyncManager::Helper::GetScheduleDailyPropertiesForUI(empty, &daily_record));
  SyncManager::Helper::SCHEDULE_PERMANENT_UI_PROPERTIES permanent_record{};
  EXPECT_EQ(S_OK, SyncManager::Helper::GetSchedulePermanentPropertiesForUI(empty, &permanent_record));
  SyncManager::Helper::NOTIFICATIONS_UI_PROPERTIES notifications_record{};
  EXPECT_EQ(S_OK, SyncManager::Helper::GetNotificationsPropertiesForUI(empty, &notifications_record));
  SysFreeString(notifications_record.bstrCc);
  SyncManager::Helper::FILTER_UI_PROPERTIES filter_record{};
  EXPECT_EQ(S_OK, SyncManager::Helper::GetFilterPropertiesForUI(empty, &filter_record));
  SysFreeString(filter_record.bstrIncludeCustom);
  SysFreeString(filter_record.bstrExcludeCustom);
  EXPECT_EQ(E_POINTER, SyncManager::Helper::GetTypePropertiesForUI(empty, nullptr));
  EXPECT_EQ(E_INVALIDARG, SyncManager::Helper::GetTypePropertiesForUI(nullptr, &type_record));
  EXPECT_EQ(0u, empty->Release());
  EXPECT_EQ(E_POINTER, SyncManager::CreateEmptySyncTaskProperties(nullptr));

  SAFEARRAY* paths = texts({L"C:\\Data\\Docs", L"C:\\Data\\Music"});
  ISyncTaskPropertiesArray* from_paths = nullptr;
  ASSERT_EQ(S_OK, SyncManager::CreateSyncTaskPropertiesFromPathArray(paths, &from_paths));
  EXPECT_EQ(0u, paths->cLocks) << "the caller's array is left unlocked";
  ASSERT_EQ(2u, count_of(from_paths));
  EXPECT_EQ(L"C:\\Data\\Docs", from_at(from_paths, 0));
  EXPECT_EQ(L"C:\\Data\\Music", from_at(from_paths, 1));
  EXPECT_EQ(0u, from_paths->Release());
  EXPECT_EQ(S_OK, SafeArrayDestroy(paths));

  // A vector without elements has lower bound 0 and upper bound -1, so the reading loop never runs
  // and the result is a valid array of count 0.
  SAFEARRAY* none = texts({});
  ISyncTaskPropertiesArray* empty_paths = nullptr;
  ASSERT_EQ(S_OK, SyncManager::CreateSyncTaskPropertiesFromPathArray(none, &empty_paths));
  EXPECT_EQ(0u, count_of(empty_paths));
  EXPECT_EQ(0u, empty_paths->Release());
  EXPECT_EQ(S_OK, SafeArrayDestroy(none));

  // The element type is checked before anything is copied or read, and the result pointer has been
  // cleared by then.
  for (VARTYPE wrong : {VT_I4, VT_VARIANT, VT_UNKNOWN}) {
    SAFEARRAY* other = SafeArrayCreateVector(wrong, 0, 1);
    ISyncTaskPropertiesArray* out = nullptr;
    EXPECT_EQ(E_INVALIDARG, SyncManager::CreateSyncTaskPropertiesFromPathArray(other, &out)) << wrong;
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(S_OK, SafeArrayDestroy(other));
  }
  ISyncTaskPropertiesArray* out = nullptr;
  EXPECT_EQ(E_INVALIDARG, SyncManager::CreateSyncTaskPropertiesFromPathArray(nullptr, &out));
}

TEST(ExportsLink, BindingArraysAreCheckedBeforeAnythingIsSaved) {
  host_array no_bindings;
  ISyncTaskPropertiesArray* loaded = nullptr;
  ASSERT_EQ(S_OK, SyncManager::CreateSyncTaskPropertiesFromBindings(&no_bindings, &loaded));
  EXPECT_EQ(0u, count_of(loaded));
  EXPECT_EQ(0u, loaded->Release());
  EXPECT_EQ(E_INVALIDARG, SyncManager::CreateSyncTaskPropertiesFromBindings(nullptr, &loaded));
  EXPECT_EQ(E_POINTER, SyncManager::CreateSyncTaskPropertiesFromBindings(&no_bindings, nullptr));

  // An element that is not one of the library's binding objects (here: the host's own array).
  host_array inner;
  // The inner array is declared first and so destroyed last; the outer one still calls Release on
  // it in its destructor.
  host_array foreign({&inner});
  EXPECT_EQ(E_NOINTERFACE, SyncManager::CreateSyncTaskPropertiesFromBindings(&foreign, &loaded))
      << "a failing GetAt ends it with its result";
  // The variable still held the address of the array released above, so null here shows that the
  // result is cleared before the elements are asked for.
  EXPECT_EQ(nullptr, loaded);

  ISyncTaskPropertiesArray* properties = nullptr;
  ASSERT_EQ(S_OK, SyncManager::CreateEmptySyncTaskProperties(&properties));
  EXPECT_EQ(E_INVALIDARG, SyncManager::SaveSyncTaskPropertiesToBindings(nullptr, &no_bindings, nullptr, 0, nullptr));
  // The counts, 1 against 0, are compared before the first save, so a mismatch leaves every task
  // untouched.
  EXPECT_EQ(E_FAIL, SyncManager::SaveSyncTaskPropertiesToBindings(nullptr, &no_bindings, properties, 0, nullptr))
      << "one properties object, no binding";
  // A new task needs a running core, which nobody started here.
  ISyncTaskProperties* first = nullptr;
  ASSERT_EQ(S_OK, properties->GetAt(0, &first));
  ISyncTaskSrcDstProperty* paths = nullptr;
  ASSERT_EQ(S_OK, first->GetProperty(win::iid_of<ISyncTaskSrcDstProperty>(), reinterpret_cast<void**>(&paths)));
  paths->SetFrom(L"C:\\Data\\Docs");
  paths->SetTo(L"Quillmere\\Docs");
  paths->Release();
  first->Release();
  // Null bindings mean a new task for each properties object, unlike an empty array, which fails
  // the count comparison above.
  EXPECT_EQ(E_UNEXPECTED, SyncManager::SaveSyncTaskPropertiesToBindings(nullptr, nullptr, properties, 0, nullptr));
  EXPECT_EQ(0u, properties->Release());
  EXPECT_EQ(1u, no_bindings.references()) << "the library keeps no reference to the host's array";
  EXPECT_EQ(S_OK, SyncManager::UninitializeSyncManager());
}

}  // namespace
