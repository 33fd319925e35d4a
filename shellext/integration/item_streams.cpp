// The content stream of a cloud file and an item's resources for the copy engine.
#include "shellext/integration/item_streams.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "client/vfs/exceptions.h"
#include "client/vfs/model.h"
#include "platform/com/allocators.h"
#include "platform/com/propvariant.h"
#include "platform/com/shell_message_box.h"
#include "platform/shell/property_store.h"
#include "platform/ui/core/window.h"
#include "shellext/integration/held_values.h"
#include "shellutils/shellutils.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/text_conversion.h"

namespace {

// Carries a cloud file's content as a COM stream and presents a shell item to the copy engine as
// an object with attributes, times and one resource, its stream. Calls on the client's file go
// through CStreamImpl::Run, which turns exceptions into E_FAIL and retries, asks the user or
// stores the error text. Read, Write and Seek first call EnsureOpen, so the file is opened on
// first use and reopened when the open mode lacks the needed bits. CShellItemResourcesImpl holds a
// reference to its item and asks it for its data on each call, while CEnumResourcesImpl lists the
// single stream resource.
constexpr int k_mode_read = 1;
constexpr int k_mode_write = 6;
constexpr ULONG k_copy_chunk = 4096;
constexpr UINT k_retry_box_style = MB_RETRYCANCEL | MB_ICONERROR | 0x1000;  // system modal

// The short text with the item's name in place of its "%s".
std::wstring WithName(const std::wstring& format, const std::wstring& name) {
  std::wstring out = format;
  // Just the first "%s" is replaced, and a format without one comes back unchanged.
  if (const auto at = out.find(L"%s"); at != std::wstring::npos) out.replace(at, 2, name);
  return out;
}

// Rethrowing is the way to get at the object behind an exception_ptr. Anything not derived from
// std::exception gives an empty text, which later makes GetLastErrorText answer E_FAIL.
std::wstring ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return utils::utf8_to_wstring(e.what());
  } catch (...) {
    return std::wstring();
  }
}

// Copies at most `chars` characters of the text into the buffer, zeros after it.
void CopyOut(const std::wstring& text, LPWSTR buffer, int chars) {
  // A missing buffer is skipped without error, so a caller of GetLastErrorText may ask for just
  // one of the two texts.
  if (!buffer || chars <= 0) return;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(chars));
  std::fill(buffer, buffer + chars, L'\0');
  std::copy_n(text.data(), n, buffer);
}

// Only the type GUID decides; the other fields of the resource are ignored.
bool IsStreamResource(const SHELL_ITEM_RESOURCE* resource) { return resource->guidType == ResourceTypeStream; }

}  // namespace

// ---- the stream ----------------------------------------------------------------------------------

HRESULT CStreamImpl::Create(const boost::shared_ptr<vfs::file>& file, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ATL::CComObject<CStreamImpl>* stream = nullptr;
  if (HRESULT hr = ATL::CComObject<CStreamImpl>::CreateInstance(&stream); FAILED(hr)) return hr;
  // The creation reference keeps the object alive across QueryInterface. If the interface is
  // refused, the Release below destroys the stream, and its destructor closes the file if it is
  // open.
  stream->AddRef();
  stream->SetFile(file);
  const HRESULT hr = stream->QueryInterface(riid, ppv);
  stream->Release();
  return hr;
}

CStreamImpl::~CStreamImpl() {
  if (!file) return;
  bool open = false;
  // Run keeps a failing close from throwing out of the destructor, though it may still show the
  // retry box. The mode is asked again on each attempt, so a retry does not close a file that is
  // no longer open.
  Run(stream_strings::close_long, stream_strings::close_short, report::ask, [&] {
    open = file->get_open_mode() != 0;
    if (open) file->close(0, false);
  });
  file.reset();
}

// Run calls this while it handles another error, so a failure to get the name must not escape; the
// message then goes without a name.
std::wstring CStreamImpl::ItemName() {
  try {
    return file ? std::wstring(file->get_name().get()) : std::wstring();
  } catch (...) {
    return std::wstring();
  }
}

