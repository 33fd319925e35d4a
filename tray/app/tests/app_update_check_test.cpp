// The update check against the emulator's version query, as a table of answers and the boxes they
// give; the version comparison as a table of pairs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <thread>
#include <filesystem>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/tests/private_environment.h"
#include "platform/shell/shell_execute_ex.h"
#include "client/cloud/http_helpers.h"
#include "platform/windows.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/ui/driver.h"
#include "utils/settings/settings_groups.h"
#include "utils/update/update.h"
#include "tray/app/update_check.h"

namespace {

// The result is the sign of the first part that differs: 1 when the first version is newer, -1
// when it is older, 0 when the parts match.
TEST(CompareVersions, NumbersPartByPartAsTheCLibraryReadsThem) {
  struct row {
    const char* first;
    const char* second;
    int expected;
  };
  const row rows[] = {{"1.7.31.10", "1.7.31.9", 1}, {"1.7.31.9", "1.7.31.10", -1}, {"1.7.31.2", "1.7.31.2", 0},
                      {"1.7.31.2<", "1.7.31.2", 0}, {" +2.0.0.0", "1.9.9.9", 1},  {"1..3.4", "1.0.3.4", 0},
                      {"x.0.0.1", "0.0.0.0", 1},    {"1.8.0.0", "1.7.99.99", 1}};
  for (const row& r : rows) EXPECT_EQ(CompareVersions(r.first, r.second), r.expected) << r.first << " " << r.second;
  struct bad {
    const char* first;
    const char* second;
    const char* message;
  };
  // A null pointer and a wrong number of parts have separate messages. Three parts, five parts and
  // an empty string are all format errors, on whichever side they stand.
  const bad bads[] = {{nullptr, "1.2.3.4", "Invalid pointer of version string"},
                      {"1.2.3.4", nullptr, "Invalid pointer of version string"},
                      {"1.7.31", "1.7.31.2", "Invalid format of version string"},
                      {"1.7.31.2", "1.7.31.2.0", "Invalid format of version string"},
                      {"", "1.7.31.2", "Invalid format of version string"}};
  for (const bad& b : bads) {
    try {
      CompareVersions(b.first, b.second);
      // Reached when the call returned instead of throwing. The failure is not fatal, so the
      // remaining pairs still run.
      ADD_FAILURE() << "no exception for " << (b.first ? b.first : "null");
    } catch (const std::exception& e) {
      // The text matters as well as the throw, because CheckForUpdate shows these same messages to
      // the user after "Check for update failed: ".
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

TEST(InstallerArguments, ProxyValuesStayOneArgumentEachWhateverTheyHold) {
  struct row {
    int type;
    const char* server;
    const char* user;
    const char* password;
    std::vector<std::wstring> expected;  // the arguments the setup reads back
  };
  const row rows[] = {
      {0, "p", "u", "x", {L"-update", L"1.7.31.2", L"-proxy_type", L"none"}},
      {1, "proxy", "", "p w",
       {L"-update", L"1.7.31.2", L"-proxy_type", L"http", L"-proxy_server", L"proxy", L"-proxy_port", L"8080",
        L"-proxy_password", L"p w"}},
      {2, "my proxy", "a\"b", "x\\\" -proxy_server evil \\",
       {L"-update", L"1.7.31.2", L"-proxy_type", L"socks4", L"-proxy_server", L"my proxy", L"-proxy_port", L"8080",
        L"-proxy_username", L"a\"b", L"-proxy_password", L"x\\\" -proxy_server evil \\"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    vfs::proxy_settings proxy;
    proxy.type = r.type;
    proxy.server = r.server;
    proxy.port = 8080;
    proxy.user_name = r.user;
    proxy.password = r.password;
    // Read back as the setup's start-up reads its command line.
    const std::wstring line = L"setup.exe " + InstallerArguments("1.7.31.2", proxy);
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    // Skips the program name and copies the strings, since the pointers and the text they point to
    // share the one block that LocalFree releases next.
    std::vector<std::wstring> read(argv + 1, argv + count);
    LocalFree(argv);
    EXPECT_EQ(read, r.expected);
  }
}

TEST(InstalledVersion, IsTheBuildsFourPartVersion) {
  // A null out pointer is answered with an error code, not an exception.
  EXPECT_EQ(GetInstalledVersion(nullptr), E_POINTER);
  LPWSTR version = nullptr;
  ASSERT_EQ(GetInstalledVersion(&version), S_OK);
  // The same number is written out in the expected boxes and in the setup's "-update" argument in
  // the tests below, so a new build version has to be changed there too.
  EXPECT_EQ(std::wstring(version), L"1.7.31.2");
  // The string belongs to the caller and comes from the COM task allocator.
  CoTaskMemFree(version);
}

// A progress dialog that records what the download's callback asks of it.
class CRecordingProgress : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                           public IShellUtilsSimpleProgressDialog {
 public:
  BEGIN_COM_MAP(CRecordingProgress)
  COM_INTERFACE_ENTRY(IShellUtilsSimpleProgressDialog)
  END_COM_MAP()
  STDMETHOD(Start)(HWND, BOOL) override { return S_OK; }
  STDMETHOD(Stop)() override {
    calls.push_back("Stop");
    return S_OK;
  }
  // Recorded as done/total, the dialog's own order. The callback's on_progress takes the total
  // first, so swapped arguments would show up here as "100/40" in place of "40/100".
  STDMETHOD(SetProgress)(ULONGLONG done, ULONGLONG total) override {
    calls.push_back(std::to_string(done) + "/" + std::to_string(total));
    return S_OK;
  }
  STDMETHOD(SetTitle)(LPCWSTR) override { return S_OK; }
  STDMETHOD(SetLine)(DWORD, LPCWSTR, BOOL) override { return S_OK; }
  STDMETHOD(HasUserCancelled)(BOOL*) override { return S_OK; }
  STDMETHOD(GetWindow)(HWND*) override { return S_OK; }
  // SetProgress and Stop write to the same list, so that their order relative to each other can be
  // checked.
  std::vector<std::string> calls;
};

TEST(UpdateDownloadCallback, StopsTheDialogOnceWhenAKnownSizeHasArrivedAndNeverRetriesOrCancels) {
  ATL::CComObject<CRecordingProgress>* dialog = nullptr;
  ASSERT_EQ(ATL::CComObject<CRecordingProgress>::CreateInstance(&dialog), S_OK);
  // CreateInstance hands out an object with a reference count of zero. This pointer takes the
  // first reference; without it, a release by the callback could destroy the dialog while the test
  // still reads its calls.
  ATL::CComPtr<IShellUtilsSimpleProgressDialog> held(dialog);
  CUpdateDownloadCallback callback(dialog);
  // (total, done) as the download reports them.
  for (auto [total, done] : std::vector<std::pair<int, int>>{{0, 0}, {0, 10}, {100, 40}, {100, 100}, {100, 100}})
    callback.on_progress(total, done);
  // The first report has done equal to total, yet gives no Stop, because a total of 0 means the
  // size is not known. Stop follows the first 100/100. The repeated 100/100 is still passed on as
  // progress but does not stop the dialog again.
  EXPECT_EQ(dialog->calls, (std::vector<std::string>{"0/0", "10/0", "40/100", "100/100", "Stop", "100/100"}));
  // False means the download is not tried again after the error.
  EXPECT_FALSE(callback.on_error(1, std::make_exception_ptr(std::runtime_error("lost"))));
  EXPECT_FALSE(callback.is_cancelled());
  // Without a dialog there is nothing to tell.
  CUpdateDownloadCallback none(nullptr);
  none.on_progress(100, 100);
  EXPECT_FALSE(none.is_cancelled());
}

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called before anything reads the environment. The tests take TMPDIR from it afterwards, and
    // UpdateRun asks again under the same name to get the root path.
    qm_test::private_environment_root("tray-update-check");
    win::reset_message_boxes();
    win::reset_reported_architecture();
  }
  // The server variable, the reported architecture and the recorded boxes belong to the whole
  // process and would otherwise carry over into the next test.
  void TearDown() override {
    ::unsetenv("QUILLMERE_UPDATE_SERVER");
    win::reset_reported_architecture();
    win::reset_message_boxes();
  }
};

TEST_F(UpdateCheck, AnswersOfTheServerGiveTheirBoxes) {
  const std::wstring failed = L"Check for update failed: ";
  const std::wstring question =
      L"Newer version of Quillmere is available.\n\nCurrent version: 1.7.31.2\nAvailable version: 1.7.31.10\n\nDo you "
      L"want to update?";
  const std::wstring up_to_date = L"The currently installed version of Quillmere is up to date.";
  struct row {
    const char* what;
    std::string latest;
    // When set, this is the emulator's whole answer, which allows malformed ones; when empty, the
    // emulator builds its answer from the version in latest.
    std::optional<std::string> answer;
    const char* path;  // below the emulator's address
    WORD architecture;
    // The buttons the message boxes answer with. Rows that expect a plain notice leave it empty.
    std::vector<int> script;
    HRESULT expected;
    std::wstring text;
    UINT style;
    // The version handed to the start callback, or empty when no update may start.
    std::wstring started;
  };
  // Declining is not an error: it returns S_OK and starts nothing. A newline after the closing tag
  // does no harm, while text before the opening tag spoils the version and ends in the format
  // message. An answer without the Result tags, or an architecture the query has no version for,
  // ends in the null pointer message of CompareVersions. A failed request has a message of its own
  // that carries the error code.
  const row rows[] = {
      {"exact tags", "1.7.31.2", std::nullopt, "", PROCESSOR_ARCHITECTURE_AMD64, {}, S_OK, up_to_date, MB_ICONINFORMATION, L""},
      {"newer, declined", "1.7.31.10", std::nullopt, "", PROCESSOR_ARCHITECTURE_AMD64, {IDNO}, S_OK, question,
       MB_YESNO | MB_ICONINFORMATION, L""},
      {"newer, accepted, x86", "1.7.31.10", std::nullopt, "", PROCESSOR_ARCHITECTURE_INTEL, {IDYES}, S_OK, question,
       MB_YESNO | MB_ICONINFORMATION, L"1.7.31.10"},
      {"three parts", "1.7.31", std::nullopt, "", PROCESSOR_ARCHITECTURE_AMD64, {}, E_FAIL,
       failed + L"Invalid format of version string", MB_ICONERROR, L""},
      {"a character after the tags", "", "<Result><Version>1.7.31.2</Version></Result>\n", "", PROCESSOR_ARCHITECTURE_AMD64,
       {}, S_OK, up_to_date, MB_ICONINFORMATION, L""},
      {"text before the tags", "", "HTTP answer of server 2.0: <Result><Version>1.7.31.2</Version></Result>", "",
       PROCESSOR_ARCHITECTURE_AMD64, {}, E_FAIL, failed + L"Invalid format of version string", MB_ICONERROR, L""},
      {"no tags", "", "<Version>1.7.31.9</Version>", "", PROCESSOR_ARCHITECTURE_AMD64, {}, E_FAIL,
       failed + L"Invalid pointer of version string", MB_ICONERROR, L""},
      {"404", "1.7.31.2", std::nullopt, "missing/", PROCESSOR_ARCHITECTURE_AMD64, {}, E_FAIL,
       failed + L"Failed to get latest available version. Error 80004005", MB_ICONERROR, L""},
      {"architecture 5", "1.7.31.10", std::nullopt, "", PROCESSOR_ARCHITECTURE_ARM, {}, E_FAIL,
       failed + L"Invalid pointer of version string", MB_ICONERROR, L""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    qm_testing::emulator_options options;
    options.latest_version = r.latest;
    options.version_answer = r.answer;
    qm_testing::cloud_emulator emulator(options);
    emulator.start();
    std::string address = emulator.base_address();
    // The row's path is appended directly, so "missing/" needs the slash in front of it to become
    // a directory of its own.
    if (address.back() != '/') address += '/';
    ::setenv("QUILLMERE_UPDATE_SERVER", (address + r.path).c_str(), 1);
    win::set_reported_architecture({r.architecture, false});
    // Cleared before the script is set, so that the single box expected below is this row's and
    // not one left from the row before.
    win::reset_message_boxes();
    win::script_message_boxes(r.script);
    std::wstring started;
    // The callback stands where the real update would start, so an accepted question downloads and
    // runs nothing here.
    EXPECT_EQ(CheckForUpdate(nullptr, TRUE, [&](const std::wstring& latest) { started = latest; }), r.expected);
    const auto boxes = win::recorded_message_boxes();
    // Fatal, because the checks after it index the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, r.text);
    EXPECT_EQ(boxes[0].caption, GetNamespaceDisplayName());
    EXPECT_EQ(boxes[0].style, r.style);
    // CheckForUpdate was given no owner, and the box then belongs to the desktop window.
    EXPECT_EQ(boxes[0].owner, GetDesktopWindow());
    EXPECT_EQ(started, r.started);
    emulator.stop();
  }
}

TEST_F(UpdateCheck, WithoutTheQuestionANewerVersionStartsAtOnce) {
  qm_testing::emulator_options options;
  options.latest_version = "1.8.0.0";
  qm_testing::cloud_emulator emulator(options);
  emulator.start();
  std::string address = emulator.base_address();
  if (address.back() != '/') address += '/';
  ::setenv("QUILLMERE_UPDATE_SERVER", address.c_str(), 1);
  std::wstring started;
  // With FALSE the question is skipped, so no answer is scripted and no box may appear.
  EXPECT_EQ(CheckForUpdate(nullptr, FALSE, [&](const std::wstring& latest) { started = latest; }), S_OK);
  EXPECT_EQ(started, L"1.8.0.0");
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  emulator.stop();
}

TEST_F(UpdateCheck, AConfirmedUpdateDownloadsTheSetupRunsItForThisVersionAndRecyclesIt) {
  // Relies on the fixture's SetUp having run: building a string from a null getenv result would be
  // undefined.
  const std::string temp = std::getenv("TMPDIR");
  qm_testing::cloud_emulator emulator;
  emulator.start();
  // The emulator's plain page stands in for the download site's setup.
  SetInstallerAddress(emulator.base_address() + "/pages/bytes/70000");
  win::shell::reset_shell_executes();
  RunUpdateThread();
  const auto started = win::shell::recorded_shell_execute_exs();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].verb, L"open");
  // SEE_MASK_NOCLOSEPROCESS returns a process handle, which is what makes waiting for the setup's
  // end possible. SEE_MASK_FLAG_NO_UI keeps the shell from showing an error box of its own.
  EXPECT_EQ(started[0].mask, static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI));
  EXPECT_EQ(win::host_path(win::path(started[0].file)), temp + "/Quillmere/setup.exe");
  EXPECT_EQ(started[0].parameters, L"-update 1.7.31.2 -proxy_type none");
  EXPECT_FALSE(std::filesystem::exists(temp + "/Quillmere/setup.exe")) << "recycled after the run";
  // A download that fails starts nothing.
  win::shell::reset_shell_executes();
  SetInstallerAddress(emulator.base_address() + "/pages/status/404");
  RunUpdateThread();
  EXPECT_TRUE(win::shell::recorded_shell_execute_exs().empty());
  emulator.stop();
}

// The setup as the download site serves it: the recording program, downloaded, started for real
// with the user's proxy on its command line while the owner waits disabled, then recycled.
class UpdateRun : public UpdateCheck {
 protected:
  void SetUp() override {
    UpdateCheck::SetUp();
    root_ = qm_test::private_environment_root("tray-update-check");
    temp_ = std::getenv("TMPDIR");
    log_ = root_ + "/setup-arguments.txt";
    gate_ = root_ + "/setup-gate";
    // Old records would be counted by runs() as runs of this test, and mkfifo fails when the name
    // already exists.
    std::filesystem::remove(log_);
    std::filesystem::remove(gate_);
    // Opening a FIFO for reading blocks until a writer opens it. That holds the setup in its
    // running state until release() is called, with no timing involved.
    ASSERT_EQ(::mkfifo(gate_.c_str(), 0600), 0);
    ::setenv("QM_RECORDING_LOG", log_.c_str(), 1);
    ::setenv("QM_RECORDING_RELEASE", gate_.c_str(), 1);
    // From here on the shell call really starts the downloaded program. The environment variables
    // above are set first because the child process inherits them at its start.
    win::shell::set_execute_policy(win::shell::execute_policy::launch);
    win::shell::reset_shell_executes();
    qm_testing::emulator_options options;
    options.setup_program = QM_RECORDING_PROGRAM;
    emulator_ = std::make_unique<qm_testing::cloud_emulator>(options);
    emulator_->start();
    SetInstallerAddress(emulator_->base_address() + "/pages/setup.exe");
  }
  void TearDown() override {
    // The pointer is still null when the assertion in SetUp ended it early, and TearDown runs even
    // then.
    if (emulator_) emulator_->stop();
    win::shell::set_execute_policy(win::shell::execute_policy::record);
    ::unsetenv("QM_RECORDING_LOG");
    ::unsetenv("QM_RECORDING_RELEASE");
    // The proxy mode is a module-wide setting; left at 2, it would put proxy arguments on the
    // command line of later tests.
    ModuleSettings().Proxy.Mode.SetValue(0);
    UpdateCheck::TearDown();
  }
  // The arguments of each run of the setup so far.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
      std::vector<std::string> arguments(static_cast<std::size_t>(std::atoi(line.c_str())));
      for (std::string& argument : arguments)
        if (!std::getline(in, argument)) return out;  // a record still being written
      out.push_back(arguments);
    }
    return out;
  }
  // Lets the running setup end: it reads the gate to its end.
  void release() const {
    // Opening for writing blocks until the setup has the gate open for reading, so call this only
    // once a run has been recorded. Nothing is written: closing the only writer gives the reader
    // its end of file.
    const int gate = ::open(gate_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(gate, 0);
    ::close(gate);
  }
  // The Windows paths of the recycle bin's items, from their "$I" records.
  std::vector<std::wstring> recycled() const {
    std::vector<std::wstring> out;
    // Throws if the recycle folder does not exist, so call it after something has been recycled.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_ + "/recycle")) {
      // A position of 0 means the name begins with "$I"; the other entries hold no original path.
      if (e.path().filename().string().rfind("$I", 0) != 0) continue;
      std::ifstream in(e.path());
      std::string line;
      std::getline(in, line);
      out.push_back(win::utf8_to_wide(line));
    }
    return out;
  }
  std::string root_, temp_, log_, gate_;
  std::unique_ptr<qm_testing::cloud_emulator> emulator_;
};

