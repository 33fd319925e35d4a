// The HTTPS stream: transfer options by request kind, the transfer thread, writing, reading and the server's failures.
#include "client/transport/https_stream.h"

#include "client/cloud/exceptions.h"
#include "client/transport/exceptions.h"
#include "client/transport/json_parser.h"
#include "client/transport/protocol.h"
#include "client/transport/request_encoding.h"
#include "client/transport/speed_limit.h"
#include "platform/files/drives.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

#include <boost/format.hpp>
#include <boost/thread/exceptions.hpp>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vfs_quillmere::transport::https {

namespace {

// Runs one HTTPS exchange on a libcurl handle in a thread of its own while the caller writes the
// request body and reads the answer. https_stream_request chooses a context by request kind, sets
// the handle's options and starts the thread; from then on the two sides share that context: its
// state, its send queue and its receive queue. The order of calls is fixed: open, write exactly
// body_size bytes, read, close. remaining_body_ enforces it, since reading is refused until the
// count is zero and writing is refused once it is. Server errors become typed exceptions in
// check_response_errors, reached from the first read or from the write that completes the body.
const char* const busy_text = "The system is very busy or is under maintenance. Please retry in a few moments.";

// Packs the long constructor's arguments into the struct that https_stream_request takes, so both
// constructors share one road. The two speed limits are adjacent and of the same type, download
// first; swapping them would still compile.
https_request make_request(const std::string& path, const vfs::proxy_settings& proxy,
                           const vfs::connection_settings& connection, const request_args& parameters,
                           std::int64_t download_speed_limit, std::int64_t upload_speed_limit, int body_size,
                           data_stream_callback_ptr callback, int kind, std::int64_t inactivity_timeout,
                           const std::string& resolve_address, int resolve_port, const std::string& connect_to_host) {
    https_request request;
    request.path = path;
    request.proxy = proxy;
    request.connection = connection;
    request.parameters = parameters;
    request.download_speed_limit = download_speed_limit;
    request.upload_speed_limit = upload_speed_limit;
    request.body_size = body_size;
    request.callback = std::move(callback);
    request.kind = kind;
    request.inactivity_timeout = inactivity_timeout;
    request.resolve_address = resolve_address;
    request.resolve_port = resolve_port;
    request.connect_to_host = connect_to_host;
    return request;
}

} // namespace

// Each branch sets the same four options, so the result does not depend on what the handle held
// before. libcurl copies these strings, which is why the local address and credentials may go out
// of scope on return.
void set_proxy_options(CURL* handle, const vfs::proxy_settings& proxy) {
    // Type 0 means a direct connection: the function returns before the server, port or
    // credentials are looked at.
    if (proxy.type == 0) {
        curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 0L);
        curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, "");
        return;
    }
    // Types 2 and 3 choose SOCKS4 and SOCKS5; any other nonzero value stays an HTTP proxy.
    long type = CURLPROXY_HTTP;
    if (proxy.type == 2)
        type = CURLPROXY_SOCKS4;
    else if (proxy.type == 3)
        type = CURLPROXY_SOCKS5;
    // Port 0 means none was given: server "p" with port 3128 becomes "p:3128", with port 0 just
    // "p", leaving the port to libcurl.
    const std::string address = proxy.port != 0 ? proxy.server + ":" + std::to_string(proxy.port) : proxy.server;
    const std::string credentials = proxy.password.empty() ? proxy.user_name : proxy.user_name + ":" + proxy.password;
    // The tunnel makes libcurl send CONNECT through an HTTP proxy even for plain http URLs.
    curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROXYTYPE, type);
    curl_easy_setopt(handle, CURLOPT_PROXY, address.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, credentials.c_str());
}

// Tries three places in turn: cacert.pem in the application directory, the file named by OpenSSL's
// environment variable, then OpenSSL's built-in default path. Only the first is checked for
// existence; a wrong path from the others shows up later, when the transfer sets up TLS.
std::string certificate_bundle() {
    // A failure to find or convert the application directory is swallowed, so it leads to the
    // OpenSSL locations and does not stop the request.
    try {
        const std::string beside = win::host_path(utils::filesystem::get_app_directory() / L"cacert.pem");
        if (std::filesystem::is_regular_file(beside))
            return beside;
    } catch (const std::exception&) {
    }
    if (const char* file = std::getenv(X509_get_default_cert_file_env()); file && *file)
        return file;
    return X509_get_default_cert_file();
}

