// Reads a local file block by block into a base64 request parameter.
#include "client/transport/request_file_arg.h"

#include "utils/crypto/base64.h"
#include "utils/filesystem/file.h"

#include <vector>

namespace vfs_quillmere::transport {

request_arg_ptr make_file_request_arg(const std::string& name, const win::path& file_path) {
    const long block_size = 8192;
    utils::filesystem::file file;
    file.open(file_path, utils::filesystem::file_read);
    qm_crypt::base64_encode encoder;
    std::vector<char> block(block_size);
    // Sized for the output of one full block and reused for every block and for the final call.
    std::vector<char> encoded(encoder.get_output_size(block_size));
    std::string value;
    for (;;) {
        const long read = file.read(block.data(), block_size);
        if (read <= 0)
            break;
        // One encoder has to see all the blocks: 8192 bytes are 2730 groups of three and 2 bytes
        // over, so encoding each block separately would put padding in the middle of the text.
        const unsigned written = encoder.process_data(block.data(), static_cast<unsigned>(read), encoded.data(),
                                                      static_cast<unsigned>(encoded.size()));
        value.append(encoded.data(), written);
    }
    int extra = 0;
    // Without input this call only finishes the encoding. For an empty file it is the sole source
    // of the value.
    const unsigned written =
        encoder.process_data_final(nullptr, 0, encoded.data(), static_cast<unsigned>(encoded.size()), &extra);
    value.append(encoded.data(), written);
    file.close();
    return request_arg_ptr(new request_arg(name, value, false, request_arg::kind_text));
}

} // namespace vfs_quillmere::transport
