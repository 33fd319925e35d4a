// Upload streams against the emulator: chunk sizes and offsets, the service's options, the retry
// rules of chunks and of the close, chunks resent from their own offset after a broken connection,
// and memory bounded by the chunk buffers.
#include "client/cloud/exceptions.h"
#include "client/transport/exceptions.h"
#include "client/transport/https_client.h"
#include "client/transport/json_parser.h"
#include "client/transport/request_arg.h"
#include "client/transport/tests/stream_fixture.h"
#include "client/transport/tests/stream_support.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/transport/upload_stream.h"
#include "client/vfs/session_holder.h"
#include "platform/files/drives.h"
#include "testing/cloud_emulator/cloud_emulator.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <malloc.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vfs_quillmere::transport;
using namespace vfs_quillmere::transport::https;
using qm_stream_test::content;
using qm_stream_test::write_file;
using qm_testing::fault;
using qm_testing::fault_kind;

// Paths as the emulator logs them and matches faults against, without the "/v1" prefix the streams
// are given.
constexpr const char* chunk_path = "upload/upload_file_chunk.json";
constexpr const char* close_path = "upload/close_file_upload.json";
// Kept as a 64-bit type so that products such as 64 * mib are worked out in 64 bits.
constexpr std::uint64_t mib = 1 << 20;

// Pairs of offset and size, in that order.
typedef std::vector<std::pair<std::int64_t, std::int64_t>> chunk_list;

// Ties an upload stream to the emulator of the base fixture and reads the results back from two
// places: the emulator's request log, for what was sent and how often, and its stored item, for
// what the service ended up holding.
class UploadStream : public qm_stream_test::emulator_streams {
protected:
    // The base class has started the session holder before this body runs. The temporary folder is
    // created here because streams keep waiting chunks in files there.
    UploadStream() : emulator_streams("uma@example.com") {
        std::filesystem::create_directories(win::host_path(vfs::get_temp_directory().get()));
    }

    request_args base_args(const std::string& file) {
        return {make_text_request_arg("session_id", session, false), make_text_request_arg("file_id", file, false)};
    }
    // A stream that asks the service for its options.
    boost::shared_ptr<https_upload_stream> open(const std::string& file, std::int64_t size,
                                                data_stream_callback_ptr callback = {},
                                                const std::string& digest = std::string()) {
        // Construction itself sends the opening request, so the flags and the temporary location
        // can be read from the stream straight away. A test that wants other upload options must
        // set them on the emulator before calling this.
        return boost::make_shared<https_upload_stream_autoretry>("/v1", vfs::proxy_settings(), connection,
                                                                 base_args(file), callback, size, 0, digest, 0);
    }
    // Offsets and sizes of the chunks the service took, in order.
    chunk_list chunks() {
        // Only accepted chunks are listed, so a chunk that failed and was sent again appears once.
        // Tests that care about attempts use the emulator's request_count instead.
        chunk_list out;
        for (const auto& r : emulator.requests())
            if (r.path == chunk_path && r.status == 200)
                out.emplace_back(std::stoll(r.args.at("chunk_offset")), std::stoll(r.args.at("chunk_size")));
        return out;
    }
    // Unlike chunks(), this lists refused requests too, so its size is the number of times the
    // close was attempted.
    std::vector<qm_testing::logged_request> closes() {
        std::vector<qm_testing::logged_request> out;
        for (const auto& r : emulator.requests())
            if (r.path == close_path)
                out.push_back(r);
        return out;
    }
    std::string stored_hash(const std::string& file) { return emulator.item(user, file)->hash; }
};

