// Test support for the template engine: a private environment, template files on drive T:, and
// loading, filling and rendering them.
#pragma once

#include "platform/tests/files_test_support.h"
#include "service/html_template/html_template.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace template_test {

// The home, data, runtime and temporary folders of this test program lie below one private folder,
// removed at exit; the per-test folders are made below its "tmp".
inline const std::string& private_root() {
  static const std::string root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-html-template-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    for (const char* sub : {"home", "data", "config", "runtime", "tmp", "objects"})
      std::filesystem::create_directories(pattern + "/" + sub);
    std::filesystem::permissions(pattern + "/runtime", std::filesystem::perms::owner_all);
    std::filesystem::permissions(pattern + "/objects", std::filesystem::perms::owner_all);
    ::setenv("HOME", (pattern + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (pattern + "/runtime").c_str(), 1);
    ::setenv("TMPDIR", (pattern + "/tmp").c_str(), 1);
    ::setenv("QUILLMERE_KERNEL_OBJECTS", (pattern + "/objects").c_str(), 1);
    static std::string kept = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(kept, ignored);
    });
    return pattern;
  }();
  return root;
}

inline const bool environment_ready = (private_root(), true);

using fills = std::vector<std::pair<std::string, std::string>>;

// The text of the exception of type E that `action` throws, or a marker naming what happened.
template <class E>
std::string failure_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& failure) {
    return failure.what();
  } catch (const std::exception& other) {
    return "<other exception: " + std::string(other.what()) + ">";
  }
  return "<no exception>";
}

}  // namespace template_test

// A fresh folder mapped as drive T: for each test, holding the template and output files.
class TemplateFolder : public TempDrive {
 protected:
  using html_template = html_template_engine::html_template;

  static win::path on_drive(const std::string& name) { return win::path("T:\\" + name); }

  // Writes `text` as the template file `name` and loads it.
  std::shared_ptr<html_template> load(const std::string& text, const std::string& name = "page.html") {
    write(name, text);
    return html_template_engine::load_template(on_drive(name));
  }
  // Renders into the file `name` and returns what it holds.
  std::string render(html_template& page, const std::string& name = "out.html") {
    page.render(on_drive(name));
    return read(name);
  }
  // Loads `text`, sets the template's variables and renders it.
  std::string render_text(const std::string& text, const template_test::fills& values = {}) {
    auto page = load(text);
    for (const auto& [name, value] : values) page->variable(name)->set_value(value);
    return render(*page);
  }
};
