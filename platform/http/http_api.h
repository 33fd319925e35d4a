// The HTTP Server API (version 1 calls) over loopback listeners of the layer's own I/O thread, and
// UrlUnescapeA: the records and functions the system's web server uses.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "platform/core/types.h"
#include "platform/files/file_handle.h"

using PCHAR = char*;
using PCSTR = const char*;
using PSTR = char*;
using PULONG = ULONG*;
using PUSHORT = USHORT*;

constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;
constexpr DWORD ERROR_CONNECTION_INVALID = 1229;

struct HTTPAPI_VERSION {
  USHORT HttpApiMajorVersion;
  USHORT HttpApiMinorVersion;
};
constexpr HTTPAPI_VERSION HTTPAPI_VERSION_1 = {1, 0};

constexpr ULONG HTTP_INITIALIZE_SERVER = 0x00000001;
constexpr ULONG HTTP_INITIALIZE_CONFIG = 0x00000002;

constexpr ULONG HTTP_SEND_RESPONSE_FLAG_DISCONNECT = 0x00000001;
constexpr ULONG HTTP_SEND_RESPONSE_FLAG_MORE_DATA = 0x00000002;

using HTTP_OPAQUE_ID = ULONGLONG;
using HTTP_REQUEST_ID = HTTP_OPAQUE_ID;
using HTTP_CONNECTION_ID = HTTP_OPAQUE_ID;
using HTTP_RAW_CONNECTION_ID = HTTP_OPAQUE_ID;
using HTTP_URL_CONTEXT = HTTP_OPAQUE_ID;
constexpr HTTP_OPAQUE_ID HTTP_NULL_ID = 0;

enum HTTP_VERB {
  HttpVerbUnparsed,
  HttpVerbUnknown,
  HttpVerbInvalid,
  HttpVerbOPTIONS,
  HttpVerbGET,
  HttpVerbHEAD,
  HttpVerbPOST,
  HttpVerbPUT,
  HttpVerbDELETE,
  HttpVerbTRACE,
  HttpVerbCONNECT,
  HttpVerbTRACK,
  HttpVerbMOVE,
  HttpVerbCOPY,
  HttpVerbPROPFIND,
  HttpVerbPROPPATCH,
  HttpVerbMKCOL,
  HttpVerbLOCK,
  HttpVerbUNLOCK,
  HttpVerbSEARCH,
  HttpVerbMaximum
};

// Request headers use 0..40, response headers 0..19 as for requests, then 20..29 of their own.
enum HTTP_HEADER_ID {
  HttpHeaderCacheControl = 0,
  HttpHeaderConnection = 1,
  HttpHeaderDate = 2,
  HttpHeaderKeepAlive = 3,
  HttpHeaderPragma = 4,
  HttpHeaderTrailer = 5,
  HttpHeaderTransferEncoding = 6,
  HttpHeaderUpgrade = 7,
  HttpHeaderVia = 8,
  HttpHeaderWarning = 9,
  HttpHeaderAllow = 10,
  HttpHeaderContentLength = 11,
  HttpHeaderContentType = 12,
  HttpHeaderContentEncoding = 13,
  HttpHeaderContentLanguage = 14,
  HttpHeaderContentLocation = 15,
  HttpHeaderContentMd5 = 16,
  HttpHeaderContentRange = 17,
  HttpHeaderExpires = 18,
  HttpHeaderLastModified = 19,
  HttpHeaderAccept = 20,
  HttpHeaderAcceptCharset = 21,
  HttpHeaderAcceptEncoding = 22,
  HttpHeaderAcceptLanguage = 23,
  HttpHeaderAuthorization = 24,
  HttpHeaderCookie = 25,
  HttpHeaderExpect = 26,
  HttpHeaderFrom = 27,
  HttpHeaderHost = 28,
  HttpHeaderIfMatch = 29,
  HttpHeaderIfModifiedSince = 30,
  HttpHeaderIfNoneMatch = 31,
  HttpHeaderIfRange = 32,
  HttpHeaderIfUnmodifiedSince = 33,
  HttpHeaderMaxForwards = 34,
  HttpHeaderProxyAuthorization = 35,
  HttpHeaderReferer = 36,
  HttpHeaderRange = 37,
  HttpHeaderTe = 38,
  HttpHeaderTranslate = 39,
  HttpHeaderUserAgent = 40,
  HttpHeaderRequestMaximum = 41,

