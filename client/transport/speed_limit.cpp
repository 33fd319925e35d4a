// The shared speed-limit record and the download and upload contexts.
#include "client/transport/speed_limit.h"

#include "client/transport/exceptions.h"
#include "client/vfs/object_names.h"
#include "utils/interprocess/named_mutex.h"
#include "utils/interprocess/named_shared_memory.h"
#include "utils/logger.h"

#include <boost/numeric/conversion/cast.hpp>
#include <curl/curl.h>

#include <cstring>
#include <sstream>

namespace vfs_quillmere::transport::https {

namespace {

using utils::interprocess::named_mutex;
using utils::interprocess::named_shared_memory;

// Holds the block's mutex for one load, change and store.
class record_lock {
public:
    // The comma operator makes ensure_object_names run before the mutex name is read; swapping the
    // two would read the name too early.
    record_lock() : mutex_((vfs::ensure_object_names(), vfs::transfer_block_mutex_name), utils::interprocess::open_only) {
        mutex_.lock();
    }
    ~record_lock() { mutex_.unlock(); }
    // A copy would unlock the same mutex a second time when it goes.
    record_lock(const record_lock&) = delete;
    record_lock& operator=(const record_lock&) = delete;

private:
    named_mutex mutex_;
};

// The caller must hold a record_lock. It is not taken here because a count is changed by load,
// change and store under one lock; with a lock for each step, two processes could read the same
// count and one change would be lost.
http_stream_settings load_locked() {
    named_shared_memory block(vfs::transfer_block_name, vfs::transfer_block_size, true, true);
    if (!block.get_buffer())
        throw stream_exception("Load interprocess http stream settings failed: Error mapping view");
    http_stream_settings settings;
    std::memcpy(&settings, block.get_buffer(), sizeof settings);
    return settings;
}

// Writes all four fields, so the record must come from load_locked under the same lock, or the
// other direction's values are overwritten with old ones.
void store_locked(const http_stream_settings& settings) {
    named_shared_memory block(vfs::transfer_block_name, vfs::transfer_block_size, true, false);
    if (!block.get_buffer())
        throw stream_exception("Store interprocess http stream settings failed: Error mapping view");
    std::memcpy(block.get_buffer(), &settings, sizeof settings);
}

// numeric_cast drops the fraction and throws when the value does not fit, where a plain cast would
// be undefined.
std::int64_t to_int64(double value) { return boost::numeric_cast<std::int64_t>(value); }

} // namespace

// The lock ends with the call, so the copy may be out of date as soon as the caller has it.
http_stream_settings load_http_stream_settings() {
    record_lock lock;
    return load_locked();
}

// Replaces the transfer counts along with the limits; a count changed between a caller's load and
// this store is overwritten.
void store_http_stream_settings(const http_stream_settings& settings) {
    record_lock lock;
    store_locked(settings);
}

curl_context_speed_limit::curl_context_speed_limit(std::string error_marker, std::string server_id_header,
                                                   data_stream_callback_ptr callback, bool is_upload,
                                                   std::int64_t own_limit)
    : curl_context_cached(std::move(error_marker), std::move(server_id_header), std::move(callback)),
      is_upload_(is_upload) {
    record_lock lock;
    http_stream_settings settings = load_locked();
    // Both references point into the local copy, so the same lines serve either direction, and
    // nothing reaches the block before store_locked.
    std::uint64_t& limit = is_upload_ ? settings.upload_limit : settings.download_limit;
    std::uint64_t& transfers = is_upload_ ? settings.upload_transfers : settings.download_transfers;
    // With no limit of its own and none in force the context stays uncounted. With own_limit 0
    // while 1000 is in force it is counted, and the shared limit becomes 0.
    if (own_limit != 0 || limit != 0) {
        ++transfers;
        // The newest transfer's limit holds for the whole direction, no limit included.
        limit = static_cast<std::uint64_t>(own_limit);
        store_locked(settings);
        counted_ = true;
    }
}

// Takes back the count but leaves the limit, which stays in force for later transfers even when
// the count reaches 0.
curl_context_speed_limit::~curl_context_speed_limit() {
    if (!counted_)
        return;
    // An exception that leaves a destructor ends the process, so a failure to reach the block is
    // dropped here.
    try {
        record_lock lock;
        http_stream_settings settings = load_locked();
        std::uint64_t& transfers = is_upload_ ? settings.upload_transfers : settings.download_transfers;
        // The count is unsigned: taking 1 from 0 would wrap to a huge number.
        if (transfers > 0)
            --transfers;
        store_locked(settings);
    } catch (...) {
    }
}

void curl_context_speed_limit::update_transfer_rate(double, double, double, double) {
    if (!counted_)
        return;
    // The comparison is on whole seconds: after a check at 100, a report at 105 returns and one at
    // 106 goes on.
    const std::int64_t now = now_seconds();
    if (now - last_check_ <= 5)
        return;
    // Stamped before the load, so a load that throws also waits for the next interval.
    last_check_ = now;
    const http_stream_settings settings = load_http_stream_settings();
    std::uint64_t divisor = is_upload_ ? settings.upload_transfers : settings.download_transfers;
    if (divisor == 0)
        divisor = 1;
    // 30 transfers under a limit of 1,000,000 get 50,000 each, so beyond 20 transfers the shares
    // add up to more than the limit.
    if (divisor > 20)
        divisor = 20;
    // A limit of 1,000,000 over 3 transfers gives 333,333. A limit of 0 gives 0, which libcurl
    // reads as unlimited, so running transfers are released once a newer one lifts the limit.
    const std::int64_t share =
        static_cast<std::int64_t>((is_upload_ ? settings.upload_limit : settings.download_limit) / divisor);
    std::int64_t& applied = is_upload_ ? applied_send_limit_ : applied_receive_limit_;
    if (share == applied)
        return;
    applied = share;
    if (CURL* handle = get_handle())
        curl_easy_setopt(handle, is_upload_ ? CURLOPT_MAX_SEND_SPEED_LARGE : CURLOPT_MAX_RECV_SPEED_LARGE,
                         static_cast<curl_off_t>(share));
}

curl_context_download::curl_context_download(std::string error_marker, std::string server_id_header,
                                             data_stream_callback_ptr callback,
                                             const vfs::connection_settings& connection, std::int64_t download_limit)
    : curl_context_speed_limit(std::move(error_marker), std::move(server_id_header), std::move(callback), false,
                               download_limit),
      connection_(connection) {}

void curl_context_download::on_progress(double dltotal, double dlnow, double ultotal, double ulnow) {
    curl_context_speed_limit::on_progress(dltotal, dlnow, ultotal, ulnow);
    if (data_stream_callback_ptr callback = get_callback())
        callback->on_download_progress(to_int64(dltotal), to_int64(dlnow));
}

curl_context_upload::curl_context_upload(std::string error_marker, std::string server_id_header,
                                         data_stream_callback_ptr callback, const vfs::connection_settings& connection,
                                         std::int64_t upload_limit)
    : curl_context_speed_limit(std::move(error_marker), std::move(server_id_header), std::move(callback), true,
                               upload_limit),
      connection_(connection) {}

void curl_context_upload::on_progress(double dltotal, double dlnow, double ultotal, double ulnow) {
    curl_context_speed_limit::on_progress(dltotal, dlnow, ultotal, ulnow);
    if (data_stream_callback_ptr callback = get_callback())
        callback->on_upload_progress(to_int64(ultotal), to_int64(ulnow));
}

// The share is renewed first, whether or not statistics are wanted.
void curl_context_upload::update_transfer_rate(double dltotal, double dlnow, double ultotal, double ulnow) {
    curl_context_speed_limit::update_transfer_rate(dltotal, dlnow, ultotal, ulnow);
    // The total must be known: while it is 0, done and total are equal although nothing has been
    // sent. A line is due when both show the same non-zero size.
    if (statistics_written_ || !connection_.SpeedStatistics || connection_.SpeedStatisticsLogPath.empty() ||
        ultotal == 0 || ulnow != ultotal)
        return;
    CURL* handle = get_handle();
    char* address = nullptr;
    curl_off_t speed = 0;
    // The address belongs to the handle and must not be freed. When a query fails the flag stays
    // false, so a later report of the full size tries again.
    if (!handle || curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &address) != CURLE_OK || !address ||
        curl_easy_getinfo(handle, CURLINFO_SPEED_UPLOAD_T, &speed) != CURLE_OK)
        return;
    std::ostringstream line;
    line << utils::logger::get_time_string() << "upload_file_chunk: size=" << to_int64(ultotal)
         << " bytes: speed=" << static_cast<std::int64_t>(speed) << " bytes/sec: IP=" << address << "\n";
    utils::logger logger(win::path(connection_.SpeedStatisticsLogPath), std::string(), true);
    logger.write(line.str());
    // libcurl can report the full size more than once; the flag keeps it to one line for the
    // context.
    statistics_written_ = true;
}

} // namespace vfs_quillmere::transport::https
