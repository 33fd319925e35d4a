// Download streams of file content that survive broken requests by resuming at the bytes already delivered.
#pragma once
// A download stream holds no long request: it opens the file download at the first read and,
// whenever a request breaks, drops it; the next read opens a new one at "offset" = the bytes
// handed out so far, so no byte is delivered twice or lost. The retrying form waits and tries again
// after transport failures, busy folders and too many connections.

#include "client/transport/https_stream.h"

#include <cstdint>
#include <string>

namespace vfs_quillmere::transport::https {

class https_download_stream : public download_stream {
public:
    // The callback is accepted and not kept: the requests of a download report no progress.
    https_download_stream(const std::string& path_prefix, const vfs::proxy_settings& proxy,
                          const vfs::connection_settings& connection, const request_args& parameters,
                          data_stream_callback_ptr callback, std::int64_t download_speed_limit);
    ~https_download_stream() override;

    // Drops the current request; a later read resumes at the same offset.
    void close() override;
    // Up to size bytes of content; 0 at the end of the file. A request whose receiving side was
    // closed (result 23) raises vfs_quillmere::download_read_error_exception.
    std::size_t read(void* buffer, std::size_t size) override;
    void read_all(boost::shared_array<char>& data, std::size_t& size) override;

    std::uint64_t get_delivered() const { return delivered_; }

protected:
    void open_at_offset();

    std::string path_prefix_;
    vfs::proxy_settings proxy_;
    vfs::connection_settings connection_;
    request_args parameters_;
    std::int64_t download_speed_limit_;
    std::uint64_t delivered_ = 0;
    boost::shared_ptr<https_stream> inner_;
};

// The stream the client hands out: each read is tried up to eleven times, 3 to 7 seconds apart.
class https_download_stream_autoretry : public https_download_stream {
public:
    using https_download_stream::https_download_stream;

    std::size_t read(void* buffer, std::size_t size) override;
    void read_all(boost::shared_array<char>& data, std::size_t& size) override;
};

} // namespace vfs_quillmere::transport::https
