// The items of the tree list: the base every row kind derives from (its cell text, drawing,
// measuring, comparison and link clicks) and the invisible root.
#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>
#include <vector>

#include "platform/atl/atlstr.h"
#include "platform/shell/context_menu.h"
#include "platform/windows.h"
#include "tray/treelist/tree_list_field_data.h"

class CTreeListItemBase : public boost::enable_shared_from_this<CTreeListItemBase> {
 public:
  using Ptr = boost::shared_ptr<CTreeListItemBase>;

  virtual ~CTreeListItemBase();
  virtual HRESULT GetFieldType(int column, int* kind) = 0;
  virtual HRESULT GetFieldData(int column, FieldDataBase* value) = 0;
  virtual ATL::CStringW GetText(int column);
  virtual HRESULT GetContextMenu(int column, IContextMenu** menu);
  virtual void OnClick(POINT cell_point, int column);
  virtual HCURSOR GetCursor(POINT cell_point, int column);
  virtual BOOL GetToolTip(POINT cell_point, int column, ATL::CStringW& text);
  // Shows the item's menu at the screen point (the cursor's when null) and runs the chosen command.
  virtual HRESULT ShowContextMenu(const POINT* screen_point, int column);
  virtual HRESULT GetAnimationFrame(int column, int* frame, BOOL advance);
  virtual void DrawCell(HDC dc, const RECT& cell, int column, UINT item_state, int* width);
  virtual BOOL HasCheckBox();
  virtual BOOL IsHidden();
  virtual int Compare(const Ptr& other, int column);
  virtual BOOL IsPinned();
  virtual BOOL IsShown();

  // Appends the children (and, recursing, their shown subtrees) to rows; the position of target
  // in rows, or -1.
  int CollectItems(std::vector<Ptr>& rows, BOOL recurse, BOOL expanded_only, BOOL filter,
                   const CTreeListItemBase* target);

  WORD level = 0;
  int expanded = 0;
  int checked = 0;
  boost::weak_ptr<CTreeListItemBase> parent;
  std::vector<Ptr> children;
  int sort_column = -1;
  int sort_ascending = 1;
  boost::recursive_mutex lock;
  HWND owner_window = nullptr;

 private:
  // The link rectangles of a link-set cell in cell coordinates; false when the cell has none.
  bool LayoutLinks(int column, FieldDataLinkSet& links, std::vector<RECT>& rects);
  void DrawProgress(HDC dc, const RECT& cell, const FieldDataProgress& value, int* width);
};

struct CTreeListItemRoot : CTreeListItemBase {
  CTreeListItemRoot() { expanded = 1; }
  HRESULT GetFieldType(int, int* kind) override {
    if (kind) *kind = 0;
    return S_OK;
  }
  HRESULT GetFieldData(int, FieldDataBase*) override { return S_OK; }
};
