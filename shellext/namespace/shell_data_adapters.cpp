// Client-library adapters over shell data: file descriptors, CF_HDROP paths, and their folder items.
#include "shellext/namespace/shell_data_adapters.h"

#include <algorithm>

#include <boost/make_shared.hpp>

#include "client/vfs/entry_points.h"
#include "platform/com/marshal.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/com/storage.h"
#include "platform/shell/id_list.h"
#include "platform/shell/shell_folder.h"
#include "platform/ui/core/window.h"
#include "shellext/integration/item_streams.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/parsed_id_list.h"
#include "shellutils/shellutils.h"
#include "utils/text_conversion.h"

namespace {

// Lets the client library treat data from the shell as folders and files of its own. The sources
// are file descriptors in a data object, dropped paths, and the extension's own selected items.
// Descriptor folders and files share one descriptor list and one marshalled data object, and a
// file's content is fetched only when it is opened or its size is asked for. The adapters report
// failures by throwing exceptions with UTF-8 text, and they throw as well for operations they do
// not offer. The functions at the end wrap a finished adapter in an INSEDirectory.
constexpr UINT k_top_level = 0xFFFFFFFF;

std::string Message(const std::wstring& title, const std::wstring& detail) {
  return utils::wstring_to_utf8(title + L": " + detail);
}

// "%1%"-style texts filled in order.
std::wstring Fill(std::wstring format, const std::vector<std::wstring>& values) {
  // Marks count from 1, and each value replaces the first occurrence of its mark; a mark the text
  // lacks is passed over. The text "IO error %1%" with the value "2" gives "IO error 2".
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::wstring mark = L"%" + std::to_wstring(i + 1) + L"%";
    if (const auto at = format.find(mark); at != std::wstring::npos) format.replace(at, mark.size(), values[i]);
  }
  return format;
}

// Marked noreturn so that stubs with a return type need no return statement after the call.
[[noreturn]] void NotImplemented(const wchar_t* operation) {
  throw CWrapperNotImplementedException(std::wstring(L"CVfsDirectoryWrapper::") + operation + L" is not implemented");
}
// Unlike the folder stubs, the file stubs throw the general CWrapperException and not
// CWrapperNotImplementedException.
[[noreturn]] void FileNotImplemented(const wchar_t* operation) {
  throw CWrapperException(std::wstring(L"CFILEDESCRIPTORFile::") + operation + L" is not implemented");
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Everything before the last separator (empty for a name without one).
std::wstring ParentPart(const std::wstring& path) {
  // "docs\a.txt" gives "docs". "C:\a.txt" gives "C:" without the root's separator, so a caller
  // that needs a directory path has to put it back.
  const auto at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}
std::wstring LastPart(const std::wstring& path) {
  // Trailing separators go first, so "docs\sub\" gives "sub" and not an empty name. The loop stops
  // at one character, which keeps the index size - 2 valid.
  std::wstring trimmed = path;
  while (trimmed.size() > 1 && IsSeparator(trimmed.back()) && trimmed[trimmed.size() - 2] != L':') trimmed.pop_back();
  const auto at = trimmed.find_last_of(L"\\/");
  return at == std::wstring::npos ? trimmed : trimmed.substr(at + 1);
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  // Characters are compared one to one, so texts of different length can be refused at once.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// Path comparison, element by element, with case.
bool SamePath(const std::wstring& a, const std::wstring& b) {
  // Both separators count as equal: "a\b" matches "a/b", while "A" does not match "a".
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && !(IsSeparator(a[i]) && IsSeparator(b[i]))) return false;
  return true;
}

std::wstring DescriptorName(const file_descriptor_drop& drop, UINT index) {
  // An index past the list is not an error here: the top-level folder is made with k_top_level and
  // gets its empty name this way.
  if (index >= drop.descriptors.size()) return std::wstring();
  // The field is read up to its terminator or its 260 units, whichever comes first.
  return win::shell::utf16_field(drop.descriptors[index].cFileName);
}

}  // namespace

// ---- exceptions ----------------------------------------------------------------------------------

CWrapperException::CWrapperException(const std::wstring& detail, const std::wstring& title)
    : text_(Message(title, detail)) {}
CWrapperNotImplementedException::CWrapperNotImplementedException(const std::wstring& detail)
    : text_(Message(L"Internal error", detail)) {}
CWrapperItemNotFoundException::CWrapperItemNotFoundException(const std::wstring& detail)
    : text_(Message(L"Internal error", detail)) {}

// ---- the common folder adapter -------------------------------------------------------------------

