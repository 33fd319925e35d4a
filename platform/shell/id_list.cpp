// Item ID lists: walking, copying and joining them, and the layer's own item form.
#include "platform/shell/id_list.h"

#include <cstring>
#include <cwctype>
#include <string>
#include <string_view>

#include "platform/com/allocators.h"
#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/text.h"
#include "platform/files/attributes.h"
#include "platform/files/find.h"
#include "platform/shell/shell_names.h"

namespace {

// Walks, copies, joins and compares item ID lists, and turns parsing names into lists and back.
// Item sizes are read through size_of, so the walks agree on where a list ends.
// list_from_parsing_name has the name described, appends encoded items to a byte vector and lets
// copy_bytes add the terminator and move the result to task memory. parsing_name_from_list goes
// the other way through decode_item. ILIsEqual, ILFindChild and ILIsParent all rest on walk_equal,
// which leaves its two cursors where the lists part.
constexpr std::size_t k_size_field = sizeof(USHORT);

// An item's size; a size of 0 or 1 cannot hold even the size field, so such an item ends the
// list as the terminator does (a walk over it would never move on, or would read inside it).
USHORT size_of(const void* id) {
  USHORT size = 0;
  // Copied out rather than read through a USHORT pointer, because an item may start at an odd
  // address.
  std::memcpy(&size, id, k_size_field);
  return size < k_size_field ? 0 : size;
}

const BYTE* bytes(PCUIDLIST_RELATIVE pidl) { return reinterpret_cast<const BYTE*>(pidl); }

// items_bytes leaves out the terminator, which is added here, so 0 gives a valid empty list of two
// bytes. The caller owns the block and frees it with CoTaskMemFree; null means the allocation
// failed.
PIDLIST_RELATIVE copy_bytes(const BYTE* first, std::size_t items_bytes) {
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(items_bytes + k_size_field));
  if (!block) return nullptr;
  // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
  if (items_bytes) std::memcpy(block, first, items_bytes);
  std::memset(block + items_bytes, 0, k_size_field);
  return reinterpret_cast<PIDLIST_RELATIVE>(block);
}

void put(std::vector<BYTE>& out, const void* data, std::size_t size) {
  const std::size_t at = out.size();
  out.resize(at + size);
  if (size) std::memcpy(out.data() + at, data, size);
}

// Reads one fixed-size field and moves the cursor past it. When too few bytes are left, neither
// the cursor nor the value changes, so calls can be chained with && and stop at the first short
// field.
template <class T>
bool take(const BYTE*& at, const BYTE* end, T& value) {
  if (static_cast<std::size_t>(end - at) < sizeof(T)) return false;
  std::memcpy(&value, at, sizeof(T));
  at += sizeof(T);
  return true;
}

// A UTF-16LE text that fills the rest of the item and ends with its zero unit.
bool take_text(const BYTE* at, const BYTE* end, std::wstring& text) {
  const std::size_t size = static_cast<std::size_t>(end - at);
  // The smallest text is a lone zero unit, which gives an empty string. "ab" takes 6 bytes, of
  // which the first 4 are converted. An odd size cannot be whole UTF-16 units.
  if (size < 2 || size % 2 != 0 || at[size - 1] != 0 || at[size - 2] != 0) return false;
  text = win::utf16le_to_wide(at, size - 2);
  return true;
}

}  // namespace

// Items of 20 and 30 bytes give 52 with the terminator, and an empty list gives 2. Nothing bounds
// the walk except the terminator, so the list must have one.
UINT ILGetSize(PCUIDLIST_RELATIVE pidl) {
  if (!pidl) return 0;
  std::size_t total = 0;
  for (USHORT size; (size = size_of(bytes(pidl) + total)) != 0;) total += size;
  return static_cast<UINT>(total + k_size_field);
}

// From the last item this gives the terminator, not null; null comes one step later. Loops
// therefore test size_of before they step.
PUIDLIST_RELATIVE ILGetNext(PCUIDLIST_RELATIVE pidl) {
  if (!pidl) return nullptr;
  USHORT size = size_of(pidl);
  if (size == 0) return nullptr;
  return reinterpret_cast<PUIDLIST_RELATIVE>(const_cast<BYTE*>(bytes(pidl)) + size);
}

