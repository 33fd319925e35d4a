// File versions: which files qualify, and the name a downloaded version gets in the temporary
// directory's "Versioning" folder.
#include "client/tests/algorithm_test_support.h"
#include "client/tests/cloud_doubles.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/algorithms/file_versions.h"
#include "client/vfs/local/tests/local_test_support.h"
#include "utils/filesystem/filesystem.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <stdexcept>

namespace {

using algorithm_test::recording_controller;

class FileVersions : public local_test::LocalDrive {
 protected:
  void SetUp() override {
    LocalDrive::SetUp();
    controller = boost::make_shared<recording_controller>();
    folder = boost::make_shared<cloud_double::plain_folder>(server, L"cloud");
    versioning = vfs::get_temp_directory().get() / L"Versioning";
  }
  static vfs::file::version_info version(const std::string& name, const std::string& text) {
    vfs::file::version_info v;
    v.ID = "v-" + text;
    v.Name = name;
    v.Version = text;
    v.Size = 4;
    return v;
  }
  bool in_versioning(const std::wstring& name) { return utils::filesystem::exists(versioning / name); }

  cloud_double::service server;
  boost::shared_ptr<recording_controller> controller;
  boost::shared_ptr<cloud_double::plain_folder> folder;
  win::path versioning;
};

TEST_F(FileVersions, OnlyCloudFilesHaveVersions) {
  write("local.txt", "x");
  auto local_file = boost::dynamic_pointer_cast<vfs::file>(vfs::get_directory(L"L:\\", false)->get_item(L"local.txt", true));
  try {
    vfs::copy_file_version(local_file, version("local.txt", "1"), folder, controller);
    FAIL() << "a local file was taken for a cloud file";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("Source file should be QM file", e.what());
  }
  EXPECT_THROW(vfs::download_file_version(local_file, win::path(), version("local.txt", "1"), controller),
               std::invalid_argument);
  EXPECT_FALSE(utils::filesystem::exists(versioning));
  EXPECT_TRUE(server.log_copy().empty());
}

// The doubles carry no signed-in session, so the version's cloud file cannot open its download:
// the download stops there, after it chose and claimed the name it answers.
TEST_F(FileVersions, ADownloadedVersionIsNamedAfterItsVersionNumber) {
  struct row {
    std::string name;
    std::wstring expected;
  };
  const row rows[] = {{"report.txt", L"report_v3.txt"}, {"archive.tar.gz", L"archive.tar_v3.gz"},
                      {"noext", L"noext_v3"}, {"", L"_v3"}};
  auto source = folder->add(L"report.txt", "data");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_THROW(vfs::download_file_version(source, win::path(), version(r.name, "3"), controller),
                 vfs::session_not_started_exception);
    EXPECT_TRUE(in_versioning(r.expected));
  }
  // A name already there is opened again rather than numbered.
  EXPECT_THROW(vfs::download_file_version(source, win::path(), version("report.txt", "3"), controller),
               vfs::session_not_started_exception);
  EXPECT_FALSE(in_versioning(L"report_v3(2).txt"));
}

TEST_F(FileVersions, AGivenPathIsUsedAsItIs) {
  auto source = folder->add(L"report.txt", "data");
  make_folder("out");
  EXPECT_THROW(vfs::download_file_version(source, L"L:\\out\\mine.txt", version("report.txt", "3"), controller),
               vfs::session_not_started_exception);
  EXPECT_FALSE(utils::filesystem::exists(versioning / L"report_v3.txt"));
  EXPECT_FALSE(exists("out/report.txt"));
}

}  // namespace
