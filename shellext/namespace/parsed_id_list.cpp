// The extension's own item IDs, lists parsed into typed items and back, the array of lists and
// the root's list with the desktop's name for the head of a list.
#include "shellext/namespace/parsed_id_list.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// Splits shell ID lists into one typed object per item and joins such objects back into a single
// block of task memory. ParseIDList asks IsNativeItemID about each item and builds a CPIDLNative
// or a CPIDLSystem from it; both keep a two-byte zero after the item, so its bytes can be passed
// on as a one-item list. ToIDList drops those zeros and leaves one terminator at the end. The
// total size is cached in the list until dirty is set, so code that changes items must set dirty
// as well.
constexpr UINT k_size_field = sizeof(USHORT);
// The class of the extension's shell folder, whose item below the computer heads every absolute
// list of the namespace.
constexpr CLSID k_namespace_class = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");

// Throwing instead of returning null ends a constructor before it writes to the block. The memory
// must come from CoTaskMemAlloc because ~CPIDLNative frees it with CoTaskMemFree.
BYTE* allocate(std::size_t size) {
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!block) throw std::bad_alloc();
  return block;
}

// Copied out bytewise because an item can start at an odd address, for example right after one of
// 21 bytes.
USHORT size_of(const BYTE* item) {
  USHORT size = 0;
  std::memcpy(&size, item, k_size_field);
  return size;
}

int sign(int value) { return (value > 0) - (value < 0); }

// Both items of one kind: the smaller first, then their bytes.
int compare_bytes(const CPIDLItem& left, const CPIDLItem& right) {
  // Size decides before content, so a 20-byte item precedes a 30-byte one whatever their keys;
  // past this line both hold the number of bytes memcmp reads.
  if (left.GetSize() != right.GetSize()) return left.GetSize() < right.GetSize() ? -1 : 1;
  return sign(std::memcmp(left.GetIDList(), right.GetIDList(), left.GetSize()));
}

}  // namespace

bool IsNativeItemID(LPCITEMIDLIST pidl) {
  if (!pidl) return false;
  const auto* bytes = reinterpret_cast<const BYTE*>(pidl);
  // The GUID is read only once the size says the item holds it.
  return size_of(bytes) > QUILLMERE_ITEMID_HEADER &&
         std::memcmp(bytes + k_size_field, &QUILLMERE_ITEMID_GUID, sizeof(GUID)) == 0;
}

CPIDLNative::CPIDLNative(const std::string& key) {
  // The header takes 2 + 16 = 18 bytes, which leaves at most 65535 - 18 = 65517 for the key. The
  // key "abc" gives size 21 in a block of 23: size at 0, GUID at 2, key at 18, zero at 21. The
  // size field leaves out that closing zero.
  if (key.size() > std::numeric_limits<USHORT>::max() - QUILLMERE_ITEMID_HEADER)
    throw std::length_error("an item key longer than an item ID can hold");
  const auto size = static_cast<USHORT>(key.size() + QUILLMERE_ITEMID_HEADER);
  block_ = allocate(size + k_size_field);
  std::memcpy(block_, &size, k_size_field);
  std::memcpy(block_ + k_size_field, &QUILLMERE_ITEMID_GUID, sizeof(GUID));
  std::memcpy(block_ + QUILLMERE_ITEMID_HEADER, key.data(), key.size());
  std::memset(block_ + size, 0, k_size_field);
}

// Takes as many bytes as the first item's size field says, so later items of a longer list are
// left behind. The caller must have made sure that the item is an own one: ParseIDList checks
// first, and Clone passes a block already held.
CPIDLNative::CPIDLNative(LPCITEMIDLIST pidl) {
  const USHORT size = size_of(reinterpret_cast<const BYTE*>(pidl));
  block_ = allocate(size + k_size_field);
  std::memcpy(block_, pidl, size);
  std::memset(block_ + size, 0, k_size_field);
}

CPIDLNative::~CPIDLNative() { CoTaskMemFree(block_); }

LPCITEMIDLIST CPIDLNative::GetIDList() const { return reinterpret_cast<LPCITEMIDLIST>(block_); }

USHORT CPIDLNative::GetSize() const { return size_of(block_); }

boost::shared_ptr<CPIDLItem> CPIDLNative::Clone() const { return boost::shared_ptr<CPIDLItem>(new CPIDLNative(GetIDList())); }

bool CPIDLNative::IsEqual(const boost::shared_ptr<CPIDLItem>& other) const {
  if (!other || !other->IsNative()) return false;
  const auto* theirs = reinterpret_cast<const BYTE*>(other->GetIDList());
  if (GetSize() != other->GetSize()) return false;
  if (std::memcmp(block_ + k_size_field, theirs + k_size_field, sizeof(GUID)) != 0) return false;
  // Both blocks end with a zero after the key, so the comparison stops inside them.
  return std::strcmp(reinterpret_cast<const char*>(block_ + QUILLMERE_ITEMID_HEADER),
                     reinterpret_cast<const char*>(theirs + QUILLMERE_ITEMID_HEADER)) == 0;
}