vfs::safe_data_between_modules<std::string> CVfsDirectoryWrapper::get_description() { NotImplemented(L"get_description()"); }
// The common adapter refuses each of these operations by throwing. A concrete adapter overrides
// the ones it can serve, so whatever it leaves alone fails loudly and does not return a made-up
// value.
void CVfsDirectoryWrapper::set_description(const std::string&) { NotImplemented(L"set_description(description)"); }
boost::shared_ptr<vfs::item::item_thumbnail> CVfsDirectoryWrapper::get_thumbnail() { NotImplemented(L"get_thumbnail()"); }
void CVfsDirectoryWrapper::set_access(int) { NotImplemented(L"set_access(access)"); }
int CVfsDirectoryWrapper::get_access() { NotImplemented(L"get_access()"); }
vfs::safe_data_between_modules<std::string> CVfsDirectoryWrapper::get_link() { NotImplemented(L"get_link()"); }
std::int64_t CVfsDirectoryWrapper::get_creation_time() { NotImplemented(L"get_creation_time()"); }
std::int64_t CVfsDirectoryWrapper::get_modification_time(bool) { NotImplemented(L"get_modification_time()"); }
std::int64_t CVfsDirectoryWrapper::get_deletion_time() { NotImplemented(L"get_delete_time()"); }
void CVfsDirectoryWrapper::restore() { NotImplemented(L"restore()"); }
void CVfsDirectoryWrapper::set_attributes(int) { NotImplemented(L"set_attributes(attr)"); }
int CVfsDirectoryWrapper::get_user_access_mode() { NotImplemented(L"get_user_access_mode()"); }
bool CVfsDirectoryWrapper::is_homefolder() { NotImplemented(L"is_homefolder()"); }
bool CVfsDirectoryWrapper::is_share() { NotImplemented(L"is_share()"); }
int CVfsDirectoryWrapper::get_permissions() { NotImplemented(L"get_permissions()"); }
void CVfsDirectoryWrapper::set_permissions(int) { NotImplemented(L"set_permissions(flags)"); }
void CVfsDirectoryWrapper::rename_item(const std::wstring&, const std::wstring&) {
  NotImplemented(L"rename_item(name, new_name)");
}
void CVfsDirectoryWrapper::rename_item(boost::shared_ptr<vfs::item>, const std::wstring&) {
  NotImplemented(L"rename_item(item, new_name)");
}
void CVfsDirectoryWrapper::delete_item(const std::wstring&, bool) { NotImplemented(L"delete_item(name, to_trash)"); }
void CVfsDirectoryWrapper::delete_item(boost::shared_ptr<vfs::item>, bool) {
  NotImplemented(L"delete_item(item, to_trash)");
}
boost::shared_ptr<vfs::file> CVfsDirectoryWrapper::create_file(const std::wstring&) {
  NotImplemented(L"create_file(name)");
}
boost::shared_ptr<vfs::file> CVfsDirectoryWrapper::create_file(const std::wstring&, std::int64_t) {
  NotImplemented(L"create_file_alloc(name, size)");
}
boost::shared_ptr<vfs::file> CVfsDirectoryWrapper::open_file(const std::wstring&, int, std::int64_t, const std::string&) {
  NotImplemented(L"create_and_open_file(name, mode, size)");
}
boost::shared_ptr<vfs::file> CVfsDirectoryWrapper::create_file_type(const std::string&) {
  NotImplemented(L"create_file_type(type)");
}
boost::shared_ptr<vfs::directory> CVfsDirectoryWrapper::create_directory(const std::wstring&, int) {
  NotImplemented(L"create_directory(name)");
}
boost::shared_ptr<vfs::directory> CVfsDirectoryWrapper::move(boost::shared_ptr<vfs::directory>) {
  NotImplemented(L"move(dst_dir)");
}
boost::shared_ptr<vfs::directory> CVfsDirectoryWrapper::copy(boost::shared_ptr<vfs::directory>, bool) {
  NotImplemented(L"copy(dst_dir, recusive)");
}
void CVfsDirectoryWrapper::sharing(const std::string&) { NotImplemented(L"sharing(username)"); }
void CVfsDirectoryWrapper::set_share_mode(const std::string&, int) { NotImplemented(L"set_share_mode(user_id, mode)"); }
void CVfsDirectoryWrapper::delete_sharing_with_user(const std::string&) {
  NotImplemented(L"delete_sharing_with_user(user_id)");
}
boost::shared_ptr<std::list<boost::shared_ptr<vfs::directory::sharewith_item>>> CVfsDirectoryWrapper::get_sharewith_items(
    bool) {
  NotImplemented(L"get_sharewith_items()");
}
void CVfsDirectoryWrapper::set_access_with_child_files(int) { NotImplemented(L"set_access_with_child_files(access)"); }

// ---- the marshalled data object ------------------------------------------------------------------

CMarshalledDataObject::CMarshalledDataObject(IDataObject* data) {
  const wchar_t* failure = L"CFILEDESCRIPTORDirectory::CFILEDESCRIPTORDirectory( pDataObj, pFGD, nIndex ) : can't marshal DataObject";
  // TRUE makes the stream own its memory, so releasing the stream also frees the block.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) throw CWrapperException(failure);
  LARGE_INTEGER start{};
  // A table-strong marshal can be unmarshalled many times and keeps the data object alive until
  // CoReleaseMarshalData is called. This is what lets every file of the drop ask for its content
  // later.
  if (FAILED(CoMarshalInterface(stream, IID_IDataObject, data, MSHCTX_LOCAL, nullptr, MSHLFLAGS_TABLESTRONG))) {
    // The destructor does not run for an object whose constructor throws, so the stream has to be
    // released here.
    stream->Release();
    stream = nullptr;
    throw CWrapperException(failure);
  }
  if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) {
    CoReleaseMarshalData(stream);
    stream->Release();
    stream = nullptr;
    throw CWrapperException(failure);
  }
}

CMarshalledDataObject::~CMarshalledDataObject() {
  if (!stream) return;
  LARGE_INTEGER start{};
  // CoReleaseMarshalData reads from the current position, and an earlier Unmarshal has moved it
  // past the marshalled data, hence the seek back. Without this call the strong reference on the
  // data object would remain.
  if (SUCCEEDED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) CoReleaseMarshalData(stream);
  stream->Release();
}

