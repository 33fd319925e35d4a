// The Secure Files password against the cloud emulator: the query's flags over the remembered
// password, the prompt and the new password dialog driven as a user, the holder without a secure
// folder, and a second query while the prompt is open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/shell_message_box.h"
#include "testing/ui/driver.h"
#include "signin/dialogs/secure_folder_password.h"
#include "signin/tests/login_test_support.h"

namespace {

namespace ui = qm_testing::ui;
using qm_login_test::wide;
using namespace std::chrono_literals;

constexpr HRESULT k_cancelled = static_cast<HRESULT>(0x800704C7);

std::wstring stored_key() {
  const ATL::CStringW key = CModuleSettings().Key.GetValue();
  return std::wstring(key.GetString(), key.GetLength());
}

// Answers every question with "typed", to be remembered unless it is a new password.
class RecordingHolder : public CSecureFolderPasswordBase {
 public:
  HRESULT AskPassword(HWND, BOOL set_new, LPWSTR* password, BOOL* save) override {
    asked.push_back(set_new);
    *save = !set_new;
    return SHStrDupW(L"typed", password);
  }
  std::vector<BOOL> asked;
};

// Cancels the prompts a failed test left open, so that its queries end.
void cancel_open_prompts() {
  for (int i = 0; i < 4; ++i)
    if (HWND open = ui::wait_for_window(L"", L"Password required", 100ms)) {
      ::PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
      ui::wait_until([&] { return !::IsWindow(open); }, 1s);
    }
}

// A window of a query's thread that notes a post reaching it: posts are taken only by a query
// waiting for a prompt open elsewhere, not by its look-up, so a noted post means the query waits.
class WaitNote : public ATL::CWindowImpl<WaitNote, ATL::CWindow, ATL::CWinTraits<WS_POPUP, 0>> {
 public:
  static constexpr UINT k_note = WM_APP + 9;
  BEGIN_MSG_MAP(WaitNote)
    MESSAGE_HANDLER(k_note, OnNote)
  END_MSG_MAP()
  LRESULT OnNote(UINT, WPARAM, LPARAM, BOOL&) {
    noted = true;
    return 0;
  }
  void OnFinalMessage(HWND) override {}
  std::atomic<bool> noted{false};
};

// One query on a thread of its own, as a sync task or a copy makes it.
struct query_thread {
  query_thread(BOOL set_new, BOOL force) {
    thread = std::thread([this, set_new, force] {
      CoInitialize(nullptr);
      RECT none{0, 0, 1, 1};
      note.Create(nullptr, none, L"note");
      note_window = note.m_hWnd;
      try {
        CSecureFolderPassword holder;
        LPWSTR password = nullptr;
        result = holder.QueryPassword(nullptr, &password, set_new, force);
        if (password) answer = password;
        CoTaskMemFree(password);
      } catch (const std::exception& e) {
        error = e.what();
      }
      note.DestroyWindow();
      CoUninitialize();
      done = true;
    });
  }
  // Whether the query waits for a prompt open elsewhere: a post to its thread is served.
  bool waiting() {
    if (!ui::wait_until([&] { return note_window.load() != nullptr; })) return false;
    ::PostMessageW(note_window.load(), WaitNote::k_note, 0, 0);
    return ui::wait_until([&] { return note.noted.load(); });
  }
  ~query_thread() {
    if (!thread.joinable()) return;
    if (!done) cancel_open_prompts();
    thread.join();
  }
  std::thread thread;
  WaitNote note;
  std::atomic<HWND> note_window{nullptr};
  std::atomic<bool> done{false};
  HRESULT result = E_FAIL;
  std::wstring answer;
  std::string error;
};

// Waits for the query to end; a prompt it still shows then is cancelled, so a lost click fails the
// test instead of hanging it.
bool finish(query_thread& query) {
  const bool ended = ui::wait_until([&] { return query.done.load(); }, 10s);
  if (!ended) cancel_open_prompts();
  query.thread.join();
  return ended;
}

void tick(HWND check_box) {
  ui::wait_idle(check_box);
  ui::click(check_box);
  EXPECT_TRUE(ui::wait_until([&] { return ::SendMessageW(check_box, BM_GETCHECK, 0, 0) == BST_CHECKED; }));
}

class SecureFilesPassword : public qm_login_test::EmulatedSignIn {
 protected:
  void SetUp() override {
    EmulatedSignIn::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    win::reset_message_boxes();
  }
  void TearDown() override {
    CoUninitialize();
    EmulatedSignIn::TearDown();
  }
  void sign_in(bool with_secure_folder) {
    if (with_secure_folder) emulator_.make_secure(user, emulator_.add_folder(user, "0", "Private"));
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
    connection.ApiAddress = emulator_.base_address();
    vfs::quillmere()->login(user, password, proxy, connection, boost::shared_ptr<vfs::login_callback>());
  }
  static void type_into(HWND edit, const std::wstring& text) {
    ui::type(edit, text);
    EXPECT_TRUE(ui::wait_until([&] { return ui::text(edit) == text; }));
  }
};

TEST_F(SecureFilesPassword, TheRememberedPasswordAnswersUnlessTheCallerAsksAnew) {
  struct row {
    const wchar_t* stored;
    BOOL set_new, force;
    bool asked;
    const wchar_t* answer;
    const wchar_t* stored_after;
  };
  const row rows[] = {
      {L"", FALSE, FALSE, true, L"typed", L"typed"},     {L"", TRUE, FALSE, true, L"typed", L""},
      {L"", FALSE, TRUE, true, L"typed", L"typed"},      {L"", TRUE, TRUE, true, L"typed", L""},
      {L"kept", FALSE, FALSE, false, L"kept", L"kept"},  {L"kept", TRUE, FALSE, true, L"typed", L"kept"},
      {L"kept", FALSE, TRUE, true, L"typed", L"typed"},  {L"kept", TRUE, TRUE, true, L"typed", L"kept"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "stored '" << win::wide_to_utf8(r.stored) << "' set-new " << r.set_new
                                    << " force " << r.force);
    CModuleSettings().Key.SetValue(r.stored);
    RecordingHolder holder;
    LPWSTR password = nullptr;
    ASSERT_EQ(holder.QueryPassword(nullptr, &password, r.set_new, r.force), S_OK);
    EXPECT_EQ(std::wstring(password), r.answer);
    CoTaskMemFree(password);
    EXPECT_EQ(holder.asked.size(), r.asked ? 1u : 0u);
    if (r.asked) {
      EXPECT_EQ(holder.asked[0], r.set_new);
    }
    EXPECT_EQ(stored_key(), r.stored_after);
  }
  RecordingHolder holder;
  EXPECT_EQ(holder.QueryPassword(nullptr, nullptr, FALSE, FALSE), E_POINTER);
}

TEST_F(SecureFilesPassword, WithoutASecureFolderTheClientsFailureReachesTheCaller) {
  sign_in(false);
  try {
    CSecureFolderPassword holder;
    ADD_FAILURE() << "a holder without a secure folder";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find("Secure folder does not exist in the root directory") != std::string::npos,
              true)
        << e.what();
  }
}

