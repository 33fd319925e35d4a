// The host's copy engine over transfer sources and destinations (or the file system), drops of
// data objects, and the clipboard and drag commands built on them.
#include "platform/shell/host/transfers.h"

#include <algorithm>
#include <atomic>
#include <sstream>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/shell/association_object.h"
#include "platform/shell/ole_clipboard.h"
#include "platform/windows.h"

namespace win::shell::host {

namespace {

// Journal lines and command arguments are UTF-8 while the shell API takes UTF-16; these two
// convert at that border.
std::string narrow(const std::wstring& text) { return win::wide_to_utf8(text); }
std::wstring wide(const std::string& text) { return win::utf8_to_wide(text); }

// The cast to unsigned keeps a failing, negative HRESULT at eight digits: E_FAIL becomes
// "0x80004005", ten characters and a terminator, which fits the buffer.
std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// An empty result stands for a null item, or for an item that has no name in the asked form.
// Callers lean on this: an empty SIGDN_FILESYSPATH is how they tell that an item lies outside the
// file system.
std::wstring name_of(IShellItem* item, SIGDN form) {
  LPWSTR text = nullptr;
  if (!item || FAILED(item->GetDisplayName(form, &text))) return {};
  std::wstring out = text;
  // GetDisplayName hands over a CoTaskMem string, so it is freed here once copied.
  CoTaskMemFree(text);
  return out;
}

// Empty fields are dropped, so "a||b" yields two fields and an empty argument yields none. The
// counts checked by the commands are therefore counts of non-empty fields.
std::vector<std::string> split(const std::string& argument) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(argument);
  while (std::getline(in, field, '|'))
    if (!field.empty()) fields.push_back(field);
  return fields;
}

// The engine's sink: what sources, destinations and the engine tell it goes to the journal.
class engine_sink final : public win::shell::detail::association_object<ITransferAdviseSink> {
 public:
  // The function is copied rather than referenced, because a source or destination may hold its
  // reference to the sink longer than the engine lives.
  explicit engine_sink(const journal_fn& journal) : journal_(journal) {}
  STDMETHODIMP UpdateProgress(ULONGLONG current, ULONGLONG total, int files, int files_total, int folders,
                              int folders_total) override {
    journal_("sink progress " + std::to_string(current) + "/" + std::to_string(total) + " files " +
             std::to_string(files) + "/" + std::to_string(files_total) + " folders " + std::to_string(folders) + "/" +
             std::to_string(folders_total));
    return S_OK;
  }
  STDMETHODIMP UpdateTransferState(TRANSFER_ADVISE_STATE state) override {
    journal_("sink state " + std::to_string(state));
    return S_OK;
  }
  STDMETHODIMP ConfirmOverwrite(IShellItem*, IShellItem*, LPCWSTR name) override {
    journal_("sink confirm-overwrite " + narrow(name ? name : L""));
    return E_FAIL;  // nobody is asked: an existing item is kept
  }
  // As with an overwrite, nobody is asked, and the answer is the refusal.
  STDMETHODIMP ConfirmEncryptionLoss(IShellItem*) override { return E_FAIL; }
  STDMETHODIMP FileFailure(IShellItem*, LPCWSTR name, HRESULT hr, LPWSTR, ULONG) override {
    journal_("sink file-failure " + narrow(name ? name : L"") + " " + hex(hr));
    // Handing the failure back unchanged means the sink neither skips nor retries: whoever
    // reported it gets the same code as its answer. The two methods below do likewise, without a
    // journal line.
    return hr;
  }
  STDMETHODIMP SubStreamFailure(IShellItem*, LPCWSTR, HRESULT hr) override { return hr; }
  STDMETHODIMP PropertyFailure(IShellItem*, const PROPERTYKEY*, HRESULT hr) override { return hr; }

