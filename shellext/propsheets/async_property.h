// The item sheet's property values as pages see them: one value computed and written back on a
// worker thread, the page's event sink, a page's values keyed by property id, and the ids.
#pragma once

#include "platform/com/unknown.h"

struct PROPVARIANT;

struct IAsyncPropertyEventHandler : IUnknown {
  STDMETHOD(OnLoadBegin)(int id) PURE;
  STDMETHOD(OnLoadEnd)(int id) PURE;
  STDMETHOD(OnApplyBegin)(int id) PURE;
  STDMETHOD(OnApplyProgress)(int id, unsigned done, unsigned total) PURE;
  STDMETHOD(OnApplyEnd)(int id) PURE;
  STDMETHOD(OnError)(int id, HRESULT hr) PURE;
};
QM_DECLARE_IID(IAsyncPropertyEventHandler, "C002DDF2-029D-4D49-9D90-ADE95A58459D");
inline constexpr const IID& IID_IAsyncPropertyEventHandler = win::iid_of<IAsyncPropertyEventHandler>();

struct IAsyncProperty : IUnknown {
  STDMETHOD(SetEventHandler)(IAsyncPropertyEventHandler* handler) PURE;
  STDMETHOD(GetId)(int* id) PURE;
  STDMETHOD(GetValue)(PROPVARIANT* value) PURE;
  STDMETHOD(SetValue)(const PROPVARIANT* value) PURE;
  STDMETHOD(IsDirty)() PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Apply)() PURE;
  STDMETHOD(Cancel)() PURE;
};
QM_DECLARE_IID(IAsyncProperty, "ED5E57EF-00BF-499F-B3C7-1431248F8C43");
inline constexpr const IID& IID_IAsyncProperty = win::iid_of<IAsyncProperty>();

struct IAsyncPropertiesList : IUnknown {
  STDMETHOD(SetProperty)(unsigned id, IAsyncProperty* property) PURE;
  STDMETHOD(GetProperty)(unsigned id, void** property) PURE;
  STDMETHOD(CancelAll)() PURE;
};
QM_DECLARE_IID(IAsyncPropertiesList, "DEBF07D0-C3BC-4933-8BC2-F3D5A477D12C");
inline constexpr const IID& IID_IAsyncPropertiesList = win::iid_of<IAsyncPropertiesList>();

// The property ids: the list keys, passed in every event. 18 and 19 are not used.
namespace property_id {
constexpr int name = 0;
constexpr int location = 1;
constexpr int type = 2;
constexpr int size = 3;
constexpr int date_modified = 4;
constexpr int date_created = 5;
constexpr int date_deleted = 6;
constexpr int links = 7;
constexpr int links_of_folder = 8;
constexpr int access = 9;
constexpr int folder_permissions = 10;
constexpr int description = 11;
constexpr int price = 12;
constexpr int password = 13;
constexpr int item_deleted = 14;
constexpr int only_common_properties = 15;
constexpr int multiple = 16;
constexpr int items_count = 17;
constexpr int original_location = 20;
constexpr int versions = 100;
constexpr int versioning_enabled = 101;
}  // namespace property_id
