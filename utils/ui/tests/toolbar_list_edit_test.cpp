// The toolbar, its PNG image lists, the list-view wrapper, the filter edit and the clipboard guard
// driven in a dialog of the test module: styles read back, images asked by button index, custom
// draw with and without a background, pictures stored in three ways, a wrapper outliving its
// window, Enter in the filter box and the guard closing only what was opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/render/render.h"
#include "utils/ui/clipboard_guard.h"
#include "utils/ui/edit_filter_mask.h"
#include "utils/ui/list_view_impl.h"
#include "utils/ui/toolbar.h"
#include "utils/ui/tests/ui_framework_test_support.h"

namespace {

using namespace ui_framework_test;
namespace driver = qm_testing::ui;
namespace img = ui_test_images;

// Unassigned names count on from the one before: IDC_ITEMS is 1302, IDR_TOOL_RGBA 242,
// IDR_TOOL_PALETTE 243 and ID_MORE 2002. Inserting a name in the middle shifts those after it.
enum : WORD {
  IDD_TOOLS = 340,
  IDC_FILTER = 1301,
  IDC_ITEMS,
  IDR_TOOL_RGB = 241,
  IDR_TOOL_RGBA,
  IDR_TOOL_PALETTE,
  ID_UPLOAD = 2001,
  ID_MORE,
};

win::ui::dialog_template tools_dialog() {
  win::ui::dialog_template d;
  d.style = DS_SETFONT | WS_POPUP | WS_CAPTION;
  d.cx = 260;
  d.cy = 160;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  // OK is the default push button, which a dialog presses on Enter unless the focused control
  // takes the key for itself. The filter edit's test therefore has a competing command that could
  // turn up.
  d.controls = {
      {IDC_FILTER, L"Edit", L"", 8, 40, 120, 12, child | ES_AUTOHSCROLL, 0, 0, {}},
      {IDC_ITEMS, L"SysListView32", L"", 8, 58, 200, 80, child | LVS_REPORT, 0, 0, {}},
      {IDOK, L"Button", L"OK", 200, 140, 50, 14, child | BS_DEFPUSHBUTTON, 0, 0, {}},
  };
  return d;
}

const win::resource_table g_tool_resources{
    {L"PNG", IDR_TOOL_RGB, img::tool_rgb_png()},
    {L"PNG", IDR_TOOL_RGBA, img::tool_rgba_png()},
    {L"PNG", IDR_TOOL_PALETTE, img::tool_palette_png()},
    win::ui::dialog_resource(IDD_TOOLS, tools_dialog()),
};

// The dialog reflects its controls' notifications back to them and notes its commands.
class ToolsDialog : public Common::UI::CCustomBackgroundDialog<ToolsDialog> {
 public:
  enum { IDD = IDD_TOOLS };
  using Base = Common::UI::CCustomBackgroundDialog<ToolsDialog>;
  // The order matters: commands are noted first, then notifications go back to the control that
  // sent them as OCM_ messages, and the base sees what is left. Without the reflection the toolbar
  // and the filter would not receive their own notifications from the dialog.
  BEGIN_MSG_MAP(ToolsDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    REFLECT_NOTIFICATIONS()
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()
  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    // The high word is 0 for a plain command and a notification code such as EN_CHANGE for a
    // control's report; the filter test tells the two apart by it.
    commands.push_back({LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
    // Leaves the message unhandled, so the map goes on to the reflection and the base; noting a
    // command does not swallow it.
    handled = FALSE;
    return 0;
  }
  std::vector<FrameworkDialog::command> commands;
};

// Gives each test a fresh modeless dialog and checks afterwards that as many image lists are alive
// as before it, so a test must destroy the lists and toolbars it makes.
class Tools : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    // Counted before the dialog exists, so that lists made by the dialog count as well as those of
    // the test.
    lists_ = win::ui::live_image_lists();
    ASSERT_NE(dialog.Create(nullptr), nullptr);
    ShowWindow(dialog, SW_SHOW);
    ui_test::pump();
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp failed, and then there may be no window to
    // destroy.
    if (dialog.m_hWnd) dialog.DestroyWindow();
    ui_test::pump();
    EXPECT_EQ(win::ui::live_image_lists(), lists_) << "image lists";
    FrameworkTest::TearDown();
  }
  // The dialog's rendering inside a child's rectangle, as 0x00RRGGBB pixels counted by colour.
  int count_in(HWND control, const RECT& client_area, std::uint32_t color) {
    win::ui::rendering picture;
    EXPECT_TRUE(win::ui::render_window_pixels(dialog, picture));
    RECT frame{};
    GetWindowRect(dialog, &frame);
    int found = 0;
    for (int y = client_area.top; y < client_area.bottom; ++y)
      for (int x = client_area.left; x < client_area.right; ++x) {
        POINT at{x, y};
        // The rendering covers the whole window with its frame, so a client point goes to the
        // screen and then back by the window's corner. With the window at (100, 50), a point at
        // screen (110, 80) is pixel (10, 30).
        ClientToScreen(control, &at);
        const int px = at.x - frame.left, py = at.y - frame.top;
        // Points outside the dialog are skipped without a failure, so a control reaching past the
        // edge gives a smaller count.
        if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) continue;
        // The mask drops the top byte of the pixel only; a colour passed with its alpha still set
        // would never match.
        if ((picture.pixels[static_cast<std::size_t>(py * picture.width + px)] & 0x00FFFFFF) == color) ++found;
      }
    return found;
  }
  RECT button_rect(HWND toolbar, int command) {
    RECT r{};
    // TB_GETRECT takes the command, not the index. For a command the toolbar lacks, the rectangle
    // stays empty and count_in finds 0 pixels in it.
    SendMessageW(toolbar, TB_GETRECT, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(&r));
    return r;
  }

