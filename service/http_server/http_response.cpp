// Responses sent through the HTTP Server API, and the table of content types.
#include "service/http_server/http_response.h"

#include <strings.h>

#include <stdexcept>
#include <vector>

#include "platform/windows.h"
#include "service/http_server/exceptions.h"

namespace http_server {

namespace {

// Response header names by identifier; identifier 3 (KeepAlive) has none, so Keep-Alive goes out
// as another header.
const char* const response_header_names[HttpHeaderResponseMaximum] = {
    "Cache-Control", "Connection",       "Date",          nullptr,         "Pragma",
    "Trailer",       "Transfer-Encoding", "Upgrade",     "Via",           "Warning",
    "Allow",         "Content-Length",   "Content-Type",  "Content-Encoding", "Content-Language",
    "Content-Location", "Content-MD5",   "Content-Range", "Expires",       "Last-Modified",
    "Accept-Ranges", "Age",              "ETag",          "Location",      "Proxy-Authenticate",
    "Retry-After",   "Server",           "Set-Cookie",    "Vary",          "WWW-Authenticate"};

// One row of the table below: an extension without its dot and the content type sent for it.
struct mime_entry {
  const char* extension;
  const char* type;
};

// Searched from top to bottom, so the rows need no sorted order; were an extension listed twice,
// the upper row would win.
const mime_entry mime_types[] = {
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"js", "application/x-javascript js"},
    {"doc", "application/msword"},
    {"docm", "application/vnd.ms-word.document.macroEnabled.12"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"dotm", "application/vnd.ms-word.template.macroEnabled.12"},
    {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"exe", "application/octet-stream"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"log", "text/plain;charset=utf-8"},
    {"mov", "video/quicktime"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"msi", "application/x-msi"},
    {"pdf", "application/pdf"},
    {"php", "application/x-httpd-php"},
    {"png", "image/png"},
    {"potm", "application/vnd.ms-powerpoint.template.macroEnabled.12"},
    {"potx", "application/vnd.openxmlformats-officedocument.presentationml.template"},
    {"ppam", "application/vnd.ms-powerpoint.addin.macroEnabled.12"},
    {"pps", "application/vnd.ms-powerpoint"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"ppsm", "application/vnd.ms-powerpoint.slideshow.macroEnabled.12"},
    {"ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
    {"pptm", "application/vnd.ms-powerpoint.presentation.macroEnabled.12"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"ogx", "application/ogg"},
    {"qt", "video/quicktime"},
    {"rar", "application/x-rar"},
    {"scr", "application/octet-stream"},
    {"swf", "application/x-shockwave-flash swf"},
    {"txt", "text/plain;charset=utf-8"},
    {"torrent", "application/x-bittorrent"},
    {"webm", "video/webm"},
    {"wma", "audio/mpeg"},
    {"wmv", "video/x-ms-wmv"},
    {"xlam", "application/vnd.ms-excel.addin.macroEnabled.12"},
    {"xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.12"},
    {"xls", "application/msexcel x-excel"},
    {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xltm", "application/vnd.ms-excel.template.macroEnabled.12"},
    {"xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template"},
    {"xml", "text/xml"},
    {"xsl", "text/xml"},
    {"zip", "application/zip x-zip"},
};

}  // namespace

// Gives the API's index for a header name, or -1 for a header that has to be sent by name. The
// comparison is case-sensitive: "content-type" yields -1 although "Content-Type" yields 12. The
// null test must come first, because a string cannot be compared with a null pointer.
int known_response_header_id(const std::string& name) {
  for (int id = 0; id < HttpHeaderResponseMaximum; ++id)
    if (response_header_names[id] && name == response_header_names[id]) return id;
  return -1;
}

// Leading dots are skipped, so "html", ".html" and "..html" are the same, and upper or lower case
// makes no difference. Only a whole match counts: "tar.gz", an empty text or dots alone end at the
// general binary type.
std::string mime_type_by_extension(const std::string& extension) {
  std::string ext = extension;
  auto first = ext.find_first_not_of('.');
  if (first != std::string::npos) ext = ext.substr(first);
  for (const auto& entry : mime_types)
    if (strcasecmp(ext.c_str(), entry.extension) == 0) return entry.type;
  return "application/octet-stream";
}

// Sends nothing yet. Status and headers are gathered until start_writing, and the destructor
// answers if nobody else does.
http_response_impl::http_response_impl(HANDLE queue, std::uint64_t request_id)
    : queue_(queue), request_id_(request_id) {}

// Sees to it that an answer is attempted: an untouched response goes out with its headers and an
// announced length of 0, and one begun but not ended is ended. The second test is separate because
// a successful start moves the state from 0 to 1. Exceptions stop here, since one leaving a
// destructor would end the program.
http_response_impl::~http_response_impl() {
  try {
    if (writing_state_ == 0) start_writing(1, 0);
    if (writing_state_ == 1) end_writing();
  } catch (const std::exception&) {
  }
}

// Takes effect only before start_writing, which reads both values when it sends the head.
void http_response_impl::set_status(int code, const std::string& reason) {
  status_ = code;
  reason_ = reason;
}

void http_response_impl::set_header(const std::string& name, const std::string& value) {
  // Cookies cannot be joined into one line: each further one goes out on a line of its own.
  if (name == "Set-Cookie" && headers_.count(name)) {
    // The head has a single slot for each known header, so the first cookie takes that slot and
    // the later ones wait here for start_writing.
    more_cookies_.push_back(value);
    return;
  }
  headers_.emplace(name, value);
}

// Sends status line and headers and opens the body. writing_state_ runs from 0 (not started)
// through 1 (body open) to 2 (ended), and a response can be started only from 0. A nonzero
// length_mode announces length; with 0 the length argument is not used and the body is declared
// chunked.
void http_response_impl::start_writing(int length_mode, std::uint64_t length) {
  if (writing_state_ == 1) throw std::runtime_error("Writing already started");
  if (writing_state_ == 2) throw std::runtime_error("Writing already completed");
  length_mode_ = length_mode;
  if (length_mode_)
    set_header("Content-Length", std::to_string(static_cast<std::int64_t>(length)));
  else
    set_header("Transfer-Encoding", "chunked");

  // The structure only borrows: its pointers lead into reason_, headers_, more_cookies_ and
  // unknown, none of which may change before the send call returns. Starting from zeros leaves the
  // header slots that are not filled absent from the response.
  HTTP_RESPONSE response{};
  response.StatusCode = static_cast<USHORT>(status_);
  response.pReason = reason_.c_str();
  response.ReasonLength = static_cast<USHORT>(reason_.size());
  std::vector<HTTP_UNKNOWN_HEADER> unknown;
  for (const auto& [name, value] : headers_) {
    int id = known_response_header_id(name);
    if (id >= 0) {
      response.Headers.KnownHeaders[id].pRawValue = value.c_str();
      response.Headers.KnownHeaders[id].RawValueLength = static_cast<USHORT>(value.size());
    } else {
      HTTP_UNKNOWN_HEADER header{};
      header.pName = name.c_str();
      header.NameLength = static_cast<USHORT>(name.size());
      header.pRawValue = value.c_str();
      header.RawValueLength = static_cast<USHORT>(value.size());
      unknown.push_back(header);
    }
  }
  // Static because only its address goes into the header entries; it has to outlive the loop that
  // fills them.
  static const std::string cookie_name = "Set-Cookie";
  // The further cookies travel in the list of unknown headers although the name is a known one,
  // since that list may hold a name several times.
  for (const auto& value : more_cookies_) {
    HTTP_UNKNOWN_HEADER header{};
    header.pName = cookie_name.c_str();
    header.NameLength = static_cast<USHORT>(cookie_name.size());
    header.pRawValue = value.c_str();
    header.RawValueLength = static_cast<USHORT>(value.size());
    unknown.push_back(header);
  }
  response.Headers.UnknownHeaderCount = static_cast<USHORT>(unknown.size());
  // Set only after the last push_back, as a growing vector moves its elements and would leave an
  // earlier pointer stale.
  response.Headers.pUnknownHeaders = unknown.empty() ? nullptr : unknown.data();

  ULONG sent = 0;
  // MORE_DATA tells the API that body data follows in separate calls, so it does not finish the
  // response here. No overlapped structure is given, so the call completes before it returns and
  // the borrowed texts are needed no longer.
  ULONG result = HttpSendHttpResponse(queue_, request_id_, HTTP_SEND_RESPONSE_FLAG_MORE_DATA, &response, nullptr,
                                      &sent, nullptr, 0, nullptr, nullptr);
  if (result != NO_ERROR) throw system_error_exception("Can't start writing", result);
  // Reached only when the head went out. After a failure the state stays 0, and the destructor
  // tries once more with an empty body.
  writing_state_ = 1;
}

// Hands the bytes on as they are, in both length modes; no chunk size line is added here. Requires
// an open body, so it fails before start_writing and after end_writing. The result is the number
// of bytes the API reports as sent.
unsigned long http_response_impl::write_chunk(const void* data, std::uint32_t size) {
  if (writing_state_ != 1) throw std::runtime_error("Writing doesn't started");
  HTTP_DATA_CHUNK chunk{};
  chunk.DataChunkType = HttpDataChunkFromMemory;
  // The API's field is not const, hence the cast; the data is only read.
  chunk.FromMemory.pBuffer = const_cast<void*>(data);
  chunk.FromMemory.BufferLength = size;
  ULONG sent = 0;
  ULONG result = HttpSendResponseEntityBody(queue_, request_id_, HTTP_SEND_RESPONSE_FLAG_MORE_DATA, 1, &chunk, &sent,
                                            nullptr, 0, nullptr, nullptr);
  if (result != NO_ERROR) throw std::runtime_error("Can't write chunk");
  return sent;
}

void http_response_impl::end_writing() {
  if (writing_state_ != 1) throw std::runtime_error("Writing doesn't started");
  static const char last_chunk[] = "\r\n0\r\n";
  HTTP_DATA_CHUNK chunk{};
  chunk.DataChunkType = HttpDataChunkFromMemory;
  chunk.FromMemory.pBuffer = length_mode_ ? nullptr : const_cast<char*>(last_chunk);
  // The 5 bytes are those of last_chunk without its terminating null, which sizeof would count as
  // a sixth. With an announced length there is nothing to add, and an empty piece merely carries
  // the closing flag.
  chunk.FromMemory.BufferLength = length_mode_ ? 0 : 5;
  ULONG sent = 0;
  // DISCONNECT in place of MORE_DATA marks this as the last piece and has the connection closed
  // after it, so it is not reused for another request.
  ULONG result = HttpSendResponseEntityBody(queue_, request_id_, HTTP_SEND_RESPONSE_FLAG_DISCONNECT, 1, &chunk, &sent,
                                            nullptr, 0, nullptr, nullptr);
  if (result != NO_ERROR) throw system_error_exception("Can't end writing", result);
  // A failed end leaves the state at 1, so the destructor makes another attempt.
  writing_state_ = 2;
}

}  // namespace http_server
