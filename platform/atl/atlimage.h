// CImage: an image held as a DIB section, loaded from a stream through GDI+ so that its alpha or
// its palette survives.
#pragma once

#include "platform/com/stream.h"
#include "platform/ui/gdi/dib_section.h"

namespace ATL {

class CImage {
 public:
  CImage() = default;
  ~CImage() { Destroy(); }
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  // Decodes the stream with GDI+ (started once for the process and left running) into a
  // bottom-up DIB section: 32 bits keeping the alpha when the image's format has alpha, the
  // indexed depth with the image's palette as colour table for indexed formats, 32 opaque bits
  // otherwise. E_FAIL when GDI+ cannot decode the stream or the section cannot be made; the image
  // held before is destroyed first.
  HRESULT Load(IStream* stream);
  // Takes over a bitmap made elsewhere, destroying the one held.
  void Attach(HBITMAP bitmap);
  // Hands the bitmap to the caller, who then deletes it.
  HBITMAP Detach();
  void Destroy();
  bool IsNull() const { return bitmap_ == nullptr; }
  operator HBITMAP() const { return bitmap_; }

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  int GetBPP() const { return bpp_; }
  // The address of the image's top row and the step to the next one: negative for bottom-up rows.
  void* GetBits() { return top_row_; }
  int GetPitch() const { return pitch_; }
  // The colour table's size (0 above 8 bits) and a copy of entries from it.
  int GetMaxColorTableEntries() const;
  void GetColorTable(UINT iFirstColor, UINT nColors, RGBQUAD* prgbColors) const;

 private:
  void describe();

  HBITMAP bitmap_ = nullptr;
  int width_ = 0, height_ = 0, bpp_ = 0, pitch_ = 0;
  void* top_row_ = nullptr;
};

}  // namespace ATL
