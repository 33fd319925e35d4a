// The system image lists, the modules icon locations name, and the stock icons the layer draws
// for "shell32.dll".
#include "platform/shell/icons/system_image_list.h"
#include "platform/shell/icons/icon_sources.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cwctype>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/case_fold.h"
#include "platform/ui/gdi/raster.h"
#include "platform/files/attributes.h"
#include "platform/files/drives.h"
#include "platform/kernel/environment.h"
#include "platform/kernel/library.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/resources/resources.h"

namespace win::shell::detail {

namespace {

// Indexes 0 to 34 are valid. A new picture needs this count raised as well as a case in
// paint_stock, or it falls to the default tile.
constexpr int k_stock_count = 35;

using pixels = std::vector<std::uint32_t>;

// Fills the rectangle of the picture given in 64ths of its side.
void fill(pixels& out, int side, int left, int top, int right, int bottom, std::uint32_t colour) {
  // Rounds down to whole pixels: at side 16, 12 becomes 3 and 52 becomes 13. The loops still paint
  // at least one row and column, so at side 8 a bar from 32 to 35, which maps to 4 and 4, keeps
  // row 4 instead of vanishing.
  const auto at = [side](int v) { return v * side / 64; };
  for (int y = at(top); y < std::max(at(top) + 1, at(bottom)) && y < side; ++y)
    for (int x = at(left); x < std::max(at(left) + 1, at(right)) && x < side; ++x)
      out[static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)] = colour;
}

// Paints the whole rectangle in the edge colour, then the inside over it, so the order of the two
// fills matters. The inset is in 64ths too: at side 16 it is 4, one pixel, and at side 256 it is
// 1, four pixels.
void frame(pixels& out, int side, int left, int top, int right, int bottom, std::uint32_t inside, std::uint32_t edge) {
  fill(out, side, left, top, right, bottom, edge);
  const int inset = std::max(1, 64 / std::max(side, 1));
  fill(out, side, left + inset, top + inset, right - inset, bottom - inset, inside);
}

// The stock pictures, drawn at any size so that every list gets a sharp one (a 256-pixel image
// included).
pixels paint_stock(int index, int side) {
  // Every pixel starts at 0, fully transparent; the colours below carry 0xFF in their top byte to
  // be opaque. Later shapes cover earlier ones, so the order of calls within a case is part of the
  // picture.
  pixels out(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0);
  switch (index) {
    case 0:  // a document of no known type
      frame(out, side, 12, 2, 52, 62, 0xFFF0F0F0u, 0xFF808080u);
      break;
    case 1:  // a document
      frame(out, side, 12, 2, 52, 62, 0xFFFFFFFFu, 0xFF707070u);
      for (int line = 0; line < 5; ++line) fill(out, side, 18, 14 + line * 9, 46, 17 + line * 9, 0xFF9090A0u);
      break;
    case 2:  // a program window
      frame(out, side, 4, 8, 60, 56, 0xFFFFFFFFu, 0xFF3060C0u);
      fill(out, side, 4, 8, 60, 18, 0xFF3060C0u);
      break;
    case 3:  // a closed folder
      // The tab reaches down to 18 and the body starts at 16, so the body, drawn second, covers
      // the overlap and no gap shows at small sizes.
      fill(out, side, 4, 10, 28, 18, 0xFFD8A830u);
      frame(out, side, 4, 16, 60, 54, 0xFFF4C850u, 0xFFC09020u);
      break;
    case 4:  // an open folder
      fill(out, side, 4, 10, 28, 18, 0xFFD8A830u);
      frame(out, side, 4, 16, 60, 54, 0xFFC09020u, 0xFFA07010u);
      frame(out, side, 10, 26, 62, 54, 0xFFF8D870u, 0xFFC09020u);
      break;
    case 8:  // a hard drive: a grey case with its light
      frame(out, side, 2, 22, 62, 46, 0xFFC8C8C8u, 0xFF606060u);
      fill(out, side, 8, 38, 56, 40, 0xFF909090u);
      fill(out, side, 48, 28, 54, 33, 0xFF30C040u);
      break;
    case 15:  // a computer: a screen on its stand
      frame(out, side, 4, 6, 60, 44, 0xFF3A78C8u, 0xFF404850u);
      fill(out, side, 26, 44, 38, 52, 0xFF606870u);
      fill(out, side, 16, 52, 48, 58, 0xFF404850u);
      break;
    case 31:  // an empty recycle bin
    case 32:  // a full one
      frame(out, side, 14, 14, 50, 62, 0xFFE0E8F0u, 0xFF5070A0u);
      fill(out, side, 10, 8, 54, 14, 0xFF5070A0u);
      if (index == 32) frame(out, side, 20, 22, 44, 40, 0xFFFFFFFFu, 0xFF808080u);
      break;
    case 33:  // play
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          // Tests each pixel in 64ths against a triangle pointing right: at fx 16 it reaches 21.6
          // above and below the middle line, and it narrows to a point at fx 52.
          const double fx = x * 64.0 / side, fy = y * 64.0 / side;
          if (fx >= 16 && fx <= 52 && std::abs(fy - 32) <= (52 - fx) * 0.6)
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)] = 0xFF20A040u;
        }
      break;
    case 34:  // sharing: two people
      frame(out, side, 8, 12, 28, 30, 0xFF4080E0u, 0xFF2050A0u);
      frame(out, side, 4, 34, 32, 60, 0xFF4080E0u, 0xFF2050A0u);
      frame(out, side, 36, 12, 56, 30, 0xFF60A0F0u, 0xFF2050A0u);
      frame(out, side, 32, 34, 60, 60, 0xFF60A0F0u, 0xFF2050A0u);
      break;
    default: {  // the others: a tile of a colour of their own
      // The multiplier is odd, so no two indexes share their low 24 bits. Index 5 gives 0xEB8723;
      // index 6 runs over 24 bits and is masked to 0x1AA22A before the opaque top byte is added.
      const std::uint32_t hue = static_cast<std::uint32_t>(index) * 0x2F1B07u;
      frame(out, side, 6, 6, 58, 58, 0xFF000000u | (hue & 0x00FFFFFFu), 0xFF404040u);
      break;
    }
  }
  return out;
}