 private:
  journal_fn journal_;
};

// A stream over a file: a new file written as the destination of a copy into the file system, or
// a file read as the source of a copy out of it.
class file_stream final : public win::shell::detail::association_object<IStream> {
 public:
  // Takes ownership of the handle, which the destructor closes. The stream works strictly forward
  // from the handle's current position, since Seek is refused; that is why repeated CopyTo calls
  // continue where the last one ended.
  explicit file_stream(HANDLE file) : file_(file) {}
  ~file_stream() override { CloseHandle(file_); }
  STDMETHODIMP Read(void* data, ULONG size, ULONG* read) override {
    DWORD done = 0;
    const BOOL ok = ReadFile(file_, data, size, &done, nullptr);
    // The count is stored before the result is looked at, so a caller sees how much arrived even
    // when the read failed.
    if (read) *read = done;
    if (!ok) return HRESULT_FROM_WIN32(GetLastError());
    // A short read means the end of the file and is told as S_FALSE, which is still a success
    // code; callers that loop must look at the count as well.
    return done < size ? S_FALSE : S_OK;
  }
  STDMETHODIMP Write(const void* data, ULONG size, ULONG* written) override {
    DWORD done = 0;
    const BOOL ok = WriteFile(file_, data, size, &done, nullptr);
    if (written) *written = done;
    return ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  }
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
  // Copies through a fixed chunk until the asked size is reached, the source ends or one side
  // fails. For 100000 bytes it reads 65536, then 34464. Both counts are reported even on failure,
  // and they can differ when the target takes less than it was given.
  STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (!target) return STG_E_INVALIDPOINTER;
    ULONGLONG got = 0, put = 0;
    char chunk[64 * 1024];
    HRESULT hr = S_OK;
    while (got < size.QuadPart) {
      // The minimum is taken in 64 bits before narrowing, so a remainder beyond the range of ULONG
      // cannot wrap.
      const ULONG asked = static_cast<ULONG>(std::min<ULONGLONG>(sizeof chunk, size.QuadPart - got));
      ULONG n = 0, m = 0;
      hr = Read(chunk, asked, &n);
      // Zero bytes is the end of the file. Without this test a size larger than the file would
      // loop forever.
      if (FAILED(hr) || n == 0) break;
      got += n;
      hr = target->Write(chunk, n, &m);
      put += m;
      if (FAILED(hr)) break;
    }
    if (read) read->QuadPart = got;
    if (written) written->QuadPart = put;
    // Read leaves S_FALSE behind at the end of the file; a shorter copy is still answered with
    // plain S_OK, and the caller learns the length from the counts.
    return FAILED(hr) ? hr : S_OK;
  }
  // WriteFile has already handed the data to the file, so nothing is held back for a commit. It
  // must still succeed, because the engine commits each file it has written.
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP Stat(STATSTG*, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP Clone(IStream**) override { return STG_E_INVALIDFUNCTION; }

 private:
  HANDLE file_;
};

// What a file of the file system offers the engine: its size and one stream resource to read.
class file_resources final : public win::shell::detail::association_object<IShellItemResources, IEnumResources> {
 public:
  // Holds just the path. Each call goes to the file anew, so the attributes, the size and the
  // stream reflect the file at the moment of the call.
  explicit file_resources(std::wstring path) : path_(std::move(path)) {}
  STDMETHODIMP GetAttributes(DWORD* attributes) override {
    if (!attributes) return E_POINTER;
    const DWORD found = GetFileAttributesW(path_.c_str());
    if (found == INVALID_FILE_ATTRIBUTES) return HRESULT_FROM_WIN32(GetLastError());
    *attributes = found;
    return S_OK;
  }
  STDMETHODIMP GetSize(ULONGLONG* size) override {
    if (!size) return E_POINTER;
    // Sharing only for reading makes this fail while another program has the file open for
    // writing.
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    LARGE_INTEGER found{};
    const BOOL ok = GetFileSizeEx(file, &found);
    // Saved before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) return HRESULT_FROM_WIN32(error);
    *size = static_cast<ULONGLONG>(found.QuadPart);
    return S_OK;
  }
  STDMETHODIMP GetTimes(FILETIME*, FILETIME*, FILETIME*) override { return E_NOTIMPL; }
  STDMETHODIMP SetTimes(const FILETIME*, const FILETIME*, const FILETIME*) override { return E_NOTIMPL; }
  STDMETHODIMP GetResourceDescription(const SHELL_ITEM_RESOURCE*, LPWSTR*) override { return E_NOTIMPL; }
  // The object is its own enumerator, so there is a single position: asking for the list again
  // rewinds an enumeration already handed out. The added reference belongs to the caller and keeps
  // the whole object alive.
  STDMETHODIMP EnumResources(IEnumResources** list) override {
    if (!list) return E_POINTER;
    listed_ = false;
    *list = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP SupportsResource(const SHELL_ITEM_RESOURCE*) override { return S_OK; }
  STDMETHODIMP OpenResource(const SHELL_ITEM_RESOURCE*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Checked before the file is opened, so a refused interface leaves no open handle behind.
    if (riid != IID_IStream && riid != IID_IUnknown) return E_NOINTERFACE;
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    *ppv = static_cast<IStream*>(new file_stream(file));
    // The new stream's initial reference passes to the caller, and with it the file handle.
    return S_OK;
  }
  STDMETHODIMP CreateResource(const SHELL_ITEM_RESOURCE*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP MarkForDelete() override { return E_NOTIMPL; }
  // The one stream resource.
  STDMETHODIMP Next(ULONG count, SHELL_ITEM_RESOURCE* resources, ULONG* fetched) override {
    // Gives the stream once and then nothing until Reset or a new EnumResources. Next(1) answers
    // S_OK with one resource, then S_FALSE with none; Next(2) on a fresh list answers S_FALSE with
    // one.
    ULONG n = 0;
    if (count > 0 && resources && !listed_) {
      resources[0] = SHELL_ITEM_RESOURCE{ResourceTypeStream, {}};
      listed_ = true;
      n = 1;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    if (count > 0) listed_ = true;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    listed_ = false;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumResources** list) override {
    if (list) *list = nullptr;
    return E_NOTIMPL;
  }

 private:
  std::wstring path_;
  bool listed_ = false;
};

// The file system as a transfer source, as the file manager's own is: files are read through
// their stream, folders walked, and what a move carried elsewhere removed after its copy.
class file_system_source final : public win::shell::detail::association_object<ITransferSource> {
 public:
  // Cookies count up from 1 so that the journal can tell registrations apart. The sink itself is
  // not kept: this source reports nothing through it, and the engine calls the sink directly for
  // state and progress.
  STDMETHODIMP Advise(ITransferAdviseSink*, DWORD* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = ++cookies_;
    return S_OK;
  }
  STDMETHODIMP Unadvise(DWORD) override { return S_OK; }
  STDMETHODIMP SetProperties(IPropertyChangeArray*) override { return S_OK; }
  // The three outcomes steer the engine's copy_item: a failure stops it, S_FALSE sends it into
  // copy_folder with no resources, and S_OK gives it the resources that copy_file reads.
  STDMETHODIMP OpenItem(IShellItem* item, TRANSFER_SOURCE_FLAGS, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    const std::wstring path = path_of(item);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (path.empty() || attributes == INVALID_FILE_ATTRIBUTES) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // A folder is walked by the engine; it has no resources of its own.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return S_FALSE;
    ATL::CComPtr<file_resources> resources;
    // Attach takes over the initial reference and QueryInterface adds the caller's, so a refused
    // interface destroys the object on return.
    resources.Attach(new file_resources(path));
    return resources->QueryInterface(riid, ppv);
  }
  STDMETHODIMP MoveItem(IShellItem*, IShellItem*, LPCWSTR, TRANSFER_SOURCE_FLAGS, IShellItem** moved) override {
    // Into another namespace nothing moves by renaming: the engine copies, then removes.
    if (moved) *moved = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP RecycleItem(IShellItem*, IShellItem*, TRANSFER_SOURCE_FLAGS, IShellItem** item) override {
    if (item) *item = nullptr;
    return E_NOTIMPL;
  }
  // RemoveDirectoryW takes away empty folders only, so the engine must have removed the children
  // first. A child left behind makes this fail instead of being deleted along with its folder.
  STDMETHODIMP RemoveItem(IShellItem* item, TRANSFER_SOURCE_FLAGS) override {
    const std::wstring path = path_of(item);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (path.empty() || attributes == INVALID_FILE_ATTRIBUTES) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const BOOL done = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    return done ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  }
  STDMETHODIMP RenameItem(IShellItem*, LPCWSTR, TRANSFER_SOURCE_FLAGS, IShellItem** item) override {
    if (item) *item = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP LinkItem(IShellItem*, IShellItem*, LPCWSTR, TRANSFER_SOURCE_FLAGS, IShellItem** item) override {
    if (item) *item = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP ApplyPropertiesToItem(IShellItem*, IShellItem** item) override {
    if (item) *item = nullptr;
    return E_NOTIMPL;
  }
  // With no name given here, the engine falls back to the item's own name relative to its parent.
  STDMETHODIMP GetDefaultDestinationName(IShellItem*, IShellItem*, LPWSTR* name) override {
    if (name) *name = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP EnterFolder(IShellItem*) override { return S_OK; }
  STDMETHODIMP LeaveFolder(IShellItem*) override { return S_OK; }

 private:
  static std::wstring path_of(IShellItem* item);
  DWORD cookies_ = 0;
};

// Binds the folder that holds the item. The folder is the one asked for a transfer source, not the
// item itself.
HRESULT folder_of(IShellItem* item, IShellFolder** folder) {
  ATL::CComPtr<IShellItem> parent;
  HRESULT hr = item->GetParent(&parent);
  if (FAILED(hr)) return hr;
  return parent->BindToHandler(nullptr, BHID_SFObject, IID_IShellFolder, reinterpret_cast<void**>(folder));
}

// Where copies go: a destination object, or a folder of the file system.
struct destination_place {
  // Once filled, a place has either an object with its folder, or a path; the engine tests the
  // object first and uses the path only when there is none. The item is set in both cases, because
  // a source may be asked to name a child for that parent.
  ATL::CComPtr<IShellItem> item;
  ATL::CComPtr<ITransferDestination> object;
  ATL::CComPtr<IShellFolder> folder;  // the destination object's folder
  std::wstring path;
};

// Prefers the folder's own ITransferDestination and falls back to its file system path. A folder
// the caller has already bound is used as it is, otherwise the item is bound here.
HRESULT place_of(IShellItem* item, IShellFolder* folder, destination_place* place) {
  place->item = item;
  ATL::CComPtr<IShellFolder> bound = folder;
  // A failed bind is not an error yet: the item may still have a path, which is tried below.
  if (!bound) item->BindToHandler(nullptr, BHID_SFObject, IID_IShellFolder, reinterpret_cast<void**>(&bound));
  if (bound &&
      SUCCEEDED(bound->CreateViewObject(nullptr, win::iid_of<ITransferDestination>(),
                                        reinterpret_cast<void**>(&place->object)))) {
    place->folder = bound;
    return S_OK;
  }
  place->path = name_of(item, SIGDN_FILESYSPATH);
  // Neither a destination object nor a path: nothing can be written there.
  return place->path.empty() ? E_NOINTERFACE : S_OK;
}

// Carries one request from start to end. The run method tries a move by the source, else copy_item
// goes down the tree, with copy_folder for folders (which calls copy_item for each child) and
// copy_file for files. The counters run over the whole tree and start at zero, so a new engine is
// made for each transfer.
class engine {
 public:
  engine(const journal_fn& journal, ITransferSource* source)
      : journal_(journal), source_(source), sink_(new engine_sink(journal)) {
    sink_->Release();  // the CComPtr holds the one reference
  }

  // Once advised, source and destination are unadvised again before the result is returned,
  // whatever became of the copy. That is why nothing in between returns early.
  HRESULT run(const transfer_request& request, const destination_place& destination) {
    DWORD source_cookie = 0, destination_cookie = 0;
    HRESULT hr = source_->Advise(sink_, &source_cookie);
    journal_("advise source " + std::to_string(source_cookie) + " " + hex(hr));
    if (destination.object) {
      hr = destination.object->Advise(sink_, &destination_cookie);
      journal_("advise destination " + std::to_string(destination_cookie) + " " + hex(hr));
    }
    sink_->UpdateTransferState(TS_PREPARING);
    sink_->UpdateTransferState(TS_PERFORMING);
    // The answers to Advise are journalled but do not decide anything: a source or destination
    // without notifications can still take part.
    hr = S_OK;
    bool moved = false;
    if (request.kind == transfer_kind::move) {
      ATL::CComPtr<IShellItem> moved_item;
      const std::wstring name = destination_name(request.item, destination.item);
      hr = source_->MoveItem(request.item, destination.item, name.c_str(), TSF_NORMAL, &moved_item);
      journal_("move-item " + narrow(name) + " " + hex(hr));
      // Only plain S_OK counts as moved. A refusal, or a success code of another kind, leads to
      // the copy below with removal of the originals, as happens with file_system_source, which
      // answers E_NOTIMPL.
      moved = hr == S_OK;
    }
    if (!moved) hr = copy_item(request.item, destination, request.kind == transfer_kind::move);
    sink_->UpdateTransferState(TS_NONE);
    journal_("unadvise source " + std::to_string(source_cookie) + " " + hex(source_->Unadvise(source_cookie)));
    if (destination.object) {
      journal_("unadvise destination " + std::to_string(destination_cookie) + " " +
               hex(destination.object->Unadvise(destination_cookie)));
    }
    return hr;
  }

 private:
  // The source has the first say about the name, since it may differ in the destination; a failure
  // or a null name falls back to the parsing name within the parent.
  std::wstring destination_name(IShellItem* item, IShellItem* parent) {
    LPWSTR name = nullptr;
    if (SUCCEEDED(source_->GetDefaultDestinationName(item, parent, &name)) && name) {
      std::wstring out = name;
      CoTaskMemFree(name);
      return out;
    }
    return name_of(item, SIGDN_PARENTRELATIVEPARSING);
  }

  // Copies one item of either kind and, for a move, removes it afterwards. The remove flag is
  // passed down through folders, so each original goes as soon as its own copy has succeeded, not
  // at the end of the whole transfer.
  HRESULT copy_item(IShellItem* item, const destination_place& destination, bool remove) {
    const std::wstring name = destination_name(item, destination.item);
    ATL::CComPtr<IShellItemResources> resources;
    HRESULT hr = source_->OpenItem(item, TSF_NORMAL, win::iid_of<IShellItemResources>(),
                                   reinterpret_cast<void**>(&resources));
    journal_("open-item " + narrow(name) + " " + hex(hr));
    if (FAILED(hr)) return hr;
    // A folder removes itself before it is left; a file after its copy.
    const bool folder = hr == S_FALSE;
    hr = folder ? copy_folder(item, name, destination, remove) : copy_file(resources, name, destination);
    // A failed copy leaves the original alone. If the removal itself fails, that failure is the
    // result although the copy has been made.
    if (SUCCEEDED(hr) && remove && !folder) {
      hr = source_->RemoveItem(item, TSF_COPY_LOCALIZED_NAME);
      journal_("remove-item " + narrow(name) + " " + hex(hr));
    }
    return hr;
  }

  // Moving a folder A that holds a small x.txt journals, after open-item A: create-folder A,
  // enter-folder A, open-item x.txt, copy-to x.txt, remove-item x.txt, remove-item A, leave-folder
  // A. The destination folder has to exist before the children are copied, and the children have
  // to be gone before A can be removed.
  HRESULT copy_folder(IShellItem* item, const std::wstring& name, const destination_place& destination, bool remove) {
    destination_place inner;
    HRESULT hr = make_folder(name, destination, &inner);
    journal_("create-folder " + narrow(name) + " " + hex(hr));
    if (FAILED(hr)) return hr;
    ++folders_;
    hr = source_->EnterFolder(item);
    journal_("enter-folder " + narrow(name) + " " + hex(hr));
    // A folder that was not entered is not left either, so this returns before LeaveFolder could
    // be reached.
    if (FAILED(hr)) return hr;
    ATL::CComPtr<IShellFolder> folder;
    hr = item->BindToHandler(nullptr, BHID_SFObject, IID_IShellFolder, reinterpret_cast<void**>(&folder));
    ATL::CComPtr<IEnumIDList> children;
    if (SUCCEEDED(hr)) {
      // Hidden items are listed too; in a move a hidden child left behind would keep the folder
      // from being removed.
      hr = folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN, &children);
    }
    PITEMID_CHILD child = nullptr;
    // The result is tested before the next child is fetched, so the first child that fails ends
    // the walk and the folder is not removed. Children already copied or moved stay as they are.
    while (hr == S_OK && children && children->Next(1, &child, nullptr) == S_OK) {
      ATL::CComPtr<IShellItem> child_item;
      hr = SHCreateItemWithParent(nullptr, folder, child, IID_IShellItem, reinterpret_cast<void**>(&child_item));
      // The enumerator hands over ownership of each child ID. It is freed before the result is
      // looked at, so a failure does not leak it.
      ILFree(child);
      if (SUCCEEDED(hr)) hr = copy_item(child_item, inner, remove);
    }
    if (hr == S_FALSE) hr = S_OK;  // an empty folder lists nothing
    if (SUCCEEDED(hr) && remove) {
      hr = source_->RemoveItem(item, TSF_COPY_LOCALIZED_NAME);
      journal_("remove-item " + narrow(name) + " " + hex(hr));
    }
    // Called after a failure among the children as well, to pair with EnterFolder. Its own result
    // counts only when nothing failed before it, so the first error is the one reported.
    const HRESULT left = source_->LeaveFolder(item);
    journal_("leave-folder " + narrow(name) + " " + hex(left));
    if (SUCCEEDED(hr)) hr = left;
    return hr;
  }

  // Makes the folder and fills the place its children go to. A folder that already exists is not
  // merged into in the file system case: CreateDirectoryW fails and the copy of this folder ends.
  HRESULT make_folder(const std::wstring& name, const destination_place& destination, destination_place* inner) {
    if (destination.object) {
      ATL::CComPtr<IShellItem> made;
      ATL::CComPtr<IShellItemResources> resources;
      HRESULT hr = destination.object->CreateItem(name.c_str(), FILE_ATTRIBUTE_DIRECTORY, 0, TSF_NORMAL, IID_IShellItem,
                                                  reinterpret_cast<void**>(&made), win::iid_of<IShellItemResources>(),
                                                  reinterpret_cast<void**>(&resources));
      if (FAILED(hr)) return hr;
      // The new folder is asked for a destination object of its own, so a child level may be
      // served differently from its parent: by an object, or by a path.
      return place_of(made, nullptr, inner);
    }
    inner->path = destination.path + L"\\" + name;
    if (!CreateDirectoryW(inner->path.c_str(), nullptr)) return HRESULT_FROM_WIN32(GetLastError());
    // The item is needed beside the path, because destination_name passes it to the source as the
    // parent of the next level.
    return SHCreateItemFromParsingName(inner->path.c_str(), nullptr, IID_IShellItem,
                                       reinterpret_cast<void**>(&inner->item));
  }

  // Gives the stream a file's content is written to, in one of three ways: the resource of an item
  // the destination object creates, a stream in the storage of its folder, or a new file on disk.
  // The size is passed along so a destination can know it in advance.
  HRESULT open_target(const std::wstring& name, ULONGLONG size, const destination_place& destination,
                      IStream** target) {
    if (destination.object) {
      ATL::CComPtr<IShellItem> made;
      ATL::CComPtr<IShellItemResources> resources;
      HRESULT hr = destination.object->CreateItem(name.c_str(), FILE_ATTRIBUTE_NORMAL, size, TSF_NORMAL, IID_IShellItem,
                                                  reinterpret_cast<void**>(&made), win::iid_of<IShellItemResources>(),
                                                  reinterpret_cast<void**>(&resources));
      if (SUCCEEDED(hr)) {
        SHELL_ITEM_RESOURCE stream{ResourceTypeStream, {}};
        return resources->CreateResource(&stream, IID_IStream, reinterpret_cast<void**>(target));
      }
      // A destination that makes only folders takes files as the streams of its storage.
      ATL::CComPtr<IStorage> storage;
      if (!destination.folder ||
          FAILED(destination.folder->QueryInterface(IID_IStorage, reinterpret_cast<void**>(&storage))))
        return hr;
      hr = storage->CreateStream(name.c_str(), STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, target);
      journal_("create-stream " + narrow(name) + " " + hex(hr));
      return hr;
    }
    const std::wstring path = destination.path + L"\\" + name;
    // CREATE_NEW makes an existing file of that name an error instead of overwriting it, and the
    // share mode of zero keeps others out while it is being written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    *target = new file_stream(file);
    return S_OK;
  }

  // Copies the first listed resource of the source into the target. An empty file skips the loop,
  // yet its target is still created and committed, so it arrives as an empty file.
  HRESULT copy_file(IShellItemResources* resources, const std::wstring& name, const destination_place& destination) {
    ULONGLONG size = 0;
    HRESULT hr = resources->GetSize(&size);
    if (FAILED(hr)) return hr;
    // Stands as the request when the source cannot list its resources: the plain stream is then
    // asked for.
    SHELL_ITEM_RESOURCE resource{ResourceTypeStream, {}};
    ATL::CComPtr<IEnumResources> listed;
    if (SUCCEEDED(resources->EnumResources(&listed)) && listed) listed->Next(1, &resource, nullptr);
    ATL::CComPtr<IStream> in;
    // The source is opened before the target is made, so a file that cannot be read leaves no
    // empty one at the destination.
    hr = resources->OpenResource(&resource, IID_IStream, reinterpret_cast<void**>(&in));
    if (FAILED(hr)) return hr;
    ATL::CComPtr<IStream> out;
    hr = open_target(name, size, destination, &out);
    if (FAILED(hr)) return hr;
    ULONGLONG copied = 0;
    // One CopyTo may carry less than asked, so the rest is asked for again: with 100 bytes of
    // which the first call moves 60, the second call asks for 40.
    while (copied < size) {
      ULARGE_INTEGER asked, read{}, written{};
      asked.QuadPart = size - copied;
      hr = in->CopyTo(out, asked, &read, &written);
      journal_("copy-to " + narrow(name) + " " + std::to_string(asked.QuadPart) + " read " +
               std::to_string(read.QuadPart) + " " + hex(hr));
      if (FAILED(hr)) return hr;
      // The target took less than was read. Going on would leave a gap in the content, so the copy
      // ends as if the medium were full.
      if (written.QuadPart != read.QuadPart) return STG_E_MEDIUMFULL;
      // A source with fewer bytes than its GetSize promised ends the loop here; otherwise it would
      // ask for the rest forever.
      if (read.QuadPart == 0) break;
      copied += read.QuadPart;
      // The engine does not count the tree in advance, so the totals are what is known so far.
      // During the third file, inside two folders, the sink gets files 2/3 and folders 2/2.
      sink_->UpdateProgress(copied, size, files_, files_ + 1, folders_, folders_);
    }
    // What was written is made the item's content, as the file manager commits its copies (a
    // stream that keeps no transaction has nothing to commit).
    hr = out->Commit(STGC_DEFAULT);
    if (FAILED(hr) && hr != E_NOTIMPL) {
      journal_("commit " + narrow(name) + " " + hex(hr));
      return hr;
    }
    ++files_;
    return S_OK;
  }

  // A reference, like the raw source pointer below: the caller of the engine keeps both alive
  // until run has returned.
  const journal_fn& journal_;
  ITransferSource* source_;
  ATL::CComPtr<engine_sink> sink_;
  int files_ = 0;
  int folders_ = 0;
};

// A source of the file system: the file API copies and moves.
HRESULT file_system_transfer(const transfer_request& request, const destination_place& destination,
                             const journal_fn& journal) {
  const std::wstring from = name_of(request.item, SIGDN_FILESYSPATH);
  // Both sides must have a path. This is checked before the file API is touched, so an item of
  // another namespace is refused here.
  if (from.empty() || destination.path.empty()) return E_NOINTERFACE;
  const std::wstring name = name_of(request.item, SIGDN_PARENTRELATIVEPARSING);
  const std::wstring to = destination.path + L"\\" + name;
  BOOL ok = FALSE;
  if (request.kind == transfer_kind::move) {
    // The flag lets a file be moved to another volume by copying and deleting. Replacing is not
    // allowed, so a name that already exists makes the move fail.
    ok = MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED);
  } else {
    // TRUE makes the copy fail when the name exists, matching the move above.
    ok = CopyFileW(from.c_str(), to.c_str(), TRUE);
  }
  const HRESULT hr = ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  journal(std::string(request.kind == transfer_kind::move ? "file-move " : "file-copy ") + narrow(name) + " " + hex(hr));
  return hr;
}

std::wstring file_system_source::path_of(IShellItem* item) { return item ? name_of(item, SIGDN_FILESYSPATH) : std::wstring(); }

HRESULT item_of(const std::string& name, IShellItem** item) {
  return SHCreateItemFromParsingName(wide(name).c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(item));
}

// When the format is not there the value is left untouched, so the callers' initial values stand
// for "not told".
HRESULT read_dword(IDataObject* data, const wchar_t* format_name, DWORD* value) {
  FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(format_name)), nullptr, DVASPECT_CONTENT, -1,
                   TYMED_HGLOBAL};
  STGMEDIUM medium{};
  HRESULT hr = data->GetData(&format, &medium);
  if (FAILED(hr)) return hr;
  // A medium of another kind, or a block that cannot be read, counts as a failure, but the medium
  // is still released below.
  if (medium.tymed != TYMED_HGLOBAL || !win::shell::read_dword_block(medium.hGlobal, value)) hr = DV_E_TYMED;
  ReleaseStgMedium(&medium);
  return hr;
}

void set_dword(IDataObject* data, const wchar_t* format_name, DWORD value) {
  FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(format_name)), nullptr, DVASPECT_CONTENT, -1,
                   TYMED_HGLOBAL};
  STGMEDIUM medium{TYMED_HGLOBAL, {win::shell::make_dword_block(value)}, nullptr};
  // With TRUE the data object owns the block once it has accepted it. After a refusal it still
  // belongs to this function and is released here. The refusal itself goes no further: the effect
  // is a hint that callers can do without.
  if (FAILED(data->SetData(&format, &medium, TRUE))) ReleaseStgMedium(&medium);
}

// The items a data object carries: its CF_HDROP paths, else its ID lists.
HRESULT dropped_items(IDataObject* data, std::vector<ATL::CComPtr<IShellItem>>* items) {
  FORMATETC drop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (SUCCEEDED(data->GetData(&drop, &medium))) {
    // The paths are copied out of the block before the medium is released.
    std::vector<std::wstring> paths = win::shell::drop_file_paths(medium.hGlobal);
    ReleaseStgMedium(&medium);
    for (const auto& path : paths) {
      ATL::CComPtr<IShellItem> item;
      HRESULT hr = SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item));
      if (FAILED(hr)) return hr;
      items->push_back(item);
    }
    // An object that offers CF_HDROP is judged by it alone: an empty list is an error and does not
    // fall through to the ID lists.
    return items->empty() ? DV_E_FORMATETC : S_OK;
  }
  FORMATETC ids{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_SHELLIDLIST)), nullptr, DVASPECT_CONTENT, -1,
                TYMED_HGLOBAL};
  HRESULT hr = data->GetData(&ids, &medium);
  if (FAILED(hr)) return hr;
  std::vector<PIDLIST_RELATIVE> lists;
  hr = win::shell::read_id_list_array(medium.hGlobal, &lists);
  ReleaseStgMedium(&medium);
  // The first list is the folder and the others are relative to it, so the loop starts at 1: three
  // lists mean two items. Each is joined with the folder to get an absolute list.
  for (std::size_t i = 1; SUCCEEDED(hr) && i < lists.size(); ++i) {
    PIDLIST_ABSOLUTE absolute = ILCombine(reinterpret_cast<PCIDLIST_ABSOLUTE>(lists[0]), lists[i]);
    ATL::CComPtr<IShellItem> item;
    hr = absolute ? SHCreateItemFromIDList(absolute, IID_IShellItem, reinterpret_cast<void**>(&item)) : E_OUTOFMEMORY;
    ILFree(absolute);
    if (SUCCEEDED(hr)) items->push_back(item);
  }
  // All lists are freed, also those not reached after a failure. The joined lists were freed one
  // by one in the loop.
  for (auto list : lists) ILFree(list);
  return hr;
}

