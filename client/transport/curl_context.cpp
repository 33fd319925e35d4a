// Transfer contexts: state machine, libcurl callbacks, error mapping, traffic log and the transfer slots.
#include "client/transport/curl_context.h"

#include "client/cloud/exceptions.h"
#include "client/transport/exceptions.h"
#include "utils/logger.h"

#include <boost/numeric/conversion/cast.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <regex>

namespace vfs_quillmere::transport::https {

namespace {

// An empty search text is found at every position and would never let the loop end. The search
// goes on behind the inserted text, so a secret of a single asterisk is not found again in its own
// mask.
void replace_all(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty())
        return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string percent_escaped(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        // Letters, digits and these four marks stay as they are; other bytes become a percent sign
        // and two hex digits. p@ss gives p%40ss, as 0x40 >> 4 is 4 and 0x40 & 15 is 0.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* const masked = "******";

// Process-wide limit of performing transfers.
boost::mutex limit_mutex;
boost::condition_variable limit_changed;
// Both numbers are guarded by limit_mutex. A limit of 0 means no limit.
int max_active_transfers = 25;
int active_transfers = 0;

// curl_easy_init is serialised with libcurl's other global work.
boost::recursive_mutex init_mutex;

// A void pointer has to be cast back to the type it was made from, so the callbacks' user data
// must be set as a curl_context_base pointer, not as one to a derived class.
curl_context_base* context_of(void* user) { return static_cast<curl_context_base*>(user); }

std::string local_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &parts);
    return text;
}

} // namespace

std::string url_host(const std::string& url) {
    static const std::regex absolute(R"(^\s*https?://(?:[^@/?#]*@)?(\[[^\]]*\]|[^:/?#\s]*))", std::regex::icase);
    std::smatch match;
    return std::regex_search(url, match, absolute) ? lower(match[1].str()) : std::string();
}

// The first two are matched anywhere in the name, so NewPassword and access_token count;
// session_id and wresult must be the whole name. Case does not matter.
bool is_secret_parameter(const std::string& name) {
    const std::string n = lower(name);
    return n.find("passw") != std::string::npos || n.find("token") != std::string::npos || n == "session_id" ||
           n == "wresult";
}

// Known values are replaced both as they are and as they look inside a URL; then three patterns
// catch credentials whose values were never registered.
std::string mask_secrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        replace_all(text, secret, masked);
        replace_all(text, percent_escaped(secret), masked);
    }
    static const std::regex credential_header(
        R"(((?:^|[\r\n])[<>]?[ \t]*(?:proxy-authorization|authorization|cookie|set-cookie)[ \t]*:)[^\r\n]*)",
        std::regex::icase);
    static const std::regex session_parameter(R"((session_id=)[^&\s"'#]+)", std::regex::icase);
    static const std::regex session_member(R"(("SessionID"\s*:\s*)("[^"]*"|[^,}\s]+))");
    // The rest of the header line goes, scheme included: ">Authorization: Basic abc" becomes
    // ">Authorization: ******". Parameters that follow a session stay, so session_id=abc&x=1
    // becomes session_id=******&x=1. A JSON SessionID comes out quoted even if it was a bare
    // number.
    text = std::regex_replace(text, credential_header, "$1 ******");
    text = std::regex_replace(text, session_parameter, "$1******");
    text = std::regex_replace(text, session_member, "$1\"******\"");
    return text;
}

// libcurl asks for body bytes here. pop blocks until the whole buffer can be filled or the queue
// is closed; the 0 it gives at the end tells libcurl that the body is complete.
size_t read_callback(char* buffer, size_t size, size_t count, void* user) {
    try {
        curl_context_base* context = context_of(user);
        context->set_state(state_sending_data, state_closed | state_failed, 0);
        const std::size_t taken = context->send_queue()->pop(buffer, size * count);
        // Tested after the pop, since the state may change during the wait. Without the abort, the
        // 0 from a closed queue would look like the regular end of the body.
        if (context->get_state() == state_closed)
            return CURL_READFUNC_ABORT;
        return taken;
    } catch (...) {
        return CURL_READFUNC_ABORT;
    }
}

size_t write_callback(char* data, size_t size, size_t count, void* user) {
    try {
        curl_context_base* context = context_of(user);
        context->set_state(state_receiving_data, state_closed | state_failed, 0);
        // A closed queue answers 0, which differs from the size offered, and libcurl then ends the
        // transfer with a write error.
        return context->receive_queue()->push(data, size * count);
    } catch (...) {
        return 0;
    }
}

