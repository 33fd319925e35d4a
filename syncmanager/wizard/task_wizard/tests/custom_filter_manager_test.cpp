// The custom filter manager used as a user uses it: the rows a list shows and the list it gives
// back, typing into the placeholder, Delete on rows and on the placeholder, the three ways to
// close it, and one manager across two processes.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

// Each test process keeps a window session of its own: the manager is one per session.
#include "platform/tests/ui_test_support.h"
#include "syncmanager/wizard/task_wizard/filter_pages.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"
#include "utils/text_conversion.h"

namespace {

using namespace std::chrono_literals;
using namespace task_wizard;
namespace driver = qm_testing::ui;

struct closed {
  INT_PTR result;
  std::wstring list;
};

class CustomFilterManager : public ::testing::Test {
 protected:
  void TearDown() override {
    if (shown.valid()) {
      if (window && ::IsWindow(window)) ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      if (shown.wait_for(10s) == std::future_status::ready) shown.get();
    }
  }

  // Opens the manager over the list on a thread of its own; its list view once it shows.
  HWND open(const std::wstring& list) {
    shown = std::async(std::launch::async, [list] {
      CDialogCustomFilterManager manager(list);
      const INT_PTR result = manager.DoModal(nullptr);
      return closed{result, manager.m_strExpressions};
    });
    window = driver::wait_for_window(L"", L"Custom filter manager");
    EXPECT_NE(window, nullptr);
    if (!window) return nullptr;
    driver::wait_idle(window);
    return ::GetDlgItem(window, IDC_FILTER_LIST);
  }
  closed wait_closed() {
    EXPECT_EQ(shown.wait_for(10s), std::future_status::ready);
    if (shown.wait_for(0s) != std::future_status::ready) return {-100, L""};
    return shown.get();
  }

  static std::vector<std::pair<std::wstring, LPARAM>> rows(HWND list) {
    std::vector<std::pair<std::wstring, LPARAM>> result;
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      wchar_t text[512] = {};
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = i;
      item.pszText = text;
      item.cchTextMax = 512;
      ::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
      result.emplace_back(text, item.lParam);
    }
    return result;
  }
  static std::vector<std::wstring> texts(HWND list) {
    std::vector<std::wstring> result;
    for (const auto& [text, data] : rows(list)) result.push_back(text);
    return result;
  }
  static POINT centre_of_row(HWND list, int row) {
    RECT place{};
    place.left = LVIR_BOUNDS;
    ::SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&place));
    return {(place.left + place.right) / 2, (place.top + place.bottom) / 2};
  }
  static int selected(HWND list) {
    return static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_SELECTED, 0)));
  }

  std::future<closed> shown;
  HWND window = nullptr;
};

// The rows a list shows, and the list that comes back when the dialog is closed unchanged.
TEST_F(CustomFilterManager, RowsOfAListAndTheListCollected) {
  const std::wstring longest(300, L'x');
  const struct {
    std::wstring list;
    std::vector<std::wstring> rows;  // the placeholder last
    std::wstring collected;
  } cases[] = {
      {L"", {L"<New filter>"}, L""},
      {L"*.tmp;*.bak", {L"*.tmp", L"*.bak", L"<New filter>"}, L"*.tmp;*.bak"},
      {L"a;;b", {L"a", L"", L"b", L"<New filter>"}, L"a;;b"},
      {L";x", {L"", L"x", L"<New filter>"}, L"x"},
      {longest, {longest, L"<New filter>"}, longest.substr(0, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::wstring_to_utf8(c.list.substr(0, 20)));
    HWND list = open(c.list);
    ASSERT_NE(list, nullptr);
    const auto shown_rows = rows(list);
    ASSERT_EQ(shown_rows.size(), c.rows.size());
    for (std::size_t i = 0; i < shown_rows.size(); ++i) {
      EXPECT_EQ(shown_rows[i].first, c.rows[i]) << i;
      EXPECT_EQ(shown_rows[i].second, i + 1 == shown_rows.size() ? 1 : 0) << i;
    }
    driver::click(::GetDlgItem(window, IDCANCEL));
    const closed end = wait_closed();
    EXPECT_EQ(end.result, 1);
    EXPECT_EQ(end.list, c.collected);
  }
}

// Typing into the placeholder makes a row and a new placeholder; an existing row takes new text.
TEST_F(CustomFilterManager, TypingIntoRows) {
  HWND list = open(L"*.tmp");
  ASSERT_NE(list, nullptr);
  driver::double_click_at(list, centre_of_row(list, 1));
  HWND edit = nullptr;
  ASSERT_TRUE(driver::wait_until([&] { return (edit = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETEDITCONTROL, 0, 0))) != nullptr; }));
  EXPECT_EQ(driver::text(edit), L"") << "the placeholder's edit starts empty";
  driver::type(edit, L"*.log");
  driver::press(edit, VK_RETURN);
  ASSERT_TRUE(driver::wait_until([&] { return rows(list).size() == 3; }));
  EXPECT_EQ(rows(list), (std::vector<std::pair<std::wstring, LPARAM>>{{L"*.tmp", 0}, {L"*.log", 0}, {L"<New filter>", 1}}));
  // An existing row, and a cancelled edit that keeps it.
  driver::double_click_at(list, centre_of_row(list, 0));
  ASSERT_TRUE(driver::wait_until([&] { return (edit = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETEDITCONTROL, 0, 0))) != nullptr; }));
  EXPECT_EQ(driver::text(edit), L"*.tmp");
  driver::type(edit, L"<f>~*.*");
  driver::press(edit, VK_RETURN);
  ASSERT_TRUE(driver::wait_until([&] { return texts(list).front() == L"<f>~*.*"; }));
  driver::double_click_at(list, centre_of_row(list, 1));
  ASSERT_TRUE(driver::wait_until([&] { return (edit = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETEDITCONTROL, 0, 0))) != nullptr; }));
  driver::type(edit, L"lost");
  driver::press(edit, VK_ESCAPE);
  ASSERT_TRUE(driver::wait_until([&] { return ::SendMessageW(list, LVM_GETEDITCONTROL, 0, 0) == 0; }));
  EXPECT_EQ(texts(list), (std::vector<std::wstring>{L"<f>~*.*", L"*.log", L"<New filter>"}));
  EXPECT_TRUE(::IsWindow(window)) << "Escape in the edit ends the edit, not the dialog";
  driver::click(::GetDlgItem(window, IDCANCEL));
  EXPECT_EQ(wait_closed().list, L"<f>~*.*;*.log");
}

