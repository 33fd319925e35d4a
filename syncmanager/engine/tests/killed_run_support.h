// Support of the checks that kill whole runs: a sandbox for this process and its helpers, the
// emulator in this process, the helper run started, killed and run to its end, and the checks of
// what a killed run may leave behind.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/process/child_process.h"

namespace killed_run {

namespace fs = std::filesystem;

// The program and its helpers keep their temporary, home, data, configuration and hive files in one
// folder, removed at the end.
inline const std::string& sandbox() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/qm-killed-runs-XXXXXX";
    std::string made = ::mkdtemp(pattern);
    // The product's temporary folder exists once the client has been installed.
    for (const char* sub : {"tmp/Quillmere", "home", "data", "config", "objects", "shares", "disk"})
      fs::create_directories(made + "/" + sub);
    fs::permissions(made + "/shares", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("TMPDIR", (made + "/tmp").c_str(), 1);
    ::setenv("HOME", (made + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (made + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (made + "/config").c_str(), 1);
    ::setenv("QUILLMERE_FILE_SHARES", (made + "/shares").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (made + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (made + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_SID", "S-1-5-21-1004336348-1177238915-682003330-1001", 1);
    // The helpers see the disk as drive L:.
    ::setenv("QUILLMERE_DRIVES", ("L=" + made + "/disk").c_str(), 1);
    static std::string removed = made;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(removed, ignored);
    });
    return made;
  }();
  return folder;
}

inline std::string read_host(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_host(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Content that shows any cut or mix: every byte depends on its place and the seed.
inline std::string patterned(std::size_t size, int seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + seed * 7 + i / 977) % 251);
  return text;
}

// Whether a name is a private copy of a transfer ("<name>[N].~qmtmp").
inline bool private_name(const std::string& name) {
  return name.size() > 7 && name.compare(name.size() - 7, 7, ".~qmtmp") == 0;
}

// An integer setting of the environment, or the fallback.
inline int setting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::stoi(text) : fallback;
}

// The files under a private name below a host folder.
inline std::vector<std::string> private_files(const std::string& folder) {
  std::vector<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (private_name(entry.path().filename().string())) found.push_back(entry.path().string());
  return found;
}

// The files below a host folder by their "/"-separated relative paths.
inline std::map<std::string, std::string> local_files(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).generic_string()] = read_host(entry.path());
  return files;
}

// Every SQLite database below a folder that fails its integrity check, with the answer.
inline std::vector<std::string> damaged_databases(const std::string& folder) {
  std::vector<std::string> damaged;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    char head[16] = {};
    std::ifstream(path, std::ios::binary).read(head, sizeof head);
    if (std::string(head, 15) != "SQLite format 3") continue;
    sqlite3* db = nullptr;
    std::string answer;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_exec(
          db, "PRAGMA integrity_check",
          [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] ? values[0] : "";
            return 0;
          },
          &answer, nullptr);
    } else {
      answer = "cannot open";
    }
    sqlite3_close(db);
    if (answer != "ok") damaged.push_back(path + ": " + answer);
  }
  return damaged;
}

