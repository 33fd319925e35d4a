// The details band of the framework's windows: label and value rows (with titles and links) in
// columns of fixed row counts, with a tooltip that shows a cut-off text whole.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "utils/ui/controls.h"

namespace Common::UI {

class CDetailsPane : public CCustomBackgroundCtrlBase<CDetailsPane, CUIWindow> {
 public:
  using Base = CCustomBackgroundCtrlBase<CDetailsPane, CUIWindow>;

  // One row: a label, a value (a title item's text sits in the value slot) and a link, each of
  // them optional; destroying the item destroys its controls.
  class CDetailsItem {
   public:
    enum { KIND_VALUE = 0, KIND_TITLE = 1, KIND_LINK = 2 };

    CDetailsItem() = default;
    CDetailsItem(const CDetailsItem&) = delete;
    CDetailsItem& operator=(const CDetailsItem&) = delete;
    ~CDetailsItem() { DestroyControls(); }
    void DestroyControls();

    std::unique_ptr<CStaticEx> m_pLabel;
    std::unique_ptr<CStaticEx> m_pValue;
    std::unique_ptr<CUrlStatic> m_pLink;
    int m_nKind = KIND_VALUE;
    int m_nLinkId = 0;
    std::wstring m_strLabel, m_strValue, m_strLink;
    // The link's own tip, shown over it whatever the width of its text (none when empty).
    std::wstring m_strLinkTip;
    // 2 right, 1 centred, any other value left.
    int m_nLabelAlignment = 0;
    // The value's height in lines of 15 pixels (at 96 DPI, grown with the screen's).
    int m_nLines = 1;
  };

  HWND m_hTooltip = nullptr;
  std::wstring m_strTooltip;
  int m_nLabelWidth = 70;
  std::vector<std::shared_ptr<CDetailsItem>> m_items;

  ~CDetailsPane() override;

  // The add operations change only the list; RebuildTooltips shows it.
  void AddHeader(LPCWSTR text);
  // A one-line value with a right-aligned label (none for null).
  void AddItem(LPCWSTR value, LPCWSTR label);
  // A two-line value with a right-aligned label.
  void AddValueItem(LPCWSTR value, LPCWSTR label);
  // A label, a value and a link whose clicks reach the pane's parent as commands of the id; the
  // link's tip, when given, describes the command.
  void AddLinkItem(LPCWSTR label, LPCWSTR value, LPCWSTR link, int link_id, LPCWSTR link_tip = nullptr);

  // Makes the tooltip window when there is none, every item's controls (each one a tool) and
  // lays them out.
  void RebuildTooltips();
  // Removes every tool and every item with its controls; E_FAIL when the tooltip window went away
  // in the middle (the items are removed all the same).
  HRESULT RemoveAllItems();
  // Places the items' controls in columns with one deferred positioning.
  void LayoutItems();
  // A tool for the control whose text is asked for when shown; the new tool count, or E_FAIL
  // when the tooltip window is gone.
  HRESULT AddTooltip(HWND control, int* count = nullptr);

  BEGIN_MSG_MAP(CDetailsPane)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
    RemoveAllItems();
    return 0;
  }
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&) {
    LayoutItems();
    return 0;
  }
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
  // The link controls' clicks go on to the dialog.
  LRESULT OnCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
    return ::PostMessageW(GetParent(), uMsg, wParam, lParam);
  }

 private:
  void Append(int kind, LPCWSTR label, LPCWSTR value, LPCWSTR link, int link_id, int lines);
  void CreateItemControls(CDetailsItem& item);
};

}  // namespace Common::UI
