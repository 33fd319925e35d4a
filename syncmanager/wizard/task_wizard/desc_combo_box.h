// The described combo box: a drop-down list whose entries show a bold title over a word-wrapped
// description, each as tall as its text, measured and drawn by the entries themselves.
#pragma once

#include <map>
#include <string>

#include <boost/shared_ptr.hpp>

#include "utils/ui/map_dialog_pixels.h"
#include "utils/ui/ui_window.h"

namespace Common::UI {

class CExDescComboBoxItem {
 public:
  CExDescComboBoxItem(std::wstring title, std::wstring description)
      : m_strTitle(std::move(title)), m_strDescription(std::move(description)) {}
  virtual ~CExDescComboBoxItem() = default;

  // The entry's height in pixels at that width: both texts wrapped to the width less 10, each
  // height scaled by the vertical DPI factor and rounded down, plus 25.
  virtual int Measure(HDC dc, int width);
  // Fills the rectangle in the window or highlight colours and draws both texts centred in it.
  virtual void Draw(HDC dc, const RECT& rect, UINT state);

  std::wstring m_strTitle;
  std::wstring m_strDescription;
  CMapDialogPixels m_pixels;
};

class CExDescComboBox : public CUIWindow {
 public:
  // Keys in adding order: the item data of each entry; -1 means no item.
  std::map<int, boost::shared_ptr<CExDescComboBoxItem>> m_items;

  ~CExDescComboBox() { m_items.clear(); }

  BEGIN_MSG_MAP(CExDescComboBox)
    MESSAGE_HANDLER(OCM_MEASUREITEM, OnMeasureItem)
    MESSAGE_HANDLER(OCM_DRAWITEM, OnDrawItem)
  END_MSG_MAP()

  // Appends an entry: its combo-box index, or the combo box's error value when it refuses it.
  int AddItem(const std::wstring& title, const std::wstring& description);

  // The entry's item under that item data, or null.
  boost::shared_ptr<CExDescComboBoxItem> ItemOf(ULONG_PTR data) const;
  // The entry measured with a DC of the control in its font at the width of the dropped list.
  int MeasureWithControlFont(CExDescComboBoxItem& item);

  LRESULT OnMeasureItem(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL&);
};

}  // namespace Common::UI
