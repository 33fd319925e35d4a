// The progress pane: its pictures and fonts at start, the layout of its controls in one deferred
// positioning, and the paint from a cached, stretched background.
#include "tray/syncui/sync_progress_pane.h"

#include <cwchar>
#include <vector>

#include "tray/syncui/sync_pane_pictures.h"

namespace {

// Sets up, arranges and paints a child dialog with two text lines, a progress bar and two picture
// buttons that share one spot. OnInitDialog loads the pictures, attaches the member objects to the
// controls and calls RecalcLayout, which runs again on WM_SIZE. Painting copies background_bitmap,
// a cache that OnPaint builds when it is null and DropBackground clears, so a change of size has
// to drop it. Clicks on the buttons are passed to the parent window.
constexpr UINT kBackground = 358;
// Normal, hot, pressed and disabled pictures of each button.
constexpr UINT kPausePictures[4] = {352, 353, 351, 350};
constexpr UINT kResumePictures[4] = {356, 357, 355, 354};

void LoadPictures(Common::UI::CImageButton& button, const UINT (&ids)[4]) {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  // This order must match the order of the id arrays: for the pause button, index 2 loads picture
  // 351 as the pressed one.
  Common::UI::CStateImage* const images[4] = {&button.m_imgNormal, &button.m_imgHot, &button.m_imgPressed,
                                              &button.m_imgDisabled};
  for (int i = 0; i < 4; ++i) images[i]->image.LoadFromResource(module, MAKEINTRESOURCEW(ids[i]), L"PNG");
}

}  // namespace

CSyncProgressPane::~CSyncProgressPane() { DropBackground(); }

void CSyncProgressPane::DropBackground() {
  if (background_bitmap) ::DeleteObject(background_bitmap);
  // Null makes the next OnPaint build a new bitmap, and it turns a second call, such as the
  // destructor's after OnDestroy, into a no-op.
  background_bitmap = nullptr;
}

LRESULT CSyncProgressPane::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  SyncPanePictures();
  background_picture.LoadFromResource(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kBackground), L"JPG");
  struct {
    Common::UI::CImageButton& button;
    int id;
    const UINT (&pictures)[4];
  } buttons[] = {{pause_button, IDC_PAUSE, kPausePictures}, {resume_button, IDC_RESUME, kResumePictures}};
  for (auto& b : buttons) {
    b.button.m_bTextHidden = true;
    LoadPictures(b.button, b.pictures);
    if (HWND control = GetDlgItem(b.id)) {
      b.button.SubclassWindow(control);
      // An owner-drawn button sends its draw request to this pane, and REFLECT_NOTIFICATIONS in
      // the message map returns it to the attached button object.
      b.button.ModifyStyle(0, BS_OWNERDRAW);
      b.button.CreateControlFont();
      ::InvalidateRect(control, nullptr, TRUE);
    }
  }
  struct {
    Common::UI::CStaticEx& text;
    int id;
  } texts[] = {{line1, IDC_LINE1}, {line2, IDC_LINE2}, {button_label, IDC_BUTTON_LABEL}};
  for (auto& t : texts) {
    if (HWND control = GetDlgItem(t.id)) t.text.SubclassWindow(control);
  }
  // The second line is hidden only here. Setting line2_hidden later changes the next layout but
  // does not hide the control.
  if (line2_hidden && line2.m_hWnd) ::ShowWindow(line2.m_hWnd, SW_HIDE);
  for (auto& t : texts) {
    if (!t.text.m_hWnd) continue;
    t.text.m_nHeight = 18;
    t.text.m_bBold = FALSE;
    t.text.m_clrText = 0xFFFFFF;
    t.text.CreateControlFont();
  }
  RecalcLayout();
  return TRUE;
}