TEST_F(UpdateRun, TheDownloadedSetupRunsWithTheProxyOfEachRowAndIsRecycled) {
  struct row {
    const char* what;
    DWORD mode;  // 0 no proxy, 2 the one below
    DWORD type;  // 0 HTTP
    const wchar_t* server;
    DWORD port;
    const wchar_t* user;
    const wchar_t* password;
    bool lock_setup;  // an older setup.exe held open without delete sharing
    std::vector<std::string> arguments;
    const char* file;
  };
  // An older setup.exe that cannot be replaced does not stop the update: the download goes to
  // "setup(1).exe", and that file is run and recycled instead.
  const row rows[] = {
      {"no proxy", 0, 0, L"", 0, L"", L"", false, {"-update", "1.7.31.2", "-proxy_type", "none"}, "setup.exe"},
      {"http, no user, a password with a blank", 2, 0, L"proxy.example", 3128, L"", L"p w", false,
       {"-update", "1.7.31.2", "-proxy_type", "http", "-proxy_server", "proxy.example", "-proxy_port", "3128",
        "-proxy_password", "p w"},
       "setup.exe"},
      {"setup.exe locked", 0, 0, L"", 0, L"", L"", true, {"-update", "1.7.31.2", "-proxy_type", "none"},
       "setup(1).exe"},
  };
  // The log keeps growing over the rows, so a new run shows as more records than were counted so
  // far.
  std::size_t run_count = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    CProxySettings& proxy = ModuleSettings().Proxy;
    proxy.Mode.SetValue(r.mode);
    proxy.Type.SetValue(r.type);
    proxy.Server.SetValue(r.server);
    proxy.Port.SetValue(r.port);
    proxy.Auth.SetValue(1);
    proxy.UserName.SetValue(r.user);
    proxy.Password.SetValue(r.password);
    HANDLE locked = INVALID_HANDLE_VALUE;
    if (r.lock_setup) {
      std::filesystem::create_directories(temp_ + "/Quillmere");
      // Sharing for reading alone means that nobody else can write to, replace or delete the file
      // while this handle is open.
      locked = CreateFileW(win::from_host_path(temp_ + "/Quillmere/setup.exe").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    }
    win::shell::reset_shell_executes();
    // RunUpdateThread returns after the setup has ended, and the setup waits for release(), so
    // calling it on this thread would block forever.
    std::thread update([] { RunUpdateThread(); });
    // The setup has started once it recorded its arguments; the update waits until it ends.
    const bool started = qm_testing::ui::wait_until([&] { return runs().size() > run_count; }, std::chrono::seconds(20));
    EXPECT_TRUE(started);
    if (started) {
      EXPECT_TRUE(std::filesystem::exists(temp_ + "/Quillmere/" + r.file)) << "kept while the setup runs";
      // Skipped when no setup started, because without a reader at the gate the open in release()
      // would hang the test.
      release();
    }
    update.join();
    if (!started) continue;
    ++run_count;
    EXPECT_EQ(runs().back(), r.arguments);
    const auto executed = win::shell::recorded_shell_execute_exs();
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].answer, 42) << "started";
    const std::string host = temp_ + "/Quillmere/" + r.file;
    EXPECT_EQ(win::host_path(win::path(executed[0].file)), host);
    EXPECT_FALSE(std::filesystem::exists(host)) << "moved out after the run";
    const auto bin = recycled();
    // Being gone from the folder is not enough, as a plain delete would look the same; the
    // original path must also appear among the recycled items.
    EXPECT_NE(std::find(bin.begin(), bin.end(), win::from_host_path(host).wstring()), bin.end()) << "in the recycle bin";
    if (locked != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(std::filesystem::exists(temp_ + "/Quillmere/setup.exe")) << "the locked one stays";
      // Closed after the check above, since the open handle is what keeps the old file in place.
      CloseHandle(locked);
    }
  }
}

