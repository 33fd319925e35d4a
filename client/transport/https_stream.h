// One API request in flight: its transfer options, its transfer thread, and the answer's failures as exceptions.
#pragma once

#include "client/transport/curl_context.h"
#include "client/transport/request_arg.h"
#include "client/vfs/records.h"

#include <boost/thread/thread.hpp>

#include <cstdint>
#include <string>

namespace vfs_quillmere::transport::https {

// What opens one request; the request opener fills it from the endpoint table.
struct https_request {
    std::string path;  // appended to the API address
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
    request_args parameters;
    std::int64_t download_speed_limit = 0;  // bytes per second, 0 = none (kind 8)
    std::int64_t upload_speed_limit = 0;    // bytes per second, 0 = none (kinds 9, 10)
    int body_size = 0;                      // bytes the caller will write; 0 = no streamed body
    data_stream_callback_ptr callback;
    int kind = 0;                           // request kind 0-10
    std::int64_t inactivity_timeout = 180;  // seconds
    std::string resolve_address;            // with resolve_port, pins the API host to this address
    int resolve_port = 0;
    std::string connect_to_host;            // sends every connection of the request to this host
};

// The proxy options of a request: tunnelling, type, address (with ":port" when given) and
// credentials (with ":password" when given); type 0 clears them.
void set_proxy_options(CURL* handle, const vfs::proxy_settings& proxy);

// The certificate bundle libcurl verifies servers with: "cacert.pem" in the module's folder when
// it is there, else OpenSSL's own bundle (its SSL_CERT_FILE, or its default file).
std::string certificate_bundle();

class https_stream : public download_stream {
public:
    https_stream(const std::string& path, const vfs::proxy_settings& proxy, const vfs::connection_settings& connection,
                 const request_args& parameters, std::int64_t download_speed_limit, std::int64_t upload_speed_limit,
                 int body_size, data_stream_callback_ptr callback, int kind, std::int64_t inactivity_timeout,
                 const std::string& resolve_address, int resolve_port, const std::string& connect_to_host);
    explicit https_stream(const https_request& request);
    ~https_stream() override;

    // Ends the transfer and joins its thread; not on the transfer thread itself.
    void close() override;
    // Up to size bytes of the answer body (fewer only at its end); 0 at the end. A flagged answer
    // is read to its end and raised as the server's failure.
    std::size_t read(void* buffer, std::size_t size) override;
    void read_all(boost::shared_array<char>& data, std::size_t& size) override;
    // Request-body bytes; waits until libcurl takes them. After the last byte it waits for the answer.
    std::size_t write(const void* data, std::size_t size);

    // The transfer's context (empty before configuration and after close).
    curl_context_ptr get_context() const { return context_; }
    std::string get_server_id() const;
    // The answering address and port (0 when unknown).
    int get_server_address(std::string& address) const;

private:
    void https_stream_request(const https_request& request);
    std::size_t read_impl(void* buffer, std::size_t size, bool check);
    [[noreturn]] void check_response_errors();

    curl_context_ptr context_;
    boost::shared_ptr<boost::thread> thread_;
    int remaining_body_ = 0;
};

} // namespace vfs_quillmere::transport::https