IDataObject* CMarshalledDataObject::Unmarshal() {
  LARGE_INTEGER start{};
  // Starting from the beginning each time lets one marshalled packet serve many calls. Null stands
  // for any failure; a pointer that is returned carries a reference the caller must release.
  if (!stream || FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return nullptr;
  IDataObject* data = nullptr;
  if (FAILED(CoUnmarshalInterface(stream, IID_IDataObject, reinterpret_cast<void**>(&data)))) return nullptr;
  return data;
}

// ---- descriptor folders --------------------------------------------------------------------------

CFILEDESCRIPTORWrapper::CFILEDESCRIPTORWrapper(IDataObject* data, HGLOBAL block) {
  const std::wstring where = L"CFILEDESCRIPTORWrapper::CFILEDESCRIPTORWrapper( pDataObj, hGlobal ): ";
  if (!data) throw CWrapperException(where + L"pDataObj is NULL");
  if (!block) throw CWrapperException(where + L"hGlobal is NULL");
  // The list and the marshalled object are held by shared pointer in every folder and file made
  // from them, so a child stays usable after this wrapper is gone.
  auto drop = std::make_shared<file_descriptor_drop>();
  // A count the block's size cannot hold, or a block too small for its count, is refused whole.
  if (FAILED(win::shell::read_file_group_descriptor(block, &drop->descriptors)))
    throw CWrapperException(where + L"Invalid argument hGlobal");
  drop->data = std::make_shared<CMarshalledDataObject>(data);
  // The index is past any real descriptor, so the inner folder has an empty name and collects the
  // descriptors that have no parent part.
  inner = boost::make_shared<CFILEDESCRIPTORDirectory>(std::move(drop), k_top_level);
}

vfs::safe_data_between_modules<std::string> CFILEDESCRIPTORWrapper::get_id(bool) {
  return vfs::safe_data_between_modules<std::string>(utils::wstring_to_utf8(inner->get_name().get()));
}

CFILEDESCRIPTORDirectory::CFILEDESCRIPTORDirectory(std::shared_ptr<const file_descriptor_drop> dropIn, UINT indexIn)
    : drop(std::move(dropIn)), index(indexIn) {
  const std::wstring where = L"CFILEDESCRIPTORDirectory::CFILEDESCRIPTORDirectory( pDataObj, pFGD, nIndex ) : ";
  if (!drop || !drop->data) throw CWrapperException(where + L"pDataObj is NULL");
  // The index is not range-checked as it is for files, because an index outside the list is how
  // the top-level folder is made.
  name = DescriptorName(*drop, index);
}

vfs::safe_data_between_modules<std::wstring> CFILEDESCRIPTORDirectory::get_name() {
  return vfs::safe_data_between_modules<std::wstring>(LastPart(name));
}
vfs::safe_data_between_modules<std::string> CFILEDESCRIPTORDirectory::get_id(bool) {
  // Descriptors bring no identifier of their own, so the last part of the name serves as one. It
  // can tell items apart only within one folder.
  return vfs::safe_data_between_modules<std::string>(utils::wstring_to_utf8(LastPart(name)));
}

boost::shared_ptr<vfs::item_list> CFILEDESCRIPTORDirectory::get_items() {
  auto out = boost::make_shared<vfs::item_list>();
  // The descriptors form a flat list with relative paths, and each call picks the direct children
  // out of it. With "docs", "docs\sub" and "docs\sub\b.txt", the top level lists "docs", that
  // folder lists "docs\sub", and the file appears only there.
  for (UINT i = 0; i < drop->descriptors.size(); ++i) {
    const FILEDESCRIPTORW& d = drop->descriptors[i];
    // Parents are matched without case, so "DOCS\a.txt" still belongs to the folder "docs".
    if (!EqualNoCase(ParentPart(DescriptorName(*drop, i)), name)) continue;
    // The attribute field counts only when FD_ATTRIBUTES says it was filled in. Otherwise 0x80,
    // FILE_ATTRIBUTE_NORMAL, is assumed and the entry becomes a file.
    const DWORD attributes = (d.dwFlags & FD_ATTRIBUTES) ? d.dwFileAttributes : 0x80;
    // 0x10 is FILE_ATTRIBUTE_DIRECTORY.
    if (attributes & 0x10)
      out->push_back(boost::make_shared<CFILEDESCRIPTORDirectory>(drop, i));
    else
      out->push_back(boost::make_shared<CFILEDESCRIPTORFile>(drop, i));
  }
  return out;
}

boost::shared_ptr<vfs::item> CFILEDESCRIPTORDirectory::get_item(const std::wstring& wanted, bool) {
  const auto children = get_items();
  // A child's name is only its last part, so a wanted text with a parent path in it finds nothing.
  // The first match in descriptor order is returned.
  for (const auto& child : *children)
    if (SamePath(child->get_name().get(), wanted)) return child;
  throw CWrapperItemNotFoundException(Fill(L"Error: Item '%1%' not found at '%2%'", {wanted, name}));
}

boost::shared_ptr<vfs::item> CFILEDESCRIPTORDirectory::get_item_by_id(const std::string& id, bool) {
  const auto children = get_items();
  // The id is the child's name in UTF-8 and is compared byte for byte, with case.
  for (const auto& child : *children)
    if (child->get_id(false).get() == id) return child;
  throw CWrapperItemNotFoundException(
      Fill(L"Error: Item with id '%1%' not found at '%2%'", {utils::utf8_to_wstring(id), name}));
}

// ---- descriptor files ----------------------------------------------------------------------------

CFILEDESCRIPTORFile::CFILEDESCRIPTORFile(std::shared_ptr<const file_descriptor_drop> dropIn, UINT indexIn)
    : drop(std::move(dropIn)), index(indexIn) {
  const std::wstring where = L"CFILEDESCRIPTORFile::CFILEDESCRIPTORFile( pDataObj, pFGD, nIndex ) : ";
  if (!drop || !drop->data) throw CWrapperException(where + L"pDataObj is NULL");
  // A file needs a real descriptor, unlike a folder, since OpenContent sends this index to the
  // data object to say which file's content is wanted.
  if (index >= drop->descriptors.size()) throw CWrapperException(where + L"nIndex is out of range");
  name = DescriptorName(*drop, index);
}

CFILEDESCRIPTORFile::~CFILEDESCRIPTORFile() {
  // Covers a file that is destroyed while still open; close sets the pointer to null, so nothing
  // is released twice.
  if (content) content->Release();
}

vfs::safe_data_between_modules<std::wstring> CFILEDESCRIPTORFile::get_name() {
  return vfs::safe_data_between_modules<std::wstring>(LastPart(name));
}
vfs::safe_data_between_modules<std::string> CFILEDESCRIPTORFile::get_id(bool) {
  return vfs::safe_data_between_modules<std::string>(utils::wstring_to_utf8(LastPart(name)));
}

namespace {

// A stream over a copy of the storage's content, or null.
IStream* StorageToStream(IStorage* storage) {
  // FALSE keeps the memory block alive when the byte array is released, because the stream made at
  // the end takes the block over.
  ILockBytes* bytes = nullptr;
  if (FAILED(CreateILockBytesOnHGlobal(nullptr, FALSE, &bytes))) return nullptr;
  IStorage* copy = nullptr;
  IStream* out = nullptr;
  HGLOBAL block = nullptr;
  // From here each step runs only if the ones before it succeeded, so one flag carries the outcome
  // to the end while the releases in between run in either case.
  bool ok = SUCCEEDED(StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &copy));
  ok = ok && SUCCEEDED(storage->CopyTo(0, nullptr, nullptr, copy));
  // Commit and Flush come before the block is fetched, so that the memory holds the complete copy
  // when the stream is laid over it.
  ok = ok && SUCCEEDED(copy->Commit(0)) && SUCCEEDED(bytes->Flush());
  if (copy) copy->Release();
  ok = ok && SUCCEEDED(GetHGlobalFromILockBytes(bytes, &block));
  bytes->Release();
  // TRUE hands the block to the stream, which frees it from then on. The GlobalFree below is
  // therefore reached only when no stream took it.
  if (ok && FAILED(CreateStreamOnHGlobal(block, TRUE, &out))) {
    out = nullptr;
    ok = false;
  }
  if (!ok && block) GlobalFree(block);
  return ok ? out : nullptr;
}

}  // namespace

