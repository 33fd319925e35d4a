// The transfer speed limit shared by every process of the user, and the download and upload contexts under it.
#pragma once
// Each direction keeps one limit and the number of its transfers in the transfer block; every
// counted transfer gives libcurl its share (the limit over the count, at most 20), renewed every
// five seconds.

#include "client/transport/curl_context.h"

#include <cstdint>

namespace vfs_quillmere::transport::https {

// The first 32 bytes of the transfer block.
struct http_stream_settings {
    std::uint64_t upload_limit = 0;        // bytes per second for all uploads; 0 = none
    std::uint64_t download_limit = 0;      // bytes per second for all downloads; 0 = none
    std::uint64_t upload_transfers = 0;    // counted upload contexts alive
    std::uint64_t download_transfers = 0;  // counted download contexts alive
};
static_assert(sizeof(http_stream_settings) == 32);

// Copies of the record under the block's mutex. The session holder must keep the block: without it
// the named-object failure passes; a view that cannot be mapped raises stream_exception.
http_stream_settings load_http_stream_settings();
void store_http_stream_settings(const http_stream_settings& settings);

// A cached context counted in the shared limit of its direction while it lives.
class curl_context_speed_limit : public curl_context_cached {
public:
    curl_context_speed_limit(std::string error_marker, std::string server_id_header, data_stream_callback_ptr callback,
                             bool is_upload, std::int64_t own_limit);
    ~curl_context_speed_limit() override;

    // Every progress report: renews the share at most every five seconds.
    void update_transfer_rate(double dltotal, double dlnow, double ultotal, double ulnow) override;

    bool is_counted() const { return counted_; }
    // The share last given to libcurl in the context's direction.
    std::int64_t applied_limit() const { return is_upload_ ? applied_send_limit_ : applied_receive_limit_; }

private:
    bool counted_ = false;
    bool is_upload_;
    std::int64_t last_check_ = 0;
    std::int64_t applied_send_limit_ = 0;
    std::int64_t applied_receive_limit_ = 0;
};

// A file download: reports download progress to the data callback.
class curl_context_download : public curl_context_speed_limit {
public:
    curl_context_download(std::string error_marker, std::string server_id_header, data_stream_callback_ptr callback,
                          const vfs::connection_settings& connection, std::int64_t download_limit);
    void on_progress(double dltotal, double dlnow, double ultotal, double ulnow) override;

private:
    vfs::connection_settings connection_;
};

// An upload chunk: reports upload progress and, when asked, writes one speed statistics line.
class curl_context_upload : public curl_context_speed_limit {
public:
    curl_context_upload(std::string error_marker, std::string server_id_header, data_stream_callback_ptr callback,
                        const vfs::connection_settings& connection, std::int64_t upload_limit);
    void on_progress(double dltotal, double dlnow, double ultotal, double ulnow) override;
    void update_transfer_rate(double dltotal, double dlnow, double ultotal, double ulnow) override;

private:
    vfs::connection_settings connection_;
    bool statistics_written_ = false;
};

} // namespace vfs_quillmere::transport::https
