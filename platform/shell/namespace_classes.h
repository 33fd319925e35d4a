// Namespaces that extensions register under a class: the folder bound for a class item through
// its in-process server, its name and attributes from the registry, and the initialisation a
// folder gets (IPersistFolder3).
#pragma once

#include <string>
#include <vector>

#include "platform/shell/bind_context.h"
#include "platform/shell/shell_folder.h"

struct PERSIST_FOLDER_TARGET_INFO {
  PIDLIST_ABSOLUTE pidlTargetFolder;
  WCHAR szTargetParsingName[MAX_PATH];
  WCHAR szNetworkProvider[MAX_PATH];
  DWORD dwAttributes;
  int csidl;
};

struct IPersistFolder3 : IPersistFolder2 {
  STDMETHOD(InitializeEx)(IBindCtx* pbc, PCIDLIST_ABSOLUTE pidlRoot, const PERSIST_FOLDER_TARGET_INFO* ppfti) PURE;
  STDMETHOD(GetFolderTargetInfo)(PERSIST_FOLDER_TARGET_INFO* ppfti) PURE;
};
QM_DECLARE_IID(IPersistFolder3, "CEF04FDF-FE72-11D2-87A5-00C04F6837CF");
inline constexpr const IID& IID_IPersistFolder3 = win::iid_of<IPersistFolder3>();

namespace win::shell::detail {

// The absolute list of the class item below the computer: the computer item, the class item and
// the terminator.
std::vector<BYTE> class_item_list(REFCLSID clsid);

// The class has an in-process server in HKEY_CLASSES_ROOT (and so a folder to bind).
bool is_registered_class(REFCLSID clsid);
// The class item's name: the user's Explorer\CLSID\{...} default value, else HKEY_CLASSES_ROOT's.
std::wstring registered_class_name(REFCLSID clsid);
// The class's folder over the absolute list of its class item: created in-process, given the list
// through IPersistFolder3::InitializeEx (with the bind context) or else IPersistFolder::Initialize,
// then the site when one is given.
HRESULT bind_registered_class(REFCLSID clsid, PCIDLIST_ABSOLUTE absolute, IBindCtx* pbc, IUnknown* site,
                              IShellFolder** folder);
// The class item's attributes within the mask: ShellFolder\Attributes, and where ShellFolder has
// CallForAttributes, the bits it names as the bound folder answers them for itself.
SFGAOF registered_class_attributes(REFCLSID clsid, PCIDLIST_ABSOLUTE absolute, SFGAOF mask);

}  // namespace win::shell::detail
