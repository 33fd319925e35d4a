// The COM wrappers of a received request and of its uploaded files.
#pragma once

#include <memory>

#include "platform/atl/atlcom.h"
#include "service/http_server/http_request.h"
#include "service/web/interfaces.h"

// One uploaded file of a multipart form.
class CHttpRequestFileImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IHttpRequestFile {
 public:
  BEGIN_COM_MAP(CHttpRequestFileImpl)
  COM_INTERFACE_ENTRY(IHttpRequestFile)
  END_COM_MAP()

  // E_INVALIDARG for a null file.
  HRESULT Initialize(std::shared_ptr<http_server::http_file> file);

  STDMETHOD(GetContentType)(LPWSTR* content_type) override;
  STDMETHOD(GetSize)(ULONGLONG* size) override;
  // Replaces whatever the file at `path` held with exactly the uploaded bytes.
  STDMETHOD(SaveAs)(LPCWSTR path) override;

 private:
  std::shared_ptr<http_server::http_file> file_;
};

class CHttpRequestImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                         public IHttpRequest,
                         public IHttpRequestMethod {
 public:
  BEGIN_COM_MAP(CHttpRequestImpl)
  COM_INTERFACE_ENTRY(IHttpRequest)
  COM_INTERFACE_ENTRY(IHttpRequestMethod)
  END_COM_MAP()

  // E_INVALIDARG for a null request.
  HRESULT Initialize(std::shared_ptr<http_server::http_request> request);

  STDMETHOD(GetHeader)(LPCWSTR name, LPWSTR* value) override;
  STDMETHOD(GetArgument)(LPCWSTR name, LPWSTR* value) override;
  STDMETHOD(GetArguments)(LPCWSTR name, SAFEARRAY** values) override;
  STDMETHOD(GetFile)(LPCWSTR name, IHttpRequestFile** file) override;
  STDMETHOD(GetPath)(LPWSTR* path) override;
  STDMETHOD(GetServerUrl)(LPWSTR* url) override;

  STDMETHOD(GetMethod)(int* method) override;

 private:
  std::shared_ptr<http_server::http_request> request_;
};
