// Two plain HTTP helpers the client library exports for downloads outside the cloud interface.
#pragma once
// They use libcurl directly, one handle per call: no session, proxy, retries or cloud request
// machinery. Both follow at most five redirects.

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/safe_data.h"
#include "platform/files/path.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <string>

namespace vfs {

class utils {
public:
    // The body of a GET (kept short: it stops growing once it reaches 16386 bytes) and, in status,
    // the HTTP status. A failed transfer throws "curl_easy_perform returned error"; an HTTP error
    // status is answered like any other.
    static safe_data_between_modules<std::string> request_get(const std::string& url, long& status);
    // Stores the content at url in file (emptied first). False when the file cannot be written, the
    // transfer fails (what arrived stays in the file) or the server answers with a status of 400
    // or more (the file is then removed, so an error page is never taken for the download).
    static bool download_to_file(const std::string& url, const win::path& file,
                                 boost::shared_ptr<file_transfer_progress_callback> callback);
};

} // namespace vfs

namespace vfs_quillmere::http_helpers {

// The in-memory body's limit; a chunk arriving below it is taken whole.
constexpr std::size_t body_limit = 16386;

// Appends a received chunk to the body while the body is below the limit, drops it afterwards;
// answers the size so the transfer goes on either way.
std::size_t keep_body_chunk(std::string& body, const char* data, std::size_t size);

} // namespace vfs_quillmere::http_helpers
