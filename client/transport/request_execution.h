// Request execution: one JSON request from opening to its answer tree, and the request carrying an XML document.
#pragma once

#include "client/transport/request_opening.h"
#include "client/transport/request_response.h"
#include "client/transport/xml.h"

namespace vfs_quillmere::transport::https {

// Opens the command, reads the whole answer and turns it into the answer tree. A bare "true" or
// "false" answer becomes {"result": ...}; the identity provider's sign-in page is answered with its
// one form (command 2). An answer that does not parse is recorded in "json_parser_errors.log"
// beside the traffic log (when one is configured) and raised.
response_ptr execute_json_request(const request_context& context, int command, const request_args& parameters,
                                  const std::string& resolve_address, int resolve_port,
                                  const std::string& connect_to_host, data_stream_callback_ptr callback);

// Sends the document as the body of a multipart POST to the API root and reads the answer.
response_ptr execute_document_request(const request_context& context, const request_args& parameters,
                                      const xml_node_ptr& document);

} // namespace vfs_quillmere::transport::https