// The image must hold exactly side * side pixels, row by row; nothing here checks it.
HICON icon_of_pixels(pixels image, int side) {
  win::ui::detail::icon_image icon;
  icon.width = icon.height = side;
  icon.pixels = std::move(image);
  return win::ui::detail::make_icon(std::move(icon), false);
}

// Compares only what follows the last slash of either kind, or the whole text when there is none,
// so a bare "SHELL32.DLL" matches as well.
bool is_stock_module(const std::wstring& module) {
  const std::size_t slash = module.find_last_of(L"\\/");
  return win::equal_ignoring_case(slash == std::wstring::npos ? module : module.substr(slash + 1), L"shell32.dll");
}

std::wstring expanded(const std::wstring& text) {
  if (text.find(L'%') == std::wstring::npos) return text;
  std::vector<WCHAR> buffer(32768);
  const DWORD n = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // The result is 0 on failure and larger than the buffer when the text does not fit; both give
  // the text back unexpanded rather than cut short.
  return n == 0 || n > buffer.size() ? text : std::wstring(buffer.data());
}

// Guards the map of kept handles in module_of, and is held across dlopen so that two threads do
// not open the same file twice.
std::mutex g_modules_lock;

// A module named by its Windows path: one loaded here already, else its file loaded (and kept) for
// its resources.
HMODULE module_of(const std::wstring& path) {
  if (HMODULE loaded = GetModuleHandleW(path.c_str())) return loaded;
  // A bare name ends here when no loaded module has it, so the loader never goes searching folders
  // for it.
  if (path.find_first_of(L"\\/") == std::wstring::npos) return nullptr;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
  std::string host;
  // Turning the Windows path into a host path can throw; that counts as a module that does not
  // exist.
  try {
    host = win::host_path(win::path(path));
  } catch (const std::exception&) {
    return nullptr;
  }
  std::lock_guard guard(g_modules_lock);
  // Keyed by host path and never emptied. The handles are not closed, so an HMODULE stored in an
  // icon_source stays valid. The map itself is not destroyed at exit either.
  static auto* kept = new std::map<std::string, void*>();
  if (!kept->count(host)) {
    // RTLD_NOW makes a library with unresolved symbols fail here instead of at a later call, and
    // RTLD_LOCAL keeps its symbols from serving other libraries. A failure is not remembered, so
    // the next request tries again.
    void* handle = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    kept->emplace(host, handle);
  }
  // The handle from dlopen is not the HMODULE callers need, so the module is looked up again now
  // that it is loaded.
  return GetModuleHandleW(path.c_str());
}

