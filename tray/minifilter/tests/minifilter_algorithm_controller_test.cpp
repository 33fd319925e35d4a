// The download controller driven as a user: Cancel in its progress dialog during a download, the
// retry question's answers, and the Secure Files password prompt with a wrong remembered password.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/make_shared.hpp>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/text.h"
#include "signin/dialogs/login_resources.h"
#include "testing/ui/driver.h"
#include "tray/minifilter/algorithm_controller.h"
#include "tray/minifilter/minifilter_client.h"
#include "tray/minifilter/minifilter_paths.h"
#include "tray/minifilter/tests/minifilter_test_support.h"
#include "utils/settings/settings_groups.h"

namespace {

namespace ui = qm_testing::ui;
using namespace std::chrono_literals;

class DownloadController : public qm_minifilter_test::SignedInClient {
 protected:
  void SetUp() override {
    SignedInClient::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    win::reset_message_boxes();
    ModuleSettings().Key.DeleteValue();
  }
  void TearDown() override {
    ModuleSettings().Key.DeleteValue();
    CoUninitialize();
    SignedInClient::TearDown();
  }
  boost::shared_ptr<vfs::item> cloud_file(const std::string& name, const std::string& content) {
    emulator_.add_file(user_, "0", name, content);
    return vfs::quillmere()->get_root_directory()->get_item(win::utf8_to_wide(name), true);
  }
  // The account's secure folder, set up with `password`.
  boost::shared_ptr<vfs::item> secure_folder(const std::string& password) {
    emulator_.make_secure(user_, emulator_.add_folder(user_, "0", "Private"));
    boost::shared_ptr<vfs::item> folder =
        vfs::quillmere()->get_root_directory()->get_item(L"Private", true);
    auto* secure = dynamic_cast<vfs::encrypted_directory*>(folder.get());
    EXPECT_NE(secure, nullptr);
    if (secure) secure->initialize(password);
    return folder;
  }
  static void type_into(HWND edit, const std::wstring& text) {
    ui::type(edit, text);
    EXPECT_TRUE(ui::wait_until([&] { return ui::text(edit) == text; }));
  }
};

TEST_F(DownloadController, RetryRetryIgnoreAnswerTrueTrueFalseAndAbortCancels) {
  auto item = cloud_file("Report.txt", "r");
  CQMMinifilterAlgorithmController controller(L"Quillmere", L"C:\\mf");
  const HWND dialog = controller.DialogWindow();
  ASSERT_TRUE(dialog) << "the progress dialog is up from the start";
  win::script_message_boxes({IDRETRY, IDRETRY, IDIGNORE, IDABORT});
  const auto error = std::make_exception_ptr(std::runtime_error("The server went away"));
  EXPECT_TRUE(controller.ask_retry(5, error, item));
  EXPECT_TRUE(controller.ask_retry(4, error, item, boost::shared_ptr<vfs::item>()));
  EXPECT_FALSE(controller.ask_retry(5, error, item));
  EXPECT_THROW(controller.ask_retry(5, error, item), CAlgorithmCancelException);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 4u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.text, L"Error occurred during the operation with item 'Report.txt':\nThe server went away");
    EXPECT_EQ(box.caption, GetNamespaceDisplayName());
    EXPECT_EQ(box.style, static_cast<UINT>(MB_ABORTRETRYIGNORE | MB_ICONQUESTION));
    EXPECT_EQ(box.owner, dialog);
  }
  // Questions of yes or no are answered yes without a box.
  EXPECT_TRUE(controller.ask_yesno(1, item));
  EXPECT_TRUE(controller.ask_yesno(1, item, item));
  EXPECT_EQ(win::recorded_message_boxes().size(), 4u);
}

