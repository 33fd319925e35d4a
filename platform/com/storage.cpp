// Byte arrays on global memory and storages as trees in memory, saved in the layer's format:
// "QMST", a version, then each element: its kind (1 storage, 2 stream), its name (u32 count of
// UTF-16 units, the units), then a storage's class and u32 count of children and the children, or
// a stream's u64 size and bytes. Integers are little endian.
#include "platform/com/storage.h"

#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/core/random.h"
#include "platform/core/text.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"
#include "platform/files/file_handle.h"
#include "platform/files/special_folders.h"
#include "platform/shell/association_object.h"

namespace {

using win::shell::detail::association_object;

ULARGE_INTEGER large(ULONGLONG value) {
  ULARGE_INTEGER v;
  v.QuadPart = value;
  return v;
}

// An ILockBytes over one global memory block. ReadAt, WriteAt and SetSize hold lock_ while they
// use the block, because a resize in one thread must not overlap a copy in another. The block is
// freed with the object only when the creator asked for that; otherwise it outlives the object and
// stays the caller's to free.
class lock_bytes final : public association_object<ILockBytes> {
 public:
  lock_bytes(HGLOBAL block, bool delete_on_release) : block_(block), delete_(delete_on_release) {}
  ~lock_bytes() override {
    if (delete_) GlobalFree(block_);
  }
  HGLOBAL block() const { return block_; }

  STDMETHODIMP ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* read) override {
    if (read) *read = 0;
    if (!pv) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(lock_);
    const SIZE_T size = GlobalSize(block_);
    // Reading at or past the end succeeds with 0 bytes read. This test also keeps the subtraction
    // below from wrapping.
    if (offset.QuadPart >= size || cb == 0) return S_OK;
    // A read that crosses the end is cut short: with a block of 10 bytes, offset 8 and cb 4, n is
    // 2 and the call still returns S_OK.
    const ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(cb, size - offset.QuadPart));
    std::memcpy(pv, static_cast<const BYTE*>(GlobalLock(block_)) + offset.QuadPart, n);
    GlobalUnlock(block_);
    if (read) *read = n;
    return S_OK;
  }
  STDMETHODIMP WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* written) override {
    if (written) *written = 0;
    if (!pv) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(lock_);
    const ULONGLONG end = offset.QuadPart + cb;
    // The sum wraps for offsets near the top of the range: offset 0xFFFFFFFFFFFFFFFF with cb 2
    // gives end 1, which would pass the size test below and copy far outside the block.
    if (end < offset.QuadPart) return STG_E_MEDIUMFULL;
    // The block grows to hold the write but is not shrunk here; SetSize does that. A failed resize
    // returns before anything is copied, with the written count still 0.
    if (end > GlobalSize(block_) && !win::resize_movable_block(block_, static_cast<SIZE_T>(end))) return STG_E_MEDIUMFULL;
    if (cb) {
      std::memcpy(static_cast<BYTE*>(GlobalLock(block_)) + offset.QuadPart, pv, cb);
      GlobalUnlock(block_);
    }
    if (written) *written = cb;
    return S_OK;
  }
  STDMETHODIMP Flush() override { return S_OK; }
  STDMETHODIMP SetSize(ULARGE_INTEGER cb) override {
    std::lock_guard<std::mutex> hold(lock_);
    return win::resize_movable_block(block_, static_cast<SIZE_T>(cb.QuadPart)) ? S_OK : STG_E_MEDIUMFULL;
  }
  // Region locking is not supported, which agrees with the zero grfLocksSupported that Stat leaves
  // in its answer.
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_LOCKBYTES;
    stat->cbSize = large(GlobalSize(block_));
    return S_OK;
  }

 private:
  std::mutex lock_;
  HGLOBAL block_;
  bool delete_;
};

