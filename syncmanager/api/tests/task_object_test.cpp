// Item-task objects as hosts see them: states and actions in the user's terms for both directions,
// figures passed through, IsSameTask over two wrappers, the error text through IErrorInfo, and
// the task array.
#include <gtest/gtest.h>

#include <stdexcept>

#include <boost/make_shared.hpp>

#include "platform/tests/com_test_support.h"
#include "syncmanager/api/task_object.h"

namespace {

// An item task whose figures the test sets; a throwing one fails every call.
class scripted_task : public sync::task {
 public:
  win::path get_relative_path() override {
    fail_if_asked();
    return win::path(L"folder\\f\u00fcr.txt");
  }
  int get_operation() override {
    fail_if_asked();
    return operation;
  }
  int get_status() override {
    fail_if_asked();
    return status;
  }
  // Answers without going through fail_if_asked, as do the time, cancel and pause members below,
  // so a failure text set by a test does not reach these calls.
  std::string get_status_text() override { return {}; }
  // Keeps the kind it was given and also builds the answer from it, so a test can check the
  // argument and the result separately: kind 3 is remembered as 3 and answered with 43.
  int get_progress(int kind) override {
    fail_if_asked();
    last_progress_kind = kind;
    return 40 + kind;
  }
  std::int64_t get_done_bytes() override {
    fail_if_asked();
    return 1234;
  }
  // The two speeds differ, so a wrapper that dropped or inverted the flag would hand out the wrong
  // figure.
  std::int64_t get_speed(bool average) override {
    fail_if_asked();
    return average ? 100 : 250;
  }
  // Larger than 32 bits can hold (4294967295); a value cut to 32 bits on the way out would arrive
  // as 705032704.
  std::int64_t get_total_bytes() override {
    fail_if_asked();
    return 5000000000LL;
  }
  std::int64_t get_time_spent() override { return 0; }
  void cancel() override {}
  void set_paused(bool) override {}

  int status = sync::queued;
  int operation = sync::compare;
  int last_progress_kind = -1;
  // Only the pointer is kept, so the text must outlive the calls that use it. Null means the calls
  // succeed.
  const char* failure = nullptr;

 private:
  void fail_if_asked() {
    if (failure) throw std::runtime_error(failure);
  }
};

// CreateInstance returns the object with a reference count of zero, and the CComPtr built in the
// return statement takes the first reference. The caller's pointer therefore decides how long the
// wrapper lives. EXPECT is used because ASSERT cannot return from a function that has a result.
ATL::CComPtr<ISyncManagerTask> wrap(const boost::shared_ptr<sync::task>& task, int direction) {
  ATL::CComObject<CSyncManagerTaskImpl>* made = nullptr;
  EXPECT_EQ(ATL::CComObject<CSyncManagerTaskImpl>::CreateInstance(&made), S_OK);
  made->Init(task, direction);
  return ATL::CComPtr<ISyncManagerTask>(made);
}

class task_object : public ComBalance {
 protected:
  // GoogleTest builds a new fixture for each test, so status, operation and failure text start
  // from their defaults every time.
  boost::shared_ptr<scripted_task> item = boost::make_shared<scripted_task>();
};

TEST_F(task_object, states_are_handed_out_in_the_hosts_order) {
  // Indexed by the engine's status, holding the host's state: status 2 must come out as 7 and
  // status 5 as 2. The numbers 0 to 9 each occur once, so no two statuses share a state.
  const int expected[] = {0, 1, 7, 8, 6, 2, 3, 4, 5, 9};
  // One wrapper serves the whole loop while the status changes behind it, so the state has to be
  // read from the item task at each call and not kept from Init.
  auto object = wrap(item, k_task_destination_in_cloud);
  for (int status = 0; status < 10; ++status) {
    SCOPED_TRACE(status);
    item->status = status;
    // No status maps to -7, so a call that succeeds without writing cannot pass for a real state.
    int state = -7;
    EXPECT_EQ(object->GetState(&state), S_OK);
    EXPECT_EQ(state, expected[status]);
  }
  for (int unknown : {-1, 10, 1000}) {
    SCOPED_TRACE(unknown);
    item->status = unknown;
    int state = -7;
    EXPECT_EQ(object->GetState(&state), S_OK);
    EXPECT_EQ(state, -7) << "an unknown status writes nothing";
  }
}

TEST_F(task_object, actions_name_the_users_side_for_either_direction) {
  struct action_case {
    int operation, cloud_destination, local_destination;
  };
  // Codes 2 to 9 form pairs that trade places with the direction: copying a file to the
  // destination is 2 when the destination is the cloud and 3 when it is local, and copying to the
  // source is the reverse. Moves share the code of the matching copy or folder creation. Codes 0,
  // 1 and 10 do not depend on the direction.
  const action_case cases[] = {
      {0, 0, 0},
      {sync::compare, 1, 1},
      {sync::copy_file_to_destination, 2, 3},
      {sync::move_file_to_destination, 2, 3},
      {sync::copy_file_to_source, 3, 2},
      {sync::delete_file_at_destination, 5, 4},
      {sync::delete_file_at_source, 4, 5},
      {sync::create_folder_at_destination, 7, 6},
      {sync::move_folder_to_destination, 7, 6},
      {sync::create_folder_at_source, 6, 7},
      {sync::delete_folder_at_destination, 9, 8},
      {sync::delete_folder_at_source, 8, 9},
      {10, 10, 10},
      {11, 10, 10},
  };
  // Both wrappers look at the same item task, so a difference between their answers comes from the
  // direction alone.
  auto to_cloud = wrap(item, k_task_destination_in_cloud);
  auto to_local = wrap(item, k_task_destination_local);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    item->operation = c.operation;
    int action = -1;
    EXPECT_EQ(to_cloud->GetAction(&action), S_OK);
    EXPECT_EQ(action, c.cloud_destination);
    EXPECT_EQ(to_local->GetAction(&action), S_OK);
    EXPECT_EQ(action, c.local_destination);
  }
  for (int unknown : {14, 99, -1}) {
    SCOPED_TRACE(unknown);
    item->operation = unknown;
    int action = -7;
    EXPECT_EQ(to_cloud->GetAction(&action), S_OK);
    EXPECT_EQ(to_local->GetAction(&action), S_OK);
    EXPECT_EQ(action, -7) << "an unknown operation writes nothing";
  }
}

