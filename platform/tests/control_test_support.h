// A dialog of controls for the control tests: made from a description, shown, its dialog
// procedure keeping every WM_COMMAND and WM_NOTIFY a control sends, and its keyboard pumped as a
// dialog's is.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "platform/tests/ui_test_support.h"
#include "testing/ui/driver.h"

namespace control_test {

namespace driver = qm_testing::ui;

// One notification as the parent heard it.
struct note {
  int id;
  UINT code;  // the WM_COMMAND code, or the WM_NOTIFY code
  bool operator==(const note&) const = default;
};

inline std::vector<note>& notes() {
  static std::vector<note> all;
  return all;
}
// What the dialog answers to a WM_NOTIFY (DWLP_MSGRESULT), by code; none: 0.
inline std::map<UINT, LRESULT>& notify_answers() {
  static std::map<UINT, LRESULT> all;
  return all;
}
// Called for each WM_NOTIFY with its header, before the answer.
inline std::function<void(NMHDR*)>& notify_watch() {
  static std::function<void(NMHDR*)> watch;
  return watch;
}

inline INT_PTR keep_notes(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && lParam) {
    notes().push_back(note{LOWORD(wParam), HIWORD(wParam)});
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    notes().push_back(note{static_cast<int>(header->idFrom), header->code});
    if (notify_watch()) notify_watch()(header);
    auto found = notify_answers().find(header->code);
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, found == notify_answers().end() ? 0 : found->second);
    return TRUE;
  }
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The codes one control sent, in order.
inline std::vector<UINT> codes_of(int id) {
  std::vector<UINT> out;
  for (const auto& n : notes())
    if (n.id == id) out.push_back(n.code);
  return out;
}
inline long count_of(int id, UINT code) {
  const auto codes = codes_of(id);
  return static_cast<long>(std::count(codes.begin(), codes.end(), code));
}

using item = win::ui::dialog_item_description;

// A shown modeless dialog holding the items, with IDOK and IDCANCEL buttons below them.
inline HWND open(std::vector<item> items, short cx = 240, short cy = 160) {
  win::ui::dialog_description d;
  d.style = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME;
  d.cx = cx;
  d.cy = cy;
  d.caption = L"Controls";
  items.push_back(item{IDOK, L"Button", L"OK", static_cast<short>(cx - 110), static_cast<short>(cy - 20), 50, 14,
                       WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0});
  items.push_back(item{IDCANCEL, L"Button", L"Cancel", static_cast<short>(cx - 55), static_cast<short>(cy - 20), 50, 14,
                       WS_VISIBLE | WS_TABSTOP, 0});
  d.items = std::move(items);
  notes().clear();
  notify_answers().clear();
  notify_watch() = nullptr;
  HWND dialog = win::ui::create_dialog(d, nullptr, keep_notes, 0);
  ShowWindow(dialog, SW_SHOW);
  ui_test::pump_into(dialog);
  return dialog;
}

// A key with a modifier held (VK_CONTROL, VK_SHIFT).
inline void chord(HWND hwnd, BYTE modifier, BYTE key) {
  win::ui::key_input(hwnd, modifier, true);
  driver::press(hwnd, key);
  win::ui::key_input(hwnd, modifier, false);
}

// The texts DrawTextW drew for the window while it painted itself once.
inline std::vector<std::wstring> painted_texts(HWND hwnd) {
  win::ui::drawing_recorder recorder(hwnd);
  InvalidateRect(hwnd, nullptr, TRUE);
  UpdateWindow(hwnd);
  std::vector<std::wstring> out;
  for (const auto& call : recorder.calls())
    if (call.function == L"DrawTextW") out.push_back(call.text);
  return out;
}

// The clipboard's text, or "(none)".
inline std::wstring clipboard_text() {
  if (!OpenClipboard(nullptr)) return L"(not open)";
  std::wstring out = L"(none)";
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    out = static_cast<const wchar_t*>(GlobalLock(block));
    GlobalUnlock(block);
  }
  CloseClipboard();
  return out;
}

inline void set_clipboard_text(const std::wstring& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(GlobalLock(block)));
  GlobalUnlock(block);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
  CloseClipboard();
}

}  // namespace control_test
