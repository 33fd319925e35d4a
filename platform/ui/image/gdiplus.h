// The GDI+ subset: start-up, bitmaps from streams, sizes and GDI bitmaps, drawing them through a
// Graphics on a DC or on another bitmap with the interpolation and pixel offset modes, and direct
// access to their pixels. The Gdip* functions hold the behaviour; the Gdiplus classes wrap them.
#pragma once

#include "platform/com/stream.h"
#include "platform/ui/gdi/gdi.h"

struct HPALETTE__;
using HPALETTE = HPALETTE__*;

namespace Gdiplus {

using REAL = float;
using ARGB = DWORD;
using PixelFormat = INT;

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};

enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3, UnitInch = 4, UnitDocument = 5, UnitMillimeter = 6 };

enum InterpolationMode {
  InterpolationModeInvalid = -1,
  InterpolationModeDefault = 0,
  InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7,
};

enum PixelOffsetMode {
  PixelOffsetModeInvalid = -1,
  PixelOffsetModeDefault = 0,
  PixelOffsetModeHighSpeed = 1,
  PixelOffsetModeHighQuality = 2,
  PixelOffsetModeNone = 3,
  PixelOffsetModeHalf = 4,
};

enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };

constexpr PixelFormat PixelFormatIndexed = 0x00010000;
constexpr PixelFormat PixelFormatAlpha = 0x00040000;
constexpr PixelFormat PixelFormat1bppIndexed = 0x00030101;
constexpr PixelFormat PixelFormat4bppIndexed = 0x00030402;
constexpr PixelFormat PixelFormat8bppIndexed = 0x00030803;
constexpr PixelFormat PixelFormat16bppRGB555 = 0x00021005;
constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;
constexpr PixelFormat PixelFormat48bppRGB = 0x0010300C;
constexpr PixelFormat PixelFormat64bppARGB = 0x0034400D;

enum PaletteFlags { PaletteFlagsHasAlpha = 1, PaletteFlagsGrayScale = 2, PaletteFlagsHalftone = 4 };

struct ColorPalette {
  UINT Flags;
  UINT Count;
  ARGB Entries[1];
};

using DebugEventProc = void (*)(int level, char* message);
using NotificationHookProc = Status (*)(ULONG_PTR* token);
using NotificationUnhookProc = void (*)(ULONG_PTR token);
using DrawImageAbort = BOOL (*)(void* data);

struct GdiplusStartupInput {
  UINT32 GdiplusVersion = 1;
  DebugEventProc DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};

struct GdiplusStartupOutput {
  NotificationHookProc NotificationHook = nullptr;
  NotificationUnhookProc NotificationUnhook = nullptr;
};

struct Rect {
  INT X = 0, Y = 0, Width = 0, Height = 0;
  Rect() = default;
  Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
};

struct RectF {
  REAL X = 0, Y = 0, Width = 0, Height = 0;
  RectF() = default;
  RectF(REAL x, REAL y, REAL width, REAL height) : X(x), Y(y), Width(width), Height(height) {}
};

class Color {
 public:
  Color() = default;
  Color(BYTE r, BYTE g, BYTE b) : argb_(0xFF000000u | ARGB(r) << 16 | ARGB(g) << 8 | b) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(ARGB(a) << 24 | ARGB(r) << 16 | ARGB(g) << 8 | b) {}
  explicit Color(ARGB argb) : argb_(argb) {}
  ARGB GetValue() const { return argb_; }
  void SetValue(ARGB argb) { argb_ = argb; }
  BYTE GetA() const { return BYTE(argb_ >> 24); }
  BYTE GetR() const { return BYTE(argb_ >> 16); }
  BYTE GetG() const { return BYTE(argb_ >> 8); }
  BYTE GetB() const { return BYTE(argb_); }

 private:
  ARGB argb_ = 0xFF000000u;
};

struct BitmapData {
  UINT Width = 0;
  UINT Height = 0;
  INT Stride = 0;
  Gdiplus::PixelFormat PixelFormat = 0;
  void* Scan0 = nullptr;
  UINT_PTR Reserved = 0;
};

// The flat API's object types: opaque to callers, made only by the Gdip* functions.
class GpImage {
 public:
  virtual ~GpImage() = default;

 protected:
  GpImage() = default;
};
class GpBitmap : public GpImage {
 protected:
  GpBitmap() = default;
};
class GpGraphics;
class GpImageAttributes;
class ImageAttributes;

}  // namespace Gdiplus

