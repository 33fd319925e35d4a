// The shared session: record access under the block mutex, the session mutexes and the entry points.
#include "client/cloud/interprocess_session.h"

#include "client/cloud/trash.h"
#include "client/vfs/object_names.h"
#include "utils/filesystem/filesystem.h"
#include "utils/interprocess/named_mutex.h"
#include "utils/interprocess/named_shared_memory.h"
#include "utils/text_conversion.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vfs_quillmere {

namespace {

using utils::interprocess::named_mutex;
using utils::interprocess::named_shared_memory;

// Each load and store copies this many bytes, 2124 by the header's static_assert, from the start
// of the mapped block; whatever the block holds beyond them is left alone.
constexpr std::size_t record_size = sizeof(interprocess_session_data);
// The key array's 32 bytes bound both directions: store_encryption_key rejects a longer key, and
// load_encryption_key rejects a longer recorded length.
constexpr std::size_t max_key_size = sizeof(interprocess_session_data::key);

// The session block opened with its mutex held; closed and released when it goes. Nothing is
// kept between accesses, so a holder that went away is noticed at the next one.
class locked_block {
public:
    // The block and the mutex are only opened, not created, and the members are built in
    // declaration order. The lock is taken in the body, so when either member fails to open there
    // is nothing to release.
    locked_block(bool read_only, const char* failure)
        : block_(vfs::session_block_name, vfs::session_block_size, true, read_only),
          mutex_(vfs::session_block_mutex_name, utils::interprocess::open_only) {
        mutex_.lock();
        if (!block_.get_buffer()) {
            // A constructor that throws gets no destructor call for its own object, so the mutex
            // has to be released by hand before the exception leaves.
            release();
            throw session_exception(failure);
        }
    }
    ~locked_block() { release(); }
    locked_block(const locked_block&) = delete;
    locked_block& operator=(const locked_block&) = delete;

    void read(interprocess_session_data& buffer) const { std::memcpy(&buffer, block_.get_buffer(), record_size); }
    void write(const interprocess_session_data& buffer) { std::memcpy(block_.get_buffer(), &buffer, record_size); }

private:
    // Closes the view before letting the mutex go, so the mapping is only held open under the
    // lock. The owned() test lets this run whether or not the lock is held.
    void release() {
        try {
            block_.close();
        } catch (const std::exception&) {
            // The view is gone either way; the mutex must still be let go.
        }
        if (mutex_.owned())
            mutex_.unlock();
    }

