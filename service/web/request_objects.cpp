// Requests and uploaded files as the web handlers see them: UTF-16 strings in task memory, BSTR
// vectors, and library failures turned into HRESULTs.
#include "service/web/request_objects.h"

#include <vector>

#include "platform/com/safearray.h"
#include "service/http_server/exceptions.h"
#include "utils/filesystem/file.h"
#include "utils/text_conversion.h"

namespace {

// Bytes moved per round in SaveAs; the buffer's size and the test for the last round both depend
// on this one value.
constexpr std::uint32_t copy_size = 8096;

// A library call whose missing items are HRESULT_FROM_WIN32(ERROR_NOT_FOUND) and whose other
// failures are E_FAIL; `call` gives the HRESULT of handing its result over.
template <class Call>
HRESULT guarded(Call call) {
  try {
    return call();
  } catch (const http_server::item_not_found_exception&) {
    // Handlers are tried in order, so this one stays ahead of the general one, or a missing item
    // could come out as E_FAIL.
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  } catch (const std::exception&) {
    // No C++ exception may cross a COM method's boundary, so each standard one ends here as a
    // plain code.
    return E_FAIL;
  }
}

}  // namespace

// Has to succeed before any other method is called, since those use `file_` without a null check.
// The shared pointer keeps the upload alive as long as this wrapper.
HRESULT CHttpRequestFileImpl::Initialize(std::shared_ptr<http_server::http_file> file) {
  if (!file) return E_INVALIDARG;
  file_ = std::move(file);
  return S_OK;
}

STDMETHODIMP CHttpRequestFileImpl::GetContentType(LPWSTR* content_type) {
  if (!content_type) return E_POINTER;
  try {
    return SHStrDupW(file_->get_content_type().c_str(), content_type);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

STDMETHODIMP CHttpRequestFileImpl::GetSize(ULONGLONG* size) {
  if (!size) return E_POINTER;
  try {
    auto stream = file_->get_stream();
    if (!stream) return E_FAIL;
    *size = stream->get_size();
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

STDMETHODIMP CHttpRequestFileImpl::SaveAs(LPCWSTR path) {
  if (!path) return E_INVALIDARG;
  try {
    auto stream = file_->get_stream();
    if (!stream) return E_FAIL;
    utils::filesystem::file target;
    // Opened only once the stream is in hand, so failing to get one leaves an existing file at the
    // path untouched.
    target.open(win::path(path), utils::filesystem::file_write | utils::filesystem::file_create |
                                     utils::filesystem::file_truncate);
    stream->seek(0, 0);
    std::vector<char> buffer(copy_size);
    while (true) {
      // A short read marks the end: 20000 bytes arrive as 8096, 8096 and 3808. At exactly 16192
      // bytes a third read returns 0, nothing is written and the loop stops.
      std::uint32_t got = stream->read(buffer.data(), copy_size);
      if (got) target.write(buffer.data(), static_cast<long>(got));
      if (got < copy_size) break;
    }
    // Closed inside the try block, so an exception thrown by the close still becomes E_FAIL
    // instead of a reported success.
    target.close();
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

HRESULT CHttpRequestImpl::Initialize(std::shared_ptr<http_server::http_request> request) {
  if (!request) return E_INVALIDARG;
  request_ = std::move(request);
  return S_OK;
}

STDMETHODIMP CHttpRequestImpl::GetHeader(LPCWSTR name, LPWSTR* value) {
  if (!name) return E_INVALIDARG;
  if (!value) return E_POINTER;
  return guarded([&] { return SHStrDupW(request_->get_header(name).c_str(), value); });
}

STDMETHODIMP CHttpRequestImpl::GetArgument(LPCWSTR name, LPWSTR* value) {
  if (!name) return E_INVALIDARG;
  if (!value) return E_POINTER;
  return guarded([&] { return SHStrDupW(request_->get_argument(name).c_str(), value); });
}

STDMETHODIMP CHttpRequestImpl::GetArguments(LPCWSTR name, SAFEARRAY** values) {
  if (!name) return E_INVALIDARG;
  if (!values) return E_POINTER;
  // Declared outside the lambda so that a half-filled array can still be destroyed after a failure
  // or an exception.
  SAFEARRAY* array = nullptr;
  HRESULT hr = guarded([&] {
    auto list = request_->get_arguments(name);
    array = SafeArrayCreateVector(VT_BSTR, 0, 0);
    if (!array) return E_OUTOFMEMORY;
    for (const auto& text : list) {
      // The bound holds the element count, then the lower index. With two values stored it becomes
      // {3, 0}, and the new string goes to index 2; resizing keeps the earlier ones.
      SAFEARRAYBOUND bound{array->rgsabound[0].cElements + 1, 0};
      HRESULT step = SafeArrayRedim(array, &bound);
      if (FAILED(step)) return step;
      ATL::CComBSTR copy(text.c_str());
      LONG last = static_cast<LONG>(bound.cElements - 1);
      // The array stores its own copy of the BSTR, so `copy` can free its string at the end of
      // each round.
      step = SafeArrayPutElement(array, &last, copy);
      if (FAILED(step)) return step;
    }
    return S_OK;
  });
  if (FAILED(hr)) {
    // Frees the strings already stored too; `*values` is written only on success.
    SafeArrayDestroy(array);
    return hr;
  }
  *values = array;
  return S_OK;
}

STDMETHODIMP CHttpRequestImpl::GetFile(LPCWSTR name, IHttpRequestFile** file) {
  if (!name) return E_INVALIDARG;
  if (!file) return E_POINTER;
  return guarded([&] {
    auto uploaded = request_->get_file(name);
    ATL::CComObject<CHttpRequestFileImpl>* wrapper = nullptr;
    HRESULT hr = ATL::CComObject<CHttpRequestFileImpl>::CreateInstance(&wrapper);
    if (FAILED(hr)) return hr;
    // CreateInstance returns the object with a reference count of zero. This pointer takes the
    // first reference, so a failed Initialize deletes the wrapper, and Detach passes that
    // reference to the caller.
    ATL::CComPtr<IHttpRequestFile> held(wrapper);
    hr = wrapper->Initialize(uploaded);
    if (FAILED(hr)) return hr;
    *file = held.Detach();
    return S_OK;
  });
}

STDMETHODIMP CHttpRequestImpl::GetPath(LPWSTR* path) {
  if (!path) return E_POINTER;
  // The library keeps the path and the server URL in UTF-8, unlike headers and arguments, so both
  // are converted before being copied.
  return guarded([&] { return SHStrDupW(utils::utf8_to_wstring(request_->get_path()).c_str(), path); });
}

STDMETHODIMP CHttpRequestImpl::GetServerUrl(LPWSTR* url) {
  if (!url) return E_POINTER;
  return guarded([&] { return SHStrDupW(utils::utf8_to_wstring(request_->get_server_url()).c_str(), url); });
}

STDMETHODIMP CHttpRequestImpl::GetMethod(int* method) {
  if (!method) return E_POINTER;
  return guarded([&] {
    *method = request_->get_method();
    return S_OK;
  });
}