  ToolsDialog dialog;
  std::size_t lists_ = 0;
};

TEST_F(Tools, TheToolbarReadsBackItsStylesAndHoldsItsListsUntilDestroyed) {
  Common::UI::CToolBar bar;
  ASSERT_NE(bar.Create(dialog), nullptr);
  SetWindowPos(bar, nullptr, 0, 0, 300, 30, SWP_NOZORDER);
  // The whole style word is compared, so one extra bit fails the test; the extended style below is
  // masked, so only its two bits must be set.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(bar, GWL_STYLE)), 0x56011800u | 0x48u);
  EXPECT_EQ(SendMessageW(bar, TB_GETEXTENDEDSTYLE, 0, 0) & 0x81, 0x81);
  EXPECT_EQ(GetParent(bar), dialog.m_hWnd);
  EXPECT_EQ(GetDlgCtrlID(bar), 0);
  EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageW(bar, TB_GETIMAGELIST, 0, 0)), bar.m_hImageList);
  EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageW(bar, TB_GETHOTIMAGELIST, 0, 0)), bar.m_hHotImageList);
  EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageW(bar, TB_GETDISABLEDIMAGELIST, 0, 0)), bar.m_hDisabledImageList);
  ASSERT_NE(bar.m_hSpareImageList, nullptr);
  int cx = 0, cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(bar.m_hSpareImageList, &cx, &cy));
  EXPECT_EQ(cx, 20);
  EXPECT_EQ(cy, 21);
  // One list each for normal, hot, disabled and spare. The spare is not among the three the
  // control reports, so it is checked through the wrapper's member alone.
  EXPECT_EQ(win::ui::live_image_lists(), lists_ + 4);

  // A 2-pixel strip at the top is non-client.
  RECT window{}, client{};
  GetWindowRect(bar, &window);
  GetClientRect(bar, &client);
  // A window 30 pixels high must have a client area of 28.
  EXPECT_EQ(client.bottom, window.bottom - window.top - 2);

  bar.DestroyWindow();
  // The wrapper is still in scope here: the lists end with the window, not with the object, and
  // the handle is cleared so that it cannot be used again.
  EXPECT_EQ(win::ui::live_image_lists(), lists_);
  EXPECT_EQ(bar.m_hImageList, nullptr);
}