// The call is repeated as a whole after a retry, so the callables passed in assign their results
// instead of adding to them. Run returns S_OK or E_FAIL only; the cause survives just as text.
template <class Call>
HRESULT CStreamImpl::Run(UINT longText, UINT shortText, report how, Call call) {
  for (;;) {
    std::exception_ptr error;
    try {
      call();
      return S_OK;
    } catch (...) {
      error = std::current_exception();
    }
    // Passing network trouble is tried again at once while its series lasts.
    if (const int kind = TransientFailureKind(error); kind != 0 && retryWindows.Allow(kind)) continue;
    const std::wstring name = ItemName();
    const std::wstring text = ErrorText(error);
    if (showMessages && how == report::ask) {
      // A service has no user to answer a box, so the call fails at once, and the stored texts
      // stay as they were.
      if (IsServiceProcess() == S_OK) return E_FAIL;
      const std::wstring format = LoadStringExpanded(longText);
      const std::wstring caption = LoadStringExpanded(stream_strings::caption);
      const int answer = ShellMessageBoxW(nullptr, GetDesktopWindow(), format.c_str(), caption.c_str(),
                                          k_retry_box_style, name.c_str(), text.c_str());
      // Retry starts the loop again with no limit on the number of rounds; any other answer ends
      // in E_FAIL without storing a text.
      if (answer == IDRETRY) continue;
      return E_FAIL;
    }
    // Reached for report::store, and also for report::ask once messages are suppressed. The texts
    // wait here for GetLastErrorText.
    lastMessage = WithName(LoadStringExpanded(shortText), name);
    lastDetails = text;
    return E_FAIL;
  }
}

HRESULT CStreamImpl::EnsureOpen(int mode) {
  int current = 0;
  if (FAILED(Run(stream_strings::open_long, stream_strings::open_short, report::ask,
                 [&] { current = file->get_open_mode(); })))
    return E_FAIL;
  // All bits of the wanted mode must be present. A file open with 1 (read) and asked for 6 (write)
  // gives 1 & 6 = 0 and is reopened; one already open with 6 is kept.
  if ((current & mode) == mode) return S_OK;
  std::int64_t position = 0;
  // The position is read before the close, because reopening would lose it.
  if (current != 0) {
    if (FAILED(Run(stream_strings::open_long, stream_strings::open_short, report::ask,
                   [&] { position = file->get_pos(); })))
      return E_FAIL;
    if (FAILED(Run(stream_strings::open_long, stream_strings::open_short, report::ask,
                   [&] { file->close(0, false); })))
      return E_FAIL;
  }
  if (FAILED(Run(stream_strings::open_long, stream_strings::open_short, report::ask, [&] {
        file->open(mode, 0, std::string(), boost::shared_ptr<vfs::algorithm_controller>());
      })))
    return E_FAIL;
  // Only a file that was open before has a position to restore; a fresh open stays where open left
  // it.
  if (current != 0 && FAILED(Run(stream_strings::open_long, stream_strings::open_short, report::ask,
                                 [&] { file->seek(position, 0); })))
    return E_FAIL;
  return S_OK;
}

STDMETHODIMP CStreamImpl::SuppressErrorMessages() {
  // From now on Run stores the texts even where it would have asked, so failures have to be
  // fetched with GetLastErrorText.
  showMessages = FALSE;
  return S_OK;
}

STDMETHODIMP CStreamImpl::GetLastErrorText(LPWSTR message, LPWSTR details, int messageChars, int detailsChars) {
  // Both texts are needed: an error that left a message but no details counts as no error text.
  if (lastMessage.empty() || lastDetails.empty()) return E_FAIL;
  CopyOut(lastMessage, message, messageChars);
  CopyOut(lastDetails, details, detailsChars);
  return S_OK;
}