TEST_F(UploadStream, TheFirstChunkIsTwentyMebibytesAndTheRestFollowAtTheirOffsets) {
    struct size_case {
        std::uint64_t size;
        chunk_list expected;
    };
    // The sizes sit around the 20 MiB edge: 20971520 bytes fill one chunk exactly with no empty
    // chunk after it, and one byte more makes a second chunk of size 1 at offset 20971520. An
    // empty file sends no chunk at all, yet it is still closed.
    const size_case cases[] = {
        {0, {}},
        {1000, {{0, 1000}}},
        {20971520, {{0, 20971520}}},
        {20971521, {{0, 20971520}, {20971520, 1}}},
    };
    const content bytes{3, false};
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.size);
        // The log is shared by all cases, so it is emptied for chunks() and closes() to see just
        // this one.
        emulator.clear_requests();
        const std::string file = emulator.add_file(user, "0", "f" + std::to_string(c.size), "");
        auto progress = boost::make_shared<qm_stream_test::recording_callback>();
        const auto stream = open(file, static_cast<std::int64_t>(c.size), progress);
        EXPECT_EQ(stream->get_flags(), upload_plain);
        // One write of the whole file.
        const std::string all = bytes.bytes(0, c.size);
        EXPECT_EQ(stream->write(all.data(), all.size()), all.size());
        const response_ptr answer = stream->commit(1700000123, 0, std::string(), upload_plain);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->get_value("FileId"), file);
        EXPECT_EQ(chunks(), c.expected);
        const auto sent = closes();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].args.at("file_size"), std::to_string(c.size)) << "size 0 sends the bytes uploaded";
        EXPECT_EQ(sent[0].args.at("file_compressed"), "0");
        EXPECT_EQ(sent[0].args.at("temp_location"), stream->get_temp_location());
        EXPECT_EQ(sent[0].args.at("file_time"), "1700000123");
        // The plain flag word has no digest bit, so the close must leave the argument out rather
        // than send it empty.
        EXPECT_EQ(sent[0].args.count("file_hash"), 0u);
        EXPECT_EQ(stored_hash(file), qm_stream_test::md5_of(all));
        EXPECT_EQ(stream->get_uploaded(), static_cast<std::int64_t>(c.size));
        // An empty file sends no chunk and need not report progress. For the others the assertion
        // guards the back() call, and the last report must show the whole size as done.
        if (c.size != 0) {
            ASSERT_FALSE(progress->progress.empty());
            EXPECT_EQ(progress->progress.back(),
                      std::make_pair(static_cast<std::int64_t>(c.size), static_cast<std::int64_t>(c.size)));
        }
    }
}

// A caller writes in small blocks (a file copy's 20 KiB): they gather into whole chunks of the
// service's size, also after the previous chunk has ended; only the commit sends a short one.
TEST_F(UploadStream, SmallWritesGatherIntoWholeChunks) {
    const std::string file = emulator.add_file(user, "0", "later.bin", "");
    const content bytes{5, false};
    // The stream is opened with size 0, so how it cuts the chunks cannot depend on knowing the
    // file's length.
    const auto stream = open(file, 0);
    const std::size_t block = 20480;
    std::uint64_t written = 0;
    // Takes an absolute end position, not a count, and continues from `written`, which both calls
    // share. The first call makes exactly 1024 writes of 20480 bytes and stops on the chunk edge.
    const auto write_up_to = [&](std::uint64_t end) {
        while (written < end) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, end - written));
            ASSERT_EQ(stream->write(bytes.bytes(written, n).data(), n), n);
            written += n;
        }
    };
    write_up_to(first_chunk_limit);
    // Chunks are sent while the caller goes on, so the test waits for the service to have taken
    // the first one. Later writes then meet a stream with nothing under way.
    ASSERT_TRUE(qm_transport_test::await([&] { return chunks().size() == 1; }));
    // The first chunk has ended: what comes now stays in the buffer until it is full or committed.
    write_up_to(first_chunk_limit + 3 * mib + 777);
    // More than 3 MiB has been written since, and still no second request has gone out: an idle
    // connection is no reason to send a short chunk.
    EXPECT_EQ(emulator.request_count(chunk_path), 1);
    ASSERT_TRUE(stream->commit(0, static_cast<std::int64_t>(written), std::string(), upload_plain));
    // The 777 bytes past the last whole mebibyte travel in the same chunk as the rest, because the
    // commit sends what has gathered in one piece.
    EXPECT_EQ(chunks(), (chunk_list{{0, first_chunk_limit}, {first_chunk_limit, 3 * mib + 777}}));
    EXPECT_EQ(stored_hash(file), qm_stream_test::md5_of(bytes, written));
}

