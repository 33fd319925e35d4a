// The interfaces of shell extensions that add pages to the shell's property sheets: the handler is
// initialised with the selected items, then hands its pages to the shell's callback.
#pragma once

#include "platform/com/unknown.h"
#include "platform/registry/registry.h"
#include "platform/shell/data_object.h"
#include "platform/shell/id_list.h"
#include "platform/ui/controls/property_sheet.h"

struct IShellExtInit : IUnknown {
  // The folder of the selection (null for a sheet), the selected items as an ID-list array in the
  // data object, and the items' class key.
  STDMETHOD(Initialize)(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) PURE;
};
QM_DECLARE_IID(IShellExtInit, "000214E8-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IShellExtInit = win::iid_of<IShellExtInit>();

// The shell's callback for one page: TRUE when it took the page, FALSE when the caller must
// destroy it.
using LPFNSVADDPROPSHEETPAGE = BOOL (*)(HPROPSHEETPAGE, LPARAM);
using LPFNADDPROPSHEETPAGE = LPFNSVADDPROPSHEETPAGE;
using EXPPS = UINT;

struct IShellPropSheetExt : IUnknown {
  STDMETHOD(AddPages)(LPFNSVADDPROPSHEETPAGE pfnAddPage, LPARAM lParam) PURE;
  STDMETHOD(ReplacePage)(EXPPS uPageID, LPFNSVADDPROPSHEETPAGE pfnReplaceWith, LPARAM lParam) PURE;
};
QM_DECLARE_IID(IShellPropSheetExt, "000214E9-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IShellPropSheetExt = win::iid_of<IShellPropSheetExt>();
