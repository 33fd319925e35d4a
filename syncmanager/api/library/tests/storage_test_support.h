// Fixture of the task-property storage tests: real tasks in a task database on a temporary drive,
// a cloud drive named "Cloud" both for the shell and for the engine's stored paths, recorded
// message boxes, and short ways to fill and read properties objects.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/shell_message_box.h"
#include "syncmanager/api/library/binding_storage.h"
#include "syncmanager/api/tests/properties_test_support.h"
#include "syncmanager/engine/tests/engine_test_support.h"

namespace storage_test {

using namespace engine_test;

// Waits (at most 10 s) until the condition holds.
inline bool eventually(const std::function<bool()>& condition) {
  // The steady clock does not jump when the system time is set, so the limit stays at ten seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tried before the clock is read, so it runs at least once and a condition that
  // already holds returns without sleeping.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline void set_type(ISyncTaskProperties* properties, int type, int flags) {
  auto part = qm_test::part_of<ISyncTaskTypeProperty>(properties);
  part->SetType(type);
  part->SetFlags(flags);
}

inline void set_paths(ISyncTaskProperties* properties, const wchar_t* from, const wchar_t* to, const wchar_t* name) {
  auto part = qm_test::part_of<ISyncTaskSrcDstProperty>(properties);
  part->SetFrom(from);
  part->SetTo(to);
  part->SetName(name);
}

inline std::wstring from_of(ISyncTaskProperties* properties) {
  // Starts as null, so a getter that writes nothing passes null to take_text and not a stray
  // pointer.
  LPWSTR text = nullptr;
  qm_test::part_of<ISyncTaskSrcDstProperty>(properties)->GetFrom(&text);
  return qm_test::take_text(text);
}
inline std::wstring to_of(ISyncTaskProperties* properties) {
  LPWSTR text = nullptr;
  qm_test::part_of<ISyncTaskSrcDstProperty>(properties)->GetTo(&text);
  return qm_test::take_text(text);
}
inline std::wstring name_of(ISyncTaskProperties* properties) {
  LPWSTR text = nullptr;
  qm_test::part_of<ISyncTaskSrcDstProperty>(properties)->GetName(&text);
  return qm_test::take_text(text);
}

class storage_fixture : public engine_fixture {
 protected:
  void SetUp() override {
    engine_fixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before anything is built on a half-made engine.
    if (HasFatalFailure()) return;
    // The setter hands back the source it replaces. It is kept so that TearDown can restore it for
    // whatever runs next in this process.
    previous_root_name_ = sync::set_root_name_source([] { return std::string("Cloud"); });
    qm_test::name_the_drive(L"Cloud");
    win::reset_message_boxes();
  }
  void TearDown() override {
    // Undone here and not in the tests, so that a test which fails halfway cannot leave the next
    // one running as a service.
    win::mark_service_process(false);
    win::reset_message_boxes();
    sync::set_root_name_source(previous_root_name_);
    engine_fixture::TearDown();
    // Checked after the engine has been torn down, because its threads may hold COM objects until
    // then. A last release can still arrive from another thread, hence the wait and not a single
    // look.
    EXPECT_TRUE(eventually([] { return ATL::_pAtlModule->GetLockCount() == 0; })) << "an object is still alive";
  }

  // One storage over the task, used once.
  static HRESULT load_from(const boost::shared_ptr<sync::binding>& task, ISyncTaskProperties* properties) {
    // The temporary smart pointer lives until the end of the full expression, so the storage
    // survives the call and is released right after it.
    return storage_for(task, 0)->Load(properties);
  }
  static HRESULT save_into(const boost::shared_ptr<sync::binding>& task, ISyncTaskProperties* properties,
                           int flag = 0) {
    return storage_for(task, flag)->Save(properties);
  }
  static ATL::CComPtr<ISyncTaskPropertiesStorage> storage_for(const boost::shared_ptr<sync::binding>& task, int flag) {
    ATL::CComObject<CSyncTaskPropertiesStorageBindingImpl>* storage = nullptr;
    EXPECT_EQ(S_OK, ATL::CComObject<CSyncTaskPropertiesStorageBindingImpl>::CreateInstance(&storage));
    // Takes the first reference before Init, since CreateInstance leaves the count at zero. The
    // returned pointer then carries the object to the caller.
    ATL::CComPtr<ISyncTaskPropertiesStorage> held(storage);
    storage->Init(nullptr, task, flag, nullptr);
    return held;
  }
  std::vector<std::vector<std::string>> rows_of(const std::string& query) const { return rows(query); }

 private:
  sync::root_name_source previous_root_name_;
};

}  // namespace storage_test