// One node of the tree. A storage uses clsid and children, a stream uses data; the storage flag
// says which, and must be tested before data is touched because it is null in a storage.
struct element {
  bool storage = true;
  CLSID clsid{};
  // Shared ownership lets an open storage object keep its node after the node is destroyed or
  // replaced in its parent. Such a node is then detached, so later changes to it are no longer
  // part of what is saved. The map is sorted by name, which fixes the order of children in the
  // saved bytes and in enumeration.
  std::map<std::wstring, std::shared_ptr<element>> children;
  ATL::CComPtr<IStream> data;  // a stream's content; what callers get are its clones
};

std::shared_ptr<element> new_stream() {
  auto e = std::make_shared<element>();
  e->storage = false;
  // TRUE makes the stream own its memory block, so the block goes when the element's stream and
  // all its clones are released. Returns null on failure, which callers must test.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &e->data))) return nullptr;
  return e;
}

ULONGLONG stream_size(IStream* stream) {
  STATSTG stat{};
  // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here. A failing
  // Stat counts as size 0.
  return SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;
}

// The bytes of the tree.
class writer {
 public:
  void put(ULONGLONG value, int bytes) {
    // Low byte first: put(0x1234, 2) appends 34 12.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
  }
  // The count is in UTF-16 units, not wide characters: where wchar_t has 32 bits, a character
  // beyond the basic plane is one wchar_t but two units.
  void name(const std::wstring& text) {
    const std::u16string units = win::wide_to_utf16(text);
    put(units.size(), 4);
    for (char16_t unit : units) put(unit, 2);
  }
  // Writes an element and, depth first, all below it. The order of the fields must match
  // reader::node exactly, since nothing in the bytes marks where a field begins.
  void node(const std::wstring& name_text, const element& e) {
    put(e.storage ? 1 : 2, 1);
    name(name_text);
    if (e.storage) {
      const BYTE* clsid = reinterpret_cast<const BYTE*>(&e.clsid);
      out.insert(out.end(), clsid, clsid + sizeof(CLSID));
      put(e.children.size(), 4);
      for (const auto& [child_name, child] : e.children) node(child_name, *child);
      return;
    }
    HGLOBAL block = nullptr;
    const ULONGLONG size = stream_size(e.data);
    // Gives access to the stream's own block without passing ownership, so it is locked and read
    // but not freed. Reading it directly leaves the stream's seek position alone. The length
    // copied is the stream's size from Stat, not the size of the block.
    GetHGlobalFromStream(e.data, &block);
    put(size, 8);
    if (size) {
      const BYTE* data = static_cast<const BYTE*>(GlobalLock(block));
      out.insert(out.end(), data, data + size);
      GlobalUnlock(block);
    }
  }
  std::vector<BYTE> out;
};

