// The kinds of the item sheet's property values: their computations from the selected items and
// their write-backs.
#include "shellext/propsheets/item_kinds.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "client/vfs/entry_points.h"
#include "platform/com/allocators.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/property_store.h"
#include "platform/shell/shell_item.h"
#include "platform/ui/core/window.h"
#include "shellext/namespace/item_model.h"
#include "shellext/propsheets/sheet_strings.h"
#include "shellutils/shellutils.h"
#include "utils/text_conversion.h"

namespace {

// Works out what the sheet shows about the selection and carries edits back to the items. The
// LoadValue methods read the items, their folder or the account, pack the result into a
// PROPVARIANT and hand it to StoreValue. The SaveValue methods take their own copy of the edited
// value, write it to the items and report through FireApplyProgress. Interruption points in that
// work can throw, so allocations are held by scope objects or freed in a catch. The classes on
// CAsyncPropSynchronousBase bypass all this: their GetValue answers at once from the source that
// Initialize must have stored before.
constexpr DWORD k_trash_flags = nse_folder_flags::trash | nse_folder_flags::virtual_folder;  // 0x10001000
// Any one of these four bits in a requested access value asks for the whole subtree. They are
// instructions to SaveValue and are masked off before the value reaches an item.
constexpr int k_tree_bits = 0xF000;
constexpr PROPERTYKEY k_date_created = win::shell::detail::key("B725F130-47EF-101A-A5F1-02608C9EEBAC", 15);
constexpr PROPERTYKEY k_date_deleted = win::shell::detail::key("BCA39617-1148-4922-B920-A353DC561CA1", 100);

// A text handed out by an item call, freed at the end of its scope.
struct task_text {
  LPWSTR p = nullptr;
  task_text() = default;
  task_text(const task_text&) = delete;
  task_text& operator=(const task_text&) = delete;
  ~task_text() { CoTaskMemFree(p); }
  // Hands out the raw slot without freeing what it holds, so each object takes one text only; a
  // second put() would leak the first.
  LPWSTR* put() { return &p; }
  std::wstring str() const { return p ? std::wstring(p) : std::wstring(); }
};

// A PROPVARIANT cleared at the end of its scope.
struct scoped_value : PROPVARIANT {
  // Starts as VT_EMPTY, so the destructor's PropVariantClear has nothing to free when a function
  // returns before filling it. Copying is deleted because two copies would free the same pointer.
  scoped_value() { PropVariantInit(this); }
  scoped_value(const scoped_value&) = delete;
  scoped_value& operator=(const scoped_value&) = delete;
  ~scoped_value() { PropVariantClear(this); }
};

template <class I>
HRESULT ItemAt(INSEItemArray* items, UINT index, I** out) {
  *out = nullptr;
  return items->GetAt(index, win::iid_of<I>(), reinterpret_cast<void**>(out));
}

HRESULT CountOf(INSEItemArray* items, UINT* count) {
  *count = 0;
  // A missing selection is an error, while an empty one succeeds with 0; callers treat the two
  // differently.
  if (!items) return E_UNEXPECTED;
  return items->GetCount(count);
}

// The count, which must be exactly one.
HRESULT RequireOne(INSEItemArray* items) {
  UINT count = 0;
  if (HRESULT hr = CountOf(items, &count); FAILED(hr)) return hr;
  // An empty selection fails here just as one of two or more does, so callers may use index 0
  // without another check.
  return count == 1 ? S_OK : E_FAIL;
}

// Overwrites out without clearing it, so it must not hold anything yet. The type is set only after
// the copy succeeded; on failure out stays VT_EMPTY and clearing it frees nothing. SHStrDupW
// allocates with the COM task allocator, which is what PropVariantClear expects.
HRESULT TextValue(const std::wstring& text, PROPVARIANT* out) {
  PropVariantInit(out);
  if (HRESULT hr = SHStrDupW(text.c_str(), &out->pwszVal); FAILED(hr)) return hr;
  out->vt = VT_LPWSTR;
  return S_OK;
}

HRESULT TextsValue(const std::vector<std::wstring>& texts, PROPVARIANT* out) {
  PropVariantInit(out);
  // An empty list still gets room for one element, so the pointer is real and a null result can
  // only mean that memory ran out.
  auto** elements = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * (texts.empty() ? 1 : texts.size())));
  if (!elements) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (FAILED(SHStrDupW(texts[i].c_str(), &elements[i]))) {
      // Only the elements before i were allocated; the rest of the array is uninitialized and must
      // not be freed. If the third text fails, i is 2 and elements 0 and 1 are released.
      for (std::size_t j = 0; j < i; ++j) CoTaskMemFree(elements[j]);
      CoTaskMemFree(elements);
      return E_OUTOFMEMORY;
    }
  }
  // The type is set last, once every element is valid, because from here on PropVariantClear frees
  // each string and then the array.
  out->vt = VT_VECTOR | VT_LPWSTR;
  out->calpwstr.cElems = static_cast<ULONG>(texts.size());
  out->calpwstr.pElems = elements;
  return S_OK;
}

