// The data objects of selected cloud items and their format enumeration.
#include "shellext/integration/data_objects.h"

#include <cstring>
#include <new>

#include "platform/com/allocators.h"
#include "platform/com/storage.h"
#include "platform/com/storage_modes.h"
#include "platform/shell/id_list.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/ole_clipboard.h"
#include "shellext/integration/held_values.h"
#include "shellext/integration/operation_model.h"
#include "shellext/integration/operations.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellutils/shellutils.h"

namespace {

// Offers a folder's selected items as data objects and, for a finished move, deletes the
// originals. Formats rendered on demand are listed up front as entries without data; Render makes
// their content when a reader asks, and CEnumFORMATETC walks a snapshot of the list. Children,
// descriptors and read-through flags run in parallel, so one index means the same item in all
// three. A contents stream sets its item's flag once it has been read through, and the older
// variant's SetData weighs those flags with the stored drop effects before deleting. Initialize
// has to succeed before data is asked for.
constexpr UINT k_block_flags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DISCARDABLE | GMEM_DDESHARE;
constexpr DWORD k_folder_flags = FD_ATTRIBUTES | FD_PROGRESSUI;                 // 0x4004
constexpr DWORD k_file_flags = FD_ATTRIBUTES | FD_FILESIZE | FD_PROGRESSUI;     // 0x4044
constexpr CLSID k_recycle_bin = win::guid_from_text("645FF040-5081-101B-9F08-00AA002F954E");

// Without a module the format is registered by its name. Windows returns the same number for the
// same name, so both routes can serve as long as the module registers these names too.
UINT Format(extension_format format) {
  if (const CQuillmereModule* module = quillmere_module()) return module->GetClipboardFormat(format);
  return RegisterClipboardFormatW(k_extension_format_names[static_cast<unsigned>(format)]);
}

// Media in which the STGMEDIUM carries a plain handle or file name. They have no reference count
// of their own, so Render and StoreCopy treat them apart from streams and storages.
bool HandleMedium(DWORD tymed) {
  return tymed == TYMED_HGLOBAL || tymed == TYMED_FILE || tymed == TYMED_GDI || tymed == TYMED_MFPICT ||
         tymed == TYMED_ENHMF;
}

// A new block of `size` bytes filled by `fill`; null when it cannot be had.
template <class Fill>
HGLOBAL NewBlock(SIZE_T size, Fill fill) {
  // The block starts zeroed, so a fill that writes nothing still yields defined content;
  // CDataObjectXPImpl::Initialize relies on this for its zero DWORD.
  HGLOBAL block = GlobalAlloc(k_block_flags, size);
  if (!block) return nullptr;
  void* bytes = GlobalLock(block);
  if (!bytes) {
    GlobalFree(block);
    return nullptr;
  }
  // The fill must stay within the requested size and must not throw, because nothing on that path
  // would unlock or free the block.
  fill(static_cast<BYTE*>(bytes));
  GlobalUnlock(block);
  return block;
}

// Hands the block out in the medium; `failure` when there is none.
HRESULT GiveBlock(HGLOBAL block, STGMEDIUM* medium, HRESULT failure) {
  if (!block) return failure;
  // Render has cleared the medium, so pUnkForRelease is null and the receiver's ReleaseStgMedium
  // frees the block itself.
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = block;
  return S_OK;
}

// A "FileContents" stream that notes when its content was delivered to its end from the start:
// a cut is finished only for files a paste has really taken.
class CReadThroughStream : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IStream {
 public:
  BEGIN_COM_MAP(CReadThroughStream)
  COM_INTERFACE_ENTRY(IStream)
  COM_INTERFACE_ENTRY(ISequentialStream)
  END_COM_MAP()

