// Reading answers into answer trees, the identity provider's detour and the record of unparsable answers.
#include "client/transport/request_execution.h"

#include "client/transport/exceptions.h"
#include "client/transport/html_form.h"
#include "client/transport/json_parser.h"
#include "client/transport/protocol.h"
#include "utils/logger.h"

#include <boost/format.hpp>

#include <cstring>

namespace vfs_quillmere::transport::https {

namespace {

// The answer as text: each block counts up to its first zero byte.
std::string read_answer(https_stream& stream) {
    std::string answer;
    char block[1024];
    // A read of 0 bytes ends the answer. The block carries no terminator of its own, so strnlen is
    // bounded by n and never looks at bytes left over from an earlier, longer read.
    for (std::size_t n; (n = stream.read(block, sizeof block)) != 0;)
        answer.append(block, strnlen(block, n));
    return answer;
}

struct server_identity {
    std::string id;
    std::string address;
    int port = 0;
};

// The identifier, address and port are copied out before the stream is closed, because the answer
// tree is built from them afterwards. get_server_address returns the port and fills in the address
// through its argument.
server_identity identify_and_close(https_stream& stream) {
    server_identity who;
    who.id = stream.get_server_id();
    who.port = stream.get_server_address(who.address);
    stream.close();
    return who;
}

void record_parse_failure(const vfs::connection_settings& connection, const std::string& what,
                          const std::string& answer) {
    if (connection.HttpClientLogPath.empty())
        return;
    // The file goes into the traffic log's own directory: a log at logs/http.log gives
    // logs/json_parser_errors.log.
    const win::path file = win::path(connection.HttpClientLogPath).parent_path() / L"json_parser_errors.log";
    utils::logger log(file, std::string(), true);
    // Puts the time and a line end around each text. The answer itself is written directly through
    // log.write, so it carries no time stamp.
    auto stamped = [&log](const std::string& text) { log.write(utils::logger::get_time_string() + text + "\n"); };
    stamped("###############################");
    stamped("JSON parser error: ");
    stamped(what);
    stamped("Parsing data: ");
    // The answer may carry a session: it never reaches the disk in clear.
    log.write(mask_secrets(answer, {}));
    log.write("\r\n");
    stamped("###############################\r\n");
}

// Steps shared by both requests once the answer is read: the identity provider's page or JSON. A
// JSON answer that does not parse is recorded when asked.
response_ptr finish(const request_context& context, const request_args& parameters, https_stream& stream,
                    const std::string& answer, bool record_failures) {
    // The stream is closed before anything is parsed, so the sign-in request below starts after
    // this transfer has ended, and a parser exception leaves the stream already closed.
    const server_identity who = identify_and_close(stream);
    // The request's own parameters, not the answer's content, decide which parser is used.
    if (find_request_arg(parameters, param_adfs_uri)) {
        const std::list<html_form> forms = parse_html_forms(answer);
        // Only a page with exactly one form is posted on, its fields becoming the parameters of
        // the login command, whose answer comes back through this same function. With no form, or
        // with two or more, the answer is read as XML.
        if (forms.size() == 1)
            return execute_json_request(context, command_login, forms.front().fields, "", 0, "", nullptr);
        return parse_xml_answer(answer, who.id, who.address, who.port);
    }
    try {
        return json_to_response_section(answer, who.id, who.address, who.port);
    } catch (const parser_exception& e) {
        if (record_failures)
            record_parse_failure(context.connection, e.what(), answer);
        // Rethrows the original exception, so the caller sees the same failure whether or not it
        // was recorded.
        throw;
    }
}

} // namespace

response_ptr execute_json_request(const request_context& context, int command, const request_args& parameters,
                                  const std::string& resolve_address, int resolve_port,
                                  const std::string& connect_to_host, data_stream_callback_ptr callback) {
    // The three zeros are the download limit, the upload limit and the body size; this request has
    // no streamed body of its own.
    const boost::shared_ptr<https_stream> stream =
        open_request(context.path_prefix, context.proxy, context.connection, command, parameters, resolve_address,
                     resolve_port, connect_to_host, 0, 0, 0, callback);
    std::string answer = read_answer(*stream);
    // The comparison is exact: true becomes {"result":true}, which gives the JSON parser an object
    // with a named member, while the same word with a trailing line end is passed on unchanged.
    if (answer == "true" || answer == "false")
        answer = (boost::format("{\"result\":%1%}") % answer).str();
    return finish(context, parameters, *stream, answer, true);
}

response_ptr execute_document_request(const request_context& context, const request_args& parameters,
                                      const xml_node_ptr& document) {
    const std::string text = xml_maker(document).make();
    // The stream is built directly instead of through open_request, since the path is the bare
    // prefix. The text is made first because its size has to be given here, before the first byte
    // is written.
    https_stream stream(context.path_prefix, context.proxy, context.connection, parameters, 0, 0,
                        static_cast<int>(text.size()), nullptr, command_request_kind(command_raw_post), 60, "", 0, "");
    std::size_t written = 0;
    // A write may take only part of the text, so each round continues after the bytes already
    // taken; an empty text skips the loop.
    while (written < text.size())
        written += stream.write(text.data() + written, text.size() - written);
    const std::string answer = read_answer(stream);
    return finish(context, parameters, stream, answer, false);
}

} // namespace vfs_quillmere::transport::https
