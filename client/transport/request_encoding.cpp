// Parameter encoders and request layouts by kind.
#include "client/transport/request_encoding.h"

#include "client/transport/exceptions.h"

#include <curl/curl.h>

namespace vfs_quillmere::transport {

namespace {

// Turns a list of request parameters into the parts of an HTTP request. layout_request picks the
// method, URL, headers and body by request kind, and gets its text from the query, path and JSON
// builders. Those filter the parameters through one selection by flag, keep the caller's order and
// skip empty pointers. URL escaping needs a libcurl handle, so a temporary one is made when the
// caller has none.
bool selected(const request_arg& parameter, int selection) {
    return parameter.flag ? (selection & select_flagged) != 0 : (selection & select_unflagged) != 0;
}

std::string escape_url_text(const std::string& text, CURL* handle) {
    char* escaped = curl_easy_escape(handle, text.data(), static_cast<int>(text.size()));
    if (!escaped)
        return text;
    // The escaped text belongs to libcurl, so it is copied before curl_free gives it back.
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

// Owns a temporary transfer handle when the caller gave none.
class temporary_handle {
public:
    explicit temporary_handle(CURL* given) : handle_(given), owned_(false) {
        if (!handle_) {
            handle_ = curl_easy_init();
            // Only a handle made here is cleaned up by the destructor; one given by the caller
            // stays open for its owner.
            owned_ = handle_ != nullptr;
        }
    }
    ~temporary_handle() {
        if (owned_)
            curl_easy_cleanup(handle_);
    }
    temporary_handle(const temporary_handle&) = delete;
    temporary_handle& operator=(const temporary_handle&) = delete;

    CURL* get() const { return handle_; }

private:
    CURL* handle_;
    bool owned_;
};

const char hex_digits[] = "0123456789ABCDEF";

} // namespace

std::string encode_name_value(const request_arg& parameter, CURL* handle) {
    return escape_url_text(parameter.name, handle) + "=" + escape_url_text(parameter.value, handle);
}

// Names and values are both escaped: a=1 and "b c"="x&y" give "a=1&b%20c=x%26y".
std::string build_query_string(const request_args& parameters, CURL* handle, int selection) {
    temporary_handle transfer(handle);
    std::string query;
    bool first = true;
    for (const request_arg_ptr& parameter : parameters) {
        if (!parameter || !selected(*parameter, selection))
            continue;
        if (!first)
            query += "&";
        query += encode_name_value(*parameter, transfer.get());
        // Cleared only after a parameter was written, so filtered-out ones at the front leave no
        // stray "&".
        first = false;
    }
    return query;
}

// Only values go into the path; the names are dropped, so the order of the list decides what each
// segment means. A "/" inside a value is escaped to %2F and does not start a new segment.
std::string build_path_segments(const request_args& parameters, int selection, CURL* handle) {
    temporary_handle transfer(handle);
    std::string path;
    for (const request_arg_ptr& parameter : parameters)
        if (parameter && selected(*parameter, selection)) {
            path += '/';
            path += escape_url_text(parameter->value, transfer.get());
        }
    return path;
}

std::string escape_json_text(const std::string& text) {
    std::string out;
    // Leaves room for some escapes to limit reallocation; it is an estimate, and the string still
    // grows when more are needed.
    out.reserve(text.size() + text.size() / 8 + 2);
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\0': break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex_digits[(c >> 4) & 0x0F];
                out += hex_digits[c & 0x0F];
            } else {
                out += c;
            }
        }
    }
    return out;
}

// Values are written as JSON strings whatever the parameter's kind, so a number parameter id with
// value 5 gives {"id":"5"}. An empty selection gives {}.
std::string build_json_body(const request_args& parameters, int selection) {
    std::string body = "{";
    bool first = true;
    for (const request_arg_ptr& parameter : parameters) {
        if (!parameter || !selected(*parameter, selection))
            continue;
        if (!first)
            body += ",";
        body += '"';
        body += escape_json_text(parameter->name);
        body += "\":\"";
        body += escape_json_text(parameter->value);
        body += '"';
        first = false;
    }
    return body + "}";
}