HRESULT IntsValue(const std::vector<LONG>& numbers, PROPVARIANT* out) {
  PropVariantInit(out);
  auto* elements = static_cast<LONG*>(CoTaskMemAlloc(sizeof(LONG) * (numbers.empty() ? 1 : numbers.size())));
  if (!elements) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < numbers.size(); ++i) elements[i] = numbers[i];
  out->vt = VT_VECTOR | VT_I4;
  out->cal.cElems = static_cast<ULONG>(numbers.size());
  out->cal.pElems = elements;
  return S_OK;
}

// Sets only the type; the caller must fill the matching field right after, as PropVariantInit has
// left it zero.
HRESULT ScalarValue(VARTYPE vt, PROPVARIANT* out) {
  PropVariantInit(out);
  out->vt = vt;
  return S_OK;
}

// The item's date under the key as the user's date text; "Unknown" when the item has none.
HRESULT DateText(INSEItemArray* items, const PROPERTYKEY& key, std::wstring* text) {
  ATL::CComPtr<INSEItem> item;
  if (HRESULT hr = ItemAt(items, 0, &item); FAILED(hr)) return hr;
  scoped_value date;
  // A failed read and a value of another type both count as no date. The caller then gets the word
  // for it with S_OK, so the page shows a text and not a failed value.
  if (FAILED(item->GetDetailsEx(&key, &date)) || date.vt != VT_DATE) {
    *text = sheet_strings::text(sheet_strings::unknown);
    return S_OK;
  }
  task_text shown;
  if (HRESULT hr = ShellUtils::DateToString(date.date, shown.put()); FAILED(hr)) return hr;
  *text = shown.str();
  return S_OK;
}

HRESULT FolderFlags(IUnknown* folder, DWORD* flags) {
  *flags = 0;
  if (!folder) return E_UNEXPECTED;
  ATL::CComPtr<INSEDirectory> directory;
  if (HRESULT hr = folder->QueryInterface(IID_INSEDirectory, reinterpret_cast<void**>(&directory)); FAILED(hr))
    return hr;
  return directory->GetFolderFlags(flags);
}

// One item's value through the getter; texts the item hands out arrive as std::wstring.
template <class I, class Get, class T>
HRESULT Fetch(I* item, Get get, T* value) {
  return (item->*get)(value);
}

// Chosen over the general template when the target is a std::wstring. The item allocates the text,
// task_text frees it, and the getter's result is returned only after the copy was made.
template <class I, class Get>
HRESULT Fetch(I* item, Get get, std::wstring* value) {
  task_text text;
  HRESULT hr = (item->*get)(text.put());
  *value = text.str();
  return hr;
}

// The value all selected items share: *common holds the first item's and *mixed says whether
// another differs. An empty selection leaves *common as the caller set it.
template <class I, class Get, class T>
HRESULT CommonValue(INSEItemArray* items, Get get, T* common, bool* mixed, UINT* count) {
  *mixed = false;
  if (HRESULT hr = CountOf(items, count); FAILED(hr)) return hr;
  for (UINT i = 0; i < *count; ++i) {
    // Throws boost::thread_interrupted when the thread was asked to stop, which is how a long walk
    // over many items ends early. Everything held at this point must be released by destructors.
    boost::this_thread::interruption_point();
    ATL::CComPtr<I> item;
    if (HRESULT hr = ItemAt(items, i, &item); FAILED(hr)) return hr;
    T value{};
    if (HRESULT hr = Fetch(item.p, get, &value); FAILED(hr)) return hr;
    // The first item sets the reference and the first different one ends the walk. With 5, 5, 7, 5
    // the third item sets *mixed and the fourth is never read. *common still holds 5 then, so
    // callers must look at *mixed before using it.
    if (i == 0) {
      *common = value;
    } else if (!(value == *common)) {
      *mixed = true;
      break;
    }
  }
  return S_OK;
}

// The value all selected items share as a scalar of type vt in the given field; `mixed` when two
// differ, `none` for an empty selection.
template <class I, class Get, class T, class F>
HRESULT CommonScalar(INSEItemArray* items, Get get, T none, T mixed, VARTYPE vt, F PROPVARIANT::*field,
                     PROPVARIANT* out) {
  UINT count = 0;
  T common = none;
  bool differ = false;
  if (HRESULT hr = CommonValue<I>(items, get, &common, &differ, &count); FAILED(hr)) return hr;
  ScalarValue(vt, out);
  // For prices, called with none 0.0 and mixed -1.0, the selection 2.5, 2.5 gives 2.5, the
  // selection 2.5, 3.0 gives -1.0 and an empty one gives 0.0.
  out->*field = differ ? mixed : common;
  return S_OK;
}