// Reads a tree back, never past the bytes.
class reader {
 public:
  reader(const BYTE* data, std::size_t size) : at_(data), end_(data + size) {}
  bool get(ULONGLONG* value, int bytes) {
    // Compares the bytes left instead of moving the pointer first, so at_ does not pass end_. On
    // failure neither at_ nor *value changes.
    if (end_ - at_ < bytes) return false;
    *value = 0;
    // Goes from the last byte to the first, undoing writer::put: bytes 34 12 give 0x12, then 0x12
    // << 8 | 0x34 = 0x1234.
    for (int i = bytes - 1; i >= 0; --i) *value = *value << 8 | at_[i];
    at_ += bytes;
    return true;
  }
  // Reads one element and, by recursion, its children. *out is set only on success; on failure the
  // position is somewhere inside the element, so the caller has to give up the whole image.
  bool node(std::wstring* name, std::shared_ptr<element>* out, int depth) {
    ULONGLONG kind = 0, length = 0;
    // The depth limit bounds the recursion, and so the stack, whatever the bytes say: the root is
    // at depth 0 and elements down to depth 64 are accepted. The limit of 31 units on the name is
    // tested before the loop that reads them.
    if (depth > 64 || !get(&kind, 1) || !get(&length, 4) || length > 31 || (kind != 1 && kind != 2)) return false;
    std::u16string units;
    for (ULONGLONG i = 0; i < length; ++i) {
      ULONGLONG unit = 0;
      if (!get(&unit, 2)) return false;
      units.push_back(static_cast<char16_t>(unit));
    }
    *name = win::utf16_to_wide(units);
    if (kind == 1) {
      auto e = std::make_shared<element>();
      if (end_ - at_ < static_cast<std::ptrdiff_t>(sizeof(CLSID))) return false;
      std::memcpy(&e->clsid, at_, sizeof(CLSID));
      at_ += sizeof(CLSID);
      ULONGLONG count = 0;
      if (!get(&count, 4)) return false;
      // The count is not checked beforehand and nothing is reserved from it. Each child takes
      // bytes of its own, so a count that is too large ends in a failed read once the bytes run
      // out.
      for (ULONGLONG i = 0; i < count; ++i) {
        std::wstring child_name;
        std::shared_ptr<element> child;
        if (!node(&child_name, &child, depth + 1)) return false;
        // If two children carry the same name, the later one replaces the earlier.
        e->children[child_name] = child;
      }
      *out = e;
      return true;
    }
    ULONGLONG size = 0;
    // The size is checked against the bytes left before it is narrowed to ULONG for Write. The
    // images read here are at most 0x7FFFFFFF bytes, so the narrowing loses nothing.
    if (!get(&size, 8) || size > static_cast<ULONGLONG>(end_ - at_)) return false;
    auto e = new_stream();
    ULONG written = 0;
    // Write leaves the stream's position at its end, and clones start from that position;
    // OpenStream and CopyTo therefore seek their clones back to the start.
    if (!e || (size && FAILED(e->data->Write(at_, static_cast<ULONG>(size), &written)))) return false;
    at_ += size;
    *out = e;
    return true;
  }

 private:
  const BYTE* at_;
  const BYTE* end_;
};

// Written low byte first, the value comes out as 51 4D 53 54, the letters Q, M, S, T in file
// order.
constexpr std::uint32_t k_signature = 0x5453'4D51;  // "QMST"

std::vector<BYTE> save_tree(const element& root) {
  writer w;
  w.put(k_signature, 4);
  w.put(1, 2);
  w.node(L"", root);
  return w.out;
}

// Where a storage tree is saved, and its root.
struct docfile {
  std::shared_ptr<element> root = std::make_shared<element>();
  ATL::CComPtr<ILockBytes> bytes;
  std::wstring file;
  // Makes the destructor delete the file instead of saving the tree to it.
  bool delete_on_release = false;
  // One lock for the whole tree, shared by every storage object opened on it. It is not recursive,
  // so a method holding it must not call another storage method of the same tree. It does not
  // cover reads and writes through streams already handed out. save() does not take it: Commit
  // holds it for the call, and in the destructor no storage object is left.
  std::mutex lock;

  // Writes the complete tree each time, to the byte array if there is one and otherwise to the
  // file.
  HRESULT save() {
    const std::vector<BYTE> image = save_tree(*root);
    if (bytes) {
      // Sizing first matters when the new image is shorter than the last one: the old tail would
      // otherwise remain after it.
      HRESULT hr = bytes->SetSize(large(image.size()));
      ULONG written = 0;
      if (SUCCEEDED(hr)) hr = bytes->WriteAt(large(0), image.data(), static_cast<ULONG>(image.size()), &written);
      return SUCCEEDED(hr) ? bytes->Flush() : hr;
    }
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    DWORD written = 0;
    const BOOL ok = WriteFile(handle, image.data(), static_cast<DWORD>(image.size()), &written, nullptr);
    // The error is fetched before CloseHandle, which may change the last error.
    const DWORD error = ok ? 0 : GetLastError();
    CloseHandle(handle);
    return ok ? S_OK : HRESULT_FROM_WIN32(error);
  }
  // Runs when the last storage object of the tree is released, so changes are written even without
  // a Commit. A failure cannot be reported from here; a caller who needs to know must call Commit.
  ~docfile() {
    if (delete_on_release && !file.empty()) {
      DeleteFileW(file.c_str());
    } else {
      save();
    }
  }
};

