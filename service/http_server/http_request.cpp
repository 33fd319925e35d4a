// Receiving a request through the HTTP Server API: the record, the relative path, arguments of the
// query and of urlencoded forms, and the body kept in a temporary file, within the request's limits.
#include "service/http_server/http_request.h"

#include <boost/algorithm/string/replace.hpp>

#include <algorithm>
#include <stdexcept>

#include "platform/windows.h"
#include "service/http_server/exceptions.h"
#include "service/http_server/multipart.h"
#include "utils/exceptions.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

namespace http_server {

namespace {

// Takes one request off an HTTP Server API queue in two steps and then answers lookups on it.
// receive_head must come first: it fetches the record, fixes the request id by which the body is
// read, and files headers and query arguments. receive_content then holds the argument totals
// against the limits and, for POST, spools the body to disk and parses a form from it. Both steps
// file arguments into the same map and under one running count, so query and form are limited
// together.
constexpr std::size_t receive_buffer_size = 16384;
constexpr std::uint32_t form_read_size = 8096;

// Request header names by identifier; identifiers without a name here are filed under "".
const char* const request_header_names[HttpHeaderRequestMaximum] = {
    "Cache-Control", "Connection", "Date", "", "Pragma", "", "", "Upgrade", "Via", "Warning",
    "", "Content-Length", "Content-Type", "", "", "", "Content-MD5", "", "", "",
    "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Authorization", "Cookie", "Expect", "From",
    "Host", "If-Match", "If-Modified-Since", "If-None-Match", "If-Range", "If-Unmodified-Since", "Max-Forwards",
    "Proxy-Authorization", "Referer", "Range", "TE", "", "User-Agent"};

}  // namespace

// Loops until a file could be created under a drawn name. Only a name collision leads to another
// try; a different failure leaves the constructor as an exception.
http_istream_impl::http_istream_impl() {
  win::path folder = utils::filesystem::get_temp_directory(win::path());
  while (true) {
    try {
      file_.open(folder / utils::filesystem::unique_temp_name("tmp"),
                 utils::filesystem::file_read | utils::filesystem::file_write | utils::filesystem::file_create |
                     utils::filesystem::file_delete_on_close);
      return;
    } catch (const utils::item_already_exists_exception&) {
      // Another file took the name between drawing and creating it: draw again.
    }
  }
}

std::uint64_t http_istream_impl::get_pos() { return static_cast<std::uint64_t>(file_.get_pos()); }
void http_istream_impl::seek(std::int64_t offset, int origin) { file_.seek(offset, origin); }
std::uint64_t http_istream_impl::get_size() { return static_cast<std::uint64_t>(file_.get_size()); }

std::uint32_t http_istream_impl::read(void* buffer, std::uint32_t size) {
  return static_cast<std::uint32_t>(file_.read(buffer, static_cast<long>(size)));
}

std::uint32_t http_istream_impl::write(const void* buffer, std::uint32_t size) {
  return static_cast<std::uint32_t>(file_.write(buffer, static_cast<long>(size)));
}

// Going back to the start matters because the form parsers and handlers read from the current
// position.
void http_istream_impl::finish_writing(std::uint64_t size) {
  file_.truncate(static_cast<std::int64_t>(size));
  file_.seek(0, 0);
}

std::vector<std::string> split(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  // An empty delimiter would be found at every position without moving start on, so the loop would
  // not end; the whole text is the one piece instead.
  if (delimiter.empty()) return {text};
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(delimiter, start);
    if (at == std::string::npos) {
      // The rest after the last delimiter is a piece even when empty: "a,,b" split at "," gives
      // "a", "" and "b", and an empty text gives one empty piece.
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
}

std::string url_unescape(const std::string& text) {
  // Plus signs are replaced before the escapes are decoded, so that an escaped plus survives:
  // "a+b%2B" becomes "a%20b%2B" and then "a b+".
  std::string escaped = boost::algorithm::replace_all_copy(text, "+", "%20");
  // Decoding does not lengthen the text, so its own size and one terminator are enough room at the
  // first try.
  std::vector<char> buffer(escaped.size() + 1);
  DWORD size = static_cast<DWORD>(buffer.size());
  HRESULT hr = UrlUnescapeA(escaped.data(), buffer.data(), &size, 0);
  // E_POINTER means the buffer was too small and size now holds the room needed; the call is
  // repeated once with that.
  if (hr == E_POINTER) {
    buffer.resize(size + 1);
    size = static_cast<DWORD>(buffer.size());
    hr = UrlUnescapeA(escaped.data(), buffer.data(), &size, 0);
  }
  if (FAILED(hr)) throw std::runtime_error("Can't decode url");
  // On success size counts the characters without the terminator.
  return std::string(buffer.data(), size);
}

// The bytes are unescaped first and converted afterwards, because one character may be spread over
// several escapes: "%C3%A9" is two bytes but a single character.
std::wstring url_decode(const std::string& text) { return utils::utf8_to_wstring(url_unescape(text)); }

// The queue handle is only stored; this class does not close it, so it must stay open while the
// request is being received.
http_request_impl::http_request_impl(HANDLE queue, std::string server_url)
    : queue_(queue), server_url_(std::move(server_url)) {}

void http_request_impl::receive() {
  receive_head();
  // Default limits let everything through, so a caller that wants bounds calls the two steps
  // itself.
  receive_content(body_limits());
}

void http_request_impl::receive_head() {
  if (!queue_) throw std::runtime_error("Wrong request queue handle");
  // The null id asks for whichever request is next in the queue.
  request_id_ = HTTP_NULL_ID;
  std::vector<char> buffer(sizeof(HTTP_REQUEST) + receive_buffer_size);
  ULONG result;
  while (true) {
    ULONG received = 0;
    auto* record = reinterpret_cast<HTTP_REQUEST*>(buffer.data());
    result = HttpReceiveHttpRequest(queue_, request_id_, 0, record, static_cast<ULONG>(buffer.size()), &received,
                                    nullptr);
    // When the buffer is too small the record still carries the request's id. Repeating the call
    // with that id fetches the same request into the larger buffer; with the null id it would ask
    // for a next one.
    request_id_ = record->RequestId;
    if (result != ERROR_MORE_DATA) break;
    buffer.resize(received);
  }
  // Closing the queue ends a waiting call with this code. It gets its own exception type so that
  // callers can tell shutdown from a failed receive.
  if (result == ERROR_OPERATION_ABORTED) throw operation_aborted_exception();
  if (result != NO_ERROR) throw system_error_exception("Can't receive request", result);

  // The record's pointers lead into buffer, which is gone when this method returns, so each text
  // kept is copied into a string. The pointer is taken anew because resizing may have moved the
  // buffer.
  const auto* record = reinterpret_cast<const HTTP_REQUEST*>(buffer.data());
  // FullUrlLength counts bytes, the string constructor wants characters.
  full_url_ = utils::wstring_to_utf8(
      std::wstring(record->CookedUrl.pFullUrl, record->CookedUrl.FullUrlLength / sizeof(WCHAR)));
  parse_url();
  // Known headers are filed under the table's spelling, whatever case the client used; the unknown
  // ones below keep the client's spelling. Lookups in headers_ are case-sensitive.
  for (int id = 0; id < HttpHeaderRequestMaximum; ++id) {
    const auto& header = record->Headers.KnownHeaders[id];
    if (header.RawValueLength) add_known_header(id, std::string(header.pRawValue, header.RawValueLength));
  }
  for (USHORT i = 0; i < record->Headers.UnknownHeaderCount; ++i) {
    const auto& header = record->Headers.pUnknownHeaders[i];
    add_header(std::string(header.pName, header.NameLength), std::string(header.pRawValue, header.RawValueLength));
  }
  switch (record->Verb) {
    case HttpVerbGET: method_ = method_get; break;
    case HttpVerbHEAD: method_ = method_head; break;
    case HttpVerbPOST: method_ = method_post; break;
    default: method_ = method_other; break;
  }
}

namespace {

enum class form_kind { none, urlencoded, multipart };

// The Content-Length a client announced; none when it sent none or no plain number.
bool announced_length(const std::map<std::wstring, std::wstring>& headers, std::uint64_t& length) {
  auto it = headers.find(L"Content-Length");
  // At most 19 digits are taken: the largest such number, 9999999999999999999, still fits 64 bits,
  // so the sum below cannot overflow.
  if (it == headers.end() || it->second.empty() || it->second.size() > 19) return false;
  length = 0;
  for (wchar_t c : it->second) {
    // A text such as "12a" leaves 12 in length, so the value counts only when the result is true.
    if (c < L'0' || c > L'9') return false;
    length = length * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return true;
}

}  // namespace

void http_request_impl::receive_content(const body_limits& limits) {
  // Query arguments were filed without limits while the head was read, so their totals are checked
  // here, before the method is looked at; a GET with too many arguments is refused as well.
  if (argument_count_ > limits.max_arguments || longest_field_ > limits.max_field)
    throw limit_exceeded_exception("Too many or too long arguments");
  // Other methods keep their bodies unread.
  if (method_ != method_post || limits.max_body == 0) return;

  // The form is known from the head, so a body that could not be parsed is not read either.
  std::wstring content_type;
  auto it = headers_.find(L"Content-Type");
  if (it != headers_.end()) content_type = it->second;
  form_kind kind = form_kind::none;
  std::string boundary;
  if (content_type == L"application/x-www-form-urlencoded") {
    kind = form_kind::urlencoded;
  } else if (content_type.size() > 18 && content_type.find(L"multipart/form-data") != std::wstring::npos) {
    // Everything behind "boundary=", which is 9 characters long, is taken as the boundary. A
    // multipart type without one is refused before the body is read.
    auto at = content_type.find(L"boundary=");
    if (at == std::wstring::npos) throw std::runtime_error("Invalid content type");
    kind = form_kind::multipart;
    boundary = utils::wstring_to_utf8(content_type.substr(at + 9));
  }
  std::uint64_t length = 0;
  // Refuses an announced oversize without reading any of it. A body with no usable length passes
  // here and is counted in receive_body.
  if (announced_length(headers_, length) && length > limits.max_body)
    throw limit_exceeded_exception("Body too large");

  receive_body(limits.max_body);
  if (kind == form_kind::urlencoded) parse_urlencoded_form(limits);
  if (kind == form_kind::multipart) parse_multipart_form(boundary, limits);
}

void http_request_impl::parse_url() {
  std::string protocol, host, path, query;
  int port = 0;
  utils::parse_url(full_url_, protocol, host, port, path, query);
  auto at = full_url_.find(server_url_);
  if (at != std::string::npos) {
    std::size_t begin = server_url_.size();
    std::size_t end = full_url_.find('?');
    relative_path_ = begin < full_url_.size() ? full_url_.substr(begin, end == std::string::npos ? std::string::npos
                                                                                                 : end - begin)
                                              : std::string();
    // With a "?" before position begin, end - begin wraps round and the piece taken would run on
    // to the end of the URL, so it is dropped.
    if (end != std::string::npos && end < begin) relative_path_.clear();
    // The server URL with and without a closing slash thus gives the same empty path.
    if (relative_path_ == "/") relative_path_.clear();
  }
  // The query is bounded by the head's size; its count and sizes meet the limits later.
  if (!query.empty()) parse_arguments(query, body_limits());
}

void http_request_impl::parse_arguments(const std::string& text, const body_limits& limits) {
  // Piece by piece, so that a text of countless pairs stops at the limit.
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('&', start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Only the first "=" separates: "a=b=c" is the name "a" with the value "b=c". A piece without
    // "=" serves as both name and value, so "x" files "x" under "x".
    auto equals = piece.find('=');
    std::string name = equals == std::string::npos ? piece : piece.substr(0, equals);
    std::string value = equals == std::string::npos ? piece : piece.substr(equals + 1);
    // Unescaping comes after the splitting, so that an escaped "&" or "=" stays part of its name
    // or value.
    file_argument(url_unescape(name), url_unescape(value), limits);
    if (end == std::string::npos) return;
    start = end + 1;
  }
}

// Sizes are measured in bytes after unescaping and before the conversion to wide characters. The
// count is raised before the test, so with max_arguments 2 the third argument throws and is not
// filed. A repeated name adds a value to its list, in order of arrival.
void http_request_impl::file_argument(std::string name, std::string value, const body_limits& limits) {
  ++argument_count_;
  longest_field_ = std::max({longest_field_, name.size(), value.size()});
  if (argument_count_ > limits.max_arguments) throw limit_exceeded_exception("Too many arguments");
  if (longest_field_ > limits.max_field) throw limit_exceeded_exception("Argument too long");
  arguments_[utils::utf8_to_wstring(name)].push_back(utils::utf8_to_wstring(value));
}

void http_request_impl::add_known_header(int id, const std::string& value) {
  if (id < 0 || id >= HttpHeaderRequestMaximum) throw std::invalid_argument("Unknown header id");
  // emplace keeps the first value filed under a name; a later one is dropped. The identifiers
  // without a name share the key "", so only the first of them is kept.
  headers_.emplace(utils::utf8_to_wstring(request_header_names[id]), utils::utf8_to_wstring(value));
}

void http_request_impl::add_header(const std::string& name, const std::string& value) {
  if (name.empty()) throw std::invalid_argument("Invalid header name");
  headers_.emplace(utils::utf8_to_wstring(name), utils::utf8_to_wstring(value));
}

void http_request_impl::add_argument(const std::string& name, const std::string& value) {
  if (name.empty()) throw std::invalid_argument("Invalid file name");
  // Tests no limits of its own, since parse_multipart_form hands them to the parser, but the
  // argument still raises the shared count.
  file_argument(name, value, body_limits());
}

void http_request_impl::add_file(const std::string& name, const std::string& content_type,
                                 std::shared_ptr<http_istream> stream) {
  if (name.empty()) throw std::invalid_argument("Invalid file name");
  auto wide_name = utils::utf8_to_wstring(name);
  // The first file under a name stays; a second one with the same name is dropped.
  files_.emplace(wide_name,
                 std::make_shared<http_file_impl>(wide_name, utils::utf8_to_wstring(content_type), std::move(stream)));
}

// Spools the body into a temporary file until the API reports its end. body_ is set only after the
// last byte, so a failure midway leaves it null and the partial file goes with the local stream.
std::uint64_t http_request_impl::receive_body(std::uint64_t max_body) {
  auto stream = std::make_shared<http_istream_impl>();
  std::vector<char> buffer(receive_buffer_size);
  std::uint64_t total = 0;
  while (true) {
    ULONG received = 0;
    ULONG result = HttpReceiveRequestEntityBody(queue_, request_id_, 0, buffer.data(),
                                                static_cast<ULONG>(buffer.size()), &received, nullptr);
    if (result == NO_ERROR) {
      total += received;
      // A body without a length (chunked) is stopped at the limit.
      if (total > max_body) throw limit_exceeded_exception("Body too large");
      stream->write(buffer.data(), received);
      continue;
    }
    if (result == ERROR_HANDLE_EOF) break;
    throw system_error_exception("Can't receive request body", result);
  }
  stream->finish_writing(total);
  body_ = stream;
  return total;
}

// Gathers the whole form in memory, so max_body also bounds the memory used here.
void http_request_impl::parse_urlencoded_form(const body_limits& limits) {
  std::string text;
  std::vector<char> buffer(form_read_size);
  while (true) {
    std::uint32_t got = body_->read(buffer.data(), form_read_size);
    text.append(buffer.data(), got);
    // A short read marks the end: 10000 bytes come as 8096 and 1904. A body of exactly 8096 takes
    // one more read, which yields 0.
    if (got < form_read_size) break;
  }
  // The handler gets this same stream and should find the body from its start.
  body_->seek(0, 0);
  if (!text.empty()) parse_arguments(text, limits);
}

void http_request_impl::parse_multipart_form(const std::string& boundary, const body_limits& limits) {
  multipart_formdata_parser parser;
  // The number of query arguments goes along so that form fields count on from it.
  parser.set_limits(limits, argument_count_);
  parser.parse(body_, boundary);
  for (const auto& part : parser.parts()) {
    if (part->is_file()) {
      // An empty file input leaves no content stream and files nothing.
      if (!part->content_stream()) continue;
      std::string content_type;
      // A file part without a Content-Type of its own is filed with an empty one.
      try {
        content_type = part->get_header("Content-Type");
      } catch (const item_not_found_exception&) {
      }
      add_file(part->name(), content_type, part->content_stream());
    } else {
      add_argument(part->name(), part->text());
    }
  }
}

int http_request_impl::get_method() { return method_; }

std::wstring http_request_impl::get_header(const std::wstring& name) {
  auto it = headers_.find(name);
  if (it == headers_.end()) throw item_not_found_exception("Header not found");
  return it->second;
}

std::wstring http_request_impl::get_argument(const std::wstring& name) {
  auto it = arguments_.find(name);
  if (it == arguments_.end() || it->second.empty()) throw item_not_found_exception("Argument not found");
  // The oldest value wins: the query is filed with the head, so its value comes before one of the
  // same name from the form.
  return it->second.front();
}

std::list<std::wstring> http_request_impl::get_arguments(const std::wstring& name) {
  auto it = arguments_.find(name);
  if (it == arguments_.end()) throw item_not_found_exception("Argument not found");
  return it->second;
}

std::shared_ptr<http_file> http_request_impl::get_file(const std::wstring& name) {
  auto it = files_.find(name);
  if (it == files_.end()) throw item_not_found_exception("File not found");
  return it->second;
}

std::map<std::wstring, std::shared_ptr<http_file>> http_request_impl::get_files() { return files_; }
// Callers share one stream and its position; reading through one reference moves it for the
// others.
std::shared_ptr<http_istream> http_request_impl::get_stream() { return body_; }
std::string http_request_impl::get_path() { return relative_path_; }
std::string http_request_impl::get_server_url() { return server_url_; }

}  // namespace http_server
