// The gallery program: every scene of the window system's and the shell utilities' dialogs at 96
// and 144 DPI with themes on and off, one PNG each, and a template of the program by id.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "platform/ui/image/image.h"
#include "testing/process/child_process.h"

namespace {

using namespace std::chrono_literals;

std::filesystem::path scratch() {
  auto folder = std::filesystem::temp_directory_path() / ("qm-gallery-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  return folder;
}

std::string head_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(24, '\0');
  in.read(bytes.data(), 24);
  return bytes;
}

// Runs the gallery with the arguments, its output going to the file; its exit code, -1 when it
// does not end within the time.
int run_gallery(std::vector<std::string> arguments, const std::string& output, std::chrono::seconds limit = 60s) {
  qm_testing::child_options options;
  options.input_pipe = false;
  options.output_file = output;
  options.error_file = output;
  arguments.insert(arguments.begin(), QM_UI_GALLERY);
  qm_testing::child_process gallery(arguments, options);
  return gallery.wait_exit_within(limit).value_or(-1);
}

unsigned be32(const std::string& bytes, std::size_t at) {
  unsigned v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

TEST(UiGallery, WritesOnePngPerSceneDpiAndThemeSetting) {
  const auto out = scratch();
  qm_testing::child_options options;
  options.input_pipe = false;
  qm_testing::child_process list({QM_UI_GALLERY, "--list"}, options);
  std::vector<std::string> scenes;
  for (std::string line = list.read_line(); !line.empty(); line = list.read_line()) scenes.push_back(line);
  ASSERT_EQ(list.wait_exit_within(60s), 0);
  // Seven button sets by five icon choices, and three states of the progress dialog, beside the
  // scenes of the libraries built into the gallery.
  const auto own = std::count_if(scenes.begin(), scenes.end(), [](const std::string& name) {
    return name.rfind("message_box-", 0) == 0 || name.rfind("progress-", 0) == 0;
  });
  ASSERT_EQ(own, 38);
  EXPECT_EQ(std::set<std::string>(scenes.begin(), scenes.end()).size(), scenes.size());
  EXPECT_NE(std::find(scenes.begin(), scenes.end(), "message_box-yesnocancel-question"), scenes.end());
  EXPECT_NE(std::find(scenes.begin(), scenes.end(), "progress-cancelled"), scenes.end());
  // The shell utilities' dialogs, which the gallery links.
  for (const char* name : {"extended_box-yesnocancel-question-check", "extended_box-ok-noicon-nocheck",
                           "operation-restore-marquee", "operation-copy-timed", "simple_progress"})
    EXPECT_NE(std::find(scenes.begin(), scenes.end(), name), scenes.end()) << name;
  EXPECT_NE(std::find(scenes.begin(), scenes.end(), "control_sampler-focus_on_list"), scenes.end());
  EXPECT_NE(std::find(scenes.begin(), scenes.end(), "control_sampler_2-list_focused"), scenes.end());
  for (const char* name : {"ui_framework-docking_panes", "ui_framework-property_sheet"})
    EXPECT_NE(std::find(scenes.begin(), scenes.end(), name), scenes.end()) << name;
  EXPECT_NE(std::find(scenes.begin(), scenes.end(), "property_sheet-pickers_page"), scenes.end());
  EXPECT_NE(std::find(scenes.begin(), scenes.end(), "popup_menu"), scenes.end());
  EXPECT_NE(std::find(scenes.begin(), scenes.end(), "tree_list_sampler-described_combo_dropped"), scenes.end());
  for (const char* name : {"task_wizard-new_task", "task_wizard-properties"})
    EXPECT_NE(std::find(scenes.begin(), scenes.end(), name), scenes.end()) << name;
  // The tray's menu signed out and signed in, and the notification area with a balloon.
  for (const char* name : {"tray_menu-signed_out", "tray_menu-signed_in", "notification_area-balloon"})
    EXPECT_NE(std::find(scenes.begin(), scenes.end(), name), scenes.end()) << name;
  // The tray while tasks run and with a finished run's balloon; the update's download and a
  // shortcut's folder opening as they progress; the menus of a cloud folder's background and of
  // a cloud document.
  for (const char* name : {"notification_area-running", "notification_area-run_finished", "update-download_progress",
                           "shortcut_opening-progress", "cloud_folder-background_menu", "cloud_item-document_menu"})
    EXPECT_NE(std::find(scenes.begin(), scenes.end(), name), scenes.end()) << name;
  // The sync manager callback's box for a restored task database.
  EXPECT_NE(std::find(scenes.begin(), scenes.end(), "sync_callback-database_restored"), scenes.end());
  // The questions and progress dialog of operations on cloud items, for one file and for several.
  for (const char* name : {"cloud_operation-replace-single", "cloud_operation-overwrite-several",
                           "cloud_operation-overwrite-apply_to_all", "cloud_operation-retry-single",
                           "cloud_operation-retry-several", "cloud_operation-progress-single",
                           "cloud_operation-progress-several"})
    EXPECT_NE(std::find(scenes.begin(), scenes.end(), name), scenes.end()) << name;
  // The questions of the cloud items' context menu.
  for (const char* name : {"cloud_menu-delete-file", "cloud_menu-delete-folder", "cloud_menu-delete-several",
                           "cloud_menu-permanent_delete-file", "cloud_menu-permanent_delete-folder",
                           "cloud_menu-permanent_delete-several", "cloud_menu-empty_trash"})
    EXPECT_NE(std::find(scenes.begin(), scenes.end(), name), scenes.end()) << name;

  // Each setting renders in a program of its own, side by side: on a machine loaded by other work
  // four programs get their turns four times as often as one, where one took over five minutes.
  // Each has a window session of its own (a kernel-object folder), so none sees another's windows.
  // The bound only catches a hang: every scene at one setting takes over a minute under the address
  // sanitizer on a loaded two-core machine.
  std::filesystem::create_directories(out);
  const char* const inherited = std::getenv("QUILLMERE_KERNEL_OBJECTS");
  const std::string own_session = inherited ? inherited : "";
  std::vector<std::unique_ptr<qm_testing::child_process>> runs;
  for (const char* dpi : {"96", "144"})
    for (const char* themes : {"on", "off"}) {
      const std::string setting = std::string(dpi) + "-" + themes;
      const auto session = out.string() + ".session-" + setting;
      std::filesystem::create_directories(session);
      ::setenv("QUILLMERE_KERNEL_OBJECTS", session.c_str(), 1);
      qm_testing::child_options run_options;
      run_options.input_pipe = false;
      run_options.output_file = out.string() + "." + setting + ".log";
      run_options.error_file = run_options.output_file;
      runs.push_back(std::make_unique<qm_testing::child_process>(
          std::vector<std::string>{QM_UI_GALLERY, "--out", out.string(), "--dpi", dpi, "--themes", themes}, run_options));
    }
  if (inherited)
    ::setenv("QUILLMERE_KERNEL_OBJECTS", own_session.c_str(), 1);
  else
    ::unsetenv("QUILLMERE_KERNEL_OBJECTS");
  for (auto& run : runs) EXPECT_EQ(run->wait_exit_within(300s).value_or(-1), 0);
  ASSERT_FALSE(HasFailure());
  std::size_t files = 0;
  for (const auto& name : scenes)
    for (const char* dpi : {"96", "144"})
      for (const char* themes : {"on", "off"}) {
        const auto file = out / (name + "-" + dpi + "dpi-themes_" + themes + ".png");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_EQ(head_of(file).substr(1, 3), "PNG") << file;
        ++files;
      }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()),
            static_cast<std::ptrdiff_t>(files));
  // The larger DPI gives the larger picture of the same dialog.
  for (const std::string name : {"message_box-ok-noicon", "progress-timed", "control_sampler_2"}) {
    const std::string small = head_of(out / (name + "-96dpi-themes_on.png"));
    const std::string large = head_of(out / (name + "-144dpi-themes_on.png"));
    EXPECT_NEAR(be32(large, 16), be32(small, 16) * 1.5, 4.0) << name;
    EXPECT_NEAR(be32(large, 20), be32(small, 20) * 1.5, 12.0) << name;
  }
  // A popup menu grows with the DPI, its texts measured with the real metrics.
  {
    const std::string small = head_of(out / "popup_menu-96dpi-themes_on.png");
    const std::string large = head_of(out / "popup_menu-144dpi-themes_on.png");
    EXPECT_NEAR(be32(large, 16), be32(small, 16) * 1.5, 12.0);
    EXPECT_NEAR(be32(large, 20), be32(small, 20) * 1.5, 12.0);
  }
  std::filesystem::remove_all(out);
  for (const char* setting : {"96-on", "96-off", "144-on", "144-off"}) {
    std::filesystem::remove(out.string() + "." + setting + ".log");
    std::filesystem::remove_all(out.string() + ".session-" + setting);
  }
}