TEST_F(UploadStream, TheServicesAnswersSwitchDeflateAndDigestAsTheFlagTablesSay) {
    struct option_case {
        const char* name;
        qm_testing::upload_options options;
        int flags;
    };
    // The four booleans are, in order, compression, digest, digest only and same server. The table
    // rows pass them by position, so a new option belongs at the end or every row must change.
    auto options = [](bool compression, bool hash, bool hash_only, bool same_server, std::int64_t limit,
                      std::string preferred) {
        qm_testing::upload_options o;
        o.require_compression = compression;
        o.require_hash = hash;
        o.require_hash_only = hash_only;
        o.use_same_server = same_server;
        o.speed_limit = limit;
        o.preferred_server = std::move(preferred);
        return o;
    };
    // The expected words add up from single bits: 0x01 plain, 0x02 deflated, 0x10 digest, 0x20
    // same server, so 0x31 is plain with digest on the same server. The digest-only row also asks
    // for compression, yet ends as 0x10: with no content to send, neither content bit is set.
    const option_case cases[] = {
        {"plain", options(false, false, false, false, 0, ""), 0x01},
        {"deflated", options(true, false, false, false, 0, ""), 0x02},
        {"plain with digest", options(false, true, false, false, 0, ""), 0x11},
        {"deflated with digest", options(true, true, false, false, 0, ""), 0x12},
        {"digest only", options(true, true, true, false, 0, ""), 0x10},
        {"same server", options(false, true, false, true, 0, ""), 0x31},
        {"preferred server and a limit", options(true, false, false, false, 200000000, "127.0.0.1"), 0x02},
    };
    // Repeating letters, because the size check further down needs content that deflates well.
    // Noise would not shrink.
    const content bytes{11, true};
    const std::uint64_t size = 3 * mib + 17;
    const std::string digest = qm_stream_test::md5_of(bytes, size);
    for (const option_case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.set_upload_options(c.options);
        emulator.clear_requests();
        // A digest-only upload commits content the service already holds.
        if (c.flags == 0x10)
            emulator.add_file(user, "0", std::string("known ") + c.name, bytes.bytes(0, size));
        const std::string file = emulator.add_file(user, "0", c.name, "");
        const auto stream = open(file, static_cast<std::int64_t>(size), {}, digest);
        // An assertion rather than an expectation: write_file decides by these flags what it
        // sends, so the checks after a wrong word would mean nothing.
        ASSERT_EQ(stream->get_flags(), c.flags);
        EXPECT_EQ(stream->get_speed_limit(), c.options.speed_limit);
        EXPECT_EQ(stream->get_preferred_server(), c.options.preferred_server);
        // The pinned address is that of the server which answered the opening request. It stays so
        // in the row that names a preferred server as well.
        EXPECT_EQ(stream->get_pinned_address(), "127.0.0.1");
        EXPECT_EQ(stream->get_pinned_port(), emulator.port());
        ASSERT_TRUE(write_file(*stream, bytes, size, 1700000500));
        EXPECT_EQ(stored_hash(file), digest);

        // The log was cleared before the stream was opened, so its first entry is the opening
        // request. The size and digest given to the stream must already be in it.
        const auto opened = emulator.requests().front();
        EXPECT_EQ(opened.path, "upload/open_file_upload.json");
        EXPECT_EQ(opened.args.at("file_size"), std::to_string(size));
        EXPECT_EQ(opened.args.at("file_hash"), digest);
        const auto sent = closes();
        ASSERT_EQ(sent.size(), 1u);
        const auto& close = sent[0].args;
        EXPECT_EQ(close.at("file_size"), std::to_string(size));
        EXPECT_EQ(close.at("file_time"), "1700000500");
        // A close that follows content says how it was encoded and where it lies. A digest-only
        // close has neither argument and relies on the digest to identify the content.
        if (c.flags & (upload_plain | upload_compressed)) {
            EXPECT_EQ(close.at("file_compressed"), (c.flags & upload_compressed) ? "1" : "0");
            EXPECT_EQ(close.at("temp_location"), stream->get_temp_location());
            ASSERT_FALSE(chunks().empty());
            // Deflated letters take far fewer bytes than the file.
            const std::int64_t sent_bytes = chunks().back().first + chunks().back().second;
            if (c.flags & upload_compressed)
                EXPECT_LT(sent_bytes, static_cast<std::int64_t>(size / 10));
            else
                EXPECT_EQ(sent_bytes, static_cast<std::int64_t>(size));
        } else {
            EXPECT_EQ(close.count("file_compressed"), 0u);
            EXPECT_EQ(close.count("temp_location"), 0u);
            EXPECT_TRUE(chunks().empty()) << "a digest-only upload sends no content";
        }
        EXPECT_EQ(close.count("file_hash"), (c.flags & upload_hash) ? 1u : 0u);
        if (c.flags & upload_hash) {
            EXPECT_EQ(close.at("file_hash"), digest);
        }
    }
}

