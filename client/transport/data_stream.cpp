// The chunk wrapper of the transfer callback.
#include "client/transport/data_stream.h"

#include <utility>

namespace vfs_quillmere::transport {

data_stream_callback_chunk_wrapper::data_stream_callback_chunk_wrapper(data_stream_callback_ptr file_callback,
                                                                       std::int64_t chunk_base,
                                                                       std::int64_t chunk_length,
                                                                       std::int64_t file_total)
    : file_callback_(std::move(file_callback)), chunk_base_(chunk_base), chunk_length_(chunk_length),
      file_total_(file_total) {}

void data_stream_callback_chunk_wrapper::on_download_progress(std::int64_t, std::int64_t) {}

void data_stream_callback_chunk_wrapper::on_upload_progress(std::int64_t total, std::int64_t done) {
    if (!file_callback_)
        return;
    // Whole percent of the chunk, scaled to its length: the file's progress moves in steps of at
    // most a hundredth of a chunk.
    const std::int64_t portion = total > 0 ? ((done * 100) / total) * chunk_length_ / 100 : 0;
    file_callback_->on_upload_progress(file_total_, chunk_base_ + portion);
}

bool data_stream_callback_chunk_wrapper::on_error(int operation, std::exception_ptr failure) {
    return file_callback_ ? file_callback_->on_error(operation, std::move(failure)) : false;
}

bool data_stream_callback_chunk_wrapper::is_cancelled() {
    return file_callback_ ? file_callback_->is_cancelled() : false;
}

} // namespace vfs_quillmere::transport