size_t header_callback(char* line, size_t size, size_t count, void* user) {
    try {
        curl_context_base* context = context_of(user);
        if (!context->set_state(state_receiving_headers, state_closed | state_failed, 0) &&
            context->get_state() == state_closed)
            return 0;
        return context->on_header(line, size * count);
    } catch (...) {
        return 0;
    }
}

// A result other than 0 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. No exception may leave
// a callback, as it would have to pass through libcurl's C code.
int progress_callback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    curl_context_base* context = context_of(user);
    if (!context)
        return 0;
    try {
        // A closed stream wants nothing more from this transfer.
        if (context->get_state() == state_closed)
            return 1;
        context->on_progress(static_cast<double>(dltotal), static_cast<double>(dlnow), static_cast<double>(ultotal),
                             static_cast<double>(ulnow));
    } catch (const vfs::algorithm_cancel_exception&) {
        // Recorded before libcurl returns its own code: perform() then finds state_failed, its
        // set_state is refused, and raise_error() sees result_cancelled.
        context->set_state(state_failed, state_closed | state_finished | state_failed, result_cancelled);
        return 1;
    } catch (...) {
        return 0;
    }
    try {
        return context->is_timed_out() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int debug_callback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    curl_context_base* context = context_of(user);
    if (!context)
        return 0;
    try {
        const std::string text(data, size);
        switch (type) {
        case CURLINFO_TEXT: {
            static const char* const ignored[] = {
                "schannel: encrypted data", "schannel: decrypted data", "schannel: schannel_recv cleanup",
                "schannel: failed to decrypt data, need more data", "schannel: encrypted cached",
                "schannel: decrypted cached", "schannel: client wants to read",
                "schannel: Curl_read_plain returned CURLE_AGAIN"};
            for (const char* prefix : ignored)
                if (text.rfind(prefix, 0) == 0)
                    return 0;
            std::string line = text;
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            context->log_line("*" + line);
            break;
        }
        case CURLINFO_HEADER_IN:
        case CURLINFO_HEADER_OUT: {
            if (type == CURLINFO_HEADER_IN && text.rfind("\r\n", 0) == 0)
                return 0;
            const std::string head =
                type == CURLINFO_HEADER_OUT ? text.substr(0, text.find("\r\n\r\n")) : text;
            const char* mark = type == CURLINFO_HEADER_IN ? "<" : ">";
            std::size_t start = 0;
            // For A, CR, LF, B, which are 4 characters: A ends at 1, start moves to 3, B ends at
            // 4, start becomes 6 and the loop stops. Empty pieces are left out.
            while (start <= head.size()) {
                std::size_t end = head.find("\r\n", start);
                if (end == std::string::npos)
                    end = head.size();
                if (end > start)
                    context->log_line(mark + head.substr(start, end - start));
                start = end + 2;
            }
            break;
        }
        case CURLINFO_DATA_IN: context->add_received(size); break;
        default: break;
        }
    } catch (...) {
    }
    return 0;
}

curl_context_base::curl_context_base(std::string error_marker, std::string server_id_header,
                                     data_stream_callback_ptr callback)
    : error_marker_(std::move(error_marker)), server_id_header_(std::move(server_id_header)),
      callback_(std::move(callback)) {}

curl_context_base::~curl_context_base() {
    try {
        boost::lock_guard<boost::mutex> lock(mutex_);
        // Null, because the derived class that owned the handle is already gone; its destructor
        // has called reset() before. This only frees what is left, and libcurl's free functions
        // accept null.
        reset_locked(nullptr);
    } catch (...) {
    }
}

// Needs mutex_ held. The state, result code, server id and registered secrets are kept, so
// raise_error() can still report after a reset.
void curl_context_base::reset_locked(CURL* handle) {
    // The handle may go back to the pool: it must keep no pointer into what is freed here.
    if (handle)
        curl_easy_reset(handle);
    curl_mime_free(form_);
    curl_slist_free_all(headers_);
    curl_slist_free_all(resolve_list_);
    curl_slist_free_all(connect_to_list_);
    form_ = nullptr;
    headers_ = resolve_list_ = connect_to_list_ = nullptr;
    request_body_.clear();
    last_activity_ = 0;
    // The flush comes before the path is cleared, as it does nothing without one.
    flush_log_locked();
    log_path_.clear();
    log_lines_.clear();
    received_total_ = 0;
}

void curl_context_base::reset(bool) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    reset_locked(get_handle());
}

