// Reading and writing the blocks of data transfers, each read bounded by the block's GlobalSize:
// the blocks may come from another program.
#include "platform/shell/transfer_formats.h"

#include <cstring>

#include "platform/com/allocators.h"
#include "platform/core/text.h"

namespace {

// A block locked for reading, with its size; data is null for a bad or empty handle.
class locked_block {
 public:
  // The size is read before locking, and an empty or null block is never locked, so data_ stays
  // null for it.
  explicit locked_block(HGLOBAL block) : block_(block), size_(block ? GlobalSize(block) : 0) {
    if (size_) data_ = static_cast<const BYTE*>(GlobalLock(block));
  }
  ~locked_block() {
    // Unlocks only what the constructor really locked, which keeps the block's lock count
    // balanced.
    if (data_) GlobalUnlock(block_);
  }
  // A copy would unlock the same block a second time.
  locked_block(const locked_block&) = delete;
  locked_block& operator=(const locked_block&) = delete;
  const BYTE* data() const { return data_; }
  // Zero also when the lock failed, so a caller's single size check covers a null data() as well.
  SIZE_T size() const { return data_ ? size_ : 0; }

 private:
  HGLOBAL block_;
  SIZE_T size_;
  const BYTE* data_ = nullptr;
};

// The paths of a CF_HDROP block; false when its header, offset or paths leave the block or the
// list has no closing empty path inside it.
bool parse_drop_files(HDROP handle, std::vector<std::wstring>* paths) {
  // On a false return the vector may still hold the paths read before the fault; callers must not
  // use them.
  paths->clear();
  locked_block block(handle);
  if (block.size() < sizeof(DROPFILES)) return false;
  DROPFILES header;
  std::memcpy(&header, block.data(), sizeof header);
  // An offset equal to the size passes here, but then no unit is left and the first check in the
  // loop refuses the block.
  if (header.pFiles > block.size()) return false;
  const BYTE* at = block.data() + header.pFiles;
  const BYTE* end = block.data() + block.size();
  const std::size_t unit = header.fWide ? sizeof(char16_t) : 1;
  for (;;) {
    // One path: units up to a zero unit, which must lie inside the block.
    const BYTE* start = at;
    std::size_t units = 0;
    for (;;) {
      // Compares the bytes left instead of advancing first, so no pointer goes beyond the block.
      // With fWide and one byte left, 1 < 2 ends the parse.
      if (static_cast<std::size_t>(end - at) < unit) return false;
      // A wide unit is zero only when both bytes are: the letter A is 41 00 and must not end the
      // path.
      const bool zero = unit == 1 ? *at == 0 : (at[0] == 0 && at[1] == 0);
      at += unit;
      if (zero) break;
      ++units;
    }
    // An empty path closes the list: "a", zero, "b", zero, zero gives two paths, and a lone zero
    // gives none but is still well formed.
    if (units == 0) return true;
    if (header.fWide) {
      paths->push_back(win::utf16le_to_wide(start, units * unit));
    } else {
      paths->push_back(win::utf8_to_wide(std::string_view(reinterpret_cast<const char*>(start), units)));
    }
  }
}

// Follows an item ID list from offset: each item starts with a two-byte size that counts itself,
// and a size of zero ends the list. An item of 6 bytes at 20 leads on to 26.
bool list_inside(const BYTE* data, SIZE_T size, UINT offset) {
  SIZE_T at = offset;
  for (;;) {
    // The first test must come first, since size - at would wrap for an offset past the end. It
    // also catches an item whose size led out of the block in the round before.
    if (at > size || size - at < sizeof(USHORT)) return false;
    USHORT cb = 0;
    std::memcpy(&cb, data + at, sizeof cb);
    if (cb == 0) return true;
    // A size of 1 cannot even hold its own size field. Refusing it means each round moves on by at
    // least two bytes.
    if (cb < sizeof(USHORT)) return false;
    at += cb;
  }
}

}  // namespace

// Nothing is kept between calls: each one parses the whole block again, so drop_file_paths is
// cheaper for reading many paths.
UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch) {
  std::vector<std::wstring> paths;
  if (!parse_drop_files(hDrop, &paths)) return 0;
  // Must precede the range check, which would treat this value as an index past the end.
  if (iFile == 0xFFFFFFFFu) return static_cast<UINT>(paths.size());
  if (iFile >= paths.size()) return 0;
  const std::wstring& path = paths[iFile];
  if (!lpszFile) return static_cast<UINT>(path.size());
  // Without this, cch - 1 below would wrap to a huge count.
  if (cch == 0) return 0;
  // Leaves room for the terminator: a path of 10 units fits whole with cch 11, while cch 10 copies
  // 9.
  const std::size_t copied = path.size() < cch ? path.size() : cch - 1;
  std::wmemcpy(lpszFile, path.data(), copied);
  lpszFile[copied] = L'\0';
  return static_cast<UINT>(copied);
}

BOOL DragQueryPoint(HDROP hDrop, POINT* ppt) {
  locked_block block(hDrop);
  if (!ppt || block.size() < sizeof(DROPFILES)) return FALSE;
  DROPFILES header;
  std::memcpy(&header, block.data(), sizeof header);
  *ppt = header.pt;
  // The point has been written by now even when the answer is FALSE for a drop outside the client
  // area.
  return header.fNC ? FALSE : TRUE;
}

