// The server connection check on its own libcurl handle.
#include "client/transport/server_check.h"

#include "client/transport/curl_context.h"
#include "client/transport/https_stream.h"

#include <curl/curl.h>

namespace vfs_quillmere::transport::https {

// Answers whether a server can be reached by sending it one request without a body on a libcurl
// handle made for the call. The options bound the attempt in time and redirects, and the result of
// the transfer alone decides the answer. The second function takes the address from the connection
// settings.
bool check_server_connection(const std::string& url, const vfs::proxy_settings& proxy) {
    curl_context context("", "", nullptr);
    CURL* handle = context.get_handle();
    if (!handle)
        return false;
    set_proxy_options(handle, proxy);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    // A sixth redirect ends the transfer with an error, so the answer is false.
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 2L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 2L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 0L);
    // Keeps libcurl from using signals for its time-outs, which does not suit a process with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    return curl_easy_perform(handle) == CURLE_OK;
}

bool check_server_connection_with_settings(const vfs::proxy_settings& proxy,
                                           const vfs::connection_settings& connection) {
    const server_check_params params{proxy, connection};
    return check_server_connection(params.connection.ApiAddress, params.proxy);
}

} // namespace vfs_quillmere::transport::https