// The module's icon groups in the order of its resource directory: named ones first (without
// case), then numbers ascending.
std::vector<win::resource_id> icon_groups(HMODULE module) {
  std::vector<win::resource_id> groups;
  for (auto& [name, bytes] : win::module_resources(module, RT_GROUP_ICON)) groups.push_back(name);
  // A number of 0 marks a named group. Groups 5, "Main", 2 and "app" come out as "app", "Main", 2,
  // 5, so icon index 2 is group 2 and index 3 is group 5.
  std::stable_sort(groups.begin(), groups.end(), [](const win::resource_id& a, const win::resource_id& b) {
    if ((a.number == 0) != (b.number == 0)) return a.number == 0;
    if (a.number == 0) return win::compare_ignoring_case(a.text, b.text) < 0;
    return a.number < b.number;
  });
  return groups;
}

// The widest picture the group's directory lists (an entry's width 0 is 256).
int widest_picture(HMODULE module, LPCWSTR group) {
  HRSRC found = FindResourceW(module, group, RT_GROUP_ICON);
  if (!found) return 0;
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
  const DWORD size = SizeofResource(module, found);
  if (!bytes || size < 6) return 0;
  // The directory has a 6-byte header, whose last two bytes are the count, low byte first,
  // followed by entries of 14 bytes that begin with the width.
  const std::size_t count = static_cast<std::size_t>(bytes[4] | bytes[5] << 8);
  int widest = 0;
  // Stops at the resource's end even when the count claims more: 34 bytes hold two entries (6 + 2
  // * 14), so a third is not read.
  for (std::size_t i = 0; i < count && 6 + i * 14 + 14 <= size; ++i)
    widest = std::max(widest, bytes[6 + i * 14] ? static_cast<int>(bytes[6 + i * 14]) : 256);
  return widest;
}

}  // namespace

