// Cloud items' pictures and properties through the drive's shell folder over the real client and
// the cloud emulator: icons with their badges, thumbnails, the overlay identifiers in the headless
// file manager, property stores, association objects and info tips.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/version.h"
#include "platform/registry/registry.h"
#include "platform/shell/icon_overlays.h"
#include "platform/shell/icons/system_image_list.h"
#include "platform/tests/image_fixtures.h"
#include "platform/ui/controls/imagelist.h"
#include "platform/ui/core/metrics.h"
#include "platform/ui/gdi/dib_section.h"
#include "platform/ui/gdi/icon_info.h"
#include "platform/ui/gdi/raster.h"
#include "platform/ui/image/gdiplus.h"
#include "shellext/integration/extractors.h"
#include "shellext/integration/icon_images.h"
#include "shellext/integration/overlay_icons.h"
#include "shellext/namespace/item_properties.h"
#include "shellext/namespace/tests/shell_folder_fixture.h"
#include "signin/dialogs/secure_folder_password.h"
#include "shellutils/shellutils.h"
#include "utils/text_conversion.h"

namespace {

using namespace qm_namespace_test;

// Win32 error 122, ERROR_INSUFFICIENT_BUFFER, wrapped as an HRESULT. An icon location too long for
// the caller's buffer must give exactly this code.
constexpr HRESULT k_insufficient_buffer = static_cast<HRESULT>(0x8007007A);
// The value of E_PENDING. An extractor answers it when asked with an asynchronous flag, and the
// caller is then expected to repeat the call without that flag.
constexpr HRESULT k_pending = static_cast<HRESULT>(0x8000000A);

// An icon's pixels (0xAARRGGBB, rows from the top) and side.
struct icon_pixels {
  // Both sides stay 0 and the vector stays empty when an icon could not be read, so a width check
  // tells whether there are pixels to look at.
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  // Rows lie one after another without padding, so in a 32 pixel wide icon at(6, 25) reads element
  // 25 * 32 + 6 = 806. Nothing checks the range: an icon that failed to load has no elements, so
  // assert its size before reading from it.
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Copies a bitmap's pixels into memory the test owns, so the result stays valid after the bitmap
// is deleted. The caller passes the real size, because the copy is expected to deliver exactly
// that many rows.
std::vector<std::uint32_t> bitmap_rows(HBITMAP bitmap, int width, int height) {
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = width;
  // A negative height asks for rows from the top down. With a positive one GDI would deliver the
  // bottom row first, and the tests that look for the badge low in the icon or for a clear top row
  // would read the wrong end.
  header.bmiHeader.biHeight = -height;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> rows(static_cast<std::size_t>(width) * height);
  // GetDIBits needs a device context even though nothing is drawn. It is released again at once so
  // that it cannot remain behind as a live object.
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), rows.data(), &header, DIB_RGB_COLORS), height);
  ReleaseDC(nullptr, screen);
  return rows;
}

// Reads an icon through its colour bitmap only; the mask is fetched but not looked at. A null or
// invalid handle gives an empty result instead of a test failure, which lets callers compare the
// size with 0.
icon_pixels pixels_of(HICON icon) {
  icon_pixels out;
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return out;
  BITMAP colour{};
  GetObjectW(info.hbmColor, sizeof colour, &colour);
  out.width = colour.bmWidth;
  out.height = colour.bmHeight;
  out.pixels = bitmap_rows(info.hbmColor, out.width, out.height);
  // GetIconInfo creates both bitmaps for the caller. Leaving either one undeleted would make the
  // object counts differ and blame the code under test for a leak of this helper.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return out;
}

// Gives 0 for a missing icon, so the tables below can state "no icon expected" as size 0 and need
// no separate null check.
int side_of(HICON icon) { return icon ? pixels_of(icon).width : 0; }

// The GDI objects and image lists alive now; a row that makes icons and frees them leaves them as
// they were.
struct gdi_balance {
  // Both counts are taken when the object is constructed. Declare it before the first handle of a
  // row is made, and call check only after the last one is destroyed; anything created earlier,
  // such as the extractor, belongs to the starting count.
  win::ui::gdi_counts gdi = win::ui::live_gdi_objects();
  std::size_t lists = win::ui::live_image_lists();
  void check(const std::string& row) const {
    EXPECT_EQ(win::ui::live_gdi_objects(), gdi) << row << "\n" << win::ui::describe_live_gdi_objects();
    EXPECT_EQ(win::ui::live_image_lists(), lists) << row;
  }
};

// An item whose icon answers are set by the test.
class FakeItem : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public INSEItem {
 public:
  BEGIN_COM_MAP(FakeItem)
  COM_INTERFACE_ENTRY(INSEItem)
  END_COM_MAP()
  virtual ~FakeItem() = default;

  // An empty path makes the matching method fail with E_NOTIMPL, which is how a test says that the
  // item has no icon, or no badge, of its own.
  std::wstring own_location, badge_location;
  int own_index = 0, badge_index = 0;

