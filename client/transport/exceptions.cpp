// Texts of the transport failure kinds.
#include "client/transport/exceptions.h"

#include <boost/format.hpp>
#include <curl/curl.h>

namespace vfs_quillmere::transport {

namespace {

// The text of both tag-answer failures: it names the server when the answer did.
std::string server_side_error_text(const std::string& server_id) {
    std::string text = "Server side error";
    // Without an identifier the text stays a single line, with no empty "Server ID" label.
    if (!server_id.empty())
        text += "\r\nServer ID: " + server_id;
    return text;
}

} // namespace

namespace https {

network_exception::~network_exception() = default;

stream_exception::stream_exception(std::string message)
    : default_exception_impl<network_exception>(std::move(message)) {}
stream_exception::~stream_exception() = default;

// The argument is unnamed and dropped, so a caller's detail never reaches the message.
curl_descriptor_exception::curl_descriptor_exception(const std::string&)
    : default_exception_impl<network_exception>("Internal network error") {}
curl_descriptor_exception::~curl_descriptor_exception() = default;

// With result 42 and no identifier the text reads "Network error: The operation was aborted due to
// timeout. Please, check your internet connection or firewall settings."
std::string describe_curl_error(int result, const std::string& server_id) {
    std::string text = "Network error: ";
    if (!server_id.empty())
        text += "Server " + server_id + ": ";
    // libcurl reports this code when an application callback stops the transfer, and its own
    // description would say just that; the user is told of a time-out instead. Result 28 keeps
    // libcurl's wording.
    if (result == CURLE_ABORTED_BY_CALLBACK)
        text += "The operation was aborted due to timeout";
    else
        text += curl_easy_strerror(static_cast<CURLcode>(result));
    text += ". ";
    text += "Please, check your internet connection or firewall settings.";
    return text;
}

// The three libcurl classes build their message alike and differ in the base, which decides the
// handlers that catch them. This one is the transport's own network_exception, so a handler for
// vfs::network_exception does not name it.
curl_exception::curl_exception(int result, std::string server_id)
    : curl_exception_impl<network_exception>(result, std::move(server_id)) {}
curl_exception::~curl_exception() = default;

curl_exception2::curl_exception2(int result, std::string server_id)
    : curl_exception_impl<vfs::network_exception>(result, std::move(server_id)) {}
curl_exception2::~curl_exception2() = default;

curl_couldnt_connect::curl_couldnt_connect(int result, std::string server_id)
    : curl_exception_impl<vfs::couldnt_connect_to_server_exception>(result, std::move(server_id)) {}
curl_couldnt_connect::~curl_couldnt_connect() = default;

// Also the base constructor that the two tag failures below use implicitly; they override what()
// with a message of their own, so the empty text does not show there.
parser_exception::parser_exception() : default_exception_impl<vfs::transport_exception>(std::string()) {}
parser_exception::parser_exception(std::string message)
    : default_exception_impl<vfs::transport_exception>(std::move(message)) {}
parser_exception::~parser_exception() = default;

// message_ is built from the member server_id_, because the parameter has already been moved from.
// This relies on server_id_ being declared before message_, as members are initialised in
// declaration order. Token, position and document stay out of the message and are reached through
// the getters.
token_not_found_exception::token_not_found_exception(std::string token, int position, std::string document,
                                                     std::string server_id)
    : token_(std::move(token)), position_(position), document_(std::move(document)),
      server_id_(std::move(server_id)), message_(server_side_error_text(server_id_)) {}
token_not_found_exception::~token_not_found_exception() = default;

// The same declaration order matters here: server_id_ has to be filled before message_ reads it.
open_close_tag_mismatch_exception::open_close_tag_mismatch_exception(std::string first_tag, std::string second_tag,
                                                                     int first_position, int second_position,
                                                                     std::string document, std::string server_id)
    : first_tag_(std::move(first_tag)), second_tag_(std::move(second_tag)), first_position_(first_position),
      second_position_(second_position), document_(std::move(document)), server_id_(std::move(server_id)),
      message_(server_side_error_text(server_id_)) {}
open_close_tag_mismatch_exception::~open_close_tag_mismatch_exception() = default;

} // namespace https

request_response_exception::~request_response_exception() = default;

item_not_found_exception::item_not_found_exception(std::string item_name, std::string server_id)
    : item_name_(std::move(item_name)), server_id_(std::move(server_id)) {
    // The name is an argument and not part of the format, so a percent sign in it is harmless.
    // Item "id" from server "s7" gives "Wrong response format: item 'id' not found", a line break
    // and "Server ID: s7".
    message_ = (boost::format("Wrong response format: item '%1%' not found") % item_name_).str();
    if (!server_id_.empty())
        message_ += "\r\nServer ID: " + server_id_;
}
item_not_found_exception::~item_not_found_exception() = default;

} // namespace vfs_quillmere::transport