HMODULE resource_module(const std::wstring& path) {
  HMODULE module = module_of(expanded(path));
  // Set last, because the calls inside module_of may leave other error codes behind.
  if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

// Expands the location once, then takes one of two ways: stock pictures are settled by name alone,
// before the file system or loader is asked, and other paths go through module_of to a group by
// position or by number. The fields beyond status are complete only when status is found.
icon_source find_icon_source(const std::wstring& location, int index) {
  icon_source source;
  const std::wstring path = expanded(location);
  if (is_stock_module(path)) {
    int stock = -1;
    // Stock pictures answer to a position or a negative number: -1 to -33 are positions 0 to 32,
    // so 3 and -4 both give the closed folder. Positions 33 and 34 have the numbers -246 and -267
    // instead, and -34 finds nothing.
    if (index >= 0 && index < k_stock_count) stock = index;
    else if (index <= -1 && index >= -33) stock = -index - 1;
    else if (index == -246) stock = 33;
    else if (index == -267) stock = 34;
    if (stock < 0) {
      source.status = icon_source::no_icon;
      return source;
    }
    source.status = icon_source::found;
    source.stock = stock;
    // Drawn pictures exist at any size, so list_icon takes its direct way even for the jumbo list.
    source.widest = 256;
    return source;
  }
  source.module = module_of(path);
  if (!source.module) {
    source.status = icon_source::no_module;
    return source;
  }
  if (index >= 0) {
    const std::vector<win::resource_id> groups = icon_groups(source.module);
    if (static_cast<std::size_t>(index) >= groups.size()) {
      source.status = icon_source::no_icon;
      return source;
    }
    source.group = groups[static_cast<std::size_t>(index)];
  } else {
    // The group is set before the check because group_name reads it. The cast keeps 16 bits, so
    // -65541 would turn into group 5; the range test below refuses it before the lookup.
    source.group = win::resource_id(static_cast<WORD>(-index));
    if (index < -0xFFFF || !FindResourceW(source.module, source.group_name(), RT_GROUP_ICON)) {
      source.status = icon_source::no_icon;
      return source;
    }
  }
  source.widest = widest_picture(source.module, source.group_name());
  source.status = icon_source::found;
  return source;
}

// For a named group the pointer leads into this object's own text, so it holds only while the
// icon_source lives unchanged.
LPCWSTR icon_source::group_name() const {
  return group.number ? MAKEINTRESOURCEW(group.number) : group.text.c_str();
}

HICON icon_source::icon(int side) const {
  if (status != found || side < 1) return nullptr;
  if (stock >= 0) return icon_of_pixels(paint_stock(stock, side), side);
  return win::ui::detail::load_module_icon(module, group_name(), side, side, false, false);
}

// Sides under 256, and sources with a picture of 256, use icon directly. Otherwise the 48-pixel
// icon is made, its pixels are read out, and a new transparent image receives them; the
// intermediate icon is destroyed on both ways out.
HICON icon_source::list_icon(int side) const {
  // Without a 256-pixel picture the shell keeps the 48-pixel one in the jumbo slot's corner.
  if (side < 256 || widest >= 256) return icon(side);
  HICON small = icon(48);
  win::ui::detail::icon_image image;
  if (!small || !win::ui::detail::icon_of(small, image)) {
    if (small) DestroyIcon(small);
    return nullptr;
  }
  DestroyIcon(small);
  // An image may carry a function that draws it instead of finished pixels; then the 48-pixel
  // version is drawn now.
  pixels corner = image.painter ? image.painter(48, 48) : image.pixels;
  pixels out(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x)
      out[static_cast<std::size_t>(y) * static_cast<std::size_t>(side) + static_cast<std::size_t>(x)] =
          corner[static_cast<std::size_t>(y) * 48 + static_cast<std::size_t>(x)];
  return icon_of_pixels(std::move(out), side);
}

}  // namespace win::shell::detail