  // Answering TRUE fits the missing badge case, where the icons of this item are compared with
  // those of a plain folder.
  STDMETHOD(IsFolder)(BOOL* folder) override {
    *folder = TRUE;
    return S_OK;
  }
  STDMETHOD(GetChildIDList)(PITEMID_CHILD*) override { return E_NOTIMPL; }
  STDMETHOD(GetAbsoluteIDList)(PIDLIST_ABSOLUTE*) override { return E_NOTIMPL; }
  STDMETHOD(GetAttributes)(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
  STDMETHOD(GetDisplayName)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetDisplayNameOf)(SHGDNF, LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeName)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetDetailsEx)(const PROPERTYKEY*, PROPVARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(GetPropertyKeys)(PROPERTYKEY**, UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetLink)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetAccess)(int*) override { return E_NOTIMPL; }
  STDMETHOD(SetAccess)(int) override { return E_NOTIMPL; }
  STDMETHOD(GetDescription)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(SetDescription)(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHOD(GetExtractIcon)(UINT, REFIID, void**) override { return E_NOTIMPL; }
  STDMETHOD(GetIconLocation)(LPWSTR* file, int* index) override { return location(own_location, own_index, file, index); }
  STDMETHOD(GetShareIconLocation)(LPWSTR* file, int* index) override {
    return location(badge_location, badge_index, file, index);
  }
  STDMETHOD(GetExtractImage)(UINT_PTR, REFIID, void**) override { return E_NOTIMPL; }
  STDMETHOD(IsActive)(BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(GetUserAccessMode)(int*) override { return E_NOTIMPL; }
  STDMETHOD(GetLocalTempPath)(LPWSTR*, BOOL) override { return E_NOTIMPL; }
  STDMETHOD(GetCacheInfo)(ULONGLONG*) override { return E_NOTIMPL; }

 private:
  // Shared by the item's own icon and its badge. With an empty path neither output is written;
  // otherwise the string is a fresh SHStrDupW copy that the caller has to free with CoTaskMemFree.
  static HRESULT location(const std::wstring& path, int at, LPWSTR* file, int* index) {
    if (path.empty()) return E_NOTIMPL;
    *index = at;
    return SHStrDupW(path.c_str(), file);
  }
};

class ItemImages : public ShellFolder {
 protected:
  // The order matters: the cloud folders are created first, then the root is refreshed, and only
  // then is the extension loaded and the drive opened, so the shell folder starts from a root that
  // already lists them.
  void SetUp() override {
    ShellFolder::SetUp();
    // A failed ASSERT in the base only returns from the base's SetUp, so it has to be asked for
    // here before going on with a half-built fixture.
    if (HasFatalFailure()) return;
    prepare_account();
    shared_ = emulator_.add_folder(k_ann, "0", "Shared out");
    emulator_.share_folder(k_ann, shared_, k_ben);
    emulator_.add_folder(k_ann, "0", "Plain");
    {
      // The folders above were added straight in the emulator, behind the client's back.
      // Refreshing the root lets the client pick them up; the holder's own scope gives the
      // directory back before the extension is loaded.
      held<INSEDirectory> top(root());
      top->Refresh();
    }
    load_into(L"explorer.exe");
    win::shell::seed_associations();
    drive_.p = drive_folder();
    docs_folder_.p = open(drive_.p, L"Docs");
  }
  void TearDown() override {
    // The folders are released before the base fixture is torn down, the inner one first. Clearing
    // the pointers afterwards keeps the holders from releasing them a second time when the fixture
    // itself is destroyed.
    if (docs_folder_.p) docs_folder_.p->Release();
    if (drive_.p) drive_.p->Release();
    docs_folder_.p = drive_.p = nullptr;
    ShellFolder::TearDown();
  }

  // A child's object as the file manager asks the folder for it.
  template <class I>
  HRESULT ui_object(IShellFolder* folder, const std::wstring& name, REFIID riid, I** out) {
    idl list(child(folder, name));
    PCUITEMID_CHILD items[] = {reinterpret_cast<PCUITEMID_CHILD>(list.p)};
    return folder->GetUIObjectOf(nullptr, 1, items, riid, nullptr, reinterpret_cast<void**>(out));
  }

  // The thumbnail of a file of Docs as the file manager's extractor gives it.
  HRESULT thumbnail(const std::wstring& name, HBITMAP* bitmap, WTS_ALPHATYPE* alpha = nullptr) {
    held<IExtractImage> extractor;
    if (HRESULT hr = ui_object(docs_folder_.p, name, IID_IExtractImage, extractor.put()); FAILED(hr)) return hr;
    held<IThumbnailProvider> provider;
    if (HRESULT hr = extractor->QueryInterface(IID_IThumbnailProvider, provider.out()); FAILED(hr)) return hr;
    WTS_ALPHATYPE type = WTSAT_UNKNOWN;
    const HRESULT hr = provider->GetThumbnail(96, bitmap, &type);
    if (alpha) *alpha = type;
    return hr;
  }

  // What the shell's extractor of a plain item of that name answers: its location, and its icons
  // at 32 and 16 pixels when asked for.
  struct type_icon {
    std::wstring location;
    int index = 0;
    UINT flags = 0;
  };
  // SHCreateFileExtractIconW works from the name and attributes alone, so no such file has to
  // exist. Icons are extracted only when a large pointer is given, and then both belong to the
  // caller.
  static type_icon type_icon_of(LPCWSTR name, DWORD attributes, HICON* large = nullptr, HICON* small = nullptr) {
    type_icon out;
    held<IExtractIconW> plain;
    EXPECT_EQ(SHCreateFileExtractIconW(name, attributes, IID_IExtractIconW, plain.out()), S_OK);
    if (!plain.p) return out;
    wchar_t location[MAX_PATH] = {};
    EXPECT_EQ(plain->GetIconLocation(GIL_FORSHELL, location, MAX_PATH, &out.index, &out.flags), S_OK);
    out.location = location;
    if (large) {
      // The low word is the large size and the high word the small one: 32 | (16 << 16) is
      // 0x00100020, meaning 32 and 16 pixels.
      EXPECT_EQ(plain->Extract(location, static_cast<UINT>(out.index), large, small, 32 | (16 << 16)), S_OK);
    }
    return out;
  }
  static void folder_base(HICON* large, HICON* small) { type_icon_of(L"folder", FILE_ATTRIBUTE_DIRECTORY, large, small); }

  std::string shared_;
  held<IShellFolder2> drive_, docs_folder_;
};

// The locations and flags each kind of item answers, asked first asynchronously as the file manager
// does; then the icons they give at the sizes the file manager asks.
TEST_F(ItemImages, IconLocationsAndIconsByItemKindAndSize) {
  // The expected answers for plain items are taken from the shell itself, so the test keeps
  // holding when the seeded associations change.
  const type_icon folder = type_icon_of(L"folder", FILE_ATTRIBUTE_DIRECTORY);
  const type_icon text = type_icon_of(L"a.txt", FILE_ATTRIBUTE_NORMAL);
  LPWSTR trash_path = nullptr;
  int trash_index = 0;
  {
    held<INSEItem> trash(at(L"Trash"));
    // Trash has a location of its own, so the extractor is compared with what the item answers and
    // must add GIL_PERINSTANCE to it.
    ASSERT_EQ(trash->GetIconLocation(&trash_path, &trash_index), S_OK);
  }
  const std::wstring trash_location = taken(trash_path);

  struct row {
    IShellFolder* folder;
    std::wstring item;
    std::wstring location;
    int index;
    UINT flags;
  };
  // Shared and secure folders have no file to name: they answer an empty location with index 1,
  // and flags that tell the shell to come back to Extract and not to cache the icon. The two flags
  // are 0x8 and 0x10, hence the 0x18 in the host's journal below.
  const row rows[] = {
      {drive_.p, L"Plain", folder.location, folder.index, folder.flags},
      {docs_folder_.p, L"a.txt", text.location, text.index, text.flags},
      {drive_.p, L"Shared out", L"", 1, GIL_NOTFILENAME | GIL_DONTCACHE},
      {drive_.p, L"Secure", L"", 1, GIL_NOTFILENAME | GIL_DONTCACHE},
      {drive_.p, L"Trash", trash_location, trash_index, GIL_PERINSTANCE},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.item.begin(), r.item.end()));
    held<IExtractIconW> extractor;
    ASSERT_EQ(ui_object(r.folder, r.item, IID_IExtractIconW, extractor.put()), S_OK);
    // The buffer starts with a marker text so that the pending answer can be seen to leave it
    // alone. The same extractor is then asked again without GIL_ASYNC and has to give the full
    // answer.
    wchar_t location[MAX_PATH] = L"untouched";
    int index = -7;
    UINT flags = 0;
    EXPECT_EQ(extractor->GetIconLocation(GIL_FORSHELL | GIL_ASYNC, location, MAX_PATH, &index, &flags), k_pending);
    EXPECT_EQ(std::wstring(location), L"untouched");
    ASSERT_EQ(extractor->GetIconLocation(GIL_FORSHELL, location, MAX_PATH, &index, &flags), S_OK);
    EXPECT_EQ(std::wstring(location), r.location);
    EXPECT_EQ(index, r.index);
    EXPECT_EQ(flags, r.flags);

    // The sizes: 0 means the system's; the low word is the large size, the high word the small.
    struct size_row {
      UINT sizes;
      int large, small;
    };
    // The last row, 256 | (32 << 16), asks for 256 and 32 pixels, so the small icon must follow
    // the high word and not simply be 16.
    const size_row sizes[] = {{0, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CXSMICON)},
                              {32 | (16 << 16), 32, 16},
                              {48 | (16 << 16), 48, 16},
                              {256 | (32 << 16), 256, 32}};
    for (const size_row& s : sizes) {
      const gdi_balance balance;
      HICON large = nullptr, small = nullptr;
      // The location and index come from the call above, unchanged, since Extract relies on that
      // pair to choose between the badge, a file and the item's own icon.
      ASSERT_EQ(extractor->Extract(location, static_cast<UINT>(index), &large, &small, s.sizes), S_OK)
          << "sizes " << std::hex << s.sizes;
      EXPECT_EQ(side_of(large), s.large);
      EXPECT_EQ(side_of(small), s.small);
      DestroyIcon(large);
      DestroyIcon(small);
      balance.check("sizes " + std::to_string(s.sizes));
    }
    // An empty location with another index than the badge's gives nothing.
    HICON large = nullptr, small = nullptr;
    EXPECT_EQ(extractor->Extract(L"", 0, &large, &small, 32 | (16 << 16)), S_FALSE);
    // A null location is not treated like the empty one, even together with the badge's index 1.
    EXPECT_EQ(extractor->Extract(nullptr, 1, &large, &small, 32 | (16 << 16)), S_FALSE);
    // A missing large pointer is refused for every kind of item in the table, whatever its
    // location.
    EXPECT_EQ(extractor->Extract(location, 1, nullptr, &small, 32 | (16 << 16)), E_INVALIDARG);
  }

  // The host shows the same through the folder's extractor.
  const std::string drive = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
  // The host browses to the drive and asks for three items, separated by tabs. For each it records
  // a pending line and then the final one, in the order of the request, which the expected list
  // below depends on.
  const auto journal = run_host({"browse " + drive, "icons Shared out\tSecure\tPlain"});
  std::vector<std::string> icons;
  for (const std::string& line : journal)
    if (line.rfind("icon", 0) == 0) icons.push_back(line);
  char flag_text[16];
  // The flags are written in the host's own notation, so the plain folder's line can be compared
  // as whole text.
  std::snprintf(flag_text, sizeof flag_text, "0x%X", folder.flags);
  const std::string folder_text = utils::wstring_to_utf8(folder.location) + "," + std::to_string(folder.index);
  EXPECT_EQ(icons, (std::vector<std::string>{"icon-pending Shared out", "icon Shared out ,1 flags 0x18 extract 0x00000000 32/16",
                                             "icon-pending Secure", "icon Secure ,1 flags 0x18 extract 0x00000000 32/16",
                                             "icon-pending Plain",
                                             "icon Plain " + folder_text + " flags " + flag_text +
                                                 " extract 0x00000000 32/16"}));
}

