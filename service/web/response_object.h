// The COM wrapper of a response: status, headers and a body written in pieces.
#pragma once

#include <memory>

#include "platform/atl/atlcom.h"
#include "service/http_server/http_response.h"
#include "service/web/interfaces.h"

// The library sends the response once the last reference to it goes, so a handler that keeps
// this object keeps the answer back.
class CHttpResponseImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IHttpResponse {
 public:
  BEGIN_COM_MAP(CHttpResponseImpl)
  COM_INTERFACE_ENTRY(IHttpResponse)
  END_COM_MAP()

  // E_INVALIDARG for a null response.
  HRESULT Initialize(std::shared_ptr<http_server::http_response> response);

  STDMETHOD(SetStatus)(USHORT status, LPCWSTR reason) override;
  STDMETHOD(AddHeader)(LPCWSTR name, LPCWSTR value) override;
  STDMETHOD(BeginWrite)(BOOL chunked, ULONGLONG length) override;
  STDMETHOD(Write)(const BYTE* data, ULONG size) override;
  STDMETHOD(EndWrite)() override;

 private:
  std::shared_ptr<http_server::http_response> response_;
};
