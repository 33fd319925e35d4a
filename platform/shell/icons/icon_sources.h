// Where the shell's icons come from: a module's icon groups by index or id, or the layer's stock
// pictures for "shell32.dll". Shared by the system image lists and the extractors.
#pragma once

#include <string>

#include "platform/core/types.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/resources/resources.h"

namespace win::shell::detail {

// The sides of the system lists by SHIL_ value (large, small, extra large, system small, jumbo).
inline constexpr int k_list_sides[] = {32, 16, 48, 16, 256};

struct icon_source {
  enum status_t { found, no_module, no_icon } status = no_icon;
  HMODULE module = nullptr;
  win::resource_id group{WORD(0)};
  int stock = -1;   // a stock picture's index, else -1
  int widest = 0;   // the widest picture the icon has

  LPCWSTR group_name() const;
  // A new icon of that side (the picture nearest it, brought to it), or null.
  HICON icon(int side) const;
  // The icon as the system list of that side holds it: for 256 pixels without a picture that
  // large, the 48-pixel picture in the top-left corner of an otherwise empty image.
  HICON list_icon(int side) const;
};

// The module at that Windows path for its resources: one loaded here already (a bare name is
// looked for among those only), else its file loaded and kept for the process's life. Null with
// ERROR_MOD_NOT_FOUND for a file that does not exist or does not load.
HMODULE resource_module(const std::wstring& path);

// The icon at index (from 0 in the module's directory order; negative: the group numbered -index)
// of the module at that Windows path (environment references expanded; loaded for its resources
// and kept when not loaded yet).
icon_source find_icon_source(const std::wstring& location, int index);

}  // namespace win::shell::detail
