// The headless file manager as a process of its own over the cloud drive: the questions of long
// operations shown as windows that its commands answer, what the operations then report, and a
// host that quits while an operation waits or runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "shellext/integration/tests/cloud_host_fixture.h"

namespace {

using namespace qm_namespace_test;
using namespace qm_integration_test;
using namespace std::chrono_literals;

// Each test drives a separate host process through text: commands go in as lines, and the lines
// coming back are read until an awaited prefix appears. A paste or delete is started with
// write_line rather than run, so the test stays free to answer the question the operation is
// blocked on. The question line carries the window and the button texts; the window is what ties a
// later "answered" line, or an outside click, to that question. Results are then checked twice, in
// what the host reports and in what the cloud holds. A test that goes through several answers
// starts a new host for each, but the cloud state carries over, so the order of its cases matters.
class HostQuestions : public qm_integration_test::CloudHost {
 protected:
  // A host showing Docs with the local a.txt on its clipboard, its paste begun: the lines up to the
  // question it asks.
  static shell_test::answer paste_until_question(shell_test::host_driver& host) {
    // The order counts: the file must be on the clipboard and the folder's menu open before
    // "invoke paste" is sent. A step that fails is returned at once, so callers check both ok and
    // that the last line is a question.
    for (const std::string& command : {std::string("copy T:\\Out\\a.txt"), "browse " + docs(), std::string("background-menu")}) {
      const auto done = host.run(command);
      if (!done.ok) return done;
    }
    host.process().write_line("invoke paste");
    return host.read_until([](const std::string& line) { return starts(line, "question ") || starts(line, "error "); });
  }
  // Takes the second space-separated word: for "question 1A2B File ..." the first space is at 8,
  // so the word starts at 9 and ends before the next space, giving "1A2B". The line must have a
  // word after "question".
  static std::string window_of(const std::string& question) {
    const std::size_t at = question.find(' ') + 1;
    return question.substr(at, question.find(' ', at) - at);
  }
};

TEST_F(HostQuestions, TheReplaceQuestionWaitsForTheAnswerGivenThroughTheHostAndThePasteTellsWhatArrived) {
  // Each case pastes its own local a.txt over what the cloud holds after the case before.
  const struct {
    const char* button;
    // The button id expected in the "answered" line: 6 for Yes, 7 for No.
    int id;
    const char* local;
    // The cloud's text after the case. The No case expects "newer alpha", left there by the Yes
    // case before it, and not its own "third alpha".
    const char* content;
    // What "paste-result" reports, which is 1 for the declined paste too, so only the cloud's text
    // tells the two cases apart.
    const char* effect;
  } cases[] = {{"Yes", 6, "newer alpha", "newer alpha", "1"}, {"&No", 7, "third alpha", "newer alpha", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    write("Out/a.txt", c.local);
    shell_test::host_driver host(QM_SHELLHOST);
    const auto asked = paste_until_question(host);
    ASSERT_TRUE(asked.ok && !asked.lines.empty() && starts(asked.lines.back(), "question "))
        << asked.failure << ::testing::PrintToString(asked.lines);
    const std::string question = asked.lines.back();
    EXPECT_NE(question.find("File 'a.txt' already exists in destination folder 'Docs'."), std::string::npos) << question;
    EXPECT_NE(question.find("\tYes,No"), std::string::npos) << question;
    // The refused answer must leave the question open, because the real answer below goes to the
    // same window.
    EXPECT_FALSE(host.run("answer Maybe").ok) << "no button of that text";

    const auto answered = host.run(std::string("answer ") + c.button);
    ASSERT_TRUE(answered.ok) << answered.failure;
    const auto pasted = host.read_until([](const std::string& line) { return starts(line, "paste-result "); });
    ASSERT_TRUE(pasted.ok) << pasted.failure;
    // The "answered" line may arrive with the reply to the command or later, before the paste
    // result, so both batches are joined before it is counted. Exactly one is expected.
    std::vector<std::string> lines = answered.lines;
    lines.insert(lines.end(), pasted.lines.begin(), pasted.lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "answered " + window_of(question) + " " + std::to_string(c.id)), 1)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(pasted.lines.back(), std::string("paste-result ") + c.effect);
    EXPECT_EQ(cloud_text("Docs/a.txt"), c.content);
    ASSERT_TRUE(host.run("quit").ok);
    EXPECT_EQ(host.process().wait_exit(), 0);
  }
  EXPECT_EQ(left_copies(), std::vector<std::string>{});
}

// The file manager's own paste (not the folder menu's) onto a name the cloud folder holds asks as
// the folder menu's paste does, and the answer decides.
TEST_F(HostQuestions, TheFileManagersOwnPasteOntoAnExistingNameAsksAsTheFolderMenusPasteDoes) {
  // No comes first so that it can expect the untouched "alpha"; after the Yes case the cloud holds
  // "newer alpha".
  const struct {
    const char* button;
    const char* local;
    const char* content;
  } cases[] = {{"&No", "third alpha", "alpha"}, {"Yes", "newer alpha", "newer alpha"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    write("Out/a.txt", c.local);
    shell_test::host_driver host(QM_SHELLHOST);
    ASSERT_TRUE(host.run("copy T:\\Out\\a.txt").ok);
    host.process().write_line("paste " + docs());
    // A paste that finishes without asking also ends the wait, and the assertion below then fails
    // on its last line.
    const auto asked =
        host.read_until([](const std::string& line) { return starts(line, "question ") || starts(line, "error paste") || starts(line, "ok paste"); });
    ASSERT_TRUE(asked.ok && !asked.lines.empty() && starts(asked.lines.back(), "question "))
        << asked.failure << ::testing::PrintToString(asked.lines);
    EXPECT_NE(asked.lines.back().find("File 'a.txt' already exists in destination folder 'Docs'."), std::string::npos)
        << asked.lines.back();
    ASSERT_TRUE(host.run(std::string("answer ") + c.button).ok);
    const auto pasted = host.read_until([](const std::string& line) { return starts(line, "ok paste") || starts(line, "error paste"); });
    EXPECT_TRUE(pasted.ok) << pasted.failure << ::testing::PrintToString(pasted.lines);
    // The folder's copy may still run when its paste is taken: the cloud is awaited.
    const auto until = std::chrono::steady_clock::now() + 30s;
    // The short read paces the polling and takes in whatever the host prints meanwhile. The loop
    // ends on the expected text or after 30 seconds, and the check below shows the text found.
    while (cloud_text("Docs/a.txt") != c.content && std::chrono::steady_clock::now() < until)
      host.process().read_line_within(100ms);
    EXPECT_EQ(cloud_text("Docs/a.txt"), c.content);
    ASSERT_TRUE(host.run("quit").ok);
    EXPECT_EQ(host.process().wait_exit(), 0);
  }
}

// Nothing is written to Out/a.txt here, so the "newer alpha" expected at the end comes from the
// file the fixture provides.
TEST_F(HostQuestions, APersonAnswersTheQuestionFromAnotherProcessThroughTheDriver) {
  shell_test::host_driver host(QM_SHELLHOST);
  const auto asked = paste_until_question(host);
  ASSERT_TRUE(asked.ok && !asked.lines.empty() && starts(asked.lines.back(), "question ")) << asked.failure;
  const std::string window = window_of(asked.lines.back());
  // The driver lists the question's buttons, then clicks one in the host's process.
  const auto driven = [](const std::vector<std::string>& args) {
    std::vector<std::string> command{QM_UI_DRIVER};
    command.insert(command.end(), args.begin(), args.end());
    qm_testing::child_process driver(command);
    std::vector<std::string> lines;
    // Collects output until a read gives no line, either at the end of the output or after 20
    // seconds of silence.
    for (auto line = driver.read_line_within(20s); line; line = driver.read_line_within(20s)) lines.push_back(*line);
    const auto code = driver.wait_exit_within(20s);
    // A driver that has not exited in time yields -1, which cannot pass for the expected 0.
    return std::make_pair(code.value_or(-1), lines);
  };
  const auto [listed_code, listed] = driven({"list", window});
  EXPECT_EQ(listed_code, 0);
  bool offers_yes = false;
  for (const auto& line : listed) offers_yes = offers_yes || line.find(" Button \"Yes\"") != std::string::npos;
  EXPECT_TRUE(offers_yes) << ::testing::PrintToString(listed);
  const auto [clicked_code, clicked] = driven({"click", window, "Yes"});
  EXPECT_EQ(clicked_code, 0) << ::testing::PrintToString(clicked);
  const auto pasted = host.read_until([](const std::string& line) { return starts(line, "paste-result "); });
  ASSERT_TRUE(pasted.ok) << pasted.failure;
  // No host command was run since the question, so the "answered" line can only be among the lines
  // read here.
  EXPECT_TRUE(pasted.has("answered " + window + " 6")) << ::testing::PrintToString(pasted.lines);
  EXPECT_EQ(cloud_text("Docs/a.txt"), "newer alpha");
  ASSERT_TRUE(host.run("quit").ok);
  EXPECT_EQ(host.process().wait_exit(), 0);
}

// Quitting counts as answering No: the waiting question reports 7, the paste returns, and only
// then does the host print its last line. The cloud keeps "alpha".
TEST_F(HostQuestions, QuittingWhileAQuestionWaitsCancelsTheOperationAndEndsTheHost) {
  shell_test::host_driver host(QM_SHELLHOST);
  const auto asked = paste_until_question(host);
  ASSERT_TRUE(asked.ok && !asked.lines.empty() && starts(asked.lines.back(), "question ")) << asked.failure;
  // Sent without waiting for a reply, so that the lines printed on the way to "exited" are all
  // kept for the checks below.
  host.process().write_line("quit");
  const auto ended = host.read_until([](const std::string& line) { return starts(line, "exited"); });
  ASSERT_TRUE(ended.ok) << ended.failure;
  EXPECT_EQ(ended.lines.back(), "exited") << "every thread of the host ended";
  EXPECT_TRUE(ended.has("answered " + window_of(asked.lines.back()) + " 7")) << ::testing::PrintToString(ended.lines);
  EXPECT_TRUE(ended.has("ok invoke")) << "the paste ended before the host did";
  EXPECT_EQ(host.process().wait_exit(), 0);
  EXPECT_EQ(cloud_text("Docs/a.txt"), "alpha");
  EXPECT_EQ(left_copies(), std::vector<std::string>{});
}

TEST_F(HostQuestions, TheDeleteQuestionIsShownAndItsAnswerDecides) {
  // No has to come first, since Yes moves the file away and leaves nothing to delete.
  for (const char* button : {"No", "Yes"}) {
    SCOPED_TRACE(button);
    shell_test::host_driver host(QM_SHELLHOST);
    ASSERT_TRUE(host.run("browse " + docs()).ok);
    ASSERT_TRUE(host.run("menu --own a.txt").ok);
    host.process().write_line("invoke delete");
    const auto asked =
        host.read_until([](const std::string& line) { return starts(line, "question ") || starts(line, "ok invoke"); });
    ASSERT_TRUE(asked.ok && starts(asked.lines.back(), "question ")) << ::testing::PrintToString(asked.lines);
    EXPECT_NE(asked.lines.back().find("\tYes,No"), std::string::npos) << asked.lines.back();
    ASSERT_TRUE(host.run(std::string("answer ") + button).ok);
    const auto deleted = host.read_until([](const std::string& line) { return starts(line, "ok invoke") || starts(line, "error invoke"); });
    ASSERT_TRUE(deleted.ok) << deleted.failure;
    // The file must be in exactly one place: in the Trash after Yes, still in Docs after No.
    EXPECT_EQ(in_trash("a.txt"), std::string(button) == "Yes");
    EXPECT_EQ(emulator_.find(k_ann, "Docs/a.txt").has_value(), std::string(button) == "No");
    ASSERT_TRUE(host.run("quit").ok);
    EXPECT_EQ(host.process().wait_exit(), 0);
  }
}

TEST_F(HostQuestions, ADeleteWhoseHostQuitsAtOnceReportsWhatHappened) {
  shell_test::host_driver host(QM_SHELLHOST);
  ASSERT_TRUE(host.run("browse " + docs()).ok);
  ASSERT_TRUE(host.run("menu --own a.txt").ok);
  // The answer and the quit come while the delete is still under way.
  host.process().write_line("invoke delete");
  // Neither line waits for the question to appear, so whether the answer or the quit decides the
  // delete is left to timing.
  host.process().write_line("answer Yes");
  host.process().write_line("quit");
  const auto ended = host.read_until([](const std::string& line) { return starts(line, "exited"); });
  ASSERT_TRUE(ended.ok) << ended.failure;
  // Stays empty if the host never reports the command's end, which matches neither accepted text
  // below.
  std::string invoked;
  for (const auto& line : ended.lines)
    if (starts(line, "ok invoke") || starts(line, "error invoke")) invoked = line;
  // Both outcomes are allowed, but the report must agree with the cloud: "ok invoke" if the file
  // is gone, otherwise the HRESULT for a cancelled operation. The Trash must hold the file exactly
  // when Docs does not.
  const bool gone = !emulator_.find(k_ann, "Docs/a.txt");
  EXPECT_EQ(invoked, gone ? "ok invoke" : "error invoke 0x800704C7") << ::testing::PrintToString(ended.lines);
  EXPECT_EQ(in_trash("a.txt"), gone);
  EXPECT_EQ(host.process().wait_exit(), 0);
}

}  // namespace