using GpStatus = Gdiplus::Status;
using GpUnit = Gdiplus::Unit;
using GpRect = Gdiplus::Rect;
using GpImage = Gdiplus::GpImage;
using GpBitmap = Gdiplus::GpBitmap;
using GpGraphics = Gdiplus::GpGraphics;
using GpImageAttributes = Gdiplus::GpImageAttributes;

// Every function but GdiplusStartup, GdiplusShutdown, GdipDisposeImage and GdipDeleteGraphics
// answers GdiplusNotInitialized while no start-up is in force, and InvalidParameter for null
// objects or out pointers.

// Versions 1 to 3; a suppressed background thread needs the output (its hooks do nothing here).
// Start-ups count: the library stays up until each has been shut down.
GpStatus GdiplusStartup(ULONG_PTR* token, const Gdiplus::GdiplusStartupInput* input, Gdiplus::GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// Reads the stream from its position to its end and decodes it at once (the stream is not kept):
// PNG, JPEG, BMP or ICO. A stream no decoder knows gives UnknownImageFormat, damaged data
// InvalidParameter, dimensions past the decoders' caps OutOfMemory; no bitmap is made then.
GpStatus GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
// A bitmap of that size, zero-filled (transparent black; black in the formats without alpha), in
// 24bppRGB, 32bppRGB, 32bppARGB or 32bppPARGB. Only null scan0 is supported (NotImplemented
// otherwise: the bitmap never wraps the caller's memory).
GpStatus GdipCreateBitmapFromScan0(INT width, INT height, INT stride, Gdiplus::PixelFormat format, BYTE* scan0,
                                   GpBitmap** bitmap);
// A copy of a GDI bitmap's pixels, as 32bppRGB.
GpStatus GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE hpal, GpBitmap** bitmap);
// A new GDI bitmap of the image drawn over the background colour; its pixels are 0xAARRGGBB with
// premultiplied alpha (opaque where the background is).
GpStatus GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* hbmReturn, Gdiplus::ARGB background);
GpStatus GdipDisposeImage(GpImage* image);
GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus GdipGetImageHeight(GpImage* image, UINT* height);
// The format the file was read in, as far as its pixels allow: 24bppRGB for RGB without alpha,
// 32bppARGB with alpha (also a colour key or an icon's mask), 32bppRGB for 32-bit BMPs without
// alpha, the indexed formats for palettes and greys, 48bppRGB and 64bppARGB for 16-bit channels.
GpStatus GdipGetImagePixelFormat(GpImage* image, Gdiplus::PixelFormat* format);
// The bytes a ColorPalette of the image's palette takes: its two counts and Count entries (at least
// one entry's room, for an image without a palette, whose Count is 0).
GpStatus GdipGetImagePaletteSize(GpImage* image, INT* size);
// The palette of an indexed image (Flags: PaletteFlagsHasAlpha when an entry is not opaque,
// PaletteFlagsGrayScale for a grey ramp); Count 0 for other images. InvalidParameter when size is
// below what GdipGetImagePaletteSize gives.
GpStatus GdipGetImagePalette(GpImage* image, Gdiplus::ColorPalette* palette, INT size);
GpStatus GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, Gdiplus::ARGB* color);
GpStatus GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, Gdiplus::ARGB color);
// Hands out the rectangle's pixels (the whole bitmap for null) converted to 24bppRGB, 32bppRGB,
// 32bppARGB or 32bppPARGB, or an indexed bitmap's entries in its own indexed format (rows of
// packed entries, the first pixel in the highest bits of its byte), InvalidParameter for other
// formats or a rectangle outside the bitmap; a colour written into an indexed bitmap (here or by
// SetPixel) becomes its nearest palette entry;
// with ImageLockModeWrite UnlockBits converts them back. ImageLockModeUserInputBuf uses the
// caller's Scan0 and Stride. A bitmap is locked once at a time (WrongState), and is not drawn
// from or into while locked (WrongState).
GpStatus GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, Gdiplus::PixelFormat format,
                            Gdiplus::BitmapData* lockedData);
GpStatus GdipBitmapUnlockBits(GpBitmap* bitmap, Gdiplus::BitmapData* lockedData);