    named_shared_memory block_;
    named_mutex mutex_;
};

// Changes the record in one step under the block mutex. A change that throws writes nothing.
// Holding the mutex from the read to the write keeps a concurrent store of another field, by any
// process, from being overwritten with the value read before it.
void update_shared_data(const std::function<void(interprocess_session_data&)>& change) {
    vfs::ensure_object_names();
    locked_block block(false, "Store interprocess data failed: Error mapping view");
    // The change works on this local copy. If it throws halfway through, for instance on the third
    // of five fields, the write below is never reached and the block keeps its earlier record
    // whole.
    interprocess_session_data record{};
    block.read(record);
    change(record);
    block.write(record);
}

// A text field up to its terminator, never beyond its width.
std::string field_text(const char* field, std::size_t width) { return std::string(field, strnlen(field, width)); }

// Takes the width from the array type, so a caller cannot pass one that doesn't match the field.
template <std::size_t N>
std::string field_text(const char (&field)[N]) {
    return field_text(field, N);
}

// Goes through copy_text, so a text that doesn't fit throws std::out_of_range instead of being
// cut. A 42-byte field takes at most 41 characters plus the terminator.
template <std::size_t N>
void put_text(const std::string& text, char (&field)[N]) {
    copy_text(text.c_str(), field, N);
}

// The field's limit counts UTF-8 bytes, not wide characters. A 256-byte path field holds 255
// bytes, so a path with accented letters, at two bytes each, reaches it with fewer characters.
template <std::size_t N>
void put_path(const std::wstring& text, char (&field)[N]) {
    put_text(utils::wstring_to_utf8(text), field);
}

template <std::size_t N>
std::wstring field_path(const char (&field)[N]) {
    return utils::utf8_to_wstring(field_text(field));
}

// Serves the session id and the user id alike, which works because both fields are 256 bytes wide.
// 255 characters pass and 256 throw, leaving room for the terminator.
void check_identifier(const std::string& text) {
    if (text.size() >= sizeof(interprocess_session_data::session_id))
        throw session_exception("Store session id failed: Storage size too small");
}

// Tests all three texts before put_proxy changes the record, and reports the offending one as a
// session_exception rather than copy_text's std::out_of_range. The name and the password fit up to
// 31 bytes, the server up to 255.
void check_proxy(const vfs::proxy_settings& proxy) {
    if (proxy.server.size() >= sizeof(interprocess_session_data::proxy_server))
        throw session_exception("Store proxy settings failed: Proxy server length too long");
    if (proxy.user_name.size() >= sizeof(interprocess_session_data::proxy_username))
        throw session_exception("Store proxy settings failed: Proxy username length too long");
    if (proxy.password.size() >= sizeof(interprocess_session_data::proxy_password))
        throw session_exception("Store proxy settings failed: Proxy password length too long");
}

void put_proxy(const vfs::proxy_settings& proxy, interprocess_session_data& record) {
    check_proxy(proxy);
    record.proxy_type = proxy.type;
    put_text(proxy.server, record.proxy_server);
    record.proxy_port = proxy.port;
    put_text(proxy.user_name, record.proxy_username);
    put_text(proxy.password, record.proxy_password);
}

// Has no length checks of its own: a text that is too long surfaces as copy_text's
// std::out_of_range. Callers pass update_shared_data's local copy, so the fields already filled by
// then are discarded. Flags become 32-bit 0 or 1 to keep the record's fixed widths.
void put_connection(const vfs::connection_settings& connection, interprocess_session_data& record) {
    put_text(connection.ApiAddress, record.api_address);
    put_text(connection.api_partner_id, record.api_partner_id);
    record.disable_verify_host = connection.DisableVerifyHost ? 1 : 0;
    record.http_client_log = connection.HttpClientLog ? 1 : 0;
    put_path(connection.HttpClientLogPath, record.http_client_log_path);
    put_path(connection.second_path, record.second_path);
    record.upload_method = connection.UploadMethod;
    record.speed_statistics = connection.SpeedStatistics ? 1 : 0;
    put_path(connection.SpeedStatisticsLogPath, record.speed_statistics_log_path);
    put_text(connection.PinnedApiAddress, record.api_resolve_address);
    record.api_resolve_port = connection.PinnedApiPort;
    put_text(connection.UploadAddress1, record.upload_resolve_address_1);
    put_text(connection.UploadAddress2, record.upload_resolve_address_2);
    put_text(connection.UploadAddress3, record.upload_resolve_address_3);
}

// The process-wide holder of one session mutex: made on first use, in create-or-open mode, and
// kept for the life of the process.
class lazy_named_mutex {
public:
    explicit lazy_named_mutex(const std::wstring& name) : name_(name) {}