HRESULT CFILEDESCRIPTORFile::OpenContent(const wchar_t* title, IStream** out) {
  *out = nullptr;
  // Unmarshalling anew gives a pointer that is valid on the calling thread, whichever thread the
  // drop was received on.
  IDataObject* data = drop->data->Unmarshal();
  if (!data) throw CWrapperException(L"Can't unmarshal DataObject", title);
  // The index in the request selects the file among the descriptors. Both media are offered, and
  // the source answers with one of them.
  FORMATETC asked{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_FILECONTENTS)), nullptr, DVASPECT_CONTENT,
                  static_cast<LONG>(index), TYMED_ISTREAM | TYMED_ISTORAGE};
  STGMEDIUM medium{};
  const HRESULT hr = data->GetData(&asked, &medium);
  data->Release();
  if (FAILED(hr)) return hr;
  IStream* stream = nullptr;
  if (medium.tymed == TYMED_ISTREAM && medium.pstm) {
    stream = medium.pstm;
    // ReleaseStgMedium below drops the medium's own reference, so the stream needs one of its own
    // to survive it.
    stream->AddRef();
  } else if (medium.tymed == TYMED_ISTORAGE && medium.pstg) {
    // Sources may deliver a file as a storage, such as a compound document. It is copied into
    // memory so that the rest of the class deals with streams only.
    stream = StorageToStream(medium.pstg);
  }
  ReleaseStgMedium(&medium);
  if (stream) {
    // A stream that answers to IStreamImpl is told to suppress its messages before any read, since
    // failures reach the caller as exceptions from this class.
    IStreamImpl* own = nullptr;
    if (SUCCEEDED(stream->QueryInterface(IID_IStreamImpl, reinterpret_cast<void**>(&own)))) {
      own->SuppressErrorMessages();
      own->Release();
    }
  }
  *out = stream;
  // Success with a null stream is possible: the medium was of another kind, it was empty, or the
  // storage could not be copied. Callers must test the pointer as well as the result.
  return S_OK;
}

void CFILEDESCRIPTORFile::open(int mode, std::int64_t, const std::string&, boost::shared_ptr<vfs::algorithm_controller>) {
  const std::wstring title = L"Stream open failed";
  const std::wstring m = std::to_wstring(mode);
  // A file holds one stream at a time, so a second open without a close in between is refused and
  // the first stream stays as it is.
  if (content) throw CWrapperException(Fill(L"Stream '%1%' already opened, mode=%2%", {name, m}), title);
  IStream* stream = nullptr;
  if (FAILED(OpenContent(title.c_str(), &stream)))
    throw CWrapperException(Fill(L"Stream '%1%' can't be opened, mode=%2%", {name, m}), title);
  if (!stream) throw CWrapperException(Fill(L"Stream '%1%' can't be opened by unknown reason, mode=%2%", {name, m}), title);
  // Set only after every check, so a failed open leaves the file closed and it can be tried again.
  content = stream;
  openMode = mode;
}

void CFILEDESCRIPTORFile::close(std::int64_t, bool) {
  // Closing a file that is not open is an error, and so is closing it twice, because the pointer
  // is cleared below.
  if (!content) throw CWrapperException(Fill(L"Stream '%1%' is not opened", {name}), L"Stream close failed");
  content->Release();
  content = nullptr;
  openMode = 0;
}

void CFILEDESCRIPTORFile::StreamFailure(const std::wstring& title, const std::wstring& detail) {
  IStreamImpl* own = nullptr;
  // A stream of the IStreamImpl kind gets one general text in place of the caller's detail. Both
  // ways throw, so read and seek do not continue after this call.
  if (content && SUCCEEDED(content->QueryInterface(IID_IStreamImpl, reinterpret_cast<void**>(&own)))) {
    own->Release();
    throw CWrapperException(L"Unknown stream error");
  }
  throw CWrapperException(detail, title);
}

