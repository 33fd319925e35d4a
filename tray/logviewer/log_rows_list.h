// The log viewer's owner-drawn lists of sessions and records: columns spread by the tree list's
// header, an image list of the module's icons, rows painted off screen cell by cell, and the row
// height of a number of text lines.
#pragma once

#include <string>
#include <vector>

#include "tray/treelist/tree_list_header.h"
#include "utils/ui/list_view_impl.h"

// The column format bit that asks for a path ellipsis; the program's own, not the control's.
constexpr int LOG_COLUMN_PATH_ELLIPSIS = 0x20000000;

class CLogRowsList : public CListViewImpl {
 public:
  ~CLogRowsList() override;

  BEGIN_MSG_MAP(CLogRowsList)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_WINDOWPOSCHANGED, OnWindowPosChanged)
    MESSAGE_HANDLER(OCM_DRAWITEM, OnDrawItem)
  END_MSG_MAP()

  // Takes the list and its header; FALSE when already attached, when either is no window or
  // when either cannot be subclassed.
  BOOL SubclassWindow(HWND list);
  // Loads the module's icon and appends it to the image list (made on first use); its index, or
  // -1 when the icon cannot be loaded.
  int AddIcon(HINSTANCE module, UINT icon_id);
  // Draws one row the way WM_DRAWITEM asks for it.
  void DrawRow(const DRAWITEMSTRUCT& item);

  CTreeListHeaderCtrl header;
  int last_width = -1;
  HIMAGELIST image_list = nullptr;
  std::vector<HICON> icons;
  int image_column = 0;

 private:
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnWindowPosChanged(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDrawItem(UINT, WPARAM, LPARAM, BOOL&);
  // The cell's text and, where asked, its image, as the parent tells it.
  void AskCell(int row, int column, bool with_image, std::wstring& text, int& image);

  // Where rows are painted off screen: kept from row to row while the rows keep their size, so
  // that painting a list does not make and zero a bitmap for every row.
  bool PrepareOffScreen(HDC like, int width, int height);
  void ReleaseOffScreen();

  int window_width_ = 0;
  HDC off_screen_dc_ = nullptr;
  HBITMAP off_screen_bitmap_ = nullptr;
  HGDIOBJ off_screen_previous_ = nullptr;
  int off_screen_width_ = 0, off_screen_height_ = 0;
  // The room a cell's text is asked into, reused from cell to cell.
  std::wstring cell_buffer_;
};

// Lines x (the text height and external leading of the list's font, or of the device context's
// font when the list has none) + 10.
int CalcRowHeight(HWND list, int lines);