void curl_context_base::raise_error() {
    boost::unique_lock<boost::mutex> lock(mutex_);
    const int code = result_code_;
    const std::string server = server_id_;
    // Each case throws, so the call never returns normally. A time-out found by is_timed_out()
    // arrives as CURLE_ABORTED_BY_CALLBACK and is treated like libcurl's own. result_cancelled is
    // set by progress_callback, not by libcurl.
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR: throw curl_couldnt_connect(code, server);
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK: throw curl_exception2(code, server);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        throw vfs_quillmere::http_server_on_maintenance_exception(
            "The system is very busy or is under maintenance. Please retry in a few moments.", code);
    case result_cancelled: throw vfs::algorithm_cancel_exception();
    default: throw curl_exception(code, server);
    }
}

void curl_context_base::on_progress(double dltotal, double dlnow, double ultotal, double ulnow) {
    update_transfer_rate(dltotal, dlnow, ultotal, ulnow);
    if (callback_ && callback_->is_cancelled())
        throw vfs::algorithm_cancel_exception();
}

void curl_context_base::update_transfer_rate(double, double, double, double) {}

// The forbidden mask lists the states that must not be left. A refusal changes neither state nor
// code, so the first outcome stays, but it still counts as activity.
bool curl_context_base::set_state(int state, int forbidden, int code) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    last_activity_ = now_seconds();
    if (state_ & forbidden)
        return false;
    state_ = state;
    result_code_ = code;
    state_changed_.notify_all();
    return true;
}

// The mask names the states to wait out, not the ones to reach: the call returns once the state is
// in none of them. The stamp is renewed after the wait, so inactivity is counted from there.
int curl_context_base::wait_state(int mask) {
    boost::unique_lock<boost::mutex> lock(mutex_);
    last_activity_ = now_seconds();
    while (state_ & mask)
        state_changed_.wait(lock);
    last_activity_ = now_seconds();
    return state_;
}

void curl_context_base::mark_opened() {
    // The mask holds bits 1 to 15, so opening succeeds only while none of them is set.
    if (!set_state(state_opened, 0xfffe, 0))
        throw stream_exception("Wrong curl_context state");
}

int curl_context_base::get_state() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return state_;
}

int curl_context_base::get_result_code() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return result_code_;
}

void curl_context_base::set_timeout(std::int64_t seconds) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    inactivity_timeout_ = seconds;
}

std::int64_t curl_context_base::get_timeout() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return inactivity_timeout_;
}

bool curl_context_base::is_timed_out() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    // With a timeout of 30 and the last activity at 100, second 130 is still in time and 131 is
    // not. A stamp of 0, as a reset leaves it, switches the check off.
    return last_activity_ != 0 && now_seconds() - last_activity_ > inactivity_timeout_;
}

// Made at the first request by either side. mutex_ is let go before the caller blocks in push or
// pop, so set_state and the other calls still get through.
boost::shared_ptr<curl_queue> curl_context_base::send_queue() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (!send_queue_)
        send_queue_.reset(new curl_queue());
    return send_queue_;
}

boost::shared_ptr<curl_queue> curl_context_base::receive_queue() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (!receive_queue_)
        receive_queue_.reset(new curl_queue());
    return receive_queue_;
}

std::size_t curl_context_base::on_header(const char* line, std::size_t size) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    const std::string text(line, size);
    received_headers_ += text;
    // A status line starts a new answer: only the final answer of a transfer (after redirects,
    // interim answers and authentication rounds) decides whether it failed, whatever its version.
    static const std::regex status_line(R"(^HTTP/[0-9.]+ +([0-9]{3}))");
    std::smatch match;
    if (std::regex_search(text, match, status_line)) {
        // answer_status_ keeps whatever status came, http_status_ only one of 400 or more. After a
        // 401 and then a 200, the second status line clears the error and the marker of the first.
        const int status = std::stoi(match[1].str());
        answer_status_ = status;
        http_status_ = status >= 400 ? status : 0;
        marker_seen_ = false;
        server_error_ = status >= 400;
    } else if (!error_marker_.empty() && text.find(error_marker_) != std::string::npos) {
        marker_seen_ = true;
        server_error_ = true;
    }
    // Applies to the Location header of a 3xx answer when a host list is set. url_host() gives
    // lower case without a port, so the list has to hold hosts in that form; returning 0 makes
    // libcurl end the transfer.
    if (!redirect_hosts_.empty() && answer_status_ >= 300 && answer_status_ < 400 &&
        lower(text.substr(0, 9)) == "location:") {
        const std::string target = url_host(text.substr(9));
        const bool relative = text.find("://") == std::string::npos;
        if (!relative && std::find(redirect_hosts_.begin(), redirect_hosts_.end(), target) == redirect_hosts_.end())
            return 0;
    }
    // The first value found is kept. It runs from behind the configured text, past blanks and
    // tabs, to the end of the line.
    if (server_id_.empty() && !server_id_header_.empty()) {
        const std::size_t at = text.find(server_id_header_);
        if (at != std::string::npos) {
            std::size_t start = at + server_id_header_.size();
            std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos)
                end = text.size();
            while (start < end && (text[start] == ' ' || text[start] == '\t'))
                ++start;
            server_id_ = text.substr(start, end - start);
        }
    }
    return size;
}

