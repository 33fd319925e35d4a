// The page kinds of the item sheet, their value lists and the value of each
// property id.
#include "shellext/propsheets/item_page.h"

#include "platform/com/propvariant.h"
#include "shellext/namespace/item_model.h"
#include "shellext/propsheets/async_properties_list.h"
#include "shellext/propsheets/item_kinds.h"
#include "shellext/propsheets/sheet_strings.h"

namespace item_sheet {

namespace {

namespace p = property_id;

// Creates a value of a worker-thread kind and hands the caller one reference through `out`. Each
// kind has its own class, so the template argument picks the computation, while `id` is passed on
// so the object knows which property it stands for.
template <class Kind>
HRESULT MakeComputed(int id, INSEDirectory* folder, INSEItemArray* items, IAsyncProperty** out) {
  ATL::CComObject<Kind>* value = nullptr;
  if (FAILED(ATL::CComObject<Kind>::CreateInstance(&value)) || !value) return E_OUTOFMEMORY;
  // A CComObject starts with a count of zero, so this reference keeps it alive through Initialize
  // and QueryInterface. On success the count goes 1, 2, then 1 after the Release, and that last
  // one is the caller's; if QueryInterface fails, the same Release destroys the object.
  value->AddRef();
  value->Initialize(id, folder, items);
  const HRESULT hr = value->QueryInterface(IID_IAsyncProperty, reinterpret_cast<void**>(out));
  value->Release();
  return hr;
}

// The counterpart of MakeComputed for values read from a single source object. The reference
// counting is the same; only Initialize differs, taking one IUnknown in place of folder and items.
template <class Kind>
HRESULT MakeAtOnce(int id, IUnknown* source, IAsyncProperty** out) {
  ATL::CComObject<Kind>* value = nullptr;
  if (FAILED(ATL::CComObject<Kind>::CreateInstance(&value)) || !value) return E_OUTOFMEMORY;
  value->AddRef();
  value->Initialize(id, source);
  const HRESULT hr = value->QueryInterface(IID_IAsyncProperty, reinterpret_cast<void**>(out));
  value->Release();
  return hr;
}

}  // namespace

// The two general kinds share one code, so a start code can't be turned back into a page kind.
UINT StartCodeOf(page_kind kind) {
  switch (kind) {
    case general_files:
    case general_folders:
      return start_page::general;
    case permissions:
      return start_page::permissions;
    case links:
      return start_page::links;
    case versions:
      return start_page::versions;
    case sharing:
      return start_page::sharing;
    case sync_backup:
      return start_page::sync_backup;
  }
  // Reached only by a kind with no case above. A new kind needs a case here, in TitleStringOf and
  // in ValueIdsOf; without them it would get the general code and title but an empty value list.
  return start_page::general;
}

UINT TitleStringOf(page_kind kind) {
  switch (kind) {
    case general_files:
    case general_folders:
      return sheet_strings::title_general;
    case permissions:
      return sheet_strings::title_permissions;
    case links:
      return sheet_strings::title_links;
    case versions:
      return sheet_strings::title_versions;
    case sharing:
      return sheet_strings::title_sharing;
    case sync_backup:
      return sheet_strings::title_sync_backup;
  }
  return sheet_strings::title_general;
}

// The lists are built once and returned by reference, so the result stays valid after the call. An
// id may stand in several lists: `access` is in both general lists and in the permissions list.
const std::vector<int>& ValueIdsOf(page_kind kind) {
  static const std::vector<int> none;
  static const std::vector<int> files{
      p::date_modified, p::price, p::password,    p::item_deleted, p::only_common_properties, p::multiple,
      p::items_count,   p::name,  p::type,        p::location,     p::original_location,      p::size,
      p::date_deleted,  p::links, p::description, p::access};
  // Differs from `files` in having the creation date in place of the modification date, and in
  // leaving out price and password.
  static const std::vector<int> folders{
      p::date_created, p::item_deleted, p::only_common_properties, p::multiple, p::items_count,  p::name,
      p::type,         p::location,     p::original_location,      p::size,     p::date_deleted, p::links,
      p::description,  p::access};
  static const std::vector<int> permission_ids{p::access, p::folder_permissions, p::items_count};
  static const std::vector<int> link_ids{p::links, p::links_of_folder};
  static const std::vector<int> version_ids{p::versioning_enabled, p::versions};
  switch (kind) {
    case general_files:
      return files;
    case general_folders:
      return folders;
    case permissions:
      return permission_ids;
    case links:
      return link_ids;
    case versions:
      return version_ids;
    // These pages have no property values, so MakeValueList succeeds for them with an empty list.
    case sharing:
    case sync_backup:
      return none;
  }
  return none;
}

// Maps an id to its class. Every id named in ValueIdsOf needs a case here, since one refused id
// makes MakeValueList fail for the whole page.
HRESULT MakeItemValue(int id, INSEDirectory* folder, INSEItemArray* items, IAsyncProperty** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  switch (id) {
    case p::name:
      return MakeComputed<CAsyncPropGeneralName>(id, folder, items, out);
    case p::location:
      return MakeComputed<CAsyncPropGeneralLocation>(id, folder, items, out);
    case p::type:
      return MakeComputed<CAsyncPropGeneralType>(id, folder, items, out);
    case p::size:
      return MakeComputed<CAsyncPropGeneralSize>(id, folder, items, out);
    case p::date_modified:
      return MakeComputed<CAsyncPropGeneralDateModified>(id, folder, items, out);
    case p::date_created:
      return MakeComputed<CAsyncPropGeneralDateCreated>(id, folder, items, out);
    case p::date_deleted:
      return MakeComputed<CAsyncPropGeneralDateDel>(id, folder, items, out);
    case p::links:
      return MakeComputed<CAsyncPropGeneralLink>(id, folder, items, out);
    case p::links_of_folder:
      return MakeComputed<CAsyncPropGeneralLinksOfDir>(id, folder, items, out);
    case p::access:
      return MakeComputed<CAsyncPropGeneralPerm>(id, folder, items, out);
    case p::folder_permissions:
      return MakeComputed<CAsyncPropGeneralPermOfDir>(id, folder, items, out);
    case p::description:
      return MakeComputed<CAsyncPropGeneralDesc>(id, folder, items, out);
    case p::price:
      return MakeComputed<CAsyncPropGeneralPrice>(id, folder, items, out);
    case p::password:
      return MakeComputed<CAsyncPropGeneralPassword>(id, folder, items, out);
    case p::original_location:
      return MakeComputed<CAsyncPropGeneralOriginalLocation>(id, folder, items, out);
    case p::versions:
      return MakeComputed<CAsyncPropVersions>(id, folder, items, out);
    case p::versioning_enabled:
      return MakeComputed<CAsyncPropVersioningEnabled>(id, folder, items, out);
    // This value reads from the parent folder, while the other three at-once values below read
    // from the selection.
    case p::item_deleted:
      return MakeAtOnce<CAsyncPropGeneralItemDeleted>(id, folder, out);
    case p::only_common_properties:
      return MakeAtOnce<CAsyncPropGeneralOnlyCommonProperties>(id, items, out);
    case p::multiple:
      return MakeAtOnce<CAsyncPropGeneralMultiple>(id, items, out);
    case p::items_count:
      return MakeAtOnce<CAsyncPropGeneralItemsCount>(id, items, out);
    default:
      return E_INVALIDARG;
  }
}

// Makes new value objects at every call, so two pages that both list `access` hold separate
// objects for it. `*out` is set only once the list is complete; any earlier failure leaves it
// null.
HRESULT MakeValueList(page_kind kind, INSEDirectory* folder, INSEItemArray* items, IAsyncPropertyEventHandler* handler,
                      IAsyncPropertiesList** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ATL::CComObject<CAsyncPropertiesList>* list = nullptr;
  if (FAILED(ATL::CComObject<CAsyncPropertiesList>::CreateInstance(&list)) || !list) return E_OUTOFMEMORY;
  // Owns the list while it is filled, so an early return in the loop releases it; Detach then
  // passes this reference to the caller without changing the count.
  ATL::CComPtr<IAsyncPropertiesList> held;
  HRESULT hr = list->QueryInterface(IID_IAsyncPropertiesList, reinterpret_cast<void**>(&held));
  if (FAILED(hr)) return hr;
  for (int id : ValueIdsOf(kind)) {
    ATL::CComPtr<IAsyncProperty> value;
    if (FAILED(hr = MakeItemValue(id, folder, items, &value))) return hr;
    // The handler is attached before the value enters the list, so no value can be fetched from
    // the list without it.
    if (FAILED(hr = value->SetEventHandler(handler))) return hr;
    if (FAILED(hr = held->SetProperty(static_cast<unsigned>(id), value))) return hr;
  }
  *out = held.Detach();
  return S_OK;
}

// Returns the first object that offers the list interface, or null when none does. A null array
// and null entries are accepted.
ATL::CComPtr<IAsyncPropertiesList> FindValueList(IUnknown** objects, ULONG count) {
  ATL::CComPtr<IAsyncPropertiesList> list;
  for (ULONG i = 0; objects && i < count; ++i) {
    if (objects[i] && SUCCEEDED(objects[i]->QueryInterface(IID_IAsyncPropertiesList, reinterpret_cast<void**>(&list))))
      break;
  }
  return list;
}

// False stands for a failure as well as for a flag that is off: a null list, an id the list can't
// supply, a failed GetValue or a value that isn't VT_BOOL all give it.
bool ReadFlag(IAsyncPropertiesList* list, int id) {
  if (!list) return false;
  ATL::CComPtr<IAsyncProperty> value;
  if (FAILED(list->GetProperty(static_cast<unsigned>(id), reinterpret_cast<void**>(&value)))) return false;
  PROPVARIANT v;
  // Sets the variant to VT_EMPTY so that the PropVariantClear below is valid even if GetValue
  // fails without writing to it.
  PropVariantInit(&v);
  // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE and takes any nonzero value as
  // set.
  const bool flag = SUCCEEDED(value->GetValue(&v)) && v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE;
  PropVariantClear(&v);
  return flag;
}

}  // namespace item_sheet