    // The inner lock covers only the creation, so two threads cannot both build the mutex. Waiting
    // for the named mutex happens after it is dropped; otherwise one blocked thread would hold up
    // every other caller here, even those that only try. The returned reference stays valid
    // because the pointer is never reset.
    named_mutex& get() {
        std::lock_guard<std::mutex> guard(lock_);
        if (!mutex_) {
            vfs::ensure_object_names();
            mutex_ = std::make_unique<named_mutex>(name_, utils::interprocess::create_or_open);
        }
        return *mutex_;
    }
    // These three names are what std::lock_guard and std::unique_lock call, so the holder can be
    // used with the standard guards.
    void lock() { get().lock(); }
    bool try_lock() { return get().try_lock(); }
    void unlock() { get().unlock(); }

private:
    // The builder fills the name in place, so it is read only once the names exist.
    const std::wstring& name_;
    std::unique_ptr<named_mutex> mutex_;
    std::mutex lock_;
};

// This one serialises sign-in and sign-out. The instance mutex below covers a sign-in and an
// attach by get_shared_session. Sign-in is the only path that takes both, this one first; new code
// needing both must keep that order to avoid a deadlock.
lazy_named_mutex session_mutex(vfs::session_mutex_name);
lazy_named_mutex session_instance_mutex(vfs::session_mutex_instance_name);

// The current session is replaced under one of the named mutexes, but end_shared_session takes its
// copy before locking; this guards the pointer itself.
std::mutex current_lock;
boost::shared_ptr<session> current_session;

// Returns a counted copy, so the object outlives a replacement of current_session by another
// thread while the caller still uses it.
boost::shared_ptr<session> copy_current_session() {
    std::lock_guard<std::mutex> guard(current_lock);
    return current_session;
}

constexpr std::chrono::milliseconds default_wait_limit{240000};
constexpr std::chrono::milliseconds default_wait_pause{500};
// Kept as plain counts so they can be atomic: set_shared_session_wait may change them while
// another thread is polling in get_shared_session.
std::atomic<std::chrono::milliseconds::rep> wait_limit{default_wait_limit.count()};
std::atomic<std::chrono::milliseconds::rep> wait_pause{default_wait_pause.count()};

// The new object becomes current before it is loaded. If the load throws, it stays current, and
// the next get_shared_session checks it against the block and builds another when that check
// fails. The caller holds the instance mutex.
boost::shared_ptr<interprocess_session> make_current_from_block() {
    const boost::shared_ptr<interprocess_session> fresh = boost::make_shared<interprocess_session>();
    set_current_session(fresh);
    fresh->load_shared_session();
    return fresh;
}

// The frame shared by both sign-in forms, which differ only in sign_in. The session mutex is held
// from the test for an existing session to the stored record, so two processes cannot both find
// the block empty and sign in. When sign_in throws, the guards release both mutexes.
boost::shared_ptr<session> start_shared_session_with(const std::function<void(interprocess_session&)>& sign_in) {
    std::unique_lock<lazy_named_mutex> session_guard(session_mutex);
    // An unreadable block also counts as no session, so with no session holder running the sign-in
    // still goes ahead; the error then comes from store_signed_in, which ends the service's
    // session again.
    if (has_shared_session())
        throw session_already_started_exception(std::string());
    std::unique_lock<lazy_named_mutex> instance_guard(session_instance_mutex);
    const boost::shared_ptr<interprocess_session> fresh = boost::make_shared<interprocess_session>();
    set_current_session(fresh);
    sign_in(*fresh);
    const boost::shared_ptr<session> result = copy_current_session();
    instance_guard.unlock();
    session_guard.unlock();
    return result;
}

} // namespace

void copy_text(const char* source, char* destination, std::size_t width) {
    if (!source || !destination || width == 0)
        throw std::invalid_argument("String copy failed: Invalid argument");
    // Looks at no more than width bytes, so a source without a terminator is not read past that.
    // With width 42, a 41-character text copies 42 bytes including the terminator, while one of 42
    // characters throws and leaves the destination untouched.
    const std::size_t length = strnlen(source, width);
    if (length >= width)
        throw std::out_of_range("String copy failed: Out of range");
    std::memcpy(destination, source, length + 1);
}

void load_shared_data(interprocess_session_data& buffer) {
    vfs::ensure_object_names();
    locked_block block(true, "Load interprocess data failed: Error mapping view");
    block.read(buffer);
}

// Replaces the whole record without reading it first, so fields another process stored in the
// meantime are lost. To change single fields use update_shared_data.
void store_shared_data(const interprocess_session_data& buffer) {
    vfs::ensure_object_names();
    locked_block block(false, "Store interprocess data failed: Error mapping view");
    block.write(buffer);
}

// An all-zero record has an empty session id, which is how every process recognises the signed-out
// state. It also wipes the key, the proxy password and the settings.
void clear_shared_data() {
    const interprocess_session_data zeros{};
    store_shared_data(zeros);
}

std::string load_session_id() {
    interprocess_session_data record{};
    load_shared_data(record);
    return field_text(record.session_id);
}

bool has_shared_session() {
    try {
        return !load_session_id().empty();
    } catch (...) {
        return false;
    }
}

void store_session_id(const std::string& session_id) {
    update_shared_data([&](interprocess_session_data& record) {
        check_identifier(session_id);
        put_text(session_id, record.session_id);
    });
}

void store_user_id(const std::string& user_id) {
    update_shared_data([&](interprocess_session_data& record) {
        check_identifier(user_id);
        put_text(user_id, record.user_id);
    });
}

