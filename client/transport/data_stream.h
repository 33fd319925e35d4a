// The stream interfaces of the transport and the progress, question and cancellation callback of a transfer.
#pragma once

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <exception>
#include <string>

namespace vfs_quillmere::transport {

class request_response;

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

// A file written to the service: the bytes go out in chunks, and the end of the upload either
// commits them (its answer describes the stored file) or abandons them.
class upload_stream : public data_stream {
public:
    // Takes every byte (the answer is always count); a chunk that failed for good is raised here.
    virtual std::size_t write(const void* bytes, std::size_t count) = 0;
    // Ends the upload without committing it.
    virtual void abort() = 0;
    // Commits what was written; size 0 means the bytes written. Empty after an abort or a failed chunk.
    virtual boost::shared_ptr<request_response> commit(std::int64_t file_time, std::int64_t file_size,
                                                       const std::string& digest, int flags) = 0;
    virtual boost::shared_ptr<request_response> close_with_time(std::int64_t file_time) = 0;
    // What the service asked for: the upload flag word.
    virtual int get_flags() = 0;
    virtual boost::shared_ptr<request_response> finish(std::int64_t file_time, std::int64_t file_size, bool abort,
                                                       const std::string& digest, int flags) = 0;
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