void DragFinish(HDROP hDrop) { GlobalFree(hDrop); }

namespace win::shell {

namespace {

// Copies the bytes into a new movable block and returns it unlocked; the caller owns it. Null when
// allocating or locking fails.
HGLOBAL block_of(const void* data, std::size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  void* target = block ? GlobalLock(block) : nullptr;
  if (!target) {
    GlobalFree(block);
    return nullptr;
  }
  std::memcpy(target, data, size);
  GlobalUnlock(block);
  return block;
}

}  // namespace

HGLOBAL make_drop_files(const std::vector<std::wstring>& paths, POINT pt, bool non_client) {
  // pFiles is the header's own size, 20, so the paths follow it directly.
  DROPFILES header{sizeof(DROPFILES), pt, non_client ? TRUE : FALSE, TRUE};
  std::vector<BYTE> bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  for (const auto& path : paths) {
    const std::vector<BYTE> units = win::wide_to_utf16le(path, true);
    bytes.insert(bytes.end(), units.begin(), units.end());
  }
  // Two zero bytes make one UTF-16 zero unit, the empty path that closes the list. With no paths
  // the block is 20 + 2 = 22 bytes.
  bytes.push_back(0);
  bytes.push_back(0);
  return block_of(bytes.data(), bytes.size());
}

std::vector<std::wstring> drop_file_paths(HDROP block) {
  std::vector<std::wstring> paths;
  // Drops the paths gathered before a fault, so a damaged block gives none instead of a part.
  if (!parse_drop_files(block, &paths)) paths.clear();
  return paths;
}

HGLOBAL make_file_group_descriptor(const std::vector<FILEDESCRIPTORW>& descriptors) {
  if (descriptors.empty()) return nullptr;
  // The count, then the records without a gap: two descriptors take 4 + 2 * 592 = 1188 bytes.
  std::vector<BYTE> bytes(sizeof(UINT) + descriptors.size() * sizeof(FILEDESCRIPTORW));
  const UINT count = static_cast<UINT>(descriptors.size());
  std::memcpy(bytes.data(), &count, sizeof count);
  std::memcpy(bytes.data() + sizeof count, descriptors.data(), descriptors.size() * sizeof(FILEDESCRIPTORW));
  return block_of(bytes.data(), bytes.size());
}

HRESULT read_file_group_descriptor(HGLOBAL handle, std::vector<FILEDESCRIPTORW>* descriptors) {
  if (!descriptors) return E_POINTER;
  descriptors->clear();
  locked_block block(handle);
  if (block.size() < sizeof(UINT)) return E_INVALIDARG;
  UINT count = 0;
  std::memcpy(&count, block.data(), sizeof count);
  // Divides instead of multiplying, so a huge count cannot overflow into a small size. For 1188
  // bytes, 1184 / 592 = 2, and a count of 3 is refused. Spare bytes at the end are accepted.
  if ((block.size() - sizeof(UINT)) / sizeof(FILEDESCRIPTORW) < count) return E_INVALIDARG;
  descriptors->resize(count);
  std::memcpy(descriptors->data(), block.data() + sizeof(UINT), count * sizeof(FILEDESCRIPTORW));
  return S_OK;
}

HRESULT read_id_list_array(HGLOBAL handle, std::vector<PIDLIST_RELATIVE>* lists) {
  if (!lists) return E_POINTER;
  lists->clear();
  locked_block block(handle);
  if (block.size() < sizeof(UINT)) return E_INVALIDARG;
  UINT count = 0;
  std::memcpy(&count, block.data(), sizeof count);
  // Room for the count itself, the folder's offset and one offset per item: 3 items need 5 * 4 =
  // 20 bytes. In 64 bits, a count of 0xFFFFFFFF does not wrap to a small number.
  if ((static_cast<ULONGLONG>(count) + 2) * sizeof(UINT) > block.size()) return E_INVALIDARG;
  std::vector<UINT> offsets(static_cast<std::size_t>(count) + 1);
  std::memcpy(offsets.data(), block.data() + sizeof(UINT), offsets.size() * sizeof(UINT));
  // Checks all lists before the first is copied, because ILClone gets no size to stop at, and so
  // that a refusal here leaves nothing to free.
  for (UINT offset : offsets)
    if (!list_inside(block.data(), block.size(), offset)) return E_INVALIDARG;
  for (UINT offset : offsets) {
    PIDLIST_RELATIVE copy = ILClone(reinterpret_cast<PCUIDLIST_RELATIVE>(block.data() + offset));
    if (!copy) {
      // All or nothing: the caller never gets a partial array whose copies it would have to free.
      for (auto list : *lists) ILFree(list);
      lists->clear();
      return E_OUTOFMEMORY;
    }
    lists->push_back(copy);
  }
  return S_OK;
}

HGLOBAL make_dword_block(DWORD value) { return block_of(&value, sizeof value); }

bool read_dword_block(HGLOBAL handle, DWORD* value) {
  locked_block block(handle);
  // Only a shorter block is refused; GlobalSize may report more than was asked for.
  if (!value || block.size() < sizeof(DWORD)) return false;
  std::memcpy(value, block.data(), sizeof(DWORD));
  return true;
}

}  // namespace win::shell
