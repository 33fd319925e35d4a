// The HTTPS client's operations, the retry pause and the process-wide instance.
#include "client/transport/https_client.h"

#include "client/transport/download_stream.h"
#include "client/transport/upload_stream.h"

#include "platform/core/random.h"

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace vfs_quillmere::transport::https {

namespace {

// Carries out cloud requests and opens transfer streams with one set of proxy and connection
// settings, and shares a single client across the process. https_client makes one attempt per
// call; https_client_autoretry wraps each of those operations in run_with_retries and calls the
// base version inside. Callers get the retrying client from get_https_client, which creates it on
// first use, and reset_https_client drops it. The pause functions draw a random wait and pass it
// to a replaceable sleeper. This mutex guards client_instance, while the sleeper has its own.
boost::mutex client_mutex;
boost::shared_ptr<https_client_autoretry> client_instance;

boost::mutex sleeper_mutex;
// Guarded by sleeper_mutex. While it is empty, sleep_before_retry really sleeps.
retry_sleeper custom_sleeper;

} // namespace

// The prefix has the same text as api_version_prefix in endpoints.h but is written out separately,
// so a change of API version has to touch both.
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
    // Kept in a local because open_request takes the three parts of the context as separate
    // arguments.
    const request_context context = make_context();
    return open_request(context.path_prefix, context.proxy, context.connection, command, parameters, "", 0, "", 0, 0,
                        0, nullptr);
}

boost::shared_ptr<download_stream> https_client::open_download_stream(const request_args& parameters,
                                                                      data_stream_callback_ptr callback,
                                                                      std::int64_t download_speed_limit) {
    return boost::shared_ptr<download_stream>(new https_download_stream_autoretry(
        path_prefix_, proxy_, connection_, parameters, std::move(callback), download_speed_limit));
}

// This overload continues from an answer the caller already holds; the one below has none and
// takes the upload size and digest instead.
boost::shared_ptr<upload_stream> https_client::open_upload_stream(const response_ptr& open_answer,
                                                                  const request_args& parameters,
                                                                  data_stream_callback_ptr callback,
                                                                  std::int64_t file_size, std::int64_t speed_limit) {
    return boost::shared_ptr<upload_stream>(new https_upload_stream_autoretry(
        open_answer, path_prefix_, proxy_, connection_, parameters, std::move(callback), file_size, speed_limit));
}

boost::shared_ptr<upload_stream> https_client::open_upload_stream(const request_args& parameters,
                                                                  data_stream_callback_ptr callback,
                                                                  std::int64_t file_size, std::int64_t upload_size,
                                                                  const std::string& digest,
                                                                  std::int64_t speed_limit) {
    return boost::shared_ptr<upload_stream>(new https_upload_stream_autoretry(
        path_prefix_, proxy_, connection_, parameters, std::move(callback), file_size, upload_size, digest,
        speed_limit));
}

response_ptr https_client_autoretry::request(int command, const request_args& parameters) {
    // The qualified name matters: a plain request(...) would find this method again and recurse
    // without end. The same holds for the wrappers below. Capturing by reference works because the
    // attempts are over once run_with_retries has returned its result.
    return run_with_retries([&] { return https_client::request(command, parameters); });
}

response_ptr https_client_autoretry::request_with_document(const request_args& parameters,
                                                           const xml_node_ptr& document) {
    return run_with_retries([&] { return https_client::request_with_document(parameters, document); });
}

boost::shared_ptr<download_stream> https_client_autoretry::request_stream(int command,
                                                                          const request_args& parameters) {
    // The retries cover only opening the stream; reads the caller makes on the returned stream
    // happen outside this lambda.
    return run_with_retries([&] { return https_client::request_stream(command, parameters); });
}

boost::shared_ptr<download_stream> https_client_autoretry::open_download_stream(const request_args& parameters,
                                                                                data_stream_callback_ptr callback,
                                                                                std::int64_t download_speed_limit) {
    return run_with_retries(
        [&] { return https_client::open_download_stream(parameters, callback, download_speed_limit); });
}

boost::shared_ptr<upload_stream> https_client_autoretry::open_upload_stream(const response_ptr& open_answer,
                                                                            const request_args& parameters,
                                                                            data_stream_callback_ptr callback,
                                                                            std::int64_t file_size,
                                                                            std::int64_t speed_limit) {
    return run_with_retries([&] {
        // Each attempt reuses the same open_answer; it is not requested again here. The callback
        // is again left unmoved.
        return https_client::open_upload_stream(open_answer, parameters, callback, file_size, speed_limit);
    });
}

boost::shared_ptr<upload_stream> https_client_autoretry::open_upload_stream(const request_args& parameters,
                                                                            data_stream_callback_ptr callback,
                                                                            std::int64_t file_size,
                                                                            std::int64_t upload_size,
                                                                            const std::string& digest,
                                                                            std::int64_t speed_limit) {
    return run_with_retries([&] {
        // Unmoved as well, so a repeated attempt sees the same callback, sizes and digest.
        return https_client::open_upload_stream(parameters, callback, file_size, upload_size, digest, speed_limit);
    });
}

int retry_pause_seconds() {
    unsigned int r = 0;
    rand_s(&r);
    // Scales the 32-bit random value to 0 through 4 and adds 3, giving 3 to 7 seconds: r =
    // 2147483648 times 5 is 10737418240, shifted right by 32 bits is 2, so the pause is 5. The
    // cast to 64 bits comes before the multiplication, which would otherwise wrap and lose the
    // upper bits that the shift needs.
    return 3 + static_cast<int>((static_cast<std::uint64_t>(r) * 5) >> 32);
}

// Replaces the sleeper for the whole process; an empty one brings back the real sleep.
void set_retry_sleeper(retry_sleeper sleeper) {
    boost::lock_guard<boost::mutex> lock(sleeper_mutex);
    custom_sleeper = std::move(sleeper);
}

void sleep_before_retry() {
    const int seconds = retry_pause_seconds();
    retry_sleeper sleeper;
    {
        // The sleeper is copied under the lock and called after its release, so a long pause does
        // not block other threads, and a sleeper may itself call set_retry_sleeper without
        // deadlocking on this non-recursive mutex.
        boost::lock_guard<boost::mutex> lock(sleeper_mutex);
        sleeper = custom_sleeper;
    }
    // The Boost sleep is an interruption point: interrupting the thread ends the pause with
    // boost::thread_interrupted, which passes on to the caller.
    if (sleeper)
        sleeper(seconds);
    else
        boost::this_thread::sleep(boost::posix_time::seconds(seconds));
}

// The settings count only for the call that creates the client. A later call with another proxy
// gets the existing client and its arguments are ignored, so new settings need reset_https_client
// first.
boost::shared_ptr<https_client_autoretry> get_https_client(const vfs::proxy_settings& proxy,
                                                           const vfs::connection_settings& connection) {
    // Held over both the test and the creation, so two threads calling at once cannot each build a
    // client.
    boost::lock_guard<boost::mutex> lock(client_mutex);
    if (!client_instance)
        client_instance.reset(new https_client_autoretry(proxy, connection));
    return client_instance;
}

void reset_https_client() {
    boost::lock_guard<boost::mutex> lock(client_mutex);
    // Only the shared reference is dropped: callers that still hold the pointer keep a working
    // client with the old settings, and the next get_https_client builds a new one.
    client_instance.reset();
}

} // namespace vfs_quillmere::transport::https