namespace {

using win::shell::detail::icon_source;

// An IImageList over one HIMAGELIST of a fixed side. Callers share it and keep indexes into it, so
// adding at the end and reading work, while removing pictures or changing the size is refused.
class system_list final : public IImageList {
 public:
  explicit system_list(int side) : side_(side), list_(ImageList_Create(side, side, ILC_COLOR32, 64, 64)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // No reference is counted here, since the fixed AddRef and Release below make the count
    // meaningless.
    if (riid != IID_IUnknown && riid != IID_IImageList) return E_NOINTERFACE;
    *ppv = static_cast<IImageList*>(this);
    return S_OK;
  }
  // The lists live as long as the process.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP Add(HBITMAP image, HBITMAP mask, int* pi) override {
    const int index = ImageList_Add(list_, image, mask);
    if (pi) *pi = index;
    return index < 0 ? E_FAIL : S_OK;
  }
  STDMETHODIMP ReplaceIcon(int i, HICON icon, int* pi) override {
    // Only -1, which appends, is accepted; an existing picture cannot be exchanged under an index
    // someone holds.
    if (i != -1) return E_NOTIMPL;
    const int index = ImageList_AddIcon(list_, icon);
    if (pi) *pi = index;
    return index < 0 ? E_FAIL : S_OK;
  }
  STDMETHODIMP SetOverlayImage(int, int) override { return E_NOTIMPL; }
  STDMETHODIMP Replace(int, HBITMAP, HBITMAP) override { return E_NOTIMPL; }
  STDMETHODIMP AddMasked(HBITMAP, COLORREF, int*) override { return E_NOTIMPL; }
  STDMETHODIMP Draw(IMAGELISTDRAWPARAMS*) override { return E_NOTIMPL; }
  STDMETHODIMP Remove(int) override { return E_ACCESSDENIED; }  // other callers' indexes stay
  STDMETHODIMP GetIcon(int i, UINT flags, HICON* picon) override {
    if (!picon) return E_POINTER;
    *picon = ImageList_GetIcon(list_, i, flags);
    return *picon ? S_OK : E_INVALIDARG;
  }
  STDMETHODIMP GetImageInfo(int, IMAGEINFO*) override { return E_NOTIMPL; }
  STDMETHODIMP Copy(int, IUnknown*, int, UINT) override { return E_NOTIMPL; }
  STDMETHODIMP Merge(int, IUnknown*, int, int, int, REFIID, void** ppv) override {
    // Methods that return an interface clear the output even when they are not implemented, so a
    // caller never releases a stray pointer.
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP Clone(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetImageRect(int i, RECT* prc) override {
    if (!prc) return E_POINTER;
    if (i < 0 || i >= ImageList_GetImageCount(list_)) return E_INVALIDARG;
    *prc = RECT{0, 0, side_, side_};
    return S_OK;
  }
  STDMETHODIMP GetIconSize(int* cx, int* cy) override {
    if (!cx || !cy) return E_POINTER;
    *cx = *cy = side_;
    return S_OK;
  }
  // Changing an image list's size drops its pictures, which would leave the indexes stored in
  // system_lists pointing at nothing.
  STDMETHODIMP SetIconSize(int, int) override { return E_ACCESSDENIED; }
  STDMETHODIMP GetImageCount(int* pi) override {
    if (!pi) return E_POINTER;
    *pi = ImageList_GetImageCount(list_);
    return S_OK;
  }
  STDMETHODIMP SetImageCount(UINT) override { return E_NOTIMPL; }
  // Accepts the call without storing the colour: the previous and current background are both
  // reported as none.
  STDMETHODIMP SetBkColor(COLORREF, COLORREF* pclr) override {
    if (pclr) *pclr = CLR_NONE_VALUE;
    return S_OK;
  }
  STDMETHODIMP GetBkColor(COLORREF* pclr) override {
    if (!pclr) return E_POINTER;
    *pclr = CLR_NONE_VALUE;
    return S_OK;
  }
  STDMETHODIMP BeginDrag(int, int, int) override { return E_NOTIMPL; }
  STDMETHODIMP EndDrag() override { return E_NOTIMPL; }
  STDMETHODIMP DragEnter(HWND, int, int) override { return E_NOTIMPL; }
  STDMETHODIMP DragLeave(HWND) override { return E_NOTIMPL; }
  STDMETHODIMP DragMove(int, int) override { return E_NOTIMPL; }
  STDMETHODIMP SetDragCursorImage(IUnknown*, int, int, int) override { return E_NOTIMPL; }
  STDMETHODIMP DragShowNolock(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetDragImage(POINT*, POINT*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetItemFlags(int, DWORD* flags) override {
    if (flags) *flags = 0;
    return S_OK;
  }
  STDMETHODIMP GetOverlayImage(int, int* index) override {
    if (index) *index = -1;
    return E_NOTIMPL;
  }

  HIMAGELIST handle() const { return list_; }
  int side() const { return side_; }

 private:
  static constexpr COLORREF CLR_NONE_VALUE = 0xFFFFFFFF;
  int side_;
  HIMAGELIST list_;
};

// The state the system lists share: one index per location, valid in every list. The lock covers
// the map and the adding of pictures to all lists as one step; by_size is filled before anyone
// sees the object and needs no lock.
struct system_lists {
  std::mutex lock;
  std::vector<system_list*> by_size;  // SHIL_LARGE .. SHIL_JUMBO
  std::map<std::wstring, int> indexes;  // location (upper case) -> index
};

// The first call builds the lists, and initialization of a static runs once even with several
// threads. They follow the order of k_list_sides, so a SHIL_ value is directly a position in
// by_size. Nothing is freed, so interfaces handed out stay usable during exit.
system_lists& lists() {
  static auto* all = [] {
    auto* made = new system_lists();
    for (int side : win::shell::detail::k_list_sides) made->by_size.push_back(new system_list(side));
    return made;
  }();
  return *all;
}

// Upper case makes spellings that differ only in case share an entry: "c:\a.dll" with -5 gives
// "C:\A.DLL,-5". The text is otherwise taken as given, so a path with an environment reference has
// a key of its own.
std::wstring location_key(const std::wstring& module, int index) {
  return win::upcase(module) + L"," + std::to_wstring(index);
}

}  // namespace

HRESULT SHGetImageList(int iImageList, REFIID riid, void** ppvObj) {
  if (!ppvObj) return E_POINTER;
  *ppvObj = nullptr;
  // The only range check before by_size is indexed, so SHIL_LAST must not exceed the last position
  // in k_list_sides.
  if (iImageList < 0 || iImageList > SHIL_LAST) return E_INVALIDARG;
  return lists().by_size[static_cast<std::size_t>(iImageList)]->QueryInterface(riid, ppvObj);
}

namespace win::shell {

// Looks the location up, and on a miss renders one icon per list, adds them all and remembers the
// index. The lock is released while the module is loaded and the icons are made, which is why the
// map is searched a second time before adding. Failures return -1 and are not remembered, so a
// module that appears later is found.
int system_icon_index(const std::wstring& module, int index) {
  system_lists& all = lists();
  const std::wstring key = location_key(module, index);
  {
    std::lock_guard guard(all.lock);
    if (auto found = all.indexes.find(key); found != all.indexes.end()) return found->second;
  }
  const icon_source source = detail::find_icon_source(module, index);
  if (source.status != icon_source::found) {
    SetLastError(source.status == icon_source::no_module ? ERROR_MOD_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  std::vector<HICON> icons;
  for (const system_list* list : all.by_size) icons.push_back(source.list_icon(list->side()));
  int added = -1;
  // Adds to all lists or to none: a picture missing from one list would shift every later index
  // there.
  if (std::all_of(icons.begin(), icons.end(), [](HICON icon) { return icon != nullptr; })) {
    std::lock_guard guard(all.lock);
    // Another thread may have added the location meanwhile.
    if (auto found = all.indexes.find(key); found != all.indexes.end()) {
      added = found->second;
    } else {
      // The index kept is the one the last list returned. It fits the others only while all lists
      // hold the same number of pictures.
      for (std::size_t i = 0; i < icons.size(); ++i) added = ImageList_AddIcon(all.by_size[i]->handle(), icons[i]);
      all.indexes.emplace(key, added);
    }
  } else {
    SetLastError(ERROR_INVALID_DATA);
  }
  // The lists keep copies of the pictures, so the icons are destroyed in every case, including
  // when another thread's entry was used.
  for (HICON icon : icons)
    if (icon) DestroyIcon(icon);
  return added;
}

// The handle is the shared list itself, not a copy, so the caller must not destroy it.
HIMAGELIST system_image_list(int shil) {
  if (shil < 0 || shil > SHIL_LAST) return nullptr;
  return lists().by_size[static_cast<std::size_t>(shil)]->handle();
}

HICON stock_icon(int index, int size) {
  // The bare name is enough to select the stock pictures, so no module is loaded. The icon is made
  // anew on each call, outside the system lists, and belongs to the caller.
  const icon_source source = detail::find_icon_source(L"shell32.dll", index);
  if (source.status != icon_source::found) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return source.icon(size);
}

}  // namespace win::shell