PUIDLIST_RELATIVE ILFindLastID(PCUIDLIST_RELATIVE pidl) {
  if (!pidl) return nullptr;
  PCUIDLIST_RELATIVE last = pidl;
  // last trails at by one item, so it still points at a real item when at reaches the terminator.
  // The result points into the caller's list and is not a copy.
  for (PCUIDLIST_RELATIVE at = pidl; size_of(at) != 0; at = ILGetNext(at)) last = at;
  return const_cast<PUIDLIST_RELATIVE>(last);
}

PIDLIST_RELATIVE ILClone(PCUIDLIST_RELATIVE pidl) {
  if (!pidl) return nullptr;
  // The terminator is taken off the size because copy_bytes writes its own.
  return copy_bytes(bytes(pidl), ILGetSize(pidl) - k_size_field);
}

PITEMID_CHILD ILCloneFirst(PCUIDLIST_RELATIVE pidl) {
  if (!pidl) return nullptr;
  // For an empty list the size is 0, so the result is a new empty list and not null.
  return copy_bytes(bytes(pidl), size_of(pidl));
}

PIDLIST_ABSOLUTE ILCombine(PCIDLIST_ABSOLUTE pidl1, PCUIDLIST_RELATIVE pidl2) {
  if (!pidl1 && !pidl2) return nullptr;
  if (!pidl1) return ILClone(pidl2);
  if (!pidl2) return ILClone(pidl1);
  // The first list goes in without its terminator, which would otherwise end the joined list
  // early; the second brings its own. Lists of 22 and 32 bytes join into 20 + 32 = 52.
  const std::size_t first = ILGetSize(pidl1) - k_size_field;
  const std::size_t second = ILGetSize(pidl2);
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(first + second));
  if (!block) return nullptr;
  std::memcpy(block, pidl1, first);
  std::memcpy(block + first, pidl2, second);
  return reinterpret_cast<PIDLIST_ABSOLUTE>(block);
}

BOOL ILRemoveLastID(PUIDLIST_RELATIVE pidl) {
  if (!pidl || size_of(pidl) == 0) return FALSE;
  // Zeroing the size field turns the last item into the terminator. The block keeps its allocated
  // size, and the old item's remaining bytes stay behind the new end.
  std::memset(ILFindLastID(pidl), 0, k_size_field);
  return TRUE;
}

namespace {

// Walks two lists side by side while their items name the same thing, and answers where each walk
// stopped. Each level is compared as the folder owning it compares: the layer names file-system
// items by their names (exactly: the host is case-sensitive), so an item taken before and after
// its file changed stays the same; every other item, and everything below a class item (which
// belongs to that class's folder), by its bytes.
void walk_equal(PCUIDLIST_RELATIVE& left, PCUIDLIST_RELATIVE& right) {
  bool inside_class = false;
  while (size_of(left) != 0 && size_of(right) != 0) {
    win::shell::layer_item a, b;
    // Both items must decode for the comparison by name; if either is of a foreign form, the pair
    // is compared by bytes.
    const bool layer = !inside_class && win::shell::decode_item(&left->mkid, a) &&
                       win::shell::decode_item(&right->mkid, b);
    bool same;
    // Folder and file count as one group here, so a name that was a file in one list and a folder
    // in the other still matches.
    if (layer && (a.kind == win::shell::layer_item::folder || a.kind == win::shell::layer_item::file) &&
        (b.kind == win::shell::layer_item::folder || b.kind == win::shell::layer_item::file))
      same = a.text == b.text;
    else
      same = size_of(left) == size_of(right) && std::memcmp(left, right, size_of(left)) == 0;
    // The cursors stay on the first pair that differs, and the callers read their answer from that
    // position.
    if (!same) return;
    // Set only after the class items themselves matched and not cleared again, so all deeper
    // levels are compared by bytes, even those that would decode as this layer's items.
    if (layer && a.kind == win::shell::layer_item::class_item) inside_class = true;
    left = ILGetNext(left);
    right = ILGetNext(right);
  }
}

}  // namespace