  HttpHeaderAcceptRanges = 20,
  HttpHeaderAge = 21,
  HttpHeaderEtag = 22,
  HttpHeaderLocation = 23,
  HttpHeaderProxyAuthenticate = 24,
  HttpHeaderRetryAfter = 25,
  HttpHeaderServer = 26,
  HttpHeaderSetCookie = 27,
  HttpHeaderVary = 28,
  HttpHeaderWwwAuthenticate = 29,
  HttpHeaderResponseMaximum = 30,

  HttpHeaderMaximum = 41
};

struct HTTP_VERSION {
  USHORT MajorVersion;
  USHORT MinorVersion;
};

struct HTTP_KNOWN_HEADER {
  USHORT RawValueLength;  // bytes
  PCSTR pRawValue;
};
using PHTTP_KNOWN_HEADER = HTTP_KNOWN_HEADER*;

struct HTTP_UNKNOWN_HEADER {
  USHORT NameLength;      // bytes
  USHORT RawValueLength;  // bytes
  PCSTR pName;
  PCSTR pRawValue;
};
using PHTTP_UNKNOWN_HEADER = HTTP_UNKNOWN_HEADER*;

struct HTTP_REQUEST_HEADERS {
  USHORT UnknownHeaderCount;
  PHTTP_UNKNOWN_HEADER pUnknownHeaders;
  USHORT TrailerCount;
  PHTTP_UNKNOWN_HEADER pTrailers;
  HTTP_KNOWN_HEADER KnownHeaders[HttpHeaderRequestMaximum];
};

struct HTTP_RESPONSE_HEADERS {
  USHORT UnknownHeaderCount;
  PHTTP_UNKNOWN_HEADER pUnknownHeaders;
  USHORT TrailerCount;
  PHTTP_UNKNOWN_HEADER pTrailers;
  HTTP_KNOWN_HEADER KnownHeaders[HttpHeaderResponseMaximum];
};

// Lengths are in bytes of WCHAR (length * sizeof(WCHAR)); the strings are not terminated, except
// that pFullUrl is followed by a zero WCHAR.
struct HTTP_COOKED_URL {
  USHORT FullUrlLength;
  USHORT HostLength;
  USHORT AbsPathLength;
  USHORT QueryStringLength;
  PCWSTR pFullUrl;
  PCWSTR pHost;
  PCWSTR pAbsPath;
  PCWSTR pQueryString;
};

struct HTTP_TRANSPORT_ADDRESS {
  sockaddr* pRemoteAddress;
  sockaddr* pLocalAddress;
};

enum HTTP_DATA_CHUNK_TYPE {
  HttpDataChunkFromMemory,
  HttpDataChunkFromFileHandle,
  HttpDataChunkFromFragmentCache,
  HttpDataChunkMaximum
};

// Only memory chunks are sent by the layer; other types are refused.
struct HTTP_DATA_CHUNK {
  HTTP_DATA_CHUNK_TYPE DataChunkType;
  union {
    struct {
      PVOID pBuffer;
      ULONG BufferLength;
    } FromMemory;
  };
};
using PHTTP_DATA_CHUNK = HTTP_DATA_CHUNK*;

struct HTTP_REQUEST {
  ULONG Flags;
  HTTP_CONNECTION_ID ConnectionId;
  HTTP_REQUEST_ID RequestId;
  HTTP_URL_CONTEXT UrlContext;
  HTTP_VERSION Version;
  HTTP_VERB Verb;
  USHORT UnknownVerbLength;
  USHORT RawUrlLength;
  PCSTR pUnknownVerb;
  PCSTR pRawUrl;
  HTTP_COOKED_URL CookedUrl;
  HTTP_TRANSPORT_ADDRESS Address;
  HTTP_REQUEST_HEADERS Headers;
  ULONGLONG BytesReceived;
  USHORT EntityChunkCount;
  PHTTP_DATA_CHUNK pEntityChunks;
  HTTP_RAW_CONNECTION_ID RawConnectionId;
  PVOID pSslInfo;
};
using PHTTP_REQUEST = HTTP_REQUEST*;