// The rule for names given by callers: 1 to 31 characters, none of them a backslash, slash, colon
// or exclamation mark. The root's empty name does not pass through here.
bool valid_name(const OLECHAR* name) {
  if (!name) return false;
  const std::wstring text = name;
  return !text.empty() && text.size() <= 31 && text.find_first_of(L"\\/:!") == std::wstring::npos;
}

// Walks a copy of the children taken by EnumElements, so changes made to the storage meanwhile do
// not show and no lock is needed on the tree. items_ and names_ run in parallel, index by index.
class storage_enumerator final : public association_object<IEnumSTATSTG> {
 public:
  storage_enumerator(std::vector<STATSTG> items, std::vector<std::wstring> names, std::size_t at)
      : items_(std::move(items)), names_(std::move(names)), at_(at) {}
  STDMETHODIMP Next(ULONG celt, STATSTG* out, ULONG* fetched) override {
    // The count may be left out only when asking for one item, where S_OK or S_FALSE already tells
    // whether it came.
    if (!out || (!fetched && celt != 1)) return STG_E_INVALIDPOINTER;
    ULONG n = 0;
    for (; n < celt && at_ < items_.size(); ++n, ++at_) {
      out[n] = items_[at_];
      // Each item returned gets a freshly allocated name, which the caller must free. The stored
      // items keep a null pwcsName, so copies of them share no memory.
      SHStrDupW(names_[at_].c_str(), &out[n].pwcsName);
    }
    if (fetched) *fetched = n;
    // With 3 items, position 2 and celt 5, one item is returned, the position becomes 3 and the
    // result is S_FALSE.
    return n == celt ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG celt) override {
    const std::size_t left = items_.size() - at_;
    // Limited to what is left, so at_ never exceeds the number of items and the subtraction above
    // cannot wrap.
    at_ += std::min<std::size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    at_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumSTATSTG** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = new (std::nothrow) storage_enumerator(items_, names_, at_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<STATSTG> items_;
  std::vector<std::wstring> names_;
  std::size_t at_;
};

// A view of one storage node. Several objects may stand on the same node and see each other's
// changes at once. Holding doc_ keeps the whole tree alive while any of them exists, even if the
// root object was released first.
class storage final : public association_object<IStorage> {
 public:
  storage(std::shared_ptr<docfile> doc, std::shared_ptr<element> node, std::wstring name, DWORD mode)
      : doc_(std::move(doc)), node_(std::move(node)), name_(std::move(name)), mode_(mode) {}

  STDMETHODIMP CreateStream(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!valid_name(name)) return STG_E_INVALIDNAME;
    std::lock_guard<std::mutex> hold(doc_->lock);
    // Indexing inserts a null entry when the name is new, so a null slot means the name was free.
    auto& slot = node_->children[name];
    if (slot && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
    auto made = new_stream();
    if (!made) {
      // Takes the null entry out again, since writer::node and EnumElements dereference every
      // child. An existing element under STGM_CREATE is left as it was, because slot is assigned
      // only after the new stream exists.
      if (!slot) node_->children.erase(name);
      return E_OUTOFMEMORY;
    }
    slot = made;
    // The clone shares its bytes with the stream in the tree but has its own seek position, so
    // what the caller writes is part of the next save without any further call.
    return made->data->Clone(out);
  }
  STDMETHODIMP OpenStream(const OLECHAR* name, void*, DWORD, DWORD, IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!valid_name(name)) return STG_E_INVALIDNAME;
    std::lock_guard<std::mutex> hold(doc_->lock);
    auto it = node_->children.find(name);
    // A storage of that name counts as not found, just as OpenStorage treats a stream.
    if (it == node_->children.end() || it->second->storage) return STG_E_FILENOTFOUND;
    HRESULT hr = it->second->data->Clone(out);
    LARGE_INTEGER start{};
    if (SUCCEEDED(hr)) (*out)->Seek(start, STREAM_SEEK_SET, nullptr);
    return hr;
  }
  STDMETHODIMP CreateStorage(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStorage** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!valid_name(name)) return STG_E_INVALIDNAME;
    std::lock_guard<std::mutex> hold(doc_->lock);
    auto& slot = node_->children[name];
    if (slot && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
    // Under STGM_CREATE this drops whatever had the name, a stream or a storage with all its
    // children, and starts an empty storage.
    slot = std::make_shared<element>();
    *out = new (std::nothrow) storage(doc_, slot, name, mode);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP OpenStorage(const OLECHAR* name, IStorage*, DWORD mode, SNB, DWORD, IStorage** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!valid_name(name)) return STG_E_INVALIDNAME;
    std::lock_guard<std::mutex> hold(doc_->lock);
    auto it = node_->children.find(name);
    if (it == node_->children.end() || !it->second->storage) return STG_E_FILENOTFOUND;
    *out = new (std::nothrow) storage(doc_, it->second, name, mode);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  // Copies class and children into any IStorage, using only its interface. The excluded interfaces
  // and names apply to this level alone; the recursive call passes none, so below it everything is
  // copied. It stops at the first failure, and children copied before that stay in the target.
  STDMETHODIMP CopyTo(DWORD ciid, const IID* excluded_iids, SNB excluded_names, IStorage* target) override {
    if (!target) return STG_E_INVALIDPOINTER;
    if (target == static_cast<IStorage*>(this)) return STG_E_ACCESSDENIED;
    bool skip_streams = false, skip_storages = false;
    for (DWORD i = 0; excluded_iids && i < ciid; ++i) {
      skip_streams = skip_streams || excluded_iids[i] == IID_IStream;
      skip_storages = skip_storages || excluded_iids[i] == IID_IStorage;
    }
    std::vector<std::pair<std::wstring, std::shared_ptr<element>>> children;
    CLSID clsid{};
    {
      // The lock is held just for this snapshot. The target may belong to the same tree, and its
      // methods take the same lock, so calling them with it held would deadlock.
      std::lock_guard<std::mutex> hold(doc_->lock);
      children.assign(node_->children.begin(), node_->children.end());
      clsid = node_->clsid;
    }
    HRESULT hr = target->SetClass(clsid);
    for (const auto& [name, child] : children) {
      if (FAILED(hr)) break;
      bool excluded = child->storage ? skip_storages : skip_streams;
      // excluded_names is an array of names ended by a null pointer.
      for (SNB n = excluded_names; n && *n && !excluded; ++n) excluded = name == *n;
      if (excluded) continue;
      if (child->storage) {
        ATL::CComPtr<IStorage> made;
        // STGM_CREATE replaces an element of the same name in the target instead of merging with
        // it or failing.
        hr = target->CreateStorage(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &made);
        if (SUCCEEDED(hr)) {
          ATL::CComPtr<IStorage> from;
          // Attach takes over the reference the new object starts with; plain assignment would add
          // a second one and leak the object.
          from.Attach(new storage(doc_, child, name, mode_));
          hr = from->CopyTo(0, nullptr, nullptr, made);
        }
      } else {
        ATL::CComPtr<IStream> made, from;
        hr = target->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &made);
        if (SUCCEEDED(hr)) hr = child->data->Clone(&from);
        if (SUCCEEDED(hr)) {
          LARGE_INTEGER start{};
          from->Seek(start, STREAM_SEEK_SET, nullptr);
          hr = from->CopyTo(made, large(stream_size(from)), nullptr, nullptr);
        }
      }
    }
    return hr;
  }
  STDMETHODIMP MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override {
    // Saves the whole tree, not just this node, also when called on a storage below the root.
    std::lock_guard<std::mutex> hold(doc_->lock);
    return doc_->save();
  }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    std::vector<STATSTG> items;
    std::vector<std::wstring> names;
    {
      std::lock_guard<std::mutex> hold(doc_->lock);
      // Children come in name order. A storage reports size 0, and a stream a zero class.
      for (const auto& [name, child] : node_->children) {
        STATSTG s{};
        s.type = child->storage ? STGTY_STORAGE : STGTY_STREAM;
        if (!child->storage) s.cbSize = large(stream_size(child->data));
        s.clsid = child->clsid;
        items.push_back(s);
        names.push_back(name);
      }
    }
    *out = new (std::nothrow) storage_enumerator(std::move(items), std::move(names), 0);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP DestroyElement(const OLECHAR* name) override {
    if (!valid_name(name)) return STG_E_INVALIDNAME;
    std::lock_guard<std::mutex> hold(doc_->lock);
    return node_->children.erase(name) ? S_OK : STG_E_FILENOTFOUND;
  }
  STDMETHODIMP RenameElement(const OLECHAR* from, const OLECHAR* to) override {
    if (!valid_name(from) || !valid_name(to)) return STG_E_INVALIDNAME;
    std::lock_guard<std::mutex> hold(doc_->lock);
    auto it = node_->children.find(from);
    if (it == node_->children.end()) return STG_E_FILENOTFOUND;
    // Tested before anything is removed, so a refused rename changes nothing. Renaming an element
    // to its own name is refused here too.
    if (node_->children.count(to)) return STG_E_FILEALREADYEXISTS;
    // This copy keeps the element alive across the erase. The same element goes under the new
    // name, so storages and streams already open on it stay connected.
    auto moved = it->second;
    node_->children.erase(it);
    node_->children[to] = moved;
    return S_OK;
  }
  STDMETHODIMP SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) override {
    return S_OK;
  }
  STDMETHODIMP SetClass(REFCLSID clsid) override {
    std::lock_guard<std::mutex> hold(doc_->lock);
    node_->clsid = clsid;
    return S_OK;
  }
  STDMETHODIMP SetStateBits(DWORD, DWORD) override { return S_OK; }
  STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STORAGE;
    stat->grfMode = mode_;
    {
      std::lock_guard<std::mutex> hold(doc_->lock);
      stat->clsid = node_->clsid;
    }
    // A root opened on a byte array has an empty name, so pwcsName stays null for it. Otherwise
    // the caller owns the string and must free it.
    if (!(flags & STATFLAG_NONAME) && !name_.empty()) return SHStrDupW(name_.c_str(), &stat->pwcsName);
    return S_OK;
  }

 private:
  std::shared_ptr<docfile> doc_;
  std::shared_ptr<element> node_;
  std::wstring name_;
  DWORD mode_;
};

