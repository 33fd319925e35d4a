// The exports over a started core and real tasks: sync manager objects sharing the core and
// surviving its release, properties made from binding objects (and refused for any other object),
// and properties saved into tasks, new ones, or nowhere when the arrays do not match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syncmanager/api/binding/binding_object.h"
#include "syncmanager/api/library/sync_manager_exports.h"
#include "syncmanager/api/library/tests/core_test_support.h"
#include "syncmanager/logger/tests/run_logger_support.h"

namespace {

using namespace storage_test;

// Helpers that build what a host would pass in: arrays of objects, binding objects around tasks,
// and properties arrays. The base fixture starts the core and removes leftover tasks before each
// test, which is why the tests can compare exact task counts.
class exports : public core_fixture {
 protected:
  // An array of the given objects, as a host hands it in.
  static ATL::CComPtr<IComPtrArray> array_of(const std::vector<IUnknown*>& items) {
    ATL::CComObject<CComPtrArrayImpl>* made = nullptr;
    EXPECT_EQ(S_OK, ATL::CComObject<CComPtrArrayImpl>::CreateInstance(&made));
    // Takes the first reference before anything is added, since ATL's CreateInstance returns the
    // object with a count of zero.
    ATL::CComPtr<IComPtrArray> held(made);
    for (IUnknown* item : items) EXPECT_EQ(S_OK, made->Add(item));
    return held;
  }
  static ATL::CComPtr<ISyncManagerBinding> object_of(const boost::shared_ptr<sync::binding>& task) {
    ATL::CComPtr<ISyncManagerBinding> object;
    EXPECT_EQ(S_OK, ::CreateBindingObject(task, &object));
    return object;
  }
  // A properties array of `count` objects with the paths given, in order.
  static ATL::CComPtr<ISyncTaskPropertiesArray> properties_with(const std::vector<std::pair<const wchar_t*, const wchar_t*>>& paths) {
    std::vector<std::wstring> froms;
    for (const auto& p : paths) froms.emplace_back(p.first);
    ATL::CComPtr<ISyncTaskPropertiesArray> array;
    // The type passed here is backup, and it is what new tasks made from these properties end up
    // with.
    EXPECT_EQ(S_OK, CreateSyncTaskPropertiesArrayFromPaths(froms, syncTaskTypeSM_backup, &array));
    for (UINT i = 0; i < paths.size(); ++i) {
      ATL::CComPtr<ISyncTaskProperties> properties;
      EXPECT_EQ(S_OK, array->GetAt(i, &properties));
      // Sets both paths again, because creation from paths was given only the sources. The empty
      // name leaves the tasks without a custom name.
      set_paths(properties, paths[i].first, paths[i].second, L"");
    }
    return array;
  }
};

// A sync manager object does not hold on to the core it first reached. After the uninitialize,
// first reports state 0 from a new instance, while the old core, still held by the fixture,
// remains ready.
TEST_F(exports, SyncManagerObjectsShareTheCoreAndAnOlderOneReachesAFreshCoreAfterUninitialize) {
  ATL::CComPtr<ISyncManager> first, second;
  ASSERT_EQ(S_OK, SyncManager::CreateSyncManagerObject(&first));
  ASSERT_EQ(S_OK, SyncManager::CreateSyncManagerObject(&second));
  EXPECT_NE(first.p, second.p);
  int a = -1, b = -1;
  first->GetState(&a);
  second->GetState(&b);
  EXPECT_EQ(CSyncManager::ready, a) << "the objects reach the core the test started";
  EXPECT_EQ(a, b);

  EXPECT_EQ(S_OK, SyncManager::UninitializeSyncManager());
  first->GetState(&a);
  EXPECT_EQ(0, a) << "a fresh, stopped core";
  EXPECT_EQ(CSyncManager::ready, core->GetState()) << "the dropped core lives on while the test holds it";
  EXPECT_NE(core, CSyncManager::GetInstance());
}

TEST_F(exports, PropertiesComeFromTheLibrarysOwnBindingObjectsOnly) {
  auto backup = core_task(sync::binding::backup, L"S:\\Data", L"Cloud\\x", L"Docs");
  auto sync_task = core_task(sync::binding::synchronization, L"Cloud\\y", L"S:\\Sync", L"");
  auto first = object_of(backup);
  auto second = object_of(sync_task);

  ATL::CComPtr<ISyncTaskPropertiesArray> loaded;
  // The objects go in reversed, second before first, so the result cannot match by following the
  // order in which the tasks were created.
  ASSERT_EQ(S_OK, SyncManager::CreateSyncTaskPropertiesFromBindings(array_of({second, first}), &loaded));
  UINT count = 0;
  loaded->GetCount(&count);
  ASSERT_EQ(2u, count);
  // The backup task has the source "S:\Data" and the item "Docs", which are joined for the
  // properties. The other task has no item, so its source appears as it is.
  const wchar_t* expected[] = {L"Cloud\\y", L"S:\\Data\\Docs"};
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskProperties> properties;
    ASSERT_EQ(S_OK, loaded->GetAt(i, &properties));
    EXPECT_EQ(expected[i], from_of(properties)) << "in the array's order";
  }

