// The update framework with recording steps and a recording user interface: call sequences,
// progress mapping, retries, cancellation, rollback order and the exceptions a run ends with.
#include <deque>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "reporter/setup/setup.h"

namespace {

using log_t = std::vector<std::string>;

// Answers is_cancelled and ask_retry from scripts (false once a script is used up) and records
// every call in the shared log.
class recording_ui : public setup::setup_ui {
 public:
  // The log is held by reference, so it has to outlive this object. In run() it belongs to the
  // result, which is declared before the interface and the runner.
  explicit recording_ui(log_t& log) : log_(log) {}
  // Each question takes one answer from the front. Retries {true, true, false} grant two retries
  // and refuse the third.
  std::deque<bool> retries;
  std::deque<bool> cancels;

  void reserved_notify_1() override { log_.push_back("reserved 1"); }
  void reserved_notify_2() override { log_.push_back("reserved 2"); }
  // The answer is true here and 1313 in the other query, values a forwarding layer would not
  // return by accident. The wrapper test relies on that.
  bool reserved_query_3() override {
    log_.push_back("reserved 3");
    return true;
  }
  bool ask_retry(unsigned stage, const setup::setup_exception& failure) override {
    // The question is logged before the script is consulted, so it appears in the log even when
    // the answer comes from an empty script.
    log_.push_back("retry " + std::to_string(stage) + " " + failure.what());
    return next(retries);
  }
  void step_result(unsigned stage, int result) override {
    log_.push_back("result " + std::to_string(stage) + " " + std::to_string(result));
  }
  void set_title(const std::string& title) override { log_.push_back("title " + title); }
  void set_position(int position) override { log_.push_back("pos " + std::to_string(position)); }
  void set_status(const setup::status& status) override {
    log_.push_back("status " + std::to_string(status.number) + ":" + status.text);
  }
  void set_range(int minimum, int maximum) override {
    log_.push_back("range " + std::to_string(minimum) + " " + std::to_string(maximum));
  }
  void set_stage(unsigned stage) override { log_.push_back("stage " + std::to_string(stage)); }
  void allow_cancel(bool allow) override { log_.push_back(std::string("cancel ") + (allow ? "1" : "0")); }
  void reserved_notify_12() override { log_.push_back("reserved 12"); }
  std::intptr_t reserved_query_13() override {
    log_.push_back("reserved 13");
    return 1313;
  }
  bool is_cancelled() override {
    log_.push_back("cancelled?");
    return next(cancels);
  }

 private:
  // Pops the next scripted answer. An empty script answers false, meaning no retry and no
  // cancellation, so a test only needs to script the answers up to the last one that matters.
  static bool next(std::deque<bool>& script) {
    if (script.empty()) return false;
    const bool answer = script.front();
    script.pop_front();
    return answer;
  }
  log_t& log_;
};

// What one attempt of a step does: "ok" reports position 50 and ends; the others throw.
enum class outcome { ok, fails, install_retryable, install_final, no_new_version, cancels, std_failure };

// A step that plays back a list of outcomes and writes to the same log as the user interface.
// Sharing one log is what lets a test check the order between the framework's calls and the step's
// own.
class recording_step : public setup::setup_step {
 public:
  recording_step(log_t& log, std::string name, unsigned stage, bool cancelable, std::vector<outcome> attempts)
      : log_(log), name_(std::move(name)), stage_(stage), cancelable_(cancelable), attempts_(std::move(attempts)) {}

  bool is_cancelable() override { return cancelable_; }
  unsigned get_stage() override { return stage_; }
  std::string get_name() override { return name_; }
  // A retry executes the same step object again, so attempt_ advances from one attempt to the
  // next. With {fails, fails, ok} the first two calls throw and the third reports its position.
  void execute(const std::shared_ptr<setup::setup_ui>& ui) override {
    log_.push_back("execute " + name_);
    // Attempts beyond the end of the list succeed, which also keeps the index in range when the
    // framework executes the step more often than was scripted.
    const outcome now = attempt_ < attempts_.size() ? attempts_[attempt_] : outcome::ok;
    // The count moves on before the switch because most outcomes leave by an exception. Counted
    // afterwards, a failing attempt would repeat forever under retries.
    ++attempt_;
    switch (now) {
      case outcome::ok:
        // This is a position on the step's own scale of 0 to 100. The outer interface sees it
        // mapped into the step's share, so for a share of 30 to 100 it is logged as 65.
        ui->set_position(50);
        return;
      case outcome::fails:
        throw setup::setup_exception(name_ + " failed");
      case outcome::install_retryable:
        // The two install outcomes differ only in their flags: with 0x2 the framework asks for a
        // retry, with 0x1 it reports the result and goes straight to the rollback.
        throw setup::general_install_exception(0x2, name_ + " install");
      case outcome::install_final:
        throw setup::general_install_exception(0x1, name_ + " install");
      case outcome::no_new_version:
        throw setup::new_version_unavailable_exception();
      case outcome::cancels:
        throw setup::cancelled_exception();
      case outcome::std_failure:
        // A std::runtime_error is not a setup_exception, so it takes the framework's path for
        // foreign exceptions: neither a result nor a retry question is logged.
        throw std::runtime_error("outside");
    }
  }
  // Leaves attempt_ alone and does not look at how the attempt ended, because the framework calls
  // it once for each attempt that was started, failed ones included. The position 50 shows that
  // rollback progress is mapped into the share too.
  void rollback(const std::shared_ptr<setup::setup_ui>& ui) override {
    log_.push_back("rollback " + name_);
    ui->set_position(50);
  }

