// Second process for the speed-limit tests: keeps a counted transfer context alive until its input closes.
#include "client/transport/speed_limit.h"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>

// Creates an upload or download context with the limit given as second argument, reports whether
// it is counted, and holds it until standard input ends. It exits with 2 when arguments are
// missing and with 1 when an exception is caught.
int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string direction = argv[1];
    const std::int64_t limit = std::stoll(argv[2]);
    try {
        using namespace vfs_quillmere::transport::https;
        boost::shared_ptr<curl_context_speed_limit> context;
        if (direction == "upload")
            context.reset(new curl_context_upload(api_error_marker, api_server_id_header, {}, {}, limit));
        else
            context.reset(new curl_context_download(api_error_marker, api_server_id_header, {}, {}, limit));
        // std::endl flushes, so a parent reading a pipe gets the line while this process is still
        // waiting.
        std::cout << (context->is_counted() ? "counted" : "not counted") << std::endl;
        char c;
        // Bytes read are ignored. End of input (0) or an error (-1) ends the loop, and the context
        // is released on the way out.
        while (::read(0, &c, 1) > 0) {
        }
        return 0;
    } catch (const std::exception& e) {
        std::cout << "failed: " << e.what() << std::endl;
        return 1;
    }
}
