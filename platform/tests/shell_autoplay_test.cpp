// AutoPlay in the headless file manager: the offer read for an arrival's events (each handler once,
// with its action, the user's registrations beside the machine's), a handler chosen by program id served by a second process that gets
// Initialize and HandleEvent, a verb handler whose command gets the drive's path, and a handler
// whose server is gone recorded as failed while the host goes on answering.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/autoplay/autoplay.h"
#include "platform/tests/shell_host_in_process.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/tests/shell_namespace_support.h"

namespace {

using namespace shell_test;
using namespace std::chrono_literals;

// The same path is used under the machine's and the user's hive. Below it, EventHandlers lists
// handler names for each event, and Handlers describes each name.
const std::wstring k_handlers = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";
// This class is registered with the helper's "serve" argument and answers calls; the one below
// gets "exit" and never does.
const std::wstring k_served = L"{7E2A4C61-0B3D-4F85-9A17-3C5D6E7F8A01}";
const std::wstring k_gone = L"{7E2A4C61-0B3D-4F85-9A17-3C5D6E7F8A02}";

// Fixture that registers handlers in private hives and drives the host through text commands. What
// happens in the test process is seen in the returned lines and the recorded ShellExecuteEx calls.
// What happens in the helper process is seen only in a record file, which has to be polled.
class ShellAutoPlay : public ShellWithPrivateHives {
 protected:
  ShellAutoPlay() : ShellWithPrivateHives("platform_shell_autoplay") {}
  void SetUp() override {
    ShellWithPrivateHives::SetUp();
    // A failed ASSERT in the base returns only from the base's SetUp, so this stops the writes
    // below from running without the private hives.
    if (HasFatalFailure()) return;
    record_ = host("autoplay-record");
    ::setenv("QM_AUTOPLAY_RECORD", record_.c_str(), 1);
    win::shell::reset_shell_executes();
    // Two events; the content handler is named by both and offered once.
    set_registry_text(HKEY_LOCAL_MACHINE, k_handlers + L"\\EventHandlers\\ShowPicturesOnArrival", L"QuillmereTestEventHandler", L"");
    // ViewerHandler stands under both events here. NoSuchHandler gets no description below, which
    // makes it the missing one in the offer test.
    set_registry_text(HKEY_LOCAL_MACHINE, k_handlers + L"\\EventHandlers\\ShowPicturesOnArrival", L"ViewerHandler", L"");
    set_registry_text(HKEY_LOCAL_MACHINE, k_handlers + L"\\EventHandlers\\MixedContentOnArrival", L"ViewerHandler", L"");
    set_registry_text(HKEY_LOCAL_MACHINE, k_handlers + L"\\EventHandlers\\MixedContentOnArrival", L"GoneHandler", L"");
    set_registry_text(HKEY_LOCAL_MACHINE, k_handlers + L"\\EventHandlers\\MixedContentOnArrival", L"NoSuchHandler", L"");
    const std::wstring served = k_handlers + L"\\Handlers\\QuillmereTestEventHandler";
    set_registry_text(HKEY_LOCAL_MACHINE, served, L"Action", L"Back up to Test Drive");
    set_registry_text(HKEY_LOCAL_MACHINE, served, L"Provider", L"Quillmere");
    set_registry_text(HKEY_LOCAL_MACHINE, served, L"DefaultIcon", L"C:\\Windows\\System32\\shell32.dll,3");
    // ProgID leads to a class whose server is started and called, while the viewer's InvokeProgID
    // and InvokeVerb lead to a command line instead.
    set_registry_text(HKEY_LOCAL_MACHINE, served, L"ProgID", L"Quillmere.TestAutoPlay");
    set_registry_text(HKEY_LOCAL_MACHINE, served, L"InitCmdLine", L"/autoplay");
    const std::wstring viewer = k_handlers + L"\\Handlers\\ViewerHandler";
    set_registry_text(HKEY_LOCAL_MACHINE, viewer, L"Action", L"View pictures");
    set_registry_text(HKEY_LOCAL_MACHINE, viewer, L"Provider", L"Viewer");
    set_registry_text(HKEY_LOCAL_MACHINE, viewer, L"InvokeProgID", L"Viewer.Pictures");
    set_registry_text(HKEY_LOCAL_MACHINE, viewer, L"InvokeVerb", L"show");
    set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\Viewer.Pictures\\shell\\show\\command", nullptr,
                      L"C:\\Viewer\\viewer.exe /show \"%1\"");
    const std::wstring gone = k_handlers + L"\\Handlers\\GoneHandler";
    // No Provider is written for this handler, so its offer line ends in an empty "provider=".
    set_registry_text(HKEY_LOCAL_MACHINE, gone, L"Action", L"Import");
    set_registry_text(HKEY_LOCAL_MACHINE, gone, L"ProgID", L"Quillmere.GoneAutoPlay");
    // The classes, served by the helper: one that serves, one whose server ends at once.
    set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\Quillmere.TestAutoPlay\\CLSID", nullptr, k_served);
    set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\" + k_served + L"\\LocalServer32", nullptr,
                      win::utf8_to_wide(std::string("\"") + QM_AUTOPLAY_SERVER + "\" serve"));
    set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\Quillmere.GoneAutoPlay\\CLSID", nullptr, k_gone);
    set_registry_text(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\" + k_gone + L"\\LocalServer32", nullptr,
                      win::utf8_to_wide(std::string("\"") + QM_AUTOPLAY_SERVER + "\" exit"));
    // Made last, so the host starts with the environment and all the registrations in place.
    shell_ = std::make_unique<host_in_process>();
  }
  void TearDown() override {
    // The host goes first, while the variable and the hives it works with still exist.
    shell_.reset();
    win::shell::reset_shell_executes();
    ::unsetenv("QM_AUTOPLAY_RECORD");
    ShellWithPrivateHives::TearDown();
  }
  // The helper's lines without their process ids, once `last` is among them (bounded).
  std::vector<std::string> recorded_until(const std::string& last) const {
    // The helper writes from another process, so its lines may come after the command has
    // returned. The file is read again from the start every 10 ms, for up to 10 seconds.
    std::vector<std::string> lines;
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
      lines.clear();
      std::ifstream in(record_);
      // Cuts through the first space, so "123 started serve" becomes "started serve". In a line
      // with no space find gives npos, and npos + 1 wraps to 0, which keeps the line whole.
      for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
      if (has_line(lines, last)) break;
    }
    // After a timeout this returns whatever was read last, so the caller's comparison fails and
    // shows how far the helper came.
    return lines;
  }

  std::string record_;
  // The command's fields are split by "|": the path, a device name, the events and the chosen
  // handler. With an empty device name the path is reported in both places.
  std::vector<std::string> run(const std::string& line) { return shell_->run(line); }

  std::unique_ptr<host_in_process> shell_;
};

