// The interfaces of thumbnail handlers: the older image extractor, the thumbnail provider with its
// ways of being initialised, and the factory a namespace folder offers for its items.
#pragma once

#include "platform/com/stream.h"
#include "platform/com/unknown.h"
#include "platform/shell/id_list.h"
#include "platform/shell/shell_item.h"
#include "platform/ui/gdi/gdi.h"

// Declares the COM interfaces by which a caller gets a thumbnail bitmap for an item. A namespace
// folder's factory hands out a handler for one child; a provider gets its item or stream through
// an Initialize call first and is then asked for the bitmap. The older extractor instead takes
// size, colour depth and flags in GetLocation, so that call comes before Extract.
struct IBindCtx;

// IExtractImage's flags.
constexpr DWORD IEIFLAG_ASYNC = 0x0001;
constexpr DWORD IEIFLAG_CACHE = 0x0002;
constexpr DWORD IEIFLAG_ASPECT = 0x0004;
constexpr DWORD IEIFLAG_OFFLINE = 0x0008;
constexpr DWORD IEIFLAG_GLEAM = 0x0010;
constexpr DWORD IEIFLAG_SCREEN = 0x0020;
constexpr DWORD IEIFLAG_ORIGSIZE = 0x0040;
constexpr DWORD IEIFLAG_NOSTAMP = 0x0080;
constexpr DWORD IEIFLAG_NOBORDER = 0x0100;
constexpr DWORD IEIFLAG_QUALITY = 0x0200;
constexpr DWORD IEIFLAG_REFRESH = 0x0400;
// A priority value for GetLocation's pdwPriority, not another bit for pdwFlags.
constexpr DWORD IEIT_PRIORITY_NORMAL = 0x10000000;

struct IExtractImage : IUnknown {
  STDMETHOD(GetLocation)(LPWSTR pszPathBuffer, DWORD cch, DWORD* pdwPriority, const SIZE* prgSize, DWORD dwRecClrDepth,
                         DWORD* pdwFlags) PURE;
  STDMETHOD(Extract)(HBITMAP* phBmpThumbnail) PURE;
};
QM_DECLARE_IID(IExtractImage, "BB2E617C-0920-11D1-9A0B-00C04FC2D6C1");
// A reference to the one IID that the line above ties to the type, so the two spellings cannot
// drift apart.
inline constexpr const IID& IID_IExtractImage = win::iid_of<IExtractImage>();

enum WTS_ALPHATYPE { WTSAT_UNKNOWN = 0, WTSAT_RGB = 1, WTSAT_ARGB = 2 };

struct IThumbnailProvider : IUnknown {
  // Takes a size but no source: what to draw must have reached the object earlier, through one of
  // the Initialize interfaces below.
  STDMETHOD(GetThumbnail)(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) PURE;
};
QM_DECLARE_IID(IThumbnailProvider, "E357FCCD-A995-4576-B01F-234630154E96");
inline constexpr const IID& IID_IThumbnailProvider = win::iid_of<IThumbnailProvider>();

struct IInitializeWithItem : IUnknown {
  STDMETHOD(Initialize)(IShellItem* psi, DWORD grfMode) PURE;
};
QM_DECLARE_IID(IInitializeWithItem, "7F73BE3F-FB79-493C-A6C7-7EE14E245841");
inline constexpr const IID& IID_IInitializeWithItem = win::iid_of<IInitializeWithItem>();

struct IInitializeWithStream : IUnknown {
  // Shares its name with IInitializeWithItem's method; a class with both bases has two overloads,
  // told apart by the first parameter.
  STDMETHOD(Initialize)(IStream* pstream, DWORD grfMode) PURE;
};
QM_DECLARE_IID(IInitializeWithStream, "B824B49D-22AC-4161-AC8A-9916E8FA3F7F");
inline constexpr const IID& IID_IInitializeWithStream = win::iid_of<IInitializeWithStream>();

struct IThumbnailHandlerFactory : IUnknown {
  STDMETHOD(GetThumbnailHandler)(PCUITEMID_CHILD pidlChild, IBindCtx* pbc, REFIID riid, void** ppv) PURE;
};
QM_DECLARE_IID(IThumbnailHandlerFactory, "E35B4B2E-00DA-4BC1-9F13-38BC11F5D417");
inline constexpr const IID& IID_IThumbnailHandlerFactory = win::iid_of<IThumbnailHandlerFactory>();
