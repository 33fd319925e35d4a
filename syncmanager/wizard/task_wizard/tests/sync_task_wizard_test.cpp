// The task wizard over the real sync manager (a task database in a temporary profile, the cloud
// emulator signed in over loopback), with recording pages in the step pages' places: the launchers
// open it in its layouts, Finish writes the tasks behind the progress dialog, the in-progress
// question, a cancelled save, the Finish menu with the default settings, and closing every wizard
// when the sync manager stops.
#include <gtest/gtest.h>

#include <future>

#include "syncmanager/wizard/task_wizard/tests/task_wizard_test_fixture.h"
#include "platform/ui/image/gdiplus.h"
#include "platform/ui/render/render.h"
#include "syncmanager/wizard/task_wizard/task_wizard_pictures.h"
#include "testing/ui/menu_tray_driver.h"
#include "utils/ui/image_ex.h"

namespace {

using namespace task_wizard_test;
using namespace std::chrono_literals;

constexpr wchar_t k_progress_title[] = L"Applying sync tasks properties";

// A window's picture read in its client area's coordinates, as a user sees it.
struct client_picture {
  explicit client_picture(HWND window) {
    rendered = win::ui::render_window_pixels(window, shown);
    ::GetWindowRect(window, &frame);
    ::GetClientRect(window, &client);
    ::ClientToScreen(window, &origin);
  }
  std::uint32_t at(int x, int y) const {
    return shown.pixels[static_cast<std::size_t>((origin.y - frame.top + y) * shown.width + origin.x - frame.left + x)] &
           0x00FFFFFFu;
  }
  bool rendered = false;
  win::ui::rendering shown;
  RECT frame{}, client{};
  POINT origin{0, 0};
};

class TaskWizard : public wizard_fixture {
 protected:
  void SetUp() override {
    wizard_fixture::SetUp();
    if (HasFatalFailure()) return;
    for (const char* folder : {"docs", "music", "photos"}) make_folder(folder);
  }
  // The source pages write a cloud destination for every task, named as its source folder.
  void give_destinations() {
    pages.prepare = [](const std::string& name, RecordingPage& page) {
      if (name != "source" && name != "multiple_sources") return;
      page.on_apply = [](RecordingPage& self) {
        for (int i = 0;; ++i) {
          ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
          if (FAILED(self.GetTaskProperty(i, win::iid_of<ISyncTaskSrcDstProperty>(), reinterpret_cast<void**>(&paths))))
            break;
          LPWSTR from = nullptr;
          paths->GetFrom(&from);
          std::wstring leaf = from ? from : L"";
          ::CoTaskMemFree(from);
          leaf = leaf.substr(leaf.find_last_of(L'\\') + 1);
          paths->SetTo((L"Cloud\\backup\\" + leaf).c_str());
        }
      };
    };
  }

