// The log viewer over a real task log, driven as a user: the window's size and caption, sessions
// and records in pages of 1000 through the cache, the filters and the mask, deletion, export to a
// .log file and copying as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <filesystem>

#include "platform/shell/file_dialog.h"
#include "platform/ui/controls/imagelist.h"
#include "platform/ui/gdi/dib_section.h"
#include "platform/ui/render/render.h"
#include "platform/ui/clipboard/clipboard.h"
#include "platform/core/tick_count.h"
#include "platform/ui/core/metrics.h"
#include "testing/ui/menu_tray_driver.h"
#include "tray/logviewer/tests/log_viewer_test_support.h"

namespace {

using namespace log_viewer_test;
using logviewer::IDC_RECORDS_LIST;

// What the viewer's GetRecord returns for an index before the first row or past the last.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// Binary mode keeps line ends and bytes as they are for an exact comparison. A file that can't be
// opened reads as an empty string, so callers comparing two files must also check that one isn't
// empty.
std::string read_all(const std::string& host_file) {
  std::ifstream in(host_file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The clipboard's Unicode text as this process reads it back.
std::wstring clipboard_text() {
  // Two placeholders keep the failures apart: "(not opened)" when another window holds the
  // clipboard, which copied_text retries, and "(none)" when it opened but gave no Unicode text.
  std::wstring text = L"(none)";
  if (!::OpenClipboard(nullptr)) return L"(not opened)";
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    // The text is copied out before the unlock and the close, because the memory belongs to the
    // clipboard and not to this process's caller.
    if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
      text = chars;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

class LogDBViewerTest : public LogViewerTest {
 protected:
  // The text the viewer put on the cleared clipboard. The format shows before the viewer closes
  // the clipboard, and it is watched without opening the clipboard, which would keep the viewer
  // from opening it; once there, the text is read when the viewer has let the clipboard go.
  static std::wstring copied_text() {
    constexpr std::chrono::seconds limit(30);
    std::wstring text = L"(no text)";
    EXPECT_TRUE(driver::wait_until([] { return ::IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE; }, limit));
    // The condition also stores what it read, so the text returned is that of the last attempt,
    // the one that managed to open the clipboard.
    EXPECT_TRUE(driver::wait_until([&] { return (text = clipboard_text()) != L"(not opened)"; }, limit));
    return text;
  }
  // One run of 2,500 uploads (500 of them failed) after two short runs.
  void three_runs() {
    // Run 1 succeeded and run 2 failed. Run 3 has an end of 0 and no result, which the viewer
    // shows as a run that hasn't ended. The runs have 3, 4 and 2,500 records, so a record count
    // tells which run is loaded.
    add_session(1, 0, 60, "1");
    add_session(2, 3600, 3700, "4");
    add_session(3, 7200, 0, "NULL");
    add_records(1, 3);
    add_records(2, 4);
    add_records(3, 2500);
  }
  // Asks the viewer on its own thread, as the list would when drawing; the null says that no
  // picture index is wanted.
  std::wstring record_text(int row, int column) {
    return on_ui([&] {
      std::wstring text;
      viewer->GetRecordDisplay(row, column, text, nullptr);
      return text;
    });
  }
};

TEST_F(LogDBViewerTest, OpensOnTheLastSessionWithTheCountAndOnlyTheFirstPage) {
  three_runs();
  ASSERT_NE(open_viewer(), nullptr);
  EXPECT_EQ(driver::text(window), L"Quillmere log viewer - Photos");
  EXPECT_EQ(count_of(sessions()), 3);
  // Rows count from 0, so this is run 3, the newest.
  EXPECT_EQ(selected(sessions()), std::vector<int>{2});
  EXPECT_EQ(count_of(records()), 2500);
  // Selecting the last session loaded its records: the count, then the first page.
  const std::vector<record_query> expected = {{0, 1000, true, false}, {0, 1000, false, true}};
  // A query is written as first row, page size, whether the count was asked for and whether the
  // rows were. taken() hands over what was recorded since its last call and starts afresh, which
  // is why tests call it once without using the result before the step they measure.
  EXPECT_EQ(counting->taken(), expected);
  RECT frame{};
  ::GetWindowRect(window, &frame);
  EXPECT_EQ(frame.right - frame.left, 1000);
  EXPECT_EQ(frame.bottom - frame.top, 700);
}

TEST_F(LogDBViewerTest, ARowOnALaterPageFetchesItsPageOnceAndTheRestComesFromTheCache) {
  three_runs();
  ASSERT_NE(open_viewer(), nullptr);
  counting->taken();
  ::SendMessageW(records(), LVM_ENSUREVISIBLE, 2100, FALSE);
  // The picture makes the list draw, and drawing is what asks the viewer for the rows now in
  // sight.
  ASSERT_TRUE(driver::screenshot(records(), host("rows.png")));
  const std::vector<record_query> fetched = counting->taken();
  ASSERT_FALSE(fetched.empty()) << "the rows on screen were not drawn";
  // Row 2100 lies on the page that starts at 2000, so one fetch from there covers all the rows on
  // screen, and no count is asked for again.
  EXPECT_EQ(fetched, (std::vector<record_query>{{2000, 1000, false, true}}));
  EXPECT_EQ(record_text(2100, 2), L"file2100.jpg");
  // The first, a middle and the last row of that page, which holds only the 500 rows left of
  // 2,500.
  for (int row : {2000, 2250, 2499}) EXPECT_EQ(record_text(row, 2), L"file" + std::to_wstring(row) + L".jpg");
  EXPECT_TRUE(counting->taken().empty()) << "rows 2000 to 2499 are in the cache";
  // Index 2500 is one past the last row. Both calls have to give the same result, otherwise
  // E_UNEXPECTED comes back, so the one comparison below covers both ends.
  const HRESULT outside = on_ui([&] {
    ATL::CComPtr<ISyncManagerBindingLogRow> row;
    const HRESULT past_end = viewer->GetRecord(2500, &row);
    return past_end == viewer->GetRecord(-1, &row) ? past_end : E_UNEXPECTED;
  });
  EXPECT_EQ(outside, kNotFound);
}

// Row 900 is selected among 2,500 records, then the filter leaves the 500 failed ones. The
// remembered row no longer exists, so the selection falls to the last row there is, 499. The
// session selection must not move, and the reload costs one count and one page.
TEST_F(LogDBViewerTest, AFilterChangeKeepsTheSessionAndReselectsWithinTheFirstPage) {
  three_runs();
  ASSERT_NE(open_viewer(), nullptr);
  click_row(records(), 900);
  ASSERT_EQ(selected(records()), std::vector<int>{900});
  // Drops the queries made by opening the viewer and selecting the row, so that the later check
  // sees only those of the filter change.
  counting->taken();
  click_button(record_toolbar(), logviewer::ID_LOG_RECORD_FILTER);
  ASSERT_TRUE(driver::choose_menu_item(logviewer::ID_RECORDS_FAILED));
  ASSERT_TRUE(driver::wait_until([&] { return count_of(records()) == 500; }));
  driver::wait_idle(window);
  EXPECT_EQ(selected(sessions()), std::vector<int>{2});
  EXPECT_EQ(count_of(records()), 500);
  EXPECT_EQ(selected(records()), std::vector<int>{499}) << "the remembered record, limited to the first page";
  EXPECT_EQ(counting->taken(), (std::vector<record_query>{{0, 1000, true, false}, {0, 1000, false, true}}));
  // The button shows the filter's label at a width of 60.
  const auto [label, width] = on_ui([&] {
    wchar_t text[64] = {};
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    // Without TBIF_BYINDEX the message takes the button's command id, not its position in the
    // toolbar.
    info.dwMask = TBIF_TEXT | TBIF_SIZE;
    info.pszText = text;
    info.cchText = 64;
    ::SendMessageW(record_toolbar(), TB_GETBUTTONINFOW, logviewer::ID_LOG_RECORD_FILTER, reinterpret_cast<LPARAM>(&info));
    return std::pair<std::wstring, int>(text, info.cx);
  });
  EXPECT_EQ(label, L"Failed");
  EXPECT_EQ(width, 60);
  EXPECT_EQ(viewer->record_filter(), 2);
}

TEST_F(LogDBViewerTest, EnterInTheMaskReloadsOnlyWhenTheMaskChanged) {
  three_runs();
  ASSERT_NE(open_viewer(), nullptr);
  HWND mask = driver::child(record_toolbar(), logviewer::ID_LOG_FILTER_MASK);
  ASSERT_NE(mask, nullptr);
  counting->taken();
  driver::type(mask, L"file24??.jpg");
  ASSERT_TRUE(driver::wait_until([&] { return driver::text(mask) == L"file24??.jpg"; }));
  EXPECT_TRUE(counting->taken().empty()) << "typing alone applies nothing";
  driver::press(mask, VK_RETURN);
  ASSERT_TRUE(driver::wait_until([&] { return count_of(records()) == 100; }));
  driver::wait_idle(window);
  EXPECT_EQ(viewer->filter_mask(), L"file24??.jpg");
  // The count and the first page; a third query would mean that the mask was applied twice.
  EXPECT_EQ(counting->taken().size(), 2u);
  // Enter again, then a key whose effect shows that Enter was taken before it.
  driver::press(mask, VK_RETURN);
  driver::type(mask, L" ");
  ASSERT_TRUE(driver::wait_until([&] { return driver::text(mask) == L"file24??.jpg "; }));
  driver::wait_idle(window);
  EXPECT_TRUE(counting->taken().empty()) << "an unchanged mask reloads nothing";
  EXPECT_EQ(count_of(records()), 100);
}

// The same two sessions are put up for deletion twice, answered No and then Yes, so the first pass
// shows that nothing changes without consent and the second that the records go along with their
// sessions.
TEST_F(LogDBViewerTest, DeletingTwoSessionsAsksWithTheirCountAndNoKeepsThem) {
  three_runs();
  ASSERT_NE(open_viewer(), nullptr);
  // A plain click leaves only this row selected; the one with Ctrl below adds to it. The queries
  // of the first click are dropped in between.
  click_row(sessions(), 0);
  counting->taken();
  click_row(sessions(), 1, MK_CONTROL);
  ASSERT_EQ(selected(sessions()), (std::vector<int>{0, 1}));
  // Only the row that gained the selection loads its records; the first one only lost the focus.
  EXPECT_EQ(counting->taken(), (std::vector<record_query>{{0, 1000, true, false}, {0, 1000, false, true}}));
  // Scripted before the click, because the box is answered on the viewer's thread as soon as it
  // opens.
  win::script_message_boxes({IDNO});
  click_button(session_toolbar(), logviewer::ID_LOG_REMOVE);
  ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
  driver::wait_idle(window);
  auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Do you want to delete 2 selected log sessions?");
  // 36 is MB_YESNO (4) plus MB_ICONQUESTION (32).
  EXPECT_EQ(boxes[0].style, 36u);
  EXPECT_EQ(boxes[0].owner, window);
  EXPECT_EQ(query(kLogId, "SELECT COUNT(*) FROM binding_sessions")[0][0], "3");
  EXPECT_EQ(count_of(sessions()), 3);

  // Without this the wait below would be satisfied at once by the box of the first pass.
  win::reset_message_boxes();
  win::script_message_boxes({IDYES});
  click_button(session_toolbar(), logviewer::ID_LOG_REMOVE);
  ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
  driver::wait_idle(window);
  EXPECT_EQ(query(kLogId, "SELECT rid FROM binding_sessions"), (log_test::table_rows{{"3"}}));
  // Runs 1 and 2 had seven records between them; none may be left behind without its session.
  EXPECT_EQ(query(kLogId, "SELECT COUNT(*) FROM records WHERE binding_session_id <> 3")[0][0], "0");
  EXPECT_EQ(count_of(sessions()), 1) << "the list was reloaded";
}

// The viewer opens with the last session selected, so Remove has exactly one to ask about without
// a click in the list.
TEST_F(LogDBViewerTest, OneSelectedSessionIsAskedAboutAsTheSelectedSessionLog) {
  three_runs();
  ASSERT_NE(open_viewer(), nullptr);
  win::script_message_boxes({IDNO});
  click_button(session_toolbar(), logviewer::ID_LOG_REMOVE);
  ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
  EXPECT_EQ(win::recorded_message_boxes()[0].text, L"Do you want to delete the selected session log?");
}

TEST_F(LogDBViewerTest, EscOnTheSessionsClosesAndAnEmptyTaskNameKeepsTheCaption) {
  three_runs();
  ASSERT_NE(open_viewer(L""), nullptr);
  EXPECT_EQ(driver::text(window), L"Quillmere log viewer");
  driver::focus(sessions());
  driver::press(sessions(), VK_ESCAPE);
  EXPECT_TRUE(driver::wait_until([&] { return !::IsWindow(window); }));
}

// The screen size is changed before the viewer is created and put back before the checks, so that
// later tests get the usual desktop again.
TEST_F(LogDBViewerTest, ANarrowDesktopGivesTheSmallWindow) {
  add_session(1, 0, 60, "1");
  const SIZE previous = win::ui::set_screen_size(SIZE{800, 600});
  open_viewer();
  RECT frame{};
  ::GetWindowRect(window, &frame);
  win::ui::set_screen_size(previous);
  EXPECT_EQ(frame.right - frame.left, 800);
  EXPECT_EQ(frame.bottom - frame.top, 540);
}

// The picked name ends in .txt, yet the file must come out as report.log. Its content is compared
// with what the logger writes for the same three sessions, not with a text kept here, so the test
// follows the logger's format.
TEST_F(LogDBViewerTest, ExportWritesTheSessionsIntoOneLogFileAsTheLoggerDoes) {
  three_runs();
  ASSERT_NE(open_viewer(), nullptr);
  ASSERT_TRUE(std::filesystem::create_directories(host("out")));
  click_row(sessions(), 0);
  click_row(sessions(), 1, MK_CONTROL);
  click_row(sessions(), 2, MK_CONTROL);
  ASSERT_EQ(selected(sessions()).size(), 3u);
  win::shell::reset_file_dialogs();
  win::shell::script_file_dialogs({{win::shell::file_dialog_step::pick, L"L:\\out\\report.txt"}});
  click_button(session_toolbar(), logviewer::ID_LOG_EXPORT);
  // The file may exist as soon as the first session is being written; the wait for idle below lets
  // the export finish before the file is read.
  ASSERT_TRUE(driver::wait_until([&] { return std::filesystem::exists(host("out/report.log")); }));
  driver::wait_idle(window);
  EXPECT_FALSE(std::filesystem::exists(host("out/report.txt")));
  const auto shown = win::shell::recorded_file_dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, L"Export log to file");
  EXPECT_EQ(shown[0].filters, (std::vector<std::pair<std::wstring, std::wstring>>{{L"Text log files (*.log)", L"*.log"}}));
  // The logger's own export of the three sessions, the second and third appended.
  const std::vector<HRESULT> own = on_ui([&] {
    std::vector<HRESULT> results;
    ATL::CComPtr<IComPtrArray> listed;
    results.push_back(counting->real->GetSessions(0, &listed));
    // The second argument is false for the first session and true for the others, so the first
    // starts the file and the rest are added to it. A session that can't be had gives E_POINTER,
    // which fails the check below in place of a crash.
    for (UINT i = 0; listed && i < 3; ++i) {
      ATL::CComPtr<ISyncManagerBindingLogSession> session;
      listed->GetAt(i, win::iid_of<ISyncManagerBindingLogSession>(), reinterpret_cast<void**>(&session));
      results.push_back(session ? session->Export(L"L:\\out\\expected.log", i > 0, 0) : E_POINTER);
    }
    return results;
  });
  // Four results: one from GetSessions and three from Export.
  EXPECT_EQ(own, std::vector<HRESULT>(4, S_OK));
  const std::string written = read_all(host("out/report.log"));
  // Two missing files would both read as empty and compare equal, so the content is checked first.
  EXPECT_FALSE(written.empty());
  EXPECT_EQ(written, read_all(host("out/expected.log")));

  // Cancel writes nothing.
  std::filesystem::remove(host("out/report.log"));
  win::shell::script_file_dialogs({{win::shell::file_dialog_step::cancel, L""}});
  click_button(session_toolbar(), logviewer::ID_LOG_EXPORT);
  // The record of dialogs was not reset since the first export, so the cancelled one is the
  // second.
  ASSERT_TRUE(driver::wait_until([] { return win::shell::recorded_file_dialogs().size() == 2; }));
  driver::wait_idle(window);
  EXPECT_FALSE(std::filesystem::exists(host("out/report.log")));
  win::shell::reset_file_dialogs();
}

TEST_F(LogDBViewerTest, CtrlCAndCtrlInsertCopyTheSelectedRecordsAsTabbedLines) {
  three_runs();
  ASSERT_NE(open_viewer(), nullptr);
  click_row(records(), 0);
  click_row(records(), 1, MK_CONTROL);
  ASSERT_EQ(selected(records()), (std::vector<int>{0, 1}));
  std::wstring expected;
  for (int row : {0, 1}) {
    // Six columns have five tabs between them and none after the last; the line end follows.
    for (int column = 0; column < 6; ++column) expected += record_text(row, column) + (column < 5 ? L"\t" : L"");
    expected += L"\r\n";
  }
  // Makes sure that the expected text holds real file names, since empty display texts would match
  // an equally empty copy.
  EXPECT_NE(expected.find(L"file1.jpg"), std::wstring::npos);
  struct {
    const char* name;
    BYTE key;
  } keys[] = {{"ctrl+c", 'C'}, {"ctrl+insert", 0x2D}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    // Emptied before each key, so that copied_text can't pass on the text left by the key before
    // it.
    on_ui([] {
      ::OpenClipboard(nullptr);
      ::EmptyClipboard();
      ::CloseClipboard();
      return 0;
    });
    driver::focus(records());
    press_with_control(records(), k.key);
    const std::wstring copied = copied_text();
    EXPECT_EQ(copied, expected);
    std::size_t tabs = 0, lines = 0;
    for (wchar_t c : copied) tabs += c == L'\t', lines += c == L'\n';
    // Two lines with five tabs in each.
    EXPECT_EQ(tabs, 10u);
    EXPECT_EQ(lines, 2u);
  }
  // Nothing selected gives an empty text.
  on_ui([&] {
    // An item index of -1 applies the change to all items; the mask names the selection and the
    // state is left 0, so the selection is cleared everywhere.
    LVITEMW none{};
    none.stateMask = LVIS_SELECTED;
    ::SendMessageW(records(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    return 0;
  });
  on_ui([] {
    ::OpenClipboard(nullptr);
    ::EmptyClipboard();
    ::CloseClipboard();
    return 0;
  });
  press_with_control(records(), 'C');
  // The viewer still puts a text on the clipboard, only an empty one. If it put none, the wait for
  // the format in copied_text would fail.
  EXPECT_EQ(copied_text(), L"");
}

TEST_F(LogDBViewerTest, SessionRowsTellResultVersionStartAndAnEmptyEndForAnUnendedRun) {
  three_runs();
  ASSERT_NE(open_viewer(), nullptr);
  const auto [text, image] = on_ui([&] {
    std::wstring row;
    // -7 is none of the expected pictures, so a call that leaves the index untouched fails the
    // checks.
    int picture = -7;
    viewer->GetSessionDisplay(2, row, &picture);
    return std::pair<std::wstring, int>(row, picture);
  });
  EXPECT_NE(text.find(L"\nQuillmere 1.7.31.2 was used\nStart: "), std::wstring::npos) << text;
  // The last six characters are the line break, "End:" and a space, with no time after them.
  EXPECT_EQ(text.substr(text.size() - 6), L"\nEnd: ") << text;
  EXPECT_EQ(image, 4) << "a run without a result";
  const int stopped = on_ui([&] {
    std::wstring row;
    int picture = -7;
    viewer->GetSessionDisplay(1, row, &picture);
    return picture;
  });
  EXPECT_EQ(stopped, 0) << "a failed run";
}

// What a painting leaves on a white 32-bit picture of that size, as 0xRRGGBB pixels row by row.
template <class Paint>
std::vector<std::uint32_t> painted(int width, int height, Paint paint) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A negative height makes the rows run from the top down, so the first pixel in memory is the
  // top left one. At 32 bits a row needs no padding, and the picture can be copied as one block.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = ::CreateCompatibleDC(nullptr);
  HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::vector<std::uint32_t> pixels;
  // If a creation step failed, paint is not called and the result is empty, which the callers'
  // lower bounds on pixel counts then catch.
  if (dc && bitmap && bits) {
    HGDIOBJ previous = ::SelectObject(dc, bitmap);
    const RECT all{0, 0, width, height};
    ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    paint(dc);
    const auto* data = static_cast<const std::uint32_t*>(bits);
    // Copied while the bitmap exists, as its pixels go with it. The earlier bitmap is then
    // selected back, because one still selected into a device context can't be deleted.
    pixels.assign(data, data + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    ::SelectObject(dc, previous);
  }
  if (bitmap) ::DeleteObject(bitmap);
  if (dc) ::DeleteDC(dc);
  // GDI gives no meaning to the top byte of these pixels, so it is cleared; otherwise equal
  // colours could compare as different.
  for (auto& p : pixels) p &= 0xFFFFFFu;
  return pixels;
}

enum class hue { red, green, blue };

// The pixels of a strong colour of that hue.
int count_of_hue(const std::vector<std::uint32_t>& pixels, hue wanted) {
  // The bounds ask for one strong channel and two weak ones, so white ground, black text and greys
  // count for no hue. 0xC03030, for example, has r = 192, g = 48 and b = 48 and counts as red
  // only.
  int count = 0;
  for (const std::uint32_t p : pixels) {
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    const bool match = wanted == hue::red     ? r > 150 && g < 110 && b < 110
                       : wanted == hue::green ? g > 110 && r < 100 && b < 120
                                              : b > 150 && r < 110 && g < 160;
    count += match ? 1 : 0;
  }
  return count;
}

TEST_F(LogDBViewerTest, RowsAndToolbarButtonsShowTheirDrawnPictures) {
  three_runs();
  ASSERT_NE(open_viewer(), nullptr);
  // A row as the list asks for it, neither selected nor focused.
  const auto row_pixels = [&](CLogRowsList& list, int id, int row) {
    return on_ui([&] {
      // For this message the left field carries the request, here the bounds of the whole item.
      // Row 0 only gives the size; the row asked for is painted at the origin of a picture of its
      // own.
      RECT bounds{LVIR_BOUNDS, 0, 0, 0};
      ::SendMessageW(list.m_hWnd, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bounds));
      const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
      return painted(width, height, [&](HDC dc) {
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_LISTVIEW;
        item.CtlID = static_cast<UINT>(id);
        item.itemID = static_cast<UINT>(row);
        item.itemAction = ODA_DRAWENTIRE;
        item.hwndItem = list.m_hWnd;
        item.hDC = dc;
        item.rcItem = RECT{0, 0, width, height};
        list.DrawRow(item);
      });
    });
  };
  EXPECT_EQ(on_ui([&] { return ImageList_GetImageCount(viewer->sessions_list.image_list); }), 5);
  EXPECT_EQ(on_ui([&] { return ImageList_GetImageCount(viewer->records_list.image_list); }), 13);

  // The sessions oldest first: run 1 succeeded, run 2 failed.
  const auto succeeded = row_pixels(viewer->sessions_list, logviewer::IDC_SESSIONS_LIST, 0);
  const auto failed = row_pixels(viewer->sessions_list, logviewer::IDC_SESSIONS_LIST, 1);
  EXPECT_GT(count_of_hue(succeeded, hue::green), 20);
  // The opposite hue must be missing altogether, so a row drawn with the wrong picture fails even
  // if the right colour were there too.
  EXPECT_EQ(count_of_hue(succeeded, hue::red), 0);
  EXPECT_GT(count_of_hue(failed, hue::red), 20);
  EXPECT_EQ(count_of_hue(failed, hue::green), 0);

  // The records of the last run: every fifth upload failed.
  const auto failed_upload = row_pixels(viewer->records_list, IDC_RECORDS_LIST, 0);
  // Uploads 0, 5, 10 and so on failed, so row 0 shows a failure and row 1 an ordinary upload.
  const auto upload = row_pixels(viewer->records_list, IDC_RECORDS_LIST, 1);
  EXPECT_GT(count_of_hue(failed_upload, hue::red), 20);
  EXPECT_EQ(count_of_hue(failed_upload, hue::blue), 0);
  EXPECT_GT(count_of_hue(upload, hue::blue), 20);
  EXPECT_EQ(count_of_hue(upload, hue::red), 0);

  // Every button's picture, normal and hot, holds a drawing.
  for (HWND bar : {session_toolbar(), record_toolbar()}) {
    auto* toolbar = bar == session_toolbar() ? &viewer->toolbar_panel.left_toolbar : &viewer->toolbar_panel.right_toolbar;
    const int buttons = static_cast<int>(::SendMessageW(bar, TB_BUTTONCOUNT, 0, 0));
    for (HIMAGELIST list : {toolbar->m_hImageList, toolbar->m_hHotImageList}) {
      // One picture for each button in both lists, which lets the loop below use the button's
      // position as the picture's index.
      ASSERT_EQ(on_ui([&] { return ImageList_GetImageCount(list); }), buttons);
      for (int i = 0; i < buttons; ++i) {
        const auto pixels = on_ui([&] {
          return painted(20, 21, [&](HDC dc) { ImageList_Draw(list, i, dc, 0, 0, ILD_TRANSPARENT); });
        });
        // The ground is white, so what differs was drawn by the picture. More than 40 of the 420
        // pixels rules out a blank picture or a few stray dots.
        EXPECT_GT(std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p != 0xFFFFFFu; }), 40)
            << "button " << i;
      }
    }
    // And the toolbar as the screen shows it: each button's picture left of its label, on the
    // button's ground (read on each line at the button's left edge, as the strip's shade changes
    // from line to line).
    win::ui::rendering shown;
    ASSERT_TRUE(win::ui::render_window_pixels(bar, shown));
    const auto at = [&](int x, int y) {
      return shown.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(shown.width) + static_cast<std::size_t>(x)];
    };
    // Counts the buttons really looked at, so that the test can't pass by skipping all of them as
    // out of view.
    int checked = 0;
    for (int i = 0; i < buttons; ++i) {
      RECT r{};
      ::SendMessageW(bar, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
      // A button past the toolbar's width is not shown.
      if (r.left + 22 > shown.width || r.bottom > shown.height || r.top + 2 >= r.bottom) continue;
      ++checked;
      int coloured = 0;
      // Compares the 20 columns from left + 2 to left + 21 with the pixel at left + 1 on the same
      // line.
      for (int y = static_cast<int>(r.top); y < static_cast<int>(r.bottom); ++y)
        for (int x = static_cast<int>(r.left) + 2; x < static_cast<int>(r.left) + 22; ++x)
          coloured += at(x, y) != at(static_cast<int>(r.left) + 1, y) ? 1 : 0;
      EXPECT_GT(coloured, 40) << "button " << i << " shows no picture";
    }
    EXPECT_GE(checked, 1);
  }
}

}  // namespace

namespace {

// What a user sees of the toolbars, with the fonts the pictures are drawn with, at 96 and 144 DPI:
// every button lies inside its toolbar, a label a button shows fits it whole beside its picture,
// and a label it does not show is its tip.
TEST_F(LogDBViewerTest, EveryToolbarButtonIsShownWithItsWholeLabelOrItsTip) {
  three_runs();
  // The clock moves only when the test advances it, so a tip's delay passes without real waiting
  // and does not depend on the machine's speed.
  win::manual_tick_clock clock(10000);
  for (UINT dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    // Scale and fonts are set before the viewer is opened, as it is laid out with them. The viewer
    // is closed at the end of the round, before these two go out of scope.
    win::ui::scoped_dpi scale(dpi);
    win::ui::scoped_real_metrics real;
    ASSERT_NE(open_viewer(), nullptr);
    int tipped = 0;
    for (HWND bar : {session_toolbar(), record_toolbar()}) {
      RECT client{};
      ::GetClientRect(bar, &client);
      HFONT font = reinterpret_cast<HFONT>(::SendMessageW(bar, WM_GETFONT, 0, 0));
      const LONG padding = LOWORD(static_cast<DWORD>(::SendMessageW(bar, TB_GETPADDING, 0, 0)));
      // Stays 0 for a toolbar without an image list, and the width needed below is then only
      // padding and text.
      int image_width = 0, image_height = 0;
      ImageList_GetIconSize(reinterpret_cast<HIMAGELIST>(::SendMessageW(bar, TB_GETIMAGELIST, 0, 0)), &image_width,
                            &image_height);
      const int buttons = static_cast<int>(::SendMessageW(bar, TB_BUTTONCOUNT, 0, 0));
      for (int i = 0; i < buttons; ++i) {
        RECT r{};
        ASSERT_TRUE(::SendMessageW(bar, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)));
        wchar_t label[64] = {};
        TBBUTTONINFOW info{};
        info.cbSize = sizeof info;
        info.dwMask = TBIF_BYINDEX | TBIF_TEXT | TBIF_STYLE;
        info.pszText = label;
        info.cchText = 64;
        // Asked by index, the message returns that index, or -1 on failure, so this also proves
        // that the label and style were filled in.
        ASSERT_EQ(::SendMessageW(bar, TB_GETBUTTONINFOW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&info)), i);
        const std::string name = win::wide_to_utf8(label);
        EXPECT_LE(r.right, client.right) << name << " ends past its toolbar";
        if (info.fsStyle & BTNS_SHOWTEXT) {
          HDC dc = ::CreateCompatibleDC(nullptr);
          // A null font from WM_GETFONT means that the default one is in use, so the label is
          // measured with the stock GUI font.
          HGDIOBJ old = ::SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : ::GetStockObject(DEFAULT_GUI_FONT));
          SIZE text{};
          ::GetTextExtentPoint32W(dc, label, static_cast<int>(std::wcslen(label)), &text);
          ::SelectObject(dc, old);
          ::DeleteDC(dc);
          // The button must hold picture, padding and text side by side. With a picture of 20, a
          // padding of 8 and a text of 40, it would have to be at least 68 wide.
          EXPECT_LE(image_width + padding + text.cx, r.right - r.left) << name << " is cut";
        } else {
          // The middle of the button, well away from its neighbours, whose tips would carry
          // another label.
          driver::move_to(bar, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
          // The pointer's move is input the viewer's thread takes when it next reads its queue;
          // the clock goes on while the pointer rests.
          EXPECT_TRUE(driver::wait_until([&] {
            clock.advance(100);
            return driver::tooltip_text(bar) == label;
          }))
              << name << " has no tip: '" << win::wide_to_utf8(driver::tooltip_text(bar)) << "'";
          ++tipped;
        }
      }
    }
    // Added up over both toolbars, so a label that vanished from a button, or one newly shown,
    // changes the number even if its tip is right.
    EXPECT_EQ(tipped, 4) << "Refresh, Settings, Export and Remove";
    close_viewer();
  }
}

}  // namespace