// The data object the items' folder gives for them (items outside the file system): what the
// file manager copies, cuts and drags.
HRESULT folder_data_for(const std::vector<PIDLIST_ABSOLUTE>& lists, IDataObject** data) {
  ATL::CComPtr<IShellFolder> folder;
  PCUITEMID_CHILD first = nullptr;
  // The parent of the first item serves for all of them, so the lists must not be empty and must
  // belong to one folder.
  HRESULT hr = SHBindToParent(lists[0], IID_IShellFolder, reinterpret_cast<void**>(&folder), &first);
  if (FAILED(hr)) return hr;
  std::vector<PCUITEMID_CHILD> children;
  // These point into the callers' lists and are not copies, so the lists have to outlive the
  // GetUIObjectOf call.
  for (auto list : lists) children.push_back(reinterpret_cast<PCUITEMID_CHILD>(ILFindLastID(list)));
  return folder->GetUIObjectOf(nullptr, static_cast<UINT>(children.size()), children.data(), IID_IDataObject, nullptr,
                               reinterpret_cast<void**>(data));
}

// A data object for items of one folder: their ID lists, their paths (CF_HDROP) and the effect the
// source prefers. Items outside the file system are their folder's data object.
HRESULT data_for(const std::vector<std::string>& names, DWORD effect, IDataObject** data) {
  std::vector<std::wstring> paths;
  std::vector<PIDLIST_ABSOLUTE> lists;
  HRESULT hr = S_OK;
  for (const auto& name : names) {
    PIDLIST_ABSOLUTE list = nullptr;
    hr = SHParseDisplayName(wide(name).c_str(), nullptr, &list, 0, nullptr);
    // One name that does not parse fails the whole command; the lists gathered so far are freed
    // further down.
    if (FAILED(hr)) break;
    lists.push_back(list);
    paths.push_back(wide(name));
  }
  if (SUCCEEDED(hr) && lists.empty()) hr = E_INVALIDARG;
  wchar_t path[MAX_PATH * 4] = {};
  // The first item decides for all: if it has no path, the folder's own data object is used, and
  // no CF_HDROP is added by the host.
  if (SUCCEEDED(hr) && !SHGetPathFromIDListW(lists[0], path)) {
    hr = folder_data_for(lists, data);
    for (auto list : lists) ILFree(list);
    if (FAILED(hr)) return hr;
    // The preference is what later tells a cut from a copy at paste time, so it is added to the
    // folder's object as well.
    set_dword(*data, CFSTR_PREFERREDDROPEFFECT, effect);
    return S_OK;
  }
  if (SUCCEEDED(hr)) {
    // The clone is shortened to the parent folder, so the original keeps its last ID. The children
    // point into the original lists, which are therefore freed after the data object is made.
    PIDLIST_ABSOLUTE folder = static_cast<PIDLIST_ABSOLUTE>(ILClone(lists[0]));
    ILRemoveLastID(folder);
    std::vector<PCUITEMID_CHILD> children;
    for (auto list : lists) children.push_back(reinterpret_cast<PCUITEMID_CHILD>(ILFindLastID(list)));
    hr = SHCreateDataObject(folder, static_cast<UINT>(children.size()), children.data(), nullptr, IID_IDataObject,
                            reinterpret_cast<void**>(data));
    ILFree(folder);
  }
  for (auto list : lists) ILFree(list);
  if (FAILED(hr)) return hr;
  // The paths are added beside the ID lists because targets commonly read CF_HDROP; dropped_items,
  // too, asks for it first.
  FORMATETC drop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{TYMED_HGLOBAL, {win::shell::make_drop_files(paths)}, nullptr};
  (*data)->SetData(&drop, &medium, TRUE);
  set_dword(*data, CFSTR_PREFERREDDROPEFFECT, effect);
  return S_OK;
}