BOOL ILIsEqual(PCIDLIST_ABSOLUTE pidl1, PCIDLIST_ABSOLUTE pidl2) {
  // Two nulls are equal, and a null differs from any list, even an empty one.
  if (!pidl1 || !pidl2) return pidl1 == pidl2;
  PCUIDLIST_RELATIVE left = pidl1, right = pidl2;
  walk_equal(left, right);
  // Both walks must have reached the end; if just one has, that list is a leading part of the
  // other.
  return size_of(left) == 0 && size_of(right) == 0;
}

PUIDLIST_RELATIVE ILFindChild(PCIDLIST_ABSOLUTE pidlParent, PCIDLIST_ABSOLUTE pidlChild) {
  if (!pidlParent || !pidlChild) return nullptr;
  PCUIDLIST_RELATIVE parent = pidlParent, child = pidlChild;
  walk_equal(parent, child);
  // The parent's walk reaching its end means all its items matched. The result points into the
  // child list, so it must not be freed on its own. An empty parent matches at once and gives the
  // whole child list.
  return size_of(parent) == 0 ? const_cast<PUIDLIST_RELATIVE>(child) : nullptr;
}

BOOL ILIsParent(PCIDLIST_ABSOLUTE pidl1, PCIDLIST_ABSOLUTE pidl2, BOOL fImmediate) {
  PCUIDLIST_RELATIVE rest = ILFindChild(pidl1, pidl2);
  if (!rest || size_of(rest) == 0) return FALSE;
  // rest holds at least one item here, so ILGetNext cannot be null. With "C:\" above "C:\a\b",
  // rest is a then b; the item after a is not the terminator, so the immediate test fails.
  return !fImmediate || size_of(ILGetNext(rest)) == 0;
}

PIDLIST_ABSOLUTE ILCreateFromPathW(PCWSTR pszPath) {
  if (!pszPath) return nullptr;
  PIDLIST_ABSOLUTE list = nullptr;
  return SUCCEEDED(win::shell::list_from_parsing_name(pszPath, &list)) ? list : nullptr;
}

void ILFree(PIDLIST_RELATIVE pidl) { CoTaskMemFree(pidl); }

PIDLIST_ABSOLUTE SHSimpleIDListFromPath(LPCWSTR pszPath) {
  if (!pszPath) return nullptr;
  // A "file:///" URL names the path it spells, with "/" for "\\" and "%XX" escapes decoded.
  std::wstring name = pszPath;
  constexpr std::wstring_view file_scheme = L"file:///";
  if (name.size() > file_scheme.size() && win::equal_ignoring_case(name.substr(0, file_scheme.size()), file_scheme)) {
    std::wstring path;
    for (std::size_t at = file_scheme.size(); at < name.size(); ++at) {
      wchar_t c = name[at];
      if (c == L'%' && at + 2 < name.size() && std::iswxdigit(name[at + 1]) && std::iswxdigit(name[at + 2])) {
        c = static_cast<wchar_t>(std::stoi(name.substr(at + 1, 2), nullptr, 16));
        // Skips the two digits; the loop's own step passes the percent sign.
        at += 2;
      } else if (c == L'/') {
        c = L'\\';
      }
      path += c;
    }
    name = path;
  }
  PIDLIST_ABSOLUTE list = nullptr;
  return SUCCEEDED(win::shell::list_from_parsing_name(name, &list)) ? list : nullptr;
}

