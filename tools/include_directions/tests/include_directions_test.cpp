// The modules' include directions: a module includes headers of its own and of the modules below
// it, never of one beside or above it; the exceptions still standing are listed one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each module with its level: a module may include from modules of a lower level. Modules on one
// level are beside each other. The longest matching folder names a file's module.
const std::map<std::string, int>& levels() {
  static const std::map<std::string, int> table = {
      {"platform", 0},
      {"utils", 1},
      {"driver", 1},
      {"shellutils", 2},
      {"utils/settings", 3},
      {"utils/ui", 4},
      {"utils/update", 4},
      {"client", 5},
      {"servicecontroller", 6},
      {"syncmanager", 6},
      {"signin", 7},
      {"traybinding", 7},
      {"tray", 8},
      {"service", 8},
      {"shellext", 8},
      {"reporter", 8},
      {"serviceconfig", 9},
      {"testing", 10},
      {"tools", 10},
  };
  return table;
}

std::optional<std::string> module_of(const std::string& path) {
  std::optional<std::string> best;
  for (const auto& [module, level] : levels()) {
    if (path == module || path.rfind(module + "/", 0) == 0) {
      if (!best || module.size() > best->size()) best = module;
    }
  }
  return best;
}

// Tests, benchmarks, galleries and the test equipment itself may include the test equipment.
bool is_test_equipment(const std::string& path) {
  if (module_of(path) == std::optional<std::string>("testing")) return true;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part == "tests" || part == "bench" || part == "gallery") return true;
  }
  return false;
}

// Whether the file at `from` may include the project header `to` (both relative to the root).
bool allowed(const std::string& from, const std::string& to) {
  const auto source = module_of(from);
  const auto target = module_of(to);
  if (!source || !target || source == target) return true;
  if (*target == "testing" && is_test_equipment(from)) return true;
  return levels().at(*target) < levels().at(*source);
}

using crossing = std::pair<std::string, std::string>;

// Crossings let stand for a while, one by one: code shared by modules that still sits inside one
// of them goes here only until it moves below every module that uses it. None stands today.
const std::set<crossing>& known_exceptions() {
  static const std::set<crossing> list;
  return list;
}

std::set<crossing> crossings_in_tree(const std::filesystem::path& root) {
  static const std::regex include_line(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::set<crossing> found;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
    const auto name = it->path().filename().string();
    if (it->is_directory()) {
      // Build folders and hidden folders hold no sources of the project.
      if (name.rfind("build", 0) == 0 || name.rfind(".", 0) == 0) it.disable_recursion_pending();
      continue;
    }
    const auto extension = it->path().extension().string();
    if (extension != ".h" && extension != ".cpp" && extension != ".hpp" && extension != ".inl") continue;
    const auto from = std::filesystem::relative(it->path(), root).generic_string();
    std::ifstream file(it->path());
    std::string line;
    std::smatch match;
    while (std::getline(file, line)) {
      if (line.find("include") == std::string::npos) continue;
      if (std::regex_search(line, match, include_line) && !allowed(from, match[1].str())) {
        found.emplace(from, match[1].str());
      }
    }
  }
  return found;
}

std::string listed(const std::vector<crossing>& crossings) {
  std::string text;
  for (const auto& [from, to] : crossings) text += "  " + from + " -> " + to + "\n";
  return text;
}

TEST(IncludeDirections, RulesAsATable) {
  struct row {
    const char* from;
    const char* to;
    bool allowed;
  };
  const row rows[] = {
      {"tray/app/server.cpp", "platform/windows.h", true},
      {"tray/app/server.cpp", "tray/login/login_base.h", true},
      {"tray/app/server.cpp", "syncmanager/engine/task.h", true},
      {"service/sync_service/object.h", "tray/login/session/session.h", false},
      {"service/sync_service/object.h", "signin/login_base.h", true},
      {"signin/login_base.cpp", "tray/login/actions/login.h", false},
      {"shellext/propsheets/password_prompt.h", "tray/login/dialogs/secure_folder_password.h", false},
      {"shellext/propsheets/password_prompt.h", "signin/dialogs/secure_folder_password.h", true},
      {"signin/dialogs/secure_folder_password.cpp", "utils/ui/controls.h", true},
      {"reporter/dialog.cpp", "shellext/integration/tray_binding.h", false},
      {"reporter/session/session_wrapper.cpp", "traybinding/tray_binding.h", true},
      {"traybinding/tray_binding.cpp", "tray/app/tray_module.h", false},
      {"traybinding/sign_in_wait.cpp", "signin/login_base.h", false},
      {"utils/settings/groups.cpp", "client/vfs/records.h", false},
      {"utils/settings/groups.cpp", "utils/exceptions.h", true},
      {"utils/exceptions.cpp", "utils/settings/registry_value.h", false},
      {"utils/update/update.cpp", "utils/settings/settings_groups.h", true},
      {"utils/update/update.h", "client/vfs/records.h", false},
      {"utils/update/update.cpp", "utils/ui/controls.h", false},
      {"client/cloud/file.cpp", "syncmanager/engine/task.h", false},
      {"platform/files/path.cpp", "testing/process/child_process.h", false},
      {"platform/tests/path_test.cpp", "testing/process/child_process.h", true},
      {"tray/treelist/bench/bench.cpp", "testing/ui/driver.h", true},
      {"testing/run/main.cpp", "tray/app/server.h", true},
      {"CMakeLists.txt", "tray/app/server.h", true},
      {"tray/app/server.cpp", "boost/thread.hpp", true},
  };
  for (const auto& r : rows) EXPECT_EQ(allowed(r.from, r.to), r.allowed) << r.from << " -> " << r.to;
}

TEST(IncludeDirections, NoModuleIncludesFromBesideOrAboveBeyondTheListedExceptions) {
  const auto found = crossings_in_tree(QM_SOURCE_ROOT);
  std::vector<crossing> added;
  std::set_difference(found.begin(), found.end(), known_exceptions().begin(), known_exceptions().end(),
                      std::back_inserter(added));
  std::vector<crossing> gone;
  std::set_difference(known_exceptions().begin(), known_exceptions().end(), found.begin(), found.end(),
                      std::back_inserter(gone));
  EXPECT_TRUE(added.empty()) << "includes from a module beside or above:\n" << listed(added);
  EXPECT_TRUE(gone.empty()) << "listed exceptions that no longer occur (take them off the list):\n" << listed(gone);
}

}  // namespace
