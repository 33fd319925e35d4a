// The cell values an item of the tree list fills for one cell: text, number, progress bar, link
// set and byte size, and the factory that makes the value for a kind.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <vector>

#include "platform/atl/atlstr.h"
#include "platform/windows.h"

class CTreeListItemBase;

struct FieldDataBase {
  int size;
  int kind;
  COLORREF text_colour;
  COLORREF background_colour;
  int alignment;  // 0 left, 1 right, 2 centred
  FieldDataBase(int object_size, int value_kind, int value_alignment)
      : size(object_size),
        kind(value_kind),
        text_colour(::GetSysColor(COLOR_WINDOWTEXT)),
        background_colour(::GetSysColor(COLOR_WINDOW)),
        alignment(value_alignment) {}
  virtual ~FieldDataBase() = default;
};

struct FieldDataText : FieldDataBase {
  ATL::CStringW text;
  int path_ellipsis = 0;
  HICON icon = nullptr;  // belongs to the item that set it
  int animation_frame;
  explicit FieldDataText(int frame) : FieldDataBase(sizeof(FieldDataText), 1, 0), animation_frame(frame) {}
};

struct FieldDataNumeric : FieldDataBase {
  double value = 0;
  unsigned int decimals = 2;
  FieldDataNumeric() : FieldDataBase(sizeof(FieldDataNumeric), 2, 1) {}
};

struct FieldDataProgress : FieldDataBase {
  int minimum = 0, maximum = 0, position = 0, paused = 0;
  ATL::CStringW text;
  FieldDataProgress() : FieldDataBase(sizeof(FieldDataProgress), 3, 2) {}
};

struct TreeListLink {
  using Callback = void (*)(const boost::shared_ptr<CTreeListItemBase>& item, int column, int index, INT_PTR argument);
  HICON icon = nullptr;
  int image_index = -1;  // a non-negative index keeps the icon's place but draws nothing
  wchar_t text[256] = {};
  int icon_only = 0;
  INT_PTR argument = 0;
  Callback callback = nullptr;
};

struct FieldDataLinkSet : FieldDataBase {
  std::vector<TreeListLink> links;
  FieldDataLinkSet() : FieldDataBase(sizeof(FieldDataLinkSet), 4, 0) {}
};

struct FieldDataSize : FieldDataBase {
  unsigned long long bytes = 0;
  int show_zero = 0;
  FieldDataSize() : FieldDataBase(sizeof(FieldDataSize), 5, 1) {}
};

// E_POINTER for a null holder, E_INVALIDARG for an unknown kind.
HRESULT CreateFieldData(CTreeListItemBase* item, int kind, int column, std::unique_ptr<FieldDataBase>* value);
inline void ResetFieldData(std::unique_ptr<FieldDataBase>* value) {
  if (value) value->reset();
}