BOOL CSyncProgressPane::RecalcLayout() {
  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  const int inset = static_cast<int>(11 * scale.m_dFactorX);
  r.left += inset;
  r.top += inset;
  r.right -= inset;
  r.bottom -= inset;
  // x parts the text and progress area on the left from a column of 110 pixels for the buttons.
  const int x = r.right - 110;
  HWND progress = GetDlgItem(IDC_PROGRESS), second = GetDlgItem(IDC_LINE2), first = GetDlgItem(IDC_LINE1);
  HWND pause = GetDlgItem(IDC_PAUSE), resume = GetDlgItem(IDC_RESUME), label = GetDlgItem(IDC_BUTTON_LABEL);
  struct move {
    HWND window;
    RECT place;
  };
  std::vector<move> moves;
  // d is the height already taken from the bottom, as the rows are stacked upwards. With r.bottom
  // at 109 the progress bar starts at 94, the second line at 64 and the first at 34; with the
  // second line hidden, the first takes 64.
  int d = 0;
  if (progress) {
    moves.push_back({progress, RECT{r.left, r.bottom - 15, x, r.bottom}});
    d = 25;
  }
  if (second && !line2_hidden) {
    const int top = r.bottom - d - 20;
    moves.push_back({second, RECT{r.left, top, x, top + 20}});
    d = r.bottom - top + 10;
  }
  if (first) {
    const int top = r.bottom - d - 20;
    moves.push_back({first, RECT{r.left, top, x, top + 20}});
  }
  if (pause && resume) {
    // Both buttons get the same centred rectangle. With x at 479, r.right at 589, r.top at 11 and
    // r.bottom at 109, left is 509 and top is 24.
    const int left = x + (r.right - x - 50) / 2, top = r.top + (r.bottom - r.top - 71) / 2;
    moves.push_back({pause, RECT{left, top, left + 50, top + 51}});
    moves.push_back({resume, RECT{left, top, left + 50, top + 51}});
    if (label) moves.push_back({label, RECT{x, top + 53, r.right, top + 73}});
  }
  HDWP positions = ::BeginDeferWindowPos(static_cast<int>(moves.size()));
  for (const auto& m : moves) {
    // A null handle means the whole batch is lost, and it must not be passed on. The handle can
    // also change with each call, so the returned one is always used next.
    if (!positions) break;
    positions = ::DeferWindowPos(positions, m.window, nullptr, m.place.left, m.place.top, m.place.right - m.place.left,
                                 m.place.bottom - m.place.top, SWP_NOCOPYBITS | SWP_NOACTIVATE | SWP_NOZORDER);
  }
  if (positions && ::EndDeferWindowPos(positions)) return TRUE;
  const DWORD error = ::GetLastError();
  // Turns the Windows error into an HRESULT: error 5 becomes 0x80070005, and 0, where no reason
  // was recorded, becomes E_FAIL.
  const HRESULT failure = static_cast<int>(error) > 0 ? static_cast<HRESULT>((error & 0xFFFF) | 0x80070000) : E_FAIL;
  wchar_t text[256];
  swprintf(text, 256, L"Error 0x%08X occured in %ls. Please contact %ls support.", static_cast<unsigned>(failure),
           L"SyncProgressPane:RecalcLayout", L"Quillmere");
  ::MessageBoxW(m_hWnd, text, L"Quillmere", MB_OK | MB_ICONERROR);
  return FALSE;
}

LRESULT CSyncProgressPane::OnSize(UINT, WPARAM, LPARAM, BOOL&) {
  DropBackground();
  RecalcLayout();
  return 0;
}

LRESULT CSyncProgressPane::OnPaint(UINT message, WPARAM wParam, LPARAM, BOOL&) {
  PAINTSTRUCT paint{};
  // WM_PRINTCLIENT brings its own device context in wParam, so BeginPaint and EndPaint are used
  // only for WM_PAINT.
  HDC target = message == WM_PRINTCLIENT ? reinterpret_cast<HDC>(wParam) : ::BeginPaint(m_hWnd, &paint);
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  if (!background_bitmap) {
    // Made from the target, because a fresh memory context holds a monochrome bitmap and would
    // yield another one.
    background_bitmap = ::CreateCompatibleBitmap(target, client.right, client.bottom);
    HDC dc = ::CreateCompatibleDC(target);
    HGDIOBJ old = ::SelectObject(dc, background_bitmap);
    ::PatBlt(dc, 0, 0, client.right, client.bottom, BLACKNESS);
    // Without a loaded picture the band stays black from the fill above.
    if (background_picture.IsLoaded()) {
      const RECT source{0, 0, static_cast<LONG>(background_picture.GetWidth()),
                        static_cast<LONG>(background_picture.GetHeight())};
      background_picture.DrawRect(dc, client, source);
    }
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
  }
  HDC dc = ::CreateCompatibleDC(target);
  HGDIOBJ old = ::SelectObject(dc, background_bitmap);
  ::BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  if (message != WM_PRINTCLIENT) ::EndPaint(m_hWnd, &paint);
  return 0;
}

LRESULT CSyncProgressPane::OnCommand(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const int id = LOWORD(wParam);
  // A high word of 0 is a button click. The parent gets the message unchanged and its answer is
  // returned; other commands go on through the message map.
  if ((id == IDC_PAUSE || id == IDC_RESUME) && HIWORD(wParam) == 0)
    return ::SendMessageW(::GetParent(m_hWnd), message, wParam, lParam);
  handled = FALSE;
  return 0;
}

LRESULT CSyncProgressPane::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  background_picture.Release();
  DropBackground();
  handled = FALSE;
  return 0;
}