// Writes to each selected item in turn, telling the page how far it has got before the first and
// after each; the first failure ends the walk.
template <class I, class Progress, class Apply>
HRESULT ApplyToEach(INSEItemArray* items, Progress progress, Apply apply) {
  UINT count = 0;
  if (HRESULT hr = CountOf(items, &count); FAILED(hr)) return hr;
  progress(0, count);
  for (UINT k = 0; k < count; ++k) {
    boost::this_thread::interruption_point();
    ATL::CComPtr<I> item;
    if (HRESULT hr = ItemAt(items, k, &item); FAILED(hr)) return hr;
    // Nothing is rolled back: when the third of five items fails, the first two keep the new value
    // and the last two are untouched. The index and count go to the callback so that it can report
    // finer progress within one item.
    if (HRESULT hr = apply(item, k, count); FAILED(hr)) return hr;
    progress(k + 1, count);
  }
  return S_OK;
}

}  // namespace

// ---- 0: name ------------------------------------------------------------------------------------

HRESULT CAsyncPropGeneralName::LoadValue() {
  UINT count = 0;
  if (HRESULT hr = CountOf(items, &count); FAILED(hr)) return hr;
  std::wstring text;
  // One item shows its own name; any other count shows a summary. Two files and a folder give the
  // numbers 2 and 1, in the order files, folders that the format call passes, and an empty
  // selection gives 0 and 0.
  if (count == 1) {
    ATL::CComPtr<INSEItem> item;
    if (HRESULT hr = ItemAt(items, 0, &item); FAILED(hr)) return hr;
    task_text name;
    if (HRESULT hr = item->GetDisplayName(name.put()); FAILED(hr)) return hr;
    text = name.str();
  } else {
    int files = 0, folders = 0;
    for (UINT i = 0; i < count; ++i) {
      boost::this_thread::interruption_point();
      ATL::CComPtr<INSEItem> item;
      if (HRESULT hr = ItemAt(items, i, &item); FAILED(hr)) return hr;
      BOOL folder = FALSE;
      if (HRESULT hr = item->IsFolder(&folder); FAILED(hr)) return hr;
      ++(folder ? folders : files);
    }
    text = sheet_strings::format(sheet_strings::files_and_folders, files, folders);
  }
  scoped_value out;
  if (HRESULT hr = TextValue(text, &out); FAILED(hr)) return hr;
  return StoreValue(out);
}

HRESULT CAsyncPropGeneralName::SaveValue() {
  scoped_value name;
  // The edited name is asked for as a BSTR although LoadValue stores a VT_LPWSTR. It is fetched
  // before anything is touched, so a value that cannot be had this way changes no item.
  if (HRESULT hr = ValueAs(VT_BSTR, &name); FAILED(hr)) return hr;
  if (HRESULT hr = RequireOne(items); FAILED(hr)) return hr;
  ATL::CComPtr<INSEDirectory> parent;
  if (!folder) return E_UNEXPECTED;
  if (HRESULT hr = folder->QueryInterface(IID_INSEDirectory, reinterpret_cast<void**>(&parent)); FAILED(hr)) return hr;
  FireApplyProgress(0, 1);
  ATL::CComPtr<INSEItem> item;
  if (HRESULT hr = ItemAt(items, 0, &item); FAILED(hr)) return hr;
  BOOL isFolder = FALSE;
  if (HRESULT hr = item->IsFolder(&isFolder); FAILED(hr)) return hr;
  PIDLIST_ABSOLUTE oldList = nullptr, newList = nullptr;
  // Taken before the rename because the notification needs the old identity, which cannot be read
  // afterwards. Its result is not checked: without a list the rename still runs and only the
  // notification is left out.
  item->GetAbsoluteIDList(&oldList);
  HRESULT hr = S_OK;
  try {
    boost::this_thread::interruption_point();
    hr = parent->RenameItem(item, name.bstrVal, &newList);
  } catch (...) {
    CoTaskMemFree(oldList);
    throw;
  }
  // The shell is told only of a rename that succeeded and whose two lists are both known.
  // SHCNF_FLUSH makes the call wait until the event has been delivered, so both lists are still
  // valid while it is used and can be freed right after.
  if (SUCCEEDED(hr) && oldList && newList)
    SHChangeNotify(isFolder ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, SHCNF_IDLIST | SHCNF_FLUSH, oldList, newList);
  CoTaskMemFree(oldList);
  CoTaskMemFree(newList);
  if (FAILED(hr)) return hr;
  FireApplyProgress(1, 1);
  return S_OK;
}

// ---- 1: location --------------------------------------------------------------------------------

HRESULT CAsyncPropGeneralLocation::LoadValue() {
  if (!folder) return E_UNEXPECTED;
  ATL::CComPtr<INSEItem> parent;
  if (HRESULT hr = folder->QueryInterface(IID_INSEItem, reinterpret_cast<void**>(&parent)); FAILED(hr)) return hr;
  LPWSTR name = nullptr;
  if (HRESULT hr = parent->GetDisplayNameOf(SHGDN_FORADDRESSBAR, &name); FAILED(hr)) return hr;
  std::wstring text;
  // A value that small is no text but the number of one in the string table.
  if (reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
    text = sheet_strings::text(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(name)));
  } else {
    text = name;
    // Freed only in this branch: a string number is not an allocation and must never reach
    // CoTaskMemFree.
    CoTaskMemFree(name);
  }
  UINT count = 0;
  if (HRESULT hr = CountOf(items, &count); FAILED(hr)) return hr;
  // With several items the location becomes the argument of a sentence about all of them; for one
  // item, or none, it stands alone.
  if (count > 1) text = sheet_strings::format(sheet_strings::all_in, text.c_str());
  scoped_value out;
  if (HRESULT hr = TextValue(text, &out); FAILED(hr)) return hr;
  return StoreValue(out);
}