// The badge is drawn over the folder's own icon at both sizes: the mark's colour in the lower left
// corner, the base's pixels elsewhere.
TEST_F(ItemImages, BadgesAreDrawnOverTheFolderIcon) {
  // The plain folder's pixels are copied out before its icons are destroyed, so they can be
  // compared with both badged folders while each row's balance starts without them.
  HICON base_large = nullptr, base_small = nullptr;
  folder_base(&base_large, &base_small);
  const icon_pixels base32 = pixels_of(base_large), base16 = pixels_of(base_small);
  DestroyIcon(base_large);
  DestroyIcon(base_small);
  struct row {
    std::wstring item;
    std::uint32_t mark;
  };
  // The two kinds share the empty location and index 1, so only the item behind the extractor can
  // decide which mark is drawn. Each row expects a different colour at the same spot.
  for (const row& r : {row{L"Shared out", 0xFF3A78D8u}, row{L"Secure", 0xFFD08A1Cu}}) {
    SCOPED_TRACE(std::string(r.item.begin(), r.item.end()));
    held<IExtractIconW> extractor;
    ASSERT_EQ(ui_object(drive_.p, r.item, IID_IExtractIconW, extractor.put()), S_OK);
    const gdi_balance balance;
    HICON large = nullptr, small = nullptr;
    // Extract is called without GetIconLocation before it, so the badge must not depend on state
    // left by that call.
    ASSERT_EQ(extractor->Extract(L"", 1, &large, &small, 32 | (16 << 16)), S_OK);
    const icon_pixels big = pixels_of(large), little = pixels_of(small);
    ASSERT_EQ(big.width, 32);
    ASSERT_EQ(little.width, 16);
    EXPECT_EQ(big.at(6, 25), r.mark);
    // The same spot at half the size: 6 / 2 = 3 and 25 / 2 = 12, rounded down.
    EXPECT_EQ(little.at(3, 12), r.mark);
    // Points in the upper right, the centre and the lower right. They must equal the base exactly,
    // so the mark may neither spread over the icon nor shift its colours.
    for (auto [x, y] : {std::pair{24, 8}, std::pair{16, 16}, std::pair{28, 28}})
      EXPECT_EQ(big.at(x, y), base32.at(x, y)) << x << "," << y;
    EXPECT_EQ(little.at(12, 4), base16.at(12, 4));
    DestroyIcon(large);
    DestroyIcon(small);
    balance.check("badge");
  }
}

