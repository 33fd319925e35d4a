// The extension's item ID lists: its own item IDs (a key after the extension's GUID), the parsed
// form of a list mixing them with the shell's items, an array of lists, and the root's list.
#pragma once

#include <list>
#include <string>

#include <boost/shared_ptr.hpp>

#include "platform/windows.h"

// Marks the extension's own item IDs: the GUID's bytes follow the size field.
inline constexpr GUID QUILLMERE_ITEMID_GUID = win::guid_from_text("94606AEB-2398-46B6-9DFC-1072D35058F1");
// Bytes of an own item ID before its key: the size field and the GUID.
inline constexpr UINT QUILLMERE_ITEMID_HEADER = sizeof(USHORT) + sizeof(GUID);

// One item ID of a list.
class CPIDLItem {
 public:
  virtual ~CPIDLItem() = default;
  // The held item ID, its size field first (followed by a two-byte zero: itself a one-item list).
  virtual LPCITEMIDLIST GetIDList() const = 0;
  virtual USHORT GetSize() const = 0;
  virtual boost::shared_ptr<CPIDLItem> Clone() const = 0;
  virtual bool IsNative() const = 0;
  virtual bool IsEqual(const boost::shared_ptr<CPIDLItem>& other) const = 0;
  // Negative, zero or positive; any foreign item orders before every own one.
  virtual int Compare(const boost::shared_ptr<CPIDLItem>& other) const = 0;
};

// True for an own item ID: larger than its header and starting with the extension's GUID.
bool IsNativeItemID(LPCITEMIDLIST pidl);

// An own item ID in task memory. Construction throws std::bad_alloc when memory runs out and
// std::length_error for a key that does not fit the size field.
class CPIDLNative final : public CPIDLItem {
 public:
  explicit CPIDLNative(const std::string& key);
  // A copy of an own item ID (only its first item is read).
  explicit CPIDLNative(LPCITEMIDLIST pidl);
  ~CPIDLNative() override;
  CPIDLNative(const CPIDLNative&) = delete;
  CPIDLNative& operator=(const CPIDLNative&) = delete;

  LPCITEMIDLIST GetIDList() const override;
  USHORT GetSize() const override;
  boost::shared_ptr<CPIDLItem> Clone() const override;
  bool IsNative() const override { return true; }
  bool IsEqual(const boost::shared_ptr<CPIDLItem>& other) const override;
  int Compare(const boost::shared_ptr<CPIDLItem>& other) const override;
  // The key: the bytes after the header, up to the first zero.
  std::string GetKey() const;

 private:
  BYTE* block_ = nullptr;
};

// A foreign item ID, held as its own one-item list (ILCloneFirst). Construction throws
// std::bad_alloc when memory runs out.
class CPIDLSystem final : public CPIDLItem {
 public:
  explicit CPIDLSystem(LPCITEMIDLIST pidl);
  ~CPIDLSystem() override;
  CPIDLSystem(const CPIDLSystem&) = delete;
  CPIDLSystem& operator=(const CPIDLSystem&) = delete;

  LPCITEMIDLIST GetIDList() const override { return list_; }
  USHORT GetSize() const override { return list_->mkid.cb; }
  boost::shared_ptr<CPIDLItem> Clone() const override;
  bool IsNative() const override { return false; }
  bool IsEqual(const boost::shared_ptr<CPIDLItem>& other) const override;
  int Compare(const boost::shared_ptr<CPIDLItem>& other) const override;

 private:
  PITEMID_CHILD list_ = nullptr;
};

// A list split into its items. Copies share the items; only concatenation and DeepCopy clone them.
struct ParsedIDList {
  ParsedIDList() = default;
  // A list of one own item ID with this key.
  explicit ParsedIDList(const std::string& key);
  ParsedIDList(const ParsedIDList& other);
  ParsedIDList& operator=(const ParsedIDList& other);

  // Bytes of the serialised list with its terminator, recomputed when dirty.
  UINT GetSize() const;
  // The serialised list in task memory: E_POINTER without out, E_OUTOFMEMORY (and no list) when
  // memory runs out.
  HRESULT ToIDList(ITEMIDLIST** out) const;
  // This list's items (shared) followed by clones of the other's.
  ParsedIDList operator+(const ParsedIDList& other) const;
  ParsedIDList DeepCopy() const;

  mutable UINT size = sizeof(USHORT);
  mutable bool dirty = false;
  std::list<boost::shared_ptr<CPIDLItem>> items;
};

// The parsed form of a list: own item IDs as CPIDLNative, every other item as CPIDLSystem; a null
// list parses to the empty list. Throws std::bad_alloc when memory runs out.
ParsedIDList ParseIDList(LPCITEMIDLIST pidl);

// A growable array of private copies of ID lists in task memory.
class CIDListArray {
 public:
  CIDListArray() = default;
  ~CIDListArray();
  CIDListArray(const CIDListArray&) = delete;
  CIDListArray& operator=(const CIDListArray&) = delete;

  // Appends a copy of the list: E_INVALIDARG for null, E_OUTOFMEMORY when the copy or the array's
  // storage cannot be had (the array then stays as it was).
  HRESULT Add(LPCITEMIDLIST pidl);
  // Empties the array and adds copies of the lists; when one add fails the array is emptied again
  // and that failure answered.
  HRESULT CopyFrom(const LPCITEMIDLIST* pidls, UINT count);
  // Frees every list and the storage.
  void RemoveAll();

  UINT GetCount() const { return count_; }
  UINT GetCapacity() const { return capacity_; }
  LPITEMIDLIST GetAt(UINT index) const { return lists_[index]; }
  LPITEMIDLIST* GetData() const { return lists_; }

 private:
  LPITEMIDLIST* lists_ = nullptr;
  UINT count_ = 0;
  UINT capacity_ = 0;
};

// Frees count lists and then the array holding them, all in task memory.
void FreeIDListArray(LPITEMIDLIST* pidls, UINT count);

// The absolute list of the namespace's root: the computer item, then the namespace's class item.
HRESULT GetRootIDList(PIDLIST_ABSOLUTE* out);

// The desktop's name, for these display flags, of the shell's items at the head of an absolute
// list (up to its first own item ID). E_UNEXPECTED when the list starts with an own item ID,
// E_FAIL when the desktop answers anything but a wide string.
HRESULT GetNamespaceDisplayPrefix(const ParsedIDList& absolute, SHGDNF flags, std::wstring& prefix);