https_stream::https_stream(const std::string& path, const vfs::proxy_settings& proxy,
                           const vfs::connection_settings& connection, const request_args& parameters,
                           std::int64_t download_speed_limit, std::int64_t upload_speed_limit, int body_size,
                           data_stream_callback_ptr callback, int kind, std::int64_t inactivity_timeout,
                           const std::string& resolve_address, int resolve_port, const std::string& connect_to_host) {
    https_stream_request(make_request(path, proxy, connection, parameters, download_speed_limit, upload_speed_limit,
                                      body_size, std::move(callback), kind, inactivity_timeout, resolve_address,
                                      resolve_port, connect_to_host));
}

https_stream::https_stream(const https_request& request) { https_stream_request(request); }

// The catch-all matters: joining a boost thread can throw boost::thread_interrupted, which does
// not derive from std::exception, and an exception leaving a destructor ends the process.
https_stream::~https_stream() {
    try {
        close();
    } catch (...) {
    }
}

// Builds everything on a local context and publishes it in context_ only at the end. An exception
// on the way therefore leaves the stream unopened, and the local pointer gives up its hold on the
// half-prepared context.
void https_stream::https_stream_request(const https_request& request) {
    // Either member being set counts as open; close() clears both, after which the stream can be
    // opened again.
    if (context_ || thread_)
        throw stream_exception("Stream already opened");
    const request_args& parameters = request.parameters;

    // 2. The context by kind.
    curl_context_ptr context;
    // Downloads and the two chunk upload kinds get contexts that carry the connection settings and
    // a speed limit. All other kinds share the cached context, the one that step 6 may have to
    // mark for single use.
    switch (request.kind) {
    case kind_download:
        context.reset(new curl_context_download(api_error_marker, api_server_id_header, request.callback,
                                                request.connection, request.download_speed_limit));
        break;
    case kind_upload_chunk:
    case kind_upload_chunk2:
        context.reset(new curl_context_upload(api_error_marker, api_server_id_header, request.callback,
                                              request.connection, request.upload_speed_limit));
        break;
    default:
        context.reset(new curl_context_cached(api_error_marker, api_server_id_header, request.callback));
        break;
    }
    context->set_timeout(request.inactivity_timeout);
    CURL* handle = context->get_handle();
    if (!handle)
        throw curl_descriptor_exception();

    // 3. Nothing of an earlier user of the pooled handle stays (its connections and TLS state do).
    curl_easy_reset(handle);
    // Counts the body bytes write() has yet to accept. With a body_size of 0 the stream can be
    // read straight after opening.
    remaining_body_ = request.body_size;

    // 4. Method, URL and body by kind.
    const std::string start = request.connection.ApiAddress + request.path;
    // The layout decides the method, URL, headers and body form together; the code below only
    // carries it over to libcurl.
    const request_layout layout = layout_request(request.kind, start, parameters, request.body_size, handle);
    switch (layout.body) {
    case request_layout::body_multipart: {
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
        if (request.kind == kind_segments_form_post || request.kind == kind_upload_chunk2)
            curl_easy_setopt(handle, CURLOPT_TCP_FASTOPEN, 1L);
        curl_mime* form = curl_mime_init(handle);
        // libcurl uses the form throughout the transfer and does not take ownership of it, so it
        // is kept in the context, which outlives this function.
        context->form() = form;
        if (layout.file_data_part) {
            curl_mimepart* part = curl_mime_addpart(form);
            curl_mime_name(part, file_data_part_name);
            curl_mime_type(part, file_data_content_type);
            curl_mime_filename(part, file_data_file_name);
            // The part's length is declared up front as body_size, and its bytes are pulled
            // through read_callback while the transfer runs. No seek function is given, so libcurl
            // cannot rewind this part to send it a second time.
            curl_mime_data_cb(part, static_cast<curl_off_t>(request.body_size), &read_callback, nullptr, nullptr,
                              context.get());
        }
        // The fields follow the file part in the form. curl_mime_data copies each value, so the
        // layout need not outlive this function.
        for (const auto& [name, value] : layout.form_fields) {
            curl_mimepart* part = curl_mime_addpart(form);
            curl_mime_name(part, name.c_str());
            curl_mime_data(part, value.data(), value.size());
        }
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
        break;
    }
    case request_layout::body_json:
    case request_layout::body_urlencoded:
        // CURLOPT_POSTFIELDS keeps the pointer without copying the text. The body must therefore
        // live in the context, and must not be changed once its address has been handed over.
        context->request_body() = layout.body_text;
        // The explicit size lets the body contain zero bytes; without it libcurl would measure the
        // text with strlen.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(context->request_body().size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, context->request_body().c_str());
        break;
    case request_layout::body_none:
        if (request.kind == kind_segments_form_post || request.kind == kind_upload_chunk2) {
            curl_easy_setopt(handle, CURLOPT_TCP_FASTOPEN, 1L);
            curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
        }
        break;
    }
    // The append returns the head of the list, which has to be stored back. libcurl does not copy
    // the list, so the context holds it for the length of the transfer.
    for (const std::string& header : layout.headers)
        context->headers() = curl_slist_append(context->headers(), header.c_str());
    // CUSTOMREQUEST replaces just the method word and leaves the body handling chosen above as it
    // is. POST needs no line here, because setting a form or post fields already implies it.
    if (layout.method == "PUT" || layout.method == "DELETE")
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, layout.method.c_str());
    else if (layout.method == "GET" && request.kind != kind_download)
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);

    // 5. The URL, always over HTTP/1.1.
    curl_easy_setopt(handle, CURLOPT_URL, layout.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

    // 6. Address pinning. A pinned handle is not pooled: its name cache and connections would
    // carry the pinning into later requests.
    const bool pinned = !request.connect_to_host.empty() ||
                        (!request.resolve_address.empty() && request.resolve_port != 0) ||
                        (!request.connection.PinnedApiAddress.empty() && request.connection.PinnedApiPort != 0);
    if (pinned)
        if (auto* cached = dynamic_cast<curl_context_cached*>(context.get()))
            cached->set_single_use();
    // A connect-to host takes precedence over both kinds of address pin; they are considered only
    // when it is empty.
    if (!request.connect_to_host.empty()) {
        // The format is host:port:new host:new port. Leaving the first two empty matches any
        // target, and leaving the last empty keeps the original port, so "::edge:" sends all
        // connections to edge while the URL's host name still serves for TLS and the Host header.
        const std::string entry = "::" + request.connect_to_host + ":";
        context->connect_to_list() = curl_slist_append(context->connect_to_list(), entry.c_str());
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, context->connect_to_list());
    } else if ((!request.resolve_address.empty() && request.resolve_port != 0) ||
               (!request.connection.PinnedApiAddress.empty() && request.connection.PinnedApiPort != 0)) {
        // An address in the connection settings overrides the one in the request, and the port is
        // taken from the same source as the address.
        const bool settings_pin = !request.connection.PinnedApiAddress.empty();
        const std::string& address = settings_pin ? request.connection.PinnedApiAddress : request.resolve_address;
        const int port = settings_pin ? request.connection.PinnedApiPort : request.resolve_port;
        std::string protocol, host, url_path, query;
        int url_port = 0;
        if (utils::parse_url(layout.url, protocol, host, url_port, url_path, query)) {
            // Host h, port 443 and address a give "h:443:a". libcurl applies such an entry only to
            // connections for exactly that host and port.
            const std::string entry = host + ":" + std::to_string(port) + ":" + address;
            context->resolve_list() = curl_slist_append(context->resolve_list(), entry.c_str());
            curl_easy_setopt(handle, CURLOPT_RESOLVE, context->resolve_list());
        }
    }

    // 7. Proxy.
    set_proxy_options(handle, request.proxy);

    // 8. Callbacks.
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &read_callback);
    // The callbacks receive raw pointers to the context. They stay valid because the transfer
    // thread's lambda holds a shared pointer to it until perform() returns.
    curl_easy_setopt(handle, CURLOPT_READDATA, context.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_callback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, context.get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &header_callback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, context.get());
    // Progress reporting is off by default in libcurl; without this line progress_callback would
    // not be called at all.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &progress_callback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, context.get());
    // File content moves in larger pieces per system call and per trip through the queues.
    if (request.kind == kind_download)
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 102400L);
    else if (request.kind == kind_upload_chunk || request.kind == kind_upload_chunk2)
        curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, 524288L);

    // 9. Authentication and redirects. Certificates are verified and redirects bounded on every
    // road. The identity provider's road answers NTLM challenges as the current user; its redirects
    // may lead only to the service's own host and the identity provider's, so the user's
    // credentials reach no other host.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    // Keeps a redirect from leading libcurl into another scheme it may support, such as ftp or
    // file.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The mere presence of this parameter selects the identity provider's road; its value supplies
    // the second permitted redirect host.
    if (const request_arg_ptr provider = find_request_arg(parameters, param_adfs_uri)) {
        context->set_redirect_hosts({url_host(request.connection.ApiAddress), url_host(provider->value)});
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_NTLM | CURLAUTH_ONLY));
        // libcurl normally withholds credentials once a redirect leaves the first host, which
        // would break the step from the service to the identity provider. The host list set above
        // must stay in place for as long as this is on.
        curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 1L);
        curl_easy_setopt(handle, CURLOPT_USERNAME, "");
        curl_easy_setopt(handle, CURLOPT_PASSWORD, "");
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_NONE));
        curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
    }

    // 10. Encodings.
    curl_easy_setopt(handle, CURLOPT_TRANSFER_ENCODING, 1L);
    // Only the parameter's presence counts, not its value. libcurl also decodes the answer in the
    // encodings offered here, so readers get plain content, and a decoding failure surfaces in
    // read().
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING,
                     find_request_arg(parameters, param_disable_deflate) ? "gzip" : "gzip,deflate");

    // 11. TLS.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, request.connection.DisableVerifyHost ? 0L : 2L);
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
    const std::string bundle = certificate_bundle();
    curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());

    // 12. The traffic log, with every secret masked.
    if (request.connection.HttpClientLog) {
        // The path and the secrets are given to the context before the first log_line and before
        // the thread starts. Registering a secret later would leave earlier lines written without
        // knowledge of it.
        context->set_log_path(request.connection.HttpClientLogPath);
        for (const request_arg_ptr& parameter : parameters)
            if (parameter && is_secret_parameter(parameter->name))
                context->add_secret(parameter->value);
        context->add_secret(request.proxy.password);
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &debug_callback);
        curl_easy_setopt(handle, CURLOPT_DEBUGDATA, context.get());
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
        context->log_line("################## " + layout.label + start);
        context->log_line("URL: " + layout.url);
        context->log_line("Arguments:");
        for (const request_arg_ptr& parameter : parameters)
            if (parameter)
                context->log_line(parameter->name + ": " +
                                  (is_secret_parameter(parameter->name) ? std::string("******") : parameter->value));
    }

    // 13. Headers.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, context->headers());

    // 14, 15. Open and start the transfer thread.
    context->mark_opened();
    // The state is already marked opened here, so a write or read made right after the start finds
    // a state it knows to wait on. The lambda captures its own shared pointer, not this, so the
    // thread does not depend on the stream's members.
    context_ = context;
    thread_.reset(new boost::thread([context] { context->perform(); }));
}

