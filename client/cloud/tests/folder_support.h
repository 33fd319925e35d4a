// Test support for cloud folders against the emulator: a folder object as a short listing entry
// describes it, the names of listed items, an item's server id, and the parameters a request sent.
#pragma once

#include "client/cloud/directory.h"
#include "client/cloud/tests/cloud_test_session.h"
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace qm_cloud_test {

using sent_args = std::vector<std::pair<std::string, std::string>>;

inline boost::shared_ptr<vfs_quillmere::directory> entry_folder(
    const boost::shared_ptr<vfs_quillmere::session>& session, const std::string& id, const std::string& name) {
  vfs_quillmere::directory_cache_storage_db::record_directories row;
  row.id.set(id);
  row.name.set(name);
  row.encrypted.set(0);
  row.short_info.set(true);
  return boost::make_shared<vfs_quillmere::directory>(session, row);
}

// In the order given.
inline std::vector<std::string> item_names(const vfs::item_list& items) {
  std::vector<std::string> result;
  for (const auto& i : items) result.push_back(utils::wstring_to_utf8(i->get_name().get()));
  return result;
}

template <class T>
std::string server_id_of(const boost::shared_ptr<T>& i) {
  auto* cloud = dynamic_cast<vfs_quillmere::item*>(i.get());
  if (!cloud) {
    ADD_FAILURE() << "not a cloud item: " << (i ? typeid(*i).name() : "none");
    return std::string();
  }
  return cloud->get_server_id();
}

// The parameters of the session's last request with this command, in the order they were built.
inline sent_args last_sent(emulator_session& session, int command) {
  const auto all = session.sent_requests();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (it->command == command) return it->args;
  ADD_FAILURE() << "no request " << command;
  return {};
}

}  // namespace qm_cloud_test
