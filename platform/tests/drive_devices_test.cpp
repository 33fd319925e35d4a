// Device names of drive letters and the list of drive roots, with their buffer sizes, over a table
// that holds both Volume1 and Volume10.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/dos_devices.h"
#include "platform/files/drives.h"

namespace {

// C: is volume 1; D: to L: make L: volume 10.
class DriveDevices : public ::testing::Test {
 protected:
  // Starts from the default table and adds nine letters. L: is needed because the device name of
  // volume 10 begins with that of volume 1.
  void SetUp() override {
    win::reset_drives();
    for (wchar_t letter = L'D'; letter <= L'L'; ++letter)
      mapped_.push_back(std::make_unique<win::scoped_drive>(std::wstring(1, letter) + L":", "/tmp"));
  }
  void TearDown() override {
    // The mappings end before the table is reset, the reverse of the order in SetUp.
    mapped_.clear();
    win::reset_drives();
  }
  std::vector<std::unique_ptr<win::scoped_drive>> mapped_;
};

TEST_F(DriveDevices, QueryDosDeviceNumbersTheVolumesInTableOrder) {
  struct {
    const wchar_t* letter;
    const wchar_t* device;
  } cases[] = {{L"C:", L"\\Device\\HarddiskVolume1"}, {L"D:", L"\\Device\\HarddiskVolume2"},
               {L"l:", L"\\Device\\HarddiskVolume10"}};
  for (auto& c : cases) {
    wchar_t buffer[260];
    // The filler makes sure that any terminator found later was written by the call.
    std::wmemset(buffer, L'#', 260);
    DWORD stored = QueryDosDeviceW(c.letter, buffer, 260);
    // The count includes both terminators: 23 + 2 = 25 for volume 1.
    ASSERT_EQ(std::wcslen(c.device) + 2, stored) << c.letter;
    EXPECT_EQ(std::wstring(c.device), std::wstring(buffer));
    // The second terminator, which ends the list of names.
    EXPECT_EQ(L'\0', buffer[stored - 1]);
  }
  wchar_t buffer[260];
  EXPECT_EQ(0u, QueryDosDeviceW(L"M:", buffer, 260));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST_F(DriveDevices, QueryDosDeviceRefusesAShortBuffer) {
  // "\Device\HarddiskVolume10" is 24 characters; with both terminators 26.
  struct {
    DWORD size;
    DWORD stored;
    DWORD error;
  } cases[] = {{25, 0, ERROR_INSUFFICIENT_BUFFER}, {26, 26, ERROR_SUCCESS}};
  for (auto& c : cases) {
    std::vector<wchar_t> buffer(c.size, L'#');
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(c.stored, QueryDosDeviceW(L"L:", buffer.data(), c.size)) << c.size;
    EXPECT_EQ(c.error, GetLastError()) << c.size;
  }
}

TEST_F(DriveDevices, LogicalDriveStringsListTheRootsOrAnswerTheSizeNeeded) {
  std::wstring expected;
  for (wchar_t letter : std::wstring(L"CDEFGHIJKL")) expected += std::wstring(1, letter) + L":\\" + L'\0';
  // Ten roots of 4 characters each, terminator included, plus the one that ends the list.
  DWORD needed = static_cast<DWORD>(expected.size() + 1);  // 41
  // On success the answer leaves out the final terminator, 40; when the buffer is too short it
  // includes it, 41.
  struct {
    DWORD size;
    DWORD answer;
    DWORD error;
  } cases[] = {{0, needed, ERROR_INSUFFICIENT_BUFFER},
               {needed - 1, needed, ERROR_INSUFFICIENT_BUFFER},
               {needed, needed - 1, ERROR_SUCCESS},
               {512, needed - 1, ERROR_SUCCESS}};
  for (auto& c : cases) {
    // Size 0 still gets one element, so that buffer[0] can be checked.
    std::vector<wchar_t> buffer(std::max<DWORD>(c.size, 1), L'#');
    EXPECT_EQ(c.answer, GetLogicalDriveStringsW(c.size, buffer.data())) << c.size;
    // The error is not cleared between cases, so the first success, coming after a failure, must
    // reset it itself.
    EXPECT_EQ(c.error, GetLastError()) << c.size;
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(expected, std::wstring(buffer.data(), c.answer));
      EXPECT_EQ(L'\0', buffer[c.answer]);
    } else {
      // A refused call leaves the buffer untouched.
      EXPECT_EQ(L'#', buffer[0]);
    }
  }
}

}  // namespace