HRESULT open_root(std::shared_ptr<docfile> doc, std::wstring name, DWORD mode, IStorage** out) {
  // Copied before doc is moved from; the order in which the constructor's arguments are evaluated
  // is not fixed, so reading doc->root there could meet an empty pointer.
  std::shared_ptr<element> root = doc->root;
  *out = new (std::nothrow) storage(std::move(doc), std::move(root), std::move(name), mode);
  if (!*out) return E_OUTOFMEMORY;
  return S_OK;
}

}  // namespace

HRESULT CreateILockBytesOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, ILockBytes** pplkbyt) {
  if (!pplkbyt) return E_INVALIDARG;
  *pplkbyt = nullptr;
  HGLOBAL block = hGlobal;
  if (!block) {
    block = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!block) return E_OUTOFMEMORY;
  } else if (!win::is_movable_block(block)) {
    return E_INVALIDARG;
  }
  *pplkbyt = new (std::nothrow) lock_bytes(block, fDeleteOnRelease != FALSE);
  if (!*pplkbyt) {
    // Only a block allocated above is freed; the caller's own stays with the caller when the call
    // fails.
    if (!hGlobal) GlobalFree(block);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT GetHGlobalFromILockBytes(ILockBytes* plkbyt, HGLOBAL* phglobal) {
  if (!phglobal) return E_INVALIDARG;
  *phglobal = nullptr;
  // Works only for arrays made by CreateILockBytesOnHGlobal; another implementation, or null, is
  // refused. The handle is lent, not given: an array that deletes its block on release still does
  // so.
  auto* ours = dynamic_cast<lock_bytes*>(plkbyt);
  if (!ours) return E_INVALIDARG;
  *phglobal = ours->block();
  return S_OK;
}

HRESULT StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD, IStorage** ppstgOpen) {
  if (!ppstgOpen) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  if (!plkbyt) return STG_E_INVALIDPOINTER;
  auto doc = std::make_shared<docfile>();
  doc->bytes = plkbyt;
  // Replaces the former contents at once with an empty storage, 31 bytes: signature 4, version 2,
  // kind 1, name count 4, class 16, child count 4. It also reports an unwritable array here, not
  // at the first Commit.
  HRESULT hr = doc->save();
  if (FAILED(hr)) return hr;
  return open_root(doc, L"", grfMode, ppstgOpen);
}