// Needs no emulator: the streams are built from answers parsed out of literal JSON, so their
// options can be checked without an opening request.
TEST(UploadOptions, AnswersAreReadAsTheFlagTablesSay) {
    // Points the home and temporary folders into the sandbox. The fixture does this for the other
    // tests, but this one does not use it.
    qm_transport_test::sandbox();
    auto answer = [](const std::string& json) { return json_to_response_section(json, "srv", "10.0.0.7", 8443); };
    // Uses the constructor that takes an answer already received, in place of the one that asks
    // the service.
    auto stream_of = [](const response_ptr& a) {
        return boost::make_shared<https_upload_stream_autoretry>(a, "/v1", vfs::proxy_settings(),
                                                                 vfs::connection_settings(), request_args(), nullptr,
                                                                 10, 0);
    };
    struct text_case {
        const char* text;
        bool value;
    };
    for (const text_case& c : {text_case{"False", false}, text_case{"FALSE", false}, text_case{"false", false},
                               text_case{"0", false}, text_case{"True", true}, text_case{"true", true},
                               text_case{"1", true}, text_case{"", true}, text_case{"no", true}}) {
        SCOPED_TRACE(c.text);
        // The flag under test is a JSON string while the other two are JSON booleans, so both
        // spellings have to be understood within one answer.
        const response_ptr a = answer(std::string("{\"TempLocation\":\"t\",\"RequireCompression\":\"") + c.text +
                                      "\",\"RequireHash\":false,\"RequireHashOnly\":false}");
        EXPECT_EQ(get_response_bool(a, "RequireCompression"), c.value);
        EXPECT_EQ(stream_of(a)->get_flags(), c.value ? upload_compressed : upload_plain);
    }

    const auto full = stream_of(answer(
        "{\"TempLocation\":\"up-9\",\"RequireCompression\":false,\"RequireHash\":true,\"RequireHashOnly\":false,"
        "\"SpeedLimit\":\"4096\",\"UseSameServer\":\"1\",\"PreferredServer\":\"edge-3\"}"));
    // Together these make 0x31, the same word the emulator test expects for a plain upload with
    // digest on the same server.
    EXPECT_EQ(full->get_flags(), upload_plain | upload_hash | upload_same_server);
    EXPECT_EQ(full->get_temp_location(), "up-9");
    EXPECT_EQ(full->get_speed_limit(), 4096);
    EXPECT_EQ(full->get_preferred_server(), "edge-3");
    // The address and port come from the connection the answer arrived on, as passed to the
    // parser, and not from the preferred server's name.
    EXPECT_EQ(full->get_pinned_address(), "10.0.0.7");
    EXPECT_EQ(full->get_pinned_port(), 8443);

    // What may be missing or unreadable, and what may not.
    const auto lean = stream_of(answer("{\"TempLocation\":\"t\",\"RequireCompression\":1,\"RequireHash\":0,"
                                       "\"RequireHashOnly\":0,\"SpeedLimit\":\"fast\"}"));
    // Here the flags are JSON numbers. The optional fields fall back quietly: a speed limit of
    // "fast" becomes 0, meaning no limit, and an absent preferred server becomes an empty name.
    EXPECT_EQ(lean->get_flags(), upload_compressed);
    EXPECT_EQ(lean->get_speed_limit(), 0);
    EXPECT_EQ(lean->get_preferred_server(), "");
    // Leaves out one required field at a time. For "TempLocation" the text becomes
    // {"RequireCompression":"0","RequireHash":"0","RequireHashOnly":"0"}; the comma is added once
    // something follows the opening brace.
    for (const char* missing : {"TempLocation", "RequireCompression", "RequireHash", "RequireHashOnly"}) {
        SCOPED_TRACE(missing);
        std::string json = "{";
        for (const char* name : {"TempLocation", "RequireCompression", "RequireHash", "RequireHashOnly"})
            if (std::string(name) != missing)
                json += std::string(json.size() > 1 ? "," : "") + "\"" + name + "\":\"0\"";
        json += "}";
        // The exception has to name the field that was left out, which EXPECT_THROW could not
        // check. ADD_FAILURE lets the remaining fields be tried even if one stream is made.
        try {
            stream_of(answer(json));
            ADD_FAILURE() << "a stream was made";
        } catch (const item_not_found_exception& e) {
            EXPECT_EQ(e.get_item_name(), missing);
        }
    }
}