  // A press on the drop-down part of the Finish split button.
  void open_finish_menu(HWND wizard) {
    HWND finish = driver::child(wizard, task_wizard::IDC_FINISH);
    RECT client{};
    ::GetClientRect(finish, &client);
    driver::click_at(finish, POINT{client.right - 3, client.bottom / 2});
  }
  // The items of the core's task database file, read apart from the engine.
  std::vector<std::string> stored_items() {
    std::vector<std::string> items;
    for (const auto& row : task_database_rows("SELECT item_name FROM bindings WHERE type <> 1 ORDER BY rid"))
      items.push_back(row.at(0));
    return items;
  }
};

TEST_F(TaskWizard, ANewTaskForAFolderOpensOnTheSecondPageAndFinishWritesIt) {
  give_destinations();
  first = show_new({L"S:\\docs"}, TRUE);
  HWND wizard = wait_wizard(L"New task");
  ASSERT_NE(wizard, nullptr);
  EXPECT_EQ(driver::text(wizard), L"New task");
  EXPECT_EQ(header_of(wizard), L"Select files to synchronize");
  EXPECT_FALSE(::IsWindowVisible(driver::child(wizard, task_wizard::IDC_IMPORT_EXPORT))) << "hidden for given items";
  // Made in the wizard's order, all dirty; handed the tasks in another order than they are added.
  EXPECT_EQ(pages.log.of(" dirty"), (std::vector<std::string>{"schedule.made dirty", "filter.made dirty",
                                                               "notifications.made dirty", "options.made dirty",
                                                               "task_type.made dirty", "source.made dirty"}));
  EXPECT_EQ(pages.log.of("SetObjects"),
            (std::vector<std::string>{"task_type.SetObjects", "source.SetObjects", "schedule.SetObjects",
                                      "filter.SetObjects", "notifications.SetObjects", "options.SetObjects"}));
  // Added as task type, source, options, schedule...: Next from the source page leads to options,
  // Back twice to the task type page.
  press(wizard, task_wizard::IDC_NEXT);
  EXPECT_TRUE(driver::wait_until([&] { return header_of(wizard) == L"Task options"; }));
  press(wizard, task_wizard::IDC_BACK);
  EXPECT_TRUE(driver::wait_until([&] { return header_of(wizard) == L"Select files to synchronize"; }));
  press(wizard, task_wizard::IDC_BACK);
  EXPECT_TRUE(driver::wait_until([&] { return header_of(wizard) == L"Select task type"; }));

  bool progress_shown = false;
  auto previous = sync::set_binding_worker_factory(sync::binding_worker_factory());
  sync::set_binding_worker_factory([&, previous](int mode, int type, boost::weak_ptr<sync::binding> task,
                                                 boost::shared_ptr<sync::binding_impl::activate_extra_parameters> extra) {
    progress_shown = progress_shown || driver::wait_for_window(L"", k_progress_title, 2s) != nullptr;
    return previous(mode, type, task, extra);
  });
  press(wizard, task_wizard::IDC_FINISH);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), task_wizard::IDC_FINISH);
  sync::set_binding_worker_factory(previous);
  EXPECT_EQ(pages.log.of("Apply"), (std::vector<std::string>{"task_type.Apply", "source.Apply", "options.Apply",
                                                              "schedule.Apply", "filter.Apply", "notifications.Apply"}));
  auto made = user_task(L"docs");
  ASSERT_TRUE(made) << "the task is in the task database";
  EXPECT_EQ(made->get_src_path().string(), "S:\\");
  EXPECT_EQ(made->get_dst_path().string(), "Cloud\\backup");
  EXPECT_EQ(stored_items(), (std::vector<std::string>{"docs"}));
  EXPECT_TRUE(progress_shown) << "the task was written while the progress dialog was up";
}

TEST_F(TaskWizard, TheWizardWearsItsIconAndItsPicturesShowAlsoUnderThePage) {
  // The host starts GDI+ before any wizard draws, as the tray program does.
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR gdiplus = 0;
  ASSERT_EQ(GdiplusStartup(&gdiplus, &input, nullptr), Gdiplus::Ok);
  first = show_new({L"S:\\docs"}, TRUE);
  HWND wizard = wait_wizard(L"New task");
  ASSERT_NE(wizard, nullptr);

  // The small and the large icon, each at its system size: a blue disc with see-through corners.
  const struct {
    WPARAM kind;
    int size;
  } icons[] = {{ICON_SMALL, ::GetSystemMetrics(SM_CXSMICON)}, {ICON_BIG, ::GetSystemMetrics(SM_CXICON)}};
  for (const auto& i : icons) {
    HICON icon = reinterpret_cast<HICON>(::SendMessageW(wizard, WM_GETICON, i.kind, 0));
    ASSERT_NE(icon, nullptr) << i.kind;
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    const std::vector<std::uint32_t> pixels = win::ui::bitmap_pixels(info.hbmColor);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(i.size * i.size)) << i.kind;
    EXPECT_EQ(pixels[0] >> 24, 0u) << "a corner is transparent";
    const std::uint32_t centre = pixels[static_cast<std::size_t>(i.size / 2 * i.size + i.size / 2)];
    EXPECT_EQ(centre >> 24, 0xFFu);
    EXPECT_GT(centre & 0xFF, (centre >> 16) & 0xFF) << "blue";
  }

  // The window's picture stretched over its client area, as a user sees it: also in the page's
  // area, which shows what lies under it, up to the client's left edge.
  const client_picture picture(wizard);
  ASSERT_TRUE(picture.rendered);
  const RECT client = picture.client;
  const auto seen = [&](int x, int y) { return picture.at(x, y); };
  HDC dc = ::CreateCompatibleDC(nullptr);
  HBITMAP bitmap = ::CreateCompatibleBitmap(dc, client.right, client.bottom);
  HGDIOBJ previous = ::SelectObject(dc, bitmap);
  ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  CImageEx background;
  ASSERT_EQ(background.LoadFromResource(task_wizard::TaskWizardPictures().module(),
                                        MAKEINTRESOURCEW(task_wizard::IDR_WIZARD_BACKGROUND), L"PNG"),
            S_OK);
  EXPECT_EQ(background.GetWidth(), 634u);
  EXPECT_EQ(background.GetHeight(), 368u);
  background.Draw(dc, client, 0, 0, 0, 0);
  ::SelectObject(dc, previous);
  const std::vector<std::uint32_t> expected = win::ui::bitmap_pixels(bitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  const int page_top = CDialogWizard::k_header_height, page_bottom = client.bottom - CDialogWizard::k_bottom_band;
  int differing = 0;
  for (int y = page_top; y < page_bottom; ++y)
    for (int x = 0; x < 8; ++x)
      if (seen(x, y) != (expected[static_cast<std::size_t>(y * client.right + x)] & 0x00FFFFFFu)) ++differing;
  EXPECT_EQ(differing, 0) << "the page's left edge shows the window's picture";
  // The header band's picture ends in its rule, the band's lowest row.
  for (int x : {2, static_cast<int>(client.right) - 3}) EXPECT_EQ(seen(x, page_top - 1), 0x9FB9D6u) << x;

  press(wizard, IDCANCEL);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), IDCANCEL);
  background.Release();
  GdiplusShutdown(gdiplus);
}

