// Append-only file handles: every write lands at the end, whatever other handles wrote meanwhile.
#include "platform/core/handle.h"
#include "platform/files/attributes.h"
#include "platform/files/file_handle.h"
#include "platform/tests/files_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

class FileAppend : public TempDrive {
 protected:
  std::string content(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

HANDLE open(const wchar_t* name, DWORD access) {
  return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

void put(HANDLE h, const std::string& text) {
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  ASSERT_EQ(written, text.size());
}

TEST_F(FileAppend, AppendOnlyHandlesWriteAtTheEndAndWriteHandlesAtTheirPosition) {
  write("log.txt", "start;");
  HANDLE first = open(L"T:\\log.txt", FILE_APPEND_DATA);
  HANDLE second = open(L"T:\\log.txt", FILE_APPEND_DATA);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  put(first, "one;");
  put(second, "two;");
  put(first, "three;");
  EXPECT_EQ(content("log.txt"), "start;one;two;three;");

  // A handle with write access starts at the beginning and overwrites.
  HANDLE writer = open(L"T:\\log.txt", GENERIC_WRITE);
  put(writer, "START");
  EXPECT_EQ(content("log.txt"), "START;one;two;three;");
  // Append access beside write access does not make the handle append-only.
  HANDLE both = open(L"T:\\log.txt", FILE_WRITE_DATA | FILE_APPEND_DATA);
  put(both, "s");
  EXPECT_EQ(content("log.txt"), "sTART;one;two;three;");
  for (HANDLE h : {first, second, writer, both}) CloseHandle(h);
}

}  // namespace