// A series is one attempt and up to ten retries with a pause before each. What follows a used-up
// series depends on the kind of failure: maintenance is put to the callback, which may start a new
// series, while a refused chunk is final.
TEST_F(UploadStream, ChunkFailuresAreRetriedAskedOrStoredByTheirKind) {
    struct retry_case {
        const char* name;
        fault_kind kind;
        int status;
        // How many requests the fault answers before the emulator behaves normally again.
        int times;
        std::function<bool(int)> answer;  // the file callback's answers, by question number
        const char* failure;              // the kind the commit ends with; empty: it succeeds
        int pauses;
        int questions;
        // Requests for the chunk in total, the successful one included: ten failures and a success
        // make 11.
        int attempts;
    };
    const auto never = [](int) { return false; };
    const auto once = [](int question) { return question == 1; };
    // Eleven failures are one more than a series can absorb. With maintenance a yes starts a new
    // series, and the twelfth request succeeds without an eleventh pause. The 400 and 404 rows
    // carry a callback that would say yes, to show that it is not asked. The 404 is not even
    // retried.
    const retry_case cases[] = {
        {"ten busy folders", fault_kind::folder_busy, 423, 10, never, "", 10, 0, 11},
        {"ten too many connections", fault_kind::too_many_connections, 429, 10, never, "", 10, 0, 11},
        {"eleven maintenance answers, declined", fault_kind::maintenance, 503, 11, never, "maintenance", 10, 1, 11},
        {"eleven maintenance answers, a new series", fault_kind::maintenance, 503, 11, once, "", 10, 1, 12},
        {"eleven refusals of the chunk", fault_kind::service_error, 400, 11, once, "fatal", 10, 0, 11},
        {"a missing upload", fault_kind::service_error, 404, 1, once, "fatal", 0, 0, 1},
    };
    const content bytes{13, false};
    for (const retry_case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.clear_requests();
        pauses = 0;
        // The fault is tied to the chunk path, so the opening request made after it still goes
        // through.
        emulator.add_fault(qm_stream_test::scripted_fault(c.kind, chunk_path, c.status, c.times));
        const std::string file = emulator.add_file(user, "0", c.name, "");
        auto callback = boost::make_shared<qm_stream_test::recording_callback>();
        callback->answer = c.answer;
        const auto stream = open(file, 1000, callback);
        // 1000 bytes do not fill a chunk, so nothing is sent until the commit. That is why the
        // failures below come out of the commit and not out of this write.
        stream->write(bytes.bytes(0, 1000).data(), 1000);
        // Turns the outcome into one word to compare with the table. An unforeseen exception
        // yields its own message, which shows up in the failed comparison, and "empty" stands for
        // a commit that returned without an answer.
        const std::string failure = [&]() -> std::string {
            try {
                return stream->commit(0, 1000, std::string(), upload_plain) ? "" : "empty";
            } catch (const vfs::server_on_maintenance_exception&) {
                return "maintenance";
            } catch (const vfs::fatal_transfer_exception& e) {
                // The wrapping exception must still carry the text the service sent, so that the
                // cause is not lost.
                EXPECT_NE(std::string(e.what()).find("scripted"), std::string::npos) << e.what();
                return "fatal";
            } catch (const std::exception& e) {
                return e.what();
            }
        }();
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(static_cast<int>(callback->asked().size()), c.questions);
        for (int operation : callback->operations)
            EXPECT_EQ(operation, upload_chunk_operation);
        EXPECT_EQ(emulator.request_count(chunk_path), c.attempts);
        // A failed chunk must keep the close from being sent, or the service would commit a file
        // with a gap.
        EXPECT_EQ(static_cast<int>(closes().size()), failure.empty() ? 1 : 0);
        if (failure.empty()) {
            EXPECT_EQ(stored_hash(file), qm_stream_test::md5_of(bytes, 1000));
        }
        // Removes whatever is left of this case's fault, so that it cannot spill into the next
        // one.
        emulator.clear_faults();
    }
}

TEST_F(UploadStream, AnUnreachableServerIsPutToTheCallerAtOnce) {
    // Changed before the stream is made. Nothing is expected to listen on port 1, so the
    // connection itself fails and no HTTP status ever arrives.
    connection.ApiAddress = "http://127.0.0.1:1";
    // The stream is built from a ready answer because an opening request could not reach a server
    // either. The chunk is then the first thing that needs the connection.
    const response_ptr answer = json_to_response_section(
        "{\"TempLocation\":\"t\",\"RequireCompression\":0,\"RequireHash\":0,\"RequireHashOnly\":0}", "", "", 0);
    auto callback = boost::make_shared<qm_stream_test::recording_callback>();
    callback->answer = [](int question) { return question == 1; };
    const auto stream = boost::make_shared<https_upload_stream_autoretry>(
        answer, "/v1", vfs::proxy_settings(), connection, base_args("1"), callback, 100, 0);
    stream->write(std::string(100, 'c').data(), 100);
    // The first question is answered yes and the second no, so the commit ends with the final
    // failure after two attempts at reaching the server.
    EXPECT_THROW(stream->commit(0, 100, std::string(), upload_plain), vfs::fatal_transfer_exception);
    EXPECT_EQ(pauses, 0) << "a connection failure is not retried within a series";
    EXPECT_EQ(callback->asked().size(), 2u) << "the first answer started a second series";
}