// Queues body bytes for the transfer thread and may take fewer than offered, so callers must go by
// the returned count. The call that delivers the last byte also waits for the server's answer to
// begin and throws if that answer is an error.
std::size_t https_stream::write(const void* data, std::size_t size) {
    if (!context_ || !thread_)
        throw stream_exception("Stream not opened");
    if (remaining_body_ == 0)
        throw stream_exception("Writing past stream EOF");
    // Blocks while the transfer is still in one of the given states. Anything but
    // state_sending_data afterwards means the body can no longer be delivered.
    int state = context_->wait_state(state_opened | state_receiving_headers);
    if (state == state_sending_data) {
        // Never queues more than the declared body: with 100 bytes left and 4096 offered, 100 are
        // pushed and 100 is returned.
        const std::size_t wanted = std::min(size, static_cast<std::size_t>(remaining_body_));
        const std::size_t pushed = context_->send_queue()->push(data, wanted);
        // The failure is checked before the count, so the transfer's own error is reported even if
        // the queue took all the bytes.
        if (context_->get_state() == state_failed)
            context_->raise_error();
        if (pushed == wanted) {
            remaining_body_ -= static_cast<int>(pushed);
            if (remaining_body_ == 0) {
                // Closing the queue marks the end of the body. The zero-size read then waits for
                // the answer and checks it for a server error without consuming content; it must
                // come after remaining_body_ reaches 0, or read_impl would refuse it as still
                // writing.
                context_->send_queue()->close();
                read_impl(nullptr, 0, true);
            }
            return pushed;
        }
        // The queue closed under the write: the transfer ended before it took the whole body.
        state = context_->get_state();
    }
    if (state == state_failed)
        context_->raise_error();
    // The server answered before the whole body was taken. A finished exchange with status 500 is
    // reported as that code; other finished ones fall through to the same exception as an answer
    // still arriving.
    switch (state) {
    case state_finished:
        if (context_->get_http_status() == 500)
            throw vfs_quillmere::http_error_code_exception(
                (boost::format("The server %1% returned error with code %2%") % context_->get_server_id() % 500).str(),
                500);
        [[fallthrough]];
    case state_receiving_data:
        throw vfs_quillmere::http_server_on_maintenance_exception("Incorrect transfer state: state_receiving_data",
                                                                  state);
    default: throw stream_exception("Incorrect transfer state: " + std::to_string(state));
    }
}

