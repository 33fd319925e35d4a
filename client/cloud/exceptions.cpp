// The cloud provider's failure classes and their default texts.
#include "client/cloud/exceptions.h"

namespace vfs_quillmere {

namespace {
// Defines the constructors and destructors of the cloud failure classes and puts a default text in
// place of an empty message. A macro writes the pair for each class that takes just a message;
// those that also carry a flag or an HTTP status are written by hand after it. Messages end up in
// default_exception_impl for the matching vfs kind, which is how callers catch them. The HTTP
// classes get there through http_status_exception, which also keeps the code.
std::string or_default(std::string message, const char* fallback) {
    return message.empty() ? std::string(fallback) : std::move(message);
}
} // namespace

// name is the class defined here and kind the vfs class its base is built on. The kind must match
// the one in the header's declaration, or the base initializer does not compile. Both can be the
// same word because kind is always written with the vfs qualifier.
#define QM_CLOUD_EXCEPTION_BODY(name, kind, fallback)                                                        \
    name::name(std::string message) : default_exception_impl<vfs::kind>(or_default(std::move(message), fallback)) {} \
    name::~name() = default;

// A new message-only class needs a line here as well as its declaration in the header, or its
// constructor is missing at link time. An empty fallback means that an empty message stays empty,
// so what() then has no text to show.
QM_CLOUD_EXCEPTION_BODY(session_exception, session_exception, "Unknown session error")
QM_CLOUD_EXCEPTION_BODY(session_already_started_exception, session_already_started_exception, "Session already started")
QM_CLOUD_EXCEPTION_BODY(session_not_started_exception, session_not_started_exception, "Session not started")
QM_CLOUD_EXCEPTION_BODY(session_should_be_updated, session_should_be_updated, "Session should be updated")
QM_CLOUD_EXCEPTION_BODY(interprocess_session_timeout, interprocess_session_timeout, "Interprocess session timeout")
QM_CLOUD_EXCEPTION_BODY(session_expired_exception, session_expired_exception, "")
QM_CLOUD_EXCEPTION_BODY(filesystem_exception, filesystem_exception, "")
QM_CLOUD_EXCEPTION_BODY(item_not_found_exception, item_not_found_exception, "Item not found")
QM_CLOUD_EXCEPTION_BODY(folder_busy_exception, folder_busy_exception, "Folder busy")
QM_CLOUD_EXCEPTION_BODY(fatal_transfer_exception, fatal_transfer_exception, "Unknown fatal transfer exception")
QM_CLOUD_EXCEPTION_BODY(file_positioning_exception, file_positioning_exception, "")
QM_CLOUD_EXCEPTION_BODY(download_read_error_exception, download_read_error_exception, "Download stream: read error")
QM_CLOUD_EXCEPTION_BODY(critical_exception, critical_exception, "")
QM_CLOUD_EXCEPTION_BODY(server_api_exception, server_api_exception, "")
QM_CLOUD_EXCEPTION_BODY(argument_exception, argument_exception, "Invalid argument")
QM_CLOUD_EXCEPTION_BODY(not_implemented_exception, not_implemented_exception, "Not implemented")
QM_CLOUD_EXCEPTION_BODY(cryptography_exception, cryptography_exception, "Unknown cryptography error")
QM_CLOUD_EXCEPTION_BODY(encryption_key_required_exception, encryption_key_required_exception, "Access denied")
QM_CLOUD_EXCEPTION_BODY(encryption_key_not_set_exception, encryption_key_not_set_exception, "Access denied")
QM_CLOUD_EXCEPTION_BODY(required_clientside_implementation, required_clientside_implementation,
                        "Required client-size implementation")
QM_CLOUD_EXCEPTION_BODY(two_fa_token_invalid_exception, two_fa_token_invalid_exception,
                        "Two-Factor Authentication token is invalid")
QM_CLOUD_EXCEPTION_BODY(server_side_execution_exception, server_side_execution_exception, "")
QM_CLOUD_EXCEPTION_BODY(update_required_exception, update_required_exception, "")
QM_CLOUD_EXCEPTION_BODY(cache_exception, cache_exception, "")

#undef QM_CLOUD_EXCEPTION_BODY

item_already_exists_exception::item_already_exists_exception(std::string message, bool flag)
    : default_exception_impl<vfs::item_already_exists_exception>(or_default(std::move(message), "Item already exists")),
      flag_(flag) {}
item_already_exists_exception::~item_already_exists_exception() = default;

// The message is passed on without or_default, so an empty one stays empty and the code is what
// tells failures apart. authorize relies on this when it turns a 403 into
// encryption_key_required_exception.
http_error_code_exception::http_error_code_exception(std::string message, int code)
    : http_status_exception(std::move(message), code) {}
http_error_code_exception::~http_error_code_exception() = default;

// Not derived from http_error_code_exception, so a handler for that class, such as the one in
// authorize, lets this one through whatever its code is.
http_server_on_maintenance_exception::http_server_on_maintenance_exception(std::string message, int code)
    : http_status_exception(std::move(message), code) {}
http_server_on_maintenance_exception::~http_server_on_maintenance_exception() = default;

// Each HTTP class has its own instantiation of http_status_exception, and these share no base that
// offers get_code. A handler that needs the status has to name the concrete class or its
// instantiation; catching by vfs kind gives the message only.
http_too_many_connections_exception::http_too_many_connections_exception(std::string message, int code)
    : http_status_exception(std::move(message), code) {}
http_too_many_connections_exception::~http_too_many_connections_exception() = default;

} // namespace vfs_quillmere
