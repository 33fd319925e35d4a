// The image holder: loading a resource through a stream over movable memory, and drawing through
// GDI+ whole or as a nine-grid.
#include "utils/ui/image_ex.h"

#include <cstring>

#include "platform/ui/image/gdiplus.h"
#include "platform/windows.h"

namespace {

// A GDI+ graphics object on the DC with the framework's drawing settings: nearest neighbour at
// half-pixel offsets, so whole-factor scaling gives exact blocks.
struct framework_graphics {
  explicit framework_graphics(HDC dc) : graphics(dc) {
    if (graphics.GetLastStatus() != Gdiplus::Ok) return;
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  }
  bool usable() const { return graphics.GetLastStatus() == Gdiplus::Ok; }
  bool draw(Gdiplus::Bitmap* bitmap, const RECT& d, const RECT& s) {
    // GDI+ rectangles take a width and height where RECT holds edges: {10, 10, 60, 40} becomes 50
    // by 30 at (10, 10).
    const Gdiplus::Rect destination(d.left, d.top, d.right - d.left, d.bottom - d.top);
    return graphics.DrawImage(bitmap, destination, s.left, s.top, s.right - s.left, s.bottom - s.top,
                              Gdiplus::UnitPixel) == Gdiplus::Ok;
  }
  Gdiplus::Graphics graphics;
};

}  // namespace

CImageEx::~CImageEx() { Release(); }

// The order matters: GDI+ objects must be gone before GdiplusShutdown, so the bitmap goes first
// and the token last. Each member is cleared, so a second call does nothing and the holder can be
// filled again.
void CImageEx::Release() {
  delete bitmap_;
  bitmap_ = nullptr;
  // The stream outlives the bitmap made from it.
  if (stream_) stream_->Release();
  stream_ = nullptr;
  if (gdiplus_) GdiplusShutdown(gdiplus_);
  gdiplus_ = 0;
}

// The token doubles as the started flag, so one holder starts GDI+ once and Release pairs that
// start with one shutdown.
bool CImageEx::StartGdiplus() {
  if (gdiplus_) return true;
  Gdiplus::GdiplusStartupInput input;
  return GdiplusStartup(&gdiplus_, &input, nullptr) == Gdiplus::Ok;
}

// Works on locals and fills the members only at the end, so each early return leaves the holder
// empty and has to free just what it has made so far.
HRESULT CImageEx::LoadFromResource(HINSTANCE module, LPCWSTR name, LPCWSTR type) {
  Release();
  HRSRC found = FindResourceW(static_cast<HMODULE>(module), name, type);
  if (!found) return E_FAIL;
  HGLOBAL loaded = LoadResource(static_cast<HMODULE>(module), found);
  if (!loaded) return HRESULT_FROM_WIN32(GetLastError());
  const DWORD size = SizeofResource(static_cast<HMODULE>(module), found);
  const void* bytes = LockResource(loaded);
  if (size == 0 || !bytes) return E_FAIL;
  // CreateStreamOnHGlobal needs a movable block from GlobalAlloc, which resource memory is not,
  // hence the copy.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return E_FAIL;
  void* copy = GlobalLock(block);
  if (!copy) {
    GlobalFree(block);
    return E_FAIL;
  }
  std::memcpy(copy, bytes, size);
  GlobalUnlock(block);
  IStream* stream = nullptr;
  // TRUE hands the block to the stream. Up to here a failure must free the block itself; from here
  // on releasing the stream frees it, and a GlobalFree as well would free it twice.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || !stream) {
    GlobalFree(block);
    return E_FAIL;
  }
  if (!StartGdiplus()) {
    stream->Release();
    return E_FAIL;
  }
  auto* bitmap = new Gdiplus::Bitmap(stream);
  if (bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete bitmap;
    stream->Release();
    // The members are still null here, so this call only shuts GDI+ down; the local bitmap
    // therefore has to be deleted before it.
    Release();
    return E_FAIL;
  }
  stream_ = stream;
  bitmap_ = bitmap;
  return S_OK;
}

// This bitmap owns its pixels, so stream_ stays null.
HRESULT CImageEx::Create(UINT width, UINT height) {
  Release();
  if (!StartGdiplus()) return E_FAIL;
  auto* bitmap = new Gdiplus::Bitmap(static_cast<INT>(width), static_cast<INT>(height), Gdiplus::PixelFormat32bppARGB);
  if (bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete bitmap;
    Release();
    return E_FAIL;
  }
  bitmap_ = bitmap;
  return S_OK;
}

UINT CImageEx::GetWidth() const { return bitmap_ ? bitmap_->GetWidth() : 0; }
UINT CImageEx::GetHeight() const { return bitmap_ ? bitmap_->GetHeight() : 0; }

// The two rectangles may differ in size, which scales the image: 16 by 16 source pixels drawn into
// 32 by 32 turn each pixel into a 2 by 2 block.
HRESULT CImageEx::DrawRect(HDC dc, const RECT& destination, const RECT& source) {
  if (!bitmap_) return E_UNEXPECTED;
  framework_graphics graphics(dc);
  if (!graphics.usable()) return E_FAIL;
  return graphics.draw(bitmap_, destination, source) ? S_OK : E_FAIL;
}

// The border widths cut the source and the destination alike, which is why corners are copied one
// to one. With a 30 by 20 image, borders of 5 and a destination of {0, 0, 100, 60}, the centre {5,
// 5, 25, 15} stretches into {5, 5, 95, 55} and the top edge {5, 0, 25, 5} into {5, 0, 95, 5}. With
// all borders 0 the centre piece alone covers the whole rectangle.
HRESULT CImageEx::Draw(HDC dc, const RECT& r, int l, int t, int rt, int b) {
  if (!bitmap_) return E_UNEXPECTED;
  framework_graphics graphics(dc);
  if (!graphics.usable()) return E_FAIL;
  const LONG w = static_cast<LONG>(GetWidth()), h = static_cast<LONG>(GetHeight());
  const struct {
    bool drawn;
    RECT destination, source;
  } pieces[] = {
      {l && t, {r.left, r.top, r.left + l, r.top + t}, {0, 0, l, t}},
      {l && b, {r.left, r.bottom - b, r.left + l, r.bottom}, {0, h - b, l, h}},
      {rt && t, {r.right - rt, r.top, r.right, r.top + t}, {w - rt, 0, w, t}},
      {rt && b, {r.right - rt, r.bottom - b, r.right, r.bottom}, {w - rt, h - b, w, h}},
      {t != 0, {r.left + l, r.top, r.right - rt, r.top + t}, {l, 0, w - rt, t}},
      {b != 0, {r.left + l, r.bottom - b, r.right - rt, r.bottom}, {l, h - b, w - rt, h}},
      {l != 0, {r.left, r.top + t, r.left + l, r.bottom - b}, {0, t, l, h - b}},
      {rt != 0, {r.right - rt, r.top + t, r.right, r.bottom - b}, {w - rt, t, w, h - b}},
      {true, {r.left + l, r.top + t, r.right - rt, r.bottom - b}, {l, t, w - rt, h - b}},
  };
  for (const auto& piece : pieces)
    if (piece.drawn) graphics.draw(bitmap_, piece.destination, piece.source);
  return S_OK;
}