// Turns libcurl's content decoding failure into a fatal transfer error; other curl failures pass
// through unchanged.
std::size_t https_stream::read(void* buffer, std::size_t size) {
    try {
        return read_impl(buffer, size, true);
    } catch (const curl_exception& e) {
        if (e.get_result() == CURLE_BAD_CONTENT_ENCODING)
            throw vfs_quillmere::fatal_transfer_exception("Bad content");
        throw;
    }
}

// Shared by read(), the end of write() and check_response_errors. The last passes check as false,
// because it reads the error's body through this same function and would otherwise call itself
// without end.
std::size_t https_stream::read_impl(void* buffer, std::size_t size, bool check) {
    if (!context_ || !thread_)
        throw stream_exception("Stream not opened");
    if (remaining_body_ != 0)
        throw stream_exception("Stream still in writing mode");
    // Waits through the sending state too: the body may be fully queued while the transfer thread
    // is still sending it.
    const int state = context_->wait_state(state_opened | state_sending_data | state_receiving_headers);
    if (state == state_failed)
        context_->raise_error();
    switch (state) {
    case state_receiving_data:
    case state_finished: {
        if (check && context_->has_server_error())
            check_response_errors();
        // A size of 0 leaves the queue alone, which lets write() use this function purely as a
        // wait and check.
        const std::size_t taken = size ? context_->receive_queue()->pop(buffer, size) : 0;
        // Looked at after the pop, so that a transfer which broke off meanwhile is raised as an
        // error and not taken for the end of the content.
        if (context_->get_state() == state_failed)
            context_->raise_error();
        return taken;
    }
    default: throw stream_exception("Incorrect stream state: " + std::to_string(state));
    }
}