// "*" locations index the system lists; above 48 pixels the jumbo list must hold a real picture.
TEST_F(ItemImages, SystemListLocationsNeedARealJumboPicture) {
  const std::wstring module = CQuillmereModule::ModulePath();
  // Both icons come from the module and are entered in the system lists here. They differ only in
  // the sizes that were drawn for them, which is what the table below plays on.
  const int with_256 = win::shell::system_icon_index(module, 0);     // the drive: 256 pixels drawn
  const int without_256 = win::shell::system_icon_index(module, 1);  // up to 48 pixels only
  ASSERT_GE(with_256, 0);
  ASSERT_GE(without_256, 0);
  held<IExtractIconW> extractor;
  ASSERT_EQ(ui_object(drive_.p, L"Plain", IID_IExtractIconW, extractor.put()), S_OK);
  struct row {
    int index;
    UINT sizes;
    HRESULT hr;
    int large, small;
  };
  // A missing jumbo picture fails the whole call, so the second row gets no small icon either,
  // although 16 pixels alone would be available. In the last two rows one half of the sizes is 0,
  // which asks for no icon of that kind; only a value of 0 as a whole stands for the system's
  // sizes.
  const row rows[] = {
      {with_256, 256 | (16 << 16), S_OK, 256, 16},   {without_256, 256 | (16 << 16), E_FAIL, 0, 0},
      {without_256, 48 | (16 << 16), S_OK, 48, 16},  {without_256, 32 | (16 << 16), S_OK, 32, 16},
      {with_256, 32, S_OK, 32, 0},                   {with_256, 16 << 16, S_OK, 0, 16},
  };
  for (const row& r : rows) {
    const gdi_balance balance;
    HICON large = nullptr, small = nullptr;
    EXPECT_EQ(extractor->Extract(L"*", static_cast<UINT>(r.index), &large, &small, r.sizes), r.hr)
        << r.index << " " << std::hex << r.sizes;
    EXPECT_EQ(side_of(large), r.large);
    EXPECT_EQ(side_of(small), r.small);
    // Rows that fail or leave one size out have no handle there, so each one is tested before it
    // is destroyed.
    if (large) DestroyIcon(large);
    if (small) DestroyIcon(small);
    balance.check("index " + std::to_string(r.index));
  }
}