// In the tray the wizard lives in the sync manager library, whose copy of the drawing layer the
// tray's own GDI+ start does not reach: the wizard's pictures must load and show with nobody having
// started GDI+ for it.
TEST_F(TaskWizard, ThePicturesShowWhereTheHostStartedNoGdiplusForTheWizard) {
  first = show_new({L"S:\\docs"}, FALSE);
  HWND wizard = wait_wizard(L"New task");
  ASSERT_NE(wizard, nullptr);
  const client_picture picture(wizard);
  ASSERT_TRUE(picture.rendered);
  const RECT client = picture.client;
  const auto seen = [&](int x, int y) { return picture.at(x, y); };
  // The header band's picture ends in its rule, the band's lowest row.
  const int page_top = CDialogWizard::k_header_height;
  for (int x : {2, static_cast<int>(client.right) - 3}) EXPECT_EQ(seen(x, page_top - 1), 0x9FB9D6u) << x;
  press(wizard, IDCANCEL);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), IDCANCEL);
}

TEST_F(TaskWizard, EditingTwoTasksUsesThePropertiesLayoutAndThePluralTitle) {
  auto one = core_task(sync::binding::backup, L"S:\\", L"Cloud\\a", L"docs");
  auto two = core_task(sync::binding::backup, L"S:\\", L"Cloud\\b", L"music");
  first = show_edit({one, two}, L"EditTwoTasks");
  HWND wizard = wait_wizard(L"Properties of multiple tasks");
  ASSERT_NE(wizard, nullptr);
  EXPECT_EQ(header_of(wizard), L"Task type, source and destination");
  EXPECT_EQ(driver::text(driver::child(wizard, task_wizard::IDC_IMPORT_EXPORT)), L"Export...");
  EXPECT_EQ(pages.log.of(" clean"), (std::vector<std::string>{"schedule.made clean", "filter.made clean",
                                                               "notifications.made clean", "options.made clean",
                                                               "type_and_path.made clean"}));
  EXPECT_TRUE(pages.log.of(" dirty").empty());
  press(wizard, task_wizard::IDC_FINISH);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), task_wizard::IDC_FINISH);
  EXPECT_EQ(pages.log.of("Apply").size(), 5u);
  EXPECT_EQ(user_tasks().size(), 2u);
}