HRESULT StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage*, DWORD grfMode, SNB, DWORD, IStorage** ppstgOpen) {
  if (!ppstgOpen) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  if (!plkbyt) return STG_E_INVALIDPOINTER;
  STATSTG stat{};
  HRESULT hr = plkbyt->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // Keeps the size within what ReadAt's ULONG count can express, before memory is reserved for it.
  if (stat.cbSize.QuadPart > 0x7FFFFFFF) return STG_E_INVALIDHEADER;
  std::vector<BYTE> image(static_cast<std::size_t>(stat.cbSize.QuadPart));
  ULONG read = 0;
  if (!image.empty()) {
    hr = plkbyt->ReadAt(large(0), image.data(), static_cast<ULONG>(image.size()), &read);
    if (FAILED(hr)) return hr;
  }
  // The reader is limited to the bytes really read, so an empty array or a short read fails as an
  // invalid header.
  reader in(image.data(), read);
  ULONGLONG signature = 0, version = 0;
  std::wstring name;
  auto doc = std::make_shared<docfile>();
  // The signature is compared before the version is read, and the root must be a storage. Bytes
  // after the root element are ignored.
  if (!in.get(&signature, 4) || signature != k_signature || !in.get(&version, 2) || version != 1 ||
      !in.node(&name, &doc->root, 0) || !doc->root->storage) {
    doc->root = std::make_shared<element>();
    doc->delete_on_release = true;  // nothing to save back: the bytes stay as they are
    return STG_E_INVALIDHEADER;
  }
  // Set only once the tree has been read: docfile's destructor writes to this array, and after a
  // failed read that would overwrite the caller's data.
  doc->bytes = plkbyt;
  return open_root(doc, L"", grfMode, ppstgOpen);
}

