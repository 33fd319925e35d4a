// The image holder of the user-interface framework: an image from a module resource, drawn whole
// or as a nine-grid whose corners keep their size.
#pragma once

#include "platform/core/types.h"
#include "platform/ui/core/ui_types.h"

struct IStream;
namespace Gdiplus {
class Bitmap;
}

class CImageEx {
 public:
  CImageEx() = default;
  virtual ~CImageEx();
  CImageEx(const CImageEx&) = delete;
  CImageEx& operator=(const CImageEx&) = delete;

  // Drops the current image, then copies the resource into a movable block, makes a stream over
  // it (which frees the block when released) and the bitmap from the stream. E_FAIL, with the
  // image left empty, for a missing or empty resource, a failed copy or stream, or a bitmap that
  // cannot be made; the last error as an HRESULT when the found resource cannot be loaded.
  HRESULT LoadFromResource(HINSTANCE module, LPCWSTR name, LPCWSTR type);
  // Drops the current image and makes an empty 32-bit bitmap with alpha of that size.
  HRESULT Create(UINT width, UINT height);
  // Drops bitmap and stream.
  void Release();

  UINT GetWidth() const;
  UINT GetHeight() const;
  // Whether a bitmap is held.
  bool IsLoaded() const { return bitmap_ != nullptr; }
  // The bitmap held (null when empty), for reading its pixels; the holder keeps it.
  Gdiplus::Bitmap* GetBitmap() const { return bitmap_; }

  // The source rectangle of the image drawn into the destination, nearest neighbour at half-pixel
  // offsets. E_UNEXPECTED when empty, E_FAIL when the DC takes no drawing or the drawing fails.
  HRESULT DrawRect(HDC dc, const RECT& destination, const RECT& source);
  // The nine-grid: corners of the border widths keep their size, edges stretch along one axis and
  // the centre along both. Each piece is drawn only when its border widths are not 0, the centre
  // always, and a failing piece does not stop the others. E_UNEXPECTED when empty, E_FAIL when
  // the DC takes no drawing.
  HRESULT Draw(HDC dc, const RECT& destination, int left, int top, int right, int bottom);

 private:
  // GDI+ is started for as long as a bitmap is held: a library carries its own copy of the drawing
  // layer, which its host's start does not reach.
  bool StartGdiplus();

  IStream* stream_ = nullptr;
  Gdiplus::Bitmap* bitmap_ = nullptr;
  ULONG_PTR gdiplus_ = 0;
};