  ATL::CComPtr<ISyncTaskPropertiesArray> empty;
  ASSERT_EQ(S_OK, SyncManager::CreateSyncTaskPropertiesFromBindings(array_of({}), &empty));
  empty->GetCount(&count);
  EXPECT_EQ(0u, count);

  // An object that answers the interface but is not the library's, and one of the library's that
  // holds no task.
  ATL::CComObject<run_logger_test::fake_binding_object>* foreign = nullptr;
  ASSERT_EQ(S_OK, ATL::CComObject<run_logger_test::fake_binding_object>::CreateInstance(&foreign));
  ATL::CComPtr<ISyncManagerBinding> foreign_held(foreign);
  ATL::CComObject<CSyncManagerBindingImpl>* empty_object = nullptr;
  ASSERT_EQ(S_OK, ATL::CComObject<CSyncManagerBindingImpl>::CreateInstance(&empty_object));
  ATL::CComPtr<ISyncManagerBinding> empty_held(empty_object);
  for (IUnknown* refused : std::vector<IUnknown*>{foreign_held, empty_held}) {
    ISyncTaskPropertiesArray* out = reinterpret_cast<ISyncTaskPropertiesArray*>(1);
    // The refused object follows a good one, so this also shows that an array already begun is not
    // handed out.
    EXPECT_EQ(E_FAIL, SyncManager::CreateSyncTaskPropertiesFromBindings(array_of({first, refused}), &out));
    EXPECT_EQ(nullptr, out);
  }
  ISyncTaskPropertiesArray* out = nullptr;
  EXPECT_EQ(E_INVALIDARG, SyncManager::CreateSyncTaskPropertiesFromBindings(nullptr, &out));
  EXPECT_EQ(E_POINTER, SyncManager::CreateSyncTaskPropertiesFromBindings(array_of({}), nullptr));
}

// Three binding objects meet two properties objects. The lengths are compared before anything is
// written, so even the first two tasks, which do have a properties object at their index, keep
// their sources.
TEST_F(exports, ArraysOfDifferentLengthSaveNothing) {
  auto one = core_task(sync::binding::backup, L"S:\\A", L"Cloud\\a", L"");
  auto two = core_task(sync::binding::backup, L"S:\\B", L"Cloud\\b", L"");
  auto three = core_task(sync::binding::backup, L"S:\\C", L"Cloud\\c", L"");
  auto properties = properties_with({{L"S:\\X", L"Cloud\\x"}, {L"S:\\Y", L"Cloud\\y"}});
  EXPECT_EQ(E_FAIL, SyncManager::SaveSyncTaskPropertiesToBindings(
                        nullptr, array_of({object_of(one), object_of(two), object_of(three)}), properties, 0, nullptr));
  EXPECT_EQ("S:\\A", one->get_src_path().string());
  EXPECT_EQ("S:\\B", two->get_src_path().string());
  EXPECT_EQ(3u, user_tasks().size());
  // Leaving out the bindings is allowed, as a later test shows; leaving out the properties is not.
  EXPECT_EQ(E_INVALIDARG, SyncManager::SaveSyncTaskPropertiesToBindings(nullptr, nullptr, nullptr, 0, nullptr));
}