// The host's own drag source: Escape cancels, letting the button go drops.
class host_drop_source final : public win::shell::detail::association_object<IDropSource> {
 public:
  explicit host_drop_source(const journal_fn& journal) : journal_(journal) {}
  // Escape is tested first, so it cancels even when the button has been let go in the same step.
  STDMETHODIMP QueryContinueDrag(BOOL escape, DWORD keys) override {
    if (escape) return DRAGDROP_S_CANCEL;
    return (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
  }
  STDMETHODIMP GiveFeedback(DWORD effect) override {
    journal_("drag feedback " + std::to_string(effect));
    // Leaves the choice of cursor to OLE.
    return DRAGDROP_S_USEDEFAULTCURSORS;
  }

 private:
  const journal_fn& journal_;
};

// The host's drop target over a folder: Shift moves, otherwise the source's preference or a copy.
class folder_drop_target final : public win::shell::detail::association_object<IDropTarget> {
 public:
  folder_drop_target(IShellItem* folder, const journal_fn& journal) : folder_(folder), journal_(journal) {}
  // DragOver gets no data object, so the source's preference is read here and kept for the steps
  // that follow. It is reset first, so an earlier drag over the same target has no say. A
  // preference of zero counts as none.
  STDMETHODIMP DragEnter(IDataObject* data, DWORD keys, POINTL, DWORD* effect) override {
    preferred_ = DROPEFFECT_COPY;
    DWORD value = 0;
    if (data && SUCCEEDED(read_dword(data, CFSTR_PREFERREDDROPEFFECT, &value)) && value) preferred_ = value;
    *effect = choose(keys, *effect);
    journal_("drag enter " + std::to_string(*effect));
    return S_OK;
  }
  STDMETHODIMP DragOver(DWORD keys, POINTL, DWORD* effect) override {
    *effect = choose(keys, *effect);
    journal_("drag over " + std::to_string(*effect));
    return S_OK;
  }
  STDMETHODIMP DragLeave() override {
    journal_("drag leave");
    return S_OK;
  }
  // On entry the effect holds what the source allows, on return what was done. It is chosen anew
  // here, since the keys may have changed since the last DragOver.
  STDMETHODIMP Drop(IDataObject* data, DWORD keys, POINTL, DWORD* effect) override {
    *effect = choose(keys, *effect);
    journal_("drag drop " + std::to_string(*effect));
    if (*effect == DROPEFFECT_NONE) return S_OK;
    const HRESULT hr = drop_data(data, folder_, *effect, journal_);
    // A failed drop reports no effect, so the source does not take its originals for moved.
    if (FAILED(hr)) *effect = DROPEFFECT_NONE;
    return hr;
  }

