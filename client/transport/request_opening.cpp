// The process-wide action map and request opening by command.
#include "client/transport/request_opening.h"

#include <boost/thread/mutex.hpp>

#include <stdexcept>

namespace vfs_quillmere::transport::https {

namespace {

// Guards the creation of the shared map; once filled, the map is only read here and needs no lock.
boost::mutex handler_mutex;
boost::shared_ptr<qm_request_action_handler> handler_instance;

boost::mutex pin_mutex;
address_pin_handler pin_handler;

void pin(const std::string& address, int port) {
    // The handler is copied under the lock and called after its release. The mutex is not
    // recursive, so a handler that registered another one while the lock was held would block
    // itself.
    address_pin_handler handler;
    {
        boost::lock_guard<boost::mutex> lock(pin_mutex);
        handler = pin_handler;
    }
    if (handler)
        handler(address, port);
}

const std::string& upload_phase_address(const vfs::connection_settings& connection, int phase) {
    // Gives the default case something that outlives the call, as the function returns a
    // reference. The other cases refer into the caller's connection, which must outlive the
    // result.
    static const std::string none;
    switch (phase) {
    case 1: return connection.UploadAddress1;
    case 2: return connection.UploadAddress2;
    case 3: return connection.UploadAddress3;
    default: return none;
    }
}

} // namespace

qm_request_action_handler::qm_request_action_handler() {
    // emplace keeps the existing entry, so if the table held a command twice, its first row would
    // count.
    for (const endpoint& row : endpoint_table)
        emplace(row.command, row);
}

boost::shared_ptr<qm_request_action_handler> get_request_action_handler() {
    boost::lock_guard<boost::mutex> lock(handler_mutex);
    if (!handler_instance)
        handler_instance.reset(new qm_request_action_handler());
    return handler_instance;
}

void set_address_pin_handler(address_pin_handler handler) {
    boost::lock_guard<boost::mutex> lock(pin_mutex);
    pin_handler = std::move(handler);
}

boost::shared_ptr<https_stream> open_request(const std::string& path_prefix, const vfs::proxy_settings& proxy,
                                             const vfs::connection_settings& connection, int command,
                                             const request_args& parameters, const std::string& resolve_address,
                                             int resolve_port, const std::string& connect_to_host,
                                             std::int64_t download_speed_limit, std::int64_t upload_speed_limit,
                                             int body_size, data_stream_callback_ptr callback) {
    // These two commands are handled before the lookup: they take the prefix as the whole path and
    // do not touch the upload-phase address.
    if (command == command_raw_get || command == command_raw_post)
        return boost::shared_ptr<https_stream>(new https_stream(
            path_prefix, proxy, connection, parameters, download_speed_limit, upload_speed_limit, body_size,
            callback, command_request_kind(command), command_inactivity_timeout(command), resolve_address,
            resolve_port, connect_to_host));

    const boost::shared_ptr<qm_request_action_handler> handler = get_request_action_handler();
    const auto row = handler->find(command);
    if (row == handler->end())
        throw std::invalid_argument("Invalid action parameter");
    // With the prefix "/v1" and a row path "a/b" this gives "/v1/a/b"; the slash is added here, so
    // the table's paths need none in front.
    const std::string path = path_prefix + "/" + row->second.path;
    if (command_ignores_upload_speed_limit(command))
        upload_speed_limit = 0;

    // The caller's settings are const and may serve further requests, so the phase address goes
    // into a copy that this request alone uses.
    vfs::connection_settings settings = connection;
    // Refers to the caller's connection, not to the copy, so the assignment to settings below
    // cannot change it.
    const std::string& phase_address = upload_phase_address(connection, command_upload_phase(command));
    // A command outside phases 1 to 3 gets the empty address, and it, like a phase address equal
    // to the pinned one, leaves the settings as they are and calls no handler.
    const bool repinned = !phase_address.empty() && phase_address != connection.PinnedApiAddress;
    if (repinned) {
        pin(connection.PinnedApiAddress, connection.PinnedApiPort);
        settings.PinnedApiAddress = phase_address;
    }
    boost::shared_ptr<https_stream> stream(new https_stream(
        path, proxy, settings, parameters, download_speed_limit, upload_speed_limit, body_size, callback,
        command_request_kind(command), command_inactivity_timeout(command), resolve_address, resolve_port,
        connect_to_host));
    if (repinned)
        pin(connection.PinnedApiAddress, connection.PinnedApiPort);
    return stream;
}

} // namespace vfs_quillmere::transport::https