TEST_F(TaskWizard, OnlyARunningTaskAsksBeforeSaving) {
  const struct {
    const char* what;
    int last_result;  // the task's last run, read while its worker is idle
    bool running;     // the worker is paused in a run
    int state;
    bool asked;
  } cases[] = {
      {"paused", 0, true, 8, true},
      {"stopped", 2, false, 6, false},
      {"failed", 4, false, 7, false},
  };
  for (const auto& c : cases) {
    auto task = core_task(sync::binding::backup, L"S:\\", L"Cloud\\a", L"docs");
    boost::dynamic_pointer_cast<sync::binding_base>(task)->set_last_sync_result(c.last_result);
    runs.run_state = sync::binding_worker::state_paused;
    running = c.running;
    ASSERT_EQ(task->get_sync_state(), c.state) << c.what;
    win::reset_message_boxes();
    win::script_message_boxes({IDNO});
    first = show_edit({task}, L"InProgress");
    HWND wizard = wait_wizard(L"Task properties");
    ASSERT_NE(wizard, nullptr) << c.what;
    press(wizard, task_wizard::IDC_FINISH);
    if (c.asked) {
      ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); })) << c.what;
      const auto box = win::recorded_message_boxes().front();
      EXPECT_NE(box.text.find(L"This task is in progress."), std::wstring::npos) << c.what;
      EXPECT_EQ(box.style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION)) << c.what;
      // No keeps the wizard open, with nothing written; Cancel ends it.
      driver::wait_idle(wizard);
      EXPECT_TRUE(::IsWindowVisible(wizard)) << c.what;
      running = false;
      press(wizard, IDCANCEL);
      ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
      EXPECT_EQ(first.get(), IDCANCEL) << c.what;
    } else {
      ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
      EXPECT_EQ(first.get(), task_wizard::IDC_FINISH) << c.what;
      EXPECT_TRUE(win::recorded_message_boxes().empty()) << c.what;
    }
    running = false;
    ASSERT_EQ(core->RemoveBinding(task), S_OK);
    pages.log.take();
  }
}

TEST_F(TaskWizard, CancellingTheProgressWritesAtMostTheCurrentTaskAndEndsAsCancelled) {
  give_destinations();
  // The user cancels while the first task is being made: its worker is made as the task is.
  auto previous = sync::set_binding_worker_factory(sync::binding_worker_factory());
  int made = 0;
  sync::set_binding_worker_factory([&, previous](int mode, int type, boost::weak_ptr<sync::binding> task,
                                                 boost::shared_ptr<sync::binding_impl::activate_extra_parameters> extra) {
    // The built-in save-as task gets its worker whenever its repair runs: only the wizard's tasks count.
    if (type != sync::binding::save_as && made++ == 0)
      if (HWND progress = driver::wait_for_window(L"", k_progress_title, 5s))
        ::SendMessageW(progress, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return previous(mode, type, task, extra);
  });
  win::script_message_boxes({IDOK});
  first = show_new({L"S:\\docs", L"S:\\music", L"S:\\photos"}, TRUE);
  HWND wizard = wait_wizard(L"Creation of multiple tasks");
  ASSERT_NE(wizard, nullptr);
  EXPECT_EQ(header_of(wizard), L"Source and destination for multiple tasks");
  press(wizard, task_wizard::IDC_FINISH);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  sync::set_binding_worker_factory(previous);
  EXPECT_EQ(first.get(), IDCANCEL) << "the caller must not take the tasks for created";
  EXPECT_EQ(user_tasks().size(), 1u) << "only the task under way when the user cancelled";
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(L"1 of 3"), std::wstring::npos) << utils::wstring_to_utf8(boxes[0].text);
}

