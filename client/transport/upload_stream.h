// Upload streams: chunk buffers, chunk requests on a chunk thread, the service's upload options and the commit.
#pragma once
// An upload opens with the service's options (where its chunks gather, whether the bytes come
// deflated, whether a digest is wanted, how fast and to which server chunks go). The caller writes
// the file's bytes; they gather in a large buffer (a self-deleting temporary file, or memory when
// none can be made) and each full buffer goes out as one chunk request on a thread of its own
// while the caller fills the other buffer. The first chunk is at most 20 MiB, later ones 100 MiB.
// A failed chunk is sent again whole at its own offset; the commit sends the last chunk and the
// close request. Memory stays bounded by two buffers whatever the file's size.

#include "client/transport/data_stream.h"
#include "client/transport/request_opening.h"
#include "client/transport/request_response.h"
#include "utils/filesystem/file.h"

#include <boost/shared_array.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace vfs_quillmere::transport::https {

// The upload flag word: what the caller writes and what the close request says.
constexpr int upload_plain = 0x01;        // the file's bytes as they are
constexpr int upload_compressed = 0x02;   // the file's bytes as one zlib stream
constexpr int upload_hash = 0x10;         // the MD5 of the raw bytes goes with the close
constexpr int upload_same_server = 0x20;  // chunks and close go to the server that opened the upload

constexpr unsigned first_chunk_limit = 20971520;  // 20 MiB
constexpr unsigned chunk_limit = 104857600;       // 100 MiB
constexpr unsigned memory_buffer_capacity = 20971520;
constexpr unsigned chunk_piece_size = 66560;      // a chunk is read back from its buffer in these pieces
constexpr unsigned gather_size = 1048576;         // small writes reach a file buffer in blocks of this size

// The operation code a chunk thread asks the caller's callback about.
constexpr int upload_chunk_operation = 8;

// One chunk's bytes: a temporary file that deletes itself on close, or memory when no file can be
// made in the folder.
class big_buffer {
public:
    big_buffer() = default;
    virtual ~big_buffer();
    big_buffer(const big_buffer&) = delete;
    big_buffer& operator=(const big_buffer&) = delete;

    // Answers the capacity: 100 MiB backed by a file, 20 MiB in memory.
    unsigned open(const win::path& directory);
    // At most count bytes, cut at the capacity; answer the bytes moved.
    unsigned read(void* destination, unsigned count, unsigned offset);
    unsigned write(const void* source, unsigned count, unsigned offset);

    unsigned capacity() const { return capacity_; }
    bool in_memory() const { return memory_ != nullptr; }

private:
    unsigned capacity_ = 0;
    boost::shared_array<char> memory_;
    utils::filesystem::file file_;
};

// One chunk request: the bytes are streamed into it as they are written, and the service's count
// of what it received is checked against the chunk's size.
class https_upload_chunk {
public:
    https_upload_chunk(const request_context& context, const request_args& parameters, unsigned size,
                       std::int64_t offset, std::int64_t speed_limit, data_stream_callback_ptr callback,
                       const std::string& pinned_address, int pinned_port, const std::string& preferred_server);
    virtual ~https_upload_chunk();
    https_upload_chunk(const https_upload_chunk&) = delete;
    https_upload_chunk& operator=(const https_upload_chunk&) = delete;

    virtual void write(const void* bytes, unsigned n);
    // Ends the request; a chunk with nothing written sends an empty one.
    virtual void finish();
    virtual std::int64_t get_offset() const { return offset_; }
    virtual unsigned get_size() const { return size_; }
    virtual unsigned get_written() const { return written_; }

private:
    boost::shared_ptr<https_stream> open_chunk_request(unsigned declared_size);

    request_context context_;
    request_args parameters_;
    unsigned size_;
    std::int64_t offset_;
    std::int64_t speed_limit_;
    boost::shared_ptr<https_stream> stream_;
    unsigned written_ = 0;
    data_stream_callback_ptr callback_;
    std::string pinned_address_;
    int pinned_port_;
    std::string preferred_server_;
};

