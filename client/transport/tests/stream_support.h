// Test support for the transfer streams: generated file content, the writing side of an upload as a
// cloud file does it (deflated and digested as the service's flags ask), and a recording callback.
#pragma once

#include "client/transport/data_stream.h"
#include "client/transport/request_response.h"
#include "client/transport/upload_stream.h"
#include "utils/crypto/digest.h"
#include "utils/crypto/zlib_filter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qm_stream_test {

// File content made up on the fly, so that no test holds a whole file: noise that does not
// compress, or letters that do.
struct content {
    std::uint64_t seed = 1;
    bool compressible = false;

    void fill(char* out, std::size_t n, std::uint64_t offset) const {
        if (compressible) {
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<char>('a' + ((offset + i) / 64 + seed) % 26);
            return;
        }
        // Each 8-byte word of the file is the splitmix64 of its index.
        for (std::size_t i = 0; i < n;) {
            const std::uint64_t at = offset + i;
            std::uint64_t z = (at / 8) * 0x9E3779B97F4A7C15ull + seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            unsigned char word[8];
            for (int b = 0; b < 8; ++b)
                word[b] = static_cast<unsigned char>(z >> (8 * b));
            const std::size_t from = static_cast<std::size_t>(at % 8);
            const std::size_t take = std::min<std::size_t>(8 - from, n - i);
            std::memcpy(out + i, word + from, take);
            i += take;
        }
    }
    std::string bytes(std::uint64_t offset, std::size_t n) const {
        std::string out(n, '\0');
        fill(out.data(), n, offset);
        return out;
    }
};

inline std::string hex(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Lower-case hexadecimal MD5 of `size` bytes of the content.
inline std::string md5_of(const content& c, std::uint64_t size) {
    qm_crypt::md5 digest;
    std::vector<char> block(1 << 20);
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
        c.fill(block.data(), n, at);
        digest.update(block.data(), static_cast<unsigned>(n));
        at += n;
    }
    unsigned char out[16];
    digest.final(out, sizeof out);
    return hex(out, sizeof out);
}

inline std::string md5_of(const std::string& bytes) {
    qm_crypt::md5 digest;
    digest.update(bytes.data(), static_cast<unsigned>(bytes.size()));
    unsigned char out[16];
    digest.final(out, sizeof out);
    return hex(out, sizeof out);
}

// Writes `size` bytes of the content into the stream as a cloud file does under the stream's flag
// word: deflated in pieces of at most 1 MiB with 0x02, as they are with 0x01, nothing with neither;
// with 0x10 the raw bytes' MD5 goes with the commit. Answers the commit's answer.
inline vfs_quillmere::transport::response_ptr write_file(vfs_quillmere::transport::upload_stream& stream,
                                                         const content& c, std::uint64_t size,
                                                         std::int64_t file_time = 0,
                                                         std::size_t block_size = 1 << 20) {
    using namespace vfs_quillmere::transport::https;
    const int flags = stream.get_flags();
    const bool plain = (flags & upload_plain) != 0;
    const bool compressed = (flags & upload_compressed) != 0;
    const bool hashed = (flags & upload_hash) != 0;
    qm_crypt::md5 digest;
    qm_crypt::zlib_deflate deflater;
    std::vector<char> block(block_size);
    std::vector<char> deflated(1 << 20);
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
        c.fill(block.data(), n, at);
        if (hashed)
            digest.update(block.data(), static_cast<unsigned>(n));
        if (compressed) {
            unsigned produced = deflater.process_data(block.data(), static_cast<unsigned>(n), deflated.data(),
                                                      static_cast<unsigned>(deflated.size()));
            for (;;) {
                if (produced != 0)
                    stream.write(deflated.data(), produced);
                if (produced < deflated.size())
                    break;
                produced = deflater.process_data(nullptr, 0, deflated.data(), static_cast<unsigned>(deflated.size()));
            }
        } else if (plain) {
            stream.write(block.data(), n);
        }
        at += n;
    }
    if (compressed) {
        char tail[16384];
        for (unsigned produced; (produced = deflater.process_data_final(nullptr, 0, tail, sizeof tail, nullptr)) != 0;)
            stream.write(tail, produced);
    }
    std::string text;
    if (hashed) {
        unsigned char out[16];
        digest.final(out, sizeof out);
        text = hex(out, sizeof out);
    }
    return stream.commit(file_time, static_cast<std::int64_t>(size), text, flags);
}

// A file's callback that records what the transfer reports and answers the questions as told.
class recording_callback : public vfs_quillmere::transport::data_stream_callback {
public:
    void on_download_progress(std::int64_t, std::int64_t) override {}
    void on_upload_progress(std::int64_t total, std::int64_t done) override {
        std::lock_guard<std::mutex> lock(mutex);
        progress.emplace_back(total, done);
    }
    bool on_error(int operation, std::exception_ptr failure) override {
        std::lock_guard<std::mutex> lock(mutex);
        operations.push_back(operation);
        std::string text;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            text = e.what();
        }
        questions.push_back(text);
        return answer ? answer(static_cast<int>(questions.size())) : false;
    }
    bool is_cancelled() override { return cancel.load(); }

    std::vector<std::string> asked() {
        std::lock_guard<std::mutex> lock(mutex);
        return questions;
    }

    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::vector<int> operations;
    std::vector<std::string> questions;
    // Told the number of the question (from 1); empty answers false.
    std::function<bool(int)> answer;
    std::atomic<bool> cancel{false};
};

} // namespace qm_stream_test
