// Task folders in volume form and back over the drive table, and path element counting and ancestry.
#include "syncmanager/shared/volume_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <cwctype>

#include "platform/files/drives.h"
#include "platform/files/volumes.h"
#include "platform/tests/files_test_support.h"
#include "platform/windows.h"
#include "utils/exceptions.h"

namespace {

using utils::filesystem::count_path_elements;
using utils::filesystem::is_ancestor_path;
using utils::filesystem::path_to_volume_path;
using utils::filesystem::volume_path_to_path;

// What a conversion gave: its path, or the class and text of what it threw.
struct outcome {
  // Left empty when the conversion threw.
  std::wstring path;
  std::string thrown;  // "device", "denied", "missing", "system", "" when nothing was thrown
  // The what() text of the exception, or empty when nothing was thrown.
  std::string text;
};

// Turns a conversion into plain values that tables can compare. Handlers are tried from the top,
// so a class derived from a later one has to stay above it. Other exception types pass through and
// fail the test.
outcome run(const std::function<win::path()>& convert) {
  try {
    return {convert().native(), "", ""};
  } catch (const utils::device_not_found_exception& e) {
    return {L"", "device", e.what()};
  } catch (const utils::access_denied_exception& e) {
    return {L"", "denied", e.what()};
  } catch (const utils::item_not_found_exception& e) {
    return {L"", "missing", e.what()};
  } catch (const utils::system_error_exception& e) {
    return {L"", "system", e.what()};
  }
}

// Shared by the cases refused for the form of their path; a bad name or an unmapped letter gives
// another text.
const std::string k_invalid = "Invalid path: call returned error";

// C: on its own folder, D: and F: on one folder (one volume, two mount points in that order).
class VolumePathTest : public TempFolder {
 protected:
  // The host folders must exist before drives are mapped onto them, and the drives before their
  // volume paths are read. D: is mapped before F:, which makes it the first mount point of their
  // common volume.
  void SetUp() override {
    TempFolder::SetUp();
    make_folder("c");
    make_folder("d");
    c_ = std::make_unique<win::scoped_drive>(L"C:", host("c"));
    d_ = std::make_unique<win::scoped_drive>(L"D:", host("d"));
    f_ = std::make_unique<win::scoped_drive>(L"F:", host("d"));
    c_volume_ = win::find_drive(L"C:")->volume_path();
    d_volume_ = win::find_drive(L"D:")->volume_path();
  }
  // The simulated failures live outside the fixture and would carry over into the next test, so
  // they are cleared with code 0 even where a test never set them. The drives go before the
  // folders they point to.
  void TearDown() override {
    for (auto call : {win::volume_call::path_names, win::volume_call::mount_point, win::volume_call::device_open})
      win::set_volume_failure(call, 0);
    win::set_volume_path_names_empty(false);
    f_.reset();
    d_.reset();
    c_.reset();
    TempFolder::TearDown();
  }