TEST_F(TaskWizard, TheFinishMenuOffersBothCommandsAndDefaultsFollowOnlyAWrittenSave) {
  int defaults_written = 0;
  std::vector<std::wstring> default_sources;
  ISyncTaskPropertiesArray* wizard_properties = nullptr;
  task_wizard::SetFileCommands({{}, {}, [&](ISyncTaskPropertiesArray* copy) {
                                  ++defaults_written;
                                  EXPECT_NE(copy, wizard_properties) << "the writer gets a copy";
                                  ATL::CComPtr<ISyncTaskProperties> task;
                                  copy->GetAt(0, &task);
                                  default_sources.push_back(storage_test::from_of(task));
                                  return S_OK;
                                }});
  // The first Finish fails: the destination is no cloud path.
  bool valid = false;
  pages.prepare = [&](const std::string& name, RecordingPage& page) {
    if (name == "task_type") {
      page.on_apply = [&](RecordingPage& self) {
        ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
        self.GetTaskProperty(0, win::iid_of<ISyncTaskSrcDstProperty>(), reinterpret_cast<void**>(&paths));
        ATL::CComPtr<IUnknown> array(self.m_ppUnk[0]);
        wizard_properties = static_cast<ISyncTaskPropertiesArray*>(static_cast<IUnknown*>(array));
        paths->SetTo(valid ? L"Cloud\\backup\\docs" : L"S:\\elsewhere\\docs");
      };
    }
  };
  win::script_message_boxes({IDOK});
  first = show_new({L"S:\\docs"}, FALSE);
  HWND wizard = wait_wizard(L"New task");
  ASSERT_NE(wizard, nullptr);
  open_finish_menu(wizard);
  auto menus = driver::open_menus();
  ASSERT_TRUE(driver::wait_until([&] { return !(menus = driver::open_menus()).empty(); }));
  HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(menus.front(), MN_GETHMENU, 0, 0));
  auto item_text = [&](UINT id) {
    wchar_t text[128] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 128;
    ::GetMenuItemInfoW(menu, id, FALSE, &info);
    return std::wstring(text);
  };
  EXPECT_EQ(item_text(task_wizard::ID_FINISH), L"&Finish");
  EXPECT_EQ(item_text(task_wizard::ID_FINISH_SAVE_DEFAULT), L"Finish and &save these settings as default");
  ASSERT_TRUE(driver::choose_menu_item(task_wizard::ID_FINISH_SAVE_DEFAULT));
  // The storage refused the paths: nothing written, no defaults, the wizard stays.
  ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
  driver::wait_idle(wizard);
  EXPECT_TRUE(::IsWindowVisible(wizard));
  EXPECT_EQ(defaults_written, 0);
  EXPECT_TRUE(user_tasks().empty());
  // The flag stays for the wizard's life: the plain Finish now writes the defaults as well. The box
  // comes from the save while its progress dialog still holds the wizard disabled, and a click on
  // a disabled wizard is lost, as a user's would be.
  valid = true;
  ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(wizard) != FALSE; }));
  press(wizard, task_wizard::IDC_FINISH);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), task_wizard::IDC_FINISH);
  EXPECT_EQ(defaults_written, 1);
  EXPECT_EQ(default_sources, (std::vector<std::wstring>{L"S:\\docs"}));
  EXPECT_EQ(user_tasks().size(), 1u);
}

TEST_F(TaskWizard, TheMenusFinishEndsWithItsOwnCode) {
  give_destinations();
  first = show_new({L"S:\\docs"}, TRUE);
  HWND wizard = wait_wizard(L"New task");
  ASSERT_NE(wizard, nullptr);
  open_finish_menu(wizard);
  ASSERT_TRUE(driver::choose_menu_item(task_wizard::ID_FINISH));
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), static_cast<int>(task_wizard::ID_FINISH));
  EXPECT_EQ(user_tasks().size(), 1u);
}

TEST_F(TaskWizard, StoppingTheSyncManagerEndsEveryOpenWizard) {
  auto one = core_task(sync::binding::backup, L"S:\\", L"Cloud\\a", L"docs");
  auto two = core_task(sync::binding::backup, L"S:\\", L"Cloud\\b", L"music");
  first = show_edit({one}, L"CloseAllOne");
  ASSERT_NE(wait_wizard(L"Task properties"), nullptr);
  HWND first_window = opened;
  second = show_edit({two}, L"CloseAllTwo");
  ASSERT_TRUE(driver::wait_until([&] {
    HWND other = driver::wait_for_window(L"", L"Task properties", 10ms);
    return other && other != first_window;
  }));
  // From the test's thread, as a host stops the manager.
  ASSERT_EQ(core->Stop(0), S_OK);
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(first.get(), IDCANCEL);
  EXPECT_EQ(second.get(), IDCANCEL);
}

}  // namespace
