// Transfer benchmark of the upload and download streams against the emulator, next to curl's command-line tool moving the same bytes.
#include "client/transport/download_stream.h"
#include "client/transport/https_client.h"
#include "client/transport/json_parser.h"
#include "client/transport/request_arg.h"
#include "client/transport/tests/stream_support.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/transport/upload_stream.h"
#include "client/vfs/session_holder.h"
#include "platform/files/drives.h"
#include "testing/cloud_emulator/bench/bench_support.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/cloud_emulator/process_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qm_bench;
using namespace vfs_quillmere::transport;
using namespace vfs_quillmere::transport::https;
namespace fs = std::filesystem;

// Starts a new measure of the resident memory's peak; false when the system cannot.
bool reset_peak_resident() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// A sparse file of `total` bytes with marked 4 KiB blocks every 8 MiB and at its end, so that a
// chunk put at the wrong offset changes the digest. Writes the bytes [from, from + size) of it.
void write_sparse(const std::string& path, std::uint64_t from, std::uint64_t size, std::uint64_t total) {
    // An existing file is cut to nothing and then stretched by ftruncate to its full length, so
    // the bytes that no mark touches are holes that read as zero.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("cannot write " + path);
    const qm_stream_test::content noise{99, false};
    const std::uint64_t block = 4096, stride = 8 << 20;
    // Marks are offsets in the whole file, whichever part is written. For 1 GiB they are 0, 8 MiB
    // and so on up to 1016 MiB, which makes 128, and one more at 1 GiB minus 4096 for the last
    // block.
    std::vector<std::uint64_t> marks;
    for (std::uint64_t mark = 0; mark < total; mark += stride)
        marks.push_back(mark);
    marks.push_back(total - std::min(block, total));
    for (const std::uint64_t mark : marks) {
        // Cuts the marked block to the part [from, from + size) and to the file's end. With from =
        // 4 MiB and size = 4 MiB, the mark at 8 MiB gives begin = end = 8 MiB and is skipped; the
        // next part, which starts at 8 MiB, writes it at its own offset 0.
        const std::uint64_t begin = std::max(mark, from), end = std::min({mark + block, from + size, total});
        if (begin >= end)
            continue;
        // The bytes are asked for by their place in the whole file but written relative to the
        // part, so that the parts laid end to end match the file written in one piece.
        const std::string bytes = noise.bytes(begin, static_cast<std::size_t>(end - begin));
        if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(begin - from)) !=
            static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot write " + path);
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    // Defaults of 1 GiB and three rounds, for when the command line gives no others. Exit code 2
    // stands for arguments that were not accepted, 1 for a failure while running.
    std::uint64_t size = 1ull << 30;
    int runs = 3;
    if (!read_size_and_runs(argc, argv, "quillmere_transfer_stream_bench", size, runs))
        return 2;
    try {
        // Everything the client writes lies in a private folder (temporary buffers, kernel objects).
        const std::string folder = qm_transport_test::sandbox();
        vfs::start_session_holder(win::path());
        fs::create_directories(win::host_path(vfs::get_temp_directory().get()));
        // A retried transfer would spoil the figures: they are counted and shown.
        std::atomic<int> retries{0};
        set_retry_sleeper([&retries](int) { ++retries; });

        const std::string source = folder + "/source.bin";
        write_sparse(source, 0, size, size);
        std::vector<std::pair<std::uint64_t, std::string>> chunks;
        // Cuts the file as the chunk requests need it: the piece at offset 0 may have up to
        // first_chunk_limit bytes, the later ones up to chunk_limit, and the last takes what is
        // left. The parts are written ahead of the timing, so curl's figure holds no time for
        // splitting.
        for (std::uint64_t offset = 0; offset < size;) {
            const std::uint64_t n = std::min<std::uint64_t>(size - offset, offset == 0 ? first_chunk_limit : chunk_limit);
            chunks.emplace_back(offset, folder + "/chunk" + std::to_string(chunks.size()));
            write_sparse(chunks.back().second, offset, n, size);
            offset += n;
        }
        // md5sum prints the digest as 32 hex digits ahead of the file name; the uploads and the
        // final download are compared with it.
        const std::string expected = run("md5sum " + quoted(source)).substr(0, 32);

        qm_testing::cloud_emulator emulator;
        qm_testing::account_settings account;
        account.user_name = "bench@example.com";
        account.password = "pw";
        emulator.add_account(account);
        emulator.start();
        const std::string session = emulator.open_session(account.user_name);
        vfs::connection_settings connection;
        connection.ApiAddress = emulator.base_address();
        const std::string api = emulator.base_address() + "/v1/";
        const auto client = boost::make_shared<https_client_autoretry>(vfs::proxy_settings(), connection);
        const auto with_session = [&](const std::string& file, bool flagged) {
            return request_args{make_text_request_arg("session_id", session, flagged),
                                make_text_request_arg("file_id", file, false)};
        };

        // Far larger than a real time, so the first round's figure replaces it; from then on the
        // minimum keeps the best round, while the peaks keep the highest.
        double best_upload = 1e30, best_curl_upload = 1e30, best_download = 1e30, best_curl_download = 1e30;
        std::uint64_t upload_peak = 0, download_peak = 0, curl_peak = 0;
        // Remembers whether the peak can be reset. If it cannot, the figure of one phase would
        // carry over the peak of earlier ones, so the report shows a single peak instead.
        const bool peaks = reset_peak_resident();
        std::string stream_file;
        for (int round = 0; round < runs; ++round) {
            // The stream: the open request, the file read in 1 MiB blocks into the stream, the commit.
            stream_file = emulator.add_file(account.user_name, "0", "stream" + std::to_string(round), "");
            reset_peak_resident();
            auto start = clock_type::now();
            {
                // The stream lives in a block of its own so that its destruction falls inside the
                // measured time too.
                const auto stream = client->open_upload_stream(with_session(stream_file, false), nullptr,
                                                               static_cast<std::int64_t>(size), 0, std::string(), 0);
                const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
                std::vector<char> block(1 << 20);
                // read() returns 0 at the end and -1 on an error, and both end the loop. Bytes
                // missing after an error would show in the digest compared below.
                for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;)
                    stream->write(block.data(), static_cast<std::size_t>(n));
                ::close(fd);
                if (!stream->commit(0, static_cast<std::int64_t>(size), std::string(), stream->get_flags()))
                    throw std::runtime_error("the stream's commit answered nothing");
            }
            best_upload = std::min(best_upload, seconds_since(start));
            upload_peak = std::max(upload_peak, qm_testing::peak_resident_bytes(::getpid()));
            if (emulator.item(account.user_name, stream_file)->hash != expected)
                throw std::runtime_error("the stream's upload has another digest");

            // curl: the same requests, one command per request, each chunk from its own file.
            const std::string curl_file = emulator.add_file(account.user_name, "0", "curl" + std::to_string(round), "");
            const std::string json = " -s -H 'Content-Type: application/json' -X POST ";
            reset_peak_resident();
            start = clock_type::now();
            // The answer to the open request is parsed because its TempLocation has to be sent
            // along with each chunk and with the closing request.
            const response_ptr opened = json_to_response_section(
                run("curl" + json + "-d '{\"session_id\":\"" + session + "\",\"file_id\":\"" + curl_file +
                    "\",\"file_size\":\"" + std::to_string(size) + "\",\"file_hash\":\"\"}' " + api +
                    "upload/open_file_upload.json"),
                "", "", 0);
            const std::string temp = opened->get_value("TempLocation");
            // Each chunk is a curl process of its own, so its start and its new connection count
            // in curl's time. chunk_offset is the place in the whole file, while chunk_size comes
            // from the part's file on disk.
            for (const auto& [offset, path] : chunks)
                run("curl -s -o /dev/null -F 'file_data=@" + path +
                    ";type=binary/octet-stream;filename=file.data' -F session_id=" + session + " -F file_id=" +
                    curl_file + " -F temp_location=" + temp + " -F chunk_offset=" + std::to_string(offset) +
                    " -F chunk_size=" + std::to_string(fs::file_size(path)) + " " + api +
                    "upload/upload_file_chunk.json");
            run("curl" + json + "-o /dev/null -d '{\"session_id\":\"" + session + "\",\"file_id\":\"" + curl_file +
                "\",\"file_size\":\"" + std::to_string(size) + "\",\"file_compressed\":\"0\",\"temp_location\":\"" +
                temp + "\"}' " + api + "upload/close_file_upload.json");
            best_curl_upload = std::min(best_curl_upload, seconds_since(start));
            // The peak belongs to this process, not to the curl processes, so it shows what the
            // emulator needs to take the chunks.
            curl_peak = std::max(curl_peak, qm_testing::peak_resident_bytes(::getpid()));
            if (emulator.item(account.user_name, curl_file)->hash != expected)
                throw std::runtime_error("curl's upload has another digest");

            // Downloads of the whole file, the bytes dropped as they come.
            reset_peak_resident();
            start = clock_type::now();
            {
                const auto stream = client->open_download_stream(with_session(stream_file, true), nullptr, 0);
                std::vector<char> block(1 << 20);
                std::uint64_t total = 0;
                // A read may give fewer bytes than the block holds and only 0 means the end, so
                // the sum is compared with the size to catch a transfer that stopped early.
                for (std::size_t n; (n = stream->read(block.data(), block.size())) != 0;)
                    total += n;
                if (total != size)
                    throw std::runtime_error("the stream's download is short");
            }
            best_download = std::min(best_download, seconds_since(start));
            download_peak = std::max(download_peak, qm_testing::peak_resident_bytes(::getpid()));
            start = clock_type::now();
            run("curl -s -o /dev/null '" + api + "download/file.json/" + stream_file + "?session_id=" + session + "'");
            best_curl_download = std::min(best_curl_download, seconds_since(start));
        }

        // The downloaded bytes, digested outside the timing.
        {
            // Reads the last round's file once more, which is why stream_file is declared outside
            // the loop.
            const auto stream = client->open_download_stream(with_session(stream_file, true), nullptr, 0);
            qm_crypt::md5 md5;
            std::vector<char> block(1 << 20);
            for (std::size_t n; (n = stream->read(block.data(), block.size())) != 0;)
                md5.update(block.data(), static_cast<unsigned>(n));
            unsigned char out[16];
            md5.final(out, sizeof out);
            if (qm_stream_test::hex(out, sizeof out) != expected)
                throw std::runtime_error("the stream's download has another digest");
        }
        // Where the reset works, it last ran before the final round's download, so this value
        // spans that download, curl's download and the check above.
        const std::uint64_t peak = qm_testing::peak_resident_bytes(::getpid());
        emulator.stop();
        vfs::stop_session_holder();

        // For 1 GiB this is 1024, so 2 s print as 512 MiB/s. The ratio is curl's time over the
        // stream's: 1.8 s against 2.0 s gives 0.90, and more than 1 means the stream is faster.
        // The target is only printed; missing it does not change the exit code.
        const double mib = static_cast<double>(size) / (1 << 20);
        std::printf("file: %.0f MiB (sparse), MD5 %s; best of %d runs\n", mib, expected.c_str(), runs);
        std::printf("upload   stream %7.3f s %7.0f MiB/s   curl %7.3f s %7.0f MiB/s   ratio %.2f (target >= 0.90)\n",
                    best_upload, mib / best_upload, best_curl_upload, mib / best_curl_upload,
                    best_curl_upload / best_upload);
        std::printf("download stream %7.3f s %7.0f MiB/s   curl %7.3f s %7.0f MiB/s   ratio %.2f (target >= 0.90)\n",
                    best_download, mib / best_download, best_curl_download, mib / best_curl_download,
                    best_curl_download / best_download);
        if (peaks)
            std::printf("peak memory of this process (client and emulator): %.1f MiB while the stream uploads, "
                        "%.1f MiB while it downloads (%.1f MiB with the check that follows); "
                        "%.1f MiB while the emulator serves curl's upload\n",
                        static_cast<double>(upload_peak) / (1 << 20), static_cast<double>(download_peak) / (1 << 20),
                        static_cast<double>(peak) / (1 << 20), static_cast<double>(curl_peak) / (1 << 20));
        else
            std::printf("peak memory of this process (client and emulator): %.1f MiB\n",
                        static_cast<double>(peak) / (1 << 20));
        std::printf("uploaded and downloaded bytes match the file's MD5; retried transfers: %d\n", retries.load());
    } catch (const std::exception& e) {
        std::cerr << "quillmere_transfer_stream_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
