// The path forms over drives mapped as Volume1 and Volume10 and temporary folders "...\sa" and
// "...\sa2", the placeholder folder's clearing, and the cloud item cache on the emulator's
// request log.
#include <gtest/gtest.h>

#include <cwctype>
#include <fstream>
#include <memory>

#include "platform/com/namespace_name.h"
#include "tray/minifilter/minifilter_client.h"
#include "tray/minifilter/minifilter_paths.h"
#include "tray/minifilter/tests/minifilter_test_support.h"

namespace {

// Checks the conversions between drive, device, cloud and placeholder paths, the clearing of the
// placeholder folder and the look-up of cloud items. The base fixture signs in to the emulator and
// supplies temp_ and session_temp_, from which the expected paths are built. This fixture adds
// nine mapped drives, so that volume numbers of one and of two digits both occur. The conversion
// cases preload their outputs with "untouched" to show that a refusal writes nothing.
class MinifilterPaths : public qm_minifilter_test::SignedInClient {
 protected:
  void SetUp() override {
    // Must come first: it creates folder_, which the mapped drives point to.
    SignedInClient::SetUp();
    // C: is volume 1; D: to L: make L: volume 10.
    for (wchar_t letter = L'D'; letter <= L'L'; ++letter)
      mapped_.push_back(std::make_unique<win::scoped_drive>(std::wstring(1, letter) + L":", folder_));
  }
  void TearDown() override {
    // The drives go before the base class deletes the folder behind them.
    mapped_.clear();
    // The clock is static, and the cache test's clock refers to a local variable of that test, so
    // it must not outlive the test.
    CQMMinifilterClient::SetCacheClock(nullptr);
    SignedInClient::TearDown();
  }
  std::vector<std::unique_ptr<win::scoped_drive>> mapped_;
};

TEST_F(MinifilterPaths, DriveAndDeviceFormsConvertAndRefuse) {
  struct {
    const wchar_t* drive;
    const wchar_t* device;
  } both_ways[] = {
      {L"C:\\Users\\u\\a.docx", L"\\Device\\HarddiskVolume1\\Users\\u\\a.docx"},
      {L"L:\\x\\y", L"\\Device\\HarddiskVolume10\\x\\y"},
      {L"D:\\a", L"\\Device\\HarddiskVolume2\\a"},
  };
  for (auto& c : both_ways) {
    win::path device, drive;
    ASSERT_EQ(S_OK, DrivePathToDevicePath(win::path(c.drive), device)) << c.drive;
    EXPECT_EQ(std::wstring(c.device), device.wstring());
    ASSERT_EQ(S_OK, DevicePathToDrivePath(win::path(c.device), drive)) << c.device;
    EXPECT_EQ(std::wstring(c.drive), drive.wstring());
  }
  // One direction only, as these inputs have no exact way back. A bare prefix test would take
  // HarddiskVolume11 and HarddiskVolume1x for C:, so the match has to end at a backslash or at the
  // end of the path.
  struct {
    const wchar_t* device;
    HRESULT hr;
    const wchar_t* drive;
  } to_drive[] = {
      {L"\\device\\harddiskvolume1\\x", S_OK, L"C:\\x"},  // case does not matter
      {L"\\Device\\HarddiskVolume10", S_OK, L"L:"},
      {L"\\Device\\HarddiskVolume11\\x", E_FAIL, L""},  // no drive, though Volume1 is its prefix
      {L"\\Device\\HarddiskVolume1x", E_FAIL, L""},
      {L"\\Device\\Floppy0\\x", E_FAIL, L""},
  };
  for (auto& c : to_drive) {
    win::path drive(L"untouched");
    EXPECT_EQ(c.hr, DevicePathToDrivePath(win::path(c.device), drive)) << c.device;
    // On a refusal the table's empty drive is not compared; the output must still hold its
    // preloaded text.
    EXPECT_EQ(c.hr == S_OK ? std::wstring(c.drive) : L"untouched", drive.wstring()) << c.device;
  }
  win::path device(L"untouched");
  // SetUp stops at L:, so M: has no volume behind it; a share path has no drive letter at all.
  EXPECT_EQ(E_FAIL, DrivePathToDevicePath(win::path(L"M:\\x"), device));
  EXPECT_EQ(E_FAIL, DrivePathToDevicePath(win::path(L"\\\\server\\share\\x"), device));
  EXPECT_EQ(L"untouched", device.wstring());
}

TEST_F(MinifilterPaths, TemporaryPathsBecomeCloudAndPlaceholderPaths) {
  std::wstring name = GetNamespaceDisplayName();
  std::wstring placeholder = session_temp_ + L"\\mf";
  // Upper-casing the folder alone shows that its comparison ignores case while the rest of the
  // path keeps its own.
  std::wstring upper = temp_;
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  // The folder itself maps to the two bare roots. The sibling case begins with every character of
  // temp_ and is still outside it.
  struct {
    std::wstring path;
    HRESULT hr;
    std::wstring cloud;
    std::wstring placeholder;
  } cases[] = {
      {temp_ + L"\\docs\\a.txt", S_OK, name + L"\\docs\\a.txt", placeholder + L"\\docs\\a.txt"},
      {upper + L"\\docs\\a.txt", S_OK, name + L"\\docs\\a.txt", placeholder + L"\\docs\\a.txt"},
      {temp_, S_OK, name, placeholder},
      {temp_ + L"2\\a.txt", E_FAIL, L"", L""},  // the sibling "...\sa2"
      {session_temp_ + L"\\other\\a.txt", E_FAIL, L"", L""},
  };
  for (auto& c : cases) {
    win::path cloud(L"untouched"), local(L"untouched");
    EXPECT_EQ(c.hr, TempPathToCloudPath(win::path(c.path), cloud)) << utils::wstring_to_utf8(c.path);
    EXPECT_EQ(c.hr, TempPathToPlaceholderPath(win::path(c.path), local)) << utils::wstring_to_utf8(c.path);
    if (c.hr == S_OK) {
      EXPECT_EQ(c.cloud, cloud.wstring());
      EXPECT_EQ(c.placeholder, local.wstring());
    } else {
      EXPECT_EQ(L"untouched", cloud.wstring());
      EXPECT_EQ(L"untouched", local.wstring());
    }
  }
  win::path local;
  // An empty path stands for the placeholder root; the clearing test finds its folder this way.
  ASSERT_EQ(S_OK, TempPathToPlaceholderPath(win::path(), local));
  EXPECT_EQ(placeholder, local.wstring());
}

TEST_F(MinifilterPaths, ClearingThePlaceholderFolderLeavesOnlyAHeldFile) {
  win::path placeholder;
  ASSERT_EQ(S_OK, TempPathToPlaceholderPath(win::path(), placeholder));
  ClearPlaceholderFolder();  // missing: nothing happens
  std::string host = win::host_path(placeholder);
  std::filesystem::create_directories(host + "/sub/deeper");
  for (const char* file : {"/held.txt", "/free.txt", "/sub/deeper/x.txt"}) std::ofstream(host + file) << "x";
  // The handle does not share deletion, so held.txt cannot be removed while it is open.
  HANDLE held = CreateFileW((placeholder.wstring() + L"\\held.txt").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  ClearPlaceholderFolder();
  CloseHandle(held);
  std::vector<std::string> left;
  // The listing is not recursive, but a surviving "sub" would show up here, so it also proves that
  // the nested folders went in spite of the held file.
  for (auto& entry : std::filesystem::directory_iterator(host)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(std::vector<std::string>{"held.txt"}, left);
  // With the handle closed, the same call removes the last file. is_empty throws for a missing
  // path, so the folder itself has to remain.
  ClearPlaceholderFolder();
  EXPECT_TRUE(std::filesystem::is_empty(host));
}

TEST_F(MinifilterPaths, TheItemCacheSavesRequestsForAMinute) {
  std::string docs = emulator_.add_folder(user_, "0", "docs");
  emulator_.add_file(user_, docs, "a.txt", "hello");
  std::int64_t now = 1'000'000;
  // The clock reads now by reference: changing the variable moves the cache's time.
  CQMMinifilterClient::SetCacheClock([&] { return now; });
  CQMMinifilterClient client(nullptr);
  win::path item_path(GetNamespaceDisplayName() + L"\\docs\\a.txt");
  boost::shared_ptr<vfs::item> item;
  auto requests = [&] { return emulator_.requests().size(); };

  ASSERT_EQ(S_OK, client.GetCloudItem(item_path, false, item));
  ASSERT_TRUE(item);
  EXPECT_EQ(L"a.txt", item->get_name().get());
  std::size_t after_first = requests();
  // Nine steps of 6 seconds end at second 54, still within a minute of the first look-up.
  for (int i = 0; i < 9; ++i) {
    now += 6;  // within the minute
    ASSERT_EQ(S_OK, client.GetCloudItem(item_path, false, item));
  }
  EXPECT_EQ(after_first, requests());
  // A cached item wins over the fresh flag.
  ASSERT_EQ(S_OK, client.GetCloudItem(item_path, true, item));
  EXPECT_EQ(after_first, requests());
  // At second 61 the entry is gone: the fresh flag asks the server.
  now = 1'000'000 + 54 + 61;
  // The last hits were at second 54 and the clock now stands at 115, so the entry has expired
  // whether or not a hit renews it.
  ASSERT_EQ(S_OK, client.GetCloudItem(item_path, true, item));
  EXPECT_GT(requests(), after_first);
  EXPECT_EQ(L"a.txt", item->get_name().get());

  // A folder on the way that does not exist: no request, E_FAIL.
  std::size_t before = requests();
  // A missing folder on the way and a missing last item give different codes: E_FAIL here, the
  // path-not-found code for b.txt below.
  EXPECT_EQ(E_FAIL, client.GetCloudItem(win::path(GetNamespaceDisplayName() + L"\\nothere\\a.txt"), false, item));
  EXPECT_EQ(before, requests());
  // An item the cloud does not have.
  EXPECT_EQ(static_cast<HRESULT>(0x80070003),
            client.GetCloudItem(win::path(GetNamespaceDisplayName() + L"\\docs\\b.txt"), true, item));
  // "." stands for the folder reached.
  ASSERT_EQ(S_OK, client.GetCloudItem(win::path(GetNamespaceDisplayName() + L"\\.\\docs\\."), false, item));
  // The first "." stays at the root and the last one at docs, so the item is the folder itself.
  EXPECT_EQ(L"docs", item->get_name().get());
}

}  // namespace
