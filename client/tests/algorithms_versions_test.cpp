// File versions: which files qualify, the cloud file object that describes a version, and the
// download of a version's content to the path it answers (in the temporary directory's
// "Versioning" folder, named after the version number, or at a path the caller chose).
#include "client/cloud/session.h"
#include "client/tests/algorithm_test_support.h"
#include "client/tests/cloud_doubles.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/algorithms/file_versions.h"
#include "client/vfs/local/tests/local_test_support.h"
#include "platform/files/drives.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

using algorithm_test::recording_controller;

// A session that is never signed in: the version objects only hold it.
struct idle_session : vfs_quillmere::session {
  void update_session() override {}
};

// A cloud file whose properties differ from every default, so the version's row shows where each
// value came from.
template <class Base>
class described_file : public Base {
 public:
  described_file(cloud_double::service& server, boost::shared_ptr<vfs_quillmere::session> owner)
      : Base(server, nullptr, L"report.txt", "current content", 5000), owner_(std::move(owner)) {}
  int get_access() override { return 2; }
  vfs::safe_data_between_modules<std::string> get_description() override {
    return vfs::safe_data_between_modules<std::string>("quarterly");
  }
  bool has_password() override { return true; }
  std::int64_t get_deletion_time() override { return 777; }
  boost::shared_ptr<vfs_quillmere::session> get_session() override { return owner_; }

 private:
  boost::shared_ptr<vfs_quillmere::session> owner_;
};

// The same file reached through a share.
template <class Base>
class shared_file : public described_file<Base> {
 public:
  using described_file<Base>::described_file;
  std::string get_access_id() override { return "share-7"; }
};

using plain_described = described_file<cloud_double::plain_file>;
using secure_described = described_file<cloud_double::secure_file>;
using plain_through_share = shared_file<cloud_double::memory_file<vfs_quillmere::access_file<vfs_quillmere::file>, 0>>;
using secure_through_share =
    shared_file<cloud_double::memory_file<vfs_quillmere::access_file<vfs_quillmere::encrypted_file>,
                                          vfs::item::attribute_encrypted>>;