TEST(UiGallery, RendersAModulesTemplateById) {
  const auto out = scratch();
  ASSERT_EQ(run_gallery({"--out", out.string(), "--dpi", "144", "--themes", "off", "--module", QM_GALLERY_MODULE, "--template", "150"},
                        out.string() + ".log"),
            0);
  const std::string stem = std::filesystem::path(QM_GALLERY_MODULE).stem().string();
  const auto file = out / ("template-" + stem + "-150-144dpi-themes_off.png");
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  const std::string head = head_of(file);
  // 200 x 80 dialog units at 9 x 19 base units, with the frame and caption at 144 DPI.
  EXPECT_EQ(be32(head, 16), 450u + 10u);
  EXPECT_EQ(be32(head, 20), 190u + 45u);
  std::filesystem::remove_all(out);
  std::filesystem::remove(out.string() + ".log");
}

TEST(UiGallery, AnUnknownSceneOrTemplateFails) {
  const auto out = scratch();
  EXPECT_EQ(run_gallery({"--out", out.string(), "--scene", "no-such-scene"}, "/dev/null"), 1);
  EXPECT_EQ(run_gallery({"--out", out.string(), "--template", "4321"}, "/dev/null"), 1);
  EXPECT_EQ(run_gallery({"--dpi"}, "/dev/null"), 2);
  std::filesystem::remove_all(out);
}