TEST_F(Tools, ACallbackButtonShowsTheImageAtItsIndexOnceTheListsHoldIt) {
  Common::UI::CToolBar bar;
  ASSERT_NE(bar.Create(dialog), nullptr);
  SetWindowPos(bar, nullptr, 0, 0, 300, 30, SWP_NOZORDER);
  using TB = Common::UI::CToolBar;
  EXPECT_TRUE(bar.AddButton(L"Upload", ID_UPLOAD, TB::BUTTON_IMAGE | TB::BUTTON_TEXT));
  EXPECT_TRUE(bar.AddButton(L"More", ID_MORE, TB::BUTTON_IMAGE | TB::BUTTON_TEXT | TB::BUTTON_DROPDOWN));
  TBBUTTON read{};
  ASSERT_TRUE(SendMessageW(bar, TB_GETBUTTON, 1, reinterpret_cast<LPARAM>(&read)));
  // With this value the control stores no image and asks its parent for one by notification. The
  // dialog's reflection brings the question to the toolbar's wrapper, which answers with the
  // button's index.
  EXPECT_EQ(read.iBitmap, I_IMAGECALLBACK);
  EXPECT_EQ(read.fsStyle, BTNS_SHOWTEXT | BTNS_DROPDOWN);
  EXPECT_EQ(read.fsState, TBSTATE_ENABLED);
  ui_test::pump();
  const RECT upload = button_rect(bar, ID_UPLOAD), more = button_rect(bar, ID_MORE);
  const std::uint32_t red = rgb(img::tool_left);
  EXPECT_EQ(count_in(bar, upload, red), 0) << "no images yet";
  EXPECT_EQ(count_in(bar, more, red), 0) << "no images yet";

  // Image 0 blank, image 1 the picture, in each list: only the second button shows it.
  for (HIMAGELIST list : {bar.m_hImageList, bar.m_hHotImageList, bar.m_hDisabledImageList}) {
    // Resource id 0 adds a blank image. It takes position 0, so the picture lands at 1, the index
    // of the second button; the order of the two calls decides who shows what.
    EXPECT_EQ(ImageListAddPng(list, module(), 0), 0);
    EXPECT_EQ(ImageListAddPng(list, module(), IDR_TOOL_RGB), 1);
  }
  // Adding to an image list does not repaint the toolbar that uses it.
  InvalidateRect(bar, nullptr, TRUE);
  ui_test::pump();
  EXPECT_EQ(count_in(bar, upload, red), 0) << "the blank image at index 0";
  // The left half is 10 columns of 21 rows, so exactly 210 pixels: the picture is drawn once,
  // unscaled and with its colour unchanged.
  EXPECT_EQ(count_in(bar, more, red), img::tool_width / 2 * img::tool_height) << "the picture at index 1";
  // The window must go before the local wrapper, whose message handling it still uses.
  bar.DestroyWindow();
}

TEST_F(Tools, CustomDrawAnswersFollowTheBackgroundImage) {
  Common::UI::CToolBar bar;
  ASSERT_NE(bar.Create(dialog), nullptr);
  SetWindowPos(bar, nullptr, 0, 0, 120, 32, SWP_NOZORDER);
  bar.AddButton(L"Upload", ID_UPLOAD, Common::UI::CToolBar::BUTTON_TEXT);
  canvas surface(120, 32);
  // Sends the reflected form of the notification straight to the toolbar, as the dialog would, but
  // with the canvas as the target, so both the answer and the drawing can be read.
  auto answer = [&](DWORD stage) {
    NMTBCUSTOMDRAW draw{};
    draw.nmcd.hdr = NMHDR{bar.m_hWnd, 0, NM_CUSTOMDRAW};
    draw.nmcd.dwDrawStage = stage;
    draw.nmcd.hdc = surface.dc;
    return SendMessageW(bar, OCM_NOTIFY, 0, reinterpret_cast<LPARAM>(&draw));
  };
  const struct {
    DWORD stage;
    LRESULT without_image, with_image;
  } stages[] = {
      {CDDS_PREPAINT, 0, 0x20},
      {CDDS_ITEMPREPAINT, 0x10, 0x10},
      {CDDS_ITEMPOSTPAINT, 0x400004, 0x400004},
      {CDDS_POSTPAINT, 0, 0},
      {CDDS_PREERASE, 0, 0},
  };
  // This pass must come before the image is loaded. Of the five answers only the first differs
  // between the passes, 0 against 0x20.
  for (const auto& s : stages) EXPECT_EQ(answer(s.stage), s.without_image) << "stage " << s.stage;
  EXPECT_EQ(surface.at(5, 5), 0u) << "nothing drawn without an image";
  // Negative client rows reach the non-client strip: the rectangle covers 4 columns of the 2 rows
  // above the client area.
  EXPECT_EQ(count_in(bar, RECT{0, -2, 4, 0}, rgb(img::grid_top_left)), 0) << "the strip without an image";
  ASSERT_EQ(bar.m_imgBackground.LoadFromResource(module(), id(IDR_GRID), L"PNG"), S_OK);
  for (const auto& s : stages) EXPECT_EQ(answer(s.stage), s.with_image) << "stage " << s.stage;
  // The picture spans the window rectangle, whose top lies 2 pixels above the client area.
  EXPECT_EQ(surface.at(2, 2), rgb(img::grid_top_left));
  // Client row 27 is window row 29 of 32, and column 117 is near the right edge of 120, so both
  // fall in the grid's last part.
  EXPECT_EQ(surface.at(117, 27), rgb(img::grid_bottom_right));

  // Painted for real, the dialog shows the background in the toolbar's client area.
  InvalidateRect(bar, nullptr, TRUE);
  ui_test::pump();
  EXPECT_GT(count_in(bar, RECT{0, 0, 4, 4}, rgb(img::grid_top_left)), 0);
  // The 2-pixel strip above the client area is the non-client area's, painted at WM_NCPAINT.
  EXPECT_GT(count_in(bar, RECT{0, -2, 4, 0}, rgb(img::grid_top_left)), 0);
  bar.DestroyWindow();
  EXPECT_FALSE(bar.m_imgBackground.IsLoaded());
}