int CFILEDESCRIPTORFile::read(char* buffer, int length) {
  if (!content) throw CWrapperException(Fill(L"Read from '%1%' failed: Stream is not opened", {name}), L"Read failed");
  // Besides saving a call, this keeps a negative length from turning into a huge unsigned one: -1
  // would become 4294967295.
  if (length <= 0) return 0;
  ULONG got = 0;
  if (FAILED(content->Read(buffer, static_cast<ULONG>(length), &got)))
    StreamFailure(L"Read failed", Fill(L"Read of %1% bytes from '%2%' failed: Stream operation call failed",
                                       {std::to_wstring(length), name}));
  // The stream may deliver fewer bytes than asked for. That is no failure, and the caller has to
  // go by the returned count.
  return static_cast<int>(got);
}

void CFILEDESCRIPTORFile::seek(std::int64_t offset, int origin) {
  static const wchar_t* const names[] = {L"beginning", L"current", L"ending"};
  // The origins 0, 1 and 2 equal STREAM_SEEK_SET, STREAM_SEEK_CUR and STREAM_SEEK_END, which
  // allows the cast below. Other values are ignored without an error, and the test also keeps the
  // index into the names in range.
  if (origin < 0 || origin > 2) return;
  const std::vector<std::wstring> values{name, std::to_wstring(offset), names[origin]};
  if (!content)
    throw CWrapperException(Fill(L"Seek of stream '%1%' to %2% from %3% failed: stream not opened", values), L"Seek failed");
  LARGE_INTEGER move{};
  move.QuadPart = offset;
  if (FAILED(content->Seek(move, static_cast<DWORD>(origin), nullptr)))
    StreamFailure(L"Seek failed",
                  Fill(L"Seek of stream '%1%' to %2% from %3% failed: stream operation call failed", values));
}

std::int64_t CFILEDESCRIPTORFile::get_size() {
  // The size is asked for once and then kept, so later calls do not touch the stream, even after
  // close.
  if (sizeKnown) return static_cast<std::int64_t>(size);
  const std::wstring title = L"Get size failed";
  // An open stream is borrowed with an extra reference, so that both ways end with the same
  // Release. A closed file is opened just for this question and stays closed, because the content
  // pointer is not set.
  IStream* stream = content;
  if (stream) {
    stream->AddRef();
  } else {
    if (FAILED(OpenContent(title.c_str(), &stream)) || !stream)
      throw CWrapperException(Fill(L"Can't get size: Error opening stream '%1%'", {name}), title);
  }
  STATSTG stat{};
  // STATFLAG_NONAME leaves the name out of the answer, so there is no string to free.
  const HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) {
    IStreamImpl* own = nullptr;
    // StreamFailure cannot be used here: it looks at the content pointer, which is null when the
    // stream was opened only for the size. The local stream also has to be released before the
    // throw.
    const bool ours = SUCCEEDED(stream->QueryInterface(IID_IStreamImpl, reinterpret_cast<void**>(&own)));
    if (own) own->Release();
    stream->Release();
    if (ours) throw CWrapperException(L"Unknown stream error");
    throw CWrapperException(Fill(L"Can't get size of '%1%': Stream operation call failed", {name}), title);
  }
  stream->Release();
  size = stat.cbSize.QuadPart;
  sizeKnown = true;
  return static_cast<std::int64_t>(size);
}

// A file from a descriptor can be opened, read, positioned, measured and closed. The stubs from
// here on refuse the rest, writing and asking for the position included.
vfs::safe_data_between_modules<std::string> CFILEDESCRIPTORFile::get_description() { FileNotImplemented(L"get_description()"); }
void CFILEDESCRIPTORFile::set_description(const std::string&) { FileNotImplemented(L"set_description(description)"); }
boost::shared_ptr<vfs::item::item_thumbnail> CFILEDESCRIPTORFile::get_thumbnail() { FileNotImplemented(L"get_thumbnail()"); }
void CFILEDESCRIPTORFile::set_access(int) { FileNotImplemented(L"set_access(access)"); }
int CFILEDESCRIPTORFile::get_access() { FileNotImplemented(L"get_access()"); }
vfs::safe_data_between_modules<std::string> CFILEDESCRIPTORFile::get_link() { FileNotImplemented(L"get_link()"); }
void CFILEDESCRIPTORFile::restore() { FileNotImplemented(L"restore()"); }
void CFILEDESCRIPTORFile::set_attributes(int) { FileNotImplemented(L"set_attributes(attr)"); }
int CFILEDESCRIPTORFile::get_user_access_mode() { FileNotImplemented(L"get_user_access_mode()"); }
vfs::safe_data_between_modules<std::string> CFILEDESCRIPTORFile::get_direct_link() { FileNotImplemented(L"get_direct_link()"); }
vfs::safe_data_between_modules<std::string> CFILEDESCRIPTORFile::get_direct_link2() { FileNotImplemented(L"get_direct_link2()"); }
vfs::safe_data_between_modules<std::string> CFILEDESCRIPTORFile::get_stream_link() { FileNotImplemented(L"get_stream_link()"); }
vfs::safe_data_between_modules<std::string> CFILEDESCRIPTORFile::get_stream_link2() { FileNotImplemented(L"get_stream_link2()"); }
vfs::safe_data_between_modules<std::string> CFILEDESCRIPTORFile::get_html_embed() { FileNotImplemented(L"get_html_embed()"); }
vfs::safe_data_between_modules<std::string> CFILEDESCRIPTORFile::get_edit_link() { FileNotImplemented(L"get_edit_link()"); }
boost::shared_ptr<vfs::file> CFILEDESCRIPTORFile::copy(boost::shared_ptr<vfs::directory>, bool, int) {
  FileNotImplemented(L"copy(dst_dir, overwrite_if_exists)");
}
boost::shared_ptr<vfs::file> CFILEDESCRIPTORFile::move(boost::shared_ptr<vfs::directory>, bool) {
  FileNotImplemented(L"move(dst_dir, overwrite_if_exists)");
}
double CFILEDESCRIPTORFile::get_price() { FileNotImplemented(L"get_price()"); }
void CFILEDESCRIPTORFile::set_price(double) { FileNotImplemented(L"set_price(price)"); }
bool CFILEDESCRIPTORFile::has_password() { FileNotImplemented(L"has_password()"); }
void CFILEDESCRIPTORFile::set_password(const std::string&) { FileNotImplemented(L"set_password()"); }
bool CFILEDESCRIPTORFile::is_bof() { FileNotImplemented(L"is_bof()"); }
bool CFILEDESCRIPTORFile::is_eof() { FileNotImplemented(L"is_eof()"); }
std::int64_t CFILEDESCRIPTORFile::get_pos() { FileNotImplemented(L"get_pos()"); }
int CFILEDESCRIPTORFile::write(const char*, int) { FileNotImplemented(L"write(pdata, len)"); }
void CFILEDESCRIPTORFile::set_modification_time(std::int64_t) { FileNotImplemented(L"set_modification_date(time)"); }
int CFILEDESCRIPTORFile::get_version() { FileNotImplemented(L"get_version()"); }
boost::shared_ptr<std::list<vfs::file::version_info>> CFILEDESCRIPTORFile::get_versions() {
  FileNotImplemented(L"get_versions()");
}
boost::shared_ptr<vfs::file> CFILEDESCRIPTORFile::get_version_file(const version_info&) {
  FileNotImplemented(L"get_version_file()");
}
void CFILEDESCRIPTORFile::remove_file_version(const version_info&) { FileNotImplemented(L"remove_file_version()"); }
vfs::safe_data_between_modules<std::string> CFILEDESCRIPTORFile::get_hash() { FileNotImplemented(L"get_hash()"); }