 private:
  log_t& log_;
  std::string name_;
  unsigned stage_;
  bool cancelable_;
  std::vector<outcome> attempts_;
  std::size_t attempt_ = 0;
};

// One row of a scripted run. The weights in each case add up to 100, so they can be read directly
// as widths: 30 and 70 give the shares 0 to 30 and 30 to 100.
struct step_spec {
  std::string name;
  unsigned stage;
  bool cancelable;
  unsigned weight;
  std::vector<outcome> attempts;
};

struct run_result {
  log_t log;
  std::string thrown;  // the exception's type, "" when the run ended normally
  std::string what;
};

// Builds a fresh interface, runner and set of steps for the given scripts, runs them and turns the
// way the run ended into two strings. The deques are taken by value because answering the
// questions uses them up.
run_result run(const std::vector<step_spec>& steps, std::deque<bool> retries = {}, std::deque<bool> cancels = {}) {
  run_result result;
  // The interface and the steps write straight into result.log, so the calls made before an
  // exception are still there after it is caught.
  auto ui = std::make_shared<recording_ui>(result.log);
  ui->retries = std::move(retries);
  ui->cancels = std::move(cancels);
  setup::setup_impl runner;
  for (const auto& s : steps)
    runner.add_step(std::make_shared<recording_step>(result.log, s.name, s.stage, s.cancelable, s.attempts), s.weight);
  // The specific types are caught ahead of setup_exception. A cancellation is also a
  // setup_exception, so with the base first it would be labelled "setup" and the expected types
  // could not be told apart.
  try {
    runner.run(ui);
  } catch (const setup::cancelled_exception& e) {
    result.thrown = "cancelled";
    result.what = e.what();
  } catch (const setup::new_version_unavailable_exception& e) {
    result.thrown = "new_version_unavailable";
    result.what = e.what();
  } catch (const setup::general_install_exception& e) {
    result.thrown = "general_install";
    result.what = e.what();
  } catch (const setup::setup_exception& e) {
    result.thrown = "setup";
    result.what = e.what();
  } catch (const std::exception& e) {
    result.thrown = "std";
    result.what = e.what();
  }
  return result;
}

// The calls that open one attempt of a step whose share starts at `start`.
log_t opening(const std::string& name, unsigned stage, bool cancelable, int start) {
  // These six calls repeat in full on each retry, starting from the same position, so a retried
  // attempt begins with its progress set back to the start of the share.
  return {"title " + name, "stage " + std::to_string(stage), std::string("cancel ") + (cancelable ? "1" : "0"),
          "status 0:", "pos " + std::to_string(start), "execute " + name};
}
// A successful attempt over [start, end]: its own 50, then the framework's 100 and the result.
log_t success(const std::string& name, unsigned stage, bool cancelable, int start, int end) {
  log_t calls = opening(name, stage, cancelable, start);
  // The middle is computed in integers: a share of 30 to 100 gives 30 + 70 / 2 = 65, and one of 0
  // to 30 gives 15. The closing result 0 stands for success.
  for (const std::string& line : {"pos " + std::to_string(start + (end - start) / 2), "pos " + std::to_string(end),
                                  "result " + std::to_string(stage) + " 0"})
    calls.push_back(line);
  return calls;
}
// The rollback of one attempt over [start, end]: from its end, its own 50, to its start.
log_t rollback(const std::string& name, int start, int end) {
  // Progress runs backwards here. A share of 40 to 100 gives 100, then 70 from the step itself,
  // then 40, where the rollback of the step before it begins.
  return {"pos " + std::to_string(end), "rollback " + name, "pos " + std::to_string(start + (end - start) / 2),
          "pos " + std::to_string(start)};
}
log_t join(std::initializer_list<log_t> parts) {
  log_t all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Logged before the first question about cancellation, and the complete log of a run without
// steps.
const log_t k_start = {"stage 0", "pos 0"};
// Logged once per run, ahead of the first rollback, however many attempts follow. It appears even
// when no attempt was started and nothing has to be undone.
const log_t k_rolling_back = {"cancel 0", "stage 2"};

// Cancellation is asked about before and after each step, hence two questions in a row between A
// and B, but not between the retries of one step. A failed attempt reports result 1 under the
// step's own stage, while "no new version" reports result 2 under stage 1 even though that step's
// stage is 7.
TEST(SetupRun, CallSequencesPositionsResultsAndRollbacks) {
  const struct {
    const char* what;
    std::vector<step_spec> steps;
    std::deque<bool> retries, cancels;
    // The complete log, compared entry by entry, so an extra, missing or reordered call fails the
    // case.
    log_t expected;
    std::string thrown, text;
  } cases[] = {
      {"no steps", {}, {}, {}, k_start, "", ""},
      {"weights 30 and 70: the second step's 0-100 reach the outer interface as 30-100",
       {{"A", 5, true, 30, {outcome::ok}}, {"B", 6, false, 70, {outcome::ok}}},
       {},
       {},
       join({k_start, {"cancelled?"}, success("A", 5, true, 0, 30), {"cancelled?", "cancelled?"},
             success("B", 6, false, 30, 100), {"cancelled?"}}),
       "",
       ""},
      {"a step failing twice, retried, then succeeding",
       {{"A", 3, true, 100, {outcome::fails, outcome::fails, outcome::ok}}},
       {true, true},
       {},
       join({k_start, {"cancelled?"}, opening("A", 3, true, 0), {"result 3 1", "retry 3 A failed"},
             opening("A", 3, true, 0), {"result 3 1", "retry 3 A failed"}, success("A", 3, true, 0, 100),
             {"cancelled?"}}),
       "",
       ""},
      {"failing three times with the third retry refused: three rollbacks, newest first",
       {{"A", 4, true, 40, {outcome::ok}}, {"B", 3, true, 60, {outcome::fails, outcome::fails, outcome::fails}}},
       {true, true, false},
       {},
       join({k_start, {"cancelled?"}, success("A", 4, true, 0, 40), {"cancelled?", "cancelled?"},
             opening("B", 3, true, 40), {"result 3 1", "retry 3 B failed"}, opening("B", 3, true, 40),
             {"result 3 1", "retry 3 B failed"}, opening("B", 3, true, 40), {"result 3 1", "retry 3 B failed"},
             k_rolling_back, rollback("B", 40, 100), rollback("B", 40, 100), rollback("B", 40, 100),
             rollback("A", 0, 40)}),
       "setup",
       "B failed"},
      {"cancelled before the second step",
       {{"A", 5, true, 30, {outcome::ok}}, {"B", 6, true, 70, {outcome::ok}}},
       {},
       {false, true},
       join({k_start, {"cancelled?"}, success("A", 5, true, 0, 30), {"cancelled?"}, k_rolling_back,
             rollback("A", 0, 30)}),
       "cancelled",
       "Operation canceled"},
      {"no new version: result (1, 2), rollback, the exception on",
       {{"A", 7, true, 100, {outcome::no_new_version}}},
       {true},
       {},
       join({k_start, {"cancelled?"}, opening("A", 7, true, 0), {"result 1 2"}, k_rolling_back,
             rollback("A", 0, 100)}),
       "new_version_unavailable",
       ""},
      {"a cancellation inside a step is never offered for a retry",
       {{"A", 3, true, 100, {outcome::cancels}}},
       {true},
       {},
       join({k_start, {"cancelled?"}, opening("A", 3, true, 0), k_rolling_back, rollback("A", 0, 100)}),
       "cancelled",
       "Operation canceled"},
      {"an installation failure is offered again only when it may be retried",
       {{"A", 3, true, 100, {outcome::install_retryable, outcome::install_final}}},
       {true, true},
       {},
       join({k_start, {"cancelled?"}, opening("A", 3, true, 0), {"result 3 1", "retry 3 A install"},
             opening("A", 3, true, 0), {"result 3 1"}, k_rolling_back, rollback("A", 0, 100), rollback("A", 0, 100)}),
       "general_install",
       "A install"},
      {"an exception from outside the family: no result, no retry, rolled back and thrown on",
       {{"A", 3, true, 100, {outcome::std_failure}}},
       {true},
       {},
       join({k_start, {"cancelled?"}, opening("A", 3, true, 0), k_rolling_back, rollback("A", 0, 100)}),
       "std",
       "outside"},
  };
  for (const auto& c : cases) {
    const run_result r = run(c.steps, c.retries, c.cancels);
    EXPECT_EQ(r.log, c.expected) << c.what;
    EXPECT_EQ(r.thrown, c.thrown) << c.what;
    EXPECT_EQ(r.what, c.text) << c.what;
  }
}

TEST(SetupRun, ACancellationSeenBeforeTheFirstStepRunsNothing) {
  // The single scripted true answers the question asked before A, so the log holds neither a title
  // nor a rollback of A. An attempt that never began is not undone.
  const run_result r = run({{"A", 5, true, 100, {outcome::ok}}}, {}, {true});
  EXPECT_EQ(r.log, join({k_start, {"cancelled?"}, k_rolling_back}));
  EXPECT_EQ(r.thrown, "cancelled");
}

TEST(SetupUiWrapper, MapsPositionsIntoItsShareAndPassesEverythingElseOn) {
  log_t log;
  auto outer = std::make_shared<recording_ui>(log);
  outer->retries = {true};
  outer->cancels = {true};
  // The share is 30 to 100, so its width of 70 is the factor in the sums below. Both scripts hold
  // one true, which differs from the false of an empty script and so proves that the outer answer
  // comes back.
  setup::setup_ui_wrapper wrapper(outer, 30, 100);
  wrapper.set_position(40);  // no range yet: the share's start
  wrapper.set_range(0, 100);
  wrapper.set_position(0);
  wrapper.set_position(33);  // 30 + 33 * 70 / 100 = 53.1, truncated
  wrapper.set_position(100);
  // The width of the range becomes 20. The new range is kept by the wrapper and not passed on,
  // which is why the expected log has no "range" entry.
  wrapper.set_range(-10, 10);
  // The quotient is truncated before the start is added: -350 / 20 gives -17, and 30 - 17 is the
  // 13 expected below.
  wrapper.set_position(-5);  // 30 + (-5) * 70 / 20 = 12.5, truncated toward zero
  wrapper.reserved_notify_1();
  wrapper.reserved_notify_2();
  EXPECT_TRUE(wrapper.reserved_query_3());
  EXPECT_TRUE(wrapper.ask_retry(9, setup::setup_exception("x")));
  wrapper.step_result(9, 2);
  wrapper.set_title("T");
  wrapper.set_status({4, "busy"});
  wrapper.set_stage(8);
  wrapper.allow_cancel(true);
  wrapper.reserved_notify_12();
  EXPECT_EQ(wrapper.reserved_query_13(), 1313);
  EXPECT_TRUE(wrapper.is_cancelled());
  EXPECT_EQ(log, (log_t{"pos 30", "pos 30", "pos 53", "pos 100", "pos 13", "reserved 1", "reserved 2", "reserved 3",
                        "retry 9 x", "result 9 2", "title T", "status 4:busy", "stage 8", "cancel 1", "reserved 12",
                        "reserved 13", "cancelled?"}));
}

TEST(SetupExceptions, TextsOfTheFamily) {
  EXPECT_STREQ(setup::cancelled_exception().what(), "Operation canceled");
  EXPECT_STREQ(setup::new_version_unavailable_exception().what(), "");
  const setup::general_parse_exception parse("<html>404</html>");
  EXPECT_STREQ(parse.what(), "Server-side error");
  // The server's answer travels beside the message: what() keeps its fixed text while answer()
  // returns the body unchanged.
  EXPECT_EQ(parse.answer(), "<html>404</html>");
  EXPECT_STREQ(setup::general_parse_exception().what(), "Server-side error");
  EXPECT_STREQ(setup::parse_exception("odd answer").what(), "odd answer");
  EXPECT_STREQ(setup::setup_exception().what(), "");
  // A null text is accepted and reads as empty. The cast picks the constructor that takes a C
  // string.
  EXPECT_STREQ(setup::setup_exception(static_cast<const char*>(nullptr)).what(), "");
  std::string message = "copied";
  const setup::setup_exception copied(message.c_str());
  // Changes the source buffer in place after the exception was built. An exception that had kept
  // only the pointer would now read "Xopied".
  message[0] = 'X';
  EXPECT_STREQ(copied.what(), "copied");
  const setup::general_install_exception install(0x3, "disk full");
  EXPECT_EQ(install.flags(), 0x3u);
  EXPECT_STREQ(install.what(), "disk full");
  // The family's members are caught as their bases.
  EXPECT_THROW(throw setup::general_parse_exception("x"), setup::parse_exception);
  // Handlers for setup_exception also receive cancellations, so code that treats the two
  // differently has to catch cancelled_exception first.
  EXPECT_THROW(throw setup::cancelled_exception(), setup::setup_exception);
  EXPECT_THROW(throw setup::new_version_unavailable_exception(), std::exception);
}

}  // namespace
