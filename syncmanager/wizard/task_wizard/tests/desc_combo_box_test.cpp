// The described combo box at 96 and 144 DPI under the test metrics: keys and indexes in adding
// order, each entry's measured height from its wrapped texts, the closed box as tall as the
// tallest entry, and the selected entry drawn in the highlight colours in a rendering.
#include <gtest/gtest.h>

#include <string>

#include "platform/atl/atlwin.h"
#include "platform/ui/render/render.h"
#include "syncmanager/wizard/task_wizard/desc_combo_box.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;

constexpr int k_combo_id = 1031;

// The owner reflects the combo's measure and draw requests back to it, as the task type page does.
class reflecting_owner : public ATL::CWindowImpl<reflecting_owner> {
 public:
  BEGIN_MSG_MAP(reflecting_owner)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()
};

// A rendering's pixel (0xRRGGBB) of a system colour (0x00BBGGRR).
std::uint32_t pixel_of(COLORREF colour) {
  const auto c = static_cast<std::uint32_t>(colour);
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

struct combo_case {
  UINT dpi;
  // Entry heights: one title line of 16 pixels, descriptions of 3, 1, 2 (wrapped) and 5 lines,
  // each scaled and rounded down, plus 25.
  int heights[4];
};

class DescribedComboBox : public ::testing::TestWithParam<combo_case> {
 protected:
  void SetUp() override { previous_dpi_ = win::ui::set_dpi(GetParam().dpi); }
  void TearDown() override { win::ui::set_dpi(previous_dpi_); }
  UINT previous_dpi_ = 96;
};

TEST_P(DescribedComboBox, EntriesMeasureTheirTextsAndTheSelectedOneIsHighlighted) {
  const combo_case c = GetParam();
  driver::ui_thread thread;
  reflecting_owner owner;
  Common::UI::CExDescComboBox combo;
  HFONT font = nullptr;
  int indexes[4] = {};
  HWND list = nullptr;
  thread.run([&] {
    RECT place{0, 0, 500, 800};
    owner.Create(nullptr, place, L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND box = ::CreateWindowExW(0, L"ComboBox", L"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE,
                                 10, 10, 300, 700, owner, reinterpret_cast<HMENU>(static_cast<INT_PTR>(k_combo_id)),
                                 nullptr, nullptr);
    // Lines of 16 pixels whatever the DPI: the font's height is given in pixels.
    LOGFONTW description{};
    description.lfHeight = -13;
    wcscpy(description.lfFaceName, L"MS Shell Dlg");
    font = ::CreateFontIndirectW(&description);
    ::SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    combo.SubclassWindow(box);
    RECT dropped{};
    ::SendMessageW(box, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
    // Two words that fit the line only one at a time: 7-pixel characters on (width - 10) pixels.
    const std::size_t per_line = static_cast<std::size_t>((dropped.right - dropped.left - 10) / 7);
    const std::wstring word(per_line / 2 + 2, L'w');
    indexes[0] = combo.AddItem(L"Backup", L"one\ntwo\nthree");
    indexes[1] = combo.AddItem(L"Synchronization", L"short");
    indexes[2] = combo.AddItem(L"Move", word + L" " + word);
    indexes[3] = combo.AddItem(L"One way mirror", L"1\n2\n3\n4\n5");
    ::SendMessageW(box, CB_SETCURSEL, 1, 0);
    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    ::GetComboBoxInfo(box, &info);
    list = info.hwndList;
    return 0;
  });
  HWND box = combo.m_hWnd;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(indexes[i], i);
    EXPECT_EQ(::SendMessageW(box, CB_GETITEMDATA, static_cast<WPARAM>(i), 0), i) << "the key is the item data";
    EXPECT_TRUE(combo.m_items.count(i)) << i;
    EXPECT_EQ(::SendMessageW(box, CB_GETITEMHEIGHT, static_cast<WPARAM>(i), 0), c.heights[i]) << "entry " << i;
  }
  // The closed box is as tall as its tallest entry, its frame around it.
  const int tallest = c.heights[3];
  EXPECT_EQ(::SendMessageW(box, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), tallest);
  RECT closed{};
  ::GetWindowRect(box, &closed);
  EXPECT_EQ(closed.bottom - closed.top, tallest + 6);

  // Dropped, the selected entry shows the highlight colours and the others the window's.
  thread.run([&] { return ::SendMessageW(box, CB_SHOWDROPDOWN, TRUE, 0); });
  ASSERT_TRUE(driver::wait_until([&] { return ::IsWindowVisible(list) != FALSE; }));
  win::ui::rendering shown;
  ASSERT_TRUE(win::ui::render_window_pixels(list, shown));
  RECT frame{};
  ::GetWindowRect(list, &frame);
  POINT origin{0, 0};
  ::ClientToScreen(list, &origin);
  const auto seen = [&](int x, int y) -> std::uint32_t {
    if (origin.x - frame.left + x >= shown.width || origin.y - frame.top + y >= shown.height) return 0xFF000000u;
    return shown.pixels[static_cast<std::size_t>((origin.y - frame.top + y) * shown.width + origin.x - frame.left + x)] &
           0x00FFFFFFu;
  };
  int top = 0;
  for (int i = 0; i < 4; ++i) {
    const COLORREF background = ::GetSysColor(i == 1 ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    const COLORREF text = ::GetSysColor(i == 1 ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    EXPECT_EQ(seen(2, top + 2), pixel_of(background)) << "entry " << i;
    // Some of the title's ink, in the text colour, lies in its first line.
    bool ink = false;
    for (int y = top + 1; y < top + c.heights[i] && !ink; ++y)
      for (int x = 5; x < 120 && !ink; ++x) ink = seen(x, y) == pixel_of(text);
    EXPECT_TRUE(ink) << "entry " << i;
    top += c.heights[i];
  }
  thread.run([&] {
    ::SendMessageW(box, CB_SHOWDROPDOWN, FALSE, 0);
    owner.DestroyWindow();
    return 0;
  });
  ::DeleteObject(font);
}

INSTANTIATE_TEST_SUITE_P(AtEachDpi, DescribedComboBox,
                         ::testing::Values(combo_case{96, {16 + 48 + 25, 16 + 16 + 25, 16 + 32 + 25, 16 + 80 + 25}},
                                           combo_case{144, {24 + 72 + 25, 24 + 24 + 25, 24 + 48 + 25, 24 + 120 + 25}}),
                         [](const auto& info) { return std::to_string(info.param.dpi) + "dpi"; });

}  // namespace
