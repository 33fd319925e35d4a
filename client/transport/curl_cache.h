// The pool of reusable libcurl handles and the byte pipe between a stream and its transfer thread.
#pragma once

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>

typedef void CURL;

namespace vfs_quillmere::transport::https {

// Seconds since 1970 of the system clock.
std::int64_t now_seconds();

// One pooled easy handle. Never shared: a copy gets an easy handle of its own.
class curl_descriptor {
public:
    explicit curl_descriptor(std::int64_t stamp);
    curl_descriptor(const curl_descriptor& other);
    curl_descriptor& operator=(const curl_descriptor&) = delete;
    ~curl_descriptor();

    // curl_descriptor_exception when already locked.
    void lock();
    // curl_descriptor_exception when not locked; stamps the release time.
    void unlock(std::int64_t now);
    // The handle; curl_descriptor_exception when not locked.
    CURL* get_handle() const;

    bool is_locked() const { return locked_; }
    std::int64_t stamp() const { return stamp_; }
    bool has_handle() const { return handle_ != nullptr; }
    bool is_failed() const { return failed_; }
    void set_failed() { failed_ = true; }

private:
    bool locked_ = false;
    std::int64_t stamp_;
    CURL* handle_;
    bool failed_ = false;
};

// Keeps easy handles, with their connections and TLS state, for the next request. Handles idle for
// more than ten seconds, or whose transfer failed, are thrown away at the next release.
class curl_descriptor_cache {
public:
    // The clock gives seconds since 1970; tests pass their own.
    explicit curl_descriptor_cache(std::function<std::int64_t()> clock = now_seconds);
    virtual ~curl_descriptor_cache();
    curl_descriptor_cache(const curl_descriptor_cache&) = delete;
    curl_descriptor_cache& operator=(const curl_descriptor_cache&) = delete;

    // The first unlocked descriptor, or a new one; locked for the caller.
    curl_descriptor* acquire();
    // Unlocks and stamps the descriptor (when given), then drops every unlocked descriptor that is
    // failed, idle for more than ten seconds, or any unlocked one when forced.
    void release(curl_descriptor* descriptor, bool force);
    // Marks the descriptor's handle as failed, so that its release destroys it.
    void mark_failed(curl_descriptor* descriptor);

    std::size_t size() const;

private:
    std::function<std::int64_t()> clock_;
    std::list<curl_descriptor> descriptors_;
    mutable boost::mutex mutex_;
};

// The process-wide cache; libcurl is initialised before it is made and cleaned up after it goes.
boost::shared_ptr<curl_descriptor_cache> get_curl_descriptor_cache();

// The byte pipe between one producer and one consumer. Its buffer holds at least four pieces of
// the largest size asked for, so both sides overlap.
class curl_queue {
public:
    curl_queue() = default;
    virtual ~curl_queue();
    curl_queue(const curl_queue&) = delete;
    curl_queue& operator=(const curl_queue&) = delete;

    // Stores all n bytes (waiting for room) and answers n, or 0 when the queue is closed.
    std::size_t push(const void* data, std::size_t n);
    // Takes n bytes (waiting for them), or what is left once the queue is closed (0 at the end).
    std::size_t pop(void* buffer, std::size_t n);
    // Wakes both sides; from now on pushes answer 0 and pops drain what is left.
    void close();
    // Grows the buffer to at least n bytes.
    void reserve(std::size_t n);

    std::size_t capacity() const;
    std::size_t size() const;
    bool is_closed() const;

private:
    void grow(std::size_t n);
    void copy_in(const char* data, std::size_t n);
    void copy_out(char* buffer, std::size_t n);

    // A ring: the bytes start at head_ and wrap at the capacity, so taking them moves nothing.
    boost::shared_array<char> buffer_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    // What a waiting side needs before waking is worth it (0 when no side waits).
    std::size_t wanted_data_ = 0;
    std::size_t wanted_space_ = 0;
    bool closed_ = false;
    mutable boost::mutex mutex_;
    boost::condition_variable data_available_;
    boost::condition_variable space_available_;
};

} // namespace vfs_quillmere::transport::https