STDMETHODIMP CStreamImpl::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (!pv) return E_POINTER;
  if (!file) return E_FAIL;
  if (FAILED(EnsureOpen(k_mode_read))) return E_FAIL;
  bool atEnd = false;
  bool misplaced = false;
  int count = 0;
  // The client takes an int count, so a larger request is cut to INT_MAX and the caller learns the
  // smaller number from pcbRead.
  const int wanted = static_cast<int>(std::min<ULONG>(cb, INT_MAX));
  const HRESULT hr = Run(stream_strings::read_long, stream_strings::read_short, report::ask, [&] {
    atEnd = file->is_eof();
    if (atEnd) return;
    try {
      count = file->read(static_cast<char*>(pv), wanted);
    } catch (const vfs::download_read_error_exception&) {
      // The server ends a download of the whole content this way; anywhere else it is a fault.
      count = 0;
      // At the end of the content, position and size agree and the read succeeds with 0 bytes; at
      // any other position it becomes E_FAIL.
      misplaced = file->get_pos() != file->get_size();
    }
  });
  if (FAILED(hr) || misplaced) return E_FAIL;
  // The end is reported as S_FALSE with a count of 0, which CopyTo uses to stop.
  if (atEnd) return S_FALSE;
  if (pcbRead) *pcbRead = static_cast<ULONG>(count);
  return S_OK;
}

STDMETHODIMP CStreamImpl::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  if (!pv) return E_POINTER;
  if (!file) return E_FAIL;
  // A stream that was being read is closed and reopened for writing here, at the same position.
  if (FAILED(EnsureOpen(k_mode_write))) return E_FAIL;
  int count = 0;
  const int given = static_cast<int>(std::min<ULONG>(cb, INT_MAX));
  if (FAILED(Run(stream_strings::write_long, stream_strings::write_short, report::ask,
                 [&] { count = file->write(static_cast<const char*>(pv), given); })))
    return E_FAIL;
  if (pcbWritten) *pcbWritten = static_cast<ULONG>(count);
  return S_OK;
}

STDMETHODIMP CStreamImpl::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  if (newPosition) newPosition->QuadPart = 0;
  if (!file) return E_FAIL;
  if (FAILED(EnsureOpen(k_mode_read))) return E_FAIL;
  // Origins other than current and end, unknown values included, count from the beginning.
  const int clientOrigin = origin == STREAM_SEEK_CUR ? 1 : origin == STREAM_SEEK_END ? 2 : 0;
  std::int64_t position = 0;
  // With report::store no box appears for the seek itself, so the long text is never used and the
  // short one fills both places. Opening the file above may still ask.
  if (FAILED(Run(stream_strings::seek_short, stream_strings::seek_short, report::store, [&] {
        file->seek(move.QuadPart, clientOrigin);
        position = file->get_pos();
      })))
    return E_FAIL;
  if (newPosition) newPosition->QuadPart = static_cast<ULONGLONG>(position);
  return S_OK;
}

STDMETHODIMP CStreamImpl::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                 ULARGE_INTEGER* pcbWritten) {
  if (!target) return E_POINTER;
  if (pcbRead) pcbRead->QuadPart = 0;
  if (pcbWritten) pcbWritten->QuadPart = 0;
  ULONGLONG read = 0, written = 0;
  HRESULT result = S_OK;
  char buffer[k_copy_chunk];
  while (read < cb.QuadPart) {
    // Asking for 10000 bytes gives chunks of 4096, 4096 and 1808, so no more than cb bytes are
    // taken from the source.
    const ULONG wanted = static_cast<ULONG>(std::min<ULONGLONG>(k_copy_chunk, cb.QuadPart - read));
    ULONG got = 0;
    const HRESULT hr = Read(buffer, wanted, &got);
    if (hr == S_FALSE) break;
    if (FAILED(hr)) {
      result = hr;
      break;
    }
    // A read that gives nothing without reaching the end would otherwise loop for ever.
    if (got == 0) break;
    read += got;
    ULONG put = 0;
    // What the target took before failing still counts, so both totals are reported on errors too.
    if (HRESULT w = target->Write(buffer, got, &put); FAILED(w)) {
      result = w;
      written += put;
      break;
    }
    written += put;
    // A target that accepts less than it was given without an error is treated as full; going on
    // would leave a gap in the copy.
    if (put < got) {
      result = STG_E_MEDIUMFULL;
      break;
    }
  }
  if (pcbRead) pcbRead->QuadPart = read;
  if (pcbWritten) pcbWritten->QuadPart = written;
  return result;
}

