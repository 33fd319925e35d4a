// Tests of the file request parameter: base64 of whole files across block boundaries.
#include "client/transport/request_file_arg.h"

#include "platform/files/drives.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace vfs_quillmere::transport;

// Plain base64 of the bytes, written out independently of the encoder under test.
std::string reference_base64(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // The bound is written as i + 3 <= size because size() - 3 would wrap around for inputs
    // shorter than three bytes. One or two leftover bytes are handled after the loop.
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to unsigned char keep bytes from 0x80 up from sign-extending into the higher
        // bits. "Man" packs to 0x4D616E, whose four 6-bit groups 19, 22, 5 and 46 give "TWFu".
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One leftover byte fills two letters, the second padded with zero bits: "M" gives 0x4D0000,
    // groups 19 and 16, so "TQ==". Two leftover bytes fill three letters: "Ma" gives "TWE=".
    if (bytes.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (bytes.size() - i == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += "=";
    }
    return out;
}

class FileRequestArg : public ::testing::Test {
protected:
    // mkdtemp replaces the X's inside the buffer it is handed, so folder_ may be set only after
    // the call has succeeded.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-transport-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        folder_ = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // The stream is a temporary that closes at the end of its statement, so the content is on disk
    // before the path is handed out.
    win::path write(const std::string& name, const std::string& content) {
        const std::string host = folder_ + "/" + name;
        std::ofstream(host, std::ios::binary) << content;
        return win::from_host_path(host);
    }

    std::string folder_;
};

TEST_F(FileRequestArg, WholeFileAsBase64) {
    // 24583 bytes, one more than a multiple of three, so the value ends in "==". The odd factor
    // 131 makes the bytes run through all 256 values.
    std::string big;
    for (int i = 0; i < 8192 * 3 + 7; ++i)
        big += static_cast<char>((i * 131 + 7) & 0xFF);
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"one", "M"},
        {"two", "Ma"},
        {"three", "Man"},
        {"block", std::string(8192, 'x')},
        {"block_plus_one", std::string(8193, '\xFF')},
        {"big", big},
    };
    // 8192 leaves a remainder of two when divided by three and 8193 divides evenly. An encoder
    // that padded after each 8192-byte block would therefore put "=" in the middle of the longer
    // values.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const request_arg_ptr arg = make_file_request_arg("attachment_data", write(c.name, c.content));
        EXPECT_EQ("attachment_data", arg->name);
        EXPECT_EQ(reference_base64(c.content), arg->value);
        EXPECT_FALSE(arg->flag);
        EXPECT_EQ(request_arg::kind_text, arg->kind);
    }
    // A literal expectation that does not pass through reference_base64, so the two encoders
    // cannot merely agree on the same mistake.
    EXPECT_EQ("TWFu", make_file_request_arg("a", write("man", "Man"))->value);
}

TEST_F(FileRequestArg, MissingFileFails) {
    // The missing file is reported while the argument is being made, not later when a request
    // would send it.
    EXPECT_THROW(make_file_request_arg("a", win::from_host_path(folder_ + "/missing")), utils::item_not_found_exception);
}

} // namespace