namespace win::shell {

namespace {

// The type byte follows the size field and selects the form in decode_item. Computer and class
// items carry a second, sort byte that must match too. Changing a value makes lists already
// encoded with it undecodable.
constexpr BYTE k_computer_type = 0x1F, k_computer_sort = 0x50;
constexpr BYTE k_class_type = 0x2E, k_class_sort = 0x80;
constexpr BYTE k_class_child_type = 0x33, k_drive_type = 0x2F, k_server_type = 0xC2, k_share_type = 0xC3;
constexpr BYTE k_folder_type = 0x31, k_file_type = 0x32;
constexpr BYTE k_device_type = 0x3A, k_device_object_type = 0x3B;

layer_item item_of(layer_item::kind_t kind, const CLSID& clsid, std::wstring text) {
  layer_item item;
  item.kind = kind;
  item.clsid = clsid;
  item.text = std::move(text);
  return item;
}

// Adds no terminator, so items can be appended one after another until copy_bytes ends the list.
void append_item(std::vector<BYTE>& list, const layer_item& item) {
  std::vector<BYTE> encoded = encode_item(item);
  list.insert(list.end(), encoded.begin(), encoded.end());
}

// Appends one folder or file item per element of `rest` ("a\b"), each as the file system
// describes it below `base`.
HRESULT append_file_items(std::vector<BYTE>& list, std::wstring base, const std::wstring& rest) {
  std::size_t at = 0;
  while (at < rest.size()) {
    std::size_t next = rest.find(L'\\', at);
    if (next == std::wstring::npos) next = rest.size();
    const std::wstring element = rest.substr(at, next - at);
    at = next + 1;
    // Doubled or trailing separators give empty elements, which add no item.
    if (element.empty()) continue;
    // base must not be empty. A drive root such as "C:\" already ends in a separator, while a
    // share root does not.
    if (base.back() != L'\\') base += L'\\';
    base += element;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(base.c_str(), &found);
    // Whatever the search failed on, the caller gets file not found. Items appended so far stay in
    // the vector, which the caller then drops.
    if (search == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    FindClose(search);
    layer_item item;
    item.kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? layer_item::folder : layer_item::file;
    item.attributes = found.dwFileAttributes;
    item.size = (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    item.write_time = found.ftLastWriteTime;
    // The name is the one the search reports, not the spelling that was passed in.
    item.text = found.cFileName;
    append_item(list, item);
  }
  return S_OK;
}

}  // namespace

std::vector<BYTE> encode_item(const layer_item& item) {
  // Reserves the size field, which is filled in at the end when the length is known.
  std::vector<BYTE> out(k_size_field, 0);
  auto text = [&](BYTE type) {
    out.push_back(type);
    std::vector<BYTE> utf16 = win::wide_to_utf16le(item.text, true);
    out.insert(out.end(), utf16.begin(), utf16.end());
  };
  switch (item.kind) {
    case layer_item::computer:
    case layer_item::class_item:
      out.push_back(item.kind == layer_item::computer ? k_computer_type : k_class_type);
      out.push_back(item.kind == layer_item::computer ? k_computer_sort : k_class_sort);
      put(out, &item.clsid, sizeof(CLSID));
      break;
    case layer_item::class_child: text(k_class_child_type); break;
    case layer_item::drive: text(k_drive_type); break;
    case layer_item::server: text(k_server_type); break;
    case layer_item::share: text(k_share_type); break;
    case layer_item::device: text(k_device_type); break;
    case layer_item::device_object: {
      text(k_device_object_type);
      std::vector<BYTE> utf16 = win::wide_to_utf16le(item.name, true);
      out.insert(out.end(), utf16.begin(), utf16.end());
      break;
    }
    case layer_item::folder:
    case layer_item::file: {
      out.push_back(item.kind == layer_item::folder ? k_folder_type : k_file_type);
      // decode_item takes these fields in the same order. The text goes last because take_text
      // claims all the bytes that remain.
      put(out, &item.attributes, sizeof(DWORD));
      put(out, &item.size, sizeof(ULONGLONG));
      put(out, &item.write_time, sizeof(FILETIME));
      std::vector<BYTE> utf16 = win::wide_to_utf16le(item.text, true);
      out.insert(out.end(), utf16.begin(), utf16.end());
      break;
    }
  }
  // The size counts its own two bytes. The drive "C:\" takes 2 + 1 + 8 = 11, an odd size that puts
  // the next item at an odd offset.
  const USHORT size = static_cast<USHORT>(out.size());
  std::memcpy(out.data(), &size, k_size_field);
  return out;
}

// The item's contents count only when the result is true: it is reset after the size check and may
// be partly filled when a later check fails.
bool decode_item(const SHITEMID* id, layer_item& item) {
  const USHORT size = size_of(id);
  // A size of 2 leaves no room for the type byte.
  if (size <= k_size_field) return false;
  const BYTE* at = reinterpret_cast<const BYTE*>(id) + k_size_field;
  const BYTE* end = reinterpret_cast<const BYTE*>(id) + size;
  const BYTE type = *at++;
  item = layer_item{};
  switch (type) {
    case k_computer_type:
    case k_class_type: {
      BYTE sort = 0;
      // These forms have an exact length, 2 + 1 + 1 + 16 = 20 bytes, so trailing bytes are refused
      // as well as missing ones.
      if (!take(at, end, sort) || !take(at, end, item.clsid) || at != end) return false;
      item.kind = type == k_computer_type ? layer_item::computer : layer_item::class_item;
      return sort == (type == k_computer_type ? k_computer_sort : k_class_sort);
    }
    case k_class_child_type: item.kind = layer_item::class_child; return take_text(at, end, item.text);
    case k_drive_type: item.kind = layer_item::drive; return take_text(at, end, item.text);
    case k_server_type: item.kind = layer_item::server; return take_text(at, end, item.text);
    case k_share_type: item.kind = layer_item::share; return take_text(at, end, item.text);
    case k_device_type: item.kind = layer_item::device; return take_text(at, end, item.text);
    case k_device_object_type: {
      // Two terminated texts: the id, then the name.
      item.kind = layer_item::device_object;
      // Steps through the id two bytes at a time until its zero unit, staying inside the item.
      const BYTE* cut = at;
      while (cut + 1 < end && (cut[0] != 0 || cut[1] != 0)) cut += 2;
      if (cut + 1 >= end) return false;
      // The id's range includes its terminator, since take_text checks for it. The name starts
      // right after and needs a terminator of its own, even when empty.
      return take_text(at, cut + 2, item.text) && take_text(cut + 2, end, item.name);
    }
    case k_folder_type:
    case k_file_type:
      item.kind = type == k_folder_type ? layer_item::folder : layer_item::file;
      return take(at, end, item.attributes) && take(at, end, item.size) && take(at, end, item.write_time) &&
             take_text(at, end, item.text);
    default:
      return false;
  }
}

// Builds the name item by item, checking each kind against the one before it. On false the name
// may hold a partly built value.
bool parsing_name_from_list(PCIDLIST_ABSOLUTE pidl, std::wstring& name) {
  if (!pidl) return false;
  name.clear();
  bool first = true;
  // This starting value decides nothing, because each test of previous is guarded by first.
  layer_item::kind_t previous = layer_item::computer;
  for (PCUIDLIST_RELATIVE at = pidl; size_of(at) != 0; at = ILGetNext(at)) {
    layer_item item;
    if (!decode_item(&at->mkid, item)) return false;
    switch (item.kind) {
      case layer_item::computer:
        if (!first) return false;
        name = detail::k_computer;
        break;
      case layer_item::class_item:
        if (first || previous != layer_item::computer) return false;
        name += L"\\::" + detail::guid_text(item.clsid);
        break;
      case layer_item::class_child:
        if (first || (previous != layer_item::class_item && previous != layer_item::class_child)) return false;
        name += L"\\" + item.text;
        break;
      case layer_item::drive:
        if (!first && previous != layer_item::computer) return false;
        // Assigned, not appended: a drive's text is a full root and replaces the computer's name.
        // Computer, "C:\" and folder "a" thus give "C:\a".
        name = item.text;
        break;
      case layer_item::server:
        if (!first) return false;
        name = item.text;
        break;
      case layer_item::share:
        if (first || previous != layer_item::server) return false;
        // The share's text already contains the server, so it replaces the name too.
        name = item.text;
        break;
      case layer_item::device:
        if (first || previous != layer_item::computer) return false;
        name += L"\\" + item.text;
        break;
      case layer_item::device_object:
        if (first || (previous != layer_item::device && previous != layer_item::device_object)) return false;
        name += L"\\" + item.text;
        break;
      case layer_item::folder:
      case layer_item::file:
        // A file is not among the allowed predecessors, so nothing may follow one.
        if (first || (previous != layer_item::drive && previous != layer_item::share && previous != layer_item::folder))
          return false;
        if (name.back() != L'\\') name += L'\\';
        name += item.text;
        break;
    }
    previous = item.kind;
    first = false;
  }
  return true;
}

// pidl must not be null. It is cleared first, so it stays null on each failure, and task memory is
// allocated only once the whole list has been built.
HRESULT list_from_parsing_name(const std::wstring& name, PIDLIST_ABSOLUTE* pidl) {
  *pidl = nullptr;
  detail::item_facts facts;
  HRESULT hr = detail::describe(name, facts);
  if (FAILED(hr)) return hr;
  std::vector<BYTE> list;
  const std::wstring& parsed = facts.parsing_name;
  // The computer item leads everything except UNC paths, whose lists start at the server;
  // parsing_name_from_list demands the same order.
  if (facts.kind != detail::item_facts::file_system || (parsed.size() >= 2 && parsed[1] == L':'))
    append_item(list, item_of(layer_item::computer, CLSID_MyComputer, L""));
  if (facts.kind == detail::item_facts::namespace_item) {
    append_item(list, item_of(layer_item::class_item, facts.namespace_class, L""));
    // Starts past the leading separator: a rest of "\a\b" gives the children a and b.
    std::size_t at = 1;
    while (at < facts.rest.size() + 1 && !facts.rest.empty()) {
      std::size_t next = facts.rest.find(L'\\', at);
      if (next == std::wstring::npos) next = facts.rest.size();
      append_item(list, item_of(layer_item::class_child, {}, facts.rest.substr(at, next - at)));
      at = next + 1;
    }
  } else if (facts.kind == detail::item_facts::device_item) {
    append_item(list, item_of(layer_item::device, {}, facts.device_id));
    // Each object goes below the one before it, so the order of device_objects is the path from
    // the device down.
    for (const auto& [id, object_name] : facts.device_objects) {
      layer_item item = item_of(layer_item::device_object, {}, id);
      item.name = object_name;
      append_item(list, item);
    }
  } else if (facts.kind == detail::item_facts::file_system) {
    std::wstring root, rest;
    if (parsed[1] == L':') {
      // "C:\a\b" splits into the root "C:\" and the rest "a\b"; the root alone leaves an empty
      // rest.
      root = parsed.substr(0, 3);
      rest = parsed.size() > 3 ? parsed.substr(3) : L"";
      append_item(list, item_of(layer_item::drive, {}, root));
    } else {
      // The search starts at 2 to pass the leading "\\". In "\\srv\share\a" the separators are
      // found at 5 and 11, giving the server "\\srv", the root "\\srv\share" and the rest "a".
      const std::size_t server_end = parsed.find(L'\\', 2);
      const std::size_t share_end = parsed.find(L'\\', server_end + 1);
      root = parsed.substr(0, share_end);
      rest = share_end == std::wstring::npos ? L"" : parsed.substr(share_end + 1);
      append_item(list, item_of(layer_item::server, {}, parsed.substr(0, server_end)));
      append_item(list, item_of(layer_item::share, {}, root));
    }
    hr = append_file_items(list, root, rest);
    if (FAILED(hr)) return hr;
  }
  *pidl = copy_bytes(list.data(), list.size());
  return *pidl ? S_OK : E_OUTOFMEMORY;
}

// The terminator is not counted, so an empty list gives 0 as null does.
UINT item_count(PCUIDLIST_RELATIVE pidl) {
  UINT count = 0;
  for (PCUIDLIST_RELATIVE at = pidl; at && size_of(at) != 0; at = ILGetNext(at)) ++count;
  return count;
}

}  // namespace win::shell
