// The toolbar's creation, buttons, non-client strip, background and image answers, and the PNG
// loader of its image lists.
#include "utils/ui/toolbar.h"

#include <cstring>
#include <vector>

#include "platform/ui/image/gdiplus.h"

// Builds a flat toolbar whose button pictures and background come from image resources. Create
// makes the window and its empty image lists, ImageListAddPng fills a list, and AddButton adds
// buttons that ask for their picture later, by notification. The background is painted in two
// places, the non-client strip and the custom-draw prepaint, and both go through DrawBackground so
// that the halves join. The image lists belong to the object and are released on WM_DESTROY or, at
// the latest, by the destructor.
int ImageListAddPng(HIMAGELIST list, HINSTANCE module, UINT id) {
  CImageEx image;
  if (id == 0) {
    int cx = 0, cy = 0;
    if (!ImageList_GetIconSize(list, &cx, &cy) || FAILED(image.Create(static_cast<UINT>(cx), static_cast<UINT>(cy))))
      return -1;
  } else if (FAILED(image.LoadFromResource(module, MAKEINTRESOURCEW(id), L"PNG"))) {
    return -1;
  }
  Gdiplus::Bitmap* bitmap = image.GetBitmap();
  const int width = static_cast<int>(image.GetWidth()), height = static_cast<int>(image.GetHeight());
  // The lock converts to 32-bit ARGB: a PNG without alpha decodes with 24 bits (a palette one with
  // 8), and its rows read as 32-bit pixels would run past the locked buffer.
  Gdiplus::Rect area(0, 0, width, height);
  Gdiplus::BitmapData locked{};
  if (!bitmap || bitmap->LockBits(&area, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat32bppARGB, &locked) != Gdiplus::Ok)
    return -1;
  // CreateBitmap expects rows packed without gaps, while a locked row may be followed by padding,
  // so the rows are copied one by one: the source advances by Stride, the target by width pixels.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const auto* row = static_cast<const BYTE*>(locked.Scan0) + static_cast<std::ptrdiff_t>(y) * locked.Stride;
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), row,
                static_cast<std::size_t>(width) * sizeof(std::uint32_t));
  }
  bitmap->UnlockBits(&locked);
  HBITMAP made = ::CreateBitmap(width, height, 1, 32, pixels.data());
  if (!made) return -1;
  // The list copies the pixels and works out the number of images from the bitmap's width: 60
  // pixels in a list of 20-pixel images add three, and the index returned is the first one's.
  const int index = ImageList_Add(list, made, nullptr);
  ::DeleteObject(made);
  return index;
}