// ---- 2: type ------------------------------------------------------------------------------------

HRESULT CAsyncPropGeneralType::LoadValue() {
  UINT count = 0;
  std::wstring text, first;
  bool mixed = false;
  if (HRESULT hr = CommonValue<INSEItem>(items, &INSEItem::GetTypeName, &first, &mixed, &count); FAILED(hr))
    return hr;
  // Mixed has to be tested before the count, since first then names only the first item's type.
  // Three items of one type give the sentence built around that type, a single item gives the bare
  // type name, and an empty selection gives an empty text.
  if (mixed)
    text = sheet_strings::text(sheet_strings::multiple_types);
  else if (count > 1)
    text = sheet_strings::format(sheet_strings::all_of_type, first.c_str());
  else
    text = first;
  scoped_value out;
  if (HRESULT hr = TextValue(text, &out); FAILED(hr)) return hr;
  return StoreValue(out);
}

// ---- 4, 5, 6: dates -----------------------------------------------------------------------------

namespace {

HRESULT LoadDate(INSEItemArray* items, const PROPERTYKEY& key, PROPVARIANT* out) {
  // DateText reads item 0 only, so the date of a larger selection would be that of an arbitrary
  // member; such a selection fails here.
  if (HRESULT hr = RequireOne(items); FAILED(hr)) return hr;
  std::wstring text;
  if (HRESULT hr = DateText(items, key, &text); FAILED(hr)) return hr;
  return TextValue(text, out);
}

}  // namespace

HRESULT CAsyncPropGeneralDateModified::LoadValue() {
  scoped_value out;
  if (HRESULT hr = LoadDate(items, PKEY_DateModified, &out); FAILED(hr)) return hr;
  return StoreValue(out);
}

HRESULT CAsyncPropGeneralDateCreated::LoadValue() {
  scoped_value out;
  if (HRESULT hr = LoadDate(items, k_date_created, &out); FAILED(hr)) return hr;
  return StoreValue(out);
}

HRESULT CAsyncPropGeneralDateDel::LoadValue() {
  if (HRESULT hr = RequireOne(items); FAILED(hr)) return hr;
  DWORD flags = 0;
  if (HRESULT hr = FolderFlags(folder, &flags); FAILED(hr)) return hr;
  // The whole flag word is compared, not single bits, so a folder with any further flag is no
  // match. CAsyncPropGeneralItemDeleted uses the same test, which keeps the two values in
  // agreement.
  if (flags != k_trash_flags) return E_FAIL;
  scoped_value out;
  if (HRESULT hr = LoadDate(items, k_date_deleted, &out); FAILED(hr)) return hr;
  return StoreValue(out);
}

// ---- 7, 8: links --------------------------------------------------------------------------------

HRESULT CAsyncPropGeneralLink::LoadValue() {
  if (HRESULT hr = RequireOne(items); FAILED(hr)) return hr;
  ATL::CComPtr<INSEItem> item;
  if (HRESULT hr = ItemAt(items, 0, &item); FAILED(hr)) return hr;
  // The positions are fixed: 0 link, 1 direct link, 2 stream link, 3 embed code, 4 edit link. An
  // item without INSEFile leaves 1 to 4 as empty texts, so readers can rely on five elements in
  // every case.
  std::vector<std::wstring> links(5);
  task_text link;
  if (HRESULT hr = item->GetLink(link.put()); FAILED(hr)) return hr;
  links[0] = link.str();
  ATL::CComPtr<INSEFile> file;
  if (SUCCEEDED(item.QueryInterface(&file))) {
    task_text direct, stream, embed, edit;
    // A single link that cannot be had fails the whole value, so a stored value never has a gap
    // that looks like a missing link.
    if (HRESULT hr = file->GetDirectLink2(direct.put()); FAILED(hr)) return hr;
    if (HRESULT hr = file->GetStreamLink2(stream.put()); FAILED(hr)) return hr;
    if (HRESULT hr = file->GetHtmlEmbed(embed.put()); FAILED(hr)) return hr;
    if (HRESULT hr = file->GetEditLink(edit.put()); FAILED(hr)) return hr;
    links[1] = direct.str();
    links[2] = stream.str();
    links[3] = embed.str();
    links[4] = edit.str();
  }
  scoped_value out;
  if (HRESULT hr = TextsValue(links, &out); FAILED(hr)) return hr;
  return StoreValue(out);
}