  virtual ~CReadThroughStream() {
    if (inner) inner->Release();
  }
  // Must be called once before any stream method, since those use the inner stream unchecked. The
  // flags are shared rather than borrowed because a reader may keep the stream after the data
  // object is gone.
  void Set(IStream* stream, ULONGLONG fileSize, std::shared_ptr<ReadThroughFlags> flags, std::size_t slot) {
    inner = stream;
    inner->AddRef();
    size = fileSize;
    this->flags = std::move(flags);
    index = slot;
  }

  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) override {
    // The count goes to a local first: callers may pass a null pcbRead, yet Delivered needs the
    // number.
    ULONG got = 0;
    const HRESULT hr = inner->Read(pv, cb, &got);
    if (pcbRead) *pcbRead = got;
    if (SUCCEEDED(hr)) Delivered(got);
    return hr;
  }
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) override { return inner->Write(pv, cb, pcbWritten); }
  STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    ULARGE_INTEGER at{};
    const HRESULT hr = inner->Seek(move, origin, &at);
    if (newPosition) *newPosition = at;
    // A move of 0 from the current position only asks where the stream stands, so it must not
    // disturb the count. Any other successful seek starts the count afresh, and landing elsewhere
    // than 0 stops it from counting at all until a seek back to the start.
    if (SUCCEEDED(hr) && !(origin == STREAM_SEEK_CUR && move.QuadPart == 0)) {
      // Only a read from the very start counts as taking the whole content.
      fromStart = at.QuadPart == 0;
      delivered = 0;
    }
    return hr;
  }
  STDMETHOD(SetSize)(ULARGE_INTEGER size) override { return inner->SetSize(size); }
  STDMETHOD(CopyTo)(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    ULARGE_INTEGER read{}, written{};
    const HRESULT hr = inner->CopyTo(target, cb, &read, &written);
    if (pcbRead) *pcbRead = read;
    if (pcbWritten) *pcbWritten = written;
    // A reader may drain the stream with CopyTo instead of Read; the bytes taken from the source
    // count, not those the target accepted.
    if (SUCCEEDED(hr)) Delivered(read.QuadPart);
    return hr;
  }
  STDMETHOD(Commit)(DWORD flags) override { return inner->Commit(flags); }
  STDMETHOD(Revert)() override { return inner->Revert(); }
  STDMETHOD(LockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override {
    return inner->LockRegion(offset, cb, type);
  }
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override {
    return inner->UnlockRegion(offset, cb, type);
  }
  STDMETHOD(Stat)(STATSTG* stat, DWORD flags) override { return inner->Stat(stat, flags); }
  // The clone comes from the inner stream directly, so what is read through it does not reach this
  // object's count.
  STDMETHOD(Clone)(IStream** out) override { return inner->Clone(out); }

 private:
  void Delivered(ULONGLONG bytes) {
    // Adds up consecutive reads. With a size of 10, reads of 4, 4 and 2 bytes bring the sum to 4,
    // 8 and 10, and the third sets the flag. For an empty file any successful read is enough, even
    // one that returns 0 bytes.
    delivered += bytes;
    if (fromStart && delivered >= size && flags && index < flags->size()) (*flags)[index] = true;
  }

  IStream* inner = nullptr;
  ULONGLONG size = 0;
  ULONGLONG delivered = 0;
  bool fromStart = true;
  std::shared_ptr<ReadThroughFlags> flags;
  std::size_t index = 0;
};

// Copies the whole content into a memory stream that frees its memory on the last release. The
// source is rewound first, so its current position does not matter, and both streams are left at
// their start.
HRESULT CopyStream(IStream* from, IStream** out) {
  nse::held<IStream> copy;
  if (HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, copy.put()); FAILED(hr)) return hr;
  LARGE_INTEGER start{};
  if (HRESULT hr = from->Seek(start, STREAM_SEEK_SET, nullptr); FAILED(hr)) return hr;
  ULARGE_INTEGER all;
  // The largest possible count makes CopyTo run to the end of the source without its length being
  // known.
  all.QuadPart = ~0ull;
  if (HRESULT hr = from->CopyTo(copy.p, all, nullptr, nullptr); FAILED(hr)) return hr;
  from->Seek(start, STREAM_SEEK_SET, nullptr);
  copy->Seek(start, STREAM_SEEK_SET, nullptr);
  *out = copy.p;
  // Ownership has passed to the caller; clearing the holder keeps its destructor from releasing
  // the stream.
  copy.p = nullptr;
  return S_OK;
}

HRESULT CopyStorage(IStorage* from, IStorage** out) {
  nse::held<IStorage> copy;
  // With no name given, the system makes a temporary file, and STGM_DELETEONRELEASE removes it
  // with the last reference.
  if (HRESULT hr = StgCreateDocfile(nullptr,
                                    STGM_DELETEONRELEASE | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                                    copy.put());
      FAILED(hr))
    return hr;
  if (HRESULT hr = from->CopyTo(0, nullptr, nullptr, copy.p); FAILED(hr)) return hr;
  *out = copy.p;
  copy.p = nullptr;
  return S_OK;
}

}  // namespace

// ---- the enumeration -----------------------------------------------------------------------------