// Tasks are saved one after another with no way back: a failure at index 1 leaves the task at
// index 0 with its new values.
TEST_F(exports, PropertiesGoIntoTheTasksAtTheirIndexUntilTheFirstFailure) {
  auto one = core_task(sync::binding::backup, L"S:\\A", L"Cloud\\a", L"");
  auto two = core_task(sync::binding::backup, L"S:\\B", L"Cloud\\b", L"");
  // "X" and "x" differ in case, so the paths are not split into folder and item, and the source is
  // stored whole as "S:\X".
  auto properties = properties_with({{L"S:\\X", L"Cloud\\x"}, {L"S:\\Y", L"Cloud\\y"}});
  EXPECT_EQ(S_OK, SyncManager::SaveSyncTaskPropertiesToBindings(nullptr, array_of({object_of(one), object_of(two)}),
                                                                properties, 0, nullptr));
  EXPECT_EQ("S:\\X", one->get_src_path().string());
  EXPECT_EQ("S:\\Y", two->get_src_path().string());

  // The second object's filter cannot be stored: the first task is saved, the second keeps all.
  auto again = properties_with({{L"S:\\P", L"Cloud\\p"}, {L"S:\\Q", L"Cloud\\q"}});
  ATL::CComPtr<ISyncTaskProperties> second;
  ASSERT_EQ(S_OK, again->GetAt(1, &second));
  auto bad = qm_test::new_filter(8, FALSE, TRUE);
  // A range that runs backwards does not compile, which makes this object's save fail before its
  // task is touched.
  bad->SetRegex(L"[z-a]");
  qm_test::part_of<ISyncTaskFiltersArray>(second)->Add(bad);
  EXPECT_EQ(E_FAIL, SyncManager::SaveSyncTaskPropertiesToBindings(nullptr, array_of({object_of(one), object_of(two)}),
                                                                  again, 0, nullptr));
  EXPECT_EQ("S:\\P", one->get_src_path().string());
  EXPECT_EQ("S:\\Y", two->get_src_path().string());
  EXPECT_EQ(1u, win::recorded_message_boxes().size()) << "the expression's error";
}

// A null bindings array means new tasks, one for each properties object and in the same order. The
// first pair ends in "Docs" on both sides and is split; the second is stored whole.
TEST_F(exports, WithoutBindingsEachPropertiesObjectBecomesANewTask) {
  auto properties = properties_with({{L"S:\\Data\\Docs", L"Cloud\\x\\Docs"}, {L"Cloud\\y", L"S:\\Down"}});
  EXPECT_EQ(S_OK, SyncManager::SaveSyncTaskPropertiesToBindings(nullptr, nullptr, properties, 0, nullptr));
  auto tasks = user_tasks();
  ASSERT_EQ(2u, tasks.size());
  EXPECT_EQ("S:\\Data", tasks.front()->get_src_path().string());
  EXPECT_EQ("Docs", tasks.front()->get_item_name().string());
  EXPECT_EQ("Cloud\\y", tasks.back()->get_src_path().string());
  EXPECT_EQ(sync::binding::backup, tasks.back()->get_type());
}

TEST_F(exports, PathArraysGiveSynchronizationTasksOnePerPath) {
  // The array starts at index 3, so its elements are 3 and 4. Code that counted from 0 instead of
  // asking for the lower bound would read nothing valid.
  SAFEARRAY* paths = SafeArrayCreateVector(VT_BSTR, 3, 2);
  const wchar_t* values[] = {L"S:\\Data\\Docs", L"Cloud\\x"};
  for (LONG i = 0; i < 2; ++i) {
    LONG index = 3 + i;
    ATL::CComBSTR value(values[i]);
    // SafeArrayPutElement stores its own copy of the string, so value may free its text at the end
    // of each pass.
    ASSERT_EQ(S_OK, SafeArrayPutElement(paths, &index, value));
  }
  ATL::CComPtr<ISyncTaskPropertiesArray> array;
  ASSERT_EQ(S_OK, SyncManager::CreateSyncTaskPropertiesFromPathArray(paths, &array));
  // Destroying the array also frees its strings. The paths are read back only afterwards, so the
  // properties must hold copies.
  EXPECT_EQ(S_OK, SafeArrayDestroy(paths));
  UINT count = 0;
  array->GetCount(&count);
  ASSERT_EQ(2u, count);
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskProperties> properties;
    ASSERT_EQ(S_OK, array->GetAt(i, &properties));
    EXPECT_EQ(values[i], from_of(properties));
    int type = -1;
    qm_test::part_of<ISyncTaskTypeProperty>(properties)->GetType(&type);
    // No type is passed to this export, so the type found here is its own choice; targets are not
    // given either.
    EXPECT_EQ(syncTaskTypeSM_synchronize, type);
  }
}

}  // namespace
