// Fixtures of whole runs to the cloud: the worker fixture's drives and workers with the process's
// cloud client signed in to the emulator, and the service's own view of a task's cloud folder.
#pragma once

#include <optional>
#include <string>

#include "client/cloud/tests/sign_in_support.h"
#include "client/vfs/entry_points.h"
#include "syncmanager/engine/tests/worker_test_support.h"
#include "testing/cloud_emulator/cloud_emulator.h"

namespace cloud_run_test {

using namespace worker_test;

class cloud_run_fixture : public worker_fixture, public qm_sign_in_test::emulator_environment {
 protected:
  void SetUp() override {
    worker_fixture::SetUp();
    if (HasFatalFailure()) return;
    cloud = vfs::quillmere();
    cloud->login(user, password, proxy, connection, nullptr);
    ASSERT_TRUE(cloud->logged_in());
  }
  void TearDown() override {
    if (cloud && cloud->logged_in()) cloud->logoff();
    worker_fixture::TearDown();
  }

  // A folder below the cloud root as a task names it: the root's display name, then the path.
  static std::wstring cloud_path(const std::wstring& below_root) { return L"Cloud Drive\\" + below_root; }

  // The service's item at a "/"-separated path of UTF-8 names below the root.
  std::optional<qm_testing::item_info> on_cloud(const std::string& path) const { return emulator.find(user, path); }
  // The content of the file at the path, or "(missing)".
  std::string cloud_text(const std::string& path) const {
    const auto found = on_cloud(path);
    if (!found || found->is_folder) return "(missing)";
    return emulator.content(user, found->id).value_or("(no content)");
  }
  // The names of a cloud folder's children, sorted.
  std::vector<std::string> cloud_names(const std::string& path) const {
    const auto folder = on_cloud(path);
    std::vector<std::string> names;
    if (!folder) return names;
    for (const auto& child : emulator.children(user, folder->id)) names.push_back(child.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // A cloud folder of the path made on the service, its parents first; answers its id.
  std::string cloud_folder(const std::string& path) {
    std::string parent = "0";
    std::string walked;
    std::size_t start = 0;
    while (start <= path.size()) {
      const std::size_t end = std::min(path.find('/', start), path.size());
      const std::string name = path.substr(start, end - start);
      walked += (walked.empty() ? "" : "/") + name;
      const auto found = on_cloud(walked);
      parent = found ? found->id : emulator.add_folder(user, parent, name);
      start = end + 1;
    }
    return parent;
  }

  // A task (Synchronization unless told) from L:\<local> to the cloud folder <remote>, made on the
  // service first.
  boost::shared_ptr<sync::binding> task_to_cloud(const std::string& remote, const std::wstring& local = L"",
                                                  const std::string& settings = {},
                                                  int type = sync::binding::synchronization) {
    cloud_folder(remote);
    const std::wstring src = L"L:\\" + local;
    const std::wstring dst = cloud_path(utils::utf8_to_wstring(remote));
    return sync_task(type, settings, src.c_str(), dst.c_str());
  }

  // Rewrites a file of the cloud folder through this client, with the modification time.
  void change_on_cloud(const std::string& folder, const std::wstring& name, const std::string& text,
                       std::int64_t time) {
    auto parent = vfs::get_directory(win::path(cloud_path(utils::utf8_to_wstring(folder))), false);
    auto file = boost::dynamic_pointer_cast<vfs::file>(parent->get_item(name, true));
    ASSERT_TRUE(file);
    file->open(vfs::file::modeWrite | vfs::file::modeTruncate, static_cast<std::int64_t>(text.size()), std::string(),
               nullptr);
    ASSERT_EQ(file->write(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    file->close(time, false);
  }

  boost::shared_ptr<vfs::client> cloud;
};

}  // namespace cloud_run_test