TEST_F(UploadStream, TheClientRepeatsTheOpeningOfAnUploadAfterTransferFailuresOnly) {
    const std::string file = emulator.add_file(user, "0", "opened.bin", "");
    const auto client = boost::make_shared<https_client_autoretry>(vfs::proxy_settings(), connection);
    const std::string open_path = "upload/open_file_upload.json";
    // Two busy answers cost two pauses, and the third request opens the upload.
    emulator.add_fault(qm_stream_test::scripted_fault(fault_kind::folder_busy, open_path, 423, 2));
    const auto stream = client->open_upload_stream(base_args(file), nullptr, 3, 0, std::string(), 0);
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(emulator.request_count(open_path), 3);
    stream->write("abc", 3);
    // The flags are passed on as the service gave them, and the write and commit show that a
    // stream opened after retries is fully usable.
    ASSERT_TRUE(stream->commit(0, 3, std::string(), stream->get_flags()));
    EXPECT_EQ(*emulator.content(user, file), "abc");

    // Maintenance goes straight to the caller. The counters are not reset in between, so one more
    // request makes 4 and the pauses stay at 2.
    emulator.add_fault(qm_stream_test::scripted_fault(fault_kind::maintenance, open_path, 503, 1));
    EXPECT_THROW(client->open_upload_stream(base_args(file), nullptr, 3, 0, std::string(), 0),
                 vfs::server_on_maintenance_exception);
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(emulator.request_count(open_path), 4);
}

TEST_F(UploadStream, AConnectionDroppedMidChunkSendsThatChunkAgainFromItsOwnOffset) {
    const std::string file = emulator.add_file(user, "0", "cut.bin", "");
    const content bytes{17, false};
    // 23 MiB: a full first chunk and a second one of 3 MiB, which is the one to be cut.
    const std::uint64_t size = first_chunk_limit + 3 * mib;
    fault cut;
    cut.kind = fault_kind::cut_request;
    cut.path = chunk_path;
    cut.skip = 1;  // the second chunk
    // The connection breaks 256 KiB into the second chunk, after the service has already received
    // part of it.
    cut.after_bytes = 256 * 1024;
    emulator.add_fault(cut);
    const auto stream = open(file, static_cast<std::int64_t>(size));
    // One write: the first chunk goes out full and the rest waits for the commit.
    ASSERT_TRUE(write_file(*stream, bytes, size, 0, size));
    EXPECT_EQ(emulator.pending_faults(), 0) << "the chunk was cut";
    EXPECT_EQ(pauses, 1);
    // The second chunk is accepted once, at its original offset and at its full 3 MiB. The retry
    // does not resume at the cut, so the stream must keep a chunk's bytes until the service has
    // taken it.
    EXPECT_EQ(chunks(), (chunk_list{{0, first_chunk_limit}, {first_chunk_limit, 3 * mib}}));
    EXPECT_EQ(stored_hash(file), qm_stream_test::md5_of(bytes, size));
}

TEST_F(UploadStream, TheCloseIsRetriedTenTimesAndAnOffsetRefusalIsAPositioningFailure) {
    struct close_case {
        const char* name;
        fault_kind kind;
        int status;
        int times;
        const char* failure;
        int pauses;
        int sent;
    };
    // The close follows the same count of ten retries, but only for the busy folder: ten busy
    // answers end in success on the eleventh request, and eleven surface as the busy exception.
    // The other kinds reach the caller after a single request. No callback is given here, so
    // nothing is asked.
    const close_case cases[] = {
        {"refused position", fault_kind::service_error, 400, 1, "positioning", 0, 1},
        {"ten busy folders", fault_kind::folder_busy, 423, 10, "", 10, 11},
        {"eleven busy folders", fault_kind::folder_busy, 423, 11, "busy", 10, 11},
        {"maintenance is not retried", fault_kind::status, 500, 1, "maintenance", 0, 1},
        {"a missing file is not retried", fault_kind::service_error, 404, 1, "not found", 0, 1},
    };
    const content bytes{19, false};
    for (const close_case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.clear_requests();
        pauses = 0;
        emulator.add_fault(qm_stream_test::scripted_fault(c.kind, close_path, c.status, c.times));
        const std::string file = emulator.add_file(user, "0", c.name, "");
        const auto stream = open(file, 5000);
        stream->write(bytes.bytes(0, 5000).data(), 5000);
        // There is no catch for other exceptions, so an unforeseen type fails the test by itself.
        // The "status" word matches no row on purpose: an error left as a bare HTTP code shows up
        // as a mismatch with its number.
        const std::string failure = [&]() -> std::string {
            try {
                stream->commit(0, 0, std::string(), upload_plain);
                return "";
            } catch (const vfs_quillmere::http_error_code_exception& e) {
                return "status " + std::to_string(e.get_code());
            } catch (const vfs::file_positioning_exception&) {
                return "positioning";
            } catch (const vfs::folder_busy_exception&) {
                return "busy";
            } catch (const vfs::server_on_maintenance_exception&) {
                return "maintenance";
            } catch (const vfs::item_not_found_exception&) {
                return "not found";
            }
        }();
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(pauses, c.pauses);
        const auto sent = closes();
        EXPECT_EQ(static_cast<int>(sent.size()), c.sent);
        // Runs over the refused attempts as well, so a retried close must carry the same arguments
        // as the first.
        for (const auto& close : sent) {
            EXPECT_EQ(close.args.count("file_time"), 0u) << "a time of 0 is not sent";
            EXPECT_EQ(close.args.at("file_size"), "5000") << "size 0 sends the bytes uploaded";
        }
        emulator.clear_faults();
    }
}

