// The cloud session: requests with the session id, stream pacing, the local caches and the key.
#include "client/cloud/session.h"

#include "client/cloud/trash.h"
#include "client/transport/curl_cache.h"
#include "client/transport/data_stream.h"
#include "client/transport/https_client.h"
#include "client/vfs/session_holder.h"
#include "utils/filesystem/filesystem.h"

#include <boost/make_shared.hpp>

#include <cstring>
#include <ctime>

namespace vfs_quillmere {

namespace {

// Runs a call the service answers for this session: a refusal of the session it carries means the
// service no longer knows it (expired, or ended there), which is the session failure callers sign
// in again after, not a session that was never started.
template <class Call>
auto for_this_session(Call call) -> decltype(call()) {
    try {
        return call();
    } catch (const vfs::session_not_started_exception& e) {
        // Only the exception type changes; the message is carried over. Any other exception passes
        // through untouched.
        throw session_expired_exception(e.what());
    }
}

} // namespace

// Comparing the owner without holding the mutex is enough: only this thread ever stores its own
// id, so a match proves it already holds the lock. For the same reason count_ needs no atomic
// type, as only the holder touches it.
void recursive_owner_lock::lock() {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load() == self) {
        ++count_;
        return;
    }
    mutex_.lock();
    owner_.store(self);
    count_ = 1;
}

void recursive_owner_lock::unlock() {
    if (--count_ == 0) {
        // The owner is cleared while the mutex is still held. Done after the release, it could
        // wipe out the id of the next thread to take the lock, whose nested lock() would then
        // block on itself.
        owner_.store(std::thread::id());
        mutex_.unlock();
    }
}

// Compares the average opening rate since the mark with the limit. With a mark of time 100 and
// count 10, a call at time 110 with n = 50 and limit 2 sees 40 openings in 10 seconds, a rate of
// 4. That is 2 over the limit, so a download pauses 2 * 200 = 400 ms and an upload 400 * 10 = 4000
// ms. A limit of zero or less means unlimited and leaves the mark alone.
std::int64_t pace_stream_opening(pacing_mark& mark, std::uint64_t n, std::int64_t now, int limit, bool upload) {
    if (limit <= 0)
        return 0;
    if (mark.count > n) {
        // The shared counter wrapped or was made anew by another process.
        n = n - mark.count - 1;
        mark.count = 0;
    }
    const std::int64_t elapsed = now - mark.time;
    // Too short a window is not judged, and its time stays where it was so that openings go on
    // adding up: with a mark at 100, a call at 103 answers 0 and one at 104 is the first to be
    // measured. This also keeps the division below away from zero.
    if (elapsed < 0 || elapsed <= 3)
        return 0;
    const double rate = static_cast<double>(n - mark.count) / static_cast<double>(elapsed);
    std::int64_t pause = 0;
    if (rate > limit) {
        double wanted = (rate - limit) * 200.0;
        if (upload)
            wanted *= static_cast<double>(elapsed);
        // Compared before the conversion: a wrapped counter can give rates no integer holds.
        if (wanted < 5000.0)
            pause = static_cast<std::int64_t>(wanted);
    }
    // A measured window closes whether or not it led to a pause, so the next rate counts only
    // later openings.
    mark.time = now;
    mark.count = n;
    return pause;
}

session::session()
    : upload_counter_("Quillmere_Upload_Counter"), download_counter_("Quillmere_Download_Counter") {}

session::~session() {
    if (directory_handle_ != INVALID_HANDLE_VALUE)
        ::CloseHandle(directory_handle_);
}

win::path session::get_user_settings_path() { return user_settings_directory_; }

win::path session::get_user_temp_path(int subfolder) {
    if (subfolder == 1)
        return user_temp_directory_ / win::path(L"sa");
    return user_temp_directory_;
}

void session::check_session() {
    if (!has_session())
        throw session_not_started_exception(std::string());
}

bool session::has_session() { return !session_id_.empty(); }

session::response_ptr session::request(int command, const request_args& parameters, bool flag) {
    // Checked outside the wrapper, so that a session never started is reported as such and not as
    // expired.
    check_session();
    return for_this_session([&] {
        return request_with_session_id(command, parameters, session_id_, proxy_settings_, connection_settings_, flag);
    });
}

// Static, so it also serves a session id that no session object has adopted yet. A refusal by the
// service leaves here unconverted; request() adds the change to session_expired_exception.
session::response_ptr session::request_with_session_id(int command, const request_args& parameters,
                                                       const std::string& session_id,
                                                       const vfs::proxy_settings& proxy,
                                                       const vfs::connection_settings& connection, bool flag) {
    request_args sent(parameters);
    sent.push_front(transport::make_text_request_arg("session_id", session_id, flag));
    return transport::https::get_https_client(proxy, connection)->request(command, sent);
}