HRESULT CAsyncPropGeneralLinksOfDir::LoadValue() {
  if (HRESULT hr = RequireOne(items); FAILED(hr)) return hr;
  ATL::CComPtr<INSEItem> item;
  if (HRESULT hr = ItemAt(items, 0, &item); FAILED(hr)) return hr;
  BOOL isFolder = FALSE;
  if (HRESULT hr = item->IsFolder(&isFolder); FAILED(hr)) return hr;
  if (!isFolder) return E_FAIL;
  ATL::CComPtr<INSEDirectory> directory;
  if (HRESULT hr = item.QueryInterface(&directory); FAILED(hr)) return hr;
  ATL::CComPtr<INSEItemArray> children;
  // Only the files directly in the folder are listed; subfolders are neither listed nor entered.
  if (HRESULT hr = directory->EnumItems(SHCONTF_NONFOLDERS, &children); FAILED(hr)) return hr;
  UINT count = 0;
  if (HRESULT hr = CountOf(children, &count); FAILED(hr)) return hr;
  std::wstring links, direct;
  for (UINT i = 0; i < count; ++i) {
    boost::this_thread::interruption_point();
    ATL::CComPtr<INSEFile> file;
    if (HRESULT hr = ItemAt(children.p, i, &file); FAILED(hr)) return hr;
    task_text link, directLink;
    if (HRESULT hr = file->GetLink(link.put()); FAILED(hr)) return hr;
    if (HRESULT hr = file->GetDirectLink2(directLink.put()); FAILED(hr)) return hr;
    // Every link ends with a line break, the last one too: two files give "a\r\nb\r\n" and an
    // empty folder gives two empty texts. Both texts grow in the same pass, so line n of each
    // belongs to the same file.
    links += link.str() + L"\r\n";
    direct += directLink.str() + L"\r\n";
  }
  scoped_value out;
  if (HRESULT hr = TextsValue({links, direct}, &out); FAILED(hr)) return hr;
  return StoreValue(out);
}

// ---- 9: access ----------------------------------------------------------------------------------

HRESULT CAsyncPropGeneralPerm::LoadValue() {
  scoped_value out;
  // Here -1 stands both for an empty selection and for items that differ; the value alone does not
  // tell the two apart.
  if (HRESULT hr = CommonScalar<INSEItem>(items, &INSEItem::GetAccess, -1, -1, VT_I4, &PROPVARIANT::lVal, &out);
      FAILED(hr))
    return hr;
  return StoreValue(out);
}

HRESULT CAsyncPropGeneralPerm::SaveValue() {
  scoped_value value;
  if (HRESULT hr = ValueAs(VT_I4, &value); FAILED(hr)) return hr;
  const int requested = value.lVal;
  // A request of 0x1002 becomes access 2 for the folder and all below it, while plain 2 changes
  // only the selected item.
  const int access = requested & ~k_tree_bits;
  const auto progress = [this](unsigned done, unsigned total) { FireApplyProgress(done, total); };
  return ApplyToEach<INSEItem>(items, progress, [&](ATL::CComPtr<INSEItem>& item, UINT k, UINT count) {
    ATL::CComPtr<INSEDirectory> directory;
    // An item that is no directory takes the plain SetAccess even when the tree bits are set, so
    // one request can cover files and folders together.
    if ((requested & k_tree_bits) && SUCCEEDED(item.QueryInterface(&directory))) {
      // Copies, as the tree walk enlarges both while ApplyToEach keeps counting selected items.
      // The second of three items starts at 1 of 3; once its tree is done, ApplyToEach reports 2
      // of 3 whatever total the tree had reached.
      unsigned done = k, total = count;
      return ApplyToTree(directory, access, done, total);
    }
    return item->SetAccess(access);
  });
}

// Sets the access of this folder and its files in one call, then goes depth first through the
// subfolders. The counters are references shared by the whole recursion, so the total grows as
// folders are discovered. A failure stops the walk and leaves the folders already visited changed.
HRESULT CAsyncPropGeneralPerm::ApplyToTree(INSEDirectory* directory, int access, unsigned& done, unsigned& total) {
  if (HRESULT hr = directory->SetAccessWithChildFiles(access); FAILED(hr)) return hr;
  FireApplyProgress(done, total);
  ATL::CComPtr<INSEItemArray> subfolders;
  if (HRESULT hr = directory->EnumItems(SHCONTF_FOLDERS, &subfolders); FAILED(hr)) return hr;
  UINT count = 0;
  if (HRESULT hr = CountOf(subfolders, &count); FAILED(hr)) return hr;
  // One folder with two empty subfolders starts at 0 of 1. Finding them makes the total 3,
  // entering them raises done to 1 and then 2, and the last report is 3 of 3.
  total += count;
  for (UINT i = 0; i < count; ++i) {
    boost::this_thread::interruption_point();
    ATL::CComPtr<INSEDirectory> subfolder;
    if (HRESULT hr = ItemAt(subfolders.p, i, &subfolder); FAILED(hr)) return hr;
    ++done;
    FireApplyProgress(done, total);
    if (HRESULT hr = ApplyToTree(subfolder, access, done, total); FAILED(hr)) return hr;
  }
  // The extra 1 is this folder itself, now complete. It is only reported and not added to done,
  // because the caller raises done when it enters the next folder.
  FireApplyProgress(done + 1, total);
  return S_OK;
}