// The image functions alone: the composed icon takes the smaller side; an icon location longer
// than the caller's buffer is refused without writing past it; a missing badge leaves the base.
TEST_F(ItemImages, ImageFunctionsAndAnItemsOwnLocations) {
  const std::wstring module = CQuillmereModule::ModulePath();
  {
    const gdi_balance balance;
    HICON base = nullptr, badge = nullptr, composed = nullptr;
    // The base is loaded at 32 pixels and the badge at 48, so the composed side shows which of
    // them decided: 32, the smaller.
    ASSERT_EQ(SHDefExtractIconW(L"shell32.dll", 3, 0, &base, nullptr, 32), S_OK);
    ASSERT_EQ(SHDefExtractIconW(module.c_str(), 5, 0, &badge, nullptr, 48), S_OK);
    ASSERT_EQ(ComposeOverlayIcon(base, badge, &composed), S_OK);
    EXPECT_EQ(side_of(composed), 32);
    // The variable still holds the icon composed above. This refusal has to leave it alone,
    // because the handle is destroyed further down and the balance would otherwise count it as
    // leaked.
    EXPECT_EQ(ComposeOverlayIcon(nullptr, badge, &composed), E_INVALIDARG);
    EXPECT_EQ(ComposeOverlayIcon(base, badge, nullptr), E_POINTER);
    // The comparison needs at least 48 pixels on each side. The 48 pixel badge equals itself,
    // while the 32 pixel base does not count as equal even to itself.
    EXPECT_TRUE(IsSameTopLeft48(badge, badge));
    EXPECT_FALSE(IsSameTopLeft48(base, base)) << "narrower than 48";
    EXPECT_FALSE(IsSameTopLeft48(nullptr, badge));
    // A handle that is no icon has no colour to draw on: its error, and no badge over it.
    Gdiplus::GpBitmap* bitmap = nullptr;
    HICON no_icon = reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x7FFF0));
    EXPECT_EQ(IconToArgbBitmap(no_icon, &bitmap), HRESULT_FROM_WIN32(ERROR_INVALID_CURSOR_HANDLE));
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(IconToArgbBitmap(base, nullptr), E_POINTER);
    DestroyIcon(composed);
    // Unlike the refused arguments above, a failure while drawing clears the output. The variable
    // still held the destroyed icon's handle, so the null afterwards can only come from this call.
    EXPECT_EQ(ComposeOverlayIcon(no_icon, badge, &composed), E_FAIL);
    EXPECT_EQ(composed, nullptr);
    ASSERT_EQ(ComposeOverlayIcon(base, badge, &composed), S_OK);
    for (HICON icon : {base, badge, composed}) DestroyIcon(icon);
    balance.check("compose");
  }

  // CreateInstance returns an object with a reference count of 0. The AddRef gives the caller the
  // single reference that its holder later releases; without it the first release inside the
  // extractor could destroy the item.
  const auto make = [](const std::wstring& own, const std::wstring& badge, INSEItem** item) {
    ATL::CComObject<FakeItem>* fake = nullptr;
    ASSERT_EQ(ATL::CComObject<FakeItem>::CreateInstance(&fake), S_OK);
    fake->own_location = own;
    fake->badge_location = badge;
    fake->badge_index = 5;
    fake->AddRef();
    *item = fake;
  };
  // 300 characters into a buffer of 260: refused whole, nothing written at or past its end.
  {
    held<INSEItem> item;
    make(std::wstring(300, L'x'), L"", item.put());
    held<IExtractIconW> extractor;
    ASSERT_EQ(CreateItemExtractIcon(item.p, IID_IExtractIconW, extractor.out()), S_OK);
    // The buffer is ten characters longer than the 260 the extractor is told about. The tail stays
    // filled with '#', so any write past the stated end shows up there.
    std::vector<wchar_t> buffer(270, L'#');
    int index = -1;
    UINT flags = 0;
    EXPECT_EQ(extractor->GetIconLocation(0, buffer.data(), 260, &index, &flags), k_insufficient_buffer);
    EXPECT_EQ(std::wstring(buffer.begin() + 260, buffer.end()), std::wstring(10, L'#'));
    // One that fits is copied with its terminator.
    held<INSEItem> short_item;
    // 259 characters and the terminator fill the 260 exactly, which makes this the longest
    // location that fits. The '#' at index 260 shows that the terminator went to index 259 and not
    // beyond.
    make(std::wstring(259, L'y'), L"", short_item.put());
    held<IExtractIconW> fits;
    ASSERT_EQ(CreateItemExtractIcon(short_item.p, IID_IExtractIconW, fits.out()), S_OK);
    EXPECT_EQ(fits->GetIconLocation(0, buffer.data(), 260, &index, &flags), S_OK);
    EXPECT_EQ(std::wstring(buffer.data()), std::wstring(259, L'y'));
    EXPECT_EQ(flags, static_cast<UINT>(GIL_PERINSTANCE));
    EXPECT_EQ(buffer[260], L'#');
  }
  // A badge whose file does not exist: the base icons, S_OK.
  {
    held<INSEItem> item;
    // The item has no icon location of its own, only the badge's, so the base must come from the
    // plain folder icon. Whole images are compared, so even a faint trace of a failed badge would
    // be noticed.
    make(L"", L"/no/such/module.so", item.put());
    held<IExtractIconW> extractor;
    ASSERT_EQ(CreateItemExtractIcon(item.p, IID_IExtractIconW, extractor.out()), S_OK);
    const gdi_balance balance;
    HICON large = nullptr, small = nullptr;
    ASSERT_EQ(extractor->Extract(L"", 1, &large, &small, 32 | (16 << 16)), S_OK);
    HICON base_large = nullptr, base_small = nullptr;
    folder_base(&base_large, &base_small);
    EXPECT_EQ(pixels_of(large).pixels, pixels_of(base_large).pixels);
    EXPECT_EQ(pixels_of(small).pixels, pixels_of(base_small).pixels);
    for (HICON icon : {large, small, base_large, base_small}) DestroyIcon(icon);
    balance.check("missing badge");
  }
  // Wrappers without folder or child bind nothing.
  {
    // Creating a wrapper succeeds even without a folder and child. The lack is reported only when
    // a method is called, and then by each of them as E_UNEXPECTED.
    held<IExtractIconW> icon;
    ASSERT_EQ(CreateExtractIconWrapper(nullptr, nullptr, IID_IExtractIconW, icon.out()), S_OK);
    wchar_t location[MAX_PATH];
    int index = 0;
    UINT flags = 0;
    HICON large = nullptr, small = nullptr;
    EXPECT_EQ(icon->GetIconLocation(0, location, MAX_PATH, &index, &flags), E_UNEXPECTED);
    EXPECT_EQ(icon->Extract(L"x", 0, &large, &small, 0), E_UNEXPECTED);
    held<IThumbnailProvider> image;
    ASSERT_EQ(CreateExtractImageWrapper(nullptr, nullptr, IID_IThumbnailProvider, image.out()),
              S_OK);
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    EXPECT_EQ(image->GetThumbnail(32, &bitmap, &alpha), E_UNEXPECTED);
    held<IExtractImage> extract;
    ASSERT_EQ(image->QueryInterface(IID_IExtractImage, extract.out()), S_OK);
    EXPECT_EQ(extract->Extract(&bitmap), E_UNEXPECTED);
    DWORD priority = 0, in_flags = 0;
    EXPECT_EQ(extract->GetLocation(location, MAX_PATH, &priority, nullptr, 32, &in_flags), E_UNEXPECTED);
  }
}

// The secure folder's password dialog runs inside the extension: its resources leave the module's
// seven icon groups where they are, so badges and overlays keep their positions.
TEST_F(ItemImages, ThePasswordDialogKeepsTheModulesIconPositions) {
  const std::wstring module = CQuillmereModule::ModulePath();
  // Reads the pixels of the module's icons by position and also expects that position 7 is empty.
  // An added or reordered icon group therefore shows either as other pixels or as an eighth icon.
  const auto icons = [&] {
    std::vector<std::vector<std::uint32_t>> out;
    for (int index = 0; index < 7; ++index) {
      HICON icon = nullptr;
      EXPECT_EQ(SHDefExtractIconW(module.c_str(), index, 0, &icon, nullptr, 32), S_OK) << index;
      out.push_back(pixels_of(icon).pixels);
      if (icon) DestroyIcon(icon);
    }
    HICON past = nullptr;
    EXPECT_EQ(SHDefExtractIconW(module.c_str(), 7, 0, &past, nullptr, 32), S_FALSE) << "seven groups";
    return out;
  };
  const auto before = icons();
  // The first reading is taken before the dialog object exists and the second while it is alive,
  // so whatever its construction does to the module's resources lies between the two.
  CSecureFolderPassword password;
  EXPECT_EQ(icons(), before);
}