// ---- dropped paths -------------------------------------------------------------------------------

CHDROPWrapper::CHDROPWrapper(HGLOBAL drop) {
  if (!drop) throw CWrapperException(L"hGlobal is NULL");
  // The lock is held while the paths are read; the catch block and the normal end each undo it
  // once.
  if (!GlobalLock(drop)) throw CWrapperException(L"Out of memory");
  try {
    // The index 0xFFFFFFFF asks DragQueryFileW for the number of files instead of a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    const auto local = vfs::local();
    for (UINT i = 0; i < count; ++i) {
      // The length leaves out the terminator, hence a buffer of length + 1 and the resize after
      // the call. For "C:\a" it is 4, with room for 5.
      const UINT length = DragQueryFileW(drop, i, nullptr, 0);
      std::wstring path(length + 1, L'\0');
      if (DragQueryFileW(drop, i, path.data(), length + 1) == 0)
        throw CWrapperException(Fill(L"IO error %1%", {std::to_wstring(GetLastError())}));
      path.resize(length);
      // The first path alone decides the folder; the later ones are not compared with it.
      if (i == 0) folderPath = ParentPart(path);
      // "C:" by itself means the current directory of the drive, so the root gets its separator
      // back: "C:\a.txt" leads to "C:" and then to "C:\". On later rounds the text is longer than
      // two characters and stays unchanged.
      if (folderPath.size() == 2 && folderPath[1] == L':') folderPath += L'\\';
      boost::shared_ptr<vfs::item> item;
      const DWORD attributes = GetFileAttributesW(path.c_str());
      // A path whose attributes cannot be read is treated as a file; the lookup in its parent
      // folder then decides whether it exists.
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        item = local->get_directory(win::path(path), false);
      } else {
        std::wstring parent = ParentPart(path);
        if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
        // The cast gives null for an entry that is not a file, which the check below turns into an
        // error.
        item = boost::dynamic_pointer_cast<vfs::file>(
            local->get_directory(win::path(parent), false)->get_item(LastPart(path), false));
      }
      // One path that cannot be resolved refuses the whole drop; no folder with part of the items
      // is made.
      if (!item) throw CWrapperException(Fill(L"IO error %1%", {std::to_wstring(ERROR_FILE_NOT_FOUND)}));
      // The list keeps the order of the drop, while the two maps answer lookups by name and by id
      // without going back to the disk.
      items.push_back(item);
      byName.emplace(item->get_name().get(), item);
      byId.emplace(item->get_id(false).get(), item);
    }
  } catch (...) {
    GlobalUnlock(drop);
    throw;
  }
  GlobalUnlock(drop);
}

vfs::safe_data_between_modules<std::wstring> CHDROPWrapper::get_name() {
  return vfs::safe_data_between_modules<std::wstring>(LastPart(folderPath));
}
vfs::safe_data_between_modules<std::string> CHDROPWrapper::get_id(bool) {
  return vfs::safe_data_between_modules<std::string>(utils::wstring_to_utf8(LastPart(folderPath)));
}
std::int64_t CHDROPWrapper::get_deletion_time() { return CVfsDirectoryWrapper::get_deletion_time(); }

// The caller gets a list of its own, so adding to it or removing from it does not change the
// adapter. The items themselves are shared.
boost::shared_ptr<vfs::item_list> CHDROPWrapper::get_items() { return boost::make_shared<vfs::item_list>(items); }

boost::shared_ptr<vfs::item> CHDROPWrapper::get_item(const std::wstring& wanted, bool) {
  // The refresh flag is ignored, since the set of items is fixed when the adapter is built.
  if (const auto found = byName.find(wanted); found != byName.end()) return found->second;
  throw CWrapperItemNotFoundException(Fill(L"Error: Item '%1%' not found at '%2%'", {wanted, L""}));
}