class FileVersions : public local_test::LocalDrive {
 protected:
  void SetUp() override {
    LocalDrive::SetUp();
    controller = boost::make_shared<recording_controller>();
    folder = boost::make_shared<cloud_double::plain_folder>(server, L"cloud");
    versioning = vfs::get_temp_directory().get() / L"Versioning";
    // The temporary directory is the program's own: each test starts without the folder.
    if (utils::filesystem::exists(versioning)) utils::filesystem::remove_directory_recursive(versioning);
  }
  static vfs::file::version_info version(const std::string& name, const std::string& text) {
    vfs::file::version_info v;
    v.ID = "v-" + text;
    v.Name = name;
    v.Version = text;
    v.Size = 4;
    v.DateUploaded = 1500;
    v.DateModified = 1200;
    v.DirectLink = "https://version-link";
    v.Owner = "someone";
    return v;
  }
  // The object that delivers a version's content, as the cloud file of the version's row would.
  boost::shared_ptr<vfs::file> stored(const std::string& name, const std::string& content) {
    return boost::make_shared<cloud_double::plain_file>(server, nullptr, utils::utf8_to_wstring(name), content, 1200);
  }
  std::string content_of(const win::path& path) {
    std::ifstream in(win::host_path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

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

// The row describes the version with the file's links, access, description and password state, and
// the object is made over the file's own session.
TEST_F(FileVersions, TheVersionObjectDescribesTheVersionWithTheFilesProperties) {
  auto owner = boost::make_shared<idle_session>();
  auto source = boost::make_shared<plain_described>(server, owner);
  auto made = vfs::make_version_file(source, version("report.txt", "3"));
  ASSERT_TRUE(made);
  EXPECT_FALSE(boost::dynamic_pointer_cast<vfs_quillmere::encrypted_file>(made));
  auto cloud = boost::dynamic_pointer_cast<vfs_quillmere::file>(made);
  ASSERT_TRUE(cloud);
  EXPECT_EQ("v-3", cloud->get_server_id());
  EXPECT_EQ(owner, cloud->get_session());
  EXPECT_EQ(L"report.txt", made->get_name().get());
  EXPECT_EQ(4, made->get_size());
  EXPECT_EQ(1200, made->get_modification_time(false));
  EXPECT_EQ(777, made->get_deletion_time());
  EXPECT_EQ(2, made->get_access());
  EXPECT_EQ("", made->get_link().get());
  EXPECT_EQ("stream:report.txt", made->get_stream_link().get());
  EXPECT_EQ("stream2:report.txt", made->get_stream_link2().get());
  EXPECT_EQ("direct:report.txt", made->get_direct_link().get());
  EXPECT_EQ("direct2:report.txt", made->get_direct_link2().get());
  EXPECT_EQ("quarterly", made->get_description().get());
  EXPECT_TRUE(made->has_password());
  EXPECT_EQ(0.0, made->get_price());
  EXPECT_EQ(0, made->get_attributes() & vfs::item::attribute_encrypted);
  // Describing a version asks the service nothing and opens nothing.
  EXPECT_EQ(0, source->opens);
  EXPECT_TRUE(server.log_copy().empty());
}

// An encrypted file's version is an encrypted file, also when the file was reached through a share.
TEST_F(FileVersions, AnEncryptedFilesVersionStaysEncrypted) {
  auto owner = boost::make_shared<idle_session>();
  const boost::shared_ptr<vfs::file> sources[] = {boost::make_shared<secure_described>(server, owner),
                                                  boost::make_shared<secure_through_share>(server, owner)};
  for (const auto& source : sources) {
    auto made = vfs::make_version_file(source, version("secret.doc", "2"));
    ASSERT_TRUE(boost::dynamic_pointer_cast<vfs_quillmere::encrypted_file>(made));
    EXPECT_EQ(vfs::item::attribute_encrypted, made->get_attributes() & vfs::item::attribute_encrypted);
    EXPECT_EQ("v-2", boost::dynamic_pointer_cast<vfs_quillmere::file>(made)->get_server_id());
  }
}

// A plain file reached through an access id gives a version object of the same tree.
TEST_F(FileVersions, AVersionOfASharedFileKeepsTheShare) {
  auto source = boost::make_shared<plain_through_share>(server, boost::make_shared<idle_session>());
  auto made = vfs::make_version_file(source, version("report.txt", "3"));
  auto shared = boost::dynamic_pointer_cast<vfs_quillmere::access_file<vfs_quillmere::file>>(made);
  ASSERT_TRUE(shared);
  EXPECT_EQ("share-7", shared->get_access_id());
  EXPECT_EQ("v-3", shared->get_server_id());
  const auto args = shared->make_request_args(std::string());
  ASSERT_FALSE(args.empty());
  EXPECT_EQ("access_dir_id", args.back()->name);
  EXPECT_EQ("share-7", args.back()->value);
}

// The content lands at the path the call answers; the version's own name is not used beside it.
TEST_F(FileVersions, ADownloadedVersionIsNamedAfterItsVersionNumber) {
  struct row {
    std::string name;
    std::wstring expected;
  };
  const row rows[] = {{"report.txt", L"report_v3.txt"}, {"archive.tar.gz", L"archive.tar_v3.gz"},
                      {"noext", L"noext_v3"}, {"", L"_v3"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    controller = boost::make_shared<recording_controller>();
    const std::string content = "version 3 of " + r.name;
    auto answered = vfs::download_version_file(stored(r.name.empty() ? "unnamed" : r.name, content), win::path(),
                                               version(r.name, "3"), controller);
    EXPECT_EQ(versioning / r.expected, answered.get());
    EXPECT_EQ(content, content_of(answered.get()));
    if (!r.name.empty()) {
      EXPECT_FALSE(utils::filesystem::exists(versioning / utils::utf8_to_wstring(r.name)));
    }
    algorithm_test::expect_progress_reaches(controller->recorded("bytes"), content.size());
  }
}

// A name already there is opened again rather than numbered, and its content replaced without a
// question.
TEST_F(FileVersions, ADownloadReplacesAnEarlierDownloadOfTheSameVersion) {
  auto first = vfs::download_version_file(stored("report.txt", "an older download, longer than the new one"),
                                          win::path(), version("report.txt", "3"), controller);
  auto second =
      vfs::download_version_file(stored("report.txt", "new"), win::path(), version("report.txt", "3"), controller);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ("new", content_of(second.get()));
  EXPECT_FALSE(utils::filesystem::exists(versioning / L"report_v3(2).txt"));
  EXPECT_TRUE(controller->recorded("yesno").empty());
}

TEST_F(FileVersions, AGivenPathIsUsedAsItIs) {
  make_folder("out");
  write("out/mine.txt", "to be replaced");
  auto answered = vfs::download_version_file(stored("report.txt", "version three"), L"L:\\out\\mine.txt",
                                             version("report.txt", "3"), controller);
  EXPECT_EQ(win::path(L"L:\\out\\mine.txt"), answered.get());
  EXPECT_EQ("version three", read("out/mine.txt"));
  EXPECT_FALSE(exists("out/report.txt"));
  EXPECT_FALSE(utils::filesystem::exists(versioning));
}

// A download that fails leaves nothing at the given path and passes the failure on.
TEST_F(FileVersions, AFailedDownloadPassesItsErrorOn) {
  make_folder("out");
  server.positioning_failures = 1;
  EXPECT_THROW(vfs::download_version_file(stored("report.txt", "version three"), L"L:\\out\\mine.txt",
                                          version("report.txt", "3"), controller),
               vfs::file_positioning_exception);
  EXPECT_FALSE(exists("out/mine.txt"));
  EXPECT_THROW(vfs::download_version_file(stored("report.txt", "x"), L"L:\\missing\\mine.txt",
                                          version("report.txt", "3"), controller),
               vfs::exception);
}

}  // namespace