namespace https {

const char* request_kind_label(int kind) {
    switch (kind) {
    case kind_form_post:
    case kind_urlencoded_post:
    case kind_json_post:
    case kind_segments_form_post:
    case kind_upload_chunk:
    case kind_upload_chunk2: return "POST ";
    case kind_json_put: return "PUT ";
    case kind_raw_get:
    case kind_get:
    case kind_download: return "GET ";
    case kind_delete: return "DELETE ";
    default: return "";
    }
}

request_layout layout_request(int kind, const std::string& url, const request_args& parameters, int body_size,
                              CURL* handle) {
    // The range check relies on kind_form_post being the lowest kind and kind_upload_chunk2 the
    // highest. A new kind needs a case in the switch below and in request_kind_label.
    if (kind < kind_form_post || kind > kind_upload_chunk2)
        throw stream_exception("Unknown stream type");
    temporary_handle transfer(handle);
    // The lambda below captures handle by reference, so from here on it and the builders share one
    // handle instead of each making their own.
    handle = transfer.get();
    request_layout layout;
    layout.kind = kind;
    layout.label = request_kind_label(kind);
    layout.url = url;
    const bool has_body = body_size != 0;

    // Path segments from the unflagged parameters, then the flagged ones as a query.
    auto add_segments_and_query = [&] {
        // With an unflagged value 7 and a flagged inline=true, the URL gains "/7?inline=true".
        // Without flagged parameters no "?" is added.
        layout.url += build_path_segments(parameters, select_unflagged, handle);
        const std::string query = build_query_string(parameters, handle, select_flagged);
        if (!query.empty())
            layout.url += "?" + query;
    };

    switch (kind) {
    case kind_form_post:
    case kind_upload_chunk:
        layout.method = "POST";
        layout.body = request_layout::body_multipart;
        layout.file_data_part = has_body;
        // Form fields ignore the flag and are stored unescaped, since they are not part of a URL.
        for (const request_arg_ptr& parameter : parameters)
            if (parameter)
                layout.form_fields.emplace_back(parameter->name, parameter->value);
        if (!parameters.empty() || has_body)
            layout.form_fields.emplace_back("submit", "send");
        break;
    case kind_urlencoded_post:
        layout.method = "POST";
        layout.body = request_layout::body_urlencoded;
        layout.body_text = build_query_string(parameters, handle, select_all);
        layout.headers.push_back("Content-Type: application/x-www-form-urlencoded");
        break;
    case kind_json_post:
    case kind_json_put:
        layout.method = kind == kind_json_put ? "PUT" : "POST";
        layout.body = request_layout::body_json;
        layout.body_text = build_json_body(parameters, select_all);
        layout.headers.push_back("Accept: application/json");
        layout.headers.push_back("Content-Type: application/json; charsets=utf-8");
        break;
    case kind_segments_form_post:
    case kind_upload_chunk2:
        add_segments_and_query();
        // The parameters are already in the URL here, so the form holds just the streamed data and
        // the submit field; with nothing to stream, a plain GET carries the request.
        if (has_body) {
            layout.method = "POST";
            layout.body = request_layout::body_multipart;
            layout.file_data_part = true;
            layout.form_fields.emplace_back("submit", "send");
        } else {
            layout.method = "GET";
        }
        break;
    case kind_raw_get:
        layout.method = "GET";
        // The address may already hold a query: "x?a=1" with b=2 becomes "x?a=1&b=2", while "x"
        // becomes "x?b=2".
        layout.url += url.find('?') == std::string::npos ? "?" : "&";
        layout.url += build_query_string(parameters, handle, select_all);
        break;
    case kind_get:
    case kind_download:
        layout.method = "GET";
        add_segments_and_query();
        break;
    case kind_delete:
        layout.method = "DELETE";
        add_segments_and_query();
        break;
    }
    return layout;
}

} // namespace https

} // namespace vfs_quillmere::transport