TEST_F(UploadStream, AbortsAndChunksThatFailedForGoodSendNoClose) {
    const content bytes{23, false};
    // Aborted: nothing is committed, and a later commit answers nothing.
    const std::string aborted = emulator.add_file(user, "0", "aborted.bin", "");
    const auto first = open(aborted, 4000);
    // Far less than a chunk, so the bytes are still in the buffer when the abort comes.
    first->write(bytes.bytes(0, 4000).data(), 4000);
    first->abort();
    // The commit after an abort answers null and does not throw. Callers have to check the answer
    // to tell it from a real commit.
    EXPECT_FALSE(first->commit(0, 4000, std::string(), upload_plain));
    EXPECT_TRUE(closes().empty());
    EXPECT_EQ(emulator.request_count(chunk_path), 0) << "the buffered bytes were never sent";

    // A first chunk the service refuses for good is kept and surfaces at the next hand-out, once
    // the following chunk is full; the commit then sends nothing.
    const std::string refused = emulator.add_file(user, "0", "refused.bin", "");
    fault missing;
    missing.kind = fault_kind::service_error;
    missing.path = chunk_path;
    missing.http_status = 404;
    missing.message = "Upload not found";
    emulator.add_fault(missing);
    const auto second = open(refused, 0);
    // Exactly one full chunk, so it goes out without waiting for a commit. This write returns
    // before the refusal is known.
    second->write(bytes.bytes(0, first_chunk_limit).data(), first_chunk_limit);
    // The refusal has to be in before the next writes. Otherwise it would be a matter of timing
    // which of them meets the failure.
    ASSERT_TRUE(qm_transport_test::await([&] {
        for (const auto& r : emulator.requests())
            if (r.path == chunk_path && r.status == 404)
                return true;
        return false;
    }));
    // A single byte goes into the buffer without a hand-out, so the write still succeeds although
    // the upload is already lost.
    EXPECT_EQ(second->write("x", 1), 1u);
    // Starts one byte later because "x" took the place of the byte before. With that byte in the
    // buffer, chunk_limit more is enough to fill a chunk and force the hand-out.
    const std::string next = bytes.bytes(first_chunk_limit + 1, chunk_limit);
    // The write throws the service's own kind of failure with its message. The same 404 met in the
    // commit of the chunk failure test comes out as fatal_transfer_exception instead.
    try {
        second->write(next.data(), next.size());
        ADD_FAILURE() << "the refused chunk did not surface";
    } catch (const vfs::item_not_found_exception& e) {
        EXPECT_STREQ(e.what(), "Upload not found");
    }
    // After a failed chunk the commit behaves as after an abort: an empty answer, no exception and
    // no close.
    EXPECT_FALSE(second->commit(0, 0, std::string(), upload_plain));
    EXPECT_TRUE(closes().empty());
    EXPECT_EQ(pauses, 0);
}

