// The handle pool, the process-wide instance with libcurl's global set-up, and the byte queue.
#include "client/transport/curl_cache.h"

#include "client/transport/exceptions.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vfs_quillmere::transport::https {

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

curl_descriptor::curl_descriptor(std::int64_t stamp) : stamp_(stamp), handle_(curl_easy_init()) {}

// The copy starts unlocked, whatever the other's lock; the stamp and the failure mark are carried
// over.
curl_descriptor::curl_descriptor(const curl_descriptor& other)
    : stamp_(other.stamp_), handle_(curl_easy_init()), failed_(other.failed_) {}

curl_descriptor::~curl_descriptor() {
    if (handle_)
        curl_easy_cleanup(handle_);
}

// The flag is plain and has no guard of its own; the cache calls lock() and unlock() with its
// mutex held.
void curl_descriptor::lock() {
    if (locked_)
        throw curl_descriptor_exception();
    locked_ = true;
}

void curl_descriptor::unlock(std::int64_t now) {
    if (!locked_)
        throw curl_descriptor_exception();
    locked_ = false;
    stamp_ = now;
}

CURL* curl_descriptor::get_handle() const {
    if (!locked_)
        throw curl_descriptor_exception();
    return handle_;
}

curl_descriptor_cache::curl_descriptor_cache(std::function<std::int64_t()> clock) : clock_(std::move(clock)) {}

curl_descriptor_cache::~curl_descriptor_cache() = default;

// A std::list keeps its elements in place, so the pointer given out stays valid while other
// descriptors are added or erased.
curl_descriptor* curl_descriptor_cache::acquire() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    for (curl_descriptor& d : descriptors_) {
        if (!d.is_locked()) {
            d.lock();
            return &d;
        }
    }
    descriptors_.emplace_back(clock_());
    curl_descriptor& made = descriptors_.back();
    // curl_easy_init may give null; such an entry is taken out again before the throw, so it does
    // not stay in the pool.
    if (!made.has_handle() || made.is_locked()) {
        descriptors_.pop_back();
        throw curl_descriptor_exception();
    }
    made.lock();
    return &made;
}

void curl_descriptor_cache::release(curl_descriptor* descriptor, bool force) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    const std::int64_t now = clock_();
    // Unlocking comes before the sweep, so the released descriptor is judged as well: its age is
    // 0, and it stays unless it is failed or force is set. An idle one stamped 100 survives a
    // sweep at 110 and goes at 111.
    if (descriptor)
        descriptor->unlock(now);
    for (auto it = descriptors_.begin(); it != descriptors_.end();) {
        if (!it->is_locked() && (force || now - it->stamp() > 10 || it->is_failed()))
            it = descriptors_.erase(it);
        else
            ++it;
    }
}

void curl_descriptor_cache::mark_failed(curl_descriptor* descriptor) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (descriptor)
        descriptor->set_failed();
}

std::size_t curl_descriptor_cache::size() const {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return descriptors_.size();
}

namespace {

// libcurl's global state lives exactly as long as the process-wide cache: set up before the cache
// is made, cleaned up after its handles are gone.
struct process_cache {
    process_cache() {
        curl_global_init(CURL_GLOBAL_ALL);
        cache.reset(new curl_descriptor_cache());
    }
    ~process_cache() {
        // Easy handles have to be cleaned up before curl_global_cleanup, hence this order.
        cache.reset();
        curl_global_cleanup();
    }
    boost::shared_ptr<curl_descriptor_cache> cache;
};

process_cache& the_process_cache() {
    // Built at the first call, so a static initialiser elsewhere that asks for the cache early
    // still finds it made.
    static process_cache instance;
    return instance;
}

// Made while the library loads, as libcurl's global set-up is not safe against other threads.
const bool cache_made_at_load = (the_process_cache(), true);

} // namespace

boost::shared_ptr<curl_descriptor_cache> get_curl_descriptor_cache() { return the_process_cache().cache; }

curl_queue::~curl_queue() = default;

// Called with the mutex held and n above the capacity. The bytes are laid out from the start of
// the new ring, so head_ goes back to 0.
void curl_queue::grow(std::size_t n) {
    boost::shared_array<char> bigger(new char[n]);
    copy_out(bigger.get(), size_);
    buffer_ = bigger;
    capacity_ = n;
    head_ = 0;
}

// Both copies leave size_ and head_ to the caller except copy_out, which reads from head_ on.
void curl_queue::copy_in(const char* data, std::size_t n) {
    // With capacity 16, head_ 10 and size_ 4, the tail is 14: of 4 new bytes two go to 14 and 15,
    // and two wrap to 0 and 1. The caller has made sure of the room.
    const std::size_t tail = (head_ + size_) % capacity_;
    const std::size_t first = std::min(n, capacity_ - tail);
    std::memcpy(buffer_.get() + tail, data, first);
    std::memcpy(buffer_.get(), data + first, n - first);
}

void curl_queue::copy_out(char* buffer, std::size_t n) {
    if (n == 0)
        return;
    const std::size_t first = std::min(n, capacity_ - head_);
    std::memcpy(buffer, buffer_.get() + head_, first);
    std::memcpy(buffer + first, buffer_.get(), n - first);
}

// The two sides cannot wait for each other: a push waits only while more than three quarters of
// the ring is full, and that covers the largest pop so far, since the ring holds four of them.
std::size_t curl_queue::push(const void* data, std::size_t n) {
    boost::unique_lock<boost::mutex> lock(mutex_);
    if (capacity_ < 4 * n)
        grow(4 * n);
    while (capacity_ - size_ < n) {
        if (closed_)
            return 0;
        wanted_space_ = n;
        space_available_.wait(lock);
    }
    wanted_space_ = 0;
    if (closed_)
        return 0;
    if (n)
        copy_in(static_cast<const char*>(data), n);
    size_ += n;
    // The reader is woken only once what it waits for is there.
    if (wanted_data_ != 0 && size_ >= wanted_data_)
        data_available_.notify_all();
    return n;
}

std::size_t curl_queue::pop(void* buffer, std::size_t n) {
    boost::unique_lock<boost::mutex> lock(mutex_);
    if (capacity_ < 4 * n) {
        grow(4 * n);
        // A larger ring may give a waiting writer the room it lacks, although no byte has been
        // taken yet.
        space_available_.notify_all();
    }
    while (size_ < n && !closed_) {
        wanted_data_ = n;
        data_available_.wait(lock);
    }
    wanted_data_ = 0;
    // While the queue is open, n bytes are there by now. Closed with 3 bytes left, a pop of 8
    // gives 3 and the next one 0.
    const std::size_t m = closed_ ? std::min(size_, n) : n;
    copy_out(static_cast<char*>(buffer), m);
    if (m != 0) {
        head_ = (head_ + m) % capacity_;
        size_ -= m;
    }
    // An empty ring starts over at 0, so the next piece is stored without wrapping.
    if (size_ == 0)
        head_ = 0;
    if (wanted_space_ != 0 && capacity_ - size_ >= wanted_space_)
        space_available_.notify_all();
    return m;
}

void curl_queue::close() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    closed_ = true;
    data_available_.notify_all();
    space_available_.notify_all();
}

void curl_queue::reserve(std::size_t n) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (capacity_ < n)
        grow(n);
}

std::size_t curl_queue::capacity() const {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return capacity_;
}

std::size_t curl_queue::size() const {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return size_;
}

bool curl_queue::is_closed() const {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return closed_;
}

} // namespace vfs_quillmere::transport::https
