// Request kinds, parameter encoders and the layout (method, URL, body) of a request.
#pragma once
// Request kinds and the encodings of request parameters. A request kind (0-10) decides the HTTP
// method, what follows the path in the URL and what the body holds; layout_request applies it to a
// URL start and the parameters, and the HTTPS stream turns the layout into transfer options.

#include "client/transport/request_arg.h"

#include <string>
#include <utility>
#include <vector>

typedef void CURL;

namespace vfs_quillmere::transport {

// Which parameters an encoder takes.
enum request_arg_selection {
    select_unflagged = 1,
    select_flagged = 2,
    select_all = 3,
};

// name=value with both sides escaped by curl_easy_escape (every byte but letters, digits and
// "-._~" becomes "%XX"); a side whose escaping fails is used as it is.
std::string encode_name_value(const request_arg& parameter, CURL* handle);

// The encoded pairs of the selected parameters joined by "&". Without a handle a temporary one is
// made and released.
std::string build_query_string(const request_args& parameters, CURL* handle, int selection);

// "/" and the value of each selected parameter, in order, each escaped as one whole segment (its
// UTF-8 bytes as in encode_name_value), so that no value can add segments, a query or a fragment.
std::string build_path_segments(const request_args& parameters, int selection, CURL* handle = nullptr);

// The selected parameters as one JSON object of string members, in order; names and values are
// escaped alike, so that names taken from a sign-in page cannot break the object either.
std::string build_json_body(const request_args& parameters, int selection);

// A JSON string's content for the text: backslash and double quote escaped, LF, CR, backspace and
// tab as \n, \r, \b, \t, other bytes below 0x20 as \u00XX, NUL bytes dropped; everything else
// (the slash, bytes of 0x80 and above) unchanged.
std::string escape_json_text(const std::string& text);

namespace https {

// The request kinds.
enum request_kind {
    kind_form_post = 0,          // multipart form of the body part and all parameters
    kind_urlencoded_post = 1,    // all parameters form-encoded as the body
    kind_json_post = 2,          // all parameters as a JSON object
    kind_segments_form_post = 3, // URL from parameters; body part only
    kind_json_put = 4,           // as kind 2 with PUT
    kind_raw_get = 5,            // "?" (or "&") and all parameters after the caller's path
    kind_get = 6,                // path segments from unflagged, query from flagged parameters
    kind_delete = 7,             // as kind 6 with DELETE
    kind_download = 8,           // as kind 6; the transfer is a file download
    kind_upload_chunk = 9,       // as kind 0; the transfer is an upload
    kind_upload_chunk2 = 10,     // as kind 3; the transfer is an upload
};

// How a request goes out.
struct request_layout {
    enum body_type {
        body_none,        // no body
        body_json,        // body text with the JSON headers
        body_urlencoded,  // body text with the form-encoding header
        body_multipart,   // the multipart form below (possibly without any part)
    };

    int kind = 0;
    std::string label;   // what the request log prints before the URL: "POST ", "PUT ", "GET ", "DELETE "
    std::string method;  // the HTTP method that goes out
    std::string url;
    body_type body = body_none;
    std::string body_text;                 // body_json, body_urlencoded
    bool file_data_part = false;           // body_multipart: the streamed part "file_data" comes first
    std::vector<std::pair<std::string, std::string>> form_fields;  // body_multipart: the fields after it
    std::vector<std::string> headers;      // extra request headers
};

// The name, content type and file name of the streamed body part of multipart requests.
inline constexpr const char* file_data_part_name = "file_data";
inline constexpr const char* file_data_content_type = "binary/octet-stream";
inline constexpr const char* file_data_file_name = "file.data";

// The layout of a request of the given kind whose URL starts with url (API address and path),
// with the given parameters and request body size. stream_exception "Unknown stream type" for a
// kind outside 0-10.
request_layout layout_request(int kind, const std::string& url, const request_args& parameters, int body_size,
                              CURL* handle = nullptr);

// The log label of a kind ("POST ", "PUT ", "GET ", "DELETE "); empty for an unknown kind.
const char* request_kind_label(int kind);

} // namespace https

} // namespace vfs_quillmere::transport