class https_upload_stream : public upload_stream {
public:
    // From an answer that already holds the upload options (the file's creation): no open request.
    https_upload_stream(const response_ptr& open_answer, const std::string& path_prefix,
                        const vfs::proxy_settings& proxy, const vfs::connection_settings& connection,
                        const request_args& parameters, data_stream_callback_ptr callback, std::int64_t file_size,
                        std::int64_t speed_limit);
    // Sends the open request with the size ("file_size": the upload size when not 0) and the digest.
    https_upload_stream(const std::string& path_prefix, const vfs::proxy_settings& proxy,
                        const vfs::connection_settings& connection, const request_args& parameters,
                        data_stream_callback_ptr callback, std::int64_t file_size, std::int64_t upload_size,
                        const std::string& digest, std::int64_t speed_limit);
    // Interrupts a running chunk thread and waits for it; not on the chunk thread itself.
    ~https_upload_stream() override;
    https_upload_stream(const https_upload_stream&) = delete;
    https_upload_stream& operator=(const https_upload_stream&) = delete;

    // Commits with flag word 1 and drops the answer.
    void close() override;
    std::size_t write(const void* bytes, std::size_t count) override;
    void abort() override;
    response_ptr commit(std::int64_t file_time, std::int64_t file_size, const std::string& digest,
                        int flags) override;
    response_ptr close_with_time(std::int64_t file_time) override;
    int get_flags() override { return flags_; }
    // Sends what is buffered, waits for every chunk and sends the close request (the flag word
    // given decides its fields). Empty after an abort or a chunk that failed for good.
    response_ptr finish(std::int64_t file_time, std::int64_t file_size, bool abort, const std::string& digest,
                        int flags) override;

    // The options as read; for the callers' and the tests' eyes.
    const std::string& get_temp_location() const { return temp_location_; }
    std::int64_t get_speed_limit() const { return speed_limit_; }
    const std::string& get_preferred_server() const { return preferred_server_; }
    const std::string& get_pinned_address() const { return pinned_address_; }
    int get_pinned_port() const { return pinned_port_; }
    // Bytes of all chunks the service confirmed; read it after the chunks ended.
    std::int64_t get_uploaded() const { return uploaded_; }

protected:
    void read_upload_options(const response_ptr& answer);
    void open_upload(const std::string& digest);
    unsigned write_part(const char* bytes, unsigned count, bool final);
    // Puts bytes at the end of the current buffer; flush_gathered writes what still waits in memory.
    void gather(const char* bytes, unsigned count);
    void flush_gathered();
    void join_chunk_thread();
    void upload_chunk(boost::shared_ptr<big_buffer> buffer, unsigned size);
    void send_chunk(big_buffer& buffer, unsigned size);
    boost::shared_ptr<https_upload_chunk> make_chunk(std::int64_t offset, unsigned size);
    boost::shared_ptr<big_buffer> current_buffer();
    response_ptr send_close(const request_args& parameters);

    request_context context_;
    request_args parameters_;
    std::int64_t speed_limit_;
    std::int64_t file_size_;
    std::int64_t upload_size_ = 0;
    int flags_ = upload_plain;
    std::string preferred_server_;
    std::string pinned_address_;
    int pinned_port_ = 0;
    std::string temp_location_;
    std::int64_t uploaded_ = 0;
    // Set by the chunk thread and read by the caller before it waits for that thread.
    std::atomic<bool> failed_{false};
    bool closed_ = false;
    bool first_chunk_ = true;
    data_stream_callback_ptr callback_;
    boost::shared_ptr<big_buffer> current_;
    boost::shared_ptr<big_buffer> spare_;
    unsigned fill_ = 0;  // bytes of the current chunk, those still gathered in memory included
    std::vector<char> gathered_;
    boost::shared_ptr<boost::thread> chunk_thread_;
    std::exception_ptr stored_failure_;
};

// The stream the client hands out for every upload; the retry rules live in the chunk thread and
// in the close, which both forms share.
class https_upload_stream_autoretry : public https_upload_stream {
public:
    using https_upload_stream::https_upload_stream;
};

} // namespace vfs_quillmere::transport::https
