// The HTTPS client of the service, its retrying form and the process-wide instance.
#pragma once

#include "client/transport/request_execution.h"

#include <boost/shared_ptr.hpp>

#include <functional>

namespace vfs_quillmere::transport {

// How the cloud session talks to the service.
class data_client {
public:
    virtual ~data_client() = default;
    virtual response_ptr request(int command, const request_args& parameters) = 0;
    virtual response_ptr request_with_document(const request_args& parameters, const xml_node_ptr& document) = 0;
    // The raw answer of the command (thumbnails).
    virtual boost::shared_ptr<download_stream> request_stream(int command, const request_args& parameters) = 0;
    // A file's content, resumed at the bytes already delivered whenever a request breaks.
    virtual boost::shared_ptr<download_stream> open_download_stream(const request_args& parameters,
                                                                    data_stream_callback_ptr callback,
                                                                    std::int64_t download_speed_limit) = 0;
    // An upload whose options came with the file's creation answer: no open request.
    virtual boost::shared_ptr<upload_stream> open_upload_stream(const response_ptr& open_answer,
                                                                const request_args& parameters,
                                                                data_stream_callback_ptr callback,
                                                                std::int64_t file_size, std::int64_t speed_limit) = 0;
    // An upload opened here with its size and digest.
    virtual boost::shared_ptr<upload_stream> open_upload_stream(const request_args& parameters,
                                                                data_stream_callback_ptr callback,
                                                                std::int64_t file_size, std::int64_t upload_size,
                                                                const std::string& digest,
                                                                std::int64_t speed_limit) = 0;
};

namespace https {

class https_client : public data_client {
public:
    https_client(const vfs::proxy_settings& proxy, const vfs::connection_settings& connection);

    response_ptr request(int command, const request_args& parameters) override;
    response_ptr request_with_document(const request_args& parameters, const xml_node_ptr& document) override;
    boost::shared_ptr<download_stream> request_stream(int command, const request_args& parameters) override;
    boost::shared_ptr<download_stream> open_download_stream(const request_args& parameters,
                                                            data_stream_callback_ptr callback,
                                                            std::int64_t download_speed_limit) override;
    boost::shared_ptr<upload_stream> open_upload_stream(const response_ptr& open_answer, const request_args& parameters,
                                                        data_stream_callback_ptr callback, std::int64_t file_size,
                                                        std::int64_t speed_limit) override;
    boost::shared_ptr<upload_stream> open_upload_stream(const request_args& parameters,
                                                        data_stream_callback_ptr callback, std::int64_t file_size,
                                                        std::int64_t upload_size, const std::string& digest,
                                                        std::int64_t speed_limit) override;

    // A copy of what every call works on.
    request_context make_context() const;

private:
    std::string path_prefix_;
    vfs::proxy_settings proxy_;
    vfs::connection_settings connection_;
};

// Runs each operation again after transport failures, busy folders and too many connections, up
// to ten times, 3 to 7 seconds apart; every other failure (a cancellation among them) leaves at once.
class https_client_autoretry : public https_client {
public:
    using https_client::https_client;

    response_ptr request(int command, const request_args& parameters) override;
    response_ptr request_with_document(const request_args& parameters, const xml_node_ptr& document) override;
    boost::shared_ptr<download_stream> request_stream(int command, const request_args& parameters) override;
    // Only the opening is retried here; the streams retry their own reads and chunks.
    boost::shared_ptr<download_stream> open_download_stream(const request_args& parameters,
                                                            data_stream_callback_ptr callback,
                                                            std::int64_t download_speed_limit) override;
    boost::shared_ptr<upload_stream> open_upload_stream(const response_ptr& open_answer, const request_args& parameters,
                                                        data_stream_callback_ptr callback, std::int64_t file_size,
                                                        std::int64_t speed_limit) override;
    boost::shared_ptr<upload_stream> open_upload_stream(const request_args& parameters,
                                                        data_stream_callback_ptr callback, std::int64_t file_size,
                                                        std::int64_t upload_size, const std::string& digest,
                                                        std::int64_t speed_limit) override;
};

// The retries after a first attempt.
constexpr int retry_count = 10;

// The pause before a retry: 3 + floor(5r / 2^32) seconds for a secure random 32-bit r.
int retry_pause_seconds();

// Sleeps between retries; interruptible. Tests put their own in place; an empty one restores it.
typedef std::function<void(int seconds)> retry_sleeper;
void set_retry_sleeper(retry_sleeper sleeper);

// Runs the operation, retrying as https_client_autoretry does.
template <class Operation>
auto run_with_retries(Operation operation) -> decltype(operation());

// The process-wide client, made from the given settings when there is none.
boost::shared_ptr<https_client_autoretry> get_https_client(const vfs::proxy_settings& proxy,
                                                           const vfs::connection_settings& connection);
// Forgets it; holders of earlier pointers keep using theirs.
void reset_https_client();

// Implementation of the retry loop.
void sleep_before_retry();

template <class Operation>
auto run_with_retries(Operation operation) -> decltype(operation()) {
    for (int left = retry_count;; --left) {
        try {
            return operation();
        } catch (const vfs::transport_exception&) {
            if (left == 0)
                throw;
        } catch (const vfs::folder_busy_exception&) {
            if (left == 0)
                throw;
        } catch (const vfs::too_many_connections_exception&) {
            if (left == 0)
                throw;
        }
        sleep_before_retry();
    }
}

} // namespace https

} // namespace vfs_quillmere::transport
