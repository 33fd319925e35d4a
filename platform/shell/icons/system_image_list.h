// The shell's system image lists: one image per icon location in each of four sizes, shared by
// the whole process, reached as IImageList.
#pragma once

#include <string>

#include "platform/com/unknown.h"
#include "platform/ui/controls/imagelist.h"

struct IMAGELISTDRAWPARAMS;
struct IMAGEINFO;

constexpr UINT ILD_IMAGE = 0x00000020;

constexpr int SHIL_LARGE = 0;
constexpr int SHIL_SMALL = 1;
constexpr int SHIL_EXTRALARGE = 2;
constexpr int SHIL_SYSSMALL = 3;
constexpr int SHIL_JUMBO = 4;
constexpr int SHIL_LAST = SHIL_JUMBO;

struct IImageList : IUnknown {
  STDMETHOD(Add)(HBITMAP hbmImage, HBITMAP hbmMask, int* pi) PURE;
  STDMETHOD(ReplaceIcon)(int i, HICON hicon, int* pi) PURE;
  STDMETHOD(SetOverlayImage)(int iImage, int iOverlay) PURE;
  STDMETHOD(Replace)(int i, HBITMAP hbmImage, HBITMAP hbmMask) PURE;
  STDMETHOD(AddMasked)(HBITMAP hbmImage, COLORREF crMask, int* pi) PURE;
  STDMETHOD(Draw)(IMAGELISTDRAWPARAMS* pimldp) PURE;
  STDMETHOD(Remove)(int i) PURE;
  STDMETHOD(GetIcon)(int i, UINT flags, HICON* picon) PURE;
  STDMETHOD(GetImageInfo)(int i, IMAGEINFO* pImageInfo) PURE;
  STDMETHOD(Copy)(int iDst, IUnknown* punkSrc, int iSrc, UINT uFlags) PURE;
  STDMETHOD(Merge)(int i1, IUnknown* punk2, int i2, int dx, int dy, REFIID riid, void** ppv) PURE;
  STDMETHOD(Clone)(REFIID riid, void** ppv) PURE;
  STDMETHOD(GetImageRect)(int i, RECT* prc) PURE;
  STDMETHOD(GetIconSize)(int* cx, int* cy) PURE;
  STDMETHOD(SetIconSize)(int cx, int cy) PURE;
  STDMETHOD(GetImageCount)(int* pi) PURE;
  STDMETHOD(SetImageCount)(UINT uNewCount) PURE;
  STDMETHOD(SetBkColor)(COLORREF clrBk, COLORREF* pclr) PURE;
  STDMETHOD(GetBkColor)(COLORREF* pclr) PURE;
  STDMETHOD(BeginDrag)(int iTrack, int dxHotspot, int dyHotspot) PURE;
  STDMETHOD(EndDrag)() PURE;
  STDMETHOD(DragEnter)(HWND hwndLock, int x, int y) PURE;
  STDMETHOD(DragLeave)(HWND hwndLock) PURE;
  STDMETHOD(DragMove)(int x, int y) PURE;
  STDMETHOD(SetDragCursorImage)(IUnknown* punk, int iDrag, int dxHotspot, int dyHotspot) PURE;
  STDMETHOD(DragShowNolock)(BOOL fShow) PURE;
  STDMETHOD(GetDragImage)(POINT* ppt, POINT* pptHotspot, REFIID riid, void** ppv) PURE;
  STDMETHOD(GetItemFlags)(int i, DWORD* dwFlags) PURE;
  STDMETHOD(GetOverlayImage)(int iOverlay, int* piIndex) PURE;
};
QM_DECLARE_IID(IImageList, "46EB5926-582E-4017-9FDF-E8998DAA0950");
inline constexpr const IID& IID_IImageList = win::iid_of<IImageList>();

// The process's system image list of that size: SHIL_SMALL and SHIL_SYSSMALL 16, SHIL_LARGE 32,
// SHIL_EXTRALARGE 48, SHIL_JUMBO 256 pixels. Every list holds the same icons at the same
// indexes. The lists live as long as the process; E_INVALIDARG for another size, E_NOINTERFACE
// for an interface other than IImageList or IUnknown.
HRESULT SHGetImageList(int iImageList, REFIID riid, void** ppvObj);

namespace win::shell {

// The system lists' index of an icon location ("module,index": an index from 0, or -id for the
// icon group numbered id), added to every list at its first use; one index per location (compared
// without case) for the process's life. -1 with the last error when the module or icon does not
// exist. Locations in "shell32.dll" (any folder, any case) are the layer's stock icons.
int system_icon_index(const std::wstring& module, int index);
// The system list of that SHIL_ size as an image-list handle (what SHGetFileInfoW answers for
// SHGFI_SYSICONINDEX), or null for another size.
HIMAGELIST system_image_list(int shil);
// The layer's stock icon of "shell32.dll" as a new icon of that size, or null with
// ERROR_RESOURCE_NAME_NOT_FOUND: indexes 0 to 34, ids 1 to 33, 246 and 267.
HICON stock_icon(int index, int size);

}  // namespace win::shell