// Collects the answer until a read returns 0. Both outputs are cleared first and filled last, so
// after an exception the caller holds a null array and size 0.
void https_stream::read_all(boost::shared_array<char>& data, std::size_t& size) {
    data.reset();
    size = 0;
    char* block = nullptr;
    std::size_t total = 0;
    std::size_t capacity = 0;
    try {
        char piece[1024];
        for (std::size_t n; (n = read(piece, sizeof piece)) != 0;) {
            // Room grows by half again, so a large answer is not copied once per piece where the
            // allocator cannot extend a block in place.
            if (total + n > capacity) {
                // With full 1024-byte pieces the capacity goes 1024, 2048, 3072, then 4608: by the
                // fourth piece half again (3072 + 1536) exceeds the 4096 needed.
                const std::size_t wanted = std::max(total + n, capacity + capacity / 2);
                // The result goes into a separate pointer because a failed realloc leaves the old
                // block allocated; overwriting block would lose it before the handler below can
                // free it.
                char* grown = static_cast<char*>(std::realloc(block, wanted));
                if (!grown)
                    throw std::bad_alloc();
                block = grown;
                capacity = wanted;
            }
            std::memcpy(block + total, piece, n);
            total += n;
        }
        // Gives back the spare room. If shrinking fails the larger block is still valid and is
        // kept. An empty answer has no block and skips this.
        if (block && capacity > total) {
            if (char* fitted = static_cast<char*>(std::realloc(block, total)))
                block = fitted;
        }
    } catch (...) {
        std::free(block);
        throw;
    }
    // The memory comes from realloc, so the array needs free as its deleter in place of the
    // default delete[]. An empty answer yields a null pointer with size 0.
    data = boost::shared_array<char>(block, [](char* p) { std::free(p); });
    size = total;
}