 private:
  // Shift or a preferred move picks a move if the source allows it, otherwise a copy if that is
  // allowed. With copy and move allowed (3), Shift gives 2 and no key gives 1 for a source that
  // prefers copying. When only a move is allowed and none is wanted, the result is 0, no drop.
  DWORD choose(DWORD keys, DWORD allowed) const {
    const bool move = (keys & MK_SHIFT) || (preferred_ & DROPEFFECT_MOVE);
    if (move && (allowed & DROPEFFECT_MOVE)) return DROPEFFECT_MOVE;
    return allowed & DROPEFFECT_COPY;
  }
  ATL::CComPtr<IShellItem> folder_;
  const journal_fn& journal_;
  DWORD preferred_ = DROPEFFECT_COPY;
};

// A folder's own drop target, as the file manager calls it, each answer journalled.
class journaled_drop_target final : public win::shell::detail::association_object<IDropTarget> {
 public:
  journaled_drop_target(IDropTarget* inner, const journal_fn& journal) : inner_(inner), journal_(journal) {}
  STDMETHODIMP DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
    // The inner target is called first, so the line shows the effect as that target changed it,
    // not what was offered.
    const HRESULT hr = inner_->DragEnter(data, keys, pt, effect);
    journal_("drag enter " + std::to_string(effect ? *effect : 0) + answer(hr));
    return hr;
  }
  STDMETHODIMP DragOver(DWORD keys, POINTL pt, DWORD* effect) override {
    const HRESULT hr = inner_->DragOver(keys, pt, effect);
    journal_("drag over " + std::to_string(effect ? *effect : 0) + answer(hr));
    return hr;
  }
  STDMETHODIMP DragLeave() override {
    const HRESULT hr = inner_->DragLeave();
    journal_("drag leave" + answer(hr));
    return hr;
  }
  STDMETHODIMP Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
    const HRESULT hr = inner_->Drop(data, keys, pt, effect);
    journal_("drag drop " + std::to_string(effect ? *effect : 0) + answer(hr));
    return hr;
  }

 private:
  // Plain S_OK adds nothing to the line; other codes are shown, success codes such as S_FALSE
  // included.
  static std::string answer(HRESULT hr) { return hr == S_OK ? std::string() : " " + hex(hr); }
  ATL::CComPtr<IDropTarget> inner_;
  const journal_fn& journal_;
};