boost::shared_ptr<vfs::item> CHDROPWrapper::get_item_by_id(const std::string& id, bool) {
  if (const auto found = byId.find(id); found != byId.end()) return found->second;
  throw CWrapperItemNotFoundException(Fill(L"Error: Item '%1%' not found at '%2%'", {utils::utf8_to_wstring(id), L""}));
}

// ---- the extension's own items -----------------------------------------------------------------

namespace {

constexpr wchar_t k_invalid_data[] = L"CNativeDataObjectVfsWrapper constructor: Invalid data object";
constexpr wchar_t k_not_selected[] = L"CNativeDataObjectVfsWrapper::item_by_name(name, force_refresh): Item not found";

}  // namespace

CVfsNativeDataObjectWrapper::CVfsNativeDataObjectWrapper(IDataObject* data) {
  PIDLIST_ABSOLUTE folderList = nullptr;
  // This first step also rejects a null data object, so the calls further down can rely on the
  // pointer.
  if (!data || FAILED(ShellUtils::GetParentIDListFromObject(data, &folderList))) throw CWrapperException(k_invalid_data);
  INSEObjectFactory* factory = nullptr;
  const HRESULT made = CreateObjectFactory(&factory);
  if (FAILED(made) || !factory) {
    ILFree(folderList);
    throw CWrapperException(L"CNativeDataObjectVfsWrapper constructor: Can't generate NSE object factory");
  }
  INSEDirectory* folder = nullptr;
  const HRESULT got = factory->GetFolder(folderList, &folder);
  factory->Release();
  ILFree(folderList);
  if (FAILED(got) || !folder)
    throw CWrapperException(L"CNativeDataObjectVfsWrapper constructor: Can't generate NSE directory");
  // The folder item's own client folder: the same cloud folder its address names.
  auto* object = dynamic_cast<CNSEDirectoryImpl*>(folder);
  // The object pointer is only borrowed from the folder and must not be used after the Release
  // below. The client folder lives on through the shared pointer in the parent field.
  if (object) parent = object->GetClientItem();
  folder->Release();
  if (!parent) throw CWrapperException(L"CNativeDataObjectVfsWrapper constructor: Can't get object path");

  PIDLIST_RELATIVE* lists = nullptr;
  UINT count = 0;
  if (FAILED(ShellUtils::GetIDListArrayFromObject(data, &lists, &count))) throw CWrapperException(k_invalid_data);
  // A foreign item is remembered and not thrown at once, because the loop must still free every
  // remaining list. Afterwards the whole data object is refused: three own items and one foreign
  // item give no selection at all.
  bool foreign = false;
  for (UINT i = 0; i < count; ++i) {
    const LPCITEMIDLIST list = lists[i];
    if (!foreign && list && IsNativeItemID(list)) {
      const ParsedIDList parsed = ParseIDList(list);
      // The cast below is unchecked, so the type is confirmed by IsNative first. Only the first
      // parsed item counts, as each list names one child of the folder.
      if (!parsed.items.empty() && parsed.items.front()->IsNative())
        selection.push_back(static_cast<const CPIDLNative&>(*parsed.items.front()).GetKey());
      else
        foreign = true;
    } else {
      foreign = true;
    }
    ILFree(lists[i]);
  }
  // The array is a separate allocation from the lists in it, which the loop has already freed one
  // by one.
  CoTaskMemFree(lists);
  if (foreign) throw CWrapperException(k_invalid_data);
}

// Identifiers compare in the form the items' ID lists carry (without the session).
bool CVfsNativeDataObjectWrapper::Selected(const std::string& id) const {
  return std::find(selection.begin(), selection.end(), id) != selection.end();
}

const boost::shared_ptr<vfs::item>& CVfsNativeDataObjectWrapper::CheckSelected(
    const boost::shared_ptr<vfs::item>& child) const {
  // A null child counts as not selected. The same reference comes back on success, so the check
  // can stand directly in the argument of a call on the parent folder.
  if (!child || !Selected(child->get_id(true).get())) throw CWrapperItemNotFoundException(k_not_selected);
  return child;
}

vfs::safe_data_between_modules<std::wstring> CVfsNativeDataObjectWrapper::get_name() { return parent->get_name(); }
vfs::safe_data_between_modules<std::string> CVfsNativeDataObjectWrapper::get_id(bool without_session) {
  return parent->get_id(without_session);
}
int CVfsNativeDataObjectWrapper::get_type() { NotImplemented(L"get_type()"); }
int CVfsNativeDataObjectWrapper::get_directory_type() { NotImplemented(L"get_folder_type()"); }

boost::shared_ptr<vfs::item_list> CVfsNativeDataObjectWrapper::get_items() {
  auto out = boost::make_shared<vfs::item_list>();
  // The parent folder is asked each time and filtered by the selection, so an item that has since
  // left the folder simply drops out. The order is the parent's, not that of the selection.
  const auto all = parent->get_items();
  for (const auto& child : *all)
    if (child && Selected(child->get_id(true).get())) out->push_back(child);
  return out;
}

boost::shared_ptr<vfs::item> CVfsNativeDataObjectWrapper::get_item(const std::wstring& name, bool refresh) {
  return CheckSelected(parent->get_item(name, refresh));
}

boost::shared_ptr<vfs::item> CVfsNativeDataObjectWrapper::get_item_by_id(const std::string& id, bool refresh) {
  // Checked before the parent is asked, so an id outside the selection causes no lookup and no
  // refresh.
  if (!Selected(id)) throw CWrapperItemNotFoundException(k_not_selected);
  return parent->get_item_by_id(id, refresh);
}