// Thumbnails set at the service: a PNG with alpha and a JPEG as DIB sections of their sizes on the
// current system, opaque bitmaps over the window colour on an older one; folders and files
// without a thumbnail fail.
TEST_F(ItemImages, ThumbnailsFromTheService) {
  // Row 0 is elements 0 to 39, row 1 is 40 to 79, and everything from row 2 on stays opaque. The
  // checks below read column 5 of rows 0, 1 and 10, which are elements 5, 45 and 405.
  std::vector<std::uint32_t> argb(40 * 30, 0xFF20A040u);
  for (int x = 0; x < 40; ++x) argb[x] = 0x00000000u;             // the top row clear
  for (int x = 0; x < 40; ++x) argb[40 + x] = 0x80FF0000u;        // the second half red
  emulator_.set_thumbnail(a_txt_, [&] {
    const auto bytes = image_fixtures::png_argb(40, 30, argb);
    return std::string(bytes.begin(), bytes.end());
  }());
  // One flat colour over the whole picture, so that lossy compression hardly changes it and a
  // single pixel from the middle can stand for the rest.
  image_fixtures::jpeg_spec picture{24, 16, false, std::vector<std::uint32_t>(24 * 16, 0x3060C0u)};
  const std::string photo = emulator_.add_file(k_ann, docs_, "photo.jpg", "jpeg");
  emulator_.set_thumbnail(photo, [&] {
    const auto bytes = image_fixtures::jpeg(picture);
    return std::string(bytes.begin(), bytes.end());
  }());
  // The service's answer for a file without a picture: no bytes.
  emulator_.set_thumbnail(emulator_.add_file(k_ann, docs_, "plain.bin", "no picture"), "");
  {
    // The two files were added in the emulator only, so Docs has to be refreshed before the shell
    // folder can find them by name.
    held<INSEDirectory> docs(folder_at(L"Docs"));
    docs->Refresh();
  }

  // A COLORREF keeps red in its lowest byte, while the pixels here keep blue there, so the two are
  // swapped and full alpha is added. Pure red, 0x000000FF, becomes 0xFFFF0000.
  const auto window = [] {
    const COLORREF c = GetSysColor(COLOR_WINDOW);
    return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
  }();
  // The current system comes first because the older one is set up by changing the reported
  // version, which is put back at the end of each pass.
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "older system" : "current system");
    if (older) {
      win::windows_version xp;
      xp.major = 5;
      xp.minor = 1;
      xp.build = 2600;
      win::set_reported_version(xp);
    }
    const gdi_balance balance;
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    ASSERT_EQ(thumbnail(L"a.txt", &bitmap, &alpha), S_OK);
    // The type is reported as ARGB in both passes, even where the older system's bitmap has been
    // made opaque.
    EXPECT_EQ(alpha, WTSAT_ARGB);
    BITMAP info{};
    ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 40);
    EXPECT_EQ(info.bmHeight, 30);
    EXPECT_EQ(info.bmBitsPixel, 32);
    const auto rows = bitmap_rows(bitmap, 40, 30);
    if (!older) {
      // GetObject gives a pointer to the bits only for a DIB section; a bitmap that depends on a
      // device has null here.
      EXPECT_NE(info.bmBits, nullptr) << "a DIB section";
      EXPECT_EQ(rows[5] >> 24, 0u) << "clear stays clear";
      EXPECT_EQ(rows[40 + 5] >> 24, 0x80u) << "half alpha kept";
      EXPECT_EQ(rows[40 * 10 + 5], 0xFF20A040u);
    } else {
      EXPECT_EQ(rows[5], window) << "clear pixels show the window colour";
      EXPECT_EQ(rows[40 * 10 + 5], 0xFF20A040u);
      EXPECT_EQ(rows[40 + 5] >> 24, 0xFFu) << "opaque";
    }
    DeleteObject(bitmap);

    ASSERT_EQ(thumbnail(L"photo.jpg", &bitmap, &alpha), S_OK);
    EXPECT_EQ(alpha, WTSAT_ARGB);
    ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 24);
    EXPECT_EQ(info.bmHeight, 16);
    // The pixel in row 8, column 12 of the 24 x 16 picture, at element 24 * 8 + 12 = 204. It lies
    // away from the edges, and its alpha must be full because JPEG has none.
    const std::uint32_t middle = bitmap_rows(bitmap, 24, 16)[24 * 8 + 12];
    for (int shift : {0, 8, 16})  // JPEG keeps the colour within a step or two
      EXPECT_NEAR(static_cast<int>((middle >> shift) & 0xFF), static_cast<int>((0x3060C0u >> shift) & 0xFF), 2) << shift;
    EXPECT_EQ(middle >> 24, 0xFFu);
    DeleteObject(bitmap);

    EXPECT_EQ(thumbnail(L"plain.bin", &bitmap, &alpha), E_FAIL);
    // The variable still held the handle of the JPEG's deleted bitmap, so null shows that the
    // failing call cleared it.
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(alpha, WTSAT_ARGB) << "reported also when nothing comes";
    held<IExtractImage> folder_image;
    // A folder does get an extractor object; the failure comes only when a picture is asked of it.
    ASSERT_EQ(ui_object(drive_.p, L"Docs", IID_IExtractImage, folder_image.put()), S_OK);
    EXPECT_EQ(folder_image->Extract(&bitmap), E_FAIL);
    EXPECT_EQ(folder_image->Extract(nullptr), E_INVALIDARG);
    // With IEIFLAG_ASYNC set the answer is pending, yet the priority is already filled in.
    // Clearing the flag and asking the same object again gives S_OK.
    DWORD priority = 0, flags = IEIFLAG_ASYNC;
    wchar_t path[MAX_PATH];
    EXPECT_EQ(folder_image->GetLocation(path, MAX_PATH, &priority, nullptr, 32, &flags), k_pending);
    EXPECT_EQ(priority, IEIT_PRIORITY_NORMAL);
    flags = 0;
    EXPECT_EQ(folder_image->GetLocation(path, MAX_PATH, &priority, nullptr, 32, &flags), S_OK);
    balance.check("thumbnails");
    win::reset_reported_version();
  }

  // Through the folder's thumbnail factory, as the file manager asks first.
  held<IThumbnailHandlerFactory> factory;
  // The factory is queried from the folder that holds the file, and then takes the child's ID list
  // relative to that folder.
  ASSERT_EQ(docs_folder_->QueryInterface(IID_IThumbnailHandlerFactory, factory.out()), S_OK);
  idl a(child(docs_folder_.p, L"a.txt"));
  held<IThumbnailProvider> provider;
  ASSERT_EQ(factory->GetThumbnailHandler(reinterpret_cast<PCUITEMID_CHILD>(a.p), nullptr, IID_IThumbnailProvider,
                                         provider.out()),
            S_OK);
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  ASSERT_EQ(provider->GetThumbnail(64, &bitmap, &alpha), S_OK);
  DeleteObject(bitmap);
  held<IExtractIconW> icon;
  // The factory is not limited to thumbnail interfaces: it hands out an icon extractor for the
  // same child as well.
  EXPECT_EQ(factory->GetThumbnailHandler(reinterpret_cast<PCUITEMID_CHILD>(a.p), nullptr, IID_IExtractIconW,
                                         icon.out()),
            S_OK);

  // And in the host.
  const std::string drive = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
  const auto journal = run_host({"browse " + drive + "\\Docs", "thumbnail a.txt"});
  std::vector<std::string> lines;
  for (const std::string& line : journal)
    if (line.rfind("thumbnail", 0) == 0) lines.push_back(line);
  // Two lines are expected: the first says where the host got its handler, which must be the
  // folder's factory, and the second gives the result. The 2 at its end is the value of
  // WTSAT_ARGB.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(journal);
  EXPECT_EQ(lines[0].rfind("thumbnail-handler factory", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "thumbnail 40x30 alpha 2");

  // The registered provider answers nothing and shows no box.
  held<IClassFactory> provider_class;
  // This class is reached through the module's class factory and has no item behind it, so every
  // call below is expected to answer E_NOTIMPL.
  ASSERT_EQ(module_->DllGetClassObject(CLSID_ThumbnailProviderImpl, IID_IClassFactory, provider_class.out()), S_OK);
  held<IThumbnailProvider> registered;
  ASSERT_EQ(provider_class->CreateInstance(nullptr, IID_IThumbnailProvider, registered.out()), S_OK);
  EXPECT_EQ(registered->GetThumbnail(32, &bitmap, &alpha), E_NOTIMPL);
  held<IInitializeWithStream> with_stream;
  ASSERT_EQ(registered->QueryInterface(IID_IInitializeWithStream, with_stream.out()), S_OK);
  EXPECT_EQ(with_stream->Initialize(nullptr, 0), E_NOTIMPL);
  held<IInitializeWithItem> with_item;
  ASSERT_EQ(registered->QueryInterface(IID_IInitializeWithItem, with_item.out()), S_OK);
  EXPECT_EQ(with_item->Initialize(nullptr, 0), E_NOTIMPL);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  void* out = nullptr;
  // Any outer pointer that is not null will do here, since the object refuses aggregation; the
  // address of a local variable serves as one.
  EXPECT_EQ(CreateThumbnailProviderObject(&out, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
}

}  // namespace

namespace {

// The two identifiers as their registration writes them, created in this process by the host.
class Overlays : public ItemImages {
 protected:
  void SetUp() override {
    ItemImages::SetUp();
    if (HasFatalFailure()) return;
    // The host creates the identifiers by class ID, so their factories are registered for this
    // process. Registration keeps its own reference, which is why the one from DllGetClassObject
    // is released at once; the cookies are needed to undo it.
    for (const CLSID* clsid : {&CLSID_ShellOverlayIcon, &CLSID_ShellOverlayIconSyncing}) {
      IClassFactory* factory = nullptr;
      ASSERT_EQ(module_->DllGetClassObject(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
      DWORD cookie = 0;
      ASSERT_EQ(CoRegisterClassObject(*clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
      cookies_.push_back(cookie);
      factory->Release();
    }
    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";
    // The leading spaces are part of the key's name and must match the names expected in the
    // host's lines. They sort before letters, which puts both identifiers ahead of other programs'
    // keys.
    set_text(HKEY_LOCAL_MACHINE, key + L"    0Quillmere_ShellOverlayIcon", L"{3268FFAC-39F2-4058-BE09-7396DB121F4A}");
    set_text(HKEY_LOCAL_MACHINE, key + L"    0Quillmere_ShellOverlayIconSyncing", L"{D50AFE3E-88FF-41DA-94F1-1814381BD56F}");
    // Another program's identifier, named to sort first among unprefixed names.
    set_text(HKEY_LOCAL_MACHINE, key + L"AAA Other", L"{00000000-1111-2222-3333-444444444444}");
  }
  void TearDown() override {
    // The factories come from the module under test, so they are revoked before the base fixture
    // takes that down.
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
    ItemImages::TearDown();
  }
  // The host's overlay lines of listing T:\ and T:\Docs.
  std::vector<std::string> overlay_lines() {
    std::vector<std::string> out;
    for (const std::string& line : run_host({"overlays", "browse T:\\", "list", "browse T:\\Docs", "list"}))
      if (line.rfind("overlay", 0) == 0) out.push_back(line);
    return out;
  }

  std::vector<DWORD> cookies_;
};

// Signed in, the task folder and the file the tray names are marked, nothing else, and each listed
// item is asked of the tray once; signed out nobody asks the tray; the syncing identifier marks
// nothing.
TEST_F(Overlays, TheTraysTaskPathsAreMarkedWhileSignedIn) {
  start_fake_tray("task_path T:\\Docs\ntask_path T:\\Docs\\a.txt\n");
  const std::string module = utils::wstring_to_utf8(CQuillmereModule::ModulePath());
  // The order is that of the key names. The icons are numbers 3 and 6 of the module, and flags 0x3
  // means that both a file and an index are given. 0x80040154 is the code for a class that is not
  // registered.
  const std::vector<std::string> identifiers = {
      "overlay-identifier     0Quillmere_ShellOverlayIcon " + module + ",3 flags 0x3 priority 0",
      "overlay-identifier     0Quillmere_ShellOverlayIconSyncing " + module + ",6 flags 0x3 priority 0",
      "overlay-skipped AAA Other 0x80040154"};
  std::vector<std::string> expected = identifiers;
  expected.push_back("overlay Docs\t    0Quillmere_ShellOverlayIcon");
  expected.push_back("overlay a.txt\t    0Quillmere_ShellOverlayIcon");
  EXPECT_EQ(overlay_lines(), expected);
  const auto asked = tray_calls("ISynchronizer::IsSyncTaskExist");
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "ISynchronizer::IsSyncTaskExist T:\\Docs -> 0x00000000"), 1)
      << ::testing::PrintToString(asked);
  // The unmarked file was asked about as well. The zero is only the call's result, success, and
  // does not mean that a task exists for the path.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "ISynchronizer::IsSyncTaskExist T:\\Docs\\b.txt -> 0x00000000"), 1);

  // Signed out: no mark and no call.
  cloud_->logoff();
  // An empty filter counts the tray's calls of every kind, so the comparison after the listing
  // would also notice a call other than IsSyncTaskExist.
  const std::size_t before = tray_calls("").size();
  EXPECT_EQ(overlay_lines(), identifiers);
  EXPECT_EQ(tray_calls("").size(), before);

  // The syncing identifier never marks, even a task path; it does not ask the tray.
  sign_in(k_ann);
  held<IShellIconOverlayIdentifier> syncing, synced;
  ASSERT_EQ(CreateShellOverlayIconSyncingObject(nullptr, IID_IShellIconOverlayIdentifier, syncing.out()), S_OK);
  ASSERT_EQ(CreateShellOverlayIconObject(nullptr, IID_IShellIconOverlayIdentifier, synced.out()), S_OK);
  const std::size_t calls = tray_calls("").size();
  // The path is one the tray does name as a task, so S_FALSE here comes from the identifier
  // itself.
  EXPECT_EQ(syncing->IsMemberOf(L"T:\\Docs", FILE_ATTRIBUTE_DIRECTORY), S_FALSE);
  EXPECT_EQ(tray_calls("").size(), calls);
  EXPECT_EQ(synced->IsMemberOf(L"T:\\Docs", FILE_ATTRIBUTE_DIRECTORY), S_OK);
  EXPECT_EQ(synced->IsMemberOf(L"T:\\Docs\\b.txt", 0), S_FALSE);
  // Nothing is kept between calls: the tray is asked each time.
  EXPECT_EQ(tray_calls("ISynchronizer::IsSyncTaskExist").size(), asked.size() + 2);
}

// The identifiers' other answers: overlay info, priority, their dual interfaces' type information,
// and a tray that fails.
TEST_F(Overlays, InfoPriorityDispatchAndATrayThatFails) {
  // The tray is set to fail each of these questions with 0x80004005, which is E_FAIL. The synced
  // identifier has to pass that code on, while the syncing one still answers S_FALSE because it
  // does not ask.
  start_fake_tray("result ISynchronizer::IsSyncTaskExist 0x80004005\n");
  struct row {
    HRESULT (*create)(void*, REFIID, void**);
    IID dual;
    int index;
    HRESULT member;
  };
  const row rows[] = {{&CreateShellOverlayIconObject, win::iid_of<IShellOverlayIcon>(), 3, E_FAIL},
                      {&CreateShellOverlayIconSyncingObject, win::iid_of<IShellOverlayIconSyncing>(), 6, S_FALSE}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.index);
    held<IShellIconOverlayIdentifier> identifier;
    ASSERT_EQ(r.create(nullptr, IID_IShellIconOverlayIdentifier, identifier.out()), S_OK);
    wchar_t file[MAX_PATH] = {};
    int index = -1;
    DWORD flags = 0;
    ASSERT_EQ(identifier->GetOverlayInfo(file, MAX_PATH, &index, &flags), S_OK);
    EXPECT_EQ(std::wstring(file), CQuillmereModule::ModulePath());
    EXPECT_EQ(index, r.index);
    EXPECT_EQ(flags, ISIOI_ICONFILE | ISIOI_ICONINDEX);
    int priority = -1;
    EXPECT_EQ(identifier->GetPriority(&priority), S_OK);
    EXPECT_EQ(priority, 0);
    EXPECT_EQ(identifier->IsMemberOf(L"T:\\Docs", 0), r.member) << "the tray's failure is answered";

    held<IDispatch> dual, dispatch;
    // The interface of its own and plain IDispatch must both be reachable from the overlay
    // identifier, as the shell only holds the latter.
    ASSERT_EQ(identifier->QueryInterface(r.dual, dual.out()), S_OK);
    ASSERT_EQ(identifier->QueryInterface(IID_IDispatch, dispatch.out()), S_OK);
    UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    // There is one type information, at index 0, so index 1 is already out of range.
    EXPECT_EQ(dispatch->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, nullptr), E_POINTER);
    LPWSTR names[] = {const_cast<LPWSTR>(L"Anything")};
    DISPID id = 0;
    // The id starts at 0, so finding DISPID_UNKNOWN, which is -1, shows that the failing lookup
    // wrote it.
    EXPECT_EQ(dispatch->GetIDsOfNames(GUID{}, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    void* out = nullptr;
    EXPECT_EQ(r.create(&out, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  }
}

}  // namespace
