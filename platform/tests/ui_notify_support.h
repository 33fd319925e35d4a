// Records the WM_NOTIFY a parent window gets from the common controls as they arrive (the
// structures live only during the send), and answers them as a test asks.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/ui_test_support.h"
#include "testing/ui/driver.h"

namespace ui_test {

struct notification {
  HWND from = nullptr;
  UINT code = 0;
  int item = -1;      // iItem of the list view, header and toolbar structures
  int subitem = 0;    // the list view's iSubItem
  UINT new_state = 0, old_state = 0;
  DWORD stage = 0;    // NM_CUSTOMDRAW's stage
  DWORD_PTR drawn_item = 0;  // NM_CUSTOMDRAW's dwItemSpec
  int width = -1;     // HDN_ENDTRACKW's new width
  std::wstring text;  // LVN_ENDLABELEDITW's text
  bool text_null = false;
};

// Installs itself as the logging procedure's answer for WM_NOTIFY while it lives: each
// notification is recorded, then answered by `answer` (0 when it gives nothing).
class notify_recorder {
 public:
  std::vector<notification> seen;
  std::function<LRESULT(const NMHDR&, LPARAM)> answer;

  notify_recorder() {
    answers().push_back([this](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
      if (message != WM_NOTIFY || !lParam) return std::nullopt;
      const auto& header = *reinterpret_cast<const NMHDR*>(lParam);
      notification n;
      n.from = header.hwndFrom;
      n.code = header.code;
      record(n, lParam);
      seen.push_back(n);
      return answer ? answer(header, lParam) : 0;
    });
  }
  ~notify_recorder() { answers().clear(); }

  // The notifications of one code, in order.
  std::vector<notification> of(UINT code) const {
    std::vector<notification> out;
    for (const auto& n : seen)
      if (n.code == code) out.push_back(n);
    return out;
  }
  std::vector<UINT> codes() const {
    std::vector<UINT> out;
    for (const auto& n : seen) out.push_back(n.code);
    return out;
  }

 private:
  static void record(notification& n, LPARAM lParam) {
    switch (n.code) {
      case LVN_ITEMCHANGED:
      case LVN_ITEMCHANGING:
      case LVN_COLUMNCLICK:
      case LVN_DELETEITEM: {
        const auto& nm = *reinterpret_cast<const NMLISTVIEW*>(lParam);
        n.item = nm.iItem;
        n.subitem = nm.iSubItem;
        n.new_state = nm.uNewState;
        n.old_state = nm.uOldState;
        break;
      }
      case NM_CLICK:
      case NM_DBLCLK:
      case NM_RCLICK: {
        // A list view's clicks carry NMITEMACTIVATE; other controls give a bare header.
        wchar_t name[32] = {};
        GetClassNameW(reinterpret_cast<const NMHDR*>(lParam)->hwndFrom, name, 32);
        if (std::wstring(name) == WC_LISTVIEWW) {
          const auto& nm = *reinterpret_cast<const NMITEMACTIVATE*>(lParam);
          n.item = nm.iItem;
          n.subitem = nm.iSubItem;
        }
        break;
      }
      case LVN_BEGINLABELEDITW:
      case LVN_ENDLABELEDITW: {
        const auto& nm = *reinterpret_cast<const NMLVDISPINFOW*>(lParam);
        n.item = nm.item.iItem;
        n.text_null = nm.item.pszText == nullptr;
        if (nm.item.pszText) n.text = nm.item.pszText;
        break;
      }
      case HDN_ITEMCLICKW:
      case HDN_ENDTRACKW:
      case HDN_BEGINTRACKW:
      case HDN_TRACKW:
      case HDN_DIVIDERDBLCLICKW:
      case HDN_ITEMCHANGEDW: {
        const auto& nm = *reinterpret_cast<const NMHEADERW*>(lParam);
        n.item = nm.iItem;
        if (nm.pitem && (nm.pitem->mask & HDI_WIDTH)) n.width = nm.pitem->cxy;
        break;
      }
      case NM_CUSTOMDRAW: {
        const auto& nm = *reinterpret_cast<const NMCUSTOMDRAW*>(lParam);
        n.stage = nm.dwDrawStage;
        n.drawn_item = nm.dwItemSpec;
        break;
      }
      case TBN_DROPDOWN:
        n.item = reinterpret_cast<const NMTOOLBARW*>(lParam)->iItem;
        break;
      case TBN_GETDISPINFOW:
        n.item = reinterpret_cast<const NMTBDISPINFOW*>(lParam)->idCommand;
        break;
      default:
        break;
    }
  }
};

// A visible top-level window of the logging class at a fixed place, for controls to live in.
inline HWND host(int cx = 500, int cy = 400) {
  HWND top = ui_test::top(L"host", WS_POPUP | WS_VISIBLE);
  MoveWindow(top, 50, 50, cx, cy, FALSE);
  return top;
}

inline HWND control(HWND parent, const wchar_t* cls, DWORD style, int id, int x, int y, int cx, int cy) {
  return CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent,
                         reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, nullptr);
}

// The common controls' tests: a host window for them under the driver's strict policy, and the
// logging procedure's answers cleared before and after.
struct control_test : ::testing::Test {
  qm_testing::ui::strict_policy policy;
  HWND top = nullptr;
  void SetUp() override {
    clear_log();
    answers().clear();
    top = host();
  }
  void TearDown() override {
    DestroyWindow(top);
    answers().clear();
  }
};

}  // namespace ui_test
