// The task's settings: write-through to its row, what each setter does to the worker, the folders
// in volume form with the cloud root's stored name, and type changes that rewrite the rules.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/files/drives.h"
#include "syncmanager/db/default_rule_matrix.h"
#include "syncmanager/engine/rules.h"
#include "syncmanager/engine/tests/engine_test_support.h"
#include "utils/exceptions.h"

namespace {

using namespace engine_test;
using strings = std::vector<std::string>;
using task_ptr = boost::shared_ptr<sync::binding>;

// While this trigger is there, an UPDATE that reaches a row of `bindings` aborts and reads go on
// as before. A setter that returns normally under it has therefore changed no row. Later tests
// create other triggers under the same name `refuse`, so one has to be dropped before the next is
// made.
const char* const refuse_updates = "CREATE TRIGGER refuse BEFORE UPDATE ON bindings BEGIN SELECT RAISE(ABORT, 'refused'); END";

// A backup task in service, reporting to a recording host, with the cloud's root display name
// given by the test.
class settings_test : public engine_fixture {
 protected:
  // The name source goes in before the task is made, so a question about the root name during
  // loading already gets the test's answer. The lambda reads `root_name` and `root_name_fails` at
  // the time of the call, so a test can change them halfway.
  void SetUp() override {
    engine_fixture::SetUp();
    if (HasFatalFailure()) return;
    previous_root_name_ = sync::set_root_name_source([this] {
      if (root_name_fails) throw std::runtime_error("no account information");
      return root_name;
    });
    recorder = boost::make_shared<event_recorder>();
    task = task_in_service(sync::binding::backup, 0, recorder);
    // Drops the calls made while the task was put in service, so a test's first take() shows only
    // what the test caused.
    worker_calls.take();
  }
  // The task goes first, while the source it may ask is still in place. The source captures this
  // fixture and must be put back before the fixture is gone.
  void TearDown() override {
    task.reset();
    sync::set_root_name_source(previous_root_name_);
    engine_fixture::TearDown();
  }

  // Reads the row by SQL and not through the task, so a value that reached only memory or only the
  // row shows up as a difference.
  std::string column(const std::string& name) {
    return value("SELECT " + name + " FROM bindings WHERE rid = " + task->get_id());
  }
  // What the worker is asked when the task is taken out of service and given back.
  strings restart(bool alternate = false) {
    // Mode and type are read when this is called, so call it after the setter under test. After
    // set_mode(2) on the backup task it expects "make mode=2 type=3"; after a failed set_mode it
    // still expects mode=0.
    return {"stop force=0 keep=0 alternate=" + std::to_string(alternate) + " reason=0",
            "make mode=" + std::to_string(task->get_mode()) + " type=" + std::to_string(task->get_type()), "start"};
  }
  // Takes the events out of the recorder, so a second call reports only what came after the first.
  std::vector<int> event_codes() {
    std::vector<int> codes;
    for (const auto& e : recorder->take()) codes.push_back(e.code);
    return codes;
  }
  sync::binding_impl& impl() { return static_cast<sync::binding_impl&>(*task); }

  std::string root_name;
  bool root_name_fails = false;
  boost::shared_ptr<event_recorder> recorder;
  task_ptr task;

