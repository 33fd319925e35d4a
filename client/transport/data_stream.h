// The stream interfaces of the transport and the progress, question and cancellation callback of a transfer.
#pragma once

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <exception>

namespace vfs_quillmere::transport {

// What a transfer reports to, asks and polls while it runs.
class data_stream_callback {
public:
    virtual ~data_stream_callback() = default;
    virtual void on_download_progress(std::int64_t total, std::int64_t done) = 0;
    virtual void on_upload_progress(std::int64_t total, std::int64_t done) = 0;
    // True when the failed step is to be tried again.
    virtual bool on_error(int operation, std::exception_ptr failure) = 0;
    // True when the transfer is to stop.
    virtual bool is_cancelled() = 0;
};

typedef boost::shared_ptr<data_stream_callback> data_stream_callback_ptr;

// A transfer that can be ended early.
class data_stream {
public:
    virtual ~data_stream() = default;
    virtual void close() = 0;
};

// A transfer whose answer is read.
class download_stream : public data_stream {
public:
    // Up to size bytes of the answer; 0 at its end.
    virtual std::size_t read(void* buffer, std::size_t size) = 0;
    // The rest of the answer in one block.
    virtual void read_all(boost::shared_array<char>& data, std::size_t& size) = 0;
};

// Relays the upload progress of one chunk request as progress of the whole file, and passes
// questions and cancellation to the file's callback.
class data_stream_callback_chunk_wrapper : public data_stream_callback {
public:
    data_stream_callback_chunk_wrapper(data_stream_callback_ptr file_callback, std::int64_t chunk_base,
                                       std::int64_t chunk_length, std::int64_t file_total);

    void on_download_progress(std::int64_t total, std::int64_t done) override;
    void on_upload_progress(std::int64_t total, std::int64_t done) override;
    bool on_error(int operation, std::exception_ptr failure) override;
    bool is_cancelled() override;

private:
    data_stream_callback_ptr file_callback_;
    std::int64_t chunk_base_;
    std::int64_t chunk_length_;
    std::int64_t file_total_;
};

} // namespace vfs_quillmere::transport