// Unlike IsEqual, this needs a non-null other. The 1 here and the -1 in CPIDLSystem::Compare
// mirror each other, which keeps the order the same whichever side is asked.
int CPIDLNative::Compare(const boost::shared_ptr<CPIDLItem>& other) const {
  if (!other->IsNative()) return 1;
  return compare_bytes(*this, *other);
}

std::string CPIDLNative::GetKey() const {
  const char* key = reinterpret_cast<const char*>(block_ + QUILLMERE_ITEMID_HEADER);
  // The bound is the key's length by the size field, 3 for a 21-byte item, so a key without a zero
  // inside is taken whole.
  return std::string(key, strnlen(key, GetSize() - QUILLMERE_ITEMID_HEADER));
}

CPIDLSystem::CPIDLSystem(LPCITEMIDLIST pidl) {
  list_ = ILCloneFirst(pidl);
  if (!list_) throw std::bad_alloc();
}

CPIDLSystem::~CPIDLSystem() { CoTaskMemFree(list_); }

boost::shared_ptr<CPIDLItem> CPIDLSystem::Clone() const { return boost::shared_ptr<CPIDLItem>(new CPIDLSystem(list_)); }

bool CPIDLSystem::IsEqual(const boost::shared_ptr<CPIDLItem>& other) const {
  if (!other || other->IsNative()) return false;
  return ILIsEqual(list_, other->GetIDList()) != FALSE;
}

int CPIDLSystem::Compare(const boost::shared_ptr<CPIDLItem>& other) const {
  if (other->IsNative()) return -1;
  return compare_bytes(*this, *other);
}

ParsedIDList::ParsedIDList(const std::string& key) {
  items.push_back(boost::shared_ptr<CPIDLItem>(new CPIDLNative(key)));
  dirty = true;
}

ParsedIDList::ParsedIDList(const ParsedIDList& other) : size(other.size), dirty(other.dirty), items(other.items) {}

ParsedIDList& ParsedIDList::operator=(const ParsedIDList& other) {
  if (this == &other) return *this;
  items = other.items;
  dirty = other.dirty;
  // A dirty source has no valid size to hand over; the stale one left here is not read, because
  // GetSize recomputes it first.
  if (!dirty) size = other.size;
  return *this;
}

// The sum starts at 2 for the terminator: items of 20 and 21 bytes give 43. Though const, the call
// writes the mutable size and dirty.
UINT ParsedIDList::GetSize() const {
  if (dirty) {
    UINT total = k_size_field;
    for (const auto& item : items) total += item->GetSize();
    size = total;
    dirty = false;
  }
  return size;
}

HRESULT ParsedIDList::ToIDList(ITEMIDLIST** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  const UINT total = GetSize();
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(total));
  if (!block) return E_OUTOFMEMORY;
  // Supplies the terminator, since the loop leaves the last two bytes alone: items of 20 and 21
  // bytes go to offsets 0 and 20, and bytes 41 and 42 stay zero. The loop relies on the cached
  // total matching the items.
  std::memset(block, 0, total);
  UINT at = 0;
  for (const auto& item : items) {
    std::memcpy(block + at, item->GetIDList(), item->GetSize());
    at += item->GetSize();
  }
  *out = reinterpret_cast<ITEMIDLIST*>(block);
  return S_OK;
}

ParsedIDList ParsedIDList::operator+(const ParsedIDList& other) const {
  ParsedIDList joined(*this);
  for (const auto& item : other.items) joined.items.push_back(item->Clone());
  // The copy brought this list's cached size along, which does not count the added items.
  joined.dirty = true;
  return joined;
}

ParsedIDList ParsedIDList::DeepCopy() const {
  ParsedIDList copy;
  for (const auto& item : items) copy.items.push_back(item->Clone());
  copy.dirty = true;
  return copy;
}

ParsedIDList ParseIDList(LPCITEMIDLIST pidl) {
  ParsedIDList parsed;
  UINT total = k_size_field;
  // Stops at a null list or at the terminator, whose size is 0. Passing the rest of the list to
  // the constructors is fine, as each copies just the first item.
  for (LPCITEMIDLIST at = pidl; at && at->mkid.cb >= k_size_field; at = ILGetNext(at)) {
    if (IsNativeItemID(at)) parsed.items.push_back(boost::shared_ptr<CPIDLItem>(new CPIDLNative(at)));
    else parsed.items.push_back(boost::shared_ptr<CPIDLItem>(new CPIDLSystem(at)));
    total += at->mkid.cb;
  }
  parsed.size = total;
  parsed.dirty = false;
  return parsed;
}