HRESULT StgCreateDocfile(const WCHAR* pwcsName, DWORD grfMode, DWORD, IStorage** ppstgOpen) {
  if (!ppstgOpen) return STG_E_INVALIDPOINTER;
  *ppstgOpen = nullptr;
  std::wstring name = pwcsName ? pwcsName : L"";
  if (name.empty()) {
    wchar_t folder[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, folder)) return HRESULT_FROM_WIN32(GetLastError());
    unsigned int high = 0, low = 0;
    rand_s(&high);
    rand_s(&low);
    wchar_t unique[40];
    // The name takes 4 + 8 + 8 + 4 = 24 characters and the terminator, within the 40 available.
    std::swprintf(unique, 40, L"~stg%08X%08X.tmp", high, low);
    name = std::wstring(folder) + unique;
    grfMode &= ~STGM_CREATE;  // a name nobody has: never someone else's file
  }
  // Claims the name on disk and finds out early whether it can be written. The handle is closed
  // straight away because docfile::save opens the file by name each time. Without STGM_CREATE an
  // existing file makes the call fail untouched.
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, (grfMode & STGM_CREATE) ? CREATE_ALWAYS : CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? STG_E_FILEALREADYEXISTS
                                                                      : HRESULT_FROM_WIN32(error);
  }
  CloseHandle(handle);
  auto doc = std::make_shared<docfile>();
  doc->file = name;
  doc->delete_on_release = (grfMode & STGM_DELETEONRELEASE) != 0;
  // A file to be deleted on release gets no first image; it stays empty unless Commit is called.
  if (!doc->delete_on_release) {
    HRESULT hr = doc->save();
    if (FAILED(hr)) return hr;
  }
  return open_root(doc, name, grfMode, ppstgOpen);
}