void store_encryption_key(const key_buffer& key) {
    update_shared_data([&](interprocess_session_data& record) {
        if (key.size > max_key_size)
            throw session_exception("Store encryption key failed: Invalid key size");
        // The length decides which bytes count. An empty key stores length 0 and leaves the old
        // bytes in the array, where load_encryption_key ignores them.
        record.key_length = key.size;
        if (key.size != 0)
            std::memcpy(record.key, key.data.get(), key.size);
    });
}

key_buffer load_encryption_key() {
    interprocess_session_data record{};
    load_shared_data(record);
    // The length comes from memory shared with other processes, so it is tested before it sizes
    // the copy. A recorded 33 would read past the 32-byte array.
    if (record.key_length > max_key_size)
        throw session_exception("Load encryption key failed: Invalid key size");
    key_buffer key;
    key.size = record.key_length;
    if (key.size != 0) {
        key.data.reset(new unsigned char[key.size]);
        std::memcpy(key.data.get(), record.key, key.size);
    }
    return key;
}

void store_proxy_settings(const vfs::proxy_settings& proxy) {
    update_shared_data([&](interprocess_session_data& record) { put_proxy(proxy, record); });
}

vfs::proxy_settings load_proxy_settings() {
    interprocess_session_data record{};
    load_shared_data(record);
    vfs::proxy_settings proxy;
    proxy.type = record.proxy_type;
    proxy.server = field_text(record.proxy_server);
    proxy.port = record.proxy_port;
    proxy.user_name = field_text(record.proxy_username);
    proxy.password = field_text(record.proxy_password);
    return proxy;
}

void store_connection_settings(const vfs::connection_settings& connection) {
    update_shared_data([&](interprocess_session_data& record) { put_connection(connection, record); });
}

// Must stay the mirror of put_connection: a setting added to one has to be added to the other and
// to the record, or processes that attach later will miss it.
vfs::connection_settings load_connection_settings() {
    interprocess_session_data record{};
    load_shared_data(record);
    vfs::connection_settings connection;
    connection.ApiAddress = field_text(record.api_address);
    connection.api_partner_id = field_text(record.api_partner_id);
    connection.DisableVerifyHost = record.disable_verify_host != 0;
    connection.HttpClientLog = record.http_client_log != 0;
    connection.HttpClientLogPath = field_path(record.http_client_log_path);
    connection.second_path = field_path(record.second_path);
    connection.UploadMethod = record.upload_method;
    connection.SpeedStatistics = record.speed_statistics != 0;
    connection.SpeedStatisticsLogPath = field_path(record.speed_statistics_log_path);
    connection.PinnedApiAddress = field_text(record.api_resolve_address);
    connection.PinnedApiPort = record.api_resolve_port;
    connection.UploadAddress1 = field_text(record.upload_resolve_address_1);
    connection.UploadAddress2 = field_text(record.upload_resolve_address_2);
    connection.UploadAddress3 = field_text(record.upload_resolve_address_3);
    return connection;
}

// Compares this object with the block, and the exception type tells the caller what changed.
// Suppose the object holds id A for user U. Block id A passes once the keys agree, id B with user
// U means the session was replaced and should be updated, and id B with another user, or a cleared
// block, means not started.
void interprocess_session::check_session() {
    if (session_id_.empty())
        throw session_not_started_exception(std::string());
    interprocess_session_data record{};
    load_shared_data(record);
    if (field_text(record.session_id) == session_id_) {
        // Asks the base class on purpose. The override would fetch a missing key from the block
        // and store it, turning a check into a change. An object without a key passes here, since
        // it has nothing to disagree with.
        const key_buffer own = session::get_encryption_key();
        if (own.size == 0)
            return;
        if (record.key_length != own.size || std::memcmp(record.key, own.data.get(), own.size) != 0)
            throw encryption_key_required_exception(std::string());
        return;
    }
    if (field_text(record.user_id) == user_id_)
        throw session_should_be_updated(std::string());
    throw session_not_started_exception(std::string());
}

