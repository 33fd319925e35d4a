// Version blocks: built from a module's record, found in its file loaded or not, and queried.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace {

// Gives this test program a version record and reads it back through the version calls. block_of()
// asks for the size, allocates and fills the block, and returns an empty vector when there is
// none. The tests then query the block by path, compare it with the resource that FindResourceW
// finds, and read it again from a copy of the program that is not loaded. VersionBlocks supplies a
// temporary folder for such files and removes it afterwards.
QM_VERSION_RECORD(k_version, {4, 3, 2, 1}, {7, 8, 9, 10}, 0x0409, 0x04B0,
                  "FileDescription\0Version test program\0ProductName\0Quillmere \xC3\xA9t\xC3\xA9\0Empty\0\0");
const win::resource_table k_resources{win::version_resource(k_version)};

std::wstring own_program() {
  wchar_t path[4096];
  // The call returns the length without the terminator, which is what the string constructor
  // needs.
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  return std::wstring(path, n);
}

std::vector<BYTE> block_of(const std::wstring& file) {
  // Starts at a non-zero value so that the check below proves the call sets it to 0.
  DWORD handle = 7;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
  return block;
}

class VersionBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/qm-version-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_;
};

TEST_F(VersionBlocks, TheRootHoldsTheFixedInformation) {
  auto block = block_of(own_program());
  ASSERT_FALSE(block.empty());
  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  // The pointer leads into block itself, so block must outlive it.
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each DWORD packs two parts, the first in the high word: 4, 3, 2, 1 becomes 0x00040003 and
  // 0x00020001. In the product version the last part, 10, shows as 0x000A.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00040003u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00020001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00070008u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x0009000Au);
}

TEST_F(VersionBlocks, TranslationsAndTextsAreFoundWithoutCase) {
  auto block = block_of(own_program());
  ASSERT_FALSE(block.empty());
  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // This length is in bytes: one pair of language and code page, two WORDs. For the texts below it
  // counts characters, with the terminator included.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0409);
  EXPECT_EQ(static_cast<const WORD*>(value)[1], 0x04B0);

  // The middle part of a path is the translation pair in hexadecimal, 0409 and 04B0. The second
  // row changes the case of all three parts.
  struct text_case {
    const wchar_t* path;
    const wchar_t* text;
  } cases[] = {
      {L"\\StringFileInfo\\040904B0\\FileDescription", L"Version test program"},
      {L"\\stringfileinfo\\040904b0\\PRODUCTNAME", L"Quillmere \u00e9t\u00e9"},
      {L"\\StringFileInfo\\040904B0\\Empty", L""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(VerQueryValueW(block.data(), c.path, &value, &length)) << c.path;
    EXPECT_STREQ(static_cast<const wchar_t*>(value), c.text) << c.path;
    EXPECT_EQ(length, std::wcslen(c.text) + 1) << c.path;
  }
  // Both texts stay readable together: each has its own place.
  LPVOID first = nullptr, second = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), cases[0].path, &first, &length));
  ASSERT_TRUE(VerQueryValueW(block.data(), cases[1].path, &second, &length));
  EXPECT_STREQ(static_cast<const wchar_t*>(first), cases[0].text);

  // The three misses are a language the block lacks, a name it lacks, and an unknown entry beside
  // Translation.
  for (const wchar_t* missing : {L"\\StringFileInfo\\040704B0\\FileDescription", L"\\StringFileInfo\\040904B0\\Comments",
                                 L"\\VarFileInfo\\Nothing"}) {
    EXPECT_FALSE(VerQueryValueW(block.data(), missing, &value, &length)) << missing;
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  }
}

TEST_F(VersionBlocks, TheFileBlockIsTheResourceTablesBlock) {
  auto block = block_of(own_program());
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_VERSION);
  ASSERT_NE(found, nullptr);
  DWORD size = SizeofResource(nullptr, found);
  const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
  // The block read from the file may be larger than the resource, so only the resource's own bytes
  // are compared.
  ASSERT_GE(block.size(), size);
  EXPECT_EQ(size % 4, 0u);
  // The first word holds the total length, low byte first.
  EXPECT_EQ(bytes[0] | (bytes[1] << 8), static_cast<int>(size)) << "the root's length is the block's";
  EXPECT_EQ(std::memcmp(block.data(), bytes, size), 0);
  // UTF-16LE key of the root right after its three words.
  EXPECT_EQ(std::memcmp(bytes + 6, u"VS_VERSION_INFO", 30), 0);
}

TEST_F(VersionBlocks, AFileThatIsNotLoadedIsReadToo) {
  std::string copy = root_ + "/copy of program.bin";
  // /proc/self/exe is the running program, so the copy carries the same version record under a
  // path that no module was loaded from.
  std::filesystem::copy_file("/proc/self/exe", copy);
  std::wstring path = win::from_host_path(copy).wstring();
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
  EXPECT_EQ(block_of(path), block_of(own_program()));
}

TEST_F(VersionBlocks, FilesWithoutABlockAndMissingFilesAreRefused) {
  std::string text = root_ + "/notes.txt";
  std::ofstream(text) << "no version here";
  // The size call and the read call must fail with the same error. A missing file and a missing
  // folder are told apart.
  struct refusal {
    std::wstring path;
    DWORD error;
  } cases[] = {
      {win::from_host_path(text).wstring(), ERROR_RESOURCE_TYPE_NOT_FOUND},
      {win::from_host_path("/bin/cat").wstring(), ERROR_RESOURCE_TYPE_NOT_FOUND},
      {win::from_host_path(root_).wstring() + L"\\missing.dll", ERROR_FILE_NOT_FOUND},
      {win::from_host_path(root_).wstring() + L"\\no\\missing.dll", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Clears the last error so that a code left by the previous row cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(c.path.c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), c.error);
    BYTE buffer[64];
    EXPECT_FALSE(GetFileVersionInfoW(c.path.c_str(), 0, sizeof(buffer), buffer));
    EXPECT_EQ(GetLastError(), c.error);
  }
  BYTE small[8];
  // A buffer shorter than the program's block is refused, not filled in part.
  EXPECT_FALSE(GetFileVersionInfoW(own_program().c_str(), 0, sizeof(small), small));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
