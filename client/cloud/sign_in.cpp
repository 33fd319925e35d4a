// How a cloud session gets its session: sign-in, second factor, federation, restore, sign-out.
#include "client/cloud/session.h"

#include "client/transport/curl_context.h"
#include "client/transport/https_client.h"
#include "utils/crypto/digest.h"
#include "utils/crypto/hex_string.h"
#include "utils/text_conversion.h"
#include "utils/pc_id.h"

#include <stdexcept>

namespace vfs_quillmere {

namespace {

using transport::make_text_request_arg;

// Signs a cloud session in and out and turns the service's answers into user information. The
// three ways in (password, federation, an existing session id) share one path: start_sign_in
// stores the connection settings, a request fetches the answer, session_id_ is set, and
// adopt_signed_in_account fills the rest of the session. That order matters, because reading the
// account may send a further request under session_id_. Account creation, the SMS token and the
// password reminder stand apart: they use the settings passed in and leave the session's members
// alone.
constexpr const char* client_version = "1.7.31.2";
constexpr const char* client_name = "Quillmere";
constexpr const char* client_os = "Win32";

// Shared by login and login_adfs; the arguments tell the two apart, username and passwd in one and
// adfs_uri and pcid in the other.
constexpr int command_login = 2;
constexpr int command_logout = 3;
constexpr int command_session_info = 4;
constexpr int command_create_user = 5;
constexpr int command_sms_token = 6;
constexpr int command_second_factor = 7;
constexpr int command_forgot_password = 8;
constexpr int command_account_user_info = 13;

// Every sign-in lets this many transfers run at once in the process.
constexpr int signed_in_transfer_limit = 20;

// Thrown by login when the account wants a token and the caller gave no callback to ask for one.
const char* const no_second_factor_support =
    "Your account is protected with Two-Factor Authentication, but the application does not support this. "
    "Please, contact Quillmere Support.";

} // namespace

// The key is the lower-case hexadecimal MD5 of the decimal text of the sum. User 41 with the
// account-user flag 1 is hashed as "42", which gives 32 characters. Changing the text that is
// hashed changes the key of every user.
std::string make_user_key(std::int64_t user_id, std::int64_t is_account_user) {
    const std::string text = std::to_string(user_id + is_account_user);
    qm_crypt::md5 digest;
    digest.update(text.data(), static_cast<unsigned>(text.size()));
    unsigned char bytes[16];
    digest.final(bytes, sizeof bytes);
    qm_crypt::hex_string_encode hex;
    // Two digits for each of the 16 bytes and one more place for a terminator, 33 in all; the
    // returned string takes only the 32 digits.
    char out[2 * sizeof bytes + 1];
    hex.process_data_final(bytes, sizeof bytes, out, sizeof out, nullptr);
    return std::string(out, 2 * sizeof bytes);
}

// Has to run before the first request of a sign-in, since the requests that follow read the proxy
// and connection settings stored here.
void session::start_sign_in(const vfs::proxy_settings& proxy, const vfs::connection_settings& connection) {
    // A session object can sign in more than once. The handle of the previous sign-in is closed
    // and marked invalid here, so that it neither leaks nor gets closed a second time.
    if (directory_handle_ != INVALID_HANDLE_VALUE) {
        ::CloseHandle(directory_handle_);
        directory_handle_ = INVALID_HANDLE_VALUE;
    }
    proxy_settings_ = proxy;
    connection_settings_ = connection;
    transport::https::reset_https_client();
}

// Expects session_id_ to be set already: store_user_info can end in a request for the account
// user's data, which is sent under that id.
void session::adopt_signed_in_account(const response_ptr& answer) {
    user_id_ = answer->get_value("UserID");
    is_account_user_ = transport::get_response_bool(*answer, "IsAccountUser");
    // The limit belongs to the process and not to this session, so it is set again with the same
    // value at each sign-in.
    transport::https::set_max_active_transfers(signed_in_transfer_limit);
    store_user_info(answer);
    check_user_settings_directory();
}

// Held so that the folder cannot be removed while the user is signed in; a folder that cannot be
// opened only loses that protection.
void session::open_temp_directory_handle() {
    const win::path temp = get_user_temp_path(0);
    // Sharing leaves out FILE_SHARE_DELETE, and that is what keeps others from deleting or
    // renaming the folder while the handle is open. Windows opens a directory this way only with
    // FILE_FLAG_BACKUP_SEMANTICS.
    directory_handle_ = ::CreateFileW(temp.c_str(), FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Signs in with name and password. When the answer asks for a second factor, the session id in it
// stays in a local variable until a token is accepted, and giving up ends that id on the service.
// Only then do the members take it over.
void session::login(const std::string& user_name, const std::string& password, const vfs::proxy_settings& proxy,
                    const vfs::connection_settings& connection, boost::shared_ptr<vfs::login_callback> callback) {
    start_sign_in(proxy, connection);
    const request_args arguments = {
        make_text_request_arg("username", user_name, false),
        make_text_request_arg("passwd", password, false),
        make_text_request_arg("version", client_version, false),
        make_text_request_arg("partner_id", connection_settings_.api_partner_id, false),
        make_text_request_arg("app_name", client_name, false),
        make_text_request_arg("os_version", client_os, false),
    };
    const response_ptr answer = request_without_session(command_login, arguments, proxy_settings_, connection_settings_);
    // Not stored in session_id_ yet: until the token is accepted, this object must not pass for
    // signed in.
    const std::string half_open = answer->get_value("SessionID");

    bool second_factor = false;
    try {
        second_factor = transport::get_response_bool(*answer, "Active2FA");
    } catch (const transport::item_not_found_exception&) {
        // Accounts without a second factor may not mention it at all.
    }
    if (second_factor) {
        if (!callback) {
            logout_session(half_open, proxy_settings_, connection_settings_);
            throw std::runtime_error(no_second_factor_support);
        }
        std::string message;
        // Asks until a token is accepted or the user cancels. The reason for the last refusal goes
        // into the next question through message, which is empty the first time.
        for (;;) {
            try {
                if (login_second_factor(callback, half_open, message, proxy_settings_, connection_settings_))
                    break;
                // The service may refuse a token with a plain false instead of a failure answer;
                // that is a refusal all the same, never a way in.
                message = two_fa_token_invalid_exception().what();
            } catch (const vfs::algorithm_cancel_exception&) {
                // Cancelling ends the half-open session on the service before the exception goes
                // on to the caller. This handler stands before the one for std::exception, which
                // would otherwise turn a cancel into another question.
                logout_session(half_open, proxy_settings_, connection_settings_);
                throw;
            } catch (const std::exception& e) {
                message = e.what();
            }
        }
    }

    // Set before the account is adopted, because parse_user_info may need it for its extra
    // request.
    session_id_ = half_open;
    adopt_signed_in_account(answer);
    open_temp_directory_handle();
}

// Asks the callback for one token and has the service check it, returning the service's verdict.
// One call is one attempt; the repetition is in login, which also shows the text of an exception
// thrown here in the next question.
bool session::login_second_factor(const boost::shared_ptr<vfs::login_callback>& callback,
                                  const std::string& session_id, const std::string& message,
                                  const vfs::proxy_settings& proxy, const vfs::connection_settings& connection) {
    if (!callback)
        throw std::invalid_argument("Callback pointer shold not be null");
    // The call waits for the user, because get() blocks until the callback's future has a result.
    const std::string token = callback->request_2fa_token(session_id, message).get();
    // An empty token is refused here, without a request to the service.
    if (token.empty())
        throw two_fa_token_invalid_exception(std::string());
    const request_args arguments = {
        make_text_request_arg("session_id", session_id, false),
        make_text_request_arg("user_token", token, false),
    };
    const response_ptr answer = request_without_session(command_second_factor, arguments, proxy, connection);
    return transport::get_response_bool(*answer, "result");
}

void session::login_adfs(const char*, const std::string& uri, const vfs::proxy_settings& proxy,
                         const vfs::connection_settings& connection) {
    start_sign_in(proxy, connection);
    const request_args arguments = {
        make_text_request_arg("adfs_uri", uri, false),
        make_text_request_arg("version", client_version, false),
        make_text_request_arg("pcid", utils::get_pc_id(), false),
        make_text_request_arg("app_name", client_name, false),
        make_text_request_arg("os_version", client_os, false),
    };
    const response_ptr answer = request_without_session(command_login, arguments, proxy_settings_, connection_settings_);
    // The id is taken straight from the answer, and before the account is adopted for the same
    // reason as in login.
    session_id_ = answer->get_value("SessionID");
    adopt_signed_in_account(answer);
    open_temp_directory_handle();
}

void session::restore_session(const std::string& session_id, const vfs::proxy_settings& proxy,
                              const vfs::connection_settings& connection) {
    start_sign_in(proxy, connection);
    // Asks about the id that was handed in, not the one in session_id_, which still holds its old
    // value until the answer has arrived. If the request throws, session_id_ stays as it was.
    const response_ptr answer = request_with_session_id(command_session_info, request_args(), session_id,
                                                        proxy_settings_, connection_settings_, false);
    session_id_ = answer->get_value("SessionID");
    adopt_signed_in_account(answer);
}

// Takes the id as a parameter because login also ends half-open sessions that never reached
// session_id_. An empty id sends nothing but still resets the HTTPS client. Other failures than
// the two caught below go to the caller and skip that reset.
void session::logout_session(const std::string& session_id, const vfs::proxy_settings& proxy,
                             const vfs::connection_settings& connection) {
    if (!session_id.empty()) {
        try {
            request_with_session_id(command_logout, request_args(), session_id, proxy, connection, false);
        } catch (const vfs::session_expired_exception&) {
            // Already ended on the service.
        } catch (const vfs::session_not_started_exception&) {
            // Unknown to the service: nothing left to end.
        }
    }
    transport::https::reset_https_client();
}

void session::store_user_info(const response_ptr& answer) { user_info_ = parse_user_info(*answer); }

// Reads an answer into a fresh object and leaves user_info_ alone, so a caller decides whether to
// keep the result. Values read outside a try block are required, and their absence throws. The
// others have a fallback. An account user's answer without AdminMode costs one more request.
vfs::user_info session::parse_user_info(const transport::request_response_section& answer) {
    vfs::user_info info;
    info.is_account_user = transport::get_response_bool(answer, "IsAccountUser");
    // IsAccountUser is read a second time, as a number, because the key adds it to the user id;
    // the value therefore has to be numeric as well as a valid flag.
    info.user_key = make_user_key(transport::get_response_int64(answer, "UserID"),
                                  transport::get_response_int64(answer, "IsAccountUser"));
    info.user_name = answer.get_value("UserName");
    info.user_lang = answer.get_value("UserLang");
    try {
        info.level = transport::get_response_int(answer, "UserLevel");
    } catch (const transport::item_not_found_exception&) {
        // Without a guard of its own: if "Level" is missing too, the exception reaches the caller
        // and names "Level".
        info.level = transport::get_response_int(answer, "Level");
    }
    try {
        // Characters such as a colon are replaced here: "Team: Drive" is stored as "Team&x3a
        // Drive".
        info.drive_name = utils::escape_entities(answer.get_value("DriveName"));
    } catch (const transport::item_not_found_exception&) {
        // No drive name of its own: the caller shows the default one.
    }
    info.versioning_known = true;
    info.versioning = transport::get_response_bool(answer, "FVersioning");
    info.plan = answer.get_value("UserPlan");
    try {
        // Only the value 1 counts as admin mode; 2 or -1 do not, although a plain flag would take
        // them as true.
        info.admin_mode = transport::get_response_int(answer, "AdminMode") == 1;
    } catch (const transport::item_not_found_exception&) {
        // Ordinary users send no second request and keep the default.
        if (info.is_account_user) {
            const response_ptr account = request_with_session_id(command_account_user_info, request_args(),
                                                                 session_id_, proxy_settings_, connection_settings_,
                                                                 false);
            info.admin_mode = transport::get_response_int(*account, "AdminMode") == 1;
        }
    }
    try {
        info.downloads_per_second = transport::get_response_int(answer, "DownloadsPerSecond");
    } catch (const transport::item_not_found_exception&) {
        info.downloads_per_second = 0;
    }
    try {
        info.uploads_per_second = transport::get_response_int(answer, "UploadsPerSecond");
    } catch (const transport::item_not_found_exception&) {
        info.uploads_per_second = 0;
    }
    return info;
}

// Both passwords go out as typed, with no comparison on this side. The answer is not read and
// nobody is signed in; a failed request shows only as an exception.
void session::create_user(const std::string& user_name, const std::string& password,
                          const std::string& password_repeated, const std::string& email,
                          const std::string& first_name, const std::string& last_name,
                          const vfs::proxy_settings& proxy, const vfs::connection_settings& connection) {
    const request_args arguments = {
        make_text_request_arg("username", user_name, false),
        make_text_request_arg("passwd", password, false),
        make_text_request_arg("verify_passwd", password_repeated, false),
        make_text_request_arg("email", email, false),
        make_text_request_arg("first_name", first_name, false),
        make_text_request_arg("last_name", last_name, false),
        make_text_request_arg("created_by_id", connection.api_partner_id, false),
        make_text_request_arg("app_name", client_name, false),
    };
    request_without_session(command_create_user, arguments, proxy, connection);
}

void session::request_authy_token_via_sms(const std::string& session_id, const vfs::proxy_settings& proxy,
                                          const vfs::connection_settings& connection) {
    request_without_session(command_sms_token, {make_text_request_arg("session_id", session_id, false)}, proxy,
                            connection);
}

void session::forgot_password(const std::string& user_name, const vfs::proxy_settings& proxy,
                              const vfs::connection_settings& connection) {
    const request_args arguments = {
        make_text_request_arg("username", user_name, false),
        make_text_request_arg("app_name", client_name, false),
    };
    request_without_session(command_forgot_password, arguments, proxy, connection);
}

} // namespace vfs_quillmere