  std::unique_ptr<win::scoped_drive> c_, d_, f_;
  std::wstring c_volume_, d_volume_;
};

TEST_F(VolumePathTest, DrivePathsConvertBothWays) {
  // The other tests index into this form: 11 characters up to and including the opening brace, 36
  // of GUID, the closing brace at 47 and the separator at 48, together 49.
  ASSERT_EQ(49u, c_volume_.size());
  // Each row is checked in both directions, so only an upper case letter and a first mount point
  // fit here. A row with c: or F: would come back in another spelling.
  struct Case {
    std::wstring drive_form;
    std::wstring volume_form;
  } cases[] = {
      {L"C:\\", c_volume_},
      {L"C:\\Data\\x", c_volume_ + L"Data\\x"},
      {L"C:\\Data\\", c_volume_ + L"Data\\"},
      {L"D:\\a b\\\u00e9t\u00e9.txt", d_volume_ + L"a b\\\u00e9t\u00e9.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::wide_to_utf8(c.drive_form));
    EXPECT_EQ(c.volume_form, path_to_volume_path(c.drive_form).native());
    EXPECT_EQ(c.drive_form, volume_path_to_path(c.volume_form).native());
  }
  // A letter in lower case converts through the same volume.
  EXPECT_EQ(c_volume_ + L"x", path_to_volume_path(L"c:\\x").native());
  // A volume mounted twice comes back at the first mount point listed.
  EXPECT_EQ(d_volume_ + L"x", path_to_volume_path(L"F:\\x").native());
  // The x that went in through F: comes back under D:, so a round trip keeps the place but not
  // always the letter.
  EXPECT_EQ(L"D:\\x", volume_path_to_path(d_volume_ + L"x").native());
}

TEST_F(VolumePathTest, FailuresOfBothConversions) {
  // The form is right and only the volume is not mounted, so its case must end in "device" and not
  // in the error for a malformed path.
  const std::wstring absent = L"\\\\?\\Volume{0b5e2c1a-0000-4000-8000-00000000abcd}\\";
  win::scoped_unmounted_volume unmounted(L"{0b5e2c1a-0000-4000-8000-00000000abcd}");
  // Makes sure that Q: is free, whatever was mapped earlier in the process.
  win::unmap_drive(L"Q:");
  std::wstring wrong_brace = d_volume_;
  // Index 47 is the closing brace; the length stays right, so only a check of the character itself
  // can refuse the path.
  wrong_brace[47] = L')';

  // The lambdas capture by reference and run in the loop below, while the strings and the
  // unmounted volume are still in scope. The short name keeps 48 of 49 characters and so lacks
  // just the final separator. A bare "C:" fails with the text of ERROR_INVALID_NAME, unlike the
  // other malformed paths.
  struct Case {
    const char* what;
    std::function<win::path()> convert;
    std::string thrown;
    std::string text;
  } cases[] = {
      {"unmounted volume", [&] { return volume_path_to_path(absent + L"Data"); }, "device", "device not found"},
      {"short name", [&] { return volume_path_to_path(d_volume_.substr(0, 48)); }, "system", k_invalid},
      {"wrong character at 47", [&] { return volume_path_to_path(wrong_brace + L"x"); }, "system", k_invalid},
      {"drive path back", [&] { return volume_path_to_path(L"C:\\Data"); }, "system", k_invalid},
      {"UNC", [&] { return path_to_volume_path(L"\\\\server\\share\\x"); }, "system", k_invalid},
      {"relative", [&] { return path_to_volume_path(L"a\\b"); }, "system", k_invalid},
      {"volume form", [&] { return path_to_volume_path(d_volume_ + L"x"); }, "system", k_invalid},
      {"long drive form", [&] { return path_to_volume_path(L"\\\\?\\C:\\x"); }, "system", k_invalid},
      {"empty", [&] { return path_to_volume_path(L""); }, "system", k_invalid},
      {"bare drive", [&] { return path_to_volume_path(L"C:"); }, "system",
       utils::system_error_exception(ERROR_INVALID_NAME).what()},
      {"unmapped letter", [&] { return path_to_volume_path(L"Q:\\x"); }, "missing", ": Local item not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    outcome got = run(c.convert);
    EXPECT_EQ(L"", got.path);
    EXPECT_EQ(c.thrown, got.thrown);
    EXPECT_EQ(c.text, got.text);
  }
}

TEST_F(VolumePathTest, PlatformRefusalsOfTheMountPointList) {
  // Three codes count as an absent volume and a denied access has its own class; ERROR_NOT_READY
  // stands for a code with no class of its own, which keeps its system text.
  struct Case {
    DWORD code;
    std::string thrown;
    std::string text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "device", "device not found"},
      {ERROR_PATH_NOT_FOUND, "device", "device not found"},
      {ERROR_NO_SUCH_DEVICE, "device", "device not found"},
      {ERROR_ACCESS_DENIED, "denied", ": Access to local item is denied. "},
      {ERROR_NOT_READY, "system", utils::system_error_exception(ERROR_NOT_READY).what()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Each pass replaces the code set by the one before.
    win::set_volume_failure(win::volume_call::path_names, c.code);
    outcome got = run([&] { return volume_path_to_path(d_volume_ + L"x"); });
    EXPECT_EQ(c.thrown, got.thrown);
    EXPECT_EQ(c.text, got.text);
  }
  // The opposite direction asks for the volume name of a mount point, so its refusal is set on a
  // different call.
  win::set_volume_failure(win::volume_call::mount_point, ERROR_ACCESS_DENIED);
  outcome got = run([&] { return path_to_volume_path(L"D:\\x"); });
  EXPECT_EQ("denied", got.thrown);
  EXPECT_EQ(": Access to local item is denied. ", got.text);
}

TEST_F(VolumePathTest, EmptyMountPointListsProbeTheDriveLetters) {
  // The volume stays mounted but its list of mount points comes back empty, which forces the
  // search through the drive letters.
  win::set_volume_path_names_empty(true);
  // Found by its letter; the GUID's case does not matter.
  EXPECT_EQ(L"D:\\Data\\x", volume_path_to_path(d_volume_ + L"Data\\x").native());
  std::wstring upper = d_volume_;
  // Indexes 11 to 46 are the GUID; the prefix and the braces are left as they are.
  for (std::size_t i = 11; i < 47; ++i) upper[i] = static_cast<wchar_t>(std::towupper(upper[i]));
  // If the GUID had no letters, both strings would be equal and the next check would prove nothing
  // about case.
  ASSERT_NE(d_volume_, upper);
  EXPECT_EQ(L"D:\\x", volume_path_to_path(upper + L"x").native());
  EXPECT_EQ(L"C:\\", volume_path_to_path(c_volume_).native());

  // A letter whose volume name cannot be read, or whose device does not open, is skipped.
  win::set_volume_failure(win::volume_call::mount_point, ERROR_ACCESS_DENIED, L"D");
  // D: and F: share the volume, so with D: skipped the search goes on and ends at F:.
  EXPECT_EQ(L"F:\\x", volume_path_to_path(d_volume_ + L"x").native());
  // Cleared first, so that the next skip of D: can come only from the device that does not open.
  win::set_volume_failure(win::volume_call::mount_point, 0);
  win::set_volume_failure(win::volume_call::device_open, ERROR_ACCESS_DENIED, L"D");
  EXPECT_EQ(L"F:\\x", volume_path_to_path(d_volume_ + L"x").native());

  // No letter at all: the volume is absent rather than a path without root.
  win::set_volume_failure(win::volume_call::device_open, ERROR_ACCESS_DENIED, L"DF");
  outcome got = run([&] { return volume_path_to_path(d_volume_ + L"Data\\x"); });
  EXPECT_EQ("device", got.thrown);
  EXPECT_EQ("device not found", got.text);
  // With every device opening again, the absent volume below fails because no letter matches it,
  // not because letters were skipped.
  win::set_volume_failure(win::volume_call::device_open, 0);
  const std::wstring absent = L"\\\\?\\Volume{0b5e2c1a-0000-4000-8000-00000000abcd}\\";
  win::scoped_unmounted_volume unmounted(L"{0b5e2c1a-0000-4000-8000-00000000abcd}");
  got = run([&] { return volume_path_to_path(absent + L"Data"); });
  EXPECT_EQ("device", got.thrown);
  EXPECT_EQ("device not found", got.text);
}

TEST(PathElementsTest, CountsAndAncestry) {
  struct Count {
    const wchar_t* path;
    std::int64_t elements;
  } counts[] = {
      {L"", 0}, {L"C:\\a\\b", 4}, {L"a\\b", 2}, {L"C:\\", 2}, {L"C:\\a\\", 4}, {L"\\\\server\\share\\x", 4},
  };
  for (const auto& c : counts) EXPECT_EQ(c.elements, count_path_elements(c.path)) << win::wide_to_utf8(c.path);

  // A path is below another when it begins with all of the other's elements and has at least one
  // more.
  struct Pair {
    const wchar_t* ancestor;
    const wchar_t* descendant;
    bool below;
  } pairs[] = {
      {L"C:\\a", L"C:\\a\\b", true},
      {L"C:\\a", L"C:\\a\\b\\c", true},
      {L"C:\\", L"C:\\a", true},
      {L"C:\\a", L"C:\\a", false},         // strictly below
      {L"C:\\a\\b", L"C:\\a", false},
      {L"C:\\a", L"C:\\ab\\c", false},     // elements, not text prefixes
      {L"C:\\A", L"C:\\a\\b", false},      // case counts
      {L"C:\\a\\", L"C:\\a\\b", false},    // the trailing separator is an element of its own
      {L"C:\\a", L"C:/a/b", true},         // either separator
      {L"C:\\a", L"D:\\a\\b", false},
      {L"", L"C:\\a", true},               // an empty ancestor is above everything
      {L"", L"a", true},
      {L"", L"", false},
  };
  // The rows have no titles, so the message prints both paths to show which pair failed.
  for (const auto& p : pairs)
    EXPECT_EQ(p.below, is_ancestor_path(p.ancestor, p.descendant))
        << win::wide_to_utf8(p.ancestor) << " / " << win::wide_to_utf8(p.descendant);
}

}  // namespace