// The drop target a folder gives the file manager: its view's (CreateViewObject), or with
// `on_item` its parent's for the folder as an item (GetUIObjectOf). E_NOINTERFACE for a folder
// without one, which the host then serves itself.
HRESULT own_drop_target(IShellItem* folder, bool on_item, HWND owner, IDropTarget** target) {
  *target = nullptr;
  // Each way asks a different object: the parent folder is asked about the item, or the folder
  // itself is bound and asked for what its view would use. The two may answer with different
  // targets, or only one of them may have any.
  HRESULT hr = S_OK;
  if (on_item) {
    PIDLIST_ABSOLUTE list = nullptr;
    hr = SHGetIDListFromObject(folder, &list);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<IShellFolder> parent;
    PCUITEMID_CHILD child = nullptr;
    hr = SHBindToParent(list, IID_IShellFolder, reinterpret_cast<void**>(&parent), &child);
    if (SUCCEEDED(hr)) hr = parent->GetUIObjectOf(owner, 1, &child, IID_IDropTarget, nullptr, reinterpret_cast<void**>(target));
    // The child ID points into this list, so it is freed only after the parent has been asked.
    ILFree(list);
  } else {
    ATL::CComPtr<IShellFolder> bound;
    hr = folder->BindToHandler(nullptr, BHID_SFObject, IID_IShellFolder, reinterpret_cast<void**>(&bound));
    if (SUCCEEDED(hr)) hr = bound->CreateViewObject(owner, IID_IDropTarget, reinterpret_cast<void**>(target));
  }
  // Failures and a success without an object are folded into one answer, so callers need a single
  // test before they fall back to the host's own handling.
  if (FAILED(hr) || !*target) {
    if (*target) (*target)->Release();
    *target = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

// What a source of dragged data does after the drop: a target that reports a finished move
// ("Performed DropEffect" and "Paste Succeeded" both DROPEFFECT_MOVE) leaves the deleting of the
// originals to the source, which removes the dropped paths that are still there.
void finish_source_side(IDataObject* data, const journal_fn& journal) {
  DWORD performed = 0, pasted = 0;
  // Both values start at zero, which stands for "not told". Below, the second read comes before
  // the test of this flag, so short-circuiting cannot skip it and the journal line shows both.
  const bool told = SUCCEEDED(read_dword(data, CFSTR_PERFORMEDDROPEFFECT, &performed));
  if (SUCCEEDED(read_dword(data, CFSTR_PASTESUCCEEDED, &pasted)) || told)
    journal("source performed " + std::to_string(performed) + " pasted " + std::to_string(pasted));
  // Both reports must say exactly a move. A copy, a missing report or a combination of effects
  // leaves the originals alone.
  if (performed != DROPEFFECT_MOVE || pasted != DROPEFFECT_MOVE) return;
  FORMATETC drop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&drop, &medium))) return;
  const std::vector<std::wstring> paths = win::shell::drop_file_paths(medium.hGlobal);
  ReleaseStgMedium(&medium);
  for (const auto& path : paths) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A path the target has already moved away is passed over without a line.
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    // A folder goes only when it is empty; one that still has content stays, and the failure is
    // journalled.
    const BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    journal("source deleted " + narrow(path) + " " + hex(ok ? S_OK : HRESULT_FROM_WIN32(GetLastError())));
  }
}

// A descriptor's name as a path below the destination: relative elements only, never "..", a
// drive or a root.
bool safe_relative_name(const std::wstring& name) {
  if (name.empty() || name[0] == L'\\' || name[0] == L'/' || name.find(L':') != std::wstring::npos) return false;
  std::wistringstream in(name);
  std::wstring element;
  while (std::getline(in, element, L'\\'))
    if (element.empty() || element == L".." || element == L".") return false;
  return true;
}

// Writes one "FileContents" stream into a new file; the bytes written.
HRESULT write_contents(IDataObject* data, LONG index, const std::wstring& path, ULONGLONG* bytes) {
  // The index picks the file among those of the descriptor, as each has a "FileContents" of its
  // own under the same format.
  FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_FILECONTENTS)), nullptr, DVASPECT_CONTENT,
                   index, TYMED_ISTREAM};
  STGMEDIUM medium{};
  HRESULT hr = data->GetData(&format, &medium);
  if (FAILED(hr)) return hr;
  if (medium.tymed != TYMED_ISTREAM || !medium.pstm) {
    ReleaseStgMedium(&medium);
    return DV_E_TYMED;
  }
  // An existing file is not overwritten: the creation fails and that code is returned once the
  // medium is released.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    hr = HRESULT_FROM_WIN32(GetLastError());
  } else {
    std::vector<char> buffer(65536);
    for (;;) {
      ULONG got = 0;
      hr = medium.pstm->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
      if (FAILED(hr)) break;
      DWORD written = 0;
      if (got && (!WriteFile(file, buffer.data(), got, &written, nullptr) || written != got)) {
        hr = HRESULT_FROM_WIN32(GetLastError());
        break;
      }
      *bytes += got;
      // A stream may end with a short read that answers S_FALSE or with a read of zero bytes, and
      // both are taken. The test comes after the write, so the bytes of a last short read are not
      // lost.
      if (hr == S_FALSE || got == 0) {
        hr = S_OK;
        break;
      }
    }
    CloseHandle(file);
  }
  ReleaseStgMedium(&medium);
  return hr;
}

// The paste of an older system: the virtual files of "FileGroupDescriptorW", each file from its
// "FileContents" stream, written below the destination folder.
HRESULT paste_virtual_files(IDataObject* data, IShellItem* destination, const journal_fn& journal) {
  // Plain files are written, so the destination needs a path in the file system.
  const std::wstring folder = name_of(destination, SIGDN_FILESYSPATH);
  if (folder.empty()) return E_INVALIDARG;
  FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW)), nullptr,
                   DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  HRESULT hr = data->GetData(&format, &medium);
  if (FAILED(hr)) return hr;
  std::vector<FILEDESCRIPTORW> records;
  hr = medium.tymed == TYMED_HGLOBAL ? win::shell::read_file_group_descriptor(medium.hGlobal, &records) : DV_E_TYMED;
  ReleaseStgMedium(&medium);
  // The first failure ends the paste. Files and folders written before it stay.
  for (std::size_t i = 0; SUCCEEDED(hr) && i < records.size(); ++i) {
    const std::wstring name = win::shell::utf16_field(records[i].cFileName);
    if (!safe_relative_name(name)) {
      hr = E_INVALIDARG;
      journal("virtual-refused " + narrow(name));
      break;
    }
    const std::wstring path = folder + L"\\" + name;
    // The attributes mean something only when the FD_ATTRIBUTES flag says they are filled in;
    // without it the entry is taken as a file.
    const bool directory =
        (records[i].dwFlags & FD_ATTRIBUTES) && (records[i].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (directory) {
      // Folders are made in the order of the records, so a folder must come before the files
      // inside it, and one that exists already ends the paste.
      hr = CreateDirectoryW(path.c_str(), nullptr) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
      journal("virtual-folder " + narrow(name) + " " + hex(hr));
    } else {
      ULONGLONG bytes = 0;
      // The index counts all records, folders too: with "docs" as record 0 and "docs\a.txt" as
      // record 1, the contents are asked for at index 1.
      hr = write_contents(data, static_cast<LONG>(i), path, &bytes);
      journal("virtual-file " + narrow(name) + " " + std::to_string(bytes) + " " + hex(hr));
    }
  }
  return hr;
}

