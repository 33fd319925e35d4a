// The signed-in connection of one process to the cloud service: sign-in, requests, pacing, caches, key.
#pragma once
// Every request of the cloud provider leaves through a session, which puts its session id in
// front of the caller's parameters and hands the request to the process-wide HTTPS client. The
// session also owns the user's two local caches, folders and the folder encryption key. Sign-in
// and restore fill the protected state (a shared-memory form of the session may fill it too).

#include "client/cloud/exceptions.h"
#include "client/db/cache/directory_cache_storage.h"
#include "client/db/cache/thumbnail_cache_storage.h"
#include "client/transport/data_stream.h"
#include "client/transport/request_arg.h"
#include "client/transport/request_response.h"
#include "client/vfs/model.h"
#include "client/vfs/records.h"
#include "platform/files/path.h"
#include "platform/windows.h"
#include "utils/interprocess/interprocess_counter.h"

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace vfs_quillmere {

// The folder encryption key: size 0 means no key.
struct key_buffer {
    boost::shared_array<unsigned char> data;
    std::uint32_t size = 0;
};

// A mutex the owning thread may take again; released when every lock is matched by an unlock.
class recursive_owner_lock {
public:
    void lock();
    void unlock();

private:
    int count_ = 0;
    std::atomic<std::thread::id> owner_{};
    std::mutex mutex_;
};

typedef directory_cache_storage_proxy directory_cache_storage_holder;
typedef thumbnail_cache_storage_proxy thumbnail_cache_storage_holder;

// Where stream openings were last measured: seconds of the wall clock and the shared count then.
struct pacing_mark {
    std::int64_t time = 0;
    std::uint64_t count = 0;
};

// One step of stream-opening pacing: n is the shared counter just after this opening. Answers the
// pause to take in milliseconds (0 for none) and moves the mark when a window closed. Pauses of
// five seconds or more are not taken at all, so they answer 0 as well.
std::int64_t pace_stream_opening(pacing_mark& mark, std::uint64_t n, std::int64_t now, int limit, bool upload);

// The account key: lower-case hexadecimal MD5 of the decimal text of user id + account-user flag.
std::string make_user_key(std::int64_t user_id, std::int64_t is_account_user);
// The name of a user's temp folder: base64 of the MD5 of owner SID + account key, cut at its
// first '=' and with '/' turned into '-', so that two Windows users of one account get two folders.
std::string make_user_temp_name(const std::string& owner_sid, const std::string& user_key);

// A thumbnail as the service sends it.
struct thumbnail_bytes {
    boost::shared_array<unsigned char> data;
    std::size_t size = 0;
};

class session {
public:
    typedef transport::request_args request_args;
    typedef boost::shared_ptr<transport::request_response> response_ptr;
    // Seconds since 1970 for the pacing windows; the pause itself is taken by the sleeper.
    typedef std::function<std::int64_t()> pacing_clock;
    typedef std::function<void(std::chrono::milliseconds)> pacing_sleeper;

    session();
    virtual ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    virtual win::path get_user_settings_path();
    // subfolder 1 answers the "sa" folder inside the temp directory.
    virtual win::path get_user_temp_path(int subfolder);
    virtual response_ptr request(int command, const request_args& parameters, bool flag);
    virtual void check_session();
    virtual bool has_session();
    virtual void set_encryption_key(const key_buffer& key);
    virtual key_buffer get_encryption_key();
    virtual void send_task_status_notification(const vfs::task_status_info& status);
    virtual void send_message_to_support(const std::string& message, const win::path& attachment, int type);
    virtual void set_api_address_resolve(const std::string& address, int value);
    virtual void set_api_address_resolve_upload(const std::string& first, const std::string& second,
                                                const std::string& third);
    // Federated sign-in through the identity provider at uri; the first argument is not read.
    virtual void login_adfs(const char* unused, const std::string& uri, const vfs::proxy_settings& proxy,
                            const vfs::connection_settings& connection);
    // Takes over a session the service already knows (another process signed it in).
    virtual void restore_session(const std::string& session_id, const vfs::proxy_settings& proxy,
                                 const vfs::connection_settings& connection);
    // Sign-in by name and password; the callback gives the second factor when the account asks
    // for one (without a callback such an account cannot sign in).
    virtual void login(const std::string& user_name, const std::string& password, const vfs::proxy_settings& proxy,
                       const vfs::connection_settings& connection, boost::shared_ptr<vfs::login_callback> callback);
    // Reloads the session from wherever the derived class keeps it.
    virtual void update_session() = 0;
    virtual win::path get_temp_directory();
    virtual win::path get_settings_directory();

    static response_ptr request_with_session_id(int command, const request_args& parameters,
                                                 const std::string& session_id, const vfs::proxy_settings& proxy,
                                                 const vfs::connection_settings& connection, bool flag);
    static response_ptr request_without_session(int command, const request_args& parameters,
                                                const vfs::proxy_settings& proxy,
                                                const vfs::connection_settings& connection);

    // Paces the opening of a download or upload stream by the account's per-second limits.
    void throttle_downloads();
    void throttle_uploads();

    // Paced stream openings with the session id in front of a copy of the caller's parameters
    // (in the query for downloads, in the body for uploads).
    boost::shared_ptr<transport::download_stream> open_download_stream(const request_args& parameters,
                                                                       transport::data_stream_callback_ptr callback);
    // The upload options come with the file's creation answer: no open request.
    boost::shared_ptr<transport::upload_stream> open_upload_stream(const response_ptr& open_answer,
                                                                   const request_args& parameters,
                                                                   transport::data_stream_callback_ptr callback,
                                                                   std::int64_t file_size, std::int64_t speed_limit);
    boost::shared_ptr<transport::upload_stream> open_upload_stream(const request_args& parameters,
                                                                   transport::data_stream_callback_ptr callback,
                                                                   std::int64_t file_size, std::int64_t upload_size,
                                                                   const std::string& digest,
                                                                   std::int64_t speed_limit);

    thumbnail_bytes get_thumbnail(const std::string& file_id, const std::string& sharing_id);

    boost::shared_ptr<directory_cache_storage_holder> get_directory_cache_storage(bool check);
    boost::shared_ptr<thumbnail_cache_storage_holder> get_thumbnail_cache_storage(bool check);
    void clear_caches();

    std::string get_session_id() const { return session_id_; }
    std::string get_user_id() const { return user_id_; }
    const vfs::connection_settings& connection() const { return connection_settings_; }

    // One attempt at the second factor of a half-open session: answers the service's "result".
    bool login_second_factor(const boost::shared_ptr<vfs::login_callback>& callback, const std::string& session_id,
                             const std::string& message, const vfs::proxy_settings& proxy,
                             const vfs::connection_settings& connection);
    // Ends a session on the service; a session it no longer knows counts as ended.
    static void logout_session(const std::string& session_id, const vfs::proxy_settings& proxy,
                               const vfs::connection_settings& connection);
    void store_user_info(const response_ptr& answer);
    // The account values of a sign-in or account answer. An account user's admin mode, when the
    // answer lacks it, costs one more request with this session's id.
    vfs::user_info parse_user_info(const transport::request_response_section& answer);

    // Requests that need no session.
    static void create_user(const std::string& user_name, const std::string& password,
                            const std::string& password_repeated, const std::string& email,
                            const std::string& first_name, const std::string& last_name,
                            const vfs::proxy_settings& proxy, const vfs::connection_settings& connection);
    static void request_authy_token_via_sms(const std::string& session_id, const vfs::proxy_settings& proxy,
                                            const vfs::connection_settings& connection);
    static void forgot_password(const std::string& user_name, const vfs::proxy_settings& proxy,
                                const vfs::connection_settings& connection);

    // Account requests.
    vfs::user_info get_user_info();
    vfs::user_info_ex get_user_info_ex();
    vfs::storage_info get_storage_info();
    std::list<vfs::notification> get_notifications();
    std::string get_link(int type);
    void empty_trash();

    // Works out the user's settings and temp folders, renames an old-style settings folder,
    // creates both and keeps their paths.
    void check_user_settings_directory();

    // Tests replace the wall clock and the sleep of the pacing; empty ones restore the defaults.
    void set_pacing_clock(pacing_clock clock);
    void set_pacing_sleeper(pacing_sleeper sleeper);

protected:
    // What every sign-in takes from its answer once the session id is known.
    void adopt_signed_in_account(const response_ptr& answer);
    void start_sign_in(const vfs::proxy_settings& proxy, const vfs::connection_settings& connection);
    void open_temp_directory_handle();

    void pace(utils::interprocess::interprocess_counter& counter, pacing_mark& mark, int limit, bool upload);
    // The parameters of a stream opening: the session checked, the opening paced, the session id in front.
    request_args stream_parameters(const request_args& parameters, bool download);

    utils::interprocess::interprocess_counter upload_counter_;
    pacing_mark upload_mark_;
    utils::interprocess::interprocess_counter download_counter_;
    pacing_mark download_mark_;
    vfs::user_info user_info_;
    win::path user_settings_directory_;
    win::path user_temp_directory_;
    HANDLE directory_handle_ = INVALID_HANDLE_VALUE;  // held open on the user temp directory after sign-in
    std::string session_id_;
    std::string user_id_;
    vfs::proxy_settings proxy_settings_;
    key_buffer encryption_key_;
    bool is_account_user_ = false;
    recursive_owner_lock lock_;
    boost::shared_ptr<directory_cache_storage> directory_cache_;
    boost::shared_ptr<thumbnail_cache_storage> thumbnail_cache_;
    vfs::connection_settings connection_settings_;
    pacing_clock pacing_clock_;
    pacing_sleeper pacing_sleeper_;
};

} // namespace vfs_quillmere
