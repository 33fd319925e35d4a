// Out-of-line destructors of the virtual file system failure kinds.
#include "client/vfs/exceptions.h"

// The destructors are defined here, once, so that every failure kind has a single type identity
// that handlers in other modules match.
namespace vfs {

// Defines the destructors of the failure classes, all defaulted, so the bodies are emitted in this
// one translation unit instead of inline wherever the header is included. The algorithms tell
// failures apart by these types in their catch clauses, which decide between retrying, skipping
// and giving up. A new class that declares its destructor in the same way needs a definition here
// too, or code that uses it will not link.
exception::~exception() = default;
// directory_step and open_target rethrow this kind ahead of their general handlers.
algorithm_cancel_exception::~algorithm_cancel_exception() = default;
filesystem_exception::~filesystem_exception() = default;
// stream_copy offers no retry for this kind, and remove_fresh_target takes it as leave to go on
// with the deletion.
item_not_found_exception::~item_not_found_exception() = default;
item_already_exists_exception::~item_already_exists_exception() = default;
item_locked_exception::~item_locked_exception() = default;
access_denied_exception::~access_denied_exception() = default;
folder_busy_exception::~folder_busy_exception() = default;
fatal_transfer_exception::~fatal_transfer_exception() = default;
file_positioning_exception::~file_positioning_exception() = default;
// Makes stream_file_retrying repeat the copy once.
download_read_error_exception::~download_read_error_exception() = default;
critical_exception::~critical_exception() = default;
server_api_exception::~server_api_exception() = default;
runtime_exception::~runtime_exception() = default;
argument_exception::~argument_exception() = default;
not_implemented_exception::~not_implemented_exception() = default;
session_exception::~session_exception() = default;
session_expired_exception::~session_expired_exception() = default;
session_not_started_exception::~session_not_started_exception() = default;
session_already_started_exception::~session_already_started_exception() = default;
session_should_be_updated::~session_should_be_updated() = default;
interprocess_session_timeout::~interprocess_session_timeout() = default;
cryptography_exception::~cryptography_exception() = default;
// Handled in open_target together with the next kind, both through the controller's
// encryption_key_required.
encryption_key_required_exception::~encryption_key_required_exception() = default;
encryption_key_not_set_exception::~encryption_key_not_set_exception() = default;
transport_exception::~transport_exception() = default;
network_exception::~network_exception() = default;
couldnt_connect_to_server_exception::~couldnt_connect_to_server_exception() = default;
server_side_execution_exception::~server_side_execution_exception() = default;
server_on_maintenance_exception::~server_on_maintenance_exception() = default;
too_many_connections_exception::~too_many_connections_exception() = default;
update_required_exception::~update_required_exception() = default;
two_fa_token_invalid_exception::~two_fa_token_invalid_exception() = default;
required_clientside_implementation::~required_clientside_implementation() = default;
cache_exception::~cache_exception() = default;

} // namespace vfs
