// qm_ui_gallery: renders dialog templates of a module by id and the registered scenes, at the
// DPIs and theme settings asked, one PNG each into a folder.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/ui/resources/resources.h"
#include "testing/ui/gallery/scenes.h"

namespace {

constexpr const char* usage =
    "usage: qm_ui_gallery --out FOLDER [--dpi 96,144] [--themes on,off] [--scene NAME]...\n"
    "                     [--module LIBRARY] [--template ID]... [--list]\n"
    "Without --scene or --template every registered scene is rendered. --module names the shared\n"
    "library whose templates the following --template ids come from (default: this program).\n";

struct request {
  std::string module;  // empty: the program
  WORD id = 0;
};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string::npos ? text.size() : comma;
    if (end > start) parts.push_back(text.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// The module handle of a shared library loaded here: the one whose file it is.
HMODULE module_of(const std::string& library) {
  if (library.empty()) return nullptr;
  // Loaded by its full path, so the module's file name is known whatever the current folder.
  const std::string full = std::filesystem::weakly_canonical(library).string();
  if (!dlopen(full.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
    std::cerr << "cannot load " << library << ": " << dlerror() << "\n";
    return nullptr;
  }
  const std::string wanted = std::filesystem::path(full).filename().string();
  for (HMODULE module : win::detail::loaded_modules()) {
    wchar_t name[1024] = {};
    GetModuleFileNameW(module, name, 1024);
    std::string file = win::wide_to_utf8(name);
    const std::size_t slash = file.find_last_of("\\/");
    if (file.substr(slash == std::string::npos ? 0 : slash + 1) == wanted) return module;
  }
  std::cerr << "no module found for " << library << "\n";
  return nullptr;
}

INT_PTR show_as_is(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

bool save(HWND dialog, const std::filesystem::path& file) {
  if (win::ui::render_window(dialog, file.string())) {
    std::cout << file.string() << "\n";
    return true;
  }
  std::cerr << "could not render " << file.string() << " (error " << GetLastError() << ")\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out;
  std::vector<UINT> dpis{96, 144};
  std::vector<bool> themes{true, false};
  std::vector<std::string> wanted_scenes;
  std::vector<request> templates;
  std::string module;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << arg << " needs a value\n" << usage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--out") {
      out = value();
    } else if (arg == "--dpi") {
      dpis.clear();
      for (const auto& d : split(value())) dpis.push_back(static_cast<UINT>(std::stoul(d)));
    } else if (arg == "--themes") {
      themes.clear();
      for (const auto& t : split(value())) themes.push_back(t == "on");
    } else if (arg == "--scene") {
      wanted_scenes.push_back(value());
    } else if (arg == "--module") {
      module = value();
    } else if (arg == "--template") {
      templates.push_back(request{module, static_cast<WORD>(std::stoul(value()))});
    } else if (arg == "--list") {
      list = true;
    } else {
      std::cerr << usage;
      return 2;
    }
  }
  if (list) {
    for (const auto& s : qm_testing::ui::scenes()) std::cout << s.name << "\n";
    return 0;
  }
  if (out.empty() || dpis.empty() || themes.empty()) {
    std::cerr << usage;
    return 2;
  }
  std::filesystem::create_directories(out);
  if (wanted_scenes.empty() && templates.empty())
    for (const auto& s : qm_testing::ui::scenes()) wanted_scenes.push_back(s.name);
  // The pictures are measured as they are drawn: with the fonts' own metrics.
  win::ui::set_real_metrics(true);
  int failures = 0;
  for (UINT dpi : dpis) {
    win::ui::scoped_dpi scale(dpi);
    for (bool themed : themes) {
      qm_testing::ui::set_gallery_themes(themed);
      const std::string suffix = "-" + std::to_string(dpi) + "dpi-themes_" + (themed ? "on" : "off") + ".png";
      for (const auto& name : wanted_scenes) {
        const qm_testing::ui::scene* found = nullptr;
        for (const auto& s : qm_testing::ui::scenes())
          if (s.name == name) found = &s;
        if (!found) {
          std::cerr << "no scene named " << name << "\n";
          ++failures;
          continue;
        }
        bool taken = false;
        found->open([&](HWND dialog) { taken = save(dialog, out / (name + suffix)); });
        if (!taken) ++failures;
      }
      for (const auto& t : templates) {
        HMODULE instance = module_of(t.module);
        if (!t.module.empty() && !instance) {
          ++failures;
          continue;
        }
        HWND dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(t.id), nullptr, show_as_is, 0);
        const std::string stem = t.module.empty() ? "program" : std::filesystem::path(t.module).stem().string();
        if (!dialog || !save(dialog, out / ("template-" + stem + "-" + std::to_string(t.id) + suffix))) {
          if (!dialog) std::cerr << "no dialog template " << t.id << " in " << stem << " (error " << GetLastError() << ")\n";
          ++failures;
        }
        if (dialog) DestroyWindow(dialog);
      }
    }
  }
  // The client library is linked twice here, as its shared library and inside the sync libraries
  // the scenes use, so its global names exist once but are destroyed by both copies at exit: the
  // gallery ends without running static destructors, once its output is out.
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(failures ? 1 : 0);
}
