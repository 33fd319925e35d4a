// The exported plain HTTP helpers against the emulator's plain pages: bodies, caps, redirects,
// error pages and downloads into files with progress.
#include "client/cloud/http_helpers.h"

#include "client/transport/tests/transport_sandbox.h"
#include "platform/windows.h"
#include "testing/cloud_emulator/cloud_emulator.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

using vfs_quillmere::http_helpers::body_limit;
using vfs_quillmere::http_helpers::keep_body_chunk;

// The bytes of the emulator's "bytes/N" page.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    // The letters repeat every 26 bytes, so pattern(30) ends in "abcd". A prefix of a longer page
    // equals the pattern of that shorter length, which the test of cut bodies relies on.
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>('a' + i % 26);
    return out;
}

// Records the progress reports as pairs of total and done, and counts calls to the other
// callbacks. is_cancelled answers true, so a helper that asked and obeyed would stop its transfer.
class progress_log : public vfs::file_transfer_progress_callback {
public:
    void on_progress(std::int64_t total, std::int64_t done) override {
        // Stored before the throw, so a failing callback still leaves proof that it was called.
        reports.emplace_back(total, done);
        if (throw_from_progress)
            throw std::runtime_error("the caller's callback failed");
    }
    void on_bytes_transferred(std::int64_t, std::int64_t) override { ++other_calls; }
    bool on_error(int, std::exception_ptr) override {
        ++other_calls;
        return false;
    }
    bool is_cancelled() override {
        ++other_calls;
        return true;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    int other_calls = 0;
    bool throw_from_progress = false;
};

class HttpHelpers : public ::testing::Test {
protected:
    HttpHelpers() {
        qm_transport_test::sandbox();
        emulator.start();
    }
    std::string page(const std::string& path) const { return emulator.base_address() + "/pages/" + path; }
    static std::string host_file(const std::string& name) { return qm_transport_test::sandbox() + "/tmp/" + name; }
    // Names the same file as host_file, but as the path type the helpers take; the tests check the
    // result through the host path.
    static win::path file(const std::string& name) { return win::from_host_path(host_file(name)); }

    // A new emulator for each test, so its request log holds only that test's requests.
    qm_testing::cloud_emulator emulator;
};

TEST(HttpHelperBody, ChunksAreTakenWholeUntilTheBodyReachesItsLimit) {
    // before and after are body lengths around one chunk. A 40000-byte page in full chunks goes 0,
    // 16384, 32768; the last 7232 bytes are then dropped because the body is already past the
    // limit.
    struct chunk_case {
        std::size_t before;
        std::size_t chunk;
        std::size_t after;
    } const cases[] = {
        {0, 16384, 16384},
        {16384, 16384, 32768},               // below the limit: taken whole, past it
        {body_limit - 1, 10, body_limit + 9},
        {body_limit, 10, body_limit},        // at the limit: dropped
        {32768, 7232, 32768},
        {0, 0, 0},
    };
    for (const chunk_case& c : cases) {
        std::string body(c.before, 'x');
        const std::string chunk(c.chunk, 'y');
        // The full chunk size is returned even when the chunk is dropped, because libcurl takes a
        // smaller count from a write callback as an error and aborts the transfer.
        EXPECT_EQ(keep_body_chunk(body, chunk.data(), chunk.size()), c.chunk) << c.before << "+" << c.chunk;
        EXPECT_EQ(body.size(), c.after) << c.before << "+" << c.chunk;
    }
    EXPECT_EQ(body_limit, 16386u);
}

TEST_F(HttpHelpers, GetAnswersBodyAndStatus) {
    long status = 0;
    EXPECT_EQ(vfs::utils::request_get(page("bytes/1000"), status).get(), pattern(1000));
    EXPECT_EQ(status, 200);
    // An error page is an answer like any other.
    const std::string error = vfs::utils::request_get(page("status/404"), status).get();
    EXPECT_EQ(status, 404);
    EXPECT_NE(error.find("Error 404"), std::string::npos);
}

TEST_F(HttpHelpers, GetKeepsAShortBody) {
    long status = 0;
    const std::string body = vfs::utils::request_get(page("bytes/40000"), status).get();
    EXPECT_EQ(status, 200);
    // Chunks come as the network delivers them, at most 16384 bytes each: the body stops at the
    // first chunk that takes it to the limit or past it.
    EXPECT_GE(body.size(), body_limit);
    // The longest possible body is one byte short of the limit plus a full chunk: 16385 + 16384 =
    // 32769, just under this bound of 32770.
    EXPECT_LT(body.size(), body_limit + 16384);
    // Compared at its own length, as the cut point depends on how the chunks arrived; the kept
    // part must be an unbroken prefix.
    EXPECT_EQ(body, pattern(body.size()));
    // A page of exactly the limit arrives whole, since no chunk finds the body already full.
    EXPECT_EQ(vfs::utils::request_get(page("bytes/16386"), status).get().size(), 16386u);
}

TEST_F(HttpHelpers, BothFollowFiveRedirectsButNotSix) {
    long status = 0;
    EXPECT_EQ(vfs::utils::request_get(page("redirect/5/bytes/30"), status).get(), pattern(30));
    EXPECT_EQ(status, 200);
    // Five redirect answers and the final page make six requests.
    EXPECT_EQ(emulator.requests().size(), 6u);
    // A value no answer can have, to show that a throwing call leaves the caller's status alone.
    status = -1;
    try {
        vfs::utils::request_get(page("redirect/6/bytes/30"), status);
        ADD_FAILURE() << "six redirects were followed";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "curl_easy_perform returned error");
    }
    EXPECT_EQ(status, -1);

