// Image lists: a process-local table of lists, each a run of same-sized straight-alpha images.
#include "platform/ui/controls/imagelist.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/last_error.h"
#include "platform/core/errors.h"
#include "platform/ui/gdi/gdi_internal.h"

namespace {

// Stores image lists under numeric handles and lets callers add, remove, draw and turn their
// images into icons. Bitmaps and icons are first converted to pixel blocks of exactly the list's
// cell size, then appended, so an image is addressed by its position in the vector. One mutex
// guards the table and the lists in it; functions ending in _locked expect the caller to hold it.
// Drawing and icon creation copy the pixels under the lock and do their work after releasing it.
struct image_list {
  int cx = 0, cy = 0;
  UINT flags = 0;
  int grow = 1;
  std::size_t capacity = 0;
  std::vector<std::vector<std::uint32_t>> images;  // 0xAARRGGBB, rows from the top
};

// Not recursive: a function holding it must not call another ImageList_ function, which would lock
// it again.
std::mutex g_lock;
std::uintptr_t g_next = 0x5100;
// Allocated once and never deleted, so lists can still be reached while static objects are being
// destroyed. Callers hold g_lock.
std::map<HIMAGELIST, image_list>& lists() {
  static auto* all = new std::map<HIMAGELIST, image_list>();
  return *all;
}

// Returns null for an unknown handle. The pointer is good only while the lock is held, as
// ImageList_Destroy may erase the entry afterwards.
image_list* find_locked(HIMAGELIST handle) {
  auto found = lists().find(handle);
  return found == lists().end() ? nullptr : &found->second;
}

// Raises the capacity count by one grow step when the list is full: with capacity 4 and grow 2,
// the fifth image makes it 6. grow is at least 1, so the count stays at or above the number of
// images.
void append_locked(image_list& list, std::vector<std::uint32_t> image) {
  if (list.images.size() == list.capacity) list.capacity += static_cast<std::size_t>(list.grow);
  list.images.push_back(std::move(image));
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  // A cell size of at least 1 is relied on later: ImageList_Add steps through a bitmap by cx, and
  // ImageList_AddIcon divides by cx and cy.
  if (cx < 1 || cy < 1 || initial < 0 || grow < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard guard(g_lock);
  // Handles step by 4 so none is ever null or an odd value.
  auto handle = reinterpret_cast<HIMAGELIST>(g_next += 4);
  image_list list;
  list.cx = cx;
  list.cy = cy;
  list.flags = flags;
  list.grow = std::max(grow, 1);
  list.capacity = static_cast<std::size_t>(initial);
  lists().emplace(handle, std::move(list));
  return handle;
}

// Cuts a bitmap into cells from left to right and returns the index of the first one added, or -1
// on failure. A bitmap 70 wide in a list with cx 32 gives cells at 0 and 32, and the last 6
// columns are dropped.
int ImageList_Add(HIMAGELIST handle, HBITMAP image, HBITMAP mask) {
  BITMAP info{};
  if (!image || GetObjectW(image, sizeof info, &info) != sizeof info) return -1;
  std::vector<std::uint32_t> pixels = win::ui::bitmap_pixels(image);
  std::vector<std::uint32_t> mask_pixels;
  BITMAP mask_info{};
  if (mask && GetObjectW(mask, sizeof mask_info, &mask_info) == sizeof mask_info) mask_pixels = win::ui::bitmap_pixels(mask);
  const int width = info.bmWidth, height = info.bmHeight;
  // The cell loop computes offsets from width and height, so the pixel count must match them
  // exactly.
  if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return -1;
  // Pixels that carry no alpha at all are opaque; otherwise the alpha is the image's own.
  const bool has_alpha = std::any_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p >> 24) != 0; });
  std::lock_guard guard(g_lock);
  image_list* list = find_locked(handle);
  if (!list || width < list->cx) return -1;
  const int first = static_cast<int>(list->images.size());
  for (int left = 0; left + list->cx <= width; left += list->cx) {
    // Cells start fully transparent, so a bitmap shorter than the list leaves the lower rows
    // empty; rows beyond cy are ignored.
    std::vector<std::uint32_t> cell(static_cast<std::size_t>(list->cx) * static_cast<std::size_t>(list->cy), 0);
    for (int y = 0; y < std::min(list->cy, height); ++y)
      for (int x = 0; x < list->cx; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(left + x);
        std::uint32_t p = pixels[at];
        if (!has_alpha) p |= 0xFF000000u;
        if (!mask_pixels.empty() && y < mask_info.bmHeight && left + x < mask_info.bmWidth) {
          const std::uint32_t m = mask_pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(mask_info.bmWidth) +
                                              static_cast<std::size_t>(left + x)];
          // A white mask pixel makes the image pixel transparent, whatever the mask's own alpha.
          // Pixels outside the mask's area keep their value.
          if ((m & 0x00FFFFFF) == 0x00FFFFFF) p = 0;
        }
        cell[static_cast<std::size_t>(y) * static_cast<std::size_t>(list->cx) + static_cast<std::size_t>(x)] = p;
      }
    append_locked(*list, std::move(cell));
  }
  return first;
}

