// The directory object picker (CLSID_DsObjectPicker, IDsObjectPicker). No window is shown: each
// InvokeDialog takes the next answer of a script that tests write and hands the chosen accounts
// over in a data object, as the real picker does, under the format "CFSTR_DSOP_DS_SELECTION_LIST".
#pragma once

#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/core/guid.h"
#include "platform/shell/data_object.h"

constexpr ULONG DSOP_SCOPE_FLAG_STARTING_SCOPE = 0x00000001;
constexpr ULONG DSOP_SCOPE_FLAG_WANT_PROVIDER_WINNT = 0x00000002;
constexpr ULONG DSOP_FILTER_USERS = 0x00000002;
constexpr ULONG DSOP_DOWNLEVEL_FILTER_USERS = 0x80000001;
constexpr ULONG DSOP_FLAG_MULTISELECT = 0x00000001;

struct DSOP_UPLEVEL_FILTER_FLAGS {
  ULONG flBothModes;
  ULONG flMixedModeOnly;
  ULONG flNativeModeOnly;
};

struct DSOP_FILTER_FLAGS {
  DSOP_UPLEVEL_FILTER_FLAGS Uplevel;
  ULONG flDownlevel;
};

struct DSOP_SCOPE_INIT_INFO {
  ULONG cbSize;
  ULONG flType;
  ULONG flScope;
  DSOP_FILTER_FLAGS FilterFlags;
  PCWSTR pwzDcName;
  PCWSTR pwzADsPath;
  HRESULT hr;
};
using PDSOP_SCOPE_INIT_INFO = DSOP_SCOPE_INIT_INFO*;

struct DSOP_INIT_INFO {
  ULONG cbSize;
  PCWSTR pwzTargetComputer;
  ULONG cDsScopeInfos;
  PDSOP_SCOPE_INIT_INFO aDsScopeInfos;
  ULONG flOptions;
  ULONG cAttributesToFetch;
  PCWSTR* apwzAttributeNames;
};
using PDSOP_INIT_INFO = DSOP_INIT_INFO*;

struct tagVARIANT;
struct DS_SELECTION {
  PWSTR pwzName;
  PWSTR pwzADsPath;
  PWSTR pwzClass;
  PWSTR pwzUPN;
  tagVARIANT* pvarFetchedAttributes;
  ULONG flScopeType;
};

// A global block: the list, then the texts its items point to.
struct DS_SELECTION_LIST {
  ULONG cItems;
  ULONG cFetchedAttributes;
  DS_SELECTION aDsSelection[1];
};

inline constexpr wchar_t CFSTR_DSOP_DS_SELECTION_LIST[] = L"CFSTR_DSOP_DS_SELECTION_LIST";

struct IDsObjectPicker : IUnknown {
  // Checks and keeps the settings: E_INVALIDARG for a null or short description, no scope, or a
  // scope of the wrong size.
  STDMETHOD(Initialize)(PDSOP_INIT_INFO pInitInfo) PURE;
  // S_OK with a data object holding the chosen items (one unless DSOP_FLAG_MULTISELECT), S_FALSE
  // and a null pointer when the user cancels; E_UNEXPECTED before Initialize.
  STDMETHOD(InvokeDialog)(HWND hwndParent, IDataObject** ppdoSelections) PURE;
};
QM_DECLARE_IID(IDsObjectPicker, "0C87E64E-3B7A-11D2-B9E0-00C04FD8DBF7");
inline constexpr const IID& IID_IDsObjectPicker = win::iid_of<IDsObjectPicker>();
inline constexpr CLSID CLSID_DsObjectPicker = win::guid_from_text("17D6CCD8-3B7B-11D2-B9E0-00C04FD8DBF7");

namespace win::shell {

// One item the user chooses.
struct picked_object {
  std::wstring name, path, class_name, upn;
};
// One showing: cancelled, or the items chosen.
struct object_picker_answer {
  bool cancel = false;
  std::vector<picked_object> items;
};
// What one InvokeDialog was asked and answered.
struct object_picker_record {
  HWND owner = nullptr;
  ULONG options = 0;
  std::vector<DSOP_SCOPE_INIT_INFO> scopes;  // the text pointers are not kept
  HRESULT result = S_FALSE;
};

// Answers for the pickers shown next, appended to those left; without one a picker is cancelled.
void script_object_picker(std::vector<object_picker_answer> answers);
std::vector<object_picker_record> recorded_object_pickers();
// Forgets the record and the answers left.
void reset_object_pickers();

}  // namespace win::shell

namespace win::com::detail {
// The class table's entry for the object picker.
HRESULT create_object_picker(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace win::com::detail
