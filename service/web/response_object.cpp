// Responses as the web handlers write them: UTF-16 texts sent as UTF-8, library failures as E_FAIL.
#include "service/web/response_object.h"

#include "utils/text_conversion.h"

namespace {

template <class Call>
HRESULT guarded(Call call) {
  try {
    call();
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

}  // namespace

HRESULT CHttpResponseImpl::Initialize(std::shared_ptr<http_server::http_response> response) {
  if (!response) return E_INVALIDARG;
  response_ = std::move(response);
  return S_OK;
}

STDMETHODIMP CHttpResponseImpl::SetStatus(USHORT status, LPCWSTR reason) {
  if (!reason) return E_INVALIDARG;
  return guarded([&] { response_->set_status(status, utils::wstring_to_utf8(reason)); });
}

STDMETHODIMP CHttpResponseImpl::AddHeader(LPCWSTR name, LPCWSTR value) {
  if (!name || !value) return E_INVALIDARG;
  return guarded([&] { response_->set_header(utils::wstring_to_utf8(name), utils::wstring_to_utf8(value)); });
}

STDMETHODIMP CHttpResponseImpl::BeginWrite(BOOL chunked, ULONGLONG length) {
  return guarded([&] { response_->start_writing(chunked ? 0 : 1, length); });
}

STDMETHODIMP CHttpResponseImpl::Write(const BYTE* data, ULONG size) {
  if (size == 0) return S_OK;
  if (!data) return E_INVALIDARG;
  return guarded([&] { response_->write_chunk(data, size); });
}

STDMETHODIMP CHttpResponseImpl::EndWrite() {
  return guarded([&] { response_->end_writing(); });
}