TEST_F(ShellAutoPlay, TheOfferListsEachHandlerOnceWithItsAction) {
  const auto lines = run("autoplay E:\\||ShowPicturesOnArrival,MixedContentOnArrival");
  EXPECT_TRUE(has_line(lines, "autoplay-arrival E:\\ E:\\ events ShowPicturesOnArrival,MixedContentOnArrival"));
  // Compared as a whole list, since has_line alone would miss a second offer of ViewerHandler or a
  // wrong order.
  std::vector<std::string> offers;
  for (const auto& l : lines)
    if (l.rfind("autoplay-offer ", 0) == 0) offers.push_back(l);
  EXPECT_EQ(offers, (std::vector<std::string>{
                        "autoplay-offer ShowPicturesOnArrival QuillmereTestEventHandler action=Back up to Test Drive provider=Quillmere",
                        "autoplay-offer ShowPicturesOnArrival ViewerHandler action=View pictures provider=Viewer",
                        "autoplay-offer MixedContentOnArrival GoneHandler action=Import provider=",
                    }));
  EXPECT_TRUE(has_line(lines, "autoplay-missing NoSuchHandler"));
  EXPECT_TRUE(has_line(lines, "autoplay-chosen none"));
  // With no handler field nothing is started, and the result is 1 (S_FALSE), not the 0 of a
  // handler that ran.
  EXPECT_TRUE(has_line(lines, "autoplay-result 0x00000001"));
}

TEST_F(ShellAutoPlay, AProgIdHandlerIsServedByItsOwnProcess) {
  // The device name differs from the path here, so the record shows that each reaches its own
  // argument of HandleEvent.
  const auto lines = run("autoplay E:\\|STORAGE#Volume#1|ShowPicturesOnArrival|QuillmereTestEventHandler");
  EXPECT_TRUE(has_line(lines, "autoplay-chosen QuillmereTestEventHandler"));
  EXPECT_TRUE(has_line(lines, "autoplay-initialize 0x00000000"));
  EXPECT_TRUE(has_line(lines, "autoplay-handle-event 0x00000000"));
  EXPECT_TRUE(has_line(lines, "autoplay-result 0x00000000"));
  // "ended" is the last line the helper writes, so waiting for it gives the complete life of the
  // server: the InitCmdLine text arrives in Initialize before the event, and the object is
  // released before the process ends.
  const auto served = recorded_until("ended");
  EXPECT_EQ(served, (std::vector<std::string>{"started serve", "Initialize /autoplay",
                                              "HandleEvent STORAGE#Volume#1 E:\\ ShowPicturesOnArrival", "released", "ended"}));
}