// The emulator in this process with one account, and the helper runs against it.
class killed_run_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox();
    qm_testing::account_settings account;
    account.user_name = user;
    account.password = password;
    emulator.add_account(account);
    emulator.start();
  }
  void TearDown() override {
    emulator.release_waits();
    emulator.stop();
  }

  std::string disk(const std::string& relative) const { return sandbox() + "/disk/" + relative; }

  // Starts the helper on the task database `task` (made with the type and folders on its first
  // use) and waits until it is ready to run. Each start gets fresh kernel objects, as a restarted
  // machine would.
  std::unique_ptr<qm_testing::child_process> start(const std::string& task, int type, const std::string& src,
                                                   const std::string& dst) {
    const std::string objects = sandbox() + "/objects/" + std::to_string(++starts_);
    fs::create_directories(objects);
    ::setenv("QUILLMERE_KERNEL_OBJECTS", objects.c_str(), 1);
    fs::create_directories(disk("tasks/" + task));
    auto helper = std::make_unique<qm_testing::child_process>(
        std::vector<std::string>{QM_RUN_HELPER, emulator.base_address(), user, password, "L:\\tasks\\" + task,
                                 std::to_string(type), src, dst});
    const auto ready = helper->read_line_within(std::chrono::seconds(60));
    if (ready != "ready") {
      ADD_FAILURE() << "the helper did not start its run: " << ready.value_or("(nothing)");
      helper->kill_hard();
      return nullptr;
    }
    return helper;
  }

  // Runs the task to its end in a helper; answers the run's result, or -1 when the helper did
  // not report one within the limit.
  int run_to_end(const std::string& task, int type, const std::string& src, const std::string& dst,
                 std::chrono::seconds limit = std::chrono::seconds(240)) {
    auto helper = start(task, type, src, dst);
    if (!helper) return -1;
    const auto done = helper->read_line_within(limit);
    if (!done || done->rfind("done ", 0) != 0) {
      ADD_FAILURE() << "the run did not end: " << done.value_or("(nothing)") << "\n" << what_it_does(*helper);
      helper->kill_hard();
      return -1;
    }
    EXPECT_EQ(helper->wait_exit(), 0);
    return std::stoi(done->substr(5));
  }

  // What a helper that does not end is doing: the service's last requests and, where gdb is
  // installed, the helper's threads.
  std::string what_it_does(qm_testing::child_process& helper) const {
    std::string text = "requests being served: " + std::to_string(emulator.in_flight()) + "; the last ones:\n";
    const auto requests = emulator.requests();
    for (std::size_t i = requests.size() > 20 ? requests.size() - 20 : 0; i < requests.size(); ++i)
      text += "  " + std::to_string(requests[i].number) + " " + requests[i].path + " " +
              std::to_string(requests[i].status) + "\n";
    if (::access("/usr/bin/gdb", X_OK) == 0) {
      const std::string stacks = sandbox() + "/stacks-" + std::to_string(helper.pid()) + ".txt";
      const std::string command = "/usr/bin/gdb -p " + std::to_string(helper.pid()) +
                                  " -batch -ex 'thread apply all bt 25' > " + stacks + " 2>&1";
      if (std::system(command.c_str()) == 0) text += read_host(stacks);
      // The emulator's side: the threads of this process that serve the requests.
      const std::string own = sandbox() + "/stacks-" + std::to_string(::getpid()) + ".txt";
      const std::string self = "/usr/bin/gdb -p " + std::to_string(::getpid()) +
                               " -batch -ex 'thread apply all bt 25' > " + own + " 2>&1";
      if (std::system(self.c_str()) == 0) text += "\nthis process:\n" + read_host(own);
    }
    return text;
  }

  // The cloud files below a "/"-separated folder path, by relative path, with their items.
  std::map<std::string, qm_testing::item_info> cloud_files(const std::string& folder) const {
    std::map<std::string, qm_testing::item_info> files;
    const auto top = emulator.find(user, folder);
    if (!top) return files;
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& id,
                                                                           const std::string& prefix) {
      for (const auto& child : emulator.children(user, id)) {
        if (child.is_folder)
          walk(child.id, prefix + child.name + "/");
        else
          files[prefix + child.name] = child;
      }
    };
    walk(top->id, "");
    return files;
  }
  std::string cloud_content(const qm_testing::item_info& file) const {
    return emulator.content(user, file.id).value_or("(no content)");
  }
  // A cloud folder of the path, its parents made first; answers its id.
  std::string cloud_folder(const std::string& path) {
    std::string parent = "0", walked;
    std::size_t start = 0;
    while (start <= path.size()) {
      const std::size_t end = std::min(path.find('/', start), path.size());
      const std::string name = path.substr(start, end - start);
      walked += (walked.empty() ? "" : "/") + name;
      const auto found = emulator.find(user, walked);
      parent = found ? found->id : emulator.add_folder(user, parent, name);
      start = end + 1;
    }
    return parent;
  }

  qm_testing::cloud_emulator emulator;
  const std::string user = "kim@example.com";
  const std::string password = "killed runs";

 private:
  int starts_ = 0;
};

}  // namespace killed_run
