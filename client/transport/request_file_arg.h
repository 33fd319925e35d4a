// Request parameters that carry a whole local file as base64 text (support message attachments).
#pragma once

#include "client/transport/request_arg.h"
#include "platform/files/path.h"

namespace vfs_quillmere::transport {

// A text parameter (flag clear, kind 1) whose value is the base64 text of the whole file. Open and
// read failures of the file pass as the utility exceptions ("Read file" for a failed read).
request_arg_ptr make_file_request_arg(const std::string& name, const win::path& file_path);

} // namespace vfs_quillmere::transport
