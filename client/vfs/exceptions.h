// The failure kinds of the virtual file system and the template that makes them concrete.
#pragma once
// The failure kinds of the virtual file system. Callers in every module catch these interface
// classes by type; the providers throw concrete classes made with default_exception_impl<E>.

#include <exception>
#include <string>

namespace vfs {

// Root of every failure of the virtual file system. The interface classes carry no data; their
// virtual operations are the destructor and what() (item_already_exists_exception adds is_flagged).
class exception : public std::exception {
public:
    ~exception() override;
};

// Thrown by a controller's interruption point to stop an algorithm; a concrete class without a
// message of its own.
class algorithm_cancel_exception : public exception {
public:
    ~algorithm_cancel_exception() override;
};

class filesystem_exception : public exception {
public:
    ~filesystem_exception() override;
};

class item_not_found_exception : public filesystem_exception {
public:
    ~item_not_found_exception() override;
};

class item_already_exists_exception : public filesystem_exception {
public:
    ~item_already_exists_exception() override;
    // Answers the flag the thrower fixed at construction.
    virtual bool is_flagged() const = 0;
};

class item_locked_exception : public filesystem_exception {
public:
    ~item_locked_exception() override;
};

class access_denied_exception : public filesystem_exception {
public:
    ~access_denied_exception() override;
};

class folder_busy_exception : public filesystem_exception {
public:
    ~folder_busy_exception() override;
};

class fatal_transfer_exception : public filesystem_exception {
public:
    ~fatal_transfer_exception() override;
};

class file_positioning_exception : public fatal_transfer_exception {
public:
    ~file_positioning_exception() override;
};

class download_read_error_exception : public filesystem_exception {
public:
    ~download_read_error_exception() override;
};

class critical_exception : public filesystem_exception {
public:
    ~critical_exception() override;
};

class server_api_exception : public filesystem_exception {
public:
    ~server_api_exception() override;
};

class runtime_exception : public exception {
public:
    ~runtime_exception() override;
};

class argument_exception : public runtime_exception {
public:
    ~argument_exception() override;
};

class not_implemented_exception : public runtime_exception {
public:
    ~not_implemented_exception() override;
};

class session_exception : public exception {
public:
    ~session_exception() override;
};

class session_expired_exception : public session_exception {
public:
    ~session_expired_exception() override;
};

class session_not_started_exception : public session_exception {
public:
    ~session_not_started_exception() override;
};

class session_already_started_exception : public session_exception {
public:
    ~session_already_started_exception() override;
};

class session_should_be_updated : public session_exception {
public:
    ~session_should_be_updated() override;
};

class interprocess_session_timeout : public session_exception {
public:
    ~interprocess_session_timeout() override;
};

class cryptography_exception : public exception {
public:
    ~cryptography_exception() override;
};

class encryption_key_required_exception : public cryptography_exception {
public:
    ~encryption_key_required_exception() override;
};

class encryption_key_not_set_exception : public cryptography_exception {
public:
    ~encryption_key_not_set_exception() override;
};

class transport_exception : public exception {
public:
    ~transport_exception() override;
};

class network_exception : public transport_exception {
public:
    ~network_exception() override;
};

class couldnt_connect_to_server_exception : public network_exception {
public:
    ~couldnt_connect_to_server_exception() override;
};

class server_side_execution_exception : public exception {
public:
    ~server_side_execution_exception() override;
};

class server_on_maintenance_exception : public server_side_execution_exception {
public:
    ~server_on_maintenance_exception() override;
};

class too_many_connections_exception : public server_side_execution_exception {
public:
    ~too_many_connections_exception() override;
};

class update_required_exception : public server_side_execution_exception {
public:
    ~update_required_exception() override;
};

class two_fa_token_invalid_exception : public exception {
public:
    ~two_fa_token_invalid_exception() override;
};

class required_clientside_implementation : public exception {
public:
    ~required_clientside_implementation() override;
};

class cache_exception : public exception {
public:
    ~cache_exception() override;
};

} // namespace vfs

// Turns a data-less vfs failure kind E into a concrete exception with a message text. The
// std::exception part stays empty; what() answers the message. Every provider derives its
// exception classes from an instance of it. Declared outside any namespace, as every module
// names it that way.
template <class E>
class default_exception_impl : public E {
public:
    explicit default_exception_impl(std::string message) : message_(std::move(message)) {}
    default_exception_impl(const default_exception_impl&) = default;
    default_exception_impl& operator=(const default_exception_impl&) = default;
    ~default_exception_impl() override = default;

    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

namespace vfs {
// The same template under the model's namespace, for code written inside it.
using ::default_exception_impl;
} // namespace vfs