// ---- 10: folder permissions ---------------------------------------------------------------------

HRESULT CAsyncPropGeneralPermOfDir::LoadValue() {
  UINT count = 0;
  if (HRESULT hr = CountOf(items, &count); FAILED(hr)) return hr;
  std::vector<LONG> bits(4, 0);
  for (UINT i = 0; i < count; ++i) {
    boost::this_thread::interruption_point();
    ATL::CComPtr<INSEDirectory> directory;
    if (HRESULT hr = ItemAt(items, i, &directory); FAILED(hr)) return hr;
    DWORD permissions = 0;
    if (HRESULT hr = directory->GetPermissions(&permissions); FAILED(hr)) return hr;
    // Each of the low four bits ends as 0, 1 or -1 for differing. Permissions 5 and 4 give -1, 0,
    // 1, 0 from bit 0 upward. A -1 is final, since no later bit can equal it. An empty selection
    // leaves four zeros.
    for (int b = 0; b < 4; ++b) {
      const LONG bit = (permissions >> b) & 1;
      if (i == 0)
        bits[b] = bit;
      else if (bits[b] != bit)
        bits[b] = -1;
    }
  }
  scoped_value out;
  if (HRESULT hr = IntsValue(bits, &out); FAILED(hr)) return hr;
  return StoreValue(out);
}

HRESULT CAsyncPropGeneralPermOfDir::SaveValue() {
  scoped_value value;
  {
    // The lock covers only the type check and the deep copy; the calls to the items below run on
    // the local copy without holding it. The local value hides the member of the same name, hence
    // this->value.
    boost::lock_guard<boost::mutex> guard(lock);
    if (this->value.vt != (VT_VECTOR | VT_I4)) return E_FAIL;
    if (HRESULT hr = PropVariantCopy(&value, &this->value); FAILED(hr)) return hr;
  }
  // Fewer than four elements cannot say what to do with each bit.
  if (value.cal.cElems < 4) return E_FAIL;
  const auto progress = [this](unsigned done, unsigned total) { FireApplyProgress(done, total); };
  return ApplyToEach<INSEDirectory>(items, progress, [&](ATL::CComPtr<INSEDirectory>& directory, UINT, UINT) {
    DWORD permissions = 0;
    if (HRESULT hr = directory->GetPermissions(&permissions); FAILED(hr)) return hr;
    for (int b = 0; b < 4; ++b) {
      // An element of -1 matches neither test and leaves the bit as each folder has it. Applying
      // -1, 0, 1, 0 to permissions 3 keeps bit 0, clears bit 1 and sets bit 2, which gives 5. Bits
      // above the fourth are written back as read, which is why the current permissions are
      // fetched first.
      if (value.cal.pElems[b] == 0) permissions &= ~(1u << b);
      if (value.cal.pElems[b] == 1) permissions |= 1u << b;
    }
    return directory->SetPermissions(permissions);
  });
}

// ---- 11: description ----------------------------------------------------------------------------

HRESULT CAsyncPropGeneralDesc::LoadValue() {
  UINT count = 0;
  std::wstring common;
  bool mixed = false;
  if (HRESULT hr = CommonValue<INSEItem>(items, &INSEItem::GetDescription, &common, &mixed, &count); FAILED(hr))
    return hr;
  // Differing descriptions are shown as an empty text, which looks the same as items that have
  // none.
  if (mixed) common.clear();
  scoped_value out;
  if (HRESULT hr = TextValue(common, &out); FAILED(hr)) return hr;
  return StoreValue(out);
}

HRESULT CAsyncPropGeneralDesc::SaveValue() {
  scoped_value text;
  if (HRESULT hr = ValueAs(VT_BSTR, &text); FAILED(hr)) return hr;
  const auto progress = [this](unsigned done, unsigned total) { FireApplyProgress(done, total); };
  return ApplyToEach<INSEItem>(items, progress, [&](ATL::CComPtr<INSEItem>& item, UINT, UINT) {
    // A null BSTR is by convention an empty string, so it is turned into one and clears the
    // description of every selected item.
    return item->SetDescription(text.bstrVal ? text.bstrVal : L"");
  });
}

// ---- 12: price ----------------------------------------------------------------------------------

HRESULT CAsyncPropGeneralPrice::LoadValue() {
  scoped_value out;
  // An empty selection reads as 0.0 and differing prices as -1.0. Every item is requested as
  // INSEFile, so one that cannot be had as such fails the whole load.
  if (HRESULT hr = CommonScalar<INSEFile>(items, &INSEFile::GetPrice, 0.0, -1.0, VT_R8, &PROPVARIANT::dblVal, &out);
      FAILED(hr))
    return hr;
  return StoreValue(out);
}