// Any standard exception counts as no session, so a replaced session, a different key and an
// unreadable block all answer false. Call check_session to tell them apart.
bool interprocess_session::has_session() {
    try {
        check_session();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void interprocess_session::set_encryption_key(const key_buffer& key) {
    session::set_encryption_key(key);
    // Stores the key as read back from the object rather than the argument, so the block mirrors
    // what this session now holds.
    store_encryption_key(get_encryption_key());
}

// The object's own key wins, and the block is read only when there is none. A key found there is
// adopted, so later calls need no shared memory access. An empty result means neither side has
// one.
key_buffer interprocess_session::get_encryption_key() {
    key_buffer own = session::get_encryption_key();
    if (own.size != 0)
        return own;
    key_buffer shared = load_encryption_key();
    if (shared.size != 0)
        set_encryption_key(shared);
    return shared;
}

// The block is written first: an address over 41 characters throws there, before this object's own
// setting changes, so the two don't drift apart.
void interprocess_session::set_api_address_resolve(const std::string& address, int port) {
    update_shared_data([&](interprocess_session_data& record) {
        put_text(address, record.api_resolve_address);
        record.api_resolve_port = port;
    });
    session::set_api_address_resolve(address, port);
}

void interprocess_session::set_api_address_resolve_upload(const std::string& first, const std::string& second,
                                                          const std::string& third) {
    // All three addresses go in with one update, so another process reads either the old set or
    // the new one, never a mix.
    update_shared_data([&](interprocess_session_data& record) {
        put_text(first, record.upload_resolve_address_1);
        put_text(second, record.upload_resolve_address_2);
        put_text(third, record.upload_resolve_address_3);
    });
    connection_settings_.UploadAddress1 = first;
    connection_settings_.UploadAddress2 = second;
    connection_settings_.UploadAddress3 = third;
}

void interprocess_session::store_signed_in(bool with_user_id, const vfs::proxy_settings& proxy,
                                           const vfs::connection_settings& connection) {
    try {
        update_shared_data([&](interprocess_session_data& record) {
            check_identifier(session_id_);
            put_text(session_id_, record.session_id);
            // Without the user id the field keeps whatever the block held before; restore_session
            // takes this route and login the other.
            if (with_user_id) {
                check_identifier(user_id_);
                put_text(user_id_, record.user_id);
            }
            put_proxy(proxy, record);
            put_connection(connection, record);
        });
    } catch (...) {
        // Signed in on the service but not for the other processes: end the service's session too
        // rather than leave one open that nobody holds.
        try {
            // A failure of this sign-out is swallowed so that the rethrow below still reports the
            // storing error, which is the one the caller has to know about.
            logout_session(session_id_, proxy, connection);
        } catch (...) {
        }
        throw;
    }
}

void interprocess_session::restore_session(const std::string& uri, const vfs::proxy_settings& proxy,
                                           const vfs::connection_settings& connection) {
    // The qualified calls here and in login run the base class's sign-in, which has to come first
    // because store_signed_in publishes the session_id_ and user_id_ held by this object.
    session::login_adfs(nullptr, uri, proxy, connection);
    store_signed_in(false, proxy, connection);
}

void interprocess_session::login(const std::string& user_name, const std::string& password,
                                 const vfs::proxy_settings& proxy, const vfs::connection_settings& connection,
                                 boost::shared_ptr<vfs::login_callback> callback) {
    session::login(user_name, password, proxy, connection, callback);
    store_signed_in(true, proxy, connection);
}

void interprocess_session::update_session() { load_shared_session(); }

// Reads a separate block, opened read-only and without the session mutex. The text is bounded by
// the block size in case it has no terminator, and is turned into a path before the view closes.
// Any standard exception falls back to the base class's directory.
win::path interprocess_session::get_settings_directory() {
    try {
        vfs::ensure_object_names();
        named_shared_memory block(vfs::user_settings_block_name, vfs::user_settings_block_size, true, true);
        const char* bytes = static_cast<const char*>(block.get_buffer());
        const win::path result = utils::filesystem::utf8_to_path(field_text(bytes, vfs::user_settings_block_size));
        block.close();
        return result;
    } catch (const std::exception&) {
        return session::get_settings_directory();
    }
}

void interprocess_session::load_shared_session() {
    const key_buffer key = load_encryption_key();
    // Uses the base setter because the key just came from the block; the override would write it
    // straight back. An empty key leaves the object's present one in place.
    if (key.size != 0)
        session::set_encryption_key(key);
    const vfs::connection_settings connection = load_connection_settings();
    const vfs::proxy_settings proxy = load_proxy_settings();
    const std::string id = load_session_id();
    // The qualified name matters: the override of restore_session treats its first argument as an
    // identity provider's address and would start a new sign-in instead of resuming this id.
    session::restore_session(id, proxy, connection);
}

void set_current_session(const boost::shared_ptr<session>& current) {
    // Declared outside the inner scope so that it is destroyed after the guard. A destructor
    // running under current_lock could deadlock if it came back to the current session, since
    // std::mutex is not recursive.
    boost::shared_ptr<session> previous;
    {
        std::lock_guard<std::mutex> guard(current_lock);
        previous = current_session;
        current_session = current;
    }
    // The old object goes outside the lock: its destructor may take its time.
}

boost::shared_ptr<session> start_shared_session(const std::string& uri, const vfs::proxy_settings& proxy,
                                                const vfs::connection_settings& connection) {
    return start_shared_session_with(
        [&](interprocess_session& fresh) { fresh.restore_session(uri, proxy, connection); });
}

boost::shared_ptr<session> start_shared_session(const std::string& user_name, const std::string& password,
                                                const vfs::proxy_settings& proxy,
                                                const vfs::connection_settings& connection,
                                                boost::shared_ptr<vfs::login_callback> callback) {
    return start_shared_session_with(
        [&](interprocess_session& fresh) { fresh.login(user_name, password, proxy, connection, callback); });
}

// Polls because the wait needs a time limit. With the defaults it retries every 500 ms and throws
// once more than 240 s have passed, about 480 pauses. Once it holds the instance mutex, it
// attaches or repairs the current session so that two callers don't both rebuild it.
boost::shared_ptr<session> get_shared_session() {
    const auto started = std::chrono::steady_clock::now();
    while (!session_instance_mutex.try_lock()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_pause.load()));
        if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(wait_limit.load()))
            throw interprocess_session_timeout(std::string());
    }
    // The loop ended with try_lock having taken the mutex, so the guard only adopts it. Locking
    // again would add a second acquisition that the single unlock doesn't match.
    std::unique_lock<lazy_named_mutex> instance_guard(session_instance_mutex, std::adopt_lock);
    if (!has_shared_session())
        throw session_not_started_exception(std::string());
    boost::shared_ptr<session> current = copy_current_session();
    if (!current)
        current = make_current_from_block();
    try {
        // Catches an object left over from an earlier session. If this process holds id A and
        // another one has since signed out and in as B, the check throws and a new object is built
        // from the block.
        current->check_session();
    } catch (const std::exception&) {
        make_current_from_block();
    }
    // Reads the pointer again because the rebuild above replaced it; the local one may still be
    // the outdated object.
    return copy_current_session();
}