STDMETHODIMP CStreamImpl::Stat(STATSTG* statstg, DWORD) {
  if (!statstg) return E_POINTER;
  // Only the size and the modification time are filled in, whatever the flags ask for; the name
  // pointer and the other fields stay zero. The file need not be opened for this.
  std::memset(statstg, 0, sizeof(*statstg));
  if (!file) return E_FAIL;
  std::int64_t size = 0, modified = 0;
  if (FAILED(Run(stream_strings::stat_long, stream_strings::seek_short, report::ask, [&] {
        size = file->get_size();
        modified = file->get_modification_time(false);
      })))
    return E_FAIL;
  statstg->cbSize.QuadPart = static_cast<ULONGLONG>(size);
  return ShellUtils::TimeToFILETIME(modified, &statstg->mtime);
}

// ---- the resources -------------------------------------------------------------------------------

CShellItemResourcesImpl::~CShellItemResourcesImpl() {
  if (item) item->Release();
}

void CShellItemResourcesImpl::SetItem(INSEItem* newItem) {
  // AddRef comes before Release so that setting the same item again cannot drop its last
  // reference.
  if (newItem) newItem->AddRef();
  if (item) item->Release();
  item = newItem;
}

HRESULT CShellItemResourcesImpl::Create(INSEItem* item, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ATL::CComObject<CShellItemResourcesImpl>* resources = nullptr;
  if (HRESULT hr = ATL::CComObject<CShellItemResourcesImpl>::CreateInstance(&resources); FAILED(hr)) return hr;
  resources->AddRef();
  resources->SetItem(item);
  const HRESULT hr = resources->QueryInterface(riid, ppv);
  resources->Release();
  return hr;
}

STDMETHODIMP CShellItemResourcesImpl::GetAttributes(DWORD* attributes) {
  if (!item) return E_UNEXPECTED;
  if (!attributes) return E_POINTER;
  BOOL folder = FALSE;
  if (HRESULT hr = item->IsFolder(&folder); FAILED(hr)) return hr;
  *attributes = folder ? 0x10 : 0x80;
  return S_OK;
}

STDMETHODIMP CShellItemResourcesImpl::GetSize(ULONGLONG* size) {
  if (!item) return E_UNEXPECTED;
  if (!size) return E_POINTER;
  *size = 0;
  nse::held<INSEFile> file;
  // An item without the file interface fails here with that error, and the size stays 0.
  if (HRESULT hr = item->QueryInterface(IID_INSEFile, file.out()); FAILED(hr)) return hr;
  return file->GetSize(size);
}

STDMETHODIMP CShellItemResourcesImpl::GetTimes(FILETIME* creation, FILETIME* write, FILETIME* access) {
  if (!item) return E_UNEXPECTED;
  const std::pair<const PROPERTYKEY*, FILETIME*> wanted[] = {
      {&PKEY_DateCreated, creation}, {&PKEY_DateModified, write}, {&PKEY_DateAccessed, access}};
  for (const auto& [key, time] : wanted) {
    // Each time is optional. A property that is missing or not a VT_DATE leaves the caller's value
    // untouched, and the method still returns S_OK.
    if (!time) continue;
    PROPVARIANT value{};
    const HRESULT got = item->GetDetailsEx(key, &value);
    if (FAILED(got) || value.vt != VT_DATE) {
      PropVariantClear(&value);
      continue;
    }
    // The date is copied out first because PropVariantClear wipes the value.
    const DATE date = value.date;
    PropVariantClear(&value);
    if (HRESULT hr = ShellUtils::DateToFILETIME(date, time); FAILED(hr)) return hr;
  }
  return S_OK;
}

