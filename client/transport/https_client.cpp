// The HTTPS client's operations, the retry pause and the process-wide instance.
#include "client/transport/https_client.h"

#include "platform/core/random.h"

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace vfs_quillmere::transport::https {

namespace {

boost::mutex client_mutex;
boost::shared_ptr<https_client_autoretry> client_instance;

boost::mutex sleeper_mutex;
retry_sleeper custom_sleeper;

} // namespace

https_client::https_client(const vfs::proxy_settings& proxy, const vfs::connection_settings& connection)
    : path_prefix_(std::string("/") + "v1"), proxy_(proxy), connection_(connection) {}

request_context https_client::make_context() const { return request_context{path_prefix_, proxy_, connection_}; }

response_ptr https_client::request(int command, const request_args& parameters) {
    return execute_json_request(make_context(), command, parameters, "", 0, "", nullptr);
}

response_ptr https_client::request_with_document(const request_args& parameters, const xml_node_ptr& document) {
    return execute_document_request(make_context(), parameters, document);
}

boost::shared_ptr<download_stream> https_client::request_stream(int command, const request_args& parameters) {
    const request_context context = make_context();
    return open_request(context.path_prefix, context.proxy, context.connection, command, parameters, "", 0, "", 0, 0,
                        0, nullptr);
}

response_ptr https_client_autoretry::request(int command, const request_args& parameters) {
    return run_with_retries([&] { return https_client::request(command, parameters); });
}

response_ptr https_client_autoretry::request_with_document(const request_args& parameters,
                                                           const xml_node_ptr& document) {
    return run_with_retries([&] { return https_client::request_with_document(parameters, document); });
}

boost::shared_ptr<download_stream> https_client_autoretry::request_stream(int command,
                                                                          const request_args& parameters) {
    return run_with_retries([&] { return https_client::request_stream(command, parameters); });
}

int retry_pause_seconds() {
    unsigned int r = 0;
    rand_s(&r);
    return 3 + static_cast<int>((static_cast<std::uint64_t>(r) * 5) >> 32);
}

void set_retry_sleeper(retry_sleeper sleeper) {
    boost::lock_guard<boost::mutex> lock(sleeper_mutex);
    custom_sleeper = std::move(sleeper);
}

void sleep_before_retry() {
    const int seconds = retry_pause_seconds();
    retry_sleeper sleeper;
    {
        boost::lock_guard<boost::mutex> lock(sleeper_mutex);
        sleeper = custom_sleeper;
    }
    if (sleeper)
        sleeper(seconds);
    else
        boost::this_thread::sleep(boost::posix_time::seconds(seconds));
}

boost::shared_ptr<https_client_autoretry> get_https_client(const vfs::proxy_settings& proxy,
                                                           const vfs::connection_settings& connection) {
    boost::lock_guard<boost::mutex> lock(client_mutex);
    if (!client_instance)
        client_instance.reset(new https_client_autoretry(proxy, connection));
    return client_instance;
}

void reset_https_client() {
    boost::lock_guard<boost::mutex> lock(client_mutex);
    client_instance.reset();
}

} // namespace vfs_quillmere::transport::https