TEST_F(task_object, figures_pass_through) {
  auto object = wrap(item, k_task_destination_in_cloud);
  LPWSTR path = nullptr;
  // The path is handed out in COM task memory that the caller owns, hence the CoTaskMemFree below.
  // The assertion stops the test before a missing string is compared.
  ASSERT_EQ(object->GetRelativePath(&path), S_OK);
  EXPECT_STREQ(path, L"folder\\f\u00fcr.txt");
  CoTaskMemFree(path);

  ULONGLONG value = 0;
  EXPECT_EQ(object->GetDoneBytes(&value), S_OK);
  EXPECT_EQ(value, 1234u);
  EXPECT_EQ(object->GetTotalBytes(&value), S_OK);
  EXPECT_EQ(value, 5000000000ULL);
  EXPECT_EQ(object->GetSpeed(TRUE, &value), S_OK);
  EXPECT_EQ(value, 100u);
  EXPECT_EQ(object->GetSpeed(FALSE, &value), S_OK);
  EXPECT_EQ(value, 250u);

  // Kinds 1 to 3 are asked as given, anything else as kind 0.
  const std::pair<int, int> kinds[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {-1, 0}, {1000, 0}};
  // The kind seen by the item task and the figure handed back are both checked: asking for kind 4
  // must reach the task as 0 and return 40.
  for (auto [asked, passed] : kinds) {
    SCOPED_TRACE(asked);
    int progress = -1;
    EXPECT_EQ(object->GetProgress(asked, &progress), S_OK);
    EXPECT_EQ(item->last_progress_kind, passed);
    EXPECT_EQ(progress, 40 + passed);
  }
}