TEST_F(DownloadController, CancelInTheProgressDialogEndsTheDownloadAndNothingIsMovedIntoPlace) {
  // Every report after the user's Cancel throws; the bracketing calls do not look.
  {
    CQMMinifilterAlgorithmController controller(L"Quillmere", L"C:\\mf");
    controller.set_progress_bytes(1, 10, false);
    ui::click(ui::child(controller.DialogWindow(), IDCANCEL));
    // The dialog takes the click on its own thread.
    EXPECT_TRUE(ui::wait_until([&] {
      try {
        controller.interruption_point();
        return false;
      } catch (const CAlgorithmCancelException&) {
        return true;
      }
    }));
    EXPECT_NO_THROW(controller.notify_begin());
    EXPECT_NO_THROW(controller.notify_end());
    EXPECT_THROW(controller.set_progress_bytes(2, 10, false), CAlgorithmCancelException);
    EXPECT_THROW(controller.interruption_point(), CAlgorithmCancelException);
    EXPECT_THROW(controller.set_progress_count(0, 1), CAlgorithmCancelException);
  }

  // A download held by the service while the user cancels it.
  emulator_.add_file(user_, "0", "Big.bin", std::string(300000, 'b'));
  qm_testing::fault hold;
  hold.kind = qm_testing::fault_kind::delay;
  hold.path = "download/file.json";
  hold.wait = 20s;
  emulator_.add_fault(hold);
  CQMMinifilterClient client(nullptr);
  win::path device;
  ASSERT_EQ(DrivePathToDevicePath(win::path(temp_ + L"\\Big.bin"), device), S_OK);
  // As on the client's loop thread, in an apartment.
  auto download = std::async(std::launch::async, [&] {
    const HRESULT com = CoInitialize(nullptr);
    std::wstring local;
    const HRESULT hr = client.EnsureLocalCopy(device.wstring(), local);
    if (SUCCEEDED(com)) CoUninitialize();
    return hr;
  });
  HWND progress = nullptr;
  ASSERT_TRUE(ui::wait_until(
      [&] {
        progress = ui::wait_for_window(L"#32770", L"Copying", 50ms);
        return progress && ui::child(progress, IDCANCEL) && emulator_.in_flight() > 0;
      },
      20s));
  ui::click(ui::child(progress, IDCANCEL));
  emulator_.release_waits();
  EXPECT_EQ(download.get(), E_FAIL);
  EXPECT_FALSE(std::filesystem::exists(win::host_path(win::path(temp_ + L"\\Big.bin"))));
  EXPECT_FALSE(IsWindow(progress)) << "the dialog closes with the controller";
}

// The client library's call when a secure folder wants its key: 1 unlocked, 0 refused, -1 cancelled.
std::future<int> key_wanted(CQMMinifilterAlgorithmController& controller, boost::shared_ptr<vfs::item> folder) {
  return std::async(std::launch::async, [&controller, folder] {
    const vfs::default_exception_impl<vfs::encryption_key_required_exception> wanted("Encryption key required");
    try {
      return controller.encryption_key_required(4, wanted, boost::shared_ptr<vfs::item>(), folder) ? 1 : 0;
    } catch (const CAlgorithmCancelException&) {
      return -1;
    }
  });
}

TEST_F(DownloadController, AWrongRememberedPasswordIsDeletedAndThePromptsCancelRefuses) {
  ui::strict_policy strict;
  auto folder = secure_folder("right horse");
  ModuleSettings().Key.SetValue(ATL::CStringW(L"wrong horse"));
  {
    CQMMinifilterAlgorithmController controller(L"Quillmere\\Private", L"C:\\mf\\Private");
    auto answer = key_wanted(controller, folder);
    // The remembered password fails without a prompt, goes, and the prompt asks.
    HWND prompt = ui::wait_for_window(L"", L"Password required", 20s);
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(ModuleSettings().Key.GetValue().IsEmpty());
    ui::click(ui::child(prompt, IDCANCEL));
    EXPECT_EQ(answer.get(), -1);
    // Refused once, refused for the rest of this download without asking.
    EXPECT_EQ(key_wanted(controller, folder).get(), -1);
    EXPECT_FALSE(ui::wait_for_window(L"", L"Password required", 200ms));
  }
  {
    // The next download asks again. A failure of the service other than a wrong password is shown
    // and asked again; once unlocked, a second item of the download is not asked for.
    qm_testing::fault refused;
    refused.kind = qm_testing::fault_kind::service_error;
    refused.path = "securefolders/auth.json";
    refused.http_status = 404;
    refused.message = "Secure folders are resting";
    emulator_.add_fault(refused);
    win::script_message_boxes({IDOK});
    CQMMinifilterAlgorithmController controller(L"Quillmere\\Private", L"C:\\mf\\Private");
    auto answer = key_wanted(controller, folder);
    for (int attempt = 0; attempt < 2; ++attempt) {
      HWND prompt = ui::wait_for_window(L"", L"Password required", 20s);
      ASSERT_TRUE(prompt) << "attempt " << attempt;
      type_into(ui::child(prompt, IDC_PASSWORD), L"right horse");
      ui::click(ui::child(prompt, IDOK));
      ASSERT_TRUE(ui::wait_until([&] { return !IsWindow(prompt); }, 20s));
    }
    EXPECT_EQ(answer.get(), 1);
    const auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(L"Secure folders are resting"), std::wstring::npos) << win::wide_to_utf8(boxes[0].text);
    EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(boxes[0].owner, controller.DialogWindow());
    EXPECT_EQ(boxes[0].caption, GetNamespaceDisplayName());
    EXPECT_EQ(key_wanted(controller, folder).get(), 1);
    EXPECT_FALSE(ui::wait_for_window(L"", L"Password required", 200ms));
    // The form for a folder whose key was never set answers no, and asks nothing.
    const vfs::default_exception_impl<vfs::encryption_key_not_set_exception> not_set("Encryption key not set");
    EXPECT_FALSE(controller.encryption_key_required(4, not_set, boost::shared_ptr<vfs::item>(), folder));
  }
}

}  // namespace