// Whether the host plays an older system: one whose file manager pastes virtual files itself.
bool older_system() {
  const auto version = win::reported_version();
  // Major version 5 counts as older, 6 does not. Without a reported version the host behaves as a
  // current system.
  return version && version->major < 6;
}

// Fetches the data instead of asking whether it could be had, so a format that is offered but
// cannot be delivered counts as absent. The source therefore renders it for this test.
bool holds_format(IDataObject* data, UINT format, DWORD tymed) {
  FORMATETC asked{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, tymed};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&asked, &medium))) return false;
  ReleaseStgMedium(&medium);
  return true;
}

}  // namespace

HRESULT transfer(const transfer_request& request, const journal_fn& journal) {
  if (!request.item || !request.destination) return E_INVALIDARG;
  destination_place destination;
  // A folder already bound by the caller is passed on; without one the destination is bound from
  // its item. The source folder below is treated the same way.
  HRESULT hr = place_of(request.destination, request.destination_folder, &destination);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IShellFolder> source_folder = request.source_folder;
  if (!source_folder) {
    hr = folder_of(request.item, &source_folder);
    if (FAILED(hr)) return hr;
  }
  ATL::CComPtr<ITransferSource> source;
  if (FAILED(source_folder->CreateViewObject(nullptr, win::iid_of<ITransferSource>(), reinterpret_cast<void**>(&source)))) {
    // Between folders of the file system the file API carries it; into a namespace's
    // destination the file system is the engine's source.
    if (!destination.object) return file_system_transfer(request, destination, journal);
    // file_system_source reads by path, so an item without one cannot be carried.
    if (name_of(request.item, SIGDN_FILESYSPATH).empty()) return E_NOINTERFACE;
    source.Attach(new file_system_source());
  }
  // The engine keeps the source as a raw pointer; the CComPtr above outlives it.
  engine running(journal, source);
  hr = running.run(request, destination);
  journal("transfer " + hex(hr));
  return hr;
}

// Carries the items of a data object one after another through transfer, then reports back to the
// source. Called for the host's own drop target and for a paste or drop on folders that give no
// target.
HRESULT drop_data(IDataObject* data, IShellItem* destination, DWORD effect, const journal_fn& journal) {
  if (!data || !destination) return E_INVALIDARG;
  ATL::CComPtr<IAsyncOperation> async;
  BOOL asynchronous = FALSE;
  // The operation is announced only when the object supports it and has switched it on. Otherwise
  // the pointer is let go, so it also tells further down whether an EndOperation is owed.
  if (SUCCEEDED(data->QueryInterface(&async)) && SUCCEEDED(async->GetAsyncMode(&asynchronous)) && asynchronous) {
    journal("async start " + hex(async->StartOperation(nullptr)));
  } else {
    async.Release();
  }
  std::vector<ATL::CComPtr<IShellItem>> items;
  HRESULT hr = dropped_items(data, &items);
  const transfer_kind kind = effect == DROPEFFECT_MOVE ? transfer_kind::move : transfer_kind::copy;
  // Stops at the first item that fails. Items carried before it stay at the destination.
  for (std::size_t i = 0; SUCCEEDED(hr) && i < items.size(); ++i) {
    transfer_request request;
    request.kind = kind;
    request.item = items[i];
    request.destination = destination;
    hr = transfer(request, journal);
  }
  if (SUCCEEDED(hr) && kind == transfer_kind::move) {
    // The source is told of a move only when every item has gone through; after a partial move it
    // hears nothing here.
    set_dword(data, CFSTR_PERFORMEDDROPEFFECT, DROPEFFECT_MOVE);
    set_dword(data, CFSTR_PASTESUCCEEDED, DROPEFFECT_MOVE);
  }
  journal("dropped " + std::to_string(items.size()) + " " + hex(hr));
  // EndOperation pairs with StartOperation on failure too, then with no effect, so the source is
  // not left waiting and does not take its data for moved.
  if (async) journal("async end " + hex(async->EndOperation(hr, nullptr, SUCCEEDED(hr) ? effect : DROPEFFECT_NONE)));
  return hr;
}

// Must list the same names as the branches of transfer_command; a name without a branch ends there
// in E_INVALIDARG.
bool is_transfer_command(const std::string& name) {
  return name == "transfer" || name == "copy" || name == "cut" || name == "paste" || name == "drop-files" ||
         name == "drag" || name == "clipboard";
}

