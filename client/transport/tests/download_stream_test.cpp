// Download streams against the emulator: resuming at the delivered offset after a broken request or
// a close, the retry count and the failures that are not retried.
#include "client/cloud/exceptions.h"
#include "client/transport/download_stream.h"
#include "client/transport/exceptions.h"
#include "client/transport/https_client.h"
#include "client/transport/request_arg.h"
#include "client/transport/tests/stream_fixture.h"
#include "client/transport/tests/stream_support.h"
#include "client/transport/tests/transport_sandbox.h"
#include "testing/cloud_emulator/cloud_emulator.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using namespace vfs_quillmere::transport;
using namespace vfs_quillmere::transport::https;
using qm_testing::fault;
using qm_testing::fault_kind;
using qm_transport_test::await;

// Exposes the request in flight, to close its receiving side as a reader going away does.
class probed_download : public https_download_stream_autoretry {
public:
    using https_download_stream_autoretry::https_download_stream_autoretry;
    // Null while no request is open, as after a failed read.
    boost::shared_ptr<https_stream> inner() const { return inner_; }
};

class DownloadStream : public qm_stream_test::emulator_streams {
protected:
    DownloadStream() : emulator_streams("dora@example.com") {}

    // Keeps the content in body, against which the downloads are compared; adding another file
    // replaces it.
    std::string add_file(const std::string& name, std::size_t size) {
        body = qm_stream_test::content{7, false}.bytes(0, size);
        return emulator.add_file(user, "0", name, body);
    }
    request_args file_args(const std::string& file) {
        return {make_text_request_arg("session_id", session, true), make_text_request_arg("file_id", file, false)};
    }
    template <class Stream = https_download_stream_autoretry>
    boost::shared_ptr<Stream> open(const std::string& file) {
        return boost::make_shared<Stream>("/v1", vfs::proxy_settings(), connection, file_args(file), nullptr, 0);
    }
    // A read may return less than the piece asked for; 0 alone marks the end, so the loop does not
    // stop at a short read.
    static std::string read_to_end(download_stream& stream, std::size_t piece) {
        std::string out;
        std::vector<char> buffer(piece);
        for (std::size_t n; (n = stream.read(buffer.data(), buffer.size())) != 0;)
            out.append(buffer.data(), n);
        return out;
    }
    // The "offset" of every download request, in order.
    std::vector<std::string> download_offsets() {
        std::vector<std::string> offsets;
        for (const auto& r : emulator.requests())
            if (r.path == "download/file.json")
                offsets.push_back(r.args.count("offset") ? r.args.at("offset") : "none");
        return offsets;
    }

    std::string body;
};

TEST_F(DownloadStream, ABrokenRequestIsOpenedAgainAtTheBytesAlreadyDelivered) {
    const std::string file = add_file("big.bin", 3 << 20);
    fault drop;
    drop.kind = fault_kind::drop;
    drop.path = "download/file.json";
    // The connection breaks after 1 MiB of the 3 MiB file, so a second request is needed for the
    // rest.
    drop.after_bytes = 1 << 20;
    emulator.add_fault(drop);

    // Without retries the break reaches the reader, who has what came before it.
    const auto plain = open<https_download_stream>(file);
    // Declared outside the throwing statement, so that the bytes read before the break are still
    // there to compare.
    std::string got;
    std::vector<char> piece(4096);
    EXPECT_THROW(
        {
            for (std::size_t n; (n = plain->read(piece.data(), piece.size())) != 0;)
                got.append(piece.data(), n);
        },
        vfs::transport_exception);
    // Counts what the reader was given, not what arrived. Bytes received but not yet read at the
    // break are not counted, so the test sets bounds instead of expecting exactly 1 MiB.
    const std::uint64_t delivered = plain->get_delivered();
    EXPECT_EQ(delivered, got.size());
    EXPECT_GT(delivered, 0u);
    EXPECT_LE(delivered, 1u << 20);
    // The stream stays usable after the exception: the next read opens a new request at the
    // delivered offset.
    got += read_to_end(*plain, 4096);
    // Compared inside EXPECT_TRUE, so a failure does not print megabytes of content.
    EXPECT_TRUE(got == body) << "the bytes differ after the break";
    EXPECT_EQ(download_offsets(), (std::vector<std::string>{"0", std::to_string(delivered)}));
    const auto requests = emulator.requests();
    EXPECT_EQ(requests.back().args.at("inline"), "true");
    EXPECT_EQ(requests.back().args.at("file_id"), file);

    // The client's stream hides the break behind one pause.
    emulator.clear_requests();
    // Added again because the first break was used up by the stream without retries.
    emulator.add_fault(drop);
    const auto retrying = open(file);
    EXPECT_TRUE(read_to_end(*retrying, 4096) == body);
    EXPECT_EQ(pauses, 1);
    const auto offsets = download_offsets();
    // Stops the test here if a request is missing, before the elements are used.
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(offsets[0], "0");
    // How much was delivered before the break depends on timing, so the test asks only that the
    // second request does not start over.
    EXPECT_NE(offsets[1], "0");
    EXPECT_EQ(retrying->get_delivered(), body.size());
}

