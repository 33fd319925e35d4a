// Test support for cloud files: a listed folder of the emulator account, its files as the folder
// builds them, their cached rows, and the requests the service saw.
#pragma once

#include "client/cloud/directory.h"
#include "client/cloud/items.h"
#include "client/cloud/tests/cloud_test_session.h"
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm_cloud_test {

class listed_folder : public emulator_account {
 public:
  using files_row = vfs_quillmere::directory_cache_storage_db::record_files;

  listed_folder() {
    folder_id = emulator.add_folder(user, "0", "Work");
    vfs_quillmere::directory_cache_storage_db::record_directories row;
    row.id.set(folder_id);
    row.name.set("Work");
    row.encrypted.set(0);
    row.short_info.set(true);
    folder = boost::make_shared<vfs_quillmere::directory>(session, row);
  }

  // The file as the folder's cached listing gives it (the listing is stored first when needed).
  boost::shared_ptr<vfs_quillmere::file> listed(const std::wstring& name) {
    folder->refresh();
    auto found = boost::dynamic_pointer_cast<vfs_quillmere::file>(folder->get_cached_item(name));
    EXPECT_TRUE(found);
    return found;
  }

  files_row cached_row(const std::string& file_id) {
    auto holder = session->get_directory_cache_storage(true);
    return holder->find_file(user_id, folder_id, vdb::sqlite::make_field_name_node<files_row, files_row::field_id>(),
                             vdb::sqlite::make_value(file_id));
  }

  std::vector<qm_testing::logged_request> requests_to(const std::string& path) {
    std::vector<qm_testing::logged_request> found;
    for (const auto& r : emulator.requests())
      if (r.path == path) found.push_back(r);
    return found;
  }

  std::string folder_id;
  boost::shared_ptr<vfs_quillmere::directory> folder;
};

}  // namespace qm_cloud_test
