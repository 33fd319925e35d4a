// Upload streams: buffers, chunk requests and their retries, the service's options and the close request.
#include "client/transport/upload_stream.h"

#include "client/cloud/exceptions.h"
#include "client/transport/exceptions.h"
#include "client/transport/https_client.h"
#include "client/transport/json_parser.h"
#include "client/transport/protocol.h"
#include "client/transport/request_execution.h"
#include "client/vfs/session_holder.h"
#include "utils/exceptions.h"
#include "utils/filesystem/filesystem.h"

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <limits>
#include <memory>

namespace vfs_quillmere::transport::https {

namespace {

// The failures after which a chunk is sent again within its series of eleven attempts.
bool retried_in_series(const std::exception_ptr& failure) {
    // An exception_ptr does not reveal its type, so the failure is thrown again and sorted by the
    // handlers. It must not be null; upload_chunk() passes what it has just caught.
    try {
        std::rethrow_exception(failure);
    } catch (const vfs_quillmere::http_server_on_maintenance_exception&) {
        return true;
    } catch (const vfs::too_many_connections_exception&) {
        return true;
    } catch (const vfs::folder_busy_exception&) {
        return true;
    } catch (const curl_exception2&) {
        return true;
    } catch (const vfs_quillmere::http_error_code_exception& e) {
        // Of the HTTP codes that reach this handler only 400 gets another attempt; a 500 ends the
        // series at once.
        return e.get_code() == 400;
    } catch (...) {
        return false;
    }
}

// The failures the caller is asked about once a series has not carried the chunk.
bool put_to_caller(const std::exception_ptr& failure) {
    // This list is kept apart from the one above: a type may be repeated within a series and still
    // end the chunk without a question, since whatever is not named here falls to the last
    // handler.
    try {
        std::rethrow_exception(failure);
    } catch (const vfs::couldnt_connect_to_server_exception&) {
        return true;
    } catch (const vfs::server_on_maintenance_exception&) {
        return true;
    } catch (const vfs::too_many_connections_exception&) {
        return true;
    } catch (const vfs::folder_busy_exception&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// ---- big_buffer ----------------------------------------------------------------------------------

big_buffer::~big_buffer() = default;

// Tries a file first and falls back to memory, so the capacity is known only after this call.
// write_part() reads it to decide when a chunk is full, and a memory buffer therefore makes
// smaller chunks: 20971520 bytes instead of 104857600.
unsigned big_buffer::open(const win::path& directory) {
    using namespace utils::filesystem;
    capacity_ = chunk_limit;
    for (;;) {
        try {
            file_.open(directory / unique_temp_name("tmp"), file_read | file_write | file_delete_on_close | file_create_new);
            return capacity_;
        } catch (const utils::item_already_exists_exception&) {
            // The name is taken, which says nothing about the folder itself, so another name is
            // tried. Other standard exceptions leave the loop for the memory buffer.
            continue;
        } catch (const std::exception&) {
            break;
        }
    }
    capacity_ = memory_buffer_capacity;
    memory_.reset(new char[capacity_]);
    return capacity_;
}

unsigned big_buffer::read(void* destination, unsigned count, unsigned offset) {
    // The offset is compared before the subtraction because the unsigned difference would wrap for
    // an offset past the end. With a capacity of 20971520, 1000 bytes asked at offset 20971000 are
    // cut to 520, and at 20971520 or beyond to 0.
    const unsigned n = offset < capacity_ ? std::min(count, capacity_ - offset) : 0;
    if (memory_) {
        std::copy_n(memory_.get() + offset, n, static_cast<char*>(destination));
        return n;
    }
    // The file has one position shared by reads and writes, so each access seeks first.
    file_.seek(offset, 0);
    return static_cast<unsigned>(file_.read(destination, static_cast<long>(n)));
}

unsigned big_buffer::write(const void* source, unsigned count, unsigned offset) {
    // Cut like a read: bytes past the capacity are dropped and the returned count shows it.
    // Callers keep within the capacity by having write_part() limit what they gather.
    const unsigned n = offset < capacity_ ? std::min(count, capacity_ - offset) : 0;
    if (memory_) {
        std::copy_n(static_cast<const char*>(source), n, memory_.get() + offset);
        return n;
    }
    file_.seek(offset, 0);
    return static_cast<unsigned>(file_.write(source, static_cast<long>(n)));
}

// ---- https_upload_chunk --------------------------------------------------------------------------

https_upload_chunk::https_upload_chunk(const request_context& context, const request_args& parameters, unsigned size,
                                       std::int64_t offset, std::int64_t speed_limit,
                                       data_stream_callback_ptr callback, const std::string& pinned_address,
                                       int pinned_port, const std::string& preferred_server)
    : context_(context), parameters_(parameters), size_(size), offset_(offset), speed_limit_(speed_limit),
      callback_(std::move(callback)), pinned_address_(pinned_address), pinned_port_(pinned_port),
      preferred_server_(preferred_server) {}

https_upload_chunk::~https_upload_chunk() = default;

// Adds this chunk's offset and size to the common parameters and opens the request. write()
// declares the full size_, finish() the bytes written so far.
boost::shared_ptr<https_stream> https_upload_chunk::open_chunk_request(unsigned declared_size) {
    request_args parameters = parameters_;
    parameters.push_back(make_request_arg(param_chunk_offset, offset_, true));
    parameters.push_back(make_request_arg(param_chunk_size, static_cast<std::int64_t>(declared_size), true));
    const int command = context_.connection.UploadMethod == 1 ? command_upload_chunk2 : command_upload_chunk;
    boost::shared_ptr<https_stream> stream =
        open_request(context_.path_prefix, context_.proxy, context_.connection, command, parameters, pinned_address_,
                     pinned_port_, preferred_server_, 0, speed_limit_, static_cast<int>(declared_size), callback_);
    // A request carries its chunk from the first byte, so none can take over once bytes have been
    // counted. This stops a write() after a request broke midway; the whole chunk must be sent
    // again through a new object.
    if (written_ != 0)
        throw stream_exception("Previous chunk not fully uploaded");
    return stream;
}

// The request opens on the first write and its answer is read within the write that completes the
// chunk. A failed write throws and leaves written_ as it was.
void https_upload_chunk::write(const void* bytes, unsigned n) {
    // The sum is made in 64 bits because two unsigned values could wrap and pass the test.
    if (static_cast<std::uint64_t>(written_) + n > size_)
        throw stream_exception("Writing past chunk EOF");
    try {
        if (!stream_)
            stream_ = open_chunk_request(size_);
        stream_->write(bytes, n);
        // The last byte is out, so the answer is due now. The service reports the total it
        // received, and a total other than size_ counts as a failed chunk even though the request
        // itself went through.
        if (written_ + n == size_) {
            boost::shared_array<char> data;
            std::size_t length = 0;
            stream_->read_all(data, length);
            std::string address;
            const int port = stream_->get_server_address(address);
            const response_ptr answer = json_to_response_section(
                length ? std::string(data.get(), length) : std::string(), stream_->get_server_id(), address, port);
            if (boost::lexical_cast<int>(answer->get_value(key_total_written)) != static_cast<std::int64_t>(size_))
                throw stream_exception("Chunk write failed");
        }
    } catch (...) {
        // The broken request is dropped so that finish() does not close it as if it were complete.
        stream_.reset();
        throw;
    }
    written_ += n;
}

void https_upload_chunk::finish() {
    if (stream_) {
        stream_->close();
        stream_.reset();
    }
    // Reached when fewer bytes were written than announced. With nothing written, an empty request
    // of size 0 goes out; a chunk created with size 0 skips this and sends nothing.
    if (written_ < size_) {
        const boost::shared_ptr<https_stream> empty = open_chunk_request(written_);
        char answer[1024];
        // The answer is read to its end and its content ignored, unlike the total checked in
        // write().
        while (empty->read(answer, sizeof answer) != 0) {
        }
        empty->close();
        // The size now matches what was sent, so calling finish() again sends no second request.
        size_ = written_;
    }
}

// ---- https_upload_stream -------------------------------------------------------------------------

https_upload_stream::https_upload_stream(const response_ptr& open_answer, const std::string& path_prefix,
                                         const vfs::proxy_settings& proxy,
                                         const vfs::connection_settings& connection, const request_args& parameters,
                                         data_stream_callback_ptr callback, std::int64_t file_size,
                                         std::int64_t speed_limit)
    : context_{path_prefix, proxy, connection}, parameters_(parameters), speed_limit_(speed_limit),
      file_size_(file_size), callback_(std::move(callback)) {
    read_upload_options(open_answer);
}

https_upload_stream::https_upload_stream(const std::string& path_prefix, const vfs::proxy_settings& proxy,
                                         const vfs::connection_settings& connection, const request_args& parameters,
                                         data_stream_callback_ptr callback, std::int64_t file_size,
                                         std::int64_t upload_size, const std::string& digest,
                                         std::int64_t speed_limit)
    : context_{path_prefix, proxy, connection}, parameters_(parameters), speed_limit_(speed_limit),
      file_size_(file_size), upload_size_(upload_size), callback_(std::move(callback)) {
    open_upload(digest);
}

https_upload_stream::~https_upload_stream() {
    // The chunk thread only ever holds this stream by a plain pointer, so it cannot be the one
    // destroying it; the test keeps a mistake from joining itself.
    if (chunk_thread_ && chunk_thread_->joinable() && chunk_thread_->get_id() != boost::this_thread::get_id()) {
        chunk_thread_->interrupt();
        chunk_thread_->join();
    }
}

// Turns the answer into the state that later chunks and the close request use. The flag
// assignments depend on their order, and errors outside the try blocks go to the constructor's
// caller.
void https_upload_stream::read_upload_options(const response_ptr& answer) {
    pinned_address_ = answer->get_server_address();
    pinned_port_ = answer->get_server_port();
    temp_location_ = answer->get_value(key_temp_location);
    flags_ = upload_plain;
    if (get_response_bool(answer, key_require_compression))
        flags_ = upload_compressed;
    // Hash is added to the mode chosen above, while the next test replaces the word. Compression
    // with a hash gives 0x02 | 0x10 = 0x12, a plain upload with a hash 0x11, and hash-only leaves
    // just 0x10.
    if (get_response_bool(answer, key_require_hash))
        flags_ |= upload_hash;
    if (get_response_bool(answer, key_require_hash_only))
        flags_ = upload_hash;
    try {
        speed_limit_ = get_response_int(answer, key_speed_limit);
    } catch (const std::exception&) {
        // A missing or unreadable limit becomes 0; the value given to the constructor is not kept.
        speed_limit_ = 0;
    }
    try {
        // This must follow the hash-only assignment, which would erase the bit. A missing field
        // leaves the bit unset.
        if (get_response_bool(answer, key_use_same_server))
            flags_ |= upload_same_server;
    } catch (const item_not_found_exception&) {
    }
    try {
        preferred_server_ = answer->get_value(key_preferred_server);
    } catch (const item_not_found_exception&) {
        preferred_server_.clear();
    }
}

// Asks the service for the upload options before any byte is sent. No server is pinned yet, since
// the answer to this request is what supplies the address and port.
void https_upload_stream::open_upload(const std::string& digest) {
    request_args parameters = parameters_;
    parameters.push_back(make_request_arg(param_file_size, upload_size_ != 0 ? upload_size_ : file_size_, false));
    parameters.push_back(make_text_request_arg(param_file_hash, digest, false));
    read_upload_options(execute_json_request(context_, command_open_upload, parameters, "", 0, "", nullptr));
    first_chunk_ = true;
}

// Buffers are made on first need. After the first chunk the swap in write_part() leaves current_
// empty, so the second buffer comes into being with the next bytes and both are reused from then
// on.
boost::shared_ptr<big_buffer> https_upload_stream::current_buffer() {
    if (!current_) {
        auto buffer = boost::make_shared<big_buffer>();
        buffer->open(vfs::get_temp_directory().get());
        current_ = buffer;
    }
    return current_;
}

std::size_t https_upload_stream::write(const void* bytes, std::size_t count) {
    const char* at = static_cast<const char*>(bytes);
    std::size_t left = count;
    while (left > 0) {
        // write_part() counts in unsigned, so a larger size_t is handed over in pieces. It sends a
        // buffer as soon as it is full, so the next call finds room and the loop advances.
        const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(left, std::numeric_limits<unsigned>::max()));
        const unsigned taken = write_part(at, piece, false);
        at += taken;
        left -= taken;
    }
    return count;
}

// Takes as many bytes as the current chunk has room for and returns that number; a full chunk, or
// the final one, goes to the chunk thread. A first write of 30 MiB with a file buffer takes 20 MiB
// and starts a chunk; the second call takes the other 10 MiB, which wait for more bytes or for
// finish().
unsigned https_upload_stream::write_part(const char* bytes, unsigned count, bool final) {
    unsigned limit = first_chunk_ ? first_chunk_limit : chunk_limit;
    if (count != 0)
        limit = std::min(limit, current_buffer()->capacity());
    // The inner minimum keeps the unsigned subtraction from wrapping.
    const unsigned take = std::min(count, limit - std::min(fill_, limit));
    if (take != 0)
        gather(bytes, take);
    // Every chunk goes out full, but the last: a chunk is one request with its own answer and
    // digest on the service's side, and the caller's small writes never wait on the chunk thread.
    if (!final && fill_ < limit)
        return take;
    // Bytes still in gathered_ must reach the buffer before the thread reads it.
    flush_gathered();
    // Waiting here keeps one chunk in flight at a time, so uploaded_ is the right offset for the
    // next one. A failure of the previous chunk is thrown from here, before a new thread could
    // clear it.
    join_chunk_thread();
    const boost::shared_ptr<big_buffer> buffer = current_buffer();
    const unsigned size = fill_;
    // The thread gets its own reference to the buffer and a copy of the size, because current_ and
    // fill_ change below while it runs.
    chunk_thread_ = boost::make_shared<boost::thread>([this, buffer, size] { upload_chunk(buffer, size); });
    first_chunk_ = false;
    if (final)
        join_chunk_thread();
    // The buffer that comes back belonged to the previous chunk, whose thread was joined above, so
    // it can be overwritten while the new chunk is read from the other.
    current_.swap(spare_);
    fill_ = 0;
    return take;
}

void https_upload_stream::gather(const char* bytes, unsigned count) {
    const boost::shared_ptr<big_buffer> buffer = current_buffer();
    if (buffer->in_memory() || count >= gather_size) {
        // Older gathered bytes go first; they lie directly before fill_ in the chunk. For a memory
        // buffer there are none.
        flush_gathered();
        buffer->write(bytes, count, fill_);
    } else {
        // A file buffer takes the caller's small writes in blocks, one call each instead of two
        // per write.
        if (gathered_.size() + count > gather_size)
            flush_gathered();
        gathered_.insert(gathered_.end(), bytes, bytes + count);
    }
    fill_ += count;
}

void https_upload_stream::flush_gathered() {
    if (gathered_.empty())
        return;
    const unsigned count = static_cast<unsigned>(gathered_.size());
    // fill_ already counts the gathered bytes, so their block starts at fill_ - count: with fill_
    // at 3000000 and 1000 bytes gathered, at 2999000.
    current_buffer()->write(gathered_.data(), count, fill_ - count);
    gathered_.clear();
}

// Ends the wait for the chunk thread and hands its failure to the caller. The stored failure is
// not cleared here, so later calls throw it again.
void https_upload_stream::join_chunk_thread() {
    if (chunk_thread_ && chunk_thread_->joinable()) {
        // A thread that joined itself would wait for ever.
        if (chunk_thread_->get_id() == boost::this_thread::get_id())
            throw boost::thread_resource_error();
        chunk_thread_->join();
    }
    chunk_thread_.reset();
    if (stored_failure_)
        std::rethrow_exception(stored_failure_);
}

boost::shared_ptr<https_upload_chunk> https_upload_stream::make_chunk(std::int64_t offset, unsigned size) {
    request_args parameters = parameters_;
    parameters.push_back(make_text_request_arg(param_temp_location, temp_location_, true));
    const data_stream_callback_ptr callback =
        boost::make_shared<data_stream_callback_chunk_wrapper>(callback_, offset, size, file_size_);
    const bool pinned = (flags_ & upload_same_server) != 0;
    return boost::make_shared<https_upload_chunk>(context_, parameters, size, offset, speed_limit_, callback,
                                                  pinned ? pinned_address_ : std::string(), pinned ? pinned_port_ : 0,
                                                  preferred_server_);
}

// Sends the whole buffer as one new request. The offset is uploaded_, which moves only after
// finish() succeeds, so a repeated chunk starts at the same place in the file.
void https_upload_stream::send_chunk(big_buffer& buffer, unsigned size) {
    boost::this_thread::interruption_point();
    const boost::shared_ptr<https_upload_chunk> chunk = make_chunk(uploaded_, size);
    if (!chunk)
        throw stream_exception("Can't start chunk");
    const std::unique_ptr<char[]> piece(new char[chunk_piece_size]);
    // A chunk of 100000 bytes goes out as 66560 and then 33440. The interruption point in each
    // round lets the destructor stop a long chunk between pieces.
    for (unsigned position = 0; position < size;) {
        boost::this_thread::interruption_point();
        const unsigned n = std::min(chunk_piece_size, size - position);
        buffer.read(piece.get(), n, position);
        chunk->write(piece.get(), n);
        position += n;
    }
    chunk->finish();
    uploaded_ += size;
    failed_ = false;
}

// Runs on the chunk thread. The inner loop is one series of retry_count + 1 attempts; the outer
// loop starts a fresh series when the callback agrees. An interruption is not a std::exception, so
// it passes these handlers and ends the thread.
void https_upload_stream::upload_chunk(boost::shared_ptr<big_buffer> buffer, unsigned size) {
    stored_failure_ = nullptr;
    for (;;) {
        std::exception_ptr failure;
        for (int left = retry_count;; --left) {
            try {
                send_chunk(*buffer, size);
                return;
            } catch (const std::exception&) {
                failure = std::current_exception();
            }
            if (left == 0 || !retried_in_series(failure))
                break;
            // Interruptible: the stream's destructor ends the thread here.
            sleep_before_retry();
        }
        bool again = false;
        if (callback_ && put_to_caller(failure)) {
            // The answer may wait for a person; whatever it raises ends the chunk like the failure.
            try {
                again = callback_->on_error(upload_chunk_operation, failure);
            } catch (const std::exception&) {
                failure = std::current_exception();
            }
        }
        if (!again) {
            // An exception leaving a thread function would end the process, so the failure is kept
            // for join_chunk_thread() to throw on the caller's side.
            stored_failure_ = failure;
            failed_ = true;
            return;
        }
    }
}

response_ptr https_upload_stream::send_close(const request_args& parameters) {
    const bool pinned = (flags_ & upload_same_server) != 0;
    try {
        return run_with_retries([&] {
            return execute_json_request(context_, command_close_upload, parameters,
                                        pinned ? pinned_address_ : std::string(), pinned ? pinned_port_ : 0,
                                        preferred_server_, callback_);
        });
    } catch (const vfs_quillmere::http_error_code_exception& e) {
        // The service refused the position of what it got: the caller starts the transfer over.
        if (e.get_code() == 400)
            throw vfs_quillmere::file_positioning_exception();
        throw;
    }
}

// The close request must come after the last chunk is confirmed. An abort sends nothing and does
// not wait; a chunk still running is stopped by the destructor.
response_ptr https_upload_stream::finish(std::int64_t file_time, std::int64_t file_size, bool abort,
                                         const std::string& digest, int flags) {
    if (failed_ || closed_ || abort) {
        closed_ = true;
        return response_ptr();
    }
    try {
        // A final part with no bytes sends what is buffered and joins the thread, so uploaded_ can
        // be read below. With nothing buffered no chunk request is made.
        write_part(nullptr, 0, true);
    } catch (const vfs::server_on_maintenance_exception&) {
        throw;
    } catch (const vfs::too_many_connections_exception&) {
        throw;
    } catch (const vfs::folder_busy_exception&) {
        throw;
    } catch (const vfs::algorithm_cancel_exception&) {
        // A cancellation stays one: turned into a transfer failure it would be offered for a retry.
        throw;
    } catch (const std::exception& e) {
        // The types rethrown above keep their identity for the caller; other standard exceptions
        // become one fatal type that carries only the message.
        throw vfs_quillmere::fatal_transfer_exception(e.what());
    }

    request_args parameters = parameters_;
    // A size of 0 stands for the bytes sent only when they went as they are: a deflated stream's
    // length is never the file's size, so an empty file commits 0 under every option.
    const bool sent_as_is = (flags & upload_compressed) == 0;
    // close() passes 0, so after 5000 plain bytes it reports 5000.
    parameters.push_back(
        make_request_arg(param_file_size, file_size == 0 && sent_as_is ? uploaded_ : file_size, false));
    // A word of 0x10 alone skips both fields: the close then names the content by its digest and
    // no temporary location.
    if (flags & (upload_plain | upload_compressed)) {
        parameters.push_back(make_request_arg(param_file_compressed, (flags & upload_compressed) ? 1 : 0, false));
        parameters.push_back(make_text_request_arg(param_temp_location, temp_location_, false));
    }
    if (flags & upload_hash)
        parameters.push_back(make_text_request_arg(param_file_hash, digest, false));
    if (file_time > 0)
        parameters.push_back(make_request_arg(param_file_time, file_time, false));
    return send_close(parameters);
}

void https_upload_stream::close() { finish(0, 0, false, std::string(), upload_plain); }

void https_upload_stream::abort() { finish(0, 0, true, std::string(), upload_plain); }

response_ptr https_upload_stream::commit(std::int64_t file_time, std::int64_t file_size, const std::string& digest,
                                         int flags) {
    return finish(file_time, file_size, false, digest, flags);
}

response_ptr https_upload_stream::close_with_time(std::int64_t file_time) {
    return finish(file_time, 0, false, std::string(), upload_plain);
}

} // namespace vfs_quillmere::transport::https