void CVfsNativeDataObjectWrapper::rename_item(const std::wstring& old_name, const std::wstring& new_name) {
  // Goes through the overload for items, where the selection is checked; the parent's own rename
  // by name would bypass that check.
  rename_item(parent->get_item(old_name, false), new_name);
}
void CVfsNativeDataObjectWrapper::rename_item(boost::shared_ptr<vfs::item> child, const std::wstring& new_name) {
  // CheckSelected throws before the parent is called, so an item outside the selection is not
  // renamed.
  parent->rename_item(CheckSelected(child), new_name);
}
void CVfsNativeDataObjectWrapper::delete_item(const std::wstring& name, bool to_trash) {
  // As with renaming, the name is resolved first and the overload for items then checks the
  // selection.
  delete_item(parent->get_item(name, false), to_trash);
}
void CVfsNativeDataObjectWrapper::delete_item(boost::shared_ptr<vfs::item> child, bool to_trash) {
  parent->delete_item(CheckSelected(child), to_trash);
}

// ---- the folder items ----------------------------------------------------------------------------

namespace nse {

namespace {

// Shared by the three creators below, which differ only in the item class and the ID lists. A
// working reference is held around Initialize and QueryInterface. The folder pointer is written by
// QueryInterface alone, and if either step fails the final Release destroys the new object.
template <class Item>
HRESULT MakeFolder(LPCITEMIDLIST absolute, LPCITEMIDLIST child, boost::shared_ptr<vfs::directory> adapter,
                   INSEDirectory** folder) {
  ATL::CComObject<Item>* made = nullptr;
  if (HRESULT hr = ATL::CComObject<Item>::CreateInstance(&made); FAILED(hr)) return hr;
  made->AddRef();
  HRESULT hr = made->Initialize(std::wstring(), absolute, child, std::move(adapter));
  if (SUCCEEDED(hr)) hr = made->QueryInterface(IID_INSEDirectory, reinterpret_cast<void**>(folder));
  made->Release();
  return hr;
}

}  // namespace

HRESULT CreateFileDescriptorFolder(IDataObject* data, HGLOBAL descriptors, INSEDirectory** folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  // The folder the virtual files come from, when the data names one: its parsing name tells,
  // among other things, whether they come from a portable device.
  PIDLIST_ABSOLUTE parent = nullptr;
  // Data without a parent folder is acceptable: the failure is dropped and a null list goes on to
  // the new item.
  if (FAILED(ShellUtils::GetParentIDListFromObject(data, &parent))) parent = nullptr;
  HRESULT hr = E_FAIL;
  try {
    // The adapter throws on a missing data object or an unusable descriptor block, which becomes
    // E_FAIL below.
    auto adapter = boost::make_shared<CFILEDESCRIPTORWrapper>(data, descriptors);
    hr = MakeFolder<CNSEFILEDESCRIPTORWrapper>(parent, nullptr, adapter, folder);
  } catch (const std::exception&) {
    hr = E_FAIL;
  }
  // Runs after success and failure alike; ILFree accepts the null list of data that names no
  // parent.
  ILFree(parent);
  return hr;
}

HRESULT CreateHDROPFolder(HGLOBAL drop, INSEDirectory** folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  try {
    auto adapter = boost::make_shared<CHDROPWrapper>(drop);
    const std::wstring path = adapter->FolderPath();
    IShellFolder* desktop = nullptr;
    if (HRESULT hr = SHGetDesktopFolder(&desktop); FAILED(hr)) return hr;
    PIDLIST_ABSOLUTE list = nullptr;
    // The desktop folder turns the file-system path into an absolute ID list, which is owned here
    // and freed after the folder is made.
    HRESULT hr = desktop->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(path.c_str()), nullptr,
                                           reinterpret_cast<PIDLIST_RELATIVE*>(&list), nullptr);
    desktop->Release();
    if (FAILED(hr)) return hr;
    PITEMID_CHILD child = nullptr;
    // A drive root such as "C:\" has exactly three characters. It is passed as one whole list,
    // with no child split off.
    const bool root = path.size() == 3 && path[1] == L':' && IsSeparator(path[2]);
    if (!root) {
      // The last item is cloned before ILRemoveLastID cuts the list in place, since the cut
      // overwrites it. For "C:\docs" the list then ends at the drive and the child names "docs".
      child = static_cast<PITEMID_CHILD>(ILClone(ILFindLastID(list)));
      ILRemoveLastID(list);
    }
    hr = MakeFolder<CNSEHDROPWrapper>(list, child, adapter, folder);
    // Both lists still belong to this function after MakeFolder, whatever its result. For a drive
    // root the child is null, and ILFree accepts that.
    ILFree(child);
    ILFree(list);
    return hr;
  } catch (const std::exception& e) {
    const std::wstring text = utils::utf8_to_wstring(e.what());
    const std::wstring caption = GetNamespaceDisplayName();
    // A failure to read the drop is shown to the user here, while CreateFileDescriptorFolder
    // reports its failures by the result alone.
    ShowShellMessageBox(GetDesktopWindow(), text.c_str(), caption.c_str(), MB_ICONERROR);
    return E_FAIL;
  }
}

HRESULT CreateNativeDataObjectFolder(IDataObject* data, INSEDirectory** folder) {
  if (!folder) return E_POINTER;
  *folder = nullptr;
  auto adapter = boost::make_shared<CVfsNativeDataObjectWrapper>(data);
  PIDLIST_ABSOLUTE list = nullptr;
  if (HRESULT hr = ShellUtils::GetParentIDListFromObject(data, &list); FAILED(hr)) return hr;
  // The list already names the folder the selected items are in, so no child is given. It is freed
  // below whether or not the folder was made.
  const HRESULT hr = MakeFolder<CNSENativeDataObjectWrapper>(list, nullptr, adapter, folder);
  ILFree(list);
  return hr;
}

}  // namespace nse
