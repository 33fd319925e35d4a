// The user-interface framework's scene of the gallery: a dialog on a nine-grid panel carrying image
// statics, a text static, a link plain and hovered, image buttons in each state and check buttons
// checked and unchecked, beside a plain static and a check box that take the panel's brush.
#include <string>
#include <vector>

#include "platform/ui/image/gdiplus.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/windows.h"
#include "testing/ui/gallery/scenes.h"
#include "utils/ui/controls.h"
#include "utils/ui/tests/test_images.h"
#include "utils/ui/ui_text.h"

namespace {

// Builds a dialog template and its PNG resources in memory, opens the dialog, puts its controls
// into fixed states and hands the window to a capture callback. The identifiers tie the parts
// together: the resource table is filled under them, the dialog's constructor and init handler
// load images and find controls by them. The table is built during static initialisation, ahead of
// the scene registration below it. GDI+ has to be running before the dialog object exists and
// until it is gone, because that object holds the images.
enum : WORD {
  IDR_PANEL = 401,
  IDR_PICTURE,
  IDR_NORMAL,
  IDR_HOT,
  IDR_PRESSED,
  IDR_DISABLED,
  IDR_CHECKED_NORMAL,
  IDR_CHECKED_HOT,
  IDD_SCENE = 450,
  IDC_TITLE = 1101,
  IDC_CENTRED,
  IDC_STRETCHED,
  IDC_LINK,
  IDC_HOVERED_LINK,
  IDC_NORMAL,
  IDC_HOT,
  IDC_PRESSED,
  IDC_DISABLED,
  IDC_UNCHECKED,
  IDC_CHECKED,
  IDC_PLAIN,
  IDC_CHECK_BOX,
};

win::ui::dialog_template scene_dialog() {
  win::ui::dialog_template d;
  // Without WS_VISIBLE the dialog stays hidden after creation, so its controls are fully set up
  // before show_scene shows it. DS_SETFONT makes the template carry the point size and face set
  // below.
  d.style = DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  // Sizes are in dialog units, which scale with the font. The title at x 12 and 216 wide ends at
  // 228, leaving the same 12 on the right.
  d.cx = 240;
  d.cy = 150;
  d.caption = L"%APP_NAME% framework";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  // Every control starts as a stock Static or Button; OnInitDialog attaches the framework classes
  // by id. IDC_PLAIN, IDC_CHECK_BOX and IDOK are left unattached.
  d.controls = {
      {IDC_TITLE, L"Static", L"Welcome to %APP_NAME%", 12, 10, 216, 10, child, 0, 0, {}},
      {IDC_CENTRED, L"Static", L"", 12, 26, 30, 30, child, 0, 0, {}},
      {IDC_STRETCHED, L"Static", L"", 48, 26, 30, 30, child, 0, 0, {}},
      {IDC_LINK, L"Static", L"Read the <help pages> first", 90, 28, 140, 10, child, 0, 0, {}},
      {IDC_HOVERED_LINK, L"Static", L"Write to <support>", 90, 42, 140, 10, child, 0, 0, {}},
      {IDC_NORMAL, L"Button", L"Normal", 12, 64, 50, 16, child, 0, 0, {}},
      {IDC_HOT, L"Button", L"Hot", 66, 64, 50, 16, child, 0, 0, {}},
      {IDC_PRESSED, L"Button", L"Pressed", 120, 64, 50, 16, child, 0, 0, {}},
      {IDC_DISABLED, L"Button", L"Disabled", 174, 64, 50, 16, child, 0, 0, {}},
      {IDC_UNCHECKED, L"Button", L"Unchecked", 12, 86, 50, 16, child, 0, 0, {}},
      {IDC_CHECKED, L"Button", L"Checked", 66, 86, 50, 16, child, 0, 0, {}},
      {IDC_PLAIN, L"Static", L"A plain static on the panel", 12, 110, 150, 10, child, 0, 0, {}},
      {IDC_CHECK_BOX, L"Button", L"A check box", 12, 124, 100, 10, child | BS_AUTOCHECKBOX, 0, 0, {}},
      {IDOK, L"Button", L"OK", 178, 124, 50, 14, child | BS_DEFPUSHBUTTON, 0, 0, {}},
  };
  return d;
}

const win::resource_table g_resources{
    {L"PNG", IDR_PANEL, ui_test_images::panel_png()},
    {L"PNG", IDR_PICTURE, ui_test_images::picture_png()},
    {L"PNG", IDR_NORMAL, ui_test_images::button_normal_png()},
    {L"PNG", IDR_HOT, ui_test_images::button_hot_png()},
    {L"PNG", IDR_PRESSED, ui_test_images::button_pressed_png()},
    {L"PNG", IDR_DISABLED, ui_test_images::button_disabled_png()},
    {L"PNG", IDR_CHECKED_NORMAL, ui_test_images::checked_normal_png()},
    {L"PNG", IDR_CHECKED_HOT, ui_test_images::checked_hot_png()},
    win::ui::dialog_resource(IDD_SCENE, scene_dialog()),
};

void load(Common::UI::CStateImage& state, WORD resource) {
  state.image.LoadFromResource(g_resources.module(), MAKEINTRESOURCEW(resource), L"PNG");
  state.left = state.top = state.right = state.bottom = 3;
}

class SceneDialog : public Common::UI::CCustomBackgroundDialog<SceneDialog> {
 public:
  enum { IDD = IDD_SCENE };
  using Base = Common::UI::CCustomBackgroundDialog<SceneDialog>;