session::response_ptr session::request_without_session(int command, const request_args& parameters,
                                                       const vfs::proxy_settings& proxy,
                                                       const vfs::connection_settings& connection) {
    request_args sent(parameters);
    return transport::https::get_https_client(proxy, connection)->request(command, sent);
}

void session::set_encryption_key(const key_buffer& key) {
    std::lock_guard<recursive_owner_lock> guard(lock_);
    encryption_key_.data.reset();
    encryption_key_.size = key.size;
    if (key.size != 0) {
        encryption_key_.data.reset(new unsigned char[key.size]);
        std::memcpy(encryption_key_.data.get(), key.data.get(), key.size);
    }
}

// The caller gets its own copy and may alter it freely. Without a key the copy still carries a
// non-null, zero-length array, so test size and not the pointer.
key_buffer session::get_encryption_key() {
    std::lock_guard<recursive_owner_lock> guard(lock_);
    key_buffer copy;
    copy.size = encryption_key_.size;
    copy.data.reset(new unsigned char[encryption_key_.size]);
    if (encryption_key_.size != 0)
        std::memcpy(copy.data.get(), encryption_key_.data.get(), encryption_key_.size);
    return copy;
}

void session::set_api_address_resolve(const std::string& address, int value) {
    connection_settings_.PinnedApiAddress = address;
    connection_settings_.PinnedApiPort = value;
    // The client is shared by the whole process, so this affects other sessions too. The new
    // address is stored first, so that the next client asked for is handed the new settings.
    transport::https::reset_https_client();
    // Idle handles keep connections to the old address; giving one back forced drops them all.
    const boost::shared_ptr<transport::https::curl_descriptor_cache> cache = transport::https::get_curl_descriptor_cache();
    cache->release(cache->acquire(), true);
}

void session::set_api_address_resolve_upload(const std::string& first, const std::string& second,
                                             const std::string& third) {
    connection_settings_.UploadAddress1 = first;
    connection_settings_.UploadAddress2 = second;
    connection_settings_.UploadAddress3 = third;
}

win::path session::get_temp_directory() { return vfs::get_temp_directory().get(); }

win::path session::get_settings_directory() {
    return utils::filesystem::get_settings_directory(win::path(L"Quillmere"));
}

void session::set_pacing_clock(pacing_clock clock) { pacing_clock_ = std::move(clock); }
void session::set_pacing_sleeper(pacing_sleeper sleeper) { pacing_sleeper_ = std::move(sleeper); }

// The counter is named and shared between processes, while the mark belongs to this session, so
// openings made elsewhere also slow this one down. Openings under no limit return before the
// increment and are not counted.
void session::pace(utils::interprocess::interprocess_counter& counter, pacing_mark& mark, int limit, bool upload) {
    if (limit <= 0)
        return;
    const std::uint64_t n = counter.increment();
    const std::int64_t now = pacing_clock_ ? pacing_clock_() : static_cast<std::int64_t>(std::time(nullptr));
    const std::int64_t pause = pace_stream_opening(mark, n, now, limit, upload);
    if (pause <= 0)
        return;
    if (pacing_sleeper_)
        pacing_sleeper_(std::chrono::milliseconds(pause));
    else
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(pause));
}

void session::throttle_downloads() { pace(download_counter_, download_mark_, user_info_.downloads_per_second, false); }

void session::throttle_uploads() { pace(upload_counter_, upload_mark_, user_info_.uploads_per_second, true); }

session::request_args session::stream_parameters(const request_args& parameters, bool download) {
    // The check comes before the pacing, so a session that was never started neither counts as an
    // opening nor sleeps.
    check_session();
    download ? throttle_downloads() : throttle_uploads();
    request_args sent(parameters);
    sent.push_front(transport::make_text_request_arg("session_id", session_id_, download));
    return sent;
}

boost::shared_ptr<transport::download_stream> session::open_download_stream(
    const request_args& parameters, transport::data_stream_callback_ptr callback) {
    // Prepared outside the wrapper, which keeps the local "not started" failure distinct from a
    // refusal by the service. The callback is moved inside the wrapped call, which is sound only
    // because for_this_session() runs it once; a retry there would pass on an emptied callback.
    const request_args sent = stream_parameters(parameters, true);
    // Downloads of the session bring no speed limit of their own.
    return for_this_session([&] {
        return transport::https::get_https_client(proxy_settings_, connection_settings_)
            ->open_download_stream(sent, std::move(callback), 0);
    });
}