// The service's block of the secure folder lost or damaged: the prompt's holder finds the folder
// by its name and answers the remembered password at once, without asking and without the block.
TEST_F(SecureFilesPassword, ALostOrDamagedBlockDelaysNeitherTheHolderNorTheRememberedAnswer) {
  sign_in(true);
  for (const std::string data : {"", "zz", "0a000000000100000000"}) {
    SCOPED_TRACE("stored block '" + data + "'");
    emulator_.set_secure_data(user, data);
    CModuleSettings().Key.SetValue(L"kept");
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<CSecureFolderPassword> holder;
    ASSERT_NO_THROW(holder = std::make_unique<CSecureFolderPassword>());
    LPWSTR answer = nullptr;
    EXPECT_EQ(holder->QueryPassword(nullptr, &answer, FALSE, FALSE), S_OK);
    EXPECT_EQ(std::wstring(answer ? answer : L""), L"kept");
    CoTaskMemFree(answer);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(win::recorded_message_boxes().empty());
  }
}

TEST_F(SecureFilesPassword, TrustingThisComputerRemembersThePasswordForTheNextQuery) {
  ui::strict_policy strict;
  sign_in(true);
  {
    query_thread query(FALSE, FALSE);
    HWND prompt = ui::wait_for_window(L"", L"Password required");
    ASSERT_TRUE(prompt);
    EXPECT_EQ(ui::text(ui::child(prompt, IDC_PASSWORD_REQUEST)), L"Folder 'Quillmere\\Private' require password.");
    type_into(ui::child(prompt, IDC_PASSWORD), L"s3cret");
    tick(ui::child(prompt, IDC_TRUST_COMPUTER));
    ui::click(ui::child(prompt, IDOK));
    ASSERT_TRUE(finish(query));
    EXPECT_EQ(query.result, S_OK) << query.error;
    EXPECT_EQ(query.answer, L"s3cret");
  }
  EXPECT_EQ(stored_key(), L"s3cret");
  // The next query answers it without a window.
  query_thread again(FALSE, FALSE);
  ASSERT_TRUE(finish(again));
  EXPECT_EQ(again.result, S_OK);
  EXPECT_EQ(again.answer, L"s3cret");

  // Without the tick the typed password answers once and the remembered one stays.
  query_thread forced(FALSE, TRUE);
  HWND prompt = ui::wait_for_window(L"", L"Password required");
  ASSERT_TRUE(prompt);
  type_into(ui::child(prompt, IDC_PASSWORD), L"other");
  ui::click(ui::child(prompt, IDOK));
  ASSERT_TRUE(finish(forced));
  EXPECT_EQ(forced.answer, L"other");
  EXPECT_EQ(stored_key(), L"s3cret");

  // Cancel answers the cancellation and stores nothing.
  query_thread cancelled(FALSE, TRUE);
  prompt = ui::wait_for_window(L"", L"Password required");
  ASSERT_TRUE(prompt);
  ui::press(prompt, VK_ESCAPE);
  ASSERT_TRUE(finish(cancelled));
  EXPECT_EQ(cancelled.result, k_cancelled);
  EXPECT_EQ(stored_key(), L"s3cret");
}

