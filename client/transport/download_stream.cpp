// Download streams: the request opened at the delivered offset, and the retries around each read.
#include "client/transport/download_stream.h"

#include "client/cloud/exceptions.h"
#include "client/transport/exceptions.h"
#include "client/transport/https_client.h"
#include "client/transport/protocol.h"
#include "client/transport/request_opening.h"

#include <curl/curl.h>

namespace vfs_quillmere::transport::https {

// Reads file content through a request that is opened only when a read finds none in place. The
// constructor just stores what open_at_offset needs later. inner_ holds the current request and
// delivered_ the resume point, which outlives it: a failed read drops the first and keeps the
// second. The retrying class wraps the same reads in run_with_retries, so each new attempt passes
// through the opening step again.
https_download_stream::https_download_stream(const std::string& path_prefix, const vfs::proxy_settings& proxy,
                                             const vfs::connection_settings& connection,
                                             const request_args& parameters, data_stream_callback_ptr,
                                             std::int64_t download_speed_limit)
    : path_prefix_(path_prefix), proxy_(proxy), connection_(connection), parameters_(parameters),
      download_speed_limit_(download_speed_limit) {}

https_download_stream::~https_download_stream() = default;

void https_download_stream::open_at_offset() {
    request_args parameters = parameters_;
    // The offset goes into a copy, because parameters_ serves every reopening and would otherwise
    // collect one offset per request.
    parameters.push_back(make_request_arg(param_offset, static_cast<std::int64_t>(delivered_), true));
    parameters.push_back(make_bool_request_arg(param_inline, true, true));
    inner_ = open_request(path_prefix_, proxy_, connection_, command_download, parameters, "", 0, "",
                          download_speed_limit_, 0, 0, nullptr);
}

void https_download_stream::close() {
    // The request goes first, so that a failing close still leaves the stream without it.
    boost::shared_ptr<https_stream> inner;
    inner.swap(inner_);
    if (inner)
        inner->close();
}

std::size_t https_download_stream::read(void* buffer, std::size_t size) {
    try {
        if (!inner_)
            open_at_offset();
        const std::size_t n = inner_->read(buffer, size);
        // Counted only after the inner read returns: if 4096 bytes were delivered and the next
        // read throws, the new request starts at offset 4096.
        delivered_ += n;
        return n;
    } catch (const curl_exception& e) {
        inner_.reset();
        if (e.get_result() == CURLE_WRITE_ERROR)
            throw vfs_quillmere::download_read_error_exception("Download stream: Read error");
        throw;
    } catch (const std::exception&) {
        inner_.reset();
        throw;
    }
}

void https_download_stream::read_all(boost::shared_array<char>& data, std::size_t& size) {
    try {
        if (!inner_)
            open_at_offset();
        inner_->read_all(data, size);
        // A block that breaks midway adds nothing, so the next attempt fetches it again from its
        // beginning.
        delivered_ += size;
    } catch (const std::exception&) {
        inner_.reset();
        throw;
    }
}

std::size_t https_download_stream_autoretry::read(void* buffer, std::size_t size) {
    // The qualified name bypasses virtual dispatch; a plain read would call this override again
    // without end.
    return run_with_retries([&] { return https_download_stream::read(buffer, size); });
}

void https_download_stream_autoretry::read_all(boost::shared_array<char>& data, std::size_t& size) {
    run_with_retries([&] { https_download_stream::read_all(data, size); });
}

} // namespace vfs_quillmere::transport::https