// The pixels of image `index` of the list drawn over white.
std::vector<std::uint32_t> drawn_over_white(HIMAGELIST list, int index) {
  canvas surface(img::tool_width, img::tool_height);
  RECT all{0, 0, img::tool_width, img::tool_height};
  // The known white ground lets over_white predict the result for translucent pixels.
  FillRect(surface.dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  EXPECT_TRUE(ImageList_Draw(list, index, surface.dc, 0, 0, ILD_NORMAL));
  return surface.pixels();
}

// Blends each channel with white by its alpha, rounding to nearest with the 127. For 0x802060D0
// alpha is 128, so red gives (32 * 128 + 255 * 127 + 127) / 255 = 143 and the whole is 0x8FAFE7.
// An opaque colour comes back unchanged without its alpha.
std::uint32_t over_white(std::uint32_t argb) {
  const std::uint32_t a = argb >> 24;
  std::uint32_t out = 0;
  for (int shift : {0, 8, 16}) {
    const std::uint32_t c = (argb >> shift) & 0xFF;
    out |= ((c * a + 0xFF * (0xFF - a) + 127) / 0xFF) << shift;
  }
  return out;
}

// Allows each channel to be off by one, since the system's blending may round differently: 0x8F
// matches 0x90 but not 0x91. The casts to int keep the difference from wrapping below zero.
bool close_to(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 1) return false;
  return true;
}