// Reads the resident memory's peak after the last reset; 0 when the system cannot tell.
std::uint64_t peak_resident() {
    // Linux gives the peak on a line such as "VmHWM:   1234 kB". The label is six characters long,
    // stoull skips the blanks and stops at the unit, and 1024 turns the figure into bytes.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}
// Same reading as peak_resident, but of the present resident size, which serves as the baseline.
std::uint64_t resident_now() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}
// Writing 5 to clear_refs makes Linux set the peak back to the present resident size, so that a
// later reading covers just what ran since. False means the peak cannot be used and the caller
// must skip the comparison.
bool reset_peak_resident() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// Runs the same upload and download with both kinds of chunk buffer. The content is generated and
// digested piece by piece, so the test itself never holds the file and a rise in memory can be put
// down to the streams.
TEST_F(UploadStream, MemoryStaysBoundedByTheChunkBuffersAndTheBytesComeBackAlike) {
    struct memory_case {
        const char* name;
        bool memory_buffers;
        std::int64_t largest_chunk;
        // Allowed rise of the peak over the baseline. The 16 MiB for file buffers is less than one
        // 20 MiB chunk, and the 56 MiB for memory buffers is less than the 64 MiB file, so holding
        // a chunk or the whole file would be noticed.
        std::uint64_t growth_bound;
    };
    const std::uint64_t size = 64 * mib + 5;
    const memory_case cases[] = {
        // Chunks wait in self-deleting temporary files: no chunk is held in memory.
        {"file buffers", false, chunk_limit, 16 * mib},
        // Without a usable temporary folder two 20 MiB buffers hold them, and every chunk fits one.
        {"memory buffers", true, memory_buffer_capacity, 40 * mib + 16 * mib},
    };
    const content bytes{29, false};
    const std::string digest = qm_stream_test::md5_of(bytes, size);
    // glibc otherwise keeps freed megabyte buffers in each thread's arena, and how many arenas a
    // run touches depends on the scheduling: the resident size would measure the allocator, not
    // what the streams hold.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // A plain file put where a folder is expected, so no temporary file can be created beneath it.
    const std::string blocker = qm_transport_test::sandbox() + "/not-a-folder";
    std::ofstream(blocker) << "x";
    for (const memory_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The holder is restarted with the blocker as its folder before the stream is opened,
        // which leaves the stream no choice but its memory buffers.
        if (c.memory_buffers) {
            vfs::stop_session_holder();
            vfs::start_session_holder(win::from_host_path(blocker));
        }
        emulator.clear_requests();
        const std::string file = emulator.add_file(user, "0", c.name, "");
        // The peak is reset before the baseline is read, so both start from about the same
        // resident size.
        const bool measured = reset_peak_resident();
        const std::uint64_t before = resident_now();
        {
            // The inner block destroys the stream before the chunks are examined and before the
            // download begins, so the buffers of the two do not add up in the peak.
            const auto stream = open(file, static_cast<std::int64_t>(size));
            ASSERT_TRUE(write_file(*stream, bytes, size));
        }
        // The first chunk goes out full; each later one starts where the one before ended.
        const chunk_list sent = chunks();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[0], std::make_pair(std::int64_t{0}, std::int64_t{first_chunk_limit}));
        // Chunk sizes after the first depend on timing, so no fixed list is expected. Instead each
        // offset must equal the end of the chunk before, which rules out gaps and overlaps, and
        // the last end must be the file's size.
        std::int64_t next = 0;
        for (const auto& [offset, length] : sent) {
            EXPECT_EQ(offset, next);
            EXPECT_LE(length, c.largest_chunk);
            next = offset + length;
        }
        EXPECT_EQ(next, static_cast<std::int64_t>(size));
        EXPECT_EQ(stored_hash(file), digest);

        // The client's download brings the same bytes back, in pieces.
        const auto client = boost::make_shared<https_client_autoretry>(vfs::proxy_settings(), connection);
        const auto download =
            client->open_download_stream({make_text_request_arg("session_id", session, true),
                                          make_text_request_arg("file_id", file, false)},
                                         nullptr, 0);
        qm_crypt::md5 md5;
        std::vector<char> piece(mib);
        std::uint64_t total = 0;
        // A read may return fewer bytes than asked for, and 0 marks the end. The total is added up
        // after the digest has taken the piece.
        for (std::size_t n; (n = download->read(piece.data(), piece.size())) != 0; total += n)
            md5.update(piece.data(), static_cast<unsigned>(n));
        unsigned char out[16];
        md5.final(out, sizeof out);
        EXPECT_EQ(total, size);
        EXPECT_EQ(qm_stream_test::hex(out, sizeof out), digest);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers' quarantine and shadow memory fill the resident size: nothing to learn.
        (void)measured;
        (void)before;
#else
        if (measured) {
            const std::uint64_t peak = peak_resident();
            // The peak covers the upload and the download. Taking the smaller of the two values
            // first keeps the unsigned difference from wrapping: a peak of 80 MiB against a
            // baseline of 90 MiB counts as no growth.
            EXPECT_LT(peak - std::min(peak, before), c.growth_bound) << "peak " << peak << ", before " << before;
        }
#endif
        // Puts the usual temporary folder back, so that the blocker does not outlast its case and
        // the fixture has a running holder to stop.
        if (c.memory_buffers) {
            vfs::stop_session_holder();
            vfs::start_session_holder(win::path());
        }
    }
}

} // namespace
