// The COM interfaces through which the service's web handlers see the HTTP server: the server,
// requests, responses, uploaded files, and the handlers and their factory.
#pragma once

#include "platform/com/allocators.h"
#include "platform/com/safearray.h"
#include "platform/com/unknown.h"

struct IHttpRequestFile;
struct IHttpRequestHandlerFactory;

struct IHttpServer : IUnknown {
  // `address` is the configured URL without trailing "/"; on E_FAIL the object's own IErrorInfo
  // tells why.
  STDMETHOD(Start)(LPCWSTR address, USHORT port, USHORT thread_count, IHttpRequestHandlerFactory* factory) PURE;
  STDMETHOD(Stop)() PURE;
};
QM_DECLARE_IID(IHttpServer, "e5e6d2bc-3906-4e0a-a1ba-b84d2eb7b46c");

// Strings handed out are task memory for the caller to free with CoTaskMemFree.
struct IHttpRequest : IUnknown {
  STDMETHOD(GetHeader)(LPCWSTR name, LPWSTR* value) PURE;
  STDMETHOD(GetArgument)(LPCWSTR name, LPWSTR* value) PURE;
  // A vector of BSTRs from index 0, the values in arrival order.
  STDMETHOD(GetArguments)(LPCWSTR name, SAFEARRAY** values) PURE;
  STDMETHOD(GetFile)(LPCWSTR name, IHttpRequestFile** file) PURE;
  STDMETHOD(GetPath)(LPWSTR* path) PURE;
  STDMETHOD(GetServerUrl)(LPWSTR* url) PURE;
};
QM_DECLARE_IID(IHttpRequest, "c248f50f-ca2a-40ea-b893-8276ac5b648d");

// The HTTP method of a request, a second interface of the request object so that IHttpRequest
// keeps its published slots. Codes as the server library's: 0 other, 1 GET, 2 HEAD, 3 POST.
struct IHttpRequestMethod : IUnknown {
  STDMETHOD(GetMethod)(int* method) PURE;
};
QM_DECLARE_IID(IHttpRequestMethod, "adec4ee9-926b-4628-b1bd-48e3e39d0f74");

struct IHttpResponse : IUnknown {
  STDMETHOD(SetStatus)(USHORT status, LPCWSTR reason) PURE;
  STDMETHOD(AddHeader)(LPCWSTR name, LPCWSTR value) PURE;
  // A zero flag sends `length` as Content-Length; any other makes the body chunked.
  STDMETHOD(BeginWrite)(BOOL chunked, ULONGLONG length) PURE;
  STDMETHOD(Write)(const BYTE* data, ULONG size) PURE;
  STDMETHOD(EndWrite)() PURE;
};
QM_DECLARE_IID(IHttpResponse, "9b147854-a153-4686-9144-4a6116a8d750");

struct IHttpLateAnswer;

// A second interface of the response object: what the handler writes after HoldFor goes out only
// once that many milliseconds have passed, while the handler's thread serves the next request.
// AnswerLater leaves the writing itself to `answer`, asked on the server's sender thread once that
// many milliseconds have passed. Held answers are few: E_OUTOFMEMORY when the server holds as many
// as it may.
struct IHttpResponseHold : IUnknown {
  STDMETHOD(HoldFor)(ULONG milliseconds) PURE;
  STDMETHOD(AnswerLater)(ULONG milliseconds, IHttpLateAnswer* answer) PURE;
};
QM_DECLARE_IID(IHttpResponseHold, "aa30728b-a141-4c1f-aedf-a733ac05e1f0");

// The answer to a request, written when its time has come on the server's sender thread (never on a
// handler thread). Released without having been asked when the server stops or the client has gone;
// the request is then answered 503 or not at all.
struct IHttpLateAnswer : IUnknown {
  // Writes the answer into `response`, or writes nothing and sets *again to the milliseconds after
  // which it is to be asked again.
  STDMETHOD(Answer)(IHttpResponse* response, ULONG* again) PURE;
};
QM_DECLARE_IID(IHttpLateAnswer, "5d7e1c38-2b94-4f6a-8e0d-93a4c61f27b5");

struct IHttpRequestFile : IUnknown {
  STDMETHOD(GetContentType)(LPWSTR* content_type) PURE;
  STDMETHOD(GetSize)(ULONGLONG* size) PURE;
  STDMETHOD(SaveAs)(LPCWSTR path) PURE;
};
QM_DECLARE_IID(IHttpRequestFile, "e0fefce4-9fca-470d-b061-f8de269cede5");

struct IHttpRequestHandler;

struct IHttpRequestHandlerFactory : IUnknown {
  // On success the handler is never null.
  STDMETHOD(CreateHandler)(IHttpRequest* request, IHttpRequestHandler** handler) PURE;
};
QM_DECLARE_IID(IHttpRequestHandlerFactory, "f64030a7-9398-4ab4-9609-3d2ab7953fc4");

struct IHttpRequestHandler : IUnknown {
  // Writes the whole answer through the response; the result is not looked at.
  STDMETHOD(HandleRequest)(IHttpRequest* request, IHttpResponse* response) PURE;
};
QM_DECLARE_IID(IHttpRequestHandler, "b6492a98-c154-4cfc-a9f4-43443f439d34");

// What a request may send after its head. A body longer than MaxBody, more arguments, a longer
// field or part header, more parts, or a file part where AcceptFiles is FALSE gets 413 and reaches
// no handler; MaxBody 0 reads no body at all (the handler then sees no form).
struct HTTP_BODY_LIMITS {
  ULONGLONG MaxBody;
  ULONG MaxArguments;       // query and form arguments together
  ULONG MaxFieldSize;       // bytes of one argument's name or value, or of one plain form field
  ULONG MaxParts;           // parts of a multipart body
  ULONG MaxPartHeaderSize;  // bytes of one part's header lines
  BOOL AcceptFiles;
};

// A second interface of a handler factory, asked with the head of each request (its path, query
// and headers; no body read yet). It is called on the receive thread, also while a handler runs on
// another thread, so it must be safe for that. A factory without it admits every body unlimited.
struct IHttpRequestAdmission : IUnknown {
  STDMETHOD(AdmitRequest)(IHttpRequest* head, HTTP_BODY_LIMITS* limits) PURE;
};
QM_DECLARE_IID(IHttpRequestAdmission, "3f0c9a52-6d1e-4b8f-9a27-5e14c2b7d860");
