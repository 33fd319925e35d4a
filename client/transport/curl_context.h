// Transfer contexts: one libcurl easy handle for one request, its state machine, callbacks, error mapping and traffic log.
#pragma once
// A context is where the request's stream, the transfer thread and libcurl's callbacks meet. Every
// field is guarded by the context's mutex; waits use its condition variable, queue waits the queue's.

#include "client/transport/curl_cache.h"
#include "client/transport/data_stream.h"
#include "client/vfs/records.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <curl/curl.h>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace vfs_quillmere::transport::https {

// Transfer states; a context is always in exactly one.
enum transfer_state {
    state_created = 1,
    state_opened = 2,
    state_sending_data = 4,
    state_receiving_headers = 8,
    state_receiving_data = 16,
    state_finished = 0x2000,
    state_failed = 0x4000,
    state_closed = 0x8000,
};

// The result code kept for a transfer stopped through its data callback.
constexpr int result_cancelled = 199;

// The error marker and server identifier header of every API answer.
inline constexpr const char* api_error_marker = "QMDException: True";
inline constexpr const char* api_server_id_header = "ServerID:";

// Replaces in the text every secret value (and its URL-escaped form) by "******", the value of
// every credential header (Authorization, Proxy-Authorization, Cookie, Set-Cookie), and session
// identifiers wherever they appear as "session_id=..." or as the "SessionID" answer member.
std::string mask_secrets(std::string text, const std::vector<std::string>& secrets);

// The host of an absolute http or https address in lower case, without user and port; empty for
// anything else.
std::string url_host(const std::string& url);

// True for the names of request parameters whose values are secrets.
bool is_secret_parameter(const std::string& name);

// libcurl callbacks; the user pointer is the context. None lets an exception reach libcurl.
size_t read_callback(char* buffer, size_t size, size_t count, void* user);
size_t write_callback(char* data, size_t size, size_t count, void* user);
size_t header_callback(char* line, size_t size, size_t count, void* user);
// Aborts on cancellation (recorded as result_cancelled), on a closed stream and on the time-out.
int progress_callback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
// The traffic log's source: libcurl's notes and the headers both ways; counts received bytes.
int debug_callback(CURL* handle, curl_infotype type, char* data, size_t size, void* user);

class curl_context_base {
public:
    curl_context_base(std::string error_marker, std::string server_id_header, data_stream_callback_ptr callback);
    virtual ~curl_context_base();
    curl_context_base(const curl_context_base&) = delete;
    curl_context_base& operator=(const curl_context_base&) = delete;

    virtual CURL* get_handle() = 0;
    // Frees what the request configured, flushes the traffic log; the state and answer data stay.
    virtual void reset(bool force);
    // Throws the failure that result_code stands for.
    [[noreturn]] virtual void raise_error();
    // One progress report of libcurl: the rate hook, then the cancellation question.
    virtual void on_progress(double dltotal, double dlnow, double ultotal, double ulnow);
    // Per-report hook of the speed-limited contexts.
    virtual void update_transfer_rate(double dltotal, double dlnow, double ultotal, double ulnow);

    // Stores the state and code unless the current state has a bit of the forbidden mask.
    bool set_state(int state, int forbidden, int code);
    // Waits while the state has a bit of the mask; answers the state then.
    int wait_state(int mask);
    // created -> opened; stream_exception "Wrong curl_context state" otherwise.
    void mark_opened();
    int get_state();
    int get_result_code();

    void set_timeout(std::int64_t seconds);
    std::int64_t get_timeout();
    // True when nothing happened for longer than the inactivity time-out.
    bool is_timed_out();

    boost::shared_ptr<curl_queue> send_queue();
    boost::shared_ptr<curl_queue> receive_queue();

