// Shell items over parsing names: drive and UNC paths, the computer folder and the namespaces
// registered below it (SHCreateItemFromParsingName, IShellItem).
#pragma once

#include <functional>
#include <string>

#include "platform/com/unknown.h"

struct IBindCtx;

using SFGAOF = ULONG;
constexpr SFGAOF SFGAO_STREAM = 0x00400000;
constexpr SFGAOF SFGAO_FILESYSANCESTOR = 0x10000000;
constexpr SFGAOF SFGAO_FOLDER = 0x20000000;
constexpr SFGAOF SFGAO_FILESYSTEM = 0x40000000;

// The two names an item gives: its parsing name from the desktop, and its own name as the user
// edits it when renaming.
enum SIGDN : unsigned int {
  SIGDN_DESKTOPABSOLUTEPARSING = 0x80028000,
  SIGDN_PARENTRELATIVEEDITING = 0x80031001,
};

constexpr HRESULT MK_E_NOOBJECT = static_cast<HRESULT>(0x800401E5);

struct IShellItem : IUnknown {
  // Handlers are not built: E_NOTIMPL.
  STDMETHOD(BindToHandler)(IBindCtx* pbc, REFGUID bhid, REFIID riid, void** ppv) PURE;
  STDMETHOD(GetParent)(IShellItem** ppsi) PURE;
  // The name in task memory (CoTaskMemFree); E_INVALIDARG for another form of name.
  STDMETHOD(GetDisplayName)(SIGDN sigdnName, LPWSTR* ppszName) PURE;
  // The item's attributes within the mask; S_OK when all of the mask's bits are set, else S_FALSE.
  STDMETHOD(GetAttributes)(SFGAOF sfgaoMask, SFGAOF* psfgaoAttribs) PURE;
  // Not built: E_NOTIMPL.
  STDMETHOD(Compare)(IShellItem* psi, DWORD hint, int* piOrder) PURE;
};
QM_DECLARE_IID(IShellItem, "43826D1E-E718-42EE-BC55-A1E261C37BFE");
inline constexpr const IID& IID_IShellItem = win::iid_of<IShellItem>();

// The computer folder, parent of the drives and of the namespaces registered below it.
inline constexpr CLSID CLSID_MyComputer = win::guid_from_text("20D04FE0-3AEA-1069-A2D8-08002B30309D");

// The item a parsing name stands for:
// - "X:\..." and "\\server\share\..." (either separator; a trailing one is dropped): an existing
//   file or folder, else the error of looking for it as HRESULT_FROM_WIN32 (2 or 3);
// - "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}": the computer folder;
// - the computer folder + "\::{CLSID}" [+ "\rest"]: an item of the namespace registered for the
//   class (win::shell::register_namespace), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) without one.
// Identifiers are matched without case and named in their upper-case form. Any other text (a
// relative path, an empty one) gives E_INVALIDARG. The bind context is not used.
HRESULT SHCreateItemFromParsingName(LPCWSTR pszPath, IBindCtx* pbc, REFIID riid, void** ppv);

namespace win::shell {

// One item of a namespace, as the namespace's shell extension describes it.
struct namespace_item {
  std::wstring editing_name;
  SFGAOF attributes = 0;
};

// Describes the item at `rest` below the namespace's root: "" for the root itself, else "\a\b".
// A failure (such as HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) means there is no such item.
using namespace_resolver = std::function<HRESULT(const std::wstring& rest, namespace_item& item)>;

// The class's namespace below the computer folder, replacing one registered before; a null
// resolver takes it away.
void register_namespace(REFCLSID clsid, namespace_resolver resolver);

}  // namespace win::shell