boost::shared_ptr<transport::upload_stream> session::open_upload_stream(const response_ptr& open_answer,
                                                                        const request_args& parameters,
                                                                        transport::data_stream_callback_ptr callback,
                                                                        std::int64_t file_size,
                                                                        std::int64_t speed_limit) {
    const request_args sent = stream_parameters(parameters, false);
    return for_this_session([&] {
        return transport::https::get_https_client(proxy_settings_, connection_settings_)
            ->open_upload_stream(open_answer, sent, std::move(callback), file_size, speed_limit);
    });
}

boost::shared_ptr<transport::upload_stream> session::open_upload_stream(const request_args& parameters,
                                                                        transport::data_stream_callback_ptr callback,
                                                                        std::int64_t file_size,
                                                                        std::int64_t upload_size,
                                                                        const std::string& digest,
                                                                        std::int64_t speed_limit) {
    const request_args sent = stream_parameters(parameters, false);
    return for_this_session([&] {
        return transport::https::get_https_client(proxy_settings_, connection_settings_)
            ->open_upload_stream(sent, std::move(callback), file_size, upload_size, digest, speed_limit);
    });
}

// Bypasses stream_parameters(), so thumbnails are neither paced nor counted as downloads.
thumbnail_bytes session::get_thumbnail(const std::string& file_id, const std::string& sharing_id) {
    check_session();
    request_args parameters;
    parameters.push_back(transport::make_text_request_arg("session_id", session_id_, true));
    parameters.push_back(transport::make_text_request_arg("file_id", file_id, false));
    if (!sharing_id.empty())
        parameters.push_back(transport::make_text_request_arg("sharing_id", sharing_id, true));
    boost::shared_array<char> body;
    std::size_t size = 0;
    // The body is read inside the wrapper as well, so a session refusal that surfaces only during
    // reading is still turned into an expired session. body and size are declared outside because
    // the stream ends with the lambda.
    for_this_session([&] {
        const boost::shared_ptr<transport::download_stream> stream =
            transport::https::get_https_client(proxy_settings_, connection_settings_)->request_stream(59, parameters);
        stream->read_all(body, size);
    });
    thumbnail_bytes result;
    result.size = size;
    result.data.reset(new unsigned char[size]);
    if (size != 0)
        std::memcpy(result.data.get(), body.get(), size);
    return result;
}

// With check set, a session that reports itself out of date is reloaded through update_session()
// and the call carries on; other failures of the check reach the caller before any storage is
// created.
boost::shared_ptr<directory_cache_storage_holder> session::get_directory_cache_storage(bool check) {
    if (check) {
        try {
            check_session();
        } catch (const vfs::session_should_be_updated&) {
            update_session();
        }
    }
    if (!directory_cache_) {
        std::lock_guard<recursive_owner_lock> guard(lock_);
        if (!directory_cache_)
            directory_cache_ = boost::make_shared<directory_cache_storage>(std::wstring());
    }
    return boost::make_shared<directory_cache_storage_holder>(directory_cache_);
}

boost::shared_ptr<thumbnail_cache_storage_holder> session::get_thumbnail_cache_storage(bool check) {
    if (!thumbnail_cache_) {
        std::lock_guard<recursive_owner_lock> guard(lock_);
        if (!thumbnail_cache_) {
            // The temp root may not exist yet on a fresh profile; the database cannot open without it.
            const win::path root = get_temp_directory();
            utils::filesystem::create_directories(root);
            thumbnail_cache_ = boost::make_shared<thumbnail_cache_storage>(std::string(session_id_), root.wstring());
        }
    }
    boost::shared_ptr<thumbnail_cache_storage_holder> holder =
        boost::make_shared<thumbnail_cache_storage_holder>(thumbnail_cache_);
    // The check comes last here, so the storage may already have been created when it throws, and
    // an out-of-date session is not reloaded as it is for the directory cache.
    if (check)
        check_session();
    return holder;
}

void session::clear_caches() {
    // The trash keeps its list for the whole process, not in the session's caches; it goes with
    // them, or the next account would be shown this one's trashed items.
    trash_directory::clear_items();
    // Both storages are asked for without a check, so clearing also works when no session is
    // active. A storage not opened yet is created first and then cleared.
    get_directory_cache_storage(false)->clear();
    get_thumbnail_cache_storage(false)->clear();
}

// The answer is dropped, so failure shows only as an exception. The local trash list and caches
// are not touched here.
void session::empty_trash() { request(61, request_args(), false); }

} // namespace vfs_quillmere
