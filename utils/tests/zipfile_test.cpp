// Zip archives: entries by file name, replaced archives, libzip's failure texts, content read at close.
#include "utils/zipfile.h"

#include "platform/files/drives.h"
#include "utils/exceptions.h"

#include "utils/tests/zip_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace {

// Maps a temporary folder as drive T:, so the archive code works on drive paths while the tests
// write sources and read results through host paths. Adding a file only notes it; its content is
// read and the archive written at close, so the tests change or remove sources between the two
// steps. Results are read back with libzip directly, independent of the class under test.
class ZipFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-utils-zip-XXXXXX").string();
    // mkdtemp fills in the name inside the string, so host_ may be taken from it only afterwards.
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    host_ = pattern;
    drive_ = std::make_unique<win::scoped_drive>(L"T:", host_);
    std::filesystem::create_directories(host("logs"));
    std::filesystem::create_directories(host("other"));
  }
  void TearDown() override {
    drive_.reset();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(host_, ignored);
  }
  std::string host(const std::string& relative) const { return host_ + "/" + relative; }
  void write(const std::string& relative, const std::string& content) const {
    std::ofstream(host(relative), std::ios::binary) << content;
  }

  std::string host_;
  std::unique_ptr<win::scoped_drive> drive_;
};

using qm_test::read_archive;

// Returns the failure text, or a fixed marker when nothing was thrown. Only utils_exception is
// caught; an exception of another type passes through and fails the test.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const utils::utils_exception& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST_F(ZipFile, FilesGoInUnderTheirNameAndReplaceAnExistingArchive) {
  write("logs/old.log", "old");
  write("logs/a.log", std::string(100000, 'a') + "end");
  write("other/\xc3\xa4.log", "umlaut");
  {
    auto archive = utils::create_zipfile(L"T:\\out.zip");
    archive->add_file(L"T:\\logs\\old.log");
    archive->close();
  }
  ASSERT_EQ(read_archive(host("out.zip")).count("old.log"), 1u);

  auto archive = utils::create_zipfile(L"T:\\out.zip");
  archive->add_file(L"T:\\logs\\a.log");
  archive->add_file(L"\\\\?\\T:\\other\\\u00e4.log");
  // This folder was never created on the drive; the entry is made from the name alone.
  archive->add_directory(L"T:\\logs\\folder");
  archive->close();
  archive->close();  // closing a closed archive does nothing

  auto entries = read_archive(host("out.zip"));
  // old.log from the first archive must be gone. Comparing inside EXPECT_TRUE keeps a failure from
  // printing the 100,000 characters.
  EXPECT_TRUE(entries == (std::map<std::string, std::string>{
                           {"a.log", std::string(100000, 'a') + "end"}, {"\xc3\xa4.log", "umlaut"}, {"folder/", ""}}));
  EXPECT_EQ(entries.size(), 3u);
}

TEST_F(ZipFile, ContentIsReadAtCloseAndEntriesAreCompressed) {
  write("logs/a.log", std::string(50000, 'a'));
  auto archive = utils::create_zipfile(L"T:\\out.zip");
  archive->add_file(L"T:\\logs\\a.log");
  // The new content has the same length, so only the letters tell which version went in.
  write("logs/a.log", std::string(50000, 'x'));
  archive->close();
  EXPECT_TRUE(read_archive(host("out.zip"))["a.log"] == std::string(50000, 'x'));
  // Stored without compression, the entry alone would take 50,000 bytes.
  EXPECT_LT(std::filesystem::file_size(host("out.zip")), 5000u);
}

TEST_F(ZipFile, ASecondEntryOfTheSameNameFailsWithLibzipsText) {
  write("logs/a.log", "one");
  write("other/a.log", "two");
  auto archive = utils::create_zipfile(L"T:\\out.zip");
  archive->add_file(L"T:\\logs\\a.log");
  // Folders are not part of the entry name, so both files would be "a.log"; the clash already
  // shows when adding, not at close.
  EXPECT_EQ(failure_of([&] { archive->add_file(L"T:\\other\\a.log"); }), "File already exists");
  // The archive stays open and keeps what was added before.
  archive->close();
  EXPECT_EQ(read_archive(host("out.zip")), (std::map<std::string, std::string>{{"a.log", "one"}}));
}

TEST_F(ZipFile, AFileGoneBeforeCloseMakesCloseFailAndStayOpen) {
  write("logs/a.log", "one");
  auto archive = utils::create_zipfile(L"T:\\out.zip");
  archive->add_file(L"T:\\logs\\a.log");
  std::filesystem::remove(host("logs/a.log"));
  std::string first = failure_of([&] { archive->close(); });
  EXPECT_NE(first.find("No such file"), std::string::npos) << first;
  // Still open: the next close tries again and fails again; dropping it then reports nothing.
  EXPECT_EQ(failure_of([&] { archive->close(); }), first);
  EXPECT_NO_THROW(archive.reset());
  // Neither the failed closes nor dropping the open archive leaves a file behind.
  EXPECT_FALSE(std::filesystem::exists(host("out.zip")));
}

TEST_F(ZipFile, MissingSourcesAndUnopenableArchivesFail) {
  // A source that is missing is found out when the archive is written.
  auto archive = utils::create_zipfile(L"T:\\out.zip");
  archive->add_file(L"T:\\logs\\missing.log");
  EXPECT_NE(failure_of([&] { archive->close(); }), "(no exception)");
  // A folder in the archive's place cannot be opened as one.
  std::string folder = failure_of([] { utils::create_zipfile(L"T:\\logs"); });
  EXPECT_NE(folder, "(no exception)");
  EXPECT_FALSE(folder.empty());
  // The text is printed and not compared; the test only requires that there is one.
  std::cout << "opening a folder: " << folder << "\n";
  // A drive that maps nowhere.
  EXPECT_NE(failure_of([] { utils::create_zipfile(L"Q:\\x.zip"); }), "(no exception)");
}

}  // namespace