// Reads the whole error answer, takes code and message from its JSON and throws the matching
// exception; no path returns normally. The content is consumed here, so the details survive only
// in the exception.
void https_stream::check_response_errors() {
    std::string answer;
    char piece[1024];
    for (std::size_t n; (n = read_impl(piece, sizeof piece, false)) != 0;)
        answer.append(piece, n);
    const std::string server_id = context_->get_server_id();
    std::string address;
    const int port = context_->get_primary_address(address);

    int code = 0;
    std::string message;
    try {
        const response_ptr tree = json_to_response_section(answer, server_id, address, port);
        const section_ptr error = tree->get_section(key_error);
        code = get_response_int(error, key_error_code);
        message = error->get_value(key_error_message);
    } catch (const std::exception&) {
        // An answer without the expected JSON, such as a proxy's HTML page, is judged by its HTTP
        // status alone. The empty message then selects the wordings further down.
        message.clear();
        code = context_->get_http_status();
    }
    if (!message.empty() && context_->is_logging())
        context_->log_line("Error message: " + message);
    if (code == 0)
        throw vfs_quillmere::server_side_execution_exception("Server side unknown error");

    // Just these four codes count as a server failure; 501, for instance, ends in the general
    // error code exception.
    const bool server_failure = code == 500 || code == 502 || code == 503 || code == 504;
    // Called before throwing for 429 and for the four server failures, while context_ is still
    // set. The other codes leave the context as it is.
    auto flush = [this] { context_->reset(true); };
    // The specific types for 401, 404, 409 and 423 require a message. A 404 with a message becomes
    // item_not_found_exception, while one without falls to the last throw as a plain code.
    if (!message.empty()) {
        switch (code) {
        case 401: throw vfs_quillmere::session_not_started_exception(message);
        case 404: throw vfs_quillmere::item_not_found_exception(message);
        case 409: throw vfs_quillmere::item_already_exists_exception(message, false);
        case 423: throw vfs_quillmere::folder_busy_exception(message);
        case 429: flush(); throw vfs_quillmere::http_too_many_connections_exception(message, code);
        default: break;
        }
        if (server_failure) {
            flush();
            // busy_text becomes part of a boost format string, so it must not contain a percent
            // sign. The server's message is passed as an argument, where one does no harm.
            throw vfs_quillmere::http_server_on_maintenance_exception(
                (boost::format(std::string(busy_text) + " (Server %1% : %2% %3%)") % server_id % code % message).str(),
                code);
        }
        throw vfs_quillmere::http_error_code_exception(
            (boost::format("Server %1% : %2% %3%") % server_id % code % message).str(), code);
    }
    if (code == 429) {
        flush();
        throw vfs_quillmere::http_too_many_connections_exception("Too many connections", code);
    }
    if (server_failure) {
        flush();
        if (server_id.empty())
            throw vfs_quillmere::http_server_on_maintenance_exception(
                (boost::format(std::string(busy_text) + " (%1%)") % code).str(), code);
        throw vfs_quillmere::http_server_on_maintenance_exception(
            (boost::format(std::string(busy_text) + " (Server %1% : %2%)") % server_id % code).str(), code);
    }
    throw vfs_quillmere::http_error_code_exception(
        (boost::format("The server %1% returned error with code %2%") % server_id % code).str(), code);
}

// Ends the exchange at any stage and waits for the thread. It does nothing on a stream that was
// not opened or is already closed.
void https_stream::close() {
    if (context_) {
        // The state changes and the queues close before the join. In the opposite order the join
        // could wait on a transfer thread that is itself blocked on a queue.
        context_->set_state(state_closed, state_finished | state_failed, 0);
        context_->receive_queue()->close();
        context_->send_queue()->close();
        wake_transfer_waiters();
    }
    if (thread_) {
        // A thread cannot join itself, so a close from within the transfer thread is refused with
        // an exception, leaving both members set.
        if (thread_->get_id() == boost::this_thread::get_id())
            throw boost::thread_resource_error();
        thread_->join();
    }
    // Released only after the join, when the thread no longer runs callbacks on the context.
    thread_.reset();
    context_.reset();
}

// The answer's details live in the context, so they have to be fetched before close(); afterwards
// this returns an empty string.
std::string https_stream::get_server_id() const { return context_ ? context_->get_server_id() : std::string(); }

// Returns the port and fills in the address. On a stream that is not open it returns 0 and leaves
// the argument untouched.
int https_stream::get_server_address(std::string& address) const {
    return context_ ? context_->get_primary_address(address) : 0;
}

} // namespace vfs_quillmere::transport::https