namespace Common::UI {

CToolBar::~CToolBar() {
  DestroyImageLists();
  m_imgBackground.Release();
}

// TB_BUTTONSTRUCTSIZE has to reach the control before the first AddButton, because it tells the
// control which TBBUTTON layout the caller uses.
HWND CToolBar::Create(HWND parent) {
  constexpr DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP | TBSTYLE_FLAT | TBSTYLE_LIST;
  if (!ATL::CWindowImpl<CToolBar>::Create(parent, nullptr, nullptr, style, 0, 0U)) return nullptr;
  const LRESULT extended = ::SendMessageW(m_hWnd, TB_GETEXTENDEDSTYLE, 0, 0);
  ::SendMessageW(m_hWnd, TB_SETEXTENDEDSTYLE, 0, extended | TBSTYLE_EX_DRAWDDARROWS | TBSTYLE_EX_DOUBLEBUFFER);
  // Without CCS_NOPARENTALIGN the control would move itself to the parent's edge whenever it is
  // sized; CCS_NODIVIDER drops the line it would draw at its top.
  ModifyStyle(0, CCS_NODIVIDER | CCS_NOPARENTALIGN);
  ::SendMessageW(m_hWnd, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  DestroyImageLists();
  // Each list starts empty and grows by five images at a time. The control does not take ownership
  // of the lists it is given, so they stay this object's to destroy.
  m_hImageList = ImageList_Create(20, 21, ILC_COLOR32, 0, 5);
  m_hHotImageList = ImageList_Create(20, 21, ILC_COLOR32, 0, 5);
  m_hSpareImageList = ImageList_Create(20, 21, ILC_COLOR32, 0, 5);
  m_hDisabledImageList = ImageList_Create(20, 21, ILC_COLOR32, 0, 5);
  ::SendMessageW(m_hWnd, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_hImageList));
  ::SendMessageW(m_hWnd, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(m_hHotImageList));
  ::SendMessageW(m_hWnd, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(m_hDisabledImageList));
  return m_hWnd;
}

LRESULT CToolBar::AddButton(LPCWSTR text, int command, UINT flags) {
  TBBUTTON button{};
  // I_IMAGECALLBACK makes the control send TBN_GETDISPINFOW when it needs the picture, which
  // OnReflectedNotify answers.
  button.iBitmap = (flags & BUTTON_IMAGE) ? I_IMAGECALLBACK : I_IMAGENONE;
  button.idCommand = command;
  button.fsState = TBSTATE_ENABLED;
  BYTE style = BTNS_BUTTON;
  if (flags & BUTTON_TEXT) style |= BTNS_SHOWTEXT;
  if (flags & BUTTON_DROPDOWN) style |= BTNS_DROPDOWN;
  if (flags & BUTTON_WHOLEDROPDOWN) style |= BTNS_WHOLEDROPDOWN;
  if (flags & BUTTON_AUTOSIZE) style |= BTNS_AUTOSIZE;
  button.fsStyle = style;
  button.iString = reinterpret_cast<INT_PTR>(text);
  return ::SendMessageW(m_hWnd, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
}

// A 2-pixel strip at the top belongs to the non-client area, where the background starts.
LRESULT CToolBar::OnNcCalcSize(UINT, WPARAM, LPARAM lParam, BOOL&) {
  // lParam points to a RECT or to NCCALCSIZE_PARAMS, depending on wParam; the latter begins with
  // the proposed window rectangle, so one cast serves both. The default handling is not called, so
  // these two rows are the whole non-client area.
  if (auto* rect = reinterpret_cast<RECT*>(lParam)) rect->top += 2;
  return 0;
}

// With a background, the strip shows the top of the same picture the client area shows; the
// picture is made whole in a memory bitmap and only the strip reaches the window.
LRESULT CToolBar::OnNcPaint(UINT, WPARAM, LPARAM, BOOL&) {
  if (!m_imgBackground.IsLoaded()) return 0;
  RECT window{};
  RECT client{};
  ::GetWindowRect(m_hWnd, &window);
  ::GetClientRect(m_hWnd, &client);
  ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
  const RECT whole{0, 0, window.right - window.left, window.bottom - window.top};
  // Both rectangles are moved to the window's own origin, as GetWindowDC's coordinates start
  // there. A window at (100, 50) to (500, 80) has its client area from y = 52, so whole is 400 by
  // 30 and inside starts at y = 2, leaving rows 0 and 1 for the strip.
  const RECT inside{client.left - window.left, client.top - window.top, client.right - window.left, client.bottom - window.top};
  HDC dc = ::GetWindowDC(m_hWnd);
  if (!dc) return 0;
  HDC memory = ::CreateCompatibleDC(dc);
  HBITMAP bitmap = ::CreateCompatibleBitmap(dc, whole.right, whole.bottom);
  if (memory && bitmap) {
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ::FillRect(memory, &whole, ::GetSysColorBrush(COLOR_BTNFACE));
    DrawBackground(memory, whole);
    // Whole minus inside becomes the clip region, so the copy cannot overwrite the buttons.
    // SelectClipRgn works with a copy, which is why both regions can be deleted straight after.
    HRGN strip = ::CreateRectRgn(whole.left, whole.top, whole.right, whole.bottom);
    HRGN client_area = ::CreateRectRgn(inside.left, inside.top, inside.right, inside.bottom);
    ::CombineRgn(strip, strip, client_area, RGN_DIFF);
    ::SelectClipRgn(dc, strip);
    ::BitBlt(dc, 0, 0, whole.right, whole.bottom, memory, 0, 0, SRCCOPY);
    ::SelectClipRgn(dc, nullptr);
    ::DeleteObject(client_area);
    ::DeleteObject(strip);
    ::SelectObject(memory, previous);
  }
  if (bitmap) ::DeleteObject(bitmap);
  if (memory) ::DeleteDC(memory);
  ::ReleaseDC(m_hWnd, dc);
  return 0;
}

// Takes the toolbar's own notifications, sent back by the parent as OCM_NOTIFY. Other codes leave
// with handled set to FALSE so that they are processed further.
LRESULT CToolBar::OnReflectedNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  if (header->code == TBN_GETDISPINFOW) {
    auto* info = reinterpret_cast<NMTBDISPINFOW*>(lParam);
    // The image number is the button's position: the fourth button gets image 3. Images must
    // therefore be added in button order, and a button without a picture still uses up a number.
    if (info->dwMask & TBNF_IMAGE)
      info->iImage = static_cast<int>(::SendMessageW(m_hWnd, TB_COMMANDTOINDEX, static_cast<WPARAM>(info->idCommand), 0));
    return 0;
  }
  if (header->code == NM_CUSTOMDRAW) {
    auto* draw = reinterpret_cast<NMTBCUSTOMDRAW*>(lParam);
    switch (draw->nmcd.dwDrawStage) {
      case CDDS_PREPAINT: {
        if (!m_imgBackground.IsLoaded()) return 0;
        // The window rectangle in client coordinates, so the picture lines up with the strip.
        RECT window{};
        ::GetWindowRect(m_hWnd, &window);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&window), 2);
        DrawBackground(draw->nmcd.hdc, window);
        // Asks for a notification per button as well; without it the two item stages below would
        // not arrive.
        return CDRF_NOTIFYITEMDRAW;
      }
      case CDDS_ITEMPREPAINT:
        return CDRF_NOTIFYPOSTPAINT;
      case CDDS_ITEMPOSTPAINT:
        return TBCDRF_NOBACKGROUND | CDRF_SKIPDEFAULT;
      default:
        return 0;
    }
  }
  handled = FALSE;
  return 0;
}

// handled is FALSE so that the control still gets WM_DESTROY for its own cleanup.
LRESULT CToolBar::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  m_imgBackground.Release();
  DestroyImageLists();
  handled = FALSE;
  return 0;
}

void CToolBar::DestroyImageLists() {
  // Goes through the members' addresses so that each one is nulled as well, which makes a second
  // call, such as the destructor's after OnDestroy, do nothing.
  for (HIMAGELIST* list : {&m_hImageList, &m_hHotImageList, &m_hSpareImageList, &m_hDisabledImageList}) {
    if (*list) ImageList_Destroy(*list);
    *list = nullptr;
  }
}

// Both callers pass the full window rectangle, from (0, 0) in the memory bitmap and from y = -2 in
// client coordinates, so the scale is the same and the strip meets the client area without a seam.
void CToolBar::DrawBackground(HDC dc, const RECT& window_in_dc) {
  const RECT source{0, 0, static_cast<LONG>(m_imgBackground.GetWidth()), static_cast<LONG>(m_imgBackground.GetHeight())};
  m_imgBackground.DrawRect(dc, window_in_dc, source);
}

}  // namespace Common::UI