struct HTTP_RESPONSE {
  ULONG Flags;
  HTTP_VERSION Version;
  USHORT StatusCode;
  USHORT ReasonLength;  // bytes
  PCSTR pReason;
  HTTP_RESPONSE_HEADERS Headers;
  USHORT EntityChunkCount;
  PHTTP_DATA_CHUNK pEntityChunks;
};
using PHTTP_RESPONSE = HTTP_RESPONSE*;

// Version 1.0 with HTTP_INITIALIZE_SERVER; counted, so every call is matched by HttpTerminate.
ULONG HttpInitialize(HTTPAPI_VERSION Version, ULONG Flags, PVOID pReserved);
ULONG HttpTerminate(ULONG Flags, PVOID pReserved);
// A request queue, which is also the target of URL registrations; CloseHandle closes it: waiting
// receives end with ERROR_OPERATION_ABORTED and its registrations go.
ULONG HttpCreateHttpHandle(PHANDLE pReqQueueHandle, ULONG Reserved);
// "http://host:port/path": malformed 87, registered anywhere in the process 183, a port below 1024
// without root 5, a port another process listens on 32, https 50 (no certificate store).
ULONG HttpAddUrl(HANDLE ReqQueueHandle, PCWSTR pFullyQualifiedUrl, PVOID pReserved);
// ERROR_FILE_NOT_FOUND when the prefix is not registered on this queue.
ULONG HttpRemoveUrl(HANDLE ReqQueueHandle, PCWSTR pFullyQualifiedUrl);
// Blocks until a request arrives. A buffer too small for the request gives ERROR_MORE_DATA with the
// needed size in *pBytesReceived and the request id in the record; the request is then kept for a
// call with that id. Overlapped calls are refused (87).
ULONG HttpReceiveHttpRequest(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags,
                             PHTTP_REQUEST pRequestBuffer, ULONG RequestBufferLength, PULONG pBytesReceived,
                             LPOVERLAPPED pOverlapped);
// The de-chunked body in pieces, then ERROR_HANDLE_EOF. The whole body must arrive within the
// body time (QUILLMERE_HTTP_BODY_TIMEOUT_MS, 2 minutes by default) from the first call, else the
// connection is closed and the call gives ERROR_CONNECTION_INVALID, as for a client that left.
ULONG HttpReceiveRequestEntityBody(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, PVOID pBuffer,
                                   ULONG BufferLength, PULONG pBytesReceived, LPOVERLAPPED pOverlapped);
// Status line and headers as given (known headers first, in identifier order, then the others),
// then the record's memory chunks (none for a HEAD request: its body bytes are dropped). Without
// MORE_DATA the response ends: DISCONNECT closes the connection, otherwise it stays open for the
// next request when the body was read whole.
ULONG HttpSendHttpResponse(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags,
                           PHTTP_RESPONSE pHttpResponse, PVOID pCachePolicy, PULONG pBytesSent, PVOID pReserved1,
                           ULONG Reserved2, LPOVERLAPPED pOverlapped, PVOID pLogData);
ULONG HttpSendResponseEntityBody(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags,
                                 USHORT EntityChunkCount, PHTTP_DATA_CHUNK pEntityChunks, PULONG pBytesSent,
                                 PVOID pReserved1, ULONG Reserved2, LPOVERLAPPED pOverlapped, PVOID pLogData);

constexpr DWORD URL_UNESCAPE_INPLACE = 0x00100000;
constexpr DWORD URL_DONT_UNESCAPE_EXTRA_INFO = 0x02000000;

// Replaces every "%" and two hex digits by that byte (others stay as they are). *pcchUnescaped is
// the size of pszUnescaped in characters; too small gives E_POINTER and the size needed with the
// terminator; success the length written without it.
HRESULT UrlUnescapeA(PSTR pszUrl, PSTR pszUnescaped, DWORD* pcchUnescaped, DWORD dwFlags);

namespace win::http {

// Cooked-URL path of a request target's path (before "?"): percent-decoded, "\" as "/", dot
// segments resolved and never above the root. False for bad escapes, a zero byte or invalid UTF-8.
bool cook_path(const std::string& raw_path, std::string& cooked);

// The number of receives waiting inside HttpReceiveHttpRequest on a queue (for tests).
std::size_t waiting_receives(HANDLE queue);

// The requests of a queue handed out by a receive and neither answered nor lost (for tests).
std::size_t open_requests(HANDLE queue);

// The socket reads made for request bodies so far in the process (for tests).
std::uint64_t body_reads();

}  // namespace win::http
