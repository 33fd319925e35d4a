// The headless file manager's property sheet of a local file as the gallery shows it: the host's
// General page with the file's name, type and location.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/shell/host/shell_host.h"
#include "testing/ui/gallery/scenes.h"

namespace {

using qm_testing::ui::capture;
using qm_testing::ui::scene_registration;

void show_properties(const capture& take) {
  std::string folder = (std::filesystem::temp_directory_path() / "qm-gallery-sheet-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return;
  std::ofstream(folder + "/Quarterly report.txt") << "figures";
  {
    win::scoped_drive drive(L"Q:", folder);
    {
      auto host = std::make_unique<win::shell::host::shell_host>(nullptr);
      if (host->command("browse Q:\\") && host->command("properties Quarterly report.txt") && host->sheet())
        take(host->sheet());
      host->command("sheet-close");
    }
    // The host poses as the file manager while it lives; the gallery's later scenes are itself.
    win::reset_image_name();
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

const scene_registration properties("shell_host-properties_general", show_properties);

}  // namespace