// A Graphics drawing into the bitmap selected into a memory DC, at the DC's viewport origin; it
// draws nothing into a DC that has no pixels. OutOfMemory for a DC that does not exist.
GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics);
// A Graphics drawing into a bitmap; the bitmap must outlive it. OutOfMemory for an indexed bitmap.
GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
GpStatus GdipDeleteGraphics(GpGraphics* graphics);
GpStatus GdipSetInterpolationMode(GpGraphics* graphics, Gdiplus::InterpolationMode mode);
GpStatus GdipGetInterpolationMode(GpGraphics* graphics, Gdiplus::InterpolationMode* mode);
GpStatus GdipSetPixelOffsetMode(GpGraphics* graphics, Gdiplus::PixelOffsetMode mode);
GpStatus GdipGetPixelOffsetMode(GpGraphics* graphics, Gdiplus::PixelOffsetMode* mode);
// Draws the source rectangle of the image (pixels; other units NotImplemented) into the destination
// rectangle, blending by the image's alpha. Without half-pixel offset pixel centres sit on whole
// coordinates, so scaled images lose half a source pixel at their edges, as they do on Windows;
// PixelOffsetModeHalf (and HighQuality) puts them at half coordinates, so that nearest-neighbour
// scaling by a whole factor repeats each pixel exactly. Nearest neighbour (5), bilinear (default,
// 1, 3, 6) and bicubic (2, 4, 7). A DC with a recorder logs the call as "DrawImage" with both
// rectangles. Image attributes and the abort callback are not supported (NotImplemented when given).
GpStatus GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, Gdiplus::REAL dstx, Gdiplus::REAL dsty,
                               Gdiplus::REAL dstwidth, Gdiplus::REAL dstheight, Gdiplus::REAL srcx, Gdiplus::REAL srcy,
                               Gdiplus::REAL srcwidth, Gdiplus::REAL srcheight, GpUnit srcUnit,
                               const GpImageAttributes* imageAttributes, Gdiplus::DrawImageAbort callback,
                               void* callbackData);
GpStatus GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT dstx, INT dsty, INT dstwidth, INT dstheight,
                                INT srcx, INT srcy, INT srcwidth, INT srcheight, GpUnit srcUnit,
                                const GpImageAttributes* imageAttributes, Gdiplus::DrawImageAbort callback,
                                void* callbackData);
// The whole image into the rectangle.
GpStatus GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height);
// The whole image at its size in pixels.
GpStatus GdipDrawImageI(GpGraphics* graphics, GpImage* image, INT x, INT y);

namespace Gdiplus {

class Image {
 public:
  virtual ~Image() { GdipDisposeImage(nativeImage); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  UINT GetWidth() {
    UINT width = 0;
    SetStatus(GdipGetImageWidth(nativeImage, &width));
    return width;
  }
  UINT GetHeight() {
    UINT height = 0;
    SetStatus(GdipGetImageHeight(nativeImage, &height));
    return height;
  }
  PixelFormat GetPixelFormat() {
    PixelFormat format = 0;
    SetStatus(GdipGetImagePixelFormat(nativeImage, &format));
    return format;
  }
  INT GetPaletteSize() {
    INT size = 0;
    SetStatus(GdipGetImagePaletteSize(nativeImage, &size));
    return size;
  }
  Status GetPalette(ColorPalette* palette, INT size) { return SetStatus(GdipGetImagePalette(nativeImage, palette, size)); }
  // The status of the last call, or of the construction; reading it does not reset it.
  Status GetLastStatus() const { return lastResult; }

 protected:
  Image() = default;
  Status SetStatus(Status status) {
    if (status != Ok) lastResult = status;
    return status;
  }

  GpImage* nativeImage = nullptr;
  Status lastResult = Ok;

  friend class Graphics;
};

class Bitmap : public Image {
 public:
  explicit Bitmap(IStream* stream, BOOL useEmbeddedColorManagement = FALSE) {
    (void)useEmbeddedColorManagement;
    GpBitmap* bitmap = nullptr;
    lastResult = GdipCreateBitmapFromStream(stream, &bitmap);
    nativeImage = reinterpret_cast<GpImage*>(bitmap);
  }
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB) {
    GpBitmap* bitmap = nullptr;
    lastResult = GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &bitmap);
    nativeImage = reinterpret_cast<GpImage*>(bitmap);
  }
  Bitmap(HBITMAP hbm, HPALETTE hpal) {
    GpBitmap* bitmap = nullptr;
    lastResult = GdipCreateBitmapFromHBITMAP(hbm, hpal, &bitmap);
    nativeImage = reinterpret_cast<GpImage*>(bitmap);
  }
  static Bitmap* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE) {
    return new Bitmap(stream, useEmbeddedColorManagement);
  }
  static Bitmap* FromHBITMAP(HBITMAP hbm, HPALETTE hpal) { return new Bitmap(hbm, hpal); }

  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* lockedData) {
    return SetStatus(GdipBitmapLockBits(native(), rect, flags, format, lockedData));
  }
  Status UnlockBits(BitmapData* lockedData) { return SetStatus(GdipBitmapUnlockBits(native(), lockedData)); }
  Status GetHBITMAP(const Color& colorBackground, HBITMAP* hbmReturn) {
    return SetStatus(GdipCreateHBITMAPFromBitmap(native(), hbmReturn, colorBackground.GetValue()));
  }
  Status GetPixel(INT x, INT y, Color* color) {
    ARGB argb = 0;
    Status status = SetStatus(GdipBitmapGetPixel(native(), x, y, &argb));
    if (status == Ok && color) color->SetValue(argb);
    return status;
  }
  Status SetPixel(INT x, INT y, const Color& color) { return SetStatus(GdipBitmapSetPixel(native(), x, y, color.GetValue())); }

 private:
  GpBitmap* native() const { return reinterpret_cast<GpBitmap*>(nativeImage); }
};