HRESULT CEnumFORMATETC::Create(const std::vector<FORMATETC>& formats, IEnumFORMATETC** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ATL::CComObject<CEnumFORMATETC>* made = nullptr;
  if (HRESULT hr = ATL::CComObject<CEnumFORMATETC>::CreateInstance(&made); FAILED(hr)) return hr;
  // CreateInstance returns the object with a count of zero. This reference is the one the caller
  // receives, and on the failure path its release destroys the object.
  made->AddRef();
  try {
    made->formats = formats;
  } catch (const std::bad_alloc&) {
    made->Release();
    return E_OUTOFMEMORY;
  }
  *out = made;
  return S_OK;
}

STDMETHODIMP CEnumFORMATETC::Next(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) {
  // Without pceltFetched a caller could not learn of a short result, so it may be left out only
  // when a single element is asked for.
  if (!rgelt || (!pceltFetched && celt != 1)) return E_POINTER;
  ULONG copied = 0;
  while (copied < celt && position < formats.size()) rgelt[copied++] = formats[position++];
  if (pceltFetched) *pceltFetched = copied;
  // A short count is reported as S_FALSE, not as an error: with 4 formats and position 3, asking
  // for 3 copies one and returns S_FALSE.
  return copied == celt ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumFORMATETC::Skip(ULONG celt) {
  // Comparing with what is left, instead of adding first, keeps position within the list and
  // avoids overflow for a huge celt.
  const std::size_t left = formats.size() - position;
  const std::size_t skipped = celt < left ? celt : left;
  position += skipped;
  return skipped == celt ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumFORMATETC::Reset() {
  position = 0;
  return S_OK;
}

// ---- the common object ---------------------------------------------------------------------------

CDataObjectImpl::~CDataObjectImpl() {
  // Entries whose content is made on demand hold TYMED_NULL and own nothing; the others own their
  // medium.
  for (Entry& entry : entries)
    if (entry.medium.tymed != TYMED_NULL) ReleaseStgMedium(&entry.medium);
  entries.clear();
  descriptors.clear();
  for (PITEMID_CHILD child : children) CoTaskMemFree(child);
  children.clear();
  if (folder) folder->Release();
}

HRESULT CDataObjectImpl::Initialize(HWND newOwner, INSEDirectory* newFolder, PCUITEMID_CHILD_ARRAY newChildren,
                                    UINT count) {
  if (!newFolder || !newChildren) return E_POINTER;
  if (count == 0) return E_INVALIDARG;
  owner = newOwner;
  // The new folder is referenced before the old one is released, so passing the same folder again
  // cannot destroy it in between.
  newFolder->AddRef();
  if (folder) folder->Release();
  folder = newFolder;
  for (PITEMID_CHILD child : children) CoTaskMemFree(child);
  children.clear();
  try {
    // With the room reserved, push_back cannot throw and lose a fresh clone. If a later clone
    // fails, the ones already in the list are freed by the destructor.
    children.reserve(count);
    for (UINT i = 0; i < count; ++i) {
      auto copy = reinterpret_cast<PITEMID_CHILD>(ILClone(newChildren[i]));
      if (!copy) return E_OUTOFMEMORY;
      children.push_back(copy);
    }
    // One flag per child, all false at first: nothing counts as taken until its stream says so.
    readThrough = std::make_shared<ReadThroughFlags>(count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // These entries carry no medium. They make the formats visible to QueryGetData and
  // EnumFormatEtc, while Render produces the content.
  if (FAILED(AddEntry(Format(extension_format::file_group_descriptor), TYMED_HGLOBAL, nullptr)) ||
      FAILED(AddEntry(Format(extension_format::file_contents), TYMED_ISTREAM, nullptr)) ||
      FAILED(AddEntry(Format(extension_format::data_object), TYMED_HGLOBAL, nullptr)))
    return E_FAIL;
  return S_OK;
}

HRESULT CDataObjectImpl::AddEntry(UINT format, DWORD tymed, const STGMEDIUM* medium) {
  Entry entry{};
  entry.format = FORMATETC{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, tymed};
  // The medium is taken over bit by bit. On success the entry owns it; on failure it still belongs
  // to the caller, who has to release it.
  if (medium) entry.medium = *medium;
  try {
    entries.push_back(entry);
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  return S_OK;
}

int CDataObjectImpl::FindEntry(const FORMATETC& format) const {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FORMATETC& held = entries[i].format;
    // tymed and dwAspect are bit masks, so one common bit is enough: a request for TYMED_HGLOBAL |
    // TYMED_ISTREAM matches an entry held as TYMED_HGLOBAL. The format and lindex must be equal.
    if (held.cfFormat == format.cfFormat && (held.tymed & format.tymed) && (held.dwAspect & format.dwAspect) &&
        held.lindex == format.lindex)
      return static_cast<int>(i);
  }
  return -1;
}

HRESULT CDataObjectImpl::BuildDescriptors() {
  // The records are gathered in a local list and moved into place only when complete. A failure
  // part way leaves the member as it was, so the next request tries again from the start.
  std::vector<FILEDESCRIPTORW> built;
  try {
    built.reserve(children.size());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (PITEMID_CHILD child : children) {
    nse::held<INSEItem> item;
    if (HRESULT hr = folder->GetItem(child, IID_INSEItem, item.out()); FAILED(hr)) return hr;
    BOOL isFolder = FALSE;
    if (HRESULT hr = item->IsFolder(&isFolder); FAILED(hr)) return hr;
    FILEDESCRIPTORW record{};
    nse::held_text name;
    if (isFolder) {
      nse::held<INSEDirectory> directory;
      if (HRESULT hr = item->QueryInterface(IID_INSEDirectory, directory.out()); FAILED(hr)) return hr;
      if (HRESULT hr = directory->GetDisplayName(&name.p); FAILED(hr)) return hr;
      record.dwFlags = k_folder_flags;
      record.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
      nse::held<INSEFile> file;
      if (HRESULT hr = item->QueryInterface(IID_INSEFile, file.out()); FAILED(hr)) return hr;
      if (HRESULT hr = file->GetDisplayName(&name.p); FAILED(hr)) return hr;
      ULONGLONG size = 0;
      if (HRESULT hr = file->GetSize(&size); FAILED(hr)) return hr;
      record.dwFlags = k_file_flags;
      record.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
      // The size is split into two halves: 5 GiB is 0x140000000, which gives high 1 and low
      // 0x40000000. Render joins them again to tell the stream how much makes a complete read.
      record.nFileSizeHigh = static_cast<DWORD>(size >> 32);
      record.nFileSizeLow = static_cast<DWORD>(size);
    }
    win::shell::set_utf16_field(record.cFileName, name.str());
    // One record is added per child, in the children's order. A lindex, a read-through flag and a
    // child can be matched by index only because no item is skipped here.
    built.push_back(record);
  }
  descriptors = std::move(built);
  return S_OK;
}

HRESULT CDataObjectImpl::EnsureDescriptors() {
  // The items are queried on the first request and the result is kept. An empty list means not
  // built yet, since Initialize refuses a count of 0.
  if (descriptors.empty())
    if (HRESULT hr = BuildDescriptors(); FAILED(hr)) return hr;
  return descriptors.empty() ? E_UNEXPECTED : S_OK;
}

// Formats made on demand are recognised first; anything else is looked up among the stored
// entries. The unknown argument is what the caller's variant answers for a format it has no data
// for.
HRESULT CDataObjectImpl::Render(FORMATETC* format, STGMEDIUM* medium, HRESULT unknown) {
  if (!format || !medium) return E_POINTER;
  *medium = STGMEDIUM{};
  const UINT asked = format->cfFormat;
  if (asked == Format(extension_format::data_object)) {
    if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
    DWORD flags = 0;
    // A folder that cannot tell its flags does not spoil the format; the flags are then given as
    // 0.
    if (FAILED(folder->GetFolderFlags(&flags))) flags = 0;
    // The block is 16 bytes of class ID followed by the flags, lowest byte first: 0x01020304 is
    // written as 04 03 02 01.
    HGLOBAL block = NewBlock(20, [&](BYTE* bytes) {
      std::memcpy(bytes, &CLSID_ShellFolderImpl, sizeof(CLSID));
      for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<BYTE>(flags >> (8 * i));
    });
    return GiveBlock(block, medium, E_OUTOFMEMORY);
  }
  if (asked == Format(extension_format::file_group_descriptor)) {
    if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
    if (HRESULT hr = EnsureDescriptors(); FAILED(hr)) return hr;
    const UINT count = static_cast<UINT>(descriptors.size());
    // The layout is that of FILEGROUPDESCRIPTORW: a count, then the records without a gap.
    HGLOBAL block = NewBlock(sizeof(UINT) + sizeof(FILEDESCRIPTORW) * count, [&](BYTE* bytes) {
      std::memcpy(bytes, &count, sizeof count);
      std::memcpy(bytes + sizeof count, descriptors.data(), sizeof(FILEDESCRIPTORW) * count);
    });
    return GiveBlock(block, medium, E_OUTOFMEMORY);
  }
  if (asked == Format(extension_format::file_contents)) {
    if (!(format->tymed & TYMED_ISTREAM)) return DV_E_TYMED;
    if (HRESULT hr = EnsureDescriptors(); FAILED(hr)) return hr;
    // For this format lindex picks the file within the group descriptor. The listed entry has
    // lindex -1, which is why the request is served here and not through FindEntry.
    if (format->lindex < 0 || static_cast<std::size_t>(format->lindex) >= descriptors.size()) return DV_E_LINDEX;
    const FILEDESCRIPTORW& record = descriptors[static_cast<std::size_t>(format->lindex)];
    const std::wstring name = win::shell::utf16_field(record.cFileName);
    nse::held<INSEFile> file;
    // The file is found again by the name in its record, so the reader gets the item it saw in the
    // descriptor.
    if (HRESULT hr = folder->ParseDisplayName(name.c_str(), IID_INSEFile, file.out()); FAILED(hr)) return hr;
    nse::held<IStream> stream;
    if (HRESULT hr = file->GetStream(IID_IStream, stream.out()); FAILED(hr)) return hr;
    ATL::CComObject<CReadThroughStream>* tracked = nullptr;
    if (HRESULT hr = ATL::CComObject<CReadThroughStream>::CreateInstance(&tracked); FAILED(hr)) return hr;
    // This reference goes out with the medium and is given back by the receiver. Set takes its own
    // reference on the inner stream, so the local holder may let go of its one.
    tracked->AddRef();
    const ULONGLONG size = (static_cast<ULONGLONG>(record.nFileSizeHigh) << 32) | record.nFileSizeLow;
    tracked->Set(stream.p, size, readThrough, static_cast<std::size_t>(format->lindex));
    medium->tymed = TYMED_ISTREAM;
    medium->pstm = tracked;
    return S_OK;
  }
  if (asked == Format(extension_format::shell_id_list)) {
    if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
    nse::held_list<PIDLIST_ABSOLUTE> absolute;
    if (HRESULT hr = folder->GetAbsoluteIDList(&absolute.p); FAILED(hr)) return hr;
    const UINT count = static_cast<UINT>(children.size());
    // The header of this CIDA block is the count plus one offset for the folder and one for each
    // child. With 2 children it takes 4 * (2 + 2) = 16 bytes; a folder list of 30 bytes and a
    // first child of 20 then give the offsets 16, 46 and 66.
    SIZE_T size = sizeof(UINT) * (count + 2ull);
    std::vector<UINT> offsets;
    try {
      offsets.push_back(static_cast<UINT>(size));
      size += ILGetSize(absolute.p);
      for (PITEMID_CHILD child : children) {
        // The offset is noted before the size grows, so it points at the start of this child's
        // list. The fill below repeats the same order and sizes.
        offsets.push_back(static_cast<UINT>(size));
        size += ILGetSize(child);
      }
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    HGLOBAL block = NewBlock(size, [&](BYTE* bytes) {
      std::memcpy(bytes, &count, sizeof count);
      std::memcpy(bytes + sizeof count, offsets.data(), sizeof(UINT) * offsets.size());
      std::memcpy(bytes + offsets[0], absolute.p, ILGetSize(absolute.p));
      for (UINT i = 0; i < count; ++i) std::memcpy(bytes + offsets[i + 1], children[i], ILGetSize(children[i]));
    });
    return GiveBlock(block, medium, STG_E_MEDIUMFULL);
  }
  const int found = FindEntry(*format);
  if (found < 0) {
    // Tells a format that is held, but not in the way asked for, from one that is not held at all.
    for (const Entry& entry : entries)
      if (entry.format.cfFormat == asked) return DV_E_TYMED;
    return unknown;
  }
  const STGMEDIUM& stored = entries[static_cast<std::size_t>(found)].medium;
  if (stored.tymed == TYMED_NULL) return unknown;
  *medium = stored;
  if (HandleMedium(stored.tymed)) {
    // The caller's release gives back this reference, never the stored data.
    medium->pUnkForRelease = static_cast<IDataObject*>(this);
    // Pairs with pUnkForRelease: ReleaseStgMedium releases this object instead of freeing the
    // handle. Until then the reference keeps the entry's owner, and with it the handle, alive.
    AddRef();
  } else if (stored.tymed == TYMED_ISTREAM) {
    medium->pstm->AddRef();
  } else if (stored.tymed == TYMED_ISTORAGE) {
    reinterpret_cast<IUnknown*>(medium->pstg)->AddRef();
  }
  return S_OK;
}

STDMETHODIMP CDataObjectImpl::GetData(FORMATETC* format, STGMEDIUM* medium) { return Render(format, medium, E_NOTIMPL); }

STDMETHODIMP CDataObjectImpl::GetDataHere(FORMATETC* format, STGMEDIUM* medium) { return GetData(format, medium); }

STDMETHODIMP CDataObjectImpl::QueryGetData(FORMATETC* format) {
  if (!format) return E_POINTER;
  // Answers from the list of entries alone; nothing is rendered and no item is queried.
  return FindEntry(*format) >= 0 ? S_OK : DV_E_FORMATETC;
}

STDMETHODIMP CDataObjectImpl::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
  if (!in || !out) return E_POINTER;
  *out = *in;
  return DATA_S_SAMEFORMATETC;
}

STDMETHODIMP CDataObjectImpl::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }

STDMETHODIMP CDataObjectImpl::EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) {
  if (!formats) return E_POINTER;
  *formats = nullptr;
  if (direction != DATADIR_GET) return E_NOTIMPL;
  std::vector<FORMATETC> listed;
  try {
    // The enumerator gets a copy of the list, so entries stored later do not shift an enumeration
    // already under way.
    for (const Entry& entry : entries) listed.push_back(entry.format);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return CEnumFORMATETC::Create(listed, formats);
}

// Keeps a private copy of the caller's data, which stays the caller's. The copy is complete before
// an entry is touched, so a failed copy leaves the earlier value in place.
HRESULT CDataObjectImpl::StoreCopy(const FORMATETC& format, const STGMEDIUM& medium) {
  STGMEDIUM copy{};
  copy.tymed = medium.tymed;
  if (HandleMedium(medium.tymed)) {
    if (medium.tymed == TYMED_FILE) {
      if (HRESULT hr = SHStrDupW(medium.lpszFileName ? medium.lpszFileName : L"", &copy.lpszFileName); FAILED(hr))
        return hr;
    } else {
      copy.hGlobal = OleDuplicateData(medium.hGlobal, format.cfFormat, 0);
      if (!copy.hGlobal && medium.hGlobal) return E_OUTOFMEMORY;
    }
  } else if (medium.tymed == TYMED_ISTREAM) {
    if (!medium.pstm) return E_INVALIDARG;
    if (HRESULT hr = CopyStream(medium.pstm, &copy.pstm); FAILED(hr)) return hr;
  } else if (medium.tymed == TYMED_ISTORAGE) {
    if (!medium.pstg) return E_INVALIDARG;
    if (HRESULT hr = CopyStorage(medium.pstg, &copy.pstg); FAILED(hr)) return hr;
  } else {
    return DV_E_TYMED;
  }
  for (Entry& entry : entries) {
    // Only the format number is compared, so a new value replaces the old one even if it comes in
    // another medium or aspect.
    if (entry.format.cfFormat != format.cfFormat) continue;
    if (entry.medium.tymed != TYMED_NULL) ReleaseStgMedium(&entry.medium);
    entry.format = format;
    // The caller's tymed may name several media; the entry records the one actually held, so that
    // FindEntry does not promise others.
    entry.format.tymed = copy.tymed;
    entry.medium = copy;
    return S_OK;
  }
  FORMATETC stored = format;
  stored.tymed = copy.tymed;
  Entry entry{stored, copy};
  try {
    entries.push_back(entry);
  } catch (const std::bad_alloc&) {
    ReleaseStgMedium(&copy);
    return E_FAIL;
  }
  return S_OK;
}

DWORD CDataObjectImpl::StoredValue(UINT format) {
  DWORD value = 0;
  // Reads the value back through this object's own data interface. A missing or unreadable value
  // counts as 0, which is DROPEFFECT_NONE and so never passes for a move.
  if (FAILED(ShellUtils::GetDataObjectDWORD(this, static_cast<CLIPFORMAT>(format), &value))) return 0;
  return value;
}

HRESULT CDataObjectImpl::RefreshFolder() {
  nse::held_list<PIDLIST_ABSOLUTE> absolute;
  if (HRESULT hr = folder->GetAbsoluteIDList(&absolute.p); FAILED(hr)) return hr;
  // SHCNF_FLUSH makes the call wait until the notification has been delivered, so the ID list is
  // no longer needed when the holder frees it.
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_FLUSH, absolute.p, nullptr);
  return S_OK;
}

// Deletes either all children or only the files read to their end. With a folder and the files a
// and b, of which only a was read through, the restricted form picks a alone. If the descriptors
// were never built, it picks nothing.
HRESULT CDataObjectImpl::TrashChildren(bool onlyReadThrough) {
  std::vector<PCUITEMID_CHILD> chosen;
  try {
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (onlyReadThrough) {
        // Folders arrive as empty directory entries: they and files the paste never took stay.
        const bool file = i < descriptors.size() && !(descriptors[i].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        if (!file || !readThrough || !(*readThrough)[i]) continue;
      }
      // Only the pointer is borrowed; the children list goes on owning the ID list.
      chosen.push_back(children[i]);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Having nothing to delete is success, so SetData carries on with its remaining steps.
  if (chosen.empty()) return S_OK;
  nse::held<INSEOperation> operation;
  if (HRESULT hr = CreateNSEOperation(operation.put()); FAILED(hr)) return hr;
  const HRESULT hr = operation->Delete(owner, folder, const_cast<PCUITEMID_CHILD*>(chosen.data()),
                                       static_cast<UINT>(chosen.size()), TRUE, FALSE);
  // Any success code is reduced to S_OK.
  return FAILED(hr) ? hr : S_OK;
}

// ---- the current variant -------------------------------------------------------------------------

HRESULT CDataObjectVistaImpl::Initialize(HWND newOwner, INSEDirectory* newFolder, PCUITEMID_CHILD_ARRAY newChildren,
                                         UINT count) {
  if (HRESULT hr = CDataObjectImpl::Initialize(newOwner, newFolder, newChildren, count); FAILED(hr)) return hr;
  // The ID list joins the entries without data; Render builds it from the folder and the children.
  return FAILED(AddEntry(Format(extension_format::shell_id_list), TYMED_HGLOBAL, nullptr)) ? E_FAIL : S_OK;
}

STDMETHODIMP CDataObjectVistaImpl::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  if (!format || !medium) return E_POINTER;
  // Refusing a format leaves the medium with the caller, so it is released only after this test.
  if (format->cfFormat != Format(extension_format::paste_succeeded)) return E_NOTIMPL;
  if (release) ReleaseStgMedium(medium);
  // The value itself is neither read nor kept: this variant deletes nothing here and only has the
  // folder shown anew.
  return RefreshFolder();
}

// ---- the older systems' variant ------------------------------------------------------------------

HRESULT CDataObjectXPImpl::Initialize(HWND newOwner, INSEDirectory* newFolder, PCUITEMID_CHILD_ARRAY newChildren,
                                      UINT count) {
  if (HRESULT hr = CDataObjectImpl::Initialize(newOwner, newFolder, newChildren, count); FAILED(hr)) return hr;
  STGMEDIUM persist{};
  persist.tymed = TYMED_HGLOBAL;
  // The empty fill is enough, because NewBlock hands out zeroed memory: the stored DWORD is 0.
  persist.hGlobal = NewBlock(sizeof(DWORD), [](BYTE*) {});
  if (!persist.hGlobal) return E_OUTOFMEMORY;
  if (FAILED(AddEntry(Format(extension_format::ole_clipboard_persist_on_flush), TYMED_HGLOBAL, &persist))) {
    // AddEntry did not take the block over, so it has to be freed here.
    ReleaseStgMedium(&persist);
    return E_FAIL;
  }
  return FAILED(AddEntry(Format(extension_format::shell_id_list), TYMED_HGLOBAL, nullptr)) ? E_FAIL : S_OK;
}

STDMETHODIMP CDataObjectXPImpl::GetData(FORMATETC* format, STGMEDIUM* medium) {
  return Render(format, medium, DV_E_FORMATETC);
}

STDMETHODIMP CDataObjectXPImpl::QueryGetData(FORMATETC* format) {
  if (!format) return E_POINTER;
  // The shell's own object answers for the ID-list array; this one only renders it when asked.
  if (format->cfFormat == Format(extension_format::shell_id_list)) return DV_E_FORMATETC;
  return CDataObjectImpl::QueryGetData(format);
}

STDMETHODIMP CDataObjectXPImpl::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  if (!format || !medium) return E_POINTER;
  // Entries copy the FORMATETC by value, so a target device pointer would outlive the caller's
  // structure; such formats are turned away.
  if (format->ptd) return DV_E_DVTARGETDEVICE;
  const UINT asked = format->cfFormat;
  const UINT paste = Format(extension_format::paste_succeeded);
  const UINT performed = Format(extension_format::performed_drop_effect);
  const UINT preferred = Format(extension_format::preferred_drop_effect);
  const UINT logical = Format(extension_format::logical_performed_drop_effect);
  // The four effect formats are copied before anything is decided, because the tests below read
  // the stored values, and because the caller's medium may then be released.
  if (asked == paste || asked == performed || asked == preferred || asked == logical) {
    if (HRESULT hr = StoreCopy(*format, *medium); FAILED(hr)) return hr;
  }
  if (asked == logical) {
    if (release) ReleaseStgMedium(medium);
    // Both effects must say move, so the performed effect has to arrive before this one. If it has
    // not, nothing is deleted here, and the paste notification below decides.
    if (StoredValue(performed) == DROPEFFECT_MOVE && StoredValue(logical) == DROPEFFECT_MOVE) {
      if (HRESULT hr = TrashChildren(true); FAILED(hr)) return hr;
      // Empties the clipboard, so that items just deleted are not offered for another paste.
      OleSetClipboard(nullptr);
      RefreshFolder();
    }
    return S_OK;
  }
  if (asked == paste) {
    if (release) ReleaseStgMedium(medium);
    // Either the paste and performed effects both say move, or the logical effect alone does.
    // After a copy neither holds, and the folder is only refreshed.
    if ((StoredValue(paste) == DROPEFFECT_MOVE && StoredValue(performed) == DROPEFFECT_MOVE) ||
        StoredValue(logical) == DROPEFFECT_MOVE) {
      if (HRESULT hr = TrashChildren(true); FAILED(hr)) return hr;
      OleSetClipboard(nullptr);
    }
    return RefreshFolder();
  }
  if (asked == Format(extension_format::target_clsid)) {
    // The size is checked before the comparison, which reads a whole CLSID from the block.
    if (medium->tymed == TYMED_HGLOBAL && GlobalSize(medium->hGlobal) >= sizeof(CLSID)) {
      const void* bytes = GlobalLock(medium->hGlobal);
      if (!bytes) return E_OUTOFMEMORY;
      const bool recycled = std::memcmp(bytes, &k_recycle_bin, sizeof(CLSID)) == 0;
      GlobalUnlock(medium->hGlobal);
      if (recycled) {
        // A drop on the recycle bin reads no contents, so the read-through flags would pick
        // nothing; all children are deleted instead.
        if (HRESULT hr = TrashChildren(false); FAILED(hr)) return hr;
        if (HRESULT hr = RefreshFolder(); FAILED(hr)) return hr;
      }
    }
    // The shell's own object keeps the value too.
    return E_NOTIMPL;
  }
  // The performed and preferred effects end here too, with their copy already stored. The refusal
  // leaves the medium in the caller's hands.
  return E_NOTIMPL;
}

STDMETHODIMP CDataObjectXPImpl::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_DataObjectImpl;
  return S_OK;
}

STDMETHODIMP CDataObjectXPImpl::GetSizeMax(ULARGE_INTEGER* size) {
  // A rough figure that grows with the selection, not a measured size: 2 children give 5000.
  if (size) size->QuadPart = 1000ull * children.size() + 3000;
  return S_OK;
}

// ---- making them ---------------------------------------------------------------------------------

namespace {

template <class T>
HRESULT MakeDataObject(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD_ARRAY children, UINT count,
                       IDataObject** data) {
  ATL::CComObject<T>* made = nullptr;
  if (HRESULT hr = ATL::CComObject<T>::CreateInstance(&made); FAILED(hr)) return hr;
  // Holds the object through Initialize and QueryInterface. The release at the end leaves the
  // caller's reference as the only one, or destroys the object if either step failed.
  made->AddRef();
  HRESULT hr = made->Initialize(owner, folder, children, count);
  if (SUCCEEDED(hr)) hr = made->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data));
  made->Release();
  return hr;
}

}  // namespace

HRESULT CreateItemsDataObject(long versionCode, HWND owner, INSEDirectory* folder, PCUITEMID_CHILD_ARRAY children,
                              UINT count, IDataObject** data) {
  if (!data) return E_POINTER;
  *data = nullptr;
  // The border lies between 8 and 9: code 9 gets the current variant, code 8 the older one.
  if (versionCode > 8) return MakeDataObject<CDataObjectVistaImpl>(owner, folder, children, count, data);
  return MakeDataObject<CDataObjectXPImpl>(owner, folder, children, count, data);
}