HRESULT CAsyncPropGeneralPrice::SaveValue() {
  scoped_value price;
  if (HRESULT hr = ValueAs(VT_R8, &price); FAILED(hr)) return hr;
  const auto progress = [this](unsigned done, unsigned total) { FireApplyProgress(done, total); };
  return ApplyToEach<INSEFile>(items, progress, [&](ATL::CComPtr<INSEFile>& file, UINT, UINT) {
    return file->SetPrice(price.dblVal);
  });
}

// ---- 13: password -------------------------------------------------------------------------------

HRESULT CAsyncPropGeneralPassword::LoadValue() {
  if (HRESULT hr = RequireOne(items); FAILED(hr)) return hr;
  ATL::CComPtr<INSEFile> file;
  if (HRESULT hr = ItemAt(items, 0, &file); FAILED(hr)) return hr;
  BOOL has = FALSE;
  if (HRESULT hr = file->HasPassword(&has); FAILED(hr)) return hr;
  // Only whether there is one: the password itself is never read.
  scoped_value out;
  // The mask has a fixed length and tells nothing about the real one; an empty text means that no
  // password is set.
  if (HRESULT hr = TextValue(has ? L"********" : L"", &out); FAILED(hr)) return hr;
  return StoreValue(out);
}

HRESULT CAsyncPropGeneralPassword::SaveValue() {
  scoped_value text;
  if (HRESULT hr = ValueAs(VT_BSTR, &text); FAILED(hr)) return hr;
  if (HRESULT hr = RequireOne(items); FAILED(hr)) return hr;
  FireApplyProgress(0, 1);
  ATL::CComPtr<INSEFile> file;
  if (HRESULT hr = ItemAt(items, 0, &file); FAILED(hr)) return hr;
  // The last point where a cancel can still take effect before the password is written. After it
  // the call runs through, and progress reaches 1 of 1 only when it succeeded.
  boost::this_thread::interruption_point();
  if (HRESULT hr = file->SetPassword(text.bstrVal ? text.bstrVal : L""); FAILED(hr)) return hr;
  FireApplyProgress(1, 1);
  return S_OK;
}

// ---- 20: original location ----------------------------------------------------------------------

HRESULT CAsyncPropGeneralOriginalLocation::LoadValue() {
  UINT count = 0;
  if (HRESULT hr = CountOf(items, &count); FAILED(hr)) return hr;
  std::wstring text;
  // The original location is read for exactly one item; every other count gets the fixed text, and
  // no item is asked.
  if (count == 1) {
    ATL::CComPtr<INSETrashedItem> trashed;
    if (HRESULT hr = ItemAt(items, 0, &trashed); FAILED(hr)) return hr;
    task_text location;
    if (HRESULT hr = trashed->GetOriginalLocation(location.put()); FAILED(hr)) return hr;
    text = location.str();
  } else {
    text = sheet_strings::text(sheet_strings::unavailable_multiple);
  }
  scoped_value out;
  if (HRESULT hr = TextValue(text, &out); FAILED(hr)) return hr;
  return StoreValue(out);
}

// ---- 100, 101: versions -------------------------------------------------------------------------

HRESULT CAsyncPropVersions::LoadValue() {
  if (HRESULT hr = RequireOne(items); FAILED(hr)) return hr;
  ATL::CComPtr<INSEFile> file;
  if (HRESULT hr = ItemAt(items, 0, &file); FAILED(hr)) return hr;
  scoped_value out;
  if (HRESULT hr = file->GetVersions(IID_INSEFileVersionInfoArray, reinterpret_cast<void**>(&out.punkVal)); FAILED(hr))
    return hr;
  // The type is set only after GetVersions succeeded. From then on the scope object owns the
  // interface reference and releases it; on failure the value is still VT_EMPTY and nothing is
  // released.
  out.vt = VT_UNKNOWN;
  return StoreValue(out);
}

HRESULT CAsyncPropVersioningEnabled::LoadValue() {
  bool versioning = false;
  try {
    const auto info = vfs::quillmere()->get_user_info();
    versioning = info && info->versioning;
  } catch (const std::exception& e) {
    // The exchange is atomic, so of several failing loads that share this flag only the first
    // shows the message; the others just fail.
    if (!failure_shown_.exchange(true)) {
      const std::wstring text = utils::utf8_to_wstring(e.what());
      ShowShellMessageBox(GetDesktopWindow(), text.c_str(), GetNamespaceDisplayName().c_str(), MB_ICONERROR);
    }
    return E_FAIL;
  }
  scoped_value out;
  ScalarValue(VT_BOOL, &out);
  out.boolVal = versioning ? VARIANT_TRUE : VARIANT_FALSE;
  return StoreValue(out);
}

// ---- the synchronous values ---------------------------------------------------------------------

CAsyncPropSynchronousBase::~CAsyncPropSynchronousBase() {
  if (source) source->Release();
}

void CAsyncPropSynchronousBase::Initialize(int newId, IUnknown* newSource) {
  id = newId;
  // The new source is referenced before the old one is released, so passing the same object again
  // cannot destroy it in between. A null source drops the old one, and the GetValue methods then
  // answer E_UNEXPECTED.
  if (newSource) newSource->AddRef();
  if (source) source->Release();
  source = newSource;
}