HRESULT transfer_command(const std::string& name, const std::string& argument, const journal_fn& journal,
                         HWND owner) {
  // Serves the commands whose argument is nothing but fields. "transfer" and "drag" have words in
  // front and split the remainder again.
  std::vector<std::string> fields = split(argument);
  if (name == "transfer") {
    // "copy <item>|<folder>" or "move <item>|<folder>".
    const std::size_t space = argument.find(' ');
    if (space == std::string::npos) return E_INVALIDARG;
    const std::string kind = argument.substr(0, space);
    // "copy C:\a.txt|C:\b" gives the kind "copy" and two fields. Only the first space separates,
    // so paths may contain spaces.
    fields = split(argument.substr(space + 1));
    if ((kind != "copy" && kind != "move") || fields.size() != 2) return E_INVALIDARG;
    ATL::CComPtr<IShellItem> item, destination;
    HRESULT hr = item_of(fields[0], &item);
    if (SUCCEEDED(hr)) hr = item_of(fields[1], &destination);
    if (FAILED(hr)) return hr;
    transfer_request request;
    request.kind = kind == "move" ? transfer_kind::move : transfer_kind::copy;
    request.item = item;
    request.destination = destination;
    return transfer(request, journal);
  }
  // A cut moves nothing yet. It differs from a copy only in the preferred effect, which the paste
  // reads.
  if (name == "copy" || name == "cut") {
    ATL::CComPtr<IDataObject> data;
    HRESULT hr = data_for(fields, name == "cut" ? DROPEFFECT_MOVE : DROPEFFECT_COPY, &data);
    if (FAILED(hr)) return hr;
    hr = OleSetClipboard(data);
    journal("clipboard set " + std::to_string(fields.size()) + " " + hex(hr));
    return hr;
  }
  if (name == "paste") {
    if (fields.size() != 1) return E_INVALIDARG;
    ATL::CComPtr<IShellItem> destination;
    HRESULT hr = item_of(fields[0], &destination);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<IDataObject> data;
    hr = OleGetClipboard(&data);
    if (FAILED(hr)) return hr;
    DWORD effect = DROPEFFECT_COPY;
    // The preference is reduced to one effect: a value with the move bit becomes a move, and the
    // rest, a missing preference included, becomes a copy.
    if (SUCCEEDED(read_dword(data, CFSTR_PREFERREDDROPEFFECT, &effect)) && (effect & DROPEFFECT_MOVE)) {
      effect = DROPEFFECT_MOVE;
    } else {
      effect = DROPEFFECT_COPY;
    }
    journal("paste " + std::to_string(effect));
    // The virtual files are used only if the object has no CF_HDROP, so real paths win where both
    // are offered.
    if (older_system() && !holds_format(data, CF_HDROP, TYMED_HGLOBAL) &&
        holds_format(data, RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW), TYMED_HGLOBAL)) {
      // The older file manager's own copy: the virtual files, then the shell's report of the move.
      hr = paste_virtual_files(data, destination, journal);
      // The host wrote the files itself, so it also has to tell the source that the move is done,
      // as drop_data does on its way.
      if (SUCCEEDED(hr) && effect == DROPEFFECT_MOVE) {
        set_dword(data, CFSTR_PERFORMEDDROPEFFECT, DROPEFFECT_MOVE);
        set_dword(data, CFSTR_PASTESUCCEEDED, DROPEFFECT_MOVE);
      }
      journal("pasted-virtual " + hex(hr));
      return hr;
    }
    // A paste is a drop on the folder's own target where it gives one and takes the data, as the
    // file manager hands it to the folder's view: the folder copies and asks its own questions (a
    // name it already holds); otherwise the copy engine carries the items.
    bool dropped = false;
    ATL::CComPtr<IDropTarget> own;
    if (SUCCEEDED(own_drop_target(destination, false, owner, &own))) {
      ATL::CComPtr<journaled_drop_target> target;
      target.Attach(new journaled_drop_target(own, journal));
      // Only the effect of this paste is offered, so the folder's target cannot turn a cut into a
      // copy or the reverse without stepping outside what is allowed.
      DWORD allowed = effect;
      hr = target->DragEnter(data, MK_LBUTTON, POINTL{0, 0}, &allowed);
      if (SUCCEEDED(hr) && allowed != DROPEFFECT_NONE) {
        // DragEnter has replaced the value with its answer, while Drop expects the allowed effects
        // again.
        allowed = effect;
        hr = target->Drop(data, MK_LBUTTON, POINTL{0, 0}, &allowed);
        // A target may leave the deleting of the originals to the source, and in a paste the host
        // does that part.
        finish_source_side(data, journal);
        dropped = true;
      } else if (SUCCEEDED(hr)) {
        // The target accepted the entry but not the data. It is told that the drag has left, so it
        // can let go of what it keeps, and the copy engine takes over below.
        target->DragLeave();
      }
    }
    // Also reached when DragEnter failed; the engine's result then replaces that failure.
    if (!dropped) hr = drop_data(data, destination, effect, journal);
    // What was cut is gone: the clipboard no longer offers it.
    if (SUCCEEDED(hr) && effect == DROPEFFECT_MOVE) OleSetClipboard(nullptr);
    return hr;
  }
  if (name == "clipboard") {
    ATL::CComPtr<IDataObject> data;
    HRESULT hr = OleGetClipboard(&data);
    if (FAILED(hr)) return hr;
    journal(std::string("clipboard ") + (OleIsCurrentClipboard(data) == S_OK ? "own" : "other"));
    ATL::CComPtr<IEnumFORMATETC> formats;
    hr = data->EnumFormatEtc(DATADIR_GET, &formats);
    if (FAILED(hr)) return hr;
    FORMATETC format{};
    while (formats->Next(1, &format, nullptr) == S_OK) {
      journal("clipboard-format " + std::to_string(format.cfFormat) + " " + std::to_string(format.tymed));
    }
    std::vector<ATL::CComPtr<IShellItem>> items;
    // Contents that are not shell items, such as text, are no error: the formats have been listed
    // and the item lines are left out.
    if (SUCCEEDED(dropped_items(data, &items))) {
      for (auto& item : items) journal("clipboard-item " + narrow(name_of(item, SIGDN_DESKTOPABSOLUTEPARSING)));
    }
    return S_OK;
  }
  // The first field is the folder, the others are the files, so at least two are needed.
  if (name == "drop-files") {
    if (fields.size() < 2) return E_INVALIDARG;
    ATL::CComPtr<IShellItem> destination;
    HRESULT hr = item_of(fields[0], &destination);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<IDataObject> data;
    // Made without a folder or items; the paths are put in afterwards. They are not parsed into ID
    // lists, so the target gets CF_HDROP alone from the host.
    hr = SHCreateDataObject(nullptr, 0, nullptr, nullptr, IID_IDataObject, reinterpret_cast<void**>(&data));
    if (FAILED(hr)) return hr;
    std::vector<std::wstring> paths;
    for (std::size_t i = 1; i < fields.size(); ++i) paths.push_back(wide(fields[i]));
    FORMATETC drop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{TYMED_HGLOBAL, {win::shell::make_drop_files(paths)}, nullptr};
    hr = data->SetData(&drop, &medium, TRUE);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<IDropTarget> own;
    if (FAILED(own_drop_target(destination, false, owner, &own))) return drop_data(data, destination, DROPEFFECT_COPY, journal);
    // Files let go over the folder's view by another program: entered, then dropped at once.
    ATL::CComPtr<journaled_drop_target> target;
    target.Attach(new journaled_drop_target(own, journal));
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    hr = target->DragEnter(data, MK_LBUTTON, POINTL{0, 0}, &effect);
    if (SUCCEEDED(hr) && effect != DROPEFFECT_NONE) {
      // Offered anew, because DragEnter has narrowed the value to its choice.
      effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
      // No keys: the button has been let go, which is what makes it a drop.
      hr = target->Drop(data, 0, POINTL{0, 0}, &effect);
    } else if (SUCCEEDED(hr)) {
      target->DragLeave();
    }
    finish_source_side(data, journal);
    return hr;
  }
  if (name == "drag") {
    // Options before the items: --keys=<n> (held through the whole drag instead of the default
    // enter, then Shift), --effects=<n> (what the source allows), --on-item (over the folder as an
    // item of its parent's view rather than over its own view).
    std::string rest = argument;
    DWORD keys = 0, allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    bool keys_given = false, on_item = false;
    // Takes options off the front as long as the text begins with "--"; an unknown one fails the
    // command. What is left is split into items.
    while (rest.rfind("--", 0) == 0) {
      const std::size_t space = rest.find(' ');
      const std::string option = rest.substr(0, space);
      rest = space == std::string::npos ? std::string() : rest.substr(space + 1);
      if (option.rfind("--keys=", 0) == 0) {
        // Base 0 accepts decimal and "0x" forms: "--keys=8" and "--keys=0x8" are the same.
        keys = static_cast<DWORD>(std::stoul(option.substr(7), nullptr, 0));
        keys_given = true;
      } else if (option.rfind("--effects=", 0) == 0) {
        allowed = static_cast<DWORD>(std::stoul(option.substr(10), nullptr, 0));
      } else if (option == "--on-item") {
        on_item = true;
      } else {
        return E_INVALIDARG;
      }
    }
    fields = split(rest);
    if (fields.size() < 2) return E_INVALIDARG;
    // The last field is the folder dropped on, the ones before it are the items.
    const std::vector<std::string> names(fields.begin(), fields.end() - 1);
    ATL::CComPtr<IShellItem> destination;
    HRESULT hr = item_of(fields.back(), &destination);
    ATL::CComPtr<IDataObject> data;
    if (SUCCEEDED(hr)) hr = data_for(names, DROPEFFECT_COPY, &data);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<IDropTarget> target;
    ATL::CComPtr<IDropTarget> own;
    if (SUCCEEDED(own_drop_target(destination, on_item, owner, &own))) {
      // The folder's own target is wrapped so that its answers reach the journal. The host's
      // target writes its lines itself and needs no wrapper.
      target.Attach(new journaled_drop_target(own, journal));
    } else {
      target.Attach(new folder_drop_target(destination, journal));
    }
    ATL::CComPtr<host_drop_source> source;
    source.Attach(new host_drop_source(journal));
    win::shell::drag_step enter, over, drop;
    enter.target = over.target = drop.target = target;
    if (keys_given) {
      // The left button is added to the given keys, so "--keys=8" holds 9 in all three steps.
      enter.keys = over.keys = drop.keys = MK_LBUTTON | keys;
    } else {
      // Shift over the folder and at the drop makes the host's own target choose a move, although
      // data_for states a preference for copying: with the default effects (3) the choice is 2.
      over.keys = drop.keys = MK_LBUTTON | MK_SHIFT;
    }
    drop.kind = win::shell::drag_step::drop;
    // Set before DoDragDrop, since the steps take the place of a person's mouse during that call.
    win::shell::set_drag_script({enter, over, drop});
    DWORD effect = DROPEFFECT_NONE;
    hr = DoDragDrop(data, source, allowed, &effect);
    journal("drag " + hex(hr) + " " + std::to_string(effect));
    // The host's own target moved the files itself; after a folder's target the source finishes.
    if (SUCCEEDED(hr) && own) finish_source_side(data, journal);
    // DoDragDrop answers a drop and a cancel with success codes other than S_OK. The journal line
    // has the exact code, and the command reports plain success for both.
    return FAILED(hr) ? hr : S_OK;
  }
  return E_INVALIDARG;
}

}  // namespace win::shell::host