    EXPECT_TRUE(vfs::utils::download_to_file(page("redirect/5/bytes/30"), file("five.bin"), nullptr));
    EXPECT_EQ(qm_transport_test::read_file(host_file("five.bin")), pattern(30));
    // The same refusal that makes request_get throw is reported by the download as false.
    EXPECT_FALSE(vfs::utils::download_to_file(page("redirect/6/bytes/30"), file("six.bin"), nullptr));
}

TEST_F(HttpHelpers, ANetworkFailureThrowsFromGetAndFailsADownload) {
    // Taken while the emulator still runs; once it is stopped, nothing answers at this address.
    const std::string address = page("bytes/10");
    emulator.stop();
    long status = -1;
    EXPECT_THROW(vfs::utils::request_get(address, status), std::runtime_error);
    EXPECT_EQ(status, -1);
    EXPECT_FALSE(vfs::utils::download_to_file(address, file("down.bin"), nullptr));
}

TEST_F(HttpHelpers, ADownloadReplacesTheFileAndReportsProgress) {
    // Longer than the 300000 bytes to come, so any old content not cut off would show up as
    // trailing z's.
    std::ofstream(host_file("big.bin")) << std::string(500000, 'z');
    auto progress = boost::make_shared<progress_log>();
    ASSERT_TRUE(vfs::utils::download_to_file(page("bytes/300000"), file("big.bin"), progress));
    EXPECT_EQ(qm_transport_test::read_file(host_file("big.bin")), pattern(300000));
    ASSERT_FALSE(progress->reports.empty());
    EXPECT_EQ(progress->reports.back(), std::make_pair(std::int64_t(300000), std::int64_t(300000)));
    // The done count may repeat between reports but must not go back.
    for (std::size_t i = 1; i < progress->reports.size(); ++i)
        EXPECT_LE(progress->reports[i - 1].second, progress->reports[i].second);
    // Nothing but progress is asked: not even whether to stop.
    EXPECT_EQ(progress->other_calls, 0);

    // A callback that fails does not end the download.
    auto failing = boost::make_shared<progress_log>();
    failing->throw_from_progress = true;
    EXPECT_TRUE(vfs::utils::download_to_file(page("bytes/5000"), file("small.bin"), failing));
    EXPECT_EQ(qm_transport_test::read_file(host_file("small.bin")), pattern(5000));
    EXPECT_FALSE(failing->reports.empty());
}

TEST_F(HttpHelpers, AnErrorPageIsNeverLeftAsTheDownload) {
    for (const char* status : {"400", "404", "500", "503"}) {
        SCOPED_TRACE(status);
        // Written anew in each round, so the missing file afterwards proves that the failed
        // download removed it, not that it was never there.
        std::ofstream(host_file("page.bin")) << "earlier content";
        EXPECT_FALSE(vfs::utils::download_to_file(page(std::string("status/") + status), file("page.bin"), nullptr));
        EXPECT_FALSE(std::filesystem::exists(host_file("page.bin")));
    }
    // Also at the end of redirects.
    EXPECT_FALSE(vfs::utils::download_to_file(page("redirect/2/status/404"), file("page.bin"), nullptr));
    EXPECT_FALSE(std::filesystem::exists(host_file("page.bin")));
}

TEST_F(HttpHelpers, AFileThatCannotBeWrittenFailsBeforeAnyRequest) {
    // The folder does not exist and is not created. The target is opened before connecting, so the
    // request log stays empty.
    EXPECT_FALSE(vfs::utils::download_to_file(page("bytes/10"), file("no-such-folder/x.bin"), nullptr));
    EXPECT_TRUE(emulator.requests().empty());
}

} // namespace
