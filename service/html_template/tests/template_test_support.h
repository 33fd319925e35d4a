// Test support for the template engine: a private environment, template files on drive T:, and
// loading, filling and rendering them.
#pragma once

#include "platform/tests/files_test_support.h"
#include "platform/tests/private_environment.h"
#include "service/html_template/html_template.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace template_test {

// Home, data, runtime and temporary folders of this test program are private; the per-test
// folders are made below its "tmp".
inline const std::string& private_root() { return qm_test::private_environment_root("qm-html-template"); }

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
