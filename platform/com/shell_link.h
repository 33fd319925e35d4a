// The shell link class (CLSID_ShellLink): IShellLinkW and IPersistFile over the layer's link files.
#pragma once

#include "platform/com/activation.h"
#include "platform/com/allocators.h"
#include "platform/com/storage_modes.h"
#include "platform/com/unknown.h"
#include "platform/files/find.h"

// Item ID lists belong to the shell namespace, which is not built: links here hold paths only.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

// GetPath flags. There are no short names, so SLGP_SHORTPATH gives the long path.
constexpr DWORD SLGP_SHORTPATH = 0x1;
constexpr DWORD SLGP_UNCPRIORITY = 0x2;
constexpr DWORD SLGP_RAWPATH = 0x4;

// Resolve flags (the layer never shows a window, nor searches for a moved target).
constexpr DWORD SLR_NO_UI = 0x1;
constexpr DWORD SLR_UPDATE = 0x4;
constexpr DWORD SLR_NOUPDATE = 0x8;
constexpr DWORD SLR_NOSEARCH = 0x10;

// Storage modes of IPersistFile::Load (only their presence is accepted; links load whole) are in
// storage_modes.h.

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWMINNOACTIVE = 7;

struct IShellLinkW : IUnknown {
  STDMETHOD(GetPath)(LPWSTR pszFile, int cch, WIN32_FIND_DATAW* pfd, DWORD fFlags) PURE;
  STDMETHOD(GetIDList)(PIDLIST_ABSOLUTE* ppidl) PURE;
  STDMETHOD(SetIDList)(PCIDLIST_ABSOLUTE pidl) PURE;
  STDMETHOD(GetDescription)(LPWSTR pszName, int cch) PURE;
  STDMETHOD(SetDescription)(LPCWSTR pszName) PURE;
  STDMETHOD(GetWorkingDirectory)(LPWSTR pszDir, int cch) PURE;
  STDMETHOD(SetWorkingDirectory)(LPCWSTR pszDir) PURE;
  STDMETHOD(GetArguments)(LPWSTR pszArgs, int cch) PURE;
  STDMETHOD(SetArguments)(LPCWSTR pszArgs) PURE;
  STDMETHOD(GetHotkey)(WORD* pwHotkey) PURE;
  STDMETHOD(SetHotkey)(WORD wHotkey) PURE;
  STDMETHOD(GetShowCmd)(int* piShowCmd) PURE;
  STDMETHOD(SetShowCmd)(int iShowCmd) PURE;
  STDMETHOD(GetIconLocation)(LPWSTR pszIconPath, int cch, int* piIcon) PURE;
  STDMETHOD(SetIconLocation)(LPCWSTR pszIconPath, int iIcon) PURE;
  STDMETHOD(SetRelativePath)(LPCWSTR pszPathRel, DWORD dwReserved) PURE;
  STDMETHOD(Resolve)(HWND hwnd, DWORD fFlags) PURE;
  STDMETHOD(SetPath)(LPCWSTR pszFile) PURE;
};
QM_DECLARE_IID(IShellLinkW, "000214f9-0000-0000-c000-000000000046");

struct IPersist : IUnknown {
  STDMETHOD(GetClassID)(CLSID* pClassID) PURE;
};
QM_DECLARE_IID(IPersist, "0000010c-0000-0000-c000-000000000046");

struct IPersistFile : IPersist {
  STDMETHOD(IsDirty)() PURE;
  STDMETHOD(Load)(LPCOLESTR pszFileName, DWORD dwMode) PURE;
  STDMETHOD(Save)(LPCOLESTR pszFileName, BOOL fRemember) PURE;
  STDMETHOD(SaveCompleted)(LPCOLESTR pszFileName) PURE;
  STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName) PURE;
};
QM_DECLARE_IID(IPersistFile, "0000010b-0000-0000-c000-000000000046");

inline constexpr const IID& IID_IShellLinkW = win::iid_of<IShellLinkW>();
inline constexpr const IID& IID_IPersist = win::iid_of<IPersist>();
inline constexpr const IID& IID_IPersistFile = win::iid_of<IPersistFile>();
inline constexpr CLSID CLSID_ShellLink = win::guid_from_text("00021401-0000-0000-c000-000000000046");

namespace win::com::detail {

// The class table's entry for the shell link.
HRESULT create_shell_link(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace win::com::detail