TEST_F(task_object, null_outputs_and_a_missing_item_task) {
  auto object = wrap(item, k_task_destination_in_cloud);
  int number = 0;
  ULONGLONG bytes = 0;
  // The wrapper has a working item task here, so E_POINTER can only be about the missing output.
  EXPECT_EQ(object->GetRelativePath(nullptr), E_POINTER);
  EXPECT_EQ(object->GetState(nullptr), E_POINTER);
  EXPECT_EQ(object->GetAction(nullptr), E_POINTER);
  EXPECT_EQ(object->GetProgress(1, nullptr), E_POINTER);
  EXPECT_EQ(object->GetDoneBytes(nullptr), E_POINTER);
  EXPECT_EQ(object->GetSpeed(TRUE, nullptr), E_POINTER);
  EXPECT_EQ(object->GetTotalBytes(nullptr), E_POINTER);

  // Init accepts an empty task pointer. The absence is reported by the getters, as E_UNEXPECTED.
  auto empty = wrap(nullptr, k_task_destination_in_cloud);
  // Starts as a non-null junk address, so finding null afterwards proves that the getter clears
  // the output even when it fails. A caller may then free it without looking at the result.
  LPWSTR path = reinterpret_cast<LPWSTR>(0x1);
  EXPECT_EQ(empty->GetRelativePath(&path), E_UNEXPECTED);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(empty->GetState(&number), E_UNEXPECTED);
  EXPECT_EQ(empty->GetAction(&number), E_UNEXPECTED);
  EXPECT_EQ(empty->GetProgress(0, &number), E_UNEXPECTED);
  EXPECT_EQ(empty->GetDoneBytes(&bytes), E_UNEXPECTED);
  EXPECT_EQ(empty->GetSpeed(FALSE, &bytes), E_UNEXPECTED);
  EXPECT_EQ(empty->GetTotalBytes(&bytes), E_UNEXPECTED);
}

TEST_F(task_object, is_same_task_compares_the_item_tasks_behind_two_wrappers) {
  auto first = wrap(item, k_task_destination_in_cloud);
  auto second = wrap(item, k_task_destination_local);  // made at another event
  // Has the same figures as the first item task but is a separate object, so FALSE shows that
  // identity is compared and not content.
  auto other = wrap(boost::make_shared<scripted_task>(), k_task_destination_in_cloud);
  BOOL same = FALSE;
  EXPECT_EQ(first->IsSameTask(second, &same), S_OK);
  EXPECT_EQ(same, TRUE);
  EXPECT_EQ(first->IsSameTask(other, &same), S_OK);
  EXPECT_EQ(same, FALSE);
  // A missing task and a missing output both give E_INVALIDARG, unlike the getters, which answer
  // E_POINTER for a null output.
  EXPECT_EQ(first->IsSameTask(nullptr, &same), E_INVALIDARG);
  EXPECT_EQ(first->IsSameTask(second, nullptr), E_INVALIDARG);
}

// Another implementation of the interface, which IsSameTask must refuse.
class CForeignTask : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public ISyncManagerTask {
 public:
  BEGIN_COM_MAP(CForeignTask)
  COM_INTERFACE_ENTRY(ISyncManagerTask)
  END_COM_MAP()
  STDMETHOD(IsSameTask)(ISyncManagerTask*, BOOL*) override { return E_NOTIMPL; }
  // E_NOTIMPL differs from the E_INVALIDARG the test below expects, so an answer merely passed on
  // from this object would be noticed.
  STDMETHOD(GetRelativePath)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetState)(int*) override { return E_NOTIMPL; }
  STDMETHOD(GetAction)(int*) override { return E_NOTIMPL; }
  STDMETHOD(GetProgress)(int, int*) override { return E_NOTIMPL; }
  STDMETHOD(GetDoneBytes)(ULONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetSpeed)(BOOL, ULONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetTotalBytes)(ULONGLONG*) override { return E_NOTIMPL; }
};

TEST_F(task_object, is_same_task_refuses_a_foreign_object) {
  ATL::CComObject<CForeignTask>* made = nullptr;
  ASSERT_EQ(ATL::CComObject<CForeignTask>::CreateInstance(&made), S_OK);
  ATL::CComPtr<ISyncManagerTask> foreign(made);
  auto object = wrap(item, k_task_destination_in_cloud);
  // Neither TRUE nor FALSE, so a write of either value would show. A refusal must leave the output
  // as it was.
  BOOL same = 7;
  EXPECT_EQ(object->IsSameTask(foreign, &same), E_INVALIDARG);
  EXPECT_EQ(same, 7);
}