TEST_F(Tools, PngImagesOfEveryStorageJoinTheListWithTheirPixels) {
  // All cases share this list, so each expected index depends on the successful cases before it; a
  // new case in the middle shifts the later ones.
  HIMAGELIST list = ImageList_Create(img::tool_width, img::tool_height, ILC_COLOR32, 0, 5);
  const struct {
    const char* what;
    UINT id;
    int index;
    std::uint32_t left, right;
  } cases[] = {
      {"without alpha", IDR_TOOL_RGB, 0, img::tool_left, img::tool_right},
      {"with alpha", IDR_TOOL_RGBA, 1, img::tool_left, img::tool_right_translucent},
      {"a palette", IDR_TOOL_PALETTE, 2, img::tool_left, img::tool_right},
      {"blank (no alpha anywhere reads as opaque)", 0, 3, 0xFF000000, 0xFF000000},
      {"a missing resource", IDR_MISSING, -1, 0, 0},
      {"a damaged file", IDR_DAMAGED, -1, 0, 0},
  };
  int count = 0;
  for (const auto& c : cases) {
    // A failed addition must answer -1 and also leave the count as it was, so that later indexes
    // do not move.
    EXPECT_EQ(ImageListAddPng(list, module(), c.id), c.index) << c.what;
    if (c.index >= 0) ++count;
    EXPECT_EQ(ImageList_GetImageCount(list), count) << c.what;
    if (c.index < 0) continue;
    const auto pixels = drawn_over_white(list, c.index);
    int wrong = 0;
    for (int y = 0; y < img::tool_height; ++y)
      for (int x = 0; x < img::tool_width; ++x) {
        const std::uint32_t want = over_white(x < img::tool_width / 2 ? c.left : c.right);
        if (!close_to(pixels[static_cast<std::size_t>(y * img::tool_width + x)], want)) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << c.what;
  }
  EXPECT_EQ(ImageListAddPng(nullptr, module(), 0), -1) << "no list to size a blank image by";
  ImageList_Destroy(list);
}

TEST_F(Tools, TheListViewWrapperSelectsByMarkAndAnswersMinusOneOnceItsWindowIsGone) {
  CListViewImpl items;
  ASSERT_TRUE(items.SubclassWindow(GetDlgItem(dialog, IDC_ITEMS)));
  EXPECT_EQ(items.InsertColumn(0, L"Name", LVCFMT_LEFT, 120), 0);
  EXPECT_EQ(items.InsertColumn(1, L"Size", LVCFMT_RIGHT, 60), 1);
  LVCOLUMNW column{};
  column.mask = LVCF_SUBITEM | LVCF_WIDTH;
  ASSERT_TRUE(SendMessageW(items, LVM_GETCOLUMNW, 1, reinterpret_cast<LPARAM>(&column)));
  EXPECT_EQ(column.iSubItem, 1);
  EXPECT_EQ(column.cx, 60);
  for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt"}) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    // An index past the end appends the row, so the three names keep their order as rows 0, 1 and
    // 2.
    item.iItem = 100;
    item.pszText = const_cast<LPWSTR>(name);
    SendMessageW(items, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  EXPECT_EQ(items.GetItemCount(), 3);
  EXPECT_EQ(items.GetSelectedItem(), -1);
  // The answer is the previous mark: -1 at first, then 1 on the second call. The call also selects
  // and focuses the row, as the state read next shows.
  EXPECT_EQ(items.SetSelectionMark(1), -1);
  EXPECT_EQ(SendMessageW(items, LVM_GETITEMSTATE, 1, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(items.GetSelectedItem(), 1);
  EXPECT_EQ(items.SetSelectionMark(2), 1);
  EXPECT_EQ(SendMessageW(items, LVM_GETSELECTIONMARK, 0, 0), 2);
  EXPECT_EQ(SendMessageW(items, LVM_GETITEMSTATE, 2, LVIS_FOCUSED), LVIS_FOCUSED);

  // The window is destroyed by its handle, behind the wrapper's back. From here -1 means no
  // window, which for the count differs from the 0 of an empty list.
  DestroyWindow(GetDlgItem(dialog, IDC_ITEMS));
  EXPECT_EQ(items.InsertColumn(2, L"Date", LVCFMT_LEFT, 80), -1);
  EXPECT_EQ(items.GetItemCount(), -1);
  EXPECT_EQ(items.GetSelectedItem(), -1);
  EXPECT_EQ(items.SetSelectionMark(0), -1);
}

TEST_F(Tools, EnterInTheFilterEditIsOneCommandToTheParentAndNothingElse) {
  CEditFilterMask filter;
  HWND edit = GetDlgItem(dialog, IDC_FILTER);
  ASSERT_TRUE(filter.SubclassWindow(edit));
  driver::type(edit, L"log");
  ui_test::pump();
  // Typing sends the dialog change notifications of its own; clearing them leaves the Enter key as
  // the only source of the single command expected below.
  dialog.commands.clear();
  driver::press(edit, VK_RETURN);
  ui_test::pump();
  ASSERT_EQ(dialog.commands.size(), 1u);
  EXPECT_EQ(dialog.commands[0].id, IDC_FILTER);
  EXPECT_EQ(dialog.commands[0].code, 0);
  EXPECT_EQ(dialog.commands[0].control, edit);
  EXPECT_EQ(driver::text(edit), L"log") << "no newline";
  // Other keys reach the edit as before.
  driver::press(edit, VK_BACK);
  ui_test::pump();
  EXPECT_EQ(driver::text(edit), L"lo");
  // Backspace adds notifications with nonzero codes, so only code 0 is counted, and the 1 is the
  // command noted for Enter.
  const auto plain = std::count_if(dialog.commands.begin(), dialog.commands.end(), [](const auto& c) { return c.code == 0; });
  EXPECT_EQ(plain, 1) << "only the edit's change notifications followed";
}

TEST_F(Tools, TheClipboardGuardClosesOnlyAClipboardRecordedAsOpened) {
  {
    ClipboardGuard guard;
    // The test opens the clipboard itself and records the result in the guard, whose destructor
    // acts on that record at the end of the block.
    guard.m_bOpened = OpenClipboard(dialog);
    ASSERT_TRUE(guard.m_bOpened);
  }
  // CloseClipboard fails when the thread does not have the clipboard open, which shows that the
  // guard has already closed it.
  EXPECT_FALSE(CloseClipboard()) << "the guard closed it";
  ASSERT_TRUE(OpenClipboard(dialog));
  {
    ClipboardGuard guard;
  }
  // Success shows that the clipboard was still open, and the call also closes it for whatever runs
  // next.
  EXPECT_TRUE(CloseClipboard()) << "a guard without the record left it open";
}

}  // namespace