// Delete removes the selected expression and selects the row in its place; the placeholder stays.
TEST_F(CustomFilterManager, DeleteOnRowsAndOnThePlaceholder) {
  HWND list = open(L"a;b;c");
  ASSERT_NE(list, nullptr);
  const struct {
    int row;                           // selected before Delete
    std::vector<std::wstring> after;
    int selection;
  } steps[] = {
      {1, {L"a", L"c", L"<New filter>"}, 1},
      {1, {L"a", L"<New filter>"}, 1},
      {1, {L"a", L"<New filter>"}, 1},
      {0, {L"<New filter>"}, 0},
      {0, {L"<New filter>"}, 0},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(driver::select(list, s.row));
    ASSERT_TRUE(driver::wait_until([&] { return selected(list) == s.row; }));
    driver::press(list, VK_DELETE);
    ASSERT_TRUE(driver::wait_until([&] { return texts(list) == s.after; })) << texts(list).size();
    driver::wait_idle(list);
    EXPECT_EQ(selected(list), s.selection);
    EXPECT_EQ(::SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), s.selection);
  }
  driver::press(window, VK_ESCAPE);
  const closed end = wait_closed();
  EXPECT_EQ(end.result, 1);
  EXPECT_EQ(end.list, L"");
}

// Escape, the close box and the "OK" button all keep the edits and end with 1.
TEST_F(CustomFilterManager, EveryWayOutKeepsTheEdits) {
  const struct {
    const char* what;
    void (*close)(HWND window);
  } ways[] = {
      {"Escape", [](HWND w) { driver::press(w, VK_ESCAPE); }},
      {"close box", [](HWND w) { ::PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"OK", [](HWND w) { driver::click(::GetDlgItem(w, IDCANCEL)); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    HWND list = open(L"keep;drop");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(driver::text(::GetDlgItem(window, IDCANCEL)), L"OK");
    ASSERT_TRUE(driver::select(list, 1));
    ASSERT_TRUE(driver::wait_until([&] { return selected(list) == 1; }));
    driver::press(list, VK_DELETE);
    ASSERT_TRUE(driver::wait_until([&] { return texts(list).size() == 2; }));
    way.close(window);
    const closed end = wait_closed();
    EXPECT_EQ(end.result, 1);
    EXPECT_EQ(end.list, L"keep");
  }
}

#ifdef QM_TASK_WIZARD_PEER
// A manager asked for in a second process while one is open brings this one forward and waits
// for it; the second keeps the list it was given.
TEST_F(CustomFilterManager, OneManagerAcrossTwoProcesses) {
  HWND list = open(L"mine");
  ASSERT_NE(list, nullptr);
  qm_testing::child_process other({QM_TASK_WIZARD_PEER, "filters", "theirs"});
  ASSERT_EQ(other.read_line_within(30s).value_or("(none)"), "showing");
  ASSERT_EQ(other.read_line_within(30s).value_or("(none)"), "waiting");
  int managers = 0;
  for (HWND top = ::GetTopWindow(nullptr); top; top = ::GetWindow(top, GW_HWNDNEXT))
    managers += driver::text(top) == L"Custom filter manager" ? 1 : 0;
  EXPECT_EQ(managers, 1);
  driver::click(::GetDlgItem(window, IDCANCEL));
  EXPECT_EQ(wait_closed().list, L"mine");
  EXPECT_EQ(other.read_line_within(30s).value_or("(none)"), "result 1 theirs");
}
#endif

}  // namespace