  // WM_INITDIALOG is handled here first and then passes on to Base, because the handler clears
  // handled; all other messages go straight to Base.
  BEGIN_MSG_MAP(SceneDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  SceneDialog() {
    m_nBackgroundMode = 3;
    m_nBorderLeft = m_nBorderTop = m_nBorderRight = m_nBorderBottom = 10;
    m_imgBackground.LoadFromResource(g_resources.module(), MAKEINTRESOURCEW(IDR_PANEL), L"PNG");
  }

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
    ExpandWindowTextMacros(m_hWnd);
    // The wrapper has no window until it is attached, so this must precede the macro expansion
    // that takes it as a window.
    title.SubclassWindow(GetDlgItem(IDC_TITLE));
    ExpandWindowTextMacros(title);
    title.m_bBold = TRUE;
    // Read as a COLORREF (0x00BBGGRR) this is red 31, green 63, blue 127, a dark blue.
    title.m_clrText = 0x007F3F1F;
    title.CreateControlFont();
    Common::UI::CStaticImage* pictures[] = {&centred, &stretched};
    const int ids[] = {IDC_CENTRED, IDC_STRETCHED};
    for (int i = 0; i < 2; ++i) {
      pictures[i]->SubclassWindow(GetDlgItem(ids[i]));
      pictures[i]->m_image.LoadFromResource(g_resources.module(), MAKEINTRESOURCEW(IDR_PICTURE), L"PNG");
      pictures[i]->m_nAlignment = i == 0 ? 0 : 3;
    }
    link.SubclassWindow(GetDlgItem(IDC_LINK));
    hovered_link.SubclassWindow(GetDlgItem(IDC_HOVERED_LINK));
    // The check buttons convert to CImageButton pointers, so one loop gives all six their four
    // basic images. This array, the ids and the bound of 6 must stay in step.
    Common::UI::CImageButton* buttons[] = {&normal, &hot, &pressed, &disabled, &unchecked, &checked};
    const int button_ids[] = {IDC_NORMAL, IDC_HOT, IDC_PRESSED, IDC_DISABLED, IDC_UNCHECKED, IDC_CHECKED};
    for (int i = 0; i < 6; ++i) {
      buttons[i]->SubclassWindow(GetDlgItem(button_ids[i]));
      load(buttons[i]->m_imgNormal, IDR_NORMAL);
      load(buttons[i]->m_imgHot, IDR_HOT);
      load(buttons[i]->m_imgPressed, IDR_PRESSED);
      load(buttons[i]->m_imgDisabled, IDR_DISABLED);
    }
    for (Common::UI::CImageCheckButton* check : {&unchecked, &checked}) {
      load(check->m_imgCheckedNormal, IDR_CHECKED_NORMAL);
      load(check->m_imgCheckedHot, IDR_CHECKED_HOT);
    }
    // These states are written straight into the fields, so the picture doesn't depend on real
    // input. The disabled button instead uses the window's own enabled state.
    checked.m_bChecked = true;
    hot.m_bHot = true;
    pressed.m_bPressed = true;
    ::EnableWindow(disabled, FALSE);
    handled = FALSE;
    return TRUE;
  }

  Common::UI::CStaticEx title;
  Common::UI::CStaticImage centred, stretched;
  Common::UI::CUrlStatic link, hovered_link;
  Common::UI::CImageButton normal, hot, pressed, disabled;
  Common::UI::CImageCheckButton unchecked, checked;
};

// Returns as soon as the queue is empty instead of waiting for more, so pending paints are done
// before the next step.
void run_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void show_scene(const qm_testing::ui::capture& take) {
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  GdiplusStartup(&token, &input, nullptr);
  {
    // The inner scope destroys the dialog object, and the images it holds, before GdiplusShutdown.
    SceneDialog dialog;
    if (dialog.Create(nullptr)) {
      ShowWindow(dialog, SW_SHOW);
      run_messages();
      // The second link hovered as the pointer makes it: the underline and the hand.
      RECT link{};
      GetWindowRect(dialog.hovered_link, &link);
      // The link rectangle is relative to the control, so the control's screen position is added:
      // a link from 40 to 80 in a control at 200 gives x = 60 + 200 = 260.
      const POINT on_link{(dialog.hovered_link.m_rcLink.left + dialog.hovered_link.m_rcLink.right) / 2 + link.left,
                          link.top + 3};
      win::ui::mouse_input(WM_MOUSEMOVE, on_link);
      run_messages();
      take(dialog);
      // The window is destroyed while its C++ object and the control wrappers still exist, since
      // messages sent during destruction reach them.
      DestroyWindow(dialog);
      run_messages();
    }
  }
  GdiplusShutdown(token);
}

const qm_testing::ui::scene_registration g_scene{"ui_framework-nine_grid_controls", show_scene};

}  // namespace
