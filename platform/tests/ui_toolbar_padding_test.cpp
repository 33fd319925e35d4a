// The toolbar's padding: the room each button adds around its image and text, by default and as
// set, in the button size and in each button's rectangle.
#include <gtest/gtest.h>

#include "platform/tests/ui_notify_support.h"
#include "platform/ui/gdi/gdi_internal.h"

namespace {

using ToolbarPaddingTest = ui_test::control_test;

TEST_F(ToolbarPaddingTest, PaddingSizesTheButtons) {
  HWND toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 400, 40, top, nullptr,
                                 nullptr, nullptr);
  ASSERT_NE(toolbar, nullptr);
  SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  HIMAGELIST images = ImageList_Create(20, 30, ILC_COLOR32, 0, 1);
  HBITMAP picture = win::ui::detail::create_bitmap(20, 30, std::vector<std::uint32_t>(20 * 30, 0xFF336699u));
  ImageList_Add(images, picture, nullptr);
  // ImageList_Add copies the pixels, so the bitmap can be deleted at once.
  DeleteObject(picture);
  SendMessageW(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
  TBBUTTON buttons[2] = {};
  buttons[0].iBitmap = 0;
  buttons[0].idCommand = 1;
  buttons[0].fsState = TBSTATE_ENABLED;
  // With -1 the first button has no label, so its width is the image and the padding alone.
  buttons[0].iString = -1;
  buttons[1] = buttons[0];
  buttons[1].idCommand = 2;
  buttons[1].iString = reinterpret_cast<INT_PTR>(L"Hide");
  ASSERT_TRUE(SendMessageW(toolbar, TB_ADDBUTTONSW, 2, reinterpret_cast<LPARAM>(buttons)));
  const auto width_of = [&](int command) {
    RECT r{};
    SendMessageW(toolbar, TB_GETRECT, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(&r));
    return r.right - r.left;
  };
  // Both buttons show the same image under the same padding, so the difference of their widths is
  // the room of the label alone. It is measured once, under the default padding, and has to stay
  // the same under each padding set below.
  const int text_room = width_of(2) - width_of(1);
  const struct {
    const char* name;
    bool set;
    WORD cx, cy;
    LRESULT previous;
  } cases[] = {
      {"default", false, 8, 7, 0},
      {"the panel's 6 by 0", true, 6, 0, MAKELONG(8, 7)},
      {"wider", true, 20, 4, MAKELONG(6, 0)},
  };
  // The cases share one toolbar and depend on their order: TB_SETPADDING returns the padding it
  // replaces, so each `previous` is the row before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.set) {
      EXPECT_EQ(SendMessageW(toolbar, TB_SETPADDING, 0, MAKELPARAM(c.cx, c.cy)), c.previous);
    }
    EXPECT_EQ(SendMessageW(toolbar, TB_GETPADDING, 0, 0), MAKELONG(c.cx, c.cy));
    const LRESULT size = SendMessageW(toolbar, TB_GETBUTTONSIZE, 0, 0);
    // For 6 by 0 the size is 26 by 30, and the labelled button is wider than that by text_room.
    EXPECT_EQ(LOWORD(size), 20 + c.cx);
    EXPECT_EQ(HIWORD(size), 30 + c.cy);  // the image is taller than a text line
    EXPECT_EQ(width_of(1), 20 + c.cx);
    EXPECT_EQ(width_of(2), 20 + c.cx + text_room);
  }
  // The toolbar does not own its image list, so the list is destroyed separately, after the window
  // that draws from it.
  DestroyWindow(toolbar);
  ImageList_Destroy(images);
}

}  // namespace