// Accepts the handler without keeping it: these values are computed inside GetValue, so there is
// no loading or applying to report.
STDMETHODIMP CAsyncPropSynchronousBase::SetEventHandler(IAsyncPropertyEventHandler*) { return S_OK; }
STDMETHODIMP CAsyncPropSynchronousBase::GetId(int* out) {
  if (!out) return E_POINTER;
  *out = id;
  return S_OK;
}
STDMETHODIMP CAsyncPropSynchronousBase::SetValue(const PROPVARIANT*) { return E_NOTIMPL; }
// E_NOTIMPL is a failure code and so says neither changed nor unchanged; callers have to test for
// S_OK and not merely for a nonzero result.
STDMETHODIMP CAsyncPropSynchronousBase::IsDirty() { return E_NOTIMPL; }
STDMETHODIMP CAsyncPropSynchronousBase::Reset() { return E_NOTIMPL; }
STDMETHODIMP CAsyncPropSynchronousBase::Apply() { return E_NOTIMPL; }
STDMETHODIMP CAsyncPropSynchronousBase::Cancel() { return E_NOTIMPL; }

namespace {

HRESULT SelectionCount(IUnknown* source, UINT* count) {
  *count = 0;
  if (!source) return E_UNEXPECTED;
  // The source has to offer INSEItemArray here, whereas CAsyncPropGeneralItemDeleted needs one
  // that offers INSEDirectory. Initialize checks neither, so a wrong source shows up only as a
  // failed GetValue.
  ATL::CComPtr<INSEItemArray> selection;
  if (HRESULT hr = source->QueryInterface(IID_INSEItemArray, reinterpret_cast<void**>(&selection)); FAILED(hr))
    return hr;
  return selection->GetCount(count);
}

HRESULT BoolValue(bool flag, PROPVARIANT* out) {
  if (!out) return E_INVALIDARG;
  ScalarValue(VT_BOOL, out);
  // VARIANT_TRUE is -1 and not 1, so the flag is translated and not simply assigned.
  out->boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace

STDMETHODIMP CAsyncPropGeneralItemDeleted::GetValue(PROPVARIANT* out) {
  if (!out) return E_INVALIDARG;
  DWORD flags = 0;
  if (HRESULT hr = FolderFlags(source, &flags); FAILED(hr)) return hr;
  return BoolValue(flags == k_trash_flags, out);
}

STDMETHODIMP CAsyncPropGeneralOnlyCommonProperties::GetValue(PROPVARIANT* out) {
  if (!out) return E_INVALIDARG;
  if (!source) return E_UNEXPECTED;
  ATL::CComPtr<INSEItemArray> selection;
  if (HRESULT hr = source->QueryInterface(IID_INSEItemArray, reinterpret_cast<void**>(&selection)); FAILED(hr))
    return hr;
  UINT count = 0;
  if (HRESULT hr = selection->GetCount(&count); FAILED(hr)) return hr;
  // The first folder that meets the test below settles the answer as true. Files are skipped, so a
  // selection without folders, or an empty one, gives false.
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<INSEItem> item;
    if (HRESULT hr = ItemAt(selection.p, i, &item); FAILED(hr)) return hr;
    BOOL isFolder = FALSE;
    if (HRESULT hr = item->IsFolder(&isFolder); FAILED(hr)) return hr;
    if (!isFolder) continue;
    ATL::CComPtr<INSEDirectory> directory;
    if (HRESULT hr = item.QueryInterface(&directory); FAILED(hr)) return hr;
    DWORD flags = 0;
    if (HRESULT hr = directory->GetFolderFlags(&flags); FAILED(hr)) return hr;
    // Special folders, apart from share roots and access folders, show only what all items have.
    const DWORD shared_root = nse_folder_flags::shared_root | nse_folder_flags::virtual_folder;
    // Three conditions must hold together: the folder is virtual, it lacks at least one bit of the
    // shared root mask, and it is no access directory. Comparing with the full mask matters, since
    // the virtual bit is part of it and a plain nonzero test would match every virtual folder.
    if ((flags & nse_folder_flags::virtual_folder) && (flags & shared_root) != shared_root &&
        !(flags & nse_folder_flags::access_directory))
      return BoolValue(true, out);
  }
  return BoolValue(false, out);
}

STDMETHODIMP CAsyncPropGeneralMultiple::GetValue(PROPVARIANT* out) {
  if (!out) return E_INVALIDARG;
  UINT count = 0;
  if (HRESULT hr = SelectionCount(source, &count); FAILED(hr)) return hr;
  return BoolValue(count > 1, out);
}

STDMETHODIMP CAsyncPropGeneralItemsCount::GetValue(PROPVARIANT* out) {
  if (!out) return E_INVALIDARG;
  UINT count = 0;
  if (HRESULT hr = SelectionCount(source, &count); FAILED(hr)) return hr;
  // The result is written only once the count is known, so a failed call leaves the caller's value
  // as it was.
  ScalarValue(VT_UI4, out);
  out->ulVal = count;
  return S_OK;
}