class Graphics {
 public:
  explicit Graphics(HDC hdc) { lastResult = GdipCreateFromHDC(hdc, &nativeGraphics); }
  explicit Graphics(Image* image) {
    lastResult = image ? GdipGetImageGraphicsContext(image->nativeImage, &nativeGraphics) : InvalidParameter;
  }
  static Graphics* FromHDC(HDC hdc) { return new Graphics(hdc); }
  static Graphics* FromImage(Image* image) { return new Graphics(image); }
  ~Graphics() { GdipDeleteGraphics(nativeGraphics); }
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Status SetInterpolationMode(InterpolationMode mode) { return SetStatus(GdipSetInterpolationMode(nativeGraphics, mode)); }
  InterpolationMode GetInterpolationMode() {
    InterpolationMode mode = InterpolationModeInvalid;
    SetStatus(GdipGetInterpolationMode(nativeGraphics, &mode));
    return mode;
  }
  Status SetPixelOffsetMode(PixelOffsetMode mode) { return SetStatus(GdipSetPixelOffsetMode(nativeGraphics, mode)); }
  PixelOffsetMode GetPixelOffsetMode() {
    PixelOffsetMode mode = PixelOffsetModeInvalid;
    SetStatus(GdipGetPixelOffsetMode(nativeGraphics, &mode));
    return mode;
  }

  Status DrawImage(Image* image, INT x, INT y) { return SetStatus(GdipDrawImageI(nativeGraphics, native(image), x, y)); }
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height) {
    return SetStatus(GdipDrawImageRectI(nativeGraphics, native(image), x, y, width, height));
  }
  Status DrawImage(Image* image, const Rect& destRect) { return DrawImage(image, destRect.X, destRect.Y, destRect.Width, destRect.Height); }
  Status DrawImage(Image* image, const Rect& destRect, INT srcx, INT srcy, INT srcwidth, INT srcheight, Unit srcUnit,
                   const ImageAttributes* imageAttributes = nullptr, DrawImageAbort callback = nullptr,
                   void* callbackData = nullptr) {
    return SetStatus(GdipDrawImageRectRectI(nativeGraphics, native(image), destRect.X, destRect.Y, destRect.Width,
                                            destRect.Height, srcx, srcy, srcwidth, srcheight, srcUnit,
                                            reinterpret_cast<const GpImageAttributes*>(imageAttributes), callback,
                                            callbackData));
  }
  Status DrawImage(Image* image, const RectF& destRect, REAL srcx, REAL srcy, REAL srcwidth, REAL srcheight, Unit srcUnit,
                   const ImageAttributes* imageAttributes = nullptr, DrawImageAbort callback = nullptr,
                   void* callbackData = nullptr) {
    return SetStatus(GdipDrawImageRectRect(nativeGraphics, native(image), destRect.X, destRect.Y, destRect.Width,
                                           destRect.Height, srcx, srcy, srcwidth, srcheight, srcUnit,
                                           reinterpret_cast<const GpImageAttributes*>(imageAttributes), callback,
                                           callbackData));
  }

  Status GetLastStatus() const { return lastResult; }

 private:
  static GpImage* native(Image* image) { return image ? image->nativeImage : nullptr; }
  Status SetStatus(Status status) {
    if (status != Ok) lastResult = status;
    return status;
  }

  GpGraphics* nativeGraphics = nullptr;
  Status lastResult = Ok;
};

}  // namespace Gdiplus
