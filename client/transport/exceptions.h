// Failure kinds of the cloud transport: network, stream, parser and answer-reading failures.
#pragma once
// Failures of the cloud transport. Every class derives from a vfs failure kind, so callers outside
// the transport catch them as vfs::transport_exception, vfs::network_exception or
// vfs::couldnt_connect_to_server_exception without knowing these names.

#include "client/vfs/exceptions.h"

#include <string>

namespace vfs_quillmere::transport {

namespace https {

// The transport's own network failure kind, beside vfs::network_exception.
class network_exception : public vfs::transport_exception {
public:
    ~network_exception() override;
};

// Misuse or broken state of a stream, an unknown request kind, a missing shared speed-limit view.
class stream_exception : public default_exception_impl<network_exception> {
public:
    explicit stream_exception(std::string message);
    ~stream_exception() override;
};

// A failure of the pool of transfer handles; the text is always "Internal network error".
class curl_descriptor_exception : public default_exception_impl<network_exception> {
public:
    explicit curl_descriptor_exception(const std::string& ignored = std::string());
    ~curl_descriptor_exception() override;
};

// "Network error: ", "Server <id>: " when an identifier is known, the libcurl description of the
// result (or the time-out text for result 42), ". " and the advice to check the connection.
std::string describe_curl_error(int result, const std::string& server_id);

// A libcurl failure over the failure kind T: result code and server identifier; the message is
// described from them.
template <class T>
class curl_exception_impl : public T {
public:
    curl_exception_impl(int result, std::string server_id)
        : result_(result), server_id_(std::move(server_id)), message_(describe_curl_error(result_, server_id_)) {}
    curl_exception_impl(const curl_exception_impl&) = default;
    curl_exception_impl& operator=(const curl_exception_impl&) = default;
    ~curl_exception_impl() override = default;

    const char* what() const noexcept override { return message_.c_str(); }
    int get_result() const { return result_; }
    const std::string& get_server_id() const { return server_id_; }

private:
    int result_;
    std::string server_id_;
    std::string message_;
};

// Any libcurl failure other than the connect and time-out ones below.
class curl_exception : public curl_exception_impl<network_exception> {
public:
    curl_exception(int result, std::string server_id);
    ~curl_exception() override;
};

// Time-outs (results 28 and 42).
class curl_exception2 : public curl_exception_impl<vfs::network_exception> {
public:
    curl_exception2(int result, std::string server_id);
    ~curl_exception2() override;
};

// The server could not be reached (results 5, 6, 7 and 35).
class curl_couldnt_connect : public curl_exception_impl<vfs::couldnt_connect_to_server_exception> {
public:
    curl_couldnt_connect(int result, std::string server_id);
    ~curl_couldnt_connect() override;
};

// An answer that does not parse.
class parser_exception : public default_exception_impl<vfs::transport_exception> {
public:
    parser_exception();
    explicit parser_exception(std::string message);
    ~parser_exception() override;
};

// A tag answer in which a needed "<" or ">" is missing.
class token_not_found_exception : public parser_exception {
public:
    token_not_found_exception(std::string token, int position, std::string document, std::string server_id);
    ~token_not_found_exception() override;

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& get_token() const { return token_; }
    int get_position() const { return position_; }
    const std::string& get_document() const { return document_; }
    const std::string& get_server_id() const { return server_id_; }

private:
    std::string token_;
    int position_;
    std::string document_;
    std::string server_id_;
    std::string message_;
};

// A tag answer whose closing tag does not match the element it closes.
class open_close_tag_mismatch_exception : public parser_exception {
public:
    open_close_tag_mismatch_exception(std::string first_tag, std::string second_tag, int first_position,
                                      int second_position, std::string document, std::string server_id);
    ~open_close_tag_mismatch_exception() override;

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& get_first_tag() const { return first_tag_; }
    const std::string& get_second_tag() const { return second_tag_; }
    int get_first_position() const { return first_position_; }
    int get_second_position() const { return second_position_; }
    const std::string& get_document() const { return document_; }
    const std::string& get_server_id() const { return server_id_; }

private:
    std::string first_tag_;
    std::string second_tag_;
    int first_position_;
    int second_position_;
    std::string document_;
    std::string server_id_;
    std::string message_;
};

} // namespace https

// Base of the failures of reading an answer tree.
class request_response_exception : public vfs::transport_exception {
public:
    ~request_response_exception() override;
};

// A section or variable that the answer does not hold: "Wrong response format: item '<name>' not
// found", followed by "\r\nServer ID: <id>" when the answer named its server.
class item_not_found_exception : public request_response_exception {
public:
    item_not_found_exception(std::string item_name, std::string server_id);
    ~item_not_found_exception() override;

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& get_item_name() const { return item_name_; }
    const std::string& get_server_id() const { return server_id_; }

private:
    std::string item_name_;
    std::string server_id_;
    std::string message_;
};

} // namespace vfs_quillmere::transport
