// Exception classes, their default texts and the Win32 code mapping.
#include "utils/exceptions.h"

#include "platform/core/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

namespace {

// Pins which exception class and which exact text each Windows error code turns into, along with
// the texts the classes have when built directly. text_of raises a code through
// throw_windows_error and returns the text if the expected class, or one derived from it, arrives.
// Another standard exception is recorded as a failure that names its type, and the empty text
// returned then fails the comparison as well. The same empty text comes back if nothing is thrown.
template <class E>
std::string text_of(DWORD code, const std::string& message) {
  try {
    utils::throw_windows_error(code, message);
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "code " << code << " threw " << typeid(e).name() << ": " << e.what();
  }
  return {};
}

}  // namespace

TEST(UtilsExceptions, DefaultTextsWhenConstructedEmpty) {
  // An empty message is replaced by the default text of the class, whereas the base class has none
  // and stays empty. A message that is given is kept as it is.
  EXPECT_STREQ("item not found", utils::item_not_found_exception("").what());
  EXPECT_STREQ("item already exists", utils::item_already_exists_exception("").what());
  EXPECT_STREQ("item locked", utils::item_locked_exception("").what());
  EXPECT_STREQ("access denied", utils::access_denied_exception("").what());
  EXPECT_STREQ("disk is full", utils::disk_full_exception("").what());
  EXPECT_STREQ("The cloud file provider is not running", utils::cloud_file_provider_not_running_exception("").what());
  EXPECT_STREQ("device not found", utils::device_not_found_exception("").what());
  EXPECT_STREQ("", utils::utils_exception("").what());
  EXPECT_STREQ("given", utils::item_locked_exception("given").what());
}

TEST(UtilsExceptions, SystemErrorFromMessageAddsSuffix) {
  // Here a given message is not kept as it is: the suffix is appended.
  EXPECT_STREQ("Operation cancelled by user: call returned error",
               utils::system_error_exception(std::string("Operation cancelled by user")).what());
}

TEST(UtilsExceptions, ClassAndExactTextPerCode) {
  const std::string m = "Open file";
  EXPECT_EQ(m + ": Local item not found.", text_of<utils::item_not_found_exception>(2, m));
  EXPECT_EQ(m + ": Local item not found.", text_of<utils::item_not_found_exception>(1168, m));
  EXPECT_EQ(m + ": Local path not found.", text_of<utils::item_not_found_exception>(3, m));
  // The space after the full stop is part of the text.
  EXPECT_EQ(m + ": Access to local item is denied. ", text_of<utils::access_denied_exception>(5, m));
  const std::string locked =
      m + ": Local item locked. The process cannot access the file because it is being used by another process.";
  EXPECT_EQ(locked, text_of<utils::item_locked_exception>(32, m));
  EXPECT_EQ(locked, text_of<utils::item_locked_exception>(33, m));
  EXPECT_EQ(m + ": Local item already exists.", text_of<utils::item_already_exists_exception>(80, m));
  EXPECT_EQ(m + ": Local item already exists.", text_of<utils::item_already_exists_exception>(183, m));
  EXPECT_EQ(m + ": Disk is full.", text_of<utils::disk_full_exception>(112, m));
  EXPECT_EQ(m + ": The cloud file provider is not running",
            text_of<utils::cloud_file_provider_not_running_exception>(362, m));
  // Codes without a class of their own drop the caller's message: the text is the system's alone,
  // including its closing line break.
  EXPECT_EQ("The handle is invalid.\r\n", text_of<utils::system_error_exception>(6, m));
  EXPECT_EQ("The parameter is incorrect.\r\n", text_of<utils::system_error_exception>(87, m));
  EXPECT_EQ("The system cannot move the file to a different disk drive.\r\n",
            text_of<utils::system_error_exception>(17, m));
}

TEST(UtilsExceptions, EmptyMessageStillGetsSuffix) {
  EXPECT_EQ(": Local item not found.", text_of<utils::item_not_found_exception>(2, ""));
}

TEST(UtilsExceptions, UnknownCodeGivesUnknownError) {
  // 65000 is 0xFDE8, filled up with zeros to eight upper-case digits.
  EXPECT_EQ("Unknown error 0000FDE8", text_of<utils::system_error_exception>(65000, "x"));
  // DWORD{...} selects the constructor that takes a code instead of a message.
  EXPECT_STREQ("Unknown error DEADBEEF", utils::system_error_exception(DWORD{0xDEADBEEF}).what());
}

TEST(UtilsExceptions, BaseCatchesEveryClass) {
  // The list mixes codes that have their own class with 6, which falls back to
  // system_error_exception; one handler for the base must catch them all.
  for (DWORD code : {2u, 3u, 5u, 6u, 32u, 33u, 80u, 112u, 183u, 362u, 1168u, 99999u}) {
    EXPECT_THROW(utils::throw_windows_error(code, "x"), utils::utils_exception) << code;
    EXPECT_THROW(utils::throw_windows_error(code, "x"), std::exception) << code;
  }
}

TEST(UtilsExceptions, CopyKeepsMessage) {
  utils::access_denied_exception original("Step");
  utils::access_denied_exception copy = original;
  EXPECT_STREQ("Step", copy.what());
}