    // Scans one answer header line for the status, the error marker and the server identifier.
    std::size_t on_header(const char* line, std::size_t size);
    // Redirects may lead only to these hosts (lower case); empty: anywhere. A redirect elsewhere
    // stops the transfer before libcurl follows it.
    void set_redirect_hosts(std::vector<std::string> hosts);
    // Takes the status of the final answer as libcurl reports it.
    void on_final_status(long status);
    std::string get_server_id(bool lock = true);
    bool has_server_error();
    int get_http_status();
    // The answering address and port; 0 when unknown.
    int get_primary_address(std::string& address);

    // Request configuration owned by the context until reset.
    curl_mime*& form() { return form_; }
    curl_slist*& headers() { return headers_; }
    curl_slist*& resolve_list() { return resolve_list_; }
    curl_slist*& connect_to_list() { return connect_to_list_; }
    std::string& request_body() { return request_body_; }

    // Traffic log. An empty path turns it off; secrets are masked in every line.
    void set_log_path(const std::wstring& path);
    bool is_logging();
    void add_secret(const std::string& value);
    void log_line(const std::string& text);
    void flush_log();
    void add_received(std::uint64_t bytes);

    data_stream_callback_ptr get_callback() const { return callback_; }

    // The transfer thread's body: waits for a transfer slot, performs, records the outcome.
    void perform();
    // True once the transfer got its slot and went to libcurl.
    bool is_started();

protected:
    // Clears the handle's options and frees what the request configured (under the lock).
    void reset_locked(CURL* handle);
    void log_line_locked(const std::string& text);
    void flush_log_locked();

    boost::mutex mutex_;

private:
    std::int64_t last_activity_ = 0;
    std::int64_t inactivity_timeout_ = 1800;
    int result_code_ = 0;
    curl_mime* form_ = nullptr;
    curl_slist* headers_ = nullptr;
    curl_slist* resolve_list_ = nullptr;
    curl_slist* connect_to_list_ = nullptr;
    std::string request_body_;
    std::string received_headers_;
    std::string server_id_;
    std::string error_marker_;
    std::string server_id_header_;
    bool server_error_ = false;
    bool marker_seen_ = false;
    int http_status_ = 0;
    int state_ = state_created;
    boost::condition_variable state_changed_;
    boost::shared_ptr<curl_queue> send_queue_;
    boost::shared_ptr<curl_queue> receive_queue_;
    data_stream_callback_ptr callback_;
    std::wstring log_path_;
    std::list<std::string> log_lines_;
    std::vector<std::string> secrets_;
    std::uint64_t received_total_ = 0;
    bool started_ = false;
    int answer_status_ = 0;
    std::vector<std::string> redirect_hosts_;
};

typedef boost::shared_ptr<curl_context_base> curl_context_ptr;

// A context with an easy handle of its own (the server connection check).
class curl_context : public curl_context_base {
public:
    curl_context(std::string error_marker, std::string server_id_header, data_stream_callback_ptr callback);
    ~curl_context() override;
    CURL* get_handle() override;
    void reset(bool force) override;

private:
    CURL* handle_;
};

// A context over a handle borrowed from the process-wide handle cache (every API request).
class curl_context_cached : public curl_context_base {
public:
    curl_context_cached(std::string error_marker, std::string server_id_header, data_stream_callback_ptr callback);
    ~curl_context_cached() override;
    CURL* get_handle() override;
    void reset(bool force) override;
    [[noreturn]] void raise_error() override;
    // The handle is destroyed instead of pooled when the context lets it go: it carries address
    // pinnings in its name cache and connections that later requests must not reuse.
    void set_single_use();

private:
    void release_descriptor(bool force);

    boost::shared_ptr<curl_descriptor_cache> cache_;
    curl_descriptor* descriptor_;
    bool single_use_ = false;
};

// The limit of transfers performing at once in this process (0: none); 25 until sign-in sets 20.
void set_max_active_transfers(int limit);
int get_max_active_transfers();
// Transfers performing now.
int get_active_transfers();
// Wakes the transfers waiting for a slot, so that closed ones leave the queue.
void wake_transfer_waiters();

} // namespace vfs_quillmere::transport::https