TEST_F(SecureFilesPassword, ANewPasswordIsTypedTwiceExactlyAndNeverRemembered) {
  ui::strict_policy strict;
  sign_in(true);
  CModuleSettings().Key.SetValue(L"old");
  win::script_message_boxes({IDOK, IDOK});
  query_thread query(TRUE, FALSE);
  HWND dialog = ui::wait_for_window(L"", L"Password required");
  ASSERT_TRUE(dialog);
  HWND first = ui::child(dialog, IDC_NEW_PASSWORD), second = ui::child(dialog, IDC_CONFIRM_PASSWORD);
  ASSERT_TRUE(first && second) << ui::dump(dialog);

  ui::click(ui::child(dialog, IDOK));
  ASSERT_TRUE(ui::wait_until([] { return win::recorded_message_boxes().size() == 1; }));
  EXPECT_EQ(win::recorded_message_boxes()[0].text, L"Password can not be empty.");
  EXPECT_EQ(win::recorded_message_boxes()[0].style, MB_ICONERROR | MB_OK);

  type_into(first, L"Abc");
  type_into(second, L"abc");
  ui::click(ui::child(dialog, IDOK));
  ASSERT_TRUE(ui::wait_until([] { return win::recorded_message_boxes().size() == 2; }));
  EXPECT_EQ(win::recorded_message_boxes()[1].text, L"Password and confirmation are not equal.");
  EXPECT_TRUE(::IsWindow(dialog));

  ::SendMessageW(second, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Abc"));
  ui::click(ui::child(dialog, IDOK));
  ASSERT_TRUE(finish(query));
  EXPECT_EQ(query.result, S_OK);
  EXPECT_EQ(query.answer, L"Abc");
  EXPECT_EQ(stored_key(), L"old") << "a new password is not remembered";
}

// A query that found the prompt open elsewhere only waited for it: the password typed there is
// not its answer. It takes what that prompt remembered, and otherwise asks for itself.
TEST_F(SecureFilesPassword, AQueryThatWaitedForAnotherPromptTakesOnlyWhatThatPromptRemembered) {
  // The other prompt, as a waiting query sees it: its end, and whether it remembered a password.
  class WaitingHolder : public CSecureFolderPasswordBase {
   public:
    explicit WaitingHolder(const wchar_t* remembered) : remembered_(remembered) {}
    HRESULT AskPassword(HWND, BOOL, LPWSTR* password, BOOL* save) override {
      ++asked;
      *save = FALSE;
      if (asked == 1) {
        if (remembered_) CModuleSettings().Key.SetValue(remembered_);
        return k_password_prompt_answered_elsewhere;
      }
      return SHStrDupW(L"mine", password);
    }
    int asked = 0;

   private:
    const wchar_t* remembered_;
  };
  struct row {
    const char* name;
    const wchar_t* remembered;
    BOOL force;
    const wchar_t* answer;
    int asked;
  };
  const row rows[] = {
      {"the other prompt remembered its password", L"shared", FALSE, L"shared", 1},
      {"the same after a refused password", L"shared", TRUE, L"shared", 1},
      {"nothing remembered: it asks for itself", nullptr, FALSE, L"mine", 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    CModuleSettings().Key.SetValue(L"");
    WaitingHolder holder(r.remembered);
    LPWSTR password = nullptr;
    ASSERT_EQ(holder.QueryPassword(nullptr, &password, FALSE, r.force), S_OK);
    EXPECT_EQ(std::wstring(password), r.answer) << "never the empty text of a prompt it did not run";
    CoTaskMemFree(password);
    EXPECT_EQ(holder.asked, r.asked);
  }
}

}  // namespace

// Two queries on two threads, both with real prompts: the second finds the first's prompt open and
// waits for it. What the user typed there is the second's answer only when it was remembered;
// otherwise the second shows a prompt of its own once the first has closed. A cancelled prompt
// cancels the waiting query too, without a prompt of its own.
TEST_F(SecureFilesPassword, TwoPromptsAtOnceShareOnlyARememberedPasswordAndACancel) {
  ui::strict_policy strict;
  sign_in(true);
  enum class ending { trusted, untrusted, cancelled };
  const struct {
    const char* name;
    ending end;
  } rows[] = {{"remembered", ending::trusted}, {"not remembered", ending::untrusted}, {"cancelled", ending::cancelled}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CModuleSettings().Key.SetValue(L"");
    win::ui::reset_window_records();
    query_thread first(FALSE, FALSE);
    HWND prompt = ui::wait_for_window(L"", L"Password required");
    ASSERT_TRUE(prompt);
    query_thread second(FALSE, FALSE);
    ASSERT_TRUE(ui::wait_until([&] {
      for (const auto& flash : win::ui::recorded_flashes())
        if (flash.hwnd == prompt && (flash.flags & FLASHW_CAPTION)) return true;
      return false;
    })) << "the open prompt flashes for the waiting query";
    // The prompt ends only once the second query waits for it: a query that found it closing
    // would show a prompt of its own.
    ASSERT_TRUE(second.waiting());
    if (r.end == ending::cancelled) {
      ui::click(ui::child(prompt, IDCANCEL));
      ASSERT_TRUE(finish(first));
      EXPECT_EQ(first.result, k_cancelled) << first.error;
      ASSERT_TRUE(finish(second)) << "the waiting query ends without a prompt of its own";
      EXPECT_EQ(second.result, k_cancelled) << second.error;
      EXPECT_TRUE(second.answer.empty());
      EXPECT_EQ(stored_key(), L"");
      continue;
    }
    type_into(ui::child(prompt, IDC_PASSWORD), L"s3cret");
    if (r.end == ending::trusted) tick(ui::child(prompt, IDC_TRUST_COMPUTER));
    ui::click(ui::child(prompt, IDOK));
    ASSERT_TRUE(finish(first));
    EXPECT_EQ(first.result, S_OK) << first.error;
    EXPECT_EQ(first.answer, L"s3cret");
    if (r.end == ending::untrusted) {
      HWND own = ui::wait_for_window(L"", L"Password required");
      ASSERT_TRUE(own) << "the waiting query asks for itself";
      EXPECT_FALSE(second.done.load()) << "no empty password was taken as the answer";
      type_into(ui::child(own, IDC_PASSWORD), L"mine");
      ui::click(ui::child(own, IDOK));
    }
    ASSERT_TRUE(finish(second));
    EXPECT_EQ(second.result, S_OK) << second.error;
    EXPECT_EQ(second.answer, r.end == ending::trusted ? L"s3cret" : L"mine");
    EXPECT_EQ(stored_key(), r.end == ending::trusted ? L"s3cret" : L"");
  }
}