// With a window of its own thread as owner (the About dialog's check passes one), the owner is
// disabled while the setup runs, its messages are served meanwhile, and it comes back enabled and
// not top-most.
TEST_F(UpdateRun, AnOwnerWaitsDisabledButAnsweringWhileTheSetupRuns) {
  // A window's messages are handled by the thread that created it. That is this thread, the one
  // CUpdate blocks below, so the owner can answer only if CUpdate serves messages while it waits.
  HWND owner = CreateWindowExW(0, L"STATIC", L"Update owner", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  // Stays at -1 when the watcher never saw a run, which keeps that case apart from 0, disabled,
  // and 1, still enabled.
  std::atomic<int> enabled_meanwhile{-1};
  std::atomic<bool> answered_meanwhile{false};
  // Watches from a second thread, because this one is inside CUpdate until the setup ends.
  std::thread watcher([&] {
    if (!qm_testing::ui::wait_until([&] { return !runs().empty(); }, std::chrono::seconds(20))) return;
    // The owner is disabled once the setup's process has started, which on a loaded machine can
    // come a moment after the setup recorded its run; the setup waits for the release meanwhile.
    enabled_meanwhile =
        qm_testing::ui::wait_until([&] { return !IsWindowEnabled(owner); }, std::chrono::seconds(20)) ? 0 : 1;
    DWORD_PTR length = 0;
    // Sent from another thread, the message is answered only when the owner's thread processes it.
    // Checking the length, 12 for "Update owner", shows that the window itself replied; the
    // timeout keeps a stuck owner from hanging the test.
    answered_meanwhile = SendMessageTimeoutW(owner, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length) != 0 &&
                         length == std::wcslen(L"Update owner");
    // Comes after both observations, as they have to be made while the setup is still running.
    release();
  });
  // The empty proxy settings give "-proxy_type none". The download function reports failure by
  // throwing, so a false result from download_to_file is turned into an exception.
  const bool ran = CUpdate(owner, {}, [](const vfs::proxy_settings&, const std::string& url, const std::wstring& file) {
    if (!vfs::utils::download_to_file(url, win::path(file), nullptr)) throw std::runtime_error("the download failed");
  });
  watcher.join();
  EXPECT_TRUE(ran);
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0], (std::vector<std::string>{"-update", "1.7.31.2", "-proxy_type", "none"}));
  EXPECT_EQ(enabled_meanwhile.load(), 0) << "disabled while the setup runs";
  EXPECT_TRUE(answered_meanwhile.load()) << "its messages served meanwhile";
  EXPECT_TRUE(IsWindowEnabled(owner)) << "enabled again afterwards";
  EXPECT_EQ(GetWindowLongW(owner, GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << "brought to the top, not left top-most";
  EXPECT_FALSE(std::filesystem::exists(temp_ + "/Quillmere/setup.exe"));
  DestroyWindow(owner);
}

}  // namespace