void curl_context_base::set_redirect_hosts(std::vector<std::string> hosts) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    redirect_hosts_ = std::move(hosts);
}

void curl_context_base::on_final_status(long status) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    // Corrects what the header lines left: a status below 400 clears the error of an earlier
    // answer unless the marker was seen. 0 means that no status was received and changes nothing.
    if (status >= 400) {
        http_status_ = static_cast<int>(status);
        server_error_ = true;
    } else if (status > 0 && !marker_seen_) {
        http_status_ = 0;
        server_error_ = false;
    }
}

std::string curl_context_base::get_server_id(bool lock) {
    // Skipping the lock is for a caller that already holds mutex_, which one thread cannot lock
    // twice.
    if (!lock)
        return server_id_;
    boost::lock_guard<boost::mutex> guard(mutex_);
    return server_id_;
}

bool curl_context_base::has_server_error() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return server_error_;
}

int curl_context_base::get_http_status() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return http_status_;
}

// Gives the port, or 0 with the address untouched. The text behind ip belongs to the handle, so it
// is copied while mutex_ is still held.
int curl_context_base::get_primary_address(std::string& address) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    CURL* handle = get_handle();
    if (!handle)
        return 0;
    char* ip = nullptr;
    long port = 0;
    if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || !ip ||
        curl_easy_getinfo(handle, CURLINFO_PRIMARY_PORT, &port) != CURLE_OK)
        return 0;
    address = ip;
    return static_cast<int>(port);
}

void curl_context_base::set_log_path(const std::wstring& path) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    log_path_ = path;
}

bool curl_context_base::is_logging() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return !log_path_.empty();
}

// Masking happens when a line is added, not when it is written out, so a secret must be registered
// before the first line that could hold it.
void curl_context_base::add_secret(const std::string& value) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (!value.empty() && std::find(secrets_.begin(), secrets_.end(), value) == secrets_.end())
        secrets_.push_back(value);
}

void curl_context_base::log_line(const std::string& text) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    log_line_locked(text);
}

void curl_context_base::log_line_locked(const std::string& text) {
    if (log_path_.empty())
        return;
    std::string line = local_stamp() + ": " + mask_secrets(text, secrets_);
    if (line.empty() || line.back() != '\n')
        line += "\n";
    log_lines_.push_back(std::move(line));
}

void curl_context_base::flush_log() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    flush_log_locked();
}

// Needs mutex_ held. The collected lines are closed with the byte total and a separator, and the
// count then starts anew.
void curl_context_base::flush_log_locked() {
    if (log_path_.empty())
        return;
    log_line_locked("Total data received: " + std::to_string(received_total_));
    log_line_locked("#################################################\n\n");
    {
        utils::logger logger(win::path(log_path_), std::string(), true);
        for (const std::string& line : log_lines_)
            logger.write(line);
    }
    log_lines_.clear();
    received_total_ = 0;
}

void curl_context_base::add_received(std::uint64_t bytes) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    received_total_ += bytes;
}

// Runs one transfer from start to end and lets no exception out. The queues are closed on the
// failing paths too, so that neither side of the stream stays blocked on a transfer that is over.
void curl_context_base::perform() {
    auto close_queues = [this] {
        receive_queue()->close();
        send_queue()->close();
    };
    try {
        {
            boost::unique_lock<boost::mutex> lock(limit_mutex);
            // get_state() takes mutex_ while limit_mutex is held, so the two must not be locked
            // the other way round. A waiter gives up once its context is closed;
            // wake_transfer_waiters() has to follow that state change.
            while (max_active_transfers != 0 && active_transfers >= max_active_transfers &&
                   get_state() != state_closed)
                limit_changed.wait(lock);
            if (get_state() == state_closed) {
                lock.unlock();
                close_queues();
                return;
            }
            ++active_transfers;
        }
        {
            boost::lock_guard<boost::mutex> lock(mutex_);
            started_ = true;
        }
        // The destructor gives the slot back even if something throws. One slot becomes free, so
        // one waiter is woken.
        struct slot_release {
            ~slot_release() {
                {
                    boost::lock_guard<boost::mutex> lock(limit_mutex);
                    --active_transfers;
                }
                limit_changed.notify_one();
            }
        };
        int result = 0;
        {
            slot_release release;
            CURL* handle = get_handle();
            result = curl_easy_perform(handle);
            if (result == CURLE_OK) {
                long status = 0;
                result = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
                if (result == CURLE_OK)
                    on_final_status(status);
            }
        }
        // A cancellation already recorded stays: it is neither a time-out nor a transport failure.
        if (result == CURLE_OK) {
            set_state(state_finished, state_closed | state_failed, 0);
        } else {
            if (result == CURLE_FAILED_INIT)
                reset(true);
            set_state(state_failed, state_closed | state_failed, result);
        }
        // Comes after the state change, so that a side woken by the closed queue already finds the
        // outcome.
        close_queues();
    } catch (...) {
        try {
            set_state(state_failed, state_closed | state_failed, 0);
            close_queues();
        } catch (...) {
        }
    }
}