 private:
  sync::root_name_source previous_root_name_;
};

// One setting: its column, how to set it (to its new value, or to what it holds now) and how to read it.
struct setting {
  const char* column;
  // With `fresh` false the setter gets what the getter returns at that moment, which tests writing
  // an unchanged value without knowing it.
  std::function<void(sync::binding&, bool fresh)> set;
  std::function<std::string(sync::binding&)> get;
  std::string fresh;  // the new value as the row and the getter show it
};

// The text() overloads have to stand before make_setting: for plain numbers and strings the
// template finds only the ones declared ahead of it. A bool gives "1" or "0", as its column reads
// in SQL.
std::string text(bool value) { return value ? "1" : "0"; }

template <class T>
std::string text(T value) {
  return std::to_string(value);
}

// Strings need this overload, because std::to_string in the template takes numbers only. A bare
// literal would pick the template and not compile, which is why the tables wrap theirs in
// std::string.
std::string text(const std::string& value) { return value; }

// A setter whose new value is `fresh` and whose getter reads the same setting; either may be
// declared by the interface of the run's calls (binding_base), which every task is.
template <class SC, class T, class GC, class G, class V>
setting make_setting(const char* column, void (SC::*setter)(T), G (GC::*getter)(), V fresh) {
  // The setter's and the getter's class are deduced separately, since a member declared in a base
  // has a pointer of the base's type even when written &b::name. `fresh` has a type of its own
  // because the parameter may be a reference. The lambdas hold copies, so a setting outlives this
  // call.
  return {column,
          [setter, getter, fresh](sync::binding& task, bool use_fresh) {
            auto& target = static_cast<SC&>(task);
            if (use_fresh) {
              (target.*setter)(fresh);
            } else {
              (target.*setter)((static_cast<GC&>(task).*getter)());
            }
          },
          [getter](sync::binding& task) { return text((static_cast<GC&>(task).*getter)()); }, text(fresh)};
}

std::vector<setting> host_settings() {
  using b = sync::binding;
  // Each new value has to differ from what the task starts with. The two sizes, 1 << 40 and 5 <<
  // 30 (5368709120), don't fit in 32 bits, so a value cut short on its way to the row or back
  // would fail the comparison.
  return {
      make_setting("flags", &b::set_flags, &b::get_flags, 3),
      make_setting("mode", &b::set_mode, &b::get_mode, 2),
      make_setting("email_notification", &b::set_use_email_notification, &b::get_use_email_notification, true),
      make_setting("email_notification_flags", &b::set_email_notification_flags, &b::get_email_notification_flags, 0x40f),
      make_setting("email_notification_cc", &b::set_email_notification_cc, &b::get_email_notification_cc,
                   std::string("copy@example.org")),
      make_setting("device_id", &b::set_device_id, &b::get_device_id, std::string("usb:04e8-6860")),
      make_setting("custom_name", &b::set_custom_name, &b::get_custom_name, std::string("Fotos \xc3\xa9t\xc3\xa9")),
      make_setting("hidden", &b::set_hidden, &b::get_hidden, true),
      make_setting("permanent_full_sync", &b::set_permanent_full_sync_rate, &b::get_permanent_full_sync_rate,
                   std::int64_t{1} << 40),
      make_setting("errors_severity", &b::set_errors_severity, &b::get_errors_severity, 2),
      make_setting("enable_upload_cache_max", &b::enable_upload_cache, &b::get_upload_cache_enabled, true),
      make_setting("upload_cache_max", &b::set_upload_cache_max_size, &b::get_upload_cache_max_size,
                   std::int64_t{5} << 30),
  };
}

// One task goes through all settings, so earlier values stay in force: once `mode` has been set,
// the later rounds expect a worker made with mode=2.
TEST_F(settings_test, host_settings_write_through_and_restart_the_worker) {
  for (const auto& s : host_settings()) {
    SCOPED_TRACE(s.column);
    const std::string before = s.get(*task);
    const std::string row_before = column(s.column);
    // If the task already held the new value, the checks below would pass without a write, so the
    // test stops here.
    ASSERT_NE(before, s.fresh);

    // During a run: refused before anything is written; the run goes on.
    running = true;
    EXPECT_THROW(s.set(*task, true), sync::binding_busy_exception);
    running = false;
    EXPECT_EQ(column(s.column), row_before);
    EXPECT_EQ(s.get(*task), before);
    // The stop was asked for without force and refused by the running worker. No "make" or "start"
    // follows, since the old worker was never taken away.
    EXPECT_EQ(worker_calls.take(), (strings{"stop force=0 keep=0 alternate=0 reason=0 busy"}));
    EXPECT_TRUE(event_codes().empty());

    // A new value: the row and the copy take it, through a fresh worker.
    s.set(*task, true);
    EXPECT_EQ(column(s.column), s.fresh);
    EXPECT_EQ(s.get(*task), s.fresh);
    // A second task loaded from the row covers the loading side, which the first task's copy in
    // memory would hide.
    EXPECT_EQ(s.get(*reload(rid_of(task))), s.fresh);
    EXPECT_EQ(worker_calls.take(), restart());
    EXPECT_EQ(event_codes(), std::vector<int>{sync::ui_feedback::event_state_changed});

    // The same value again: no statement (a write would be refused), but still a fresh worker.
    sql(refuse_updates);
    EXPECT_NO_THROW(s.set(*task, false));
    sql("DROP TRIGGER refuse");
    EXPECT_EQ(worker_calls.take(), restart());
    EXPECT_EQ(event_codes(), std::vector<int>{sync::ui_feedback::event_state_changed});
  }
}

// The worker is stopped before the write, so a setter that throws still has to make and start a
// new one, or the task would stay out of service. With set_flags(3) refused, the getter returns
// the old flags, yet stop, make and start are recorded and the host hears of the change of state.
TEST_F(settings_test, a_failed_write_keeps_the_old_value_and_gives_the_task_back) {
  sql(refuse_updates);
  for (const auto& s : host_settings()) {
    SCOPED_TRACE(s.column);
    const std::string before = s.get(*task);
    EXPECT_THROW(s.set(*task, true), std::exception);
    EXPECT_EQ(s.get(*task), before);
    EXPECT_EQ(worker_calls.take(), restart());
    EXPECT_EQ(event_codes(), std::vector<int>{sync::ui_feedback::event_state_changed});
  }
}

// Unlike the host settings, this setter stops with force=1, so a running sync gives way and no
// busy exception comes. The new count is in the row before the new worker can use it.
TEST_F(settings_test, the_task_count_ends_a_running_sync_to_take_effect) {
  running = true;
  task->set_sym_tasks_count(9);
  running = false;
  EXPECT_EQ(column("sym_tasks_count"), "9");
  EXPECT_EQ(task->get_sym_tasks_count(), 9);
  EXPECT_EQ(worker_calls.take(), (strings{"stop force=1 keep=0 alternate=1 reason=0", "make mode=0 type=3", "start"}));
  EXPECT_EQ(event_codes(), std::vector<int>{sync::ui_feedback::event_state_changed});
}

TEST_F(settings_test, enabling_and_disabling) {
  // The steps build on each other. The first leaves the task without a worker, so the second has
  // none to stop and records only make and start. The third leaves the worker in place, so the
  // fourth has nothing to make. Row and getter change in all four.
  const struct {
    const char* what;
    bool enabled;
    bool restart_worker;
    strings calls;
    std::vector<int> events;
  } steps[] = {
      {"disabled with restart: stopped, none made", false, true,
       {"stop force=0 keep=0 alternate=1 reason=0"}, {sync::ui_feedback::event_state_changed}},
      {"enabled with restart: a worker again", true, true, {"make mode=0 type=3", "start"},
       {sync::ui_feedback::event_state_changed}},
      {"disabled without restart: the worker runs on", false, false, {}, {}},
      {"enabled without restart", true, false, {}, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    task->set_enabled(step.enabled, step.restart_worker);
    EXPECT_EQ(column("enabled"), text(step.enabled));
    EXPECT_EQ(task->get_enabled(), step.enabled);
    EXPECT_EQ(worker_calls.take(), step.calls);
    EXPECT_EQ(event_codes(), step.events);
  }
  // Without restart the setter does not wait for a run either.
  running = true;
  // The task still has its worker from the steps above. Disabling without restart goes through
  // during the run, while enabling with restart has to stop that worker, is refused as busy and
  // leaves `enabled` at 0.
  task->set_enabled(false, false);
  EXPECT_EQ(column("enabled"), "0");
  EXPECT_THROW(task->set_enabled(true, true), sync::binding_busy_exception);
  running = false;
  EXPECT_FALSE(task->get_enabled());
}

// The values a running sync records: they leave its worker alone.
struct result_setting {
  setting value;
  bool memory_first;  // a failed write still leaves the new value in memory
};

std::vector<result_setting> result_settings() {
  using b = sync::binding;
  using bb = sync::binding_base;
  // Written out by hand because the setter is called on binding_impl: the lambda casts the task
  // down, so it must be given a binding_impl.
  auto log_id = setting{"last_sync_log_id",
                        [](sync::binding& task, bool fresh) {
                          auto& impl = static_cast<sync::binding_impl&>(task);
                          impl.set_last_sync_log_id(fresh ? "20261214021500" : impl.get_last_sync_log_id());
                        },
                        [](sync::binding& task) { return task.get_last_sync_log_id(); }, "20261214021500"};
  // set_enabled takes a second argument, which make_setting cannot pass. It is false here, so the
  // worker is left alone; the new value is "disabled", shown as "0".
  auto disable = setting{"enabled", [](sync::binding& task, bool fresh) { task.set_enabled(fresh ? false : task.get_enabled(), false); },
                         [](sync::binding& task) { return text(task.get_enabled()); }, "0"};
  // Disabling stands last, so the other values are set while the task is enabled. The byte counts,
  // 1 << 33 and 3 << 33, again need more than 32 bits.
  return {
      {make_setting("last_sync_time", &bb::set_last_sync_time, &b::get_last_sync_time, std::int64_t{1765678500}), false},
      {make_setting("last_sync_result", &bb::set_last_sync_result, &b::get_last_sync_result, 5), true},
      {log_id, false},
      {make_setting("last_sync_transferred_bytes_src", &bb::set_last_sync_transferred_bytes_src,
                    &b::get_last_sync_transferred_bytes_src, std::int64_t{1} << 33),
       false},
      {make_setting("last_sync_transferred_bytes_dst", &bb::set_last_sync_transferred_bytes_dst,
                    &b::get_last_sync_transferred_bytes_dst, std::int64_t{3} << 33),
       false},
      {make_setting("prev_errors_count", &b::set_prev_errors_count, &b::get_prev_errors_count, 9), false},
      {make_setting("last_stop_sync_reason", &b::set_last_stop_sync_reason, &b::get_last_stop_sync_reason, 0x10002), true},
      {disable, false},
  };
}

// The run lasts through the whole loop. A setter that asked for a stop would leave a "busy" entry,
// so the empty list at the end covers all of them at once.
TEST_F(settings_test, result_setters_leave_a_running_sync_alone) {
  running = true;
  for (const auto& r : result_settings()) {
    const auto& s = r.value;
    SCOPED_TRACE(s.column);
    s.set(*task, true);
    EXPECT_EQ(column(s.column), s.fresh);
    EXPECT_EQ(s.get(*task), s.fresh);
    sql(refuse_updates);
    EXPECT_NO_THROW(s.set(*task, false));
    sql("DROP TRIGGER refuse");
  }
  running = false;
  EXPECT_EQ(worker_calls.take(), strings{});
  EXPECT_TRUE(event_codes().empty());
}

// The row stays old for all of them, but memory differs. A refused set_last_sync_result(5) still
// makes the getter return 5 while the column keeps its old value; a refused
// set_prev_errors_count(9) leaves both as they were.
TEST_F(settings_test, a_failed_result_write_keeps_memory_old_but_for_result_and_stop_reason) {
  sql(refuse_updates);
  for (const auto& r : result_settings()) {
    const auto& s = r.value;
    SCOPED_TRACE(s.column);
    const std::string row_before = column(s.column);
    const std::string before = s.get(*task);
    EXPECT_THROW(s.set(*task, true), std::exception);
    EXPECT_EQ(column(s.column), row_before);
    EXPECT_EQ(s.get(*task), r.memory_first ? s.fresh : before);
  }
  EXPECT_EQ(worker_calls.take(), strings{});
}

// ---- folders --------------------------------------------------------------------------------------

// The task's folders on drive L:, which the test can move to another letter or take away.
class folder_test : public settings_test {
 protected:
  void SetUp() override {
    settings_test::SetUp();
    // The return in the base's SetUp leaves only that function, so the check is needed again
    // before the drive is touched.
    if (HasFatalFailure()) return;
    make_folder("left/photos");
    mount(L"L:");
    volume = win::find_drive(L"L:")->volume_path();
  }
  // The drive stands on a folder of the fixture, so it is let go before the base takes the fixture
  // down.
  void TearDown() override {
    drive.reset();
    settings_test::TearDown();
  }
  // The old letter goes before the new one is made; assigning alone would build the new drive
  // while the old one still existed. Both letters lead to the same host folder, so `volume` stays
  // right after a move.
  void mount(const wchar_t* letter) {
    drive.reset();
    drive = std::make_unique<win::scoped_drive>(letter, host("left"));
  }
  long long states() { return count("SELECT COUNT(*) FROM state WHERE binding_id = " + task->get_id()); }

  std::unique_ptr<win::scoped_drive> drive;
  std::wstring volume;  // "\\?\Volume{...}\" of L:'s folder
};

TEST_F(folder_test, a_drive_folder_is_stored_in_volume_form_and_read_at_the_current_letter) {
  const struct {
    const char* column;
    void (sync::binding::*set)(const win::path&);
    win::path (sync::binding::*get)();
  } sides[] = {{"src_path", &sync::binding::set_src_path, &sync::binding::get_src_path},
               {"dst_path", &sync::binding::set_dst_path, &sync::binding::get_dst_path}};
  // Each round mounts L: again, because the round before ended with the folder mounted nowhere.
  for (const auto& side : sides) {
    SCOPED_TRACE(side.column);
    mount(L"L:");
    ((*task).*side.set)(win::path(L"L:\\photos\\2026"));
    EXPECT_EQ(column(side.column), win::wide_to_utf8(volume + L"photos\\2026"));
    EXPECT_EQ(((*task).*side.get)(), win::path(L"L:\\photos\\2026"));

    // The volume moves to another letter: the task follows it, and so does a task loaded afresh.
    mount(L"M:");
    // Nothing was written since the move, so the letter has to be worked out when the getter is
    // called: the row still holds the volume form and only the answer goes from L: to M:.
    EXPECT_EQ(((*task).*side.get)(), win::path(L"M:\\photos\\2026"));
    auto loaded = reload(rid_of(task));
    EXPECT_EQ(((*loaded).*side.get)(), win::path(L"M:\\photos\\2026"));

    // Mounted nowhere: the getter says so; the rest of the task reads on.
    drive.reset();
    EXPECT_THROW(((*task).*side.get)(), utils::device_not_found_exception);
    EXPECT_THROW(((*loaded).*side.get)(), utils::device_not_found_exception);
    EXPECT_EQ(task->get_type(), sync::binding::backup);
  }
}

// A network share, a path without a drive letter and a letter that leads nowhere come back exactly
// as given, from the task and from a fresh load. The last case needs Q: to be unmapped on the
// machine running the test.
TEST_F(folder_test, folders_that_have_no_volume_form_are_stored_as_given) {
  const struct {
    const wchar_t* path;
    const char* stored;
  } cases[] = {
      {L"\\\\nas\\share\\backup", "\\\\nas\\share\\backup"},
      {L"\\Backups\\2026", "\\Backups\\2026"},
      {L"Q:\\unmapped\\x", "Q:\\unmapped\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    task->set_dst_path(win::path(c.path));
    EXPECT_EQ(column("dst_path"), c.stored);
    EXPECT_EQ(task->get_dst_path(), win::path(c.path));
    EXPECT_EQ(reload(rid_of(task))->get_dst_path(), win::path(c.path));
  }
}

TEST_F(folder_test, a_changed_folder_or_item_name_forgets_the_item_states) {
  task->set_src_path(win::path(L"L:\\photos"));
  task->set_dst_path(win::path(L"\\Backups"));
  task->set_item_name(win::path(L"2026"));
  // Clears the calls of the three setters above; otherwise the first case would find them in front
  // of its own.
  worker_calls.take();
  // The source as the row holds it. Giving this form counts as the same folder as L:\photos, so
  // the comparison must not be made on the text the caller passed in.
  const std::wstring stored_src = volume + L"photos";
  const struct {
    const char* what;
    std::function<void()> change;
    bool kept;
  } cases[] = {
      {"the same source", [&] { task->set_src_path(win::path(L"L:\\photos")); }, true},
      {"the same source in volume form", [&] { task->set_src_path(win::path(stored_src)); }, true},
      {"the same destination", [&] { task->set_dst_path(win::path(L"\\Backups")); }, true},
      {"the same item name", [&] { task->set_item_name(win::path(L"2026")); }, true},
      {"another source", [&] { task->set_src_path(win::path(L"L:\\other")); }, false},
      {"another destination", [&] { task->set_dst_path(win::path(L"\\Archive")); }, false},
      {"another item name", [&] { task->set_item_name(win::path(L"2025")); }, false},
  };
  // The unchanged values come first, because the later cases really move the task and "the same
  // source" would no longer be the same.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    task->create_item_state(L"a.txt", 1, 2, 3, 4);
    task->create_item_state(L"docs\\b.txt");
    ASSERT_EQ(states(), 2);
    c.change();
    EXPECT_EQ(states(), c.kept ? 2 : 0);
    // Either way the task went through a fresh worker.
    EXPECT_EQ(worker_calls.take(), restart());
    // Rows kept by an unchanged value would otherwise still be there when the next round creates
    // its two and expects exactly two.
    sql("DELETE FROM state");
  }
  EXPECT_EQ(column("item_name"), "2025");
}

TEST_F(folder_test, a_failed_change_keeps_folder_and_item_states) {
  task->set_src_path(win::path(L"L:\\photos"));
  task->set_dst_path(win::path(L"\\Backups"));
  task->create_item_state(L"a.txt");
  worker_calls.take();
  const struct {
    const char* what;
    // UPDATE OF limits the trigger to statements that set the named column, so each case fails at
    // the write of its own setting.
    const char* trigger;  // empty: the account's information cannot be had
    std::function<void()> change;
  } cases[] = {
      {"source refused", "BEFORE UPDATE OF src_path ON bindings", [&] { task->set_src_path(win::path(L"L:\\x")); }},
      {"destination refused", "BEFORE UPDATE OF dst_path ON bindings", [&] { task->set_dst_path(win::path(L"\\x")); }},
      {"item name refused", "BEFORE UPDATE OF item_name ON bindings", [&] { task->set_item_name(win::path(L"x")); }},
      {"no root name", "", [&] { task->set_dst_path(win::path(L"\\x")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.trigger) sql(std::string("CREATE TRIGGER refuse ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The name source fails only around the change itself, so the getters checked afterwards don't
    // run into the same error.
    root_name_fails = !*c.trigger;
    EXPECT_ANY_THROW(c.change());
    root_name_fails = false;
    if (*c.trigger) sql("DROP TRIGGER refuse");
    // The item states belong to the old folder, which still holds, so forgetting them must not
    // outlast the failed write: the one state created above has to be there still.
    EXPECT_EQ(states(), 1);
    EXPECT_EQ(task->get_src_path(), win::path(L"L:\\photos"));
    EXPECT_EQ(task->get_dst_path(), win::path(L"\\Backups"));
    EXPECT_EQ(task->get_item_name(), win::path());
    EXPECT_EQ(column("dst_path"), "\\Backups");
    // Even the case that fails on the root name, not on a write, has stopped the worker by then
    // and must give the task a new one.
    EXPECT_EQ(worker_calls.take(), restart());
  }
}

// The row holds a fixed name, so it does not depend on the account: "Meine Cloud\docs" is stored
// with the fixed name in front, and loading puts in whatever name the source gives then.
TEST_F(folder_test, the_cloud_roots_name_is_stored_as_quillmere_and_loaded_as_the_current_name) {
  root_name = "Meine Cloud";
  task->set_dst_path(win::path(L"Meine Cloud\\docs"));
  EXPECT_EQ(column("dst_path"), "Quillmere\\docs");
  EXPECT_EQ(task->get_dst_path(), win::path(L"Meine Cloud\\docs"));

  const struct {
    const char* name;
    const wchar_t* loaded;
  } loads[] = {
      {"Other Drive", L"Other Drive\\docs"},  // the account signed in at loading
      {"", L"Quillmere\\docs"},               // no name: as stored
  };
  // The row is the same in both rounds; only the name changes between loads, so the difference
  // comes from decoding alone.
  for (const auto& load : loads) {
    SCOPED_TRACE(load.name);
    root_name = load.name;
    EXPECT_EQ(reload(rid_of(task))->get_dst_path(), win::path(load.loaded));
  }

  // With an empty name, nothing is replaced on the way in either.
  root_name = "";
  task->set_dst_path(win::path(L"Meine Cloud\\x"));
  EXPECT_EQ(column("dst_path"), "Meine Cloud\\x");
}

TEST(root_name_test, only_a_leading_exact_name_is_replaced) {
  std::string name;
  // The source refers to the local `name`, so setting that variable is enough to change the
  // answer, and the source must be replaced before the function returns.
  auto previous = sync::set_root_name_source([&] { return name; });
  const struct {
    const char* name;
    const char* text;
    const char* encoded;
  } encodings[] = {
      {"My Cloud", "My Cloud\\a", "Quillmere\\a"},
      {"My Cloud", "My Cloud", "Quillmere"},
      {"My Cloud", "my cloud\\a", "my cloud\\a"},      // case counts
      {"My Cloud", "\\My Cloud\\a", "\\My Cloud\\a"},  // only at the start
      {"My Cloud", "My Clou", "My Clou"},
      {"", "My Cloud\\a", "My Cloud\\a"},
      {"My Cloud", "", ""},
  };
  // The name must match from the first character, case included. "My Cloud\a" has its first eight
  // characters replaced and keeps "\a"; "My Clou" is one character short and stays. An empty name
  // matches nothing, although every text begins with it.
  for (const auto& e : encodings) {
    SCOPED_TRACE(e.text);
    name = e.name;
    EXPECT_EQ(sync::encode_root_name(e.text), e.encoded);
  }
  const struct {
    const char* name;
    const char* stored;
    const char* decoded;
  } decodings[] = {
      {"My Cloud", "Quillmere\\a", "My Cloud\\a"},
      {"My Cloud", "Quillmere", "My Cloud"},
      {"My Cloud", "quillmere\\a", "quillmere\\a"},
      {"My Cloud", "\\Quillmere\\a", "\\Quillmere\\a"},
      {"", "Quillmere\\a", "Quillmere\\a"},
  };
  // Decoding is the mirror image: the stored name is replaced only at the start and in its exact
  // case, and an empty account name leaves it standing.
  for (const auto& d : decodings) {
    SCOPED_TRACE(d.stored);
    name = d.name;
    EXPECT_EQ(sync::decode_root_name(d.stored), d.decoded);
  }
  // A text without the stored name loads even while the account's information cannot be had.
  sync::set_root_name_source([]() -> std::string { throw std::runtime_error("no account information"); });
  // Decoding asks for the account's name only once it has found the stored one, so tasks on local
  // volumes load without it. Encoding has to know the name before it can compare, so it fails even
  // for "\a".
  EXPECT_EQ(sync::decode_root_name("\\\\?\\Volume{x}\\a"), "\\\\?\\Volume{x}\\a");
  EXPECT_THROW(sync::decode_root_name("Quillmere\\a"), std::runtime_error);
  EXPECT_THROW(sync::encode_root_name("\\a"), std::runtime_error);
  sync::set_root_name_source(previous);
}

// ---- type changes ----------------------------------------------------------------------------------

class type_test : public settings_test {
 protected:
  // The task's stored rules, row by row; cells without a row stay -1.
  sync::rule_matrix stored_rules() {
    sync::rule_matrix matrix;
    // No cell of the default rules is expected to be -1, so a missing row makes the comparison
    // fail instead of passing as a rule. at() throws if a stored state lies outside the matrix.
    for (auto& line : matrix) line.fill(-1);
    for (const auto& r : rows("SELECT src_state, dst_state, result_action FROM rules WHERE binding_id = " + task->get_id()))
      matrix.at(std::stoi(r[0])).at(std::stoi(r[1])) = std::stoi(r[2]);
    return matrix;
  }
  // Reads what the task decides with, all 49 pairs, apart from the stored rows, since a failed
  // type change could leave the two different.
  sync::rule_matrix matrix_in_memory() {
    sync::rule_matrix matrix;
    auto rules = task->get_rules();
    for (int src = 0; src < 7; ++src)
      for (int dst = 0; dst < 7; ++dst) matrix[src][dst] = rules->get_action(src, dst);
    return matrix;
  }
  // A backup task whose rule for (0, 5) the user changed from 6 to 2.
  sync::rule_matrix customise() {
    // set_action writes through at once, so the rows differ from the defaults in this one cell,
    // and the tests can tell kept rules from rewritten ones. It causes no worker call or event:
    // tests that call this first go on to expect empty lists.
    task->get_rules()->set_action(0, 5, 2);
    auto custom = *sync::default_rule_matrix(sync::binding::backup);
    custom[0][5] = 2;
    EXPECT_EQ(stored_rules(), custom);
    return custom;
  }
};

// The user's 2 at (0, 5) is lost with the rest: rows and memory both equal the defaults of type 2.
// The worker is made with type=2, so it must come after the change.
TEST_F(type_test, a_new_type_replaces_every_rule_by_its_defaults) {
  customise();
  task->set_type(sync::binding::synchronization);
  EXPECT_EQ(column("type"), "2");
  EXPECT_EQ(task->get_type(), sync::binding::synchronization);
  EXPECT_EQ(stored_rules(), *sync::default_rule_matrix(2));
  EXPECT_EQ(matrix_in_memory(), *sync::default_rule_matrix(2));
  EXPECT_EQ(worker_calls.take(), (strings{"stop force=0 keep=0 alternate=0 reason=0", "make mode=0 type=2", "start"}));
  EXPECT_EQ(event_codes(), std::vector<int>{sync::ui_feedback::event_state_changed});
}

TEST_F(type_test, the_same_type_keeps_custom_rules) {
  const auto custom = customise();
  sql(refuse_updates);
  // Both triggers are in force together, so this one needs a name of its own. With updates refused
  // on both tables, set_type can only succeed if it leaves rules and type unwritten.
  sql("CREATE TRIGGER refuse_rules BEFORE UPDATE ON rules BEGIN SELECT RAISE(ABORT, 'refused'); END");
  task->set_type(sync::binding::backup);
  EXPECT_EQ(stored_rules(), custom);
  EXPECT_EQ(matrix_in_memory(), custom);
  EXPECT_EQ(worker_calls.take(), restart());
}

// The argument is checked before the worker is stopped. A busy task or a failed write leaves at
// least a stop in the record; here there is neither a call nor an event.
TEST_F(type_test, types_without_defaults_are_refused_before_anything_happens) {
  const auto custom = customise();
  for (int type : {0, 8, -1, 100}) {
    SCOPED_TRACE(type);
    expect_refused({{[&] { task->set_type(type); }, "binding_impl::set_type(): Invalid argument"}});
    EXPECT_EQ(column("type"), "3");
    EXPECT_EQ(stored_rules(), custom);
  }
  EXPECT_EQ(worker_calls.take(), strings{});
  EXPECT_TRUE(event_codes().empty());
}

// Rules and type have to change together or not at all. RAISE(ABORT) undoes only the statement it
// stops, so rows written by earlier statements come back only if the whole change is rolled back.
TEST_F(type_test, a_failed_change_leaves_rules_and_type_as_they_were) {
  const auto custom = customise();
  const struct {
    const char* what;
    const char* trigger;
  } failures[] = {
      {"fourth row of rules", "BEFORE UPDATE ON rules WHEN NEW.src_state = 3"},
      {"the type itself", "BEFORE UPDATE OF type ON bindings"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.what);
    sql(std::string("CREATE TRIGGER refuse ") + failure.trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(task->set_type(sync::binding::move), std::exception);
    sql("DROP TRIGGER refuse");
    EXPECT_EQ(column("type"), "3");
    EXPECT_EQ(task->get_type(), sync::binding::backup);
    EXPECT_EQ(stored_rules(), custom);
    // What the task decides with is what is stored, not the half-written matrix.
    EXPECT_EQ(matrix_in_memory(), custom);
    EXPECT_EQ(worker_calls.take(), restart());
  }
  // And a later change goes through whole.
  task->set_type(sync::binding::move);
  // The failures above must leave nothing behind that blocks or mixes with a later change: the
  // rows now equal the defaults of type 5, with no trace of the custom cell.
  EXPECT_EQ(stored_rules(), *sync::default_rule_matrix(5));
}

}  // namespace
