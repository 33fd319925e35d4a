// The update check against the emulator's version query, as a table of answers and the boxes they
// give; the version comparison as a table of pairs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/tests/private_environment.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/windows.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "tray/app/update.h"
#include "tray/app/update_check.h"

namespace {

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
  const bad bads[] = {{nullptr, "1.2.3.4", "Invalid pointer of version string"},
                      {"1.2.3.4", nullptr, "Invalid pointer of version string"},
                      {"1.7.31", "1.7.31.2", "Invalid format of version string"},
                      {"1.7.31.2", "1.7.31.2.0", "Invalid format of version string"},
                      {"", "1.7.31.2", "Invalid format of version string"}};
  for (const bad& b : bads) {
    try {
      CompareVersions(b.first, b.second);
      ADD_FAILURE() << "no exception for " << (b.first ? b.first : "null");
    } catch (const std::exception& e) {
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
    std::vector<std::wstring> read(argv + 1, argv + count);
    LocalFree(argv);
    EXPECT_EQ(read, r.expected);
  }
}

TEST(InstalledVersion, IsTheBuildsFourPartVersion) {
  EXPECT_EQ(GetInstalledVersion(nullptr), E_POINTER);
  LPWSTR version = nullptr;
  ASSERT_EQ(GetInstalledVersion(&version), S_OK);
  EXPECT_EQ(std::wstring(version), L"1.7.31.2");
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
  STDMETHOD(SetProgress)(ULONGLONG done, ULONGLONG total) override {
    calls.push_back(std::to_string(done) + "/" + std::to_string(total));
    return S_OK;
  }
  STDMETHOD(SetTitle)(LPCWSTR) override { return S_OK; }
  STDMETHOD(SetLine)(DWORD, LPCWSTR, BOOL) override { return S_OK; }
  STDMETHOD(HasUserCancelled)(BOOL*) override { return S_OK; }
  STDMETHOD(GetWindow)(HWND*) override { return S_OK; }
  std::vector<std::string> calls;
};

TEST(UpdateDownloadCallback, StopsTheDialogOnceWhenAKnownSizeHasArrivedAndNeverRetriesOrCancels) {
  ATL::CComObject<CRecordingProgress>* dialog = nullptr;
  ASSERT_EQ(ATL::CComObject<CRecordingProgress>::CreateInstance(&dialog), S_OK);
  ATL::CComPtr<IShellUtilsSimpleProgressDialog> held(dialog);
  CUpdateDownloadCallback callback(dialog);
  // (total, done) as the download reports them.
  for (auto [total, done] : std::vector<std::pair<int, int>>{{0, 0}, {0, 10}, {100, 40}, {100, 100}, {100, 100}})
    callback.on_progress(total, done);
  EXPECT_EQ(dialog->calls, (std::vector<std::string>{"0/0", "10/0", "40/100", "100/100", "Stop", "100/100"}));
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
    qm_test::private_environment_root("tray-update-check");
    win::reset_message_boxes();
    win::reset_reported_architecture();
  }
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
    std::optional<std::string> answer;
    const char* path;  // below the emulator's address
    WORD architecture;
    std::vector<int> script;
    HRESULT expected;
    std::wstring text;
    UINT style;
    std::wstring started;
  };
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
    if (address.back() != '/') address += '/';
    ::setenv("QUILLMERE_UPDATE_SERVER", (address + r.path).c_str(), 1);
    win::set_reported_architecture({r.architecture, false});
    win::reset_message_boxes();
    win::script_message_boxes(r.script);
    std::wstring started;
    EXPECT_EQ(CheckForUpdate(nullptr, TRUE, [&](const std::wstring& latest) { started = latest; }), r.expected);
    const auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, r.text);
    EXPECT_EQ(boxes[0].caption, GetNamespaceDisplayName());
    EXPECT_EQ(boxes[0].style, r.style);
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
  EXPECT_EQ(CheckForUpdate(nullptr, FALSE, [&](const std::wstring& latest) { started = latest; }), S_OK);
  EXPECT_EQ(started, L"1.8.0.0");
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  emulator.stop();
}

TEST_F(UpdateCheck, AConfirmedUpdateDownloadsTheSetupRunsItForThisVersionAndRecyclesIt) {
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

}  // namespace