void end_shared_session() {
    // This copy keeps the session object alive after set_current_session drops the process's
    // pointer, so its caches can be cleared at the end, once the mutex is free and other processes
    // no longer wait.
    boost::shared_ptr<session> previous = copy_current_session();
    {
        std::lock_guard<lazy_named_mutex> session_guard(session_mutex);
        if (!has_shared_session())
            throw session_not_started_exception(std::string());
        try {
            const vfs::connection_settings connection = load_connection_settings();
            const vfs::proxy_settings proxy = load_proxy_settings();
            // Takes the id and settings from the block, not from a session object, so a process
            // that never attached can sign the user out too.
            session::logout_session(load_session_id(), proxy, connection);
        } catch (...) {
            // The user signs out whatever the service says.
        }
        clear_shared_data();
        set_current_session(boost::shared_ptr<session>());
    }
    // The trash list is the process's, whichever session object listed it.
    trash_directory::clear_items();
    // Empty when this process had no session object of its own, for example when it only ends a
    // session another process started.
    if (previous) {
        try {
            previous->clear_caches();
        } catch (...) {
            // The caches are the session's own; nothing else depends on their release.
        }
        previous.reset();
    }
}

void set_shared_session_wait(std::chrono::milliseconds limit, std::chrono::milliseconds pause) {
    // A zero or negative limit ignores the given pause as well: a limit of 0 with a pause of 5 ms
    // gives 240 s and 500 ms. A positive limit takes both values as they are.
    if (limit.count() <= 0) {
        limit = default_wait_limit;
        pause = default_wait_pause;
    }
    wait_limit.store(limit.count());
    wait_pause.store(pause.count());
}

} // namespace vfs_quillmere