TEST_F(DownloadStream, CloseAndReadAgainResumesAtTheSameOffset) {
    const std::string file = add_file("c.bin", 300000);
    const auto stream = open(file);
    std::string got(1000, '\0');
    // More than 1000 bytes may have arrived by now. The close discards them, and the next request
    // starts at 1000, the amount handed to the reader.
    ASSERT_EQ(stream->read(got.data(), got.size()), 1000u);
    stream->close();
    stream->close();  // nothing open: harmless
    got += read_to_end(*stream, 65536);
    EXPECT_TRUE(got == body);
    EXPECT_EQ(download_offsets(), (std::vector<std::string>{"0", "1000"}));

    // read_all takes the rest from where the reads stopped.
    const auto rest = open(file);
    std::string head(5000, '\0');
    ASSERT_EQ(rest->read(head.data(), head.size()), 5000u);
    rest->close();
    boost::shared_array<char> data;
    std::size_t size = 0;
    rest->read_all(data, size);
    // The size covers what read_all itself delivered: 300000 less the 5000 read before makes
    // 295000.
    ASSERT_EQ(size, body.size() - 5000);
    EXPECT_TRUE(head + std::string(data.get(), size) == body);
    EXPECT_EQ(rest->get_delivered(), body.size());
    // A close is not a failure, so opening again takes no retry and no pause.
    EXPECT_EQ(pauses, 0);
}

TEST_F(DownloadStream, RetriesAreTenAndOnlyForTransferBusyAndTooManyConnectionFailures) {
    const std::string file = add_file("r.bin", 20000);
    struct retry_case {
        const char* name;
        fault_kind kind;
        // Also picks the exception expected below; 200 stands for the dropped connections, where
        // no error status is involved.
        int status;
        int times;
        bool delivered;   // the content arrives in the end
        int pauses;
        int requests;
    };
    // Ten failures cost ten pauses, and the eleventh request succeeds. With eleven, the eleventh
    // request fails as well and its error goes to the reader without another pause, so both cases
    // show 10 pauses and 11 requests. A failure that is not retried shows 0 and 1.
    const retry_case cases[] = {
        {"ten dropped connections", fault_kind::drop, 200, 10, true, 10, 11},
        {"eleven dropped connections", fault_kind::drop, 200, 11, false, 10, 11},
        {"ten busy folders", fault_kind::folder_busy, 423, 10, true, 10, 11},
        {"eleven too many connections", fault_kind::too_many_connections, 429, 11, false, 10, 11},
        {"maintenance is not retried", fault_kind::maintenance, 503, 1, false, 0, 1},
        {"a refused offset is not retried", fault_kind::service_error, 400, 1, false, 0, 1},
        {"a missing file is not retried", fault_kind::service_error, 404, 1, false, 0, 1},
    };
    for (const retry_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one emulator and one pause counter, so both start from nothing each
        // time.
        emulator.clear_requests();
        pauses = 0;
        emulator.add_fault(qm_stream_test::scripted_fault(c.kind, "download/file.json", c.status, c.times));
        const auto stream = open(file);
        if (c.delivered) {
            EXPECT_TRUE(read_to_end(*stream, 8192) == body);
        } else {
            try {
                read_to_end(*stream, 8192);
                ADD_FAILURE() << "the download succeeded";
            } catch (const vfs::exception& e) {
                switch (c.status) {
                case 200: EXPECT_NE(dynamic_cast<const vfs::transport_exception*>(&e), nullptr) << e.what(); break;
                case 429: EXPECT_NE(dynamic_cast<const vfs::too_many_connections_exception*>(&e), nullptr); break;
                case 503: EXPECT_NE(dynamic_cast<const vfs::server_on_maintenance_exception*>(&e), nullptr); break;
                case 404: EXPECT_NE(dynamic_cast<const vfs::item_not_found_exception*>(&e), nullptr); break;
                default:
                    // Must be an ASSERT: the cast to a reference on the next line would throw if
                    // the type were different.
                    ASSERT_NE(dynamic_cast<const vfs_quillmere::http_error_code_exception*>(&e), nullptr) << e.what();
                    EXPECT_EQ(dynamic_cast<const vfs_quillmere::http_error_code_exception&>(e).get_code(), 400);
                }
            }
        }
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(static_cast<int>(download_offsets().size()), c.requests);
        // A fault left over from this case would strike the next one's requests.
        emulator.clear_faults();
    }
}

TEST_F(DownloadStream, AReceivingSideThatClosedIsAReadErrorAtOnce) {
    const std::string file = add_file("s.bin", 2 << 20);
    fault stall;
    stall.kind = fault_kind::stall;
    stall.path = "download/file.json";
    // The server pauses after 100000 bytes, well past the 50000 read below, so that read completes
    // while most of the 2 MiB is still to be sent.
    stall.after_bytes = 100000;
    stall.wait = std::chrono::seconds(30);
    emulator.add_fault(stall);
    const auto stream = open<probed_download>(file);
    std::string head(50000, '\0');
    ASSERT_EQ(stream->read(head.data(), head.size()), head.size());
    // The reader's side goes away while the server still has bytes to send.
    const curl_context_ptr context = stream->inner()->get_context();
    // A closed queue takes 0 bytes, and libcurl ends a transfer when fewer bytes are taken than it
    // offered.
    context->receive_queue()->close();
    // Must follow the close, so that the remaining bytes meet a closed queue.
    emulator.release_waits();
    // The transfer fails on its own time. Waiting for the state makes sure the read below meets a
    // finished failure and not a request still running.
    ASSERT_TRUE(await([&] { return context->get_state() == state_failed; }));
    try {
        char buffer[4096];
        stream->read(buffer, sizeof buffer);
        ADD_FAILURE() << "the read succeeded";
    } catch (const vfs::download_read_error_exception& e) {
        EXPECT_STREQ(e.what(), "Download stream: Read error");
    }
    // The failure came from the reader's side, so no retry was made.
    EXPECT_EQ(pauses, 0);
    EXPECT_FALSE(stream->inner()) << "the broken request was dropped";
}

} // namespace
