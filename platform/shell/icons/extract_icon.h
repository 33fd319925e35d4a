// Icons extracted from icon locations: IExtractIconW, the shell's default extractor of a module's
// icons, and the extractor of a file type's icon.
#pragma once

#include "platform/com/unknown.h"
#include "platform/ui/gdi/gdi.h"

// GetIconLocation's flags in and out.
constexpr UINT GIL_OPENICON = 0x0001;
constexpr UINT GIL_FORSHELL = 0x0002;
constexpr UINT GIL_ASYNC = 0x0020;
constexpr UINT GIL_DEFAULTICON = 0x0040;
constexpr UINT GIL_FORSHORTCUT = 0x0080;
constexpr UINT GIL_CHECKSHIELD = 0x0200;
constexpr UINT GIL_SIMULATEDOC = 0x0001;
constexpr UINT GIL_PERINSTANCE = 0x0002;
constexpr UINT GIL_PERCLASS = 0x0004;
constexpr UINT GIL_NOTFILENAME = 0x0008;
constexpr UINT GIL_DONTCACHE = 0x0010;

struct IExtractIconW : IUnknown {
  STDMETHOD(GetIconLocation)(UINT uFlags, LPWSTR pszIconFile, UINT cchMax, int* piIndex, UINT* pwFlags) PURE;
  // nIconSize: the large size in the low word, the small size in the high word.
  STDMETHOD(Extract)(LPCWSTR pszFile, UINT nIconIndex, HICON* phiconLarge, HICON* phiconSmall, UINT nIconSize) PURE;
};
QM_DECLARE_IID(IExtractIconW, "000214FA-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IExtractIconW = win::iid_of<IExtractIconW>();

// Extracts the icon at index (from 0; negative: the icon group numbered -index) of the module at
// pszIconFile (loaded for its resources when it is not loaded yet; "shell32.dll" in any folder
// and any case is the layer's stock icons) at the large size (low word of nIconSize) and the
// small size (high word); a size of 0 in both words means SM_CXICON and SM_CXSMICON. Either icon
// pointer may be null. S_OK with new icons the caller destroys; S_FALSE when the module has no
// such icon; E_FAIL for a module that does not exist or does not load (no icon is given).
HRESULT SHDefExtractIconW(LPCWSTR pszIconFile, int iIndex, UINT uFlags, HICON* phiconLarge, HICON* phiconSmall,
                          UINT nIconSize);

// An extractor of the icon the shell shows for a file of that name and attributes (its type's
// "DefaultIcon", a folder's for FILE_ATTRIBUTE_DIRECTORY, else the stock document), without
// reading the file. E_INVALIDARG for a null name.
HRESULT SHCreateFileExtractIconW(LPCWSTR pszFile, DWORD dwFileAttributes, REFIID riid, void** ppv);