TEST_F(task_object, a_failing_call_keeps_its_text_for_error_info_until_the_next_call) {
  auto object = wrap(item, k_task_destination_in_cloud);
  // The error text is asked of the wrapper itself, which answers IErrorInfo next to the task
  // interface.
  ATL::CComQIPtr<IErrorInfo> error(object);
  ASSERT_TRUE(error);

  // The literal is split because a hex escape takes in all hex digits that follow, and the letter
  // e is one of them. The bytes C3 B6 decode to U+00F6 and C3 9F to U+00DF, the two characters
  // expected below.
  item->failure = "Gr\xc3\xb6\xc3\x9f" "e unbekannt";  // UTF-8 from the engine
  int state = 0;
  EXPECT_EQ(object->GetState(&state), E_FAIL);
  ATL::CComBSTR description;
  ASSERT_EQ(error->GetDescription(&description), S_OK);
  EXPECT_STREQ(description, L"Gr\u00f6\u00dfe unbekannt");

  item->failure = nullptr;
  EXPECT_EQ(object->GetState(&state), S_OK);
  // A second CComBSTR is used because writing through the address of a filled one would lose its
  // string without freeing it.
  ATL::CComBSTR cleared;
  ASSERT_EQ(error->GetDescription(&cleared), S_OK);
  ASSERT_NE(static_cast<BSTR>(cleared), nullptr) << "an empty text is an empty BSTR, not null";
  EXPECT_EQ(cleared.Length(), 0u);

  GUID guid{};
  EXPECT_EQ(error->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, win::iid_of<ISyncManagerTask>());
  BSTR none = nullptr;
  DWORD context = 0;
  EXPECT_EQ(error->GetSource(&none), E_NOTIMPL);
  EXPECT_EQ(error->GetHelpFile(&none), E_NOTIMPL);
  EXPECT_EQ(error->GetHelpContext(&context), E_NOTIMPL);
  EXPECT_EQ(error->GetDescription(nullptr), E_POINTER);
  EXPECT_EQ(error->GetGUID(nullptr), E_POINTER);
}

TEST_F(task_object, the_object_keeps_its_item_task_alive) {
  boost::weak_ptr<scripted_task> watch = item;
  auto object = wrap(item, k_task_destination_in_cloud);
  // From here on the wrapper holds the only owning reference; the weak pointer watches without
  // adding one.
  item.reset();
  EXPECT_FALSE(watch.expired());
  // Called on the smart pointer and not through it, which also sets it to null, so its destructor
  // does not release a second time.
  object.Release();
  EXPECT_TRUE(watch.expired());
}

TEST_F(task_object, the_task_array_wraps_each_item_task_with_its_direction) {
  ATL::CComObject<CSyncManagerTaskArrayImpl>* made = nullptr;
  ASSERT_EQ(ATL::CComObject<CSyncManagerTaskArrayImpl>::CreateInstance(&made), S_OK);
  // Held as the concrete class because AddTask is called on it directly; reading goes through
  // IComPtrArray further down.
  ATL::CComPtr<ATL::CComObject<CSyncManagerTaskArrayImpl>> array(made);
  item->operation = sync::copy_file_to_destination;
  ASSERT_EQ(array->AddTask(item, k_task_destination_in_cloud), S_OK);
  ASSERT_EQ(array->AddTask(item, k_task_destination_local), S_OK);
  EXPECT_EQ(array->AddTask(nullptr, k_task_destination_local), E_INVALIDARG);

  ATL::CComPtr<IComPtrArray> as_array;
  ASSERT_EQ(array->QueryInterface(&as_array), S_OK);
  UINT count = 0;
  ASSERT_EQ(as_array->GetCount(&count), S_OK);
  ASSERT_EQ(count, 2u);
  // The same item task was added twice, so the codes 2 and 3 can only come from the direction kept
  // with each entry. They also show that the order of adding is preserved.
  const int uploads_then_downloads[] = {2, 3};
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncManagerTask> task;
    ASSERT_EQ(as_array->GetAt(i, win::iid_of<ISyncManagerTask>(), reinterpret_cast<void**>(&task)), S_OK);
    int action = 0;
    EXPECT_EQ(task->GetAction(&action), S_OK);
    EXPECT_EQ(action, uploads_then_downloads[i]);
  }
  ATL::CComPtr<ISyncManagerTask> past_end;
  // With two entries, index 2 is the first one out of range.
  EXPECT_EQ(as_array->GetAt(2, win::iid_of<ISyncManagerTask>(), reinterpret_cast<void**>(&past_end)), E_FAIL);
}

}  // namespace