STDMETHODIMP CShellItemResourcesImpl::GetResourceDescription(const SHELL_ITEM_RESOURCE* resource, LPWSTR* description) {
  if (!item) return E_UNEXPECTED;
  if (!resource || !description) return E_INVALIDARG;
  *description = nullptr;
  if (!IsStreamResource(resource)) return E_FAIL;
  // SHStrDupW allocates the copy with the COM task allocator, and the caller frees it with
  // CoTaskMemFree.
  return SHStrDupW(L"Stream", description);
}

STDMETHODIMP CShellItemResourcesImpl::EnumResources(IEnumResources** enumerator) {
  if (!item) return E_UNEXPECTED;
  if (!enumerator) return E_POINTER;
  *enumerator = nullptr;
  ATL::CComObject<CEnumResourcesImpl>* made = nullptr;
  if (HRESULT hr = ATL::CComObject<CEnumResourcesImpl>::CreateInstance(&made); FAILED(hr)) return hr;
  // This reference passes to the caller along with the pointer.
  made->AddRef();
  SHELL_ITEM_RESOURCE stream{};
  stream.guidType = ResourceTypeStream;
  made->SetResource(stream);
  *enumerator = made;
  return S_OK;
}

STDMETHODIMP CShellItemResourcesImpl::SupportsResource(const SHELL_ITEM_RESOURCE* resource) {
  if (!item) return E_UNEXPECTED;
  if (!resource) return E_INVALIDARG;
  return IsStreamResource(resource) ? S_OK : E_NOINTERFACE;
}

STDMETHODIMP CShellItemResourcesImpl::OpenResource(const SHELL_ITEM_RESOURCE* resource, REFIID riid, void** ppv) {
  if (!item) return E_UNEXPECTED;
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!resource || !IsStreamResource(resource)) return E_NOINTERFACE;
  nse::held<INSEFile> file;
  if (HRESULT hr = item->QueryInterface(IID_INSEFile, file.out()); FAILED(hr)) return hr;
  return file->GetStream(riid, ppv);
}

STDMETHODIMP CShellItemResourcesImpl::CreateResource(const SHELL_ITEM_RESOURCE* resource, REFIID riid, void** ppv) {
  // Nothing is created: the item's existing stream is handed out, with the same checks and errors
  // as opening it.
  return OpenResource(resource, riid, ppv);
}

// ---- the resource list ---------------------------------------------------------------------------

STDMETHODIMP CEnumResourcesImpl::Next(ULONG celt, SHELL_ITEM_RESOURCE* psir, ULONG* pceltFetched) {
  if (pceltFetched) *pceltFetched = 0;
  if (!psir) return E_POINTER;
  ULONG given = 0;
  // The position is 0 before the single resource and 1 after it. Asking a fresh list for 3 gives 1
  // and S_FALSE; asking for 1 gives S_OK.
  while (given < celt && position < 1) {
    psir[given++] = resource;
    ++position;
  }
  if (pceltFetched) *pceltFetched = given;
  return given == celt ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumResourcesImpl::Skip(ULONG celt) {
  // The position never passes 1, or this unsigned subtraction would wrap. Skipping 2 from the
  // start moves to 1 and returns S_FALSE.
  const ULONG left = 1 - position;
  position += std::min(celt, left);
  return celt <= left ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumResourcesImpl::Reset() {
  position = 0;
  return S_OK;
}

STDMETHODIMP CEnumResourcesImpl::Clone(IEnumResources** ppenumr) {
  if (!ppenumr) return E_POINTER;
  *ppenumr = nullptr;
  ATL::CComObject<CEnumResourcesImpl>* made = nullptr;
  if (HRESULT hr = ATL::CComObject<CEnumResourcesImpl>::CreateInstance(&made); FAILED(hr)) return hr;
  made->AddRef();
  made->SetResource(resource);
  // The clone goes on from the same place, so a clone of a finished list is finished too.
  made->position = position;
  *ppenumr = made;
  return S_OK;
}