CIDListArray::~CIDListArray() { RemoveAll(); }

HRESULT CIDListArray::Add(LPCITEMIDLIST pidl) {
  if (!pidl) return E_INVALIDARG;
  if (count_ == capacity_) {
    // Grown by half again, as ATL's arrays grow, at least to 4.
    const UINT grown = capacity_ < 4 ? 4 : capacity_ + capacity_ / 2;
    // Kept apart from lists_ so that a failed reallocation leaves the old storage reachable.
    // Capacities run 4, 6, 9, 13.
    auto* larger = static_cast<LPITEMIDLIST*>(CoTaskMemRealloc(lists_, grown * sizeof(LPITEMIDLIST)));
    if (!larger) return E_OUTOFMEMORY;
    lists_ = larger;
    capacity_ = grown;
  }
  LPITEMIDLIST copy = ILClone(pidl);
  if (!copy) return E_OUTOFMEMORY;
  // Counted only once the copy exists, so RemoveAll meets no unfilled entry.
  lists_[count_++] = copy;
  return S_OK;
}

HRESULT CIDListArray::CopyFrom(const LPCITEMIDLIST* pidls, UINT count) {
  // Frees the present lists before reading the new ones, so pidls must not point into this array's
  // own storage.
  RemoveAll();
  for (UINT i = 0; i < count; ++i) {
    HRESULT hr = Add(pidls[i]);
    if (FAILED(hr)) {
      RemoveAll();
      return hr;
    }
  }
  return S_OK;
}

void CIDListArray::RemoveAll() {
  for (UINT i = 0; i < count_; ++i) CoTaskMemFree(lists_[i]);
  CoTaskMemFree(lists_);
  lists_ = nullptr;
  count_ = capacity_ = 0;
}

void FreeIDListArray(LPITEMIDLIST* pidls, UINT count) {
  if (!pidls) return;
  for (UINT i = 0; i < count; ++i) CoTaskMemFree(pidls[i]);
  CoTaskMemFree(pidls);
}

HRESULT GetRootIDList(PIDLIST_ABSOLUTE* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Two 20-byte items, each a one-item list: the size, a type and a sort byte, then the class.
  auto one_item = [](BYTE type, BYTE sort, const CLSID& clsid) {
    // The 22 bytes are the item's 2 + 1 + 1 + 16 = 20 and two zeros from the initialiser that end
    // the list; 20, 0 is the size with its low byte first.
    BYTE bytes[20 + k_size_field] = {20, 0, type, sort};
    std::memcpy(bytes + 4, &clsid, sizeof(CLSID));
    return ILClone(reinterpret_cast<LPCITEMIDLIST>(bytes));
  };
  PIDLIST_ABSOLUTE computer = one_item(0x1F, 0x50, CLSID_MyComputer);
  PIDLIST_ABSOLUTE drive = one_item(0x2E, 0x80, k_namespace_class);
  // Both are tested because ILCombine given one null list would answer a copy of the other, half
  // of the root's list.
  if (computer && drive) *out = ILCombine(computer, drive);
  CoTaskMemFree(computer);
  CoTaskMemFree(drive);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT GetNamespaceDisplayPrefix(const ParsedIDList& absolute, SHGDNF flags, std::wstring& prefix) {
  if (!absolute.items.empty() && absolute.items.front()->IsNative()) return E_UNEXPECTED;
  const BYTE empty[k_size_field] = {};
  // A lone terminator is the empty list, which gives the loop something to append to. For
  // computer, namespace class and key, the loop appends the first two and stops at the key.
  PIDLIST_ABSOLUTE head = ILClone(reinterpret_cast<LPCITEMIDLIST>(empty));
  if (!head) return E_OUTOFMEMORY;
  for (const auto& item : absolute.items) {
    if (item->IsNative()) break;
    PIDLIST_ABSOLUTE longer = ILCombine(head, item->GetIDList());
    CoTaskMemFree(head);
    if (!longer) return E_OUTOFMEMORY;
    head = longer;
  }
  IShellFolder* desktop = nullptr;
  HRESULT hr = SHGetDesktopFolder(&desktop);
  if (SUCCEEDED(hr)) {
    STRRET name{};
    hr = desktop->GetDisplayNameOf(head, flags, &name);
    if (SUCCEEDED(hr)) {
      if (name.uType == STRRET_WSTR) {
        prefix = name.pOleStr ? name.pOleStr : L"";
        CoTaskMemFree(name.pOleStr);
      } else {
        // Other string forms are refused, and prefix is left as it was.
        hr = E_FAIL;
      }
    }
    desktop->Release();
  }
  CoTaskMemFree(head);
  return hr;
}