// A picture of the gallery as pixels, empty when it cannot be read.
win::ui::decoded_image picture_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  win::ui::decoded_image image;
  if (bytes.empty() ||
      win::ui::decode_image(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), image) != win::ui::image_status::ok)
    return {};
  return image;
}

// The pixels of a rectangle of the picture that differ clearly from its top left one (the ground).
int drawn_in(const win::ui::decoded_image& image, int left, int top, int right, int bottom) {
  if (image.width < right || image.height < bottom) return -1;
  const std::uint32_t ground = image.pixels[static_cast<std::size_t>(top) * image.width + left];
  int drawn = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const std::uint32_t p = image.pixels[static_cast<std::size_t>(y) * image.width + x];
      int difference = 0;
      for (int shift : {0, 8, 16})
        difference = std::max(difference, std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((ground >> shift) & 0xFF)));
      if (difference > 40) ++drawn;
    }
  return drawn;
}

// Pictures that show what a user sees: the item's icon on the sheet's General page and on the
// sharing page.
TEST(UiGallery, TheItemPagesShowTheItemsIcon) {
  const auto out = scratch();
  ASSERT_EQ(run_gallery({"--out", out.string(), "--dpi", "96", "--themes", "on", "--scene", "item_sheet-general-file",
                         "--scene", "item-sharing-two_users"},
                        out.string() + ".log"),
            0);
  struct icon_place {
    const char* scene;
    int left, top, right, bottom;
  } places[] = {
      // Below the tab strip, left of the name's edit.
      {"item_sheet-general-file", 20, 65, 95, 120},
      // Left of the folder's name.
      {"item-sharing-two_users", 4, 26, 48, 70},
  };
  for (const auto& place : places) {
    SCOPED_TRACE(place.scene);
    const auto image = picture_of(out / (std::string(place.scene) + "-96dpi-themes_on.png"));
    ASSERT_GT(image.width, 0);
    EXPECT_GT(drawn_in(image, place.left, place.top, place.right, place.bottom), 100);
  }
  std::filesystem::remove_all(out);
  std::filesystem::remove(out.string() + ".log");
}

// The shields beside the options that need an administrator are the whole shield, at the small
// icons' size of each DPI: their yellow quarters show, twice as many pixels at 144 DPI as they
// would have at 96.
TEST(UiGallery, TheSettingsShieldsAreWholeAndScaled) {
  const auto out = scratch();
  ASSERT_EQ(run_gallery({"--out", out.string(), "--themes", "on", "--scene", "settings-general"}, out.string() + ".log"), 0);
  int yellow_at[2] = {0, 0};
  const char* dpis[] = {"96", "144"};
  for (int i = 0; i < 2; ++i) {
    const auto image = picture_of(out / (std::string("settings-general-") + dpis[i] + "dpi-themes_on.png"));
    ASSERT_GT(image.width, 0) << dpis[i];
    for (const std::uint32_t p : image.pixels)
      if (((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0x90 && (p & 0xFF) < 0x70) ++yellow_at[i];
  }
  EXPECT_GT(yellow_at[0], 2 * 20) << "two shields at 96 DPI";
  EXPECT_GT(yellow_at[1], yellow_at[0] * 3 / 2) << "larger at 144 DPI";
  std::filesystem::remove_all(out);
  std::filesystem::remove(out.string() + ".log");
}

}  // namespace

// The device backup's folder browser as its Browse button opens it: a tree of folders with their
// pictures (three yellow folders below the phone) and the camera folder selected (the highlight).
TEST(UiGallery, TheDeviceBackupsFolderBrowserShowsItsTree) {
  const auto out = scratch();
  ASSERT_EQ(run_gallery({"--out", out.string(), "--dpi", "96", "--themes", "on", "--scene",
                         "device_backup-browse_device_folder"},
                        out.string() + ".log"),
            0);
  const auto image = picture_of(out / "device_backup-browse_device_folder-96dpi-themes_on.png");
  ASSERT_GT(image.width, 0);
  int folder_yellow = 0, highlight = 0;
  for (const std::uint32_t p : image.pixels) {
    const int red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
    if (red > 0xC0 && green > 0x90 && blue < 0x70) ++folder_yellow;
    if (blue > 0xC0 && red < 0x40 && green < 0xA0) ++highlight;
  }
  EXPECT_GT(folder_yellow, 3 * 40) << "the folders' pictures";
  EXPECT_GT(highlight, 200) << "the selected folder";
  std::filesystem::remove_all(out);
  std::filesystem::remove(out.string() + ".log");
}