bool curl_context_base::is_started() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    return started_;
}

void set_max_active_transfers(int limit) {
    {
        boost::lock_guard<boost::mutex> lock(limit_mutex);
        // A lower limit does not stop running transfers, it only holds back new ones. All waiters
        // are woken because a higher limit may admit several.
        max_active_transfers = limit;
    }
    limit_changed.notify_all();
}

int get_max_active_transfers() {
    boost::lock_guard<boost::mutex> lock(limit_mutex);
    return max_active_transfers;
}

int get_active_transfers() {
    boost::lock_guard<boost::mutex> lock(limit_mutex);
    return active_transfers;
}

// The empty lock closes a gap: a waiter tests its state under limit_mutex, so by now it either
// sees the new state or is already waiting and gets the notification.
void wake_transfer_waiters() {
    { boost::lock_guard<boost::mutex> lock(limit_mutex); }
    limit_changed.notify_all();
}

curl_context::curl_context(std::string error_marker, std::string server_id_header, data_stream_callback_ptr callback)
    : curl_context_base(std::move(error_marker), std::move(server_id_header), std::move(callback)) {
    boost::lock_guard<boost::recursive_mutex> lock(init_mutex);
    handle_ = curl_easy_init();
}

curl_context::~curl_context() {
    try {
        // Has to happen here, where handle_ still exists; the base destructor can no longer reach
        // it.
        reset(false);
    } catch (...) {
    }
}

CURL* curl_context::get_handle() { return handle_; }

void curl_context::reset(bool) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    reset_locked(handle_);
    if (handle_)
        curl_easy_cleanup(handle_);
    // Cleared so that a later reset, such as the destructor's, does not clean the handle up twice.
    handle_ = nullptr;
}

// acquire() goes through cache_, so that member must be declared before descriptor_. It throws
// when no handle can be made, and then no context exists.
curl_context_cached::curl_context_cached(std::string error_marker, std::string server_id_header,
                                         data_stream_callback_ptr callback)
    : curl_context_base(std::move(error_marker), std::move(server_id_header), std::move(callback)),
      cache_(get_curl_descriptor_cache()), descriptor_(cache_->acquire()) {}

curl_context_cached::~curl_context_cached() {
    try {
        reset(false);
    } catch (...) {
    }
}

CURL* curl_context_cached::get_handle() { return descriptor_ ? descriptor_->get_handle() : nullptr; }

void curl_context_cached::release_descriptor(bool force) {
    // The member is cleared first, so a second release cannot follow. A single-use handle is
    // marked before the release, whose sweep then destroys it; without a descriptor, force still
    // sweeps the pool.
    curl_descriptor* descriptor = descriptor_;
    descriptor_ = nullptr;
    if (descriptor && single_use_)
        cache_->mark_failed(descriptor);
    if (descriptor)
        cache_->release(descriptor, force);
    else if (force)
        cache_->release(nullptr, true);
}

void curl_context_cached::reset(bool force) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    // Has to come before the release: once unlocked, the descriptor refuses its handle and another
    // context may take it.
    reset_locked(descriptor_ ? descriptor_->get_handle() : nullptr);
    release_descriptor(force);
}

void curl_context_cached::set_single_use() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    single_use_ = true;
}

// Marking the descriptor keeps the handle of a failed transfer from being reused. The inner block
// ends the lock, since the base version takes mutex_ itself.
void curl_context_cached::raise_error() {
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        if (descriptor_)
            cache_->mark_failed(descriptor_);
    }
    curl_context_base::raise_error();
}

} // namespace vfs_quillmere::transport::https