// A program registered for one user only (as a per-user installation writes it) is offered as one
// registered for the machine: the user's names first, and a handler the user's hive describes
// takes the user's values over the machine's.
TEST_F(ShellAutoPlay, TheUsersHandlersAreOfferedBesideTheMachines) {
  set_registry_text(HKEY_CURRENT_USER, k_handlers + L"\\EventHandlers\\MTPMediaPlayerArrival", L"UserHandler", L"");
  // The machine's hive already lists ViewerHandler for this event. It must still be offered once,
  // and now ahead of QuillmereTestEventHandler, the reverse of the order with the machine's
  // entries alone.
  set_registry_text(HKEY_CURRENT_USER, k_handlers + L"\\EventHandlers\\ShowPicturesOnArrival", L"ViewerHandler", L"");
  const std::wstring user = k_handlers + L"\\Handlers\\UserHandler";
  set_registry_text(HKEY_CURRENT_USER, user, L"Action", L"Back up for this user");
  set_registry_text(HKEY_CURRENT_USER, user, L"Provider", L"Quillmere");
  set_registry_text(HKEY_CURRENT_USER, user, L"ProgID", L"Quillmere.TestAutoPlay");
  // Uses the same served class as the machine's handler but a different argument, so "/user" in
  // the record proves which description was used.
  set_registry_text(HKEY_CURRENT_USER, user, L"InitCmdLine", L"/user");
  const std::wstring viewer = k_handlers + L"\\Handlers\\ViewerHandler";
  set_registry_text(HKEY_CURRENT_USER, viewer, L"Action", L"View pictures here");
  set_registry_text(HKEY_CURRENT_USER, viewer, L"Provider", L"Viewer here");

  // The arrival here is a device path and not a drive. Its device field is empty, so the same path
  // appears twice in the HandleEvent line.
  const auto lines = run("autoplay \\\\?\\usb#phone||MTPMediaPlayerArrival,ShowPicturesOnArrival|UserHandler");
  std::vector<std::string> offers;
  for (const auto& l : lines)
    if (l.rfind("autoplay-offer ", 0) == 0) offers.push_back(l);
  EXPECT_EQ(offers, (std::vector<std::string>{
                        "autoplay-offer MTPMediaPlayerArrival UserHandler action=Back up for this user provider=Quillmere",
                        "autoplay-offer ShowPicturesOnArrival ViewerHandler action=View pictures here provider=Viewer here",
                        "autoplay-offer ShowPicturesOnArrival QuillmereTestEventHandler action=Back up to Test Drive provider=Quillmere",
                    }));
  EXPECT_TRUE(has_line(lines, "autoplay-chosen UserHandler"));
  EXPECT_TRUE(has_line(lines, "autoplay-handle-event 0x00000000"));
  const auto served = recorded_until("ended");
  EXPECT_EQ(served, (std::vector<std::string>{"started serve", "Initialize /user",
                                              "HandleEvent \\\\?\\usb#phone \\\\?\\usb#phone MTPMediaPlayerArrival",
                                              "released", "ended"}));
}

TEST_F(ShellAutoPlay, AVerbHandlerRunsItsCommandForTheDrive) {
  const auto lines = run("autoplay F:\\||MixedContentOnArrival|ViewerHandler");
  // The drive takes the place of %1 inside the template's quotes, so /show "%1" becomes /show
  // "F:\" with the backslash right before the closing quote.
  EXPECT_TRUE(has_line(lines, "autoplay-command ViewerHandler C:\\Viewer\\viewer.exe /show \"F:\\\""));
  EXPECT_TRUE(has_line(lines, "autoplay-result 0x00000000"));
  // The host runs in the test's own process, so its calls land in the record read here. Exactly
  // one is expected, with the verb from InvokeVerb and the drive as the file.
  const auto executed = win::shell::recorded_shell_execute_exs();
  ASSERT_EQ(executed.size(), 1u);
  EXPECT_EQ(executed[0].verb, L"show");
  EXPECT_EQ(executed[0].file, L"F:\\");
}

TEST_F(ShellAutoPlay, AGoneServerIsAFailureAndTheHostGoesOn) {
  // The server exits without ever offering its class, so the host must give up by itself; the
  // limit of 10 seconds catches one that waits too long.
  const auto start = std::chrono::steady_clock::now();
  const auto lines = run("autoplay E:\\||MixedContentOnArrival|GoneHandler");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // 0x80080005 is CO_E_SERVER_EXEC_FAILURE, the COM error for a server that could not be run.
  EXPECT_TRUE(has_line(lines, "autoplay-failed GoneHandler 0x80080005"));
  EXPECT_TRUE(has_line(lines, "autoplay-result 0x80080005"));
  // The single line shows that the helper was really started, and only once, so the failure comes
  // from its early exit and not from a command that never ran.
  EXPECT_EQ(recorded_until("started exit"), (std::vector<std::string>{"started exit"}));
  // The host still answers, and the next arrival is offered as before.
  const auto again = run("autoplay E:\\||ShowPicturesOnArrival");
  EXPECT_TRUE(has_line(again, "autoplay-chosen none"));
}

}  // namespace
