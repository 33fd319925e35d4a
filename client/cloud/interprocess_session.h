// The session shared by every process of the user: its record in the session block and the entry points.
#pragma once
// The session holder keeps one named block per user; whoever signs in writes the session id, the
// account, the folder key and the connection settings there, and every other process of the user
// rebuilds its own session object from it. A process that finds no session in the block is signed
// out, whatever its own objects still hold.

#include "client/cloud/session.h"
#include "client/vfs/model.h"
#include "client/vfs/records.h"

#include <boost/shared_ptr.hpp>

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vfs_quillmere {

// The record at the start of the session block. 32-bit and 64-bit processes share it, so every
// member has a fixed width and place; texts are NUL-terminated within their arrays.
struct interprocess_session_data {
    char session_id[256];
    char user_id[256];
    std::uint32_t key_length;
    unsigned char key[32];
    std::int32_t proxy_type;
    char proxy_server[256];
    std::int32_t proxy_port;
    char proxy_username[32];
    char proxy_password[32];
    char api_address[256];
    char api_partner_id[32];
    std::int32_t disable_verify_host;
    std::int32_t http_client_log;
    char http_client_log_path[256];
    char second_path[256];
    std::int32_t upload_method;
    std::int32_t speed_statistics;
    char speed_statistics_log_path[256];
    char api_resolve_address[42];
    char padding_1[2];
    std::int32_t api_resolve_port;
    char upload_resolve_address_1[42];
    char upload_resolve_address_2[42];
    char upload_resolve_address_3[42];
    char padding_2[2];
};

// The record is copied byte for byte into the block, so its layout is the block's.
static_assert(std::endian::native == std::endian::little, "the block's integers are little-endian");
static_assert(sizeof(interprocess_session_data) == 2124);
static_assert(offsetof(interprocess_session_data, user_id) == 256);
static_assert(offsetof(interprocess_session_data, key_length) == 512);
static_assert(offsetof(interprocess_session_data, key) == 516);
static_assert(offsetof(interprocess_session_data, proxy_type) == 548);
static_assert(offsetof(interprocess_session_data, proxy_server) == 552);
static_assert(offsetof(interprocess_session_data, proxy_port) == 808);
static_assert(offsetof(interprocess_session_data, proxy_username) == 812);
static_assert(offsetof(interprocess_session_data, proxy_password) == 844);
static_assert(offsetof(interprocess_session_data, api_address) == 876);
static_assert(offsetof(interprocess_session_data, api_partner_id) == 1132);
static_assert(offsetof(interprocess_session_data, disable_verify_host) == 1164);
static_assert(offsetof(interprocess_session_data, http_client_log) == 1168);
static_assert(offsetof(interprocess_session_data, http_client_log_path) == 1172);
static_assert(offsetof(interprocess_session_data, second_path) == 1428);
static_assert(offsetof(interprocess_session_data, upload_method) == 1684);
static_assert(offsetof(interprocess_session_data, speed_statistics) == 1688);
static_assert(offsetof(interprocess_session_data, speed_statistics_log_path) == 1692);
static_assert(offsetof(interprocess_session_data, api_resolve_address) == 1948);
static_assert(offsetof(interprocess_session_data, api_resolve_port) == 1992);
static_assert(offsetof(interprocess_session_data, upload_resolve_address_1) == 1996);
static_assert(offsetof(interprocess_session_data, upload_resolve_address_2) == 2038);
static_assert(offsetof(interprocess_session_data, upload_resolve_address_3) == 2080);

// Record access. Every call opens the block and its mutex again and copies the whole record, so
// each read sees the latest store of any process. A missing block or mutex (no session holder
// runs) raises the utility library's exceptions.
void load_shared_data(interprocess_session_data& buffer);
void store_shared_data(const interprocess_session_data& buffer);
void clear_shared_data();
std::string load_session_id();
// False also when the block cannot be read at all.
bool has_shared_session();
void store_session_id(const std::string& session_id);
void store_user_id(const std::string& user_id);
void store_encryption_key(const key_buffer& key);
key_buffer load_encryption_key();
void store_proxy_settings(const vfs::proxy_settings& proxy);
vfs::proxy_settings load_proxy_settings();
void store_connection_settings(const vfs::connection_settings& connection);
vfs::connection_settings load_connection_settings();
// A bounded copy of a NUL-terminated text into a fixed field of width bytes; the bytes behind the
// terminator are left as they were.
void copy_text(const char* source, char* destination, std::size_t width);

// A session object that mirrors its state into the session block and rebuilds itself from it.
class interprocess_session : public session {
public:
    void check_session() override;
    bool has_session() override;
    void set_encryption_key(const key_buffer& key) override;
    key_buffer get_encryption_key() override;
    void set_api_address_resolve(const std::string& address, int port) override;
    void set_api_address_resolve_upload(const std::string& first, const std::string& second,
                                        const std::string& third) override;
    // Here the federated sign-in through the identity provider at uri (the process that finds the
    // session in the block restores it with the base operation instead).
    void restore_session(const std::string& uri, const vfs::proxy_settings& proxy,
                         const vfs::connection_settings& connection) override;
    void login(const std::string& user_name, const std::string& password, const vfs::proxy_settings& proxy,
               const vfs::connection_settings& connection, boost::shared_ptr<vfs::login_callback> callback) override;
    void update_session() override;
    win::path get_settings_directory() override;
    // Rebuilds this object from the block: key, settings, then the session the service confirms.
    virtual void load_shared_session();

private:
    // Writes what a sign-in produced into the block in one locked step, so that a failing field
    // never leaves a session there that nobody signed in.
    void store_signed_in(bool with_user_id, const vfs::proxy_settings& proxy,
                         const vfs::connection_settings& connection);
};

// The process's current session; an empty pointer leaves the process without one.
void set_current_session(const boost::shared_ptr<session>& current);

// Sign-in for all processes of the user: federated through the identity provider at uri, or by
// name and password. "Session already started" when the block holds a session.
boost::shared_ptr<session> start_shared_session(const std::string& uri, const vfs::proxy_settings& proxy,
                                                const vfs::connection_settings& connection);
boost::shared_ptr<session> start_shared_session(const std::string& user_name, const std::string& password,
                                                const vfs::proxy_settings& proxy,
                                                const vfs::connection_settings& connection,
                                                boost::shared_ptr<vfs::login_callback> callback);
// The current session, attached to the block and checked against it.
boost::shared_ptr<session> get_shared_session();
// Sign-out for all processes: the service's sign-out and this process's caches are best effort,
// the block is cleared regardless.
void end_shared_session();

// How long get_shared_session waits for another process to finish attaching, and how long it
// pauses between tries. Tests shorten both; a zero limit restores the defaults (240 s, 500 ms).
void set_shared_session_wait(std::chrono::milliseconds limit, std::chrono::milliseconds pause);

} // namespace vfs_quillmere
