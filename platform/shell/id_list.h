// Item ID lists: the SHITEMID chains that name shell items, the IL* functions over them, and the
// layer's own item form (computer, class items and their children, drives, UNC servers and shares,
// folders and files).
#pragma once

#include <string>
#include <vector>

#include "platform/com/shell_link.h"
#include "platform/core/types.h"

// An ID list is a chain of items, each starting with its byte size (that field included), ended by
// an item of size 0 (every walk also stops at an item of size 1, which cannot be one). Lists live in task memory and are freed with ILFree (CoTaskMemFree). Items
// have any byte size, so the next one may start at an odd address: the records are packed.
#pragma pack(push, 1)
struct SHITEMID {
  USHORT cb;
  BYTE abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
#pragma pack(pop)
static_assert(alignof(ITEMIDLIST) == 1 && sizeof(SHITEMID) == 3);
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_RELATIVE = ITEMIDLIST*;
using PCUIDLIST_RELATIVE = const ITEMIDLIST*;
using PUIDLIST_RELATIVE = ITEMIDLIST*;
using PITEMID_CHILD = ITEMIDLIST*;
using PCUITEMID_CHILD = const ITEMIDLIST*;
using PCUITEMID_CHILD_ARRAY = const PCUITEMID_CHILD*;
using PCIDLIST_ABSOLUTE_ARRAY = const PCIDLIST_ABSOLUTE*;

// Bytes of the whole list with its terminator; 0 for null.
UINT ILGetSize(PCUIDLIST_RELATIVE pidl);
// The item after this one; null for null or at the terminator.
PUIDLIST_RELATIVE ILGetNext(PCUIDLIST_RELATIVE pidl);
// The last item (the terminator itself for an empty list); null for null.
PUIDLIST_RELATIVE ILFindLastID(PCUIDLIST_RELATIVE pidl);
// Copies in task memory; null for null or when memory runs out.
PIDLIST_RELATIVE ILClone(PCUIDLIST_RELATIVE pidl);
PITEMID_CHILD ILCloneFirst(PCUIDLIST_RELATIVE pidl);
// The first list followed by the second; either may be null (null when both are).
PIDLIST_ABSOLUTE ILCombine(PCIDLIST_ABSOLUTE pidl1, PCUIDLIST_RELATIVE pidl2);
// Cuts the last item off in place: FALSE for null or an empty list.
BOOL ILRemoveLastID(PUIDLIST_RELATIVE pidl);
// Two absolute lists name the same item, level by level as the folder owning each level compares:
// file-system items by name (exactly: the host is case-sensitive; size and times do not count),
// other items of this layer and everything below a class item by bytes.
BOOL ILIsEqual(PCIDLIST_ABSOLUTE pidl1, PCIDLIST_ABSOLUTE pidl2);
// The part of the child list below the parent list (its terminator when the two are equal); null
// when the parent's items are not the child's first items, or for a null list.
PUIDLIST_RELATIVE ILFindChild(PCIDLIST_ABSOLUTE pidlParent, PCIDLIST_ABSOLUTE pidlChild);
// pidl1 names a folder above pidl2 (the immediate one with fImmediate); a list is not its own parent.
BOOL ILIsParent(PCIDLIST_ABSOLUTE pidl1, PCIDLIST_ABSOLUTE pidl2, BOOL fImmediate);
// The absolute list of an existing item's parsing name; null when it does not parse.
PIDLIST_ABSOLUTE ILCreateFromPathW(PCWSTR pszPath);
// Frees a list; null is allowed.
void ILFree(PIDLIST_RELATIVE pidl);

// The absolute list of an existing path or other parsing name; null when it does not parse.
PIDLIST_ABSOLUTE SHSimpleIDListFromPath(LPCWSTR pszPath);

namespace win::shell {

// The items this layer writes. Bytes after each item's size field, all little-endian, texts
// UTF-16LE with a terminator (see platform/README.md):
//   computer       0x1F 0x50, CLSID_MyComputer
//   class item     0x2E 0x80, the namespace's CLSID
//   class child    0x33, the element's name (a namespace's own items, below its class item)
//   drive          0x2F, "C:\"
//   UNC server     0xC2, "\\server"
//   UNC share      0xC3, "\\server\share"
//   folder, file   0x31 or 0x32, u32 file attributes, u64 size, u64 write time, the name
//   device         0x3A, the interface path of a portable device
//   device object  0x3B, the object id, then its name
struct layer_item {
  enum kind_t { computer, class_item, class_child, drive, server, share, folder, file, device, device_object } kind =
      computer;
  CLSID clsid{};
  std::wstring text;  // name, drive root, server or share path, interface path, object id
  std::wstring name;  // a device object's name
  DWORD attributes = 0;
  ULONGLONG size = 0;
  FILETIME write_time{};
};

std::vector<BYTE> encode_item(const layer_item& item);
// False for an item of another form or one whose bytes are cut short.
bool decode_item(const SHITEMID* id, layer_item& item);

// The parsing name an absolute list of this layer stands for ("" for the desktop's empty list);
// false for a list with an item of another form or in a place it cannot stand.
bool parsing_name_from_list(PCIDLIST_ABSOLUTE pidl, std::wstring& name);

// The absolute list of a parsing name, one item per element; fails as the desktop's
// ParseDisplayName does.
HRESULT list_from_parsing_name(const std::wstring& name, PIDLIST_ABSOLUTE* pidl);

// Number of items in a list (0 for null).
UINT item_count(PCUIDLIST_RELATIVE pidl);

}  // namespace win::shell