// Adds one icon at the list's size and returns its index, or -1. The size is fetched before the
// lock is taken because ImageList_GetIconSize locks for itself.
int ImageList_AddIcon(HIMAGELIST handle, HICON icon) {
  int cx = 0, cy = 0;
  if (!ImageList_GetIconSize(handle, &cx, &cy)) return -1;
  win::ui::detail::icon_image image;
  if (!win::ui::detail::icon_of(icon, image)) return -1;
  std::vector<std::uint32_t> pixels;
  if (image.painter) {
    pixels = image.painter(cx, cy);
  } else {
    // Nearest pixel of the icon's own size.
    pixels.resize(static_cast<std::size_t>(cx) * static_cast<std::size_t>(cy));
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x) {
        // Integer division picks the source pixel: from 32 wide to 16, x 5 reads column 10; from
        // 16 to 32, it reads column 2.
        const int sx = x * image.width / cx, sy = y * image.height / cy;
        const std::size_t from = static_cast<std::size_t>(sy) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(sx);
        pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(cx) + static_cast<std::size_t>(x)] =
            from < image.pixels.size() ? image.pixels[from] : 0;
      }
  }
  std::lock_guard guard(g_lock);
  image_list* list = find_locked(handle);
  // The list is looked up again because it may have been destroyed since its size was read. The
  // size check also rejects a painter result of the wrong length.
  if (!list || pixels.size() != static_cast<std::size_t>(list->cx) * static_cast<std::size_t>(list->cy)) return -1;
  append_locked(*list, std::move(pixels));
  return static_cast<int>(list->images.size()) - 1;
}

int ImageList_GetImageCount(HIMAGELIST handle) {
  std::lock_guard guard(g_lock);
  image_list* list = find_locked(handle);
  return list ? static_cast<int>(list->images.size()) : 0;
}

// Removes one image, or all of them for index -1. Later images move down by one, so indices the
// caller holds for them must be adjusted.
BOOL ImageList_Remove(HIMAGELIST handle, int index) {
  std::lock_guard guard(g_lock);
  image_list* list = find_locked(handle);
  if (!list) return FALSE;
  if (index == -1) {
    list->images.clear();
    return TRUE;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= list->images.size()) return FALSE;
  list->images.erase(list->images.begin() + index);
  return TRUE;
}

BOOL ImageList_GetIconSize(HIMAGELIST handle, int* cx, int* cy) {
  std::lock_guard guard(g_lock);
  image_list* list = find_locked(handle);
  if (!list || !cx || !cy) return FALSE;
  *cx = list->cx;
  *cy = list->cy;
  return TRUE;
}

// Builds an icon from a copy of the image, so removing the image or destroying the list afterwards
// does not affect it. The flags argument is ignored.
HICON ImageList_GetIcon(HIMAGELIST handle, int index, UINT) {
  win::ui::detail::icon_image icon;
  {
    std::lock_guard guard(g_lock);
    image_list* list = find_locked(handle);
    if (!list || index < 0 || static_cast<std::size_t>(index) >= list->images.size()) return nullptr;
    icon.width = list->cx;
    icon.height = list->cy;
    icon.pixels = list->images[static_cast<std::size_t>(index)];
  }
  return win::ui::detail::make_icon(std::move(icon), false);
}

// Blends the image at its own size with the top left corner at x, y. The copy lets other threads
// use the lists while the blending runs.
BOOL ImageList_Draw(HIMAGELIST handle, int index, HDC dc, int x, int y, UINT) {
  std::vector<std::uint32_t> pixels;
  int cx = 0, cy = 0;
  {
    std::lock_guard guard(g_lock);
    image_list* list = find_locked(handle);
    if (!list || index < 0 || static_cast<std::size_t>(index) >= list->images.size()) return FALSE;
    pixels = list->images[static_cast<std::size_t>(index)];
    cx = list->cx;
    cy = list->cy;
  }
  return win::ui::detail::blend_pixels(dc, x, y, cx, cy, pixels) ? TRUE : FALSE;
}

BOOL ImageList_Destroy(HIMAGELIST handle) {
  std::lock_guard guard(g_lock);
  // erase returns the number of entries removed, so an unknown or already destroyed handle gives
  // FALSE.
  return lists().erase(handle) ? TRUE : FALSE;
}

namespace win::ui {

// Counts the lists created and not yet destroyed.
std::size_t live_image_lists() {
  std::lock_guard guard(g_lock);
  return lists().size();
}

}  // namespace win::ui
