// The cloud provider's failure classes: one concrete class for each kind of the vfs failure tree.
#pragma once
// Every failure of the cloud provider (session, transport answers, directories and files) is one of
// these classes. Callers in other modules catch them by their vfs kind; what() answers the message,
// or the class's default text when the thrower gave an empty one.

#include "client/vfs/exceptions.h"

#include <string>

namespace vfs_quillmere {

#define QM_CLOUD_EXCEPTION(name, kind)                                        \
    class name : public default_exception_impl<vfs::kind> {                  \
    public:                                                                   \
        explicit name(std::string message = std::string());                   \
        name(const name&) = default;                                          \
        ~name() override;                                                     \
    };

// Session failures.
QM_CLOUD_EXCEPTION(session_exception, session_exception)                          // "Unknown session error"
QM_CLOUD_EXCEPTION(session_already_started_exception, session_already_started_exception)  // "Session already started"
QM_CLOUD_EXCEPTION(session_not_started_exception, session_not_started_exception)  // "Session not started"
QM_CLOUD_EXCEPTION(session_should_be_updated, session_should_be_updated)          // "Session should be updated"
QM_CLOUD_EXCEPTION(interprocess_session_timeout, interprocess_session_timeout)    // "Interprocess session timeout"
QM_CLOUD_EXCEPTION(session_expired_exception, session_expired_exception)          // no default

// Item and file failures.
QM_CLOUD_EXCEPTION(filesystem_exception, filesystem_exception)                    // no default
QM_CLOUD_EXCEPTION(item_not_found_exception, item_not_found_exception)            // "Item not found"
QM_CLOUD_EXCEPTION(folder_busy_exception, folder_busy_exception)                  // "Folder busy"
QM_CLOUD_EXCEPTION(fatal_transfer_exception, fatal_transfer_exception)            // "Unknown fatal transfer exception"
QM_CLOUD_EXCEPTION(file_positioning_exception, file_positioning_exception)        // no default
QM_CLOUD_EXCEPTION(download_read_error_exception, download_read_error_exception)  // "Download stream: read error"
QM_CLOUD_EXCEPTION(critical_exception, critical_exception)                        // no default
QM_CLOUD_EXCEPTION(server_api_exception, server_api_exception)                    // no default

// Caller and feature failures.
QM_CLOUD_EXCEPTION(argument_exception, argument_exception)                        // "Invalid argument"
QM_CLOUD_EXCEPTION(not_implemented_exception, not_implemented_exception)          // "Not implemented"
QM_CLOUD_EXCEPTION(cryptography_exception, cryptography_exception)                // "Unknown cryptography error"
QM_CLOUD_EXCEPTION(encryption_key_required_exception, encryption_key_required_exception)  // "Access denied"
QM_CLOUD_EXCEPTION(encryption_key_not_set_exception, encryption_key_not_set_exception)    // "Access denied"
QM_CLOUD_EXCEPTION(required_clientside_implementation, required_clientside_implementation)  // "Required client-size implementation"
QM_CLOUD_EXCEPTION(two_fa_token_invalid_exception, two_fa_token_invalid_exception)  // "Two-Factor Authentication token is invalid"

// Server answers.
QM_CLOUD_EXCEPTION(server_side_execution_exception, server_side_execution_exception)  // no default
QM_CLOUD_EXCEPTION(update_required_exception, update_required_exception)          // no default
QM_CLOUD_EXCEPTION(cache_exception, cache_exception)                              // no default

#undef QM_CLOUD_EXCEPTION

// An item of that name exists; the flag is answered by is_flagged.
class item_already_exists_exception : public default_exception_impl<vfs::item_already_exists_exception> {
public:
    explicit item_already_exists_exception(std::string message = std::string(), bool flag = false);
    item_already_exists_exception(const item_already_exists_exception&) = default;
    ~item_already_exists_exception() override;
    bool is_flagged() const override { return flag_; }

private:
    bool flag_;
};

// A server failure answer that carries its HTTP status code beside the message.
template <class E>
class http_status_exception : public default_exception_impl<E> {
public:
    http_status_exception(std::string message, int code) : default_exception_impl<E>(std::move(message)), code_(code) {}
    http_status_exception(const http_status_exception&) = default;
    ~http_status_exception() override = default;
    int get_code() const { return code_; }

private:
    int code_;
};

// Any failure status the other classes do not name; the upload retry rules read the code.
class http_error_code_exception : public http_status_exception<vfs::server_side_execution_exception> {
public:
    http_error_code_exception(std::string message, int code);
    ~http_error_code_exception() override;
};

// The service is busy or under maintenance (also dropped sends and receives).
class http_server_on_maintenance_exception : public http_status_exception<vfs::server_on_maintenance_exception> {
public:
    http_server_on_maintenance_exception(std::string message, int code);
    ~http_server_on_maintenance_exception() override;
};

// The service refuses more connections for now.
class http_too_many_connections_exception : public http_status_exception<vfs::too_many_connections_exception> {
public:
    http_too_many_connections_exception(std::string message, int code);
    ~http_too_many_connections_exception() override;
};

} // namespace vfs_quillmere
