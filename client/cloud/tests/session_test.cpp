// The cloud session against the emulator: the session id in front of every request, stream
// pacing, the local caches, the folder key and the renewal of a session the service expired.
#include "client/cloud/session.h"
#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "testing/cloud_emulator/cloud_emulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using namespace vfs_quillmere;
using transport::make_text_request_arg;

// A session whose shared state is one text: another process may renew the session there, and the
// session then asks to be updated before it goes on.
class emulator_session : public session {
public:
    // Sets the private and the shared id to the same text, so check_session finds nothing to
    // update. No request is sent: the id must come from the emulator's open_session for the
    // service to accept it.
    void sign_in(const std::string& id, const std::string& address) {
        session_id_ = id;
        shared_id = id;
        connection_settings_.ApiAddress = address;
    }
    void set_limits(int downloads, int uploads) {
        user_info_.downloads_per_second = downloads;
        user_info_.uploads_per_second = uploads;
    }
    void set_temp(const win::path& temp) { user_temp_directory_ = temp; }

    // The shared id is compared before the base check runs, so a session renewed elsewhere is
    // reported as needing an update rather than as expired or not started. With equal ids the base
    // class decides alone.
    void check_session() override {
        if (shared_id != session_id_)
            throw session_should_be_updated(std::string());
        session::check_session();
    }
    // Takes over whatever id is shared at this moment, after which check_session passes its
    // comparison again. The counter lets a test tell one renewal from several.
    void update_session() override {
        ++updates;
        session_id_ = shared_id;
    }

    // Stands for the state that other processes see. A test changes it alone, without session_id_,
    // to play a sign-in made elsewhere.
    std::string shared_id;
    int updates = 0;
};

class CloudSession : public ::testing::Test {
protected:
    CloudSession() {
        qm_testing::account_settings account;
        account.user_name = user;
        account.password = "pw";
        emulator.add_account(account);
        emulator.start();
        folder = emulator.add_folder(user, "0", "Work");
        // The sleeper does nothing, so retried requests do not slow the tests. It is set through a
        // static call and outlives the fixture unless the destructor takes it back.
        transport::https::set_retry_sleeper([](int) {});
    }
    ~CloudSession() override {
        transport::https::set_retry_sleeper(nullptr);
        transport::https::reset_https_client();
    }

    // Declared first, so it is built before the emulator and destroyed after it.
    qm_transport_test::session_holder_scope holder;
    qm_testing::cloud_emulator emulator;
    const std::string user = "sal@example.com";
    std::string folder;
};

TEST_F(CloudSession, ANewSessionRefusesEveryRequestBeforeAnyTraffic) {
    emulator_session s;
    EXPECT_FALSE(s.has_session());
    try {
        s.request(20, {make_text_request_arg("folder_id", folder, false)}, false);
        ADD_FAILURE() << "a request without a session went out";
    } catch (const vfs::session_not_started_exception& e) {
        EXPECT_STREQ(e.what(), "Session not started");
    }
    EXPECT_THROW(s.get_thumbnail("1", ""), vfs::session_not_started_exception);
    EXPECT_THROW(s.empty_trash(), vfs::session_not_started_exception);
    // The log covers the three refused calls above, so an empty one shows that the refusal happens
    // on the client's side.
    EXPECT_TRUE(emulator.requests().empty());
    const key_buffer key = s.get_encryption_key();
    EXPECT_EQ(key.size, 0u);
}

TEST_F(CloudSession, TheSessionIdGoesFirstWithTheCallersFlagAndTheCallersListStaysAsItWas) {
    emulator_session s;
    const std::string id = emulator.open_session(user);
    s.sign_in(id, emulator.base_address());
    // Unflagged parameters of a listing become path segments, which the service names by position:
    // a parameter out of place shows under another name. A flagged session id goes to the query,
    // so the trailing extra segment is the second one instead of the third.
    struct flag_case {
        bool flag;
        // The name under which the service logs the unflagged "extra" argument. With the flag
        // false the order is session id, folder id, extra, at positions 0, 1 and 2; with it true
        // the session id leaves the path and extra moves to 1.
        const char* extra_named;
    };
    for (const flag_case& c : {flag_case{false, "segment2"}, flag_case{true, "segment1"}}) {
        SCOPED_TRACE(c.flag);
        // Each round needs an empty log, since the checks below expect exactly one request and
        // look at index 0.
        emulator.clear_requests();
        const session::request_args mine = {make_text_request_arg("folder_id", folder, false),
                                            make_text_request_arg("extra", "x", false)};
        s.request(20, mine, c.flag);
        // The session puts its id in front of a list of its own. Had it changed the caller's, the
        // size would be 3 and the front element would be session_id.
        ASSERT_EQ(mine.size(), 2u);
        EXPECT_EQ(mine.front()->name, "folder_id");
        const auto seen = emulator.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].path, "folder/list.json");
        EXPECT_EQ(seen[0].status, 200);
        EXPECT_EQ(seen[0].args.at("session_id"), id);
        EXPECT_EQ(seen[0].args.at("folder_id"), folder);
        EXPECT_EQ(seen[0].args.count(c.extra_named), 1u);
    }
}

TEST_F(CloudSession, ThumbnailsSendTheSharingIdOnlyWhenGiven) {
    emulator_session s;
    const std::string id = emulator.open_session(user);
    s.sign_in(id, emulator.base_address());
    const std::string file = emulator.add_file(user, folder, "a.png", "png");
    // The explicit length is needed because of the zero byte inside: 4 bytes before it, the zero
    // and 5 after it make 10. Built from the bare literal, the string would end after "PNG".
    emulator.set_thumbnail(file, std::string("\x89PNG\0thumb", 10));
    struct thumb_case {
        std::string sharing_id;
        // Counts what the service receives: session_id and file_id make 2, and a sharing id makes
        // 3. An empty sharing id must be left out altogether, because sending it as an empty
        // argument would also give 3.
        std::size_t arguments;
    };
    for (const thumb_case& c : {thumb_case{"", 2}, thumb_case{"share-1", 3}}) {
        SCOPED_TRACE(c.sharing_id);
        emulator.clear_requests();
        const thumbnail_bytes got = s.get_thumbnail(file, c.sharing_id);
        ASSERT_EQ(got.size, 10u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data.get()), got.size), std::string("\x89PNG\0thumb", 10));
        const auto seen = emulator.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].path, "file/thumb.json");
        EXPECT_EQ(seen[0].args.size(), c.arguments);
        EXPECT_EQ(seen[0].args.at("session_id"), id);
        EXPECT_EQ(seen[0].args.at("file_id"), file);
        if (!c.sharing_id.empty()) {
            EXPECT_EQ(seen[0].args.at("sharing_id"), c.sharing_id);
        }
    }
}

TEST_F(CloudSession, AnExpiredSessionIsRenewedOnceThenFailsAsExpired) {
    emulator_session s;
    const std::string first = emulator.open_session(user);
    s.sign_in(first, emulator.base_address());
    // Shows that the first id works before it is expired, so the failure below comes from the
    // expiry and the changed shared id.
    s.request(20, {make_text_request_arg("folder_id", folder, false)}, false);

    // The service drops the session; another process signed in again and left the new one shared.
    emulator.expire_session(first);
    const std::string second = emulator.open_session(user);
    // From here the shared id differs from session_id_, which is the condition on which
    // check_session throws session_should_be_updated.
    s.shared_id = second;
    EXPECT_THROW(s.request(20, {make_text_request_arg("folder_id", folder, false)}, false),
                 vfs::session_should_be_updated);
    // The request above reported the need for an update to its caller. Once the cache has been
    // obtained, update_session has run exactly once and the session carries the second id.
    ASSERT_TRUE(s.get_directory_cache_storage(true));
    EXPECT_EQ(s.updates, 1);
    EXPECT_EQ(s.get_session_id(), second);
    emulator.clear_requests();
    s.request(20, {make_text_request_arg("folder_id", folder, false)}, false);
    ASSERT_EQ(emulator.requests().size(), 1u);
    EXPECT_EQ(emulator.requests()[0].args.at("session_id"), second);

    // Nothing renews it a second time: the next expiry reaches the caller as the expiry it is,
    // with the service's text, from requests and thumbnails alike.
    emulator.expire_session(second);
    const std::string file = emulator.add_file(user, folder, "a.txt", "alpha");
    const struct {
        const char* what;
        std::function<void()> call;
    } calls[] = {
        {"listing", [&] { s.request(20, {make_text_request_arg("folder_id", folder, false)}, false); }},
        {"thumbnail", [&] { s.get_thumbnail(file, std::string()); }},
    };
    // Both calls are tried even if the first behaves wrongly. Another exception is reported with
    // its dynamic type and text instead of ending the test.
    for (const auto& c : calls) {
        try {
            c.call();
            ADD_FAILURE() << c.what << " went through";
        } catch (const vfs::session_expired_exception& e) {
            EXPECT_STREQ(e.what(), "Session expired") << c.what;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": " << typeid(e).name() << " " << e.what();
        }
    }
    ASSERT_TRUE(s.get_directory_cache_storage(true));
    // Obtaining the cache after the failed calls must not count as another renewal, so the counter
    // stays at 1.
    EXPECT_EQ(s.updates, 1);
    // A session never started stays that, without a word to the service.
    emulator_session none;
    // Both ids are empty and therefore equal, so the overridden check passes and the base class is
    // the one to refuse the session.
    none.sign_in(std::string(), emulator.base_address());
    emulator.clear_requests();
    EXPECT_THROW(none.request(20, {make_text_request_arg("folder_id", folder, false)}, false),
                 vfs::session_not_started_exception);
    EXPECT_TRUE(emulator.requests().empty());
}

// Twenty openings within four seconds of the first one are never paused; one more a second later
// is, by the rate of the window (the clock is the session's injected one).
void expect_burst_paused(std::int64_t& now, std::vector<std::int64_t>& pauses, const std::function<void()>& open,
                         std::int64_t expected) {
    // The list is emptied first because callers run this helper repeatedly with the same one.
    pauses.clear();
    open();  // sets the mark
    now += 3;
    // These 19 and the opening that set the mark make 20. At three seconds the interval is still
    // too short for a rate to be worked out, so no pause may be recorded however many there are.
    for (int i = 0; i < 19; ++i)
        open();
    EXPECT_TRUE(pauses.empty());
    now += 2;
    // Five seconds after the mark this is the 20th opening since it, so the rate is 20 / 5 = 4 a
    // second. Against a limit of 2 that gives the pauses the callers expect, 400 ms for downloads
    // and 2000 ms for uploads.
    open();
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0], expected);
    // The clock belongs to the caller, so this step puts ten seconds between this burst and the
    // next one. A failed ASSERT above returns from this helper alone and skips it.
    now += 10;
}

TEST(StreamPacing, PausesFollowTheRateAboveTheLimit) {
    struct pacing_case {
        const char* name;
        // The state before the call, as time and count. The count is a running total, so the
        // openings in the interval are n minus mark.count.
        pacing_mark mark;
        std::uint64_t n;
        std::int64_t now;
        int limit;
        bool upload;
        std::int64_t pause;
        pacing_mark after;
    };
    // The expected pauses fit 200 ms for downloads and 1000 ms for uploads per opening a second
    // above the limit. For 20 openings in 5 seconds the rate is 4, 2 above the limit, giving 400
    // or 2000. For 100 in 10 seconds it is 10, 8 above, giving 1600. The row with 30 in 4 seconds
    // would exceed 5000 ms and gets no pause, yet its mark moves on. In the last row the
    // arithmetic is unsigned 64-bit, so 3 - 500 - 1 wraps to 2^64 - 498.
    const pacing_case cases[] = {
        {"downloads 4/s over 2", {1000, 100}, 120, 1005, 2, false, 400, {1005, 120}},
        {"uploads 4/s over 2", {1000, 100}, 120, 1005, 2, true, 2000, {1005, 120}},
        {"three seconds is too soon", {1000, 100}, 500, 1003, 2, false, 0, {1000, 100}},
        {"clock went back", {1000, 100}, 500, 990, 2, false, 0, {1000, 100}},
        {"no limit", {1000, 100}, 500, 1005, 0, false, 0, {1000, 100}},
        {"under the limit", {1000, 100}, 105, 1005, 2, false, 0, {1005, 105}},
        {"five seconds or more is not waited", {1000, 100}, 130, 1004, 1, true, 0, {1004, 130}},
        {"just under five seconds", {1000, 100}, 200, 1010, 2, false, 1600, {1010, 200}},
        {"a counter made anew", {1000, 500}, 3, 1005, 2, false, 0, {1005, std::uint64_t{3} - 500 - 1}},
    };
    for (const pacing_case& c : cases) {
        // The function updates the mark in place, so it works on a copy of the constant row. The
        // mark must stay untouched when the interval is too short, the clock went back or the
        // limit is 0.
        pacing_mark mark = c.mark;
        EXPECT_EQ(pace_stream_opening(mark, c.n, c.now, c.limit, c.upload), c.pause) << c.name;
        EXPECT_EQ(mark.time, c.after.time) << c.name;
        EXPECT_EQ(mark.count, c.after.count) << c.name;
    }
}

TEST_F(CloudSession, TwentyOpeningsInFiveSecondsPauseByTheAccountLimits) {
    emulator_session s;
    s.sign_in(emulator.open_session(user), emulator.base_address());
    s.set_limits(2, 2);
    std::int64_t now = 1700000000;
    std::vector<std::int64_t> pauses;
    // The clock reads the test's variable by reference and the sleeper just records, so seconds
    // pass by assignment and no real waiting happens.
    s.set_pacing_clock([&] { return now; });
    s.set_pacing_sleeper([&](std::chrono::milliseconds pause) { pauses.push_back(pause.count()); });
    for (bool upload : {false, true}) {
        SCOPED_TRACE(upload);
        expect_burst_paused(now, pauses, [&] { upload ? s.throttle_uploads() : s.throttle_downloads(); },
                            upload ? 2000 : 400);
    }
    // A limit of 0 switches pacing off. Steps of five seconds are long enough for a rate to be
    // worked out, so it is not a short interval that keeps the list empty.
    s.set_limits(0, 0);
    pauses.clear();
    for (int i = 0; i < 50; ++i) {
        now += 5;
        s.throttle_downloads();
    }
    EXPECT_TRUE(pauses.empty());
}

TEST_F(CloudSession, StreamOpeningsCarryTheSessionIdAndArePaced) {
    emulator_session s;
    const session::request_args nothing;
    // Without a session nothing is sent and nothing is counted.
    EXPECT_THROW(s.open_download_stream(nothing, nullptr), vfs::session_not_started_exception);
    EXPECT_THROW(s.open_upload_stream(nothing, nullptr, 5, 0, std::string(), 0), vfs::session_not_started_exception);
    EXPECT_TRUE(emulator.requests().empty());

    const std::string id = emulator.open_session(user);
    s.sign_in(id, emulator.base_address());
    const std::string file = emulator.add_file(user, folder, "s.bin", "");
    const session::request_args mine = {make_text_request_arg("file_id", file, false)};
    // An upload that asks for its options, then the same bytes read back.
    const auto up = s.open_upload_stream(mine, nullptr, 5, 0, std::string(), 0);
    // The same flags are handed back to commit below, as the stream reports them.
    ASSERT_EQ(up->get_flags(), 1);
    up->write("hello", 5);
    ASSERT_TRUE(up->commit(0, 5, std::string(), up->get_flags()));
    const auto down = s.open_download_stream(mine, nullptr);
    char got[16];
    std::size_t n = down->read(got, sizeof got);
    EXPECT_EQ(std::string(got, n), "hello");
    // As with plain requests, the session id is added to a separate list, so the caller's
    // arguments can serve for both streams.
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine.front()->name, "file_id");
    std::vector<std::string> paths;
    for (const auto& r : emulator.requests()) {
        paths.push_back(r.path);
        EXPECT_EQ(r.args.at("session_id"), id) << r.path;
        // The download's session id travels in the query: the file id keeps the first segment's name.
        EXPECT_EQ(r.args.at("file_id"), file) << r.path;
    }
    // The order also proves the count: one open, one chunk and one close for the upload, then a
    // single download request.
    EXPECT_EQ(paths, (std::vector<std::string>{"upload/open_file_upload.json", "upload/upload_file_chunk.json",
                                               "upload/close_file_upload.json", "download/file.json"}));

    // An upload whose options came with the file's creation sends no open request.
    const auto created = s.request(37, {make_text_request_arg("folder_id", folder, false),
                                        make_text_request_arg("file_name", "c.bin", false)}, false);
    const std::string created_id = created->get_value("FileId");
    emulator.clear_requests();
    // This overload takes the answer of the creating request in place of asking the service for
    // the upload options, so the log is cleared just before it to make the check for an open
    // request meaningful.
    const auto second = s.open_upload_stream(created, {make_text_request_arg("file_id", created_id, false)}, nullptr, 3, 0);
    second->write("abc", 3);
    ASSERT_TRUE(second->commit(0, 3, std::string(), second->get_flags()));
    EXPECT_EQ(emulator.request_count("upload/open_file_upload.json"), 0);
    EXPECT_EQ(*emulator.content(user, created_id), "abc");

    // Openings are paced by the account's limits, as the bare pacing is.
    s.set_limits(2, 2);
    std::int64_t now = 1700000000;
    std::vector<std::int64_t> pauses;
    s.set_pacing_clock([&] { return now; });
    s.set_pacing_sleeper([&](std::chrono::milliseconds pause) { pauses.push_back(pause.count()); });
    emulator.clear_requests();
    for (bool upload : {false, true}) {
        SCOPED_TRACE(upload);
        expect_burst_paused(
            now, pauses,
            [&] {
                // The returned streams are dropped at once without a read or write. What is
                // measured is the opening itself, which must pass through the same pacing as
                // throttle_uploads and throttle_downloads.
                if (upload)
                    s.open_upload_stream(created, mine, nullptr, 1, 0);
                else
                    s.open_download_stream(mine, nullptr);
            },
            upload ? 2000 : 400);
    }
    EXPECT_TRUE(emulator.requests().empty()) << "openings alone send nothing";
}

TEST_F(CloudSession, KeysAreCopiedInAndOut) {
    emulator_session s;
    const unsigned char bytes[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    key_buffer given;
    given.size = 32;
    given.data.reset(new unsigned char[32]);
    std::copy(bytes, bytes + 32, given.data.get());
    s.set_encryption_key(given);
    // Changing the caller's buffer after the call would show in the session if the two shared
    // memory; the comparison below still expects 1 in the first byte.
    given.data[0] = 99;
    key_buffer out = s.get_encryption_key();
    ASSERT_EQ(out.size, 32u);
    EXPECT_TRUE(std::equal(bytes, bytes + 32, out.data.get()));
    out.data[1] = 99;
    EXPECT_EQ(s.get_encryption_key().data[1], 2);
    // Both temporaries live until the end of the full expression, so different addresses mean two
    // separate buffers and not one block that was freed and reused.
    EXPECT_NE(s.get_encryption_key().data.get(), s.get_encryption_key().data.get());
    s.set_encryption_key(key_buffer());
    EXPECT_EQ(s.get_encryption_key().size, 0u);
}

TEST_F(CloudSession, PathsCachesAndAddressResolution) {
    emulator_session s;
    s.set_temp(win::path(L"C:\\Users\\sal\\Temp"));
    EXPECT_EQ(s.get_user_temp_path(0).wstring(), L"C:\\Users\\sal\\Temp");
    EXPECT_EQ(s.get_user_temp_path(2).wstring(), L"C:\\Users\\sal\\Temp");
    // Of the three values tried, 1 is the one that leads to a folder below the temp directory; 0
    // and 2 give the directory itself.
    EXPECT_EQ(s.get_user_temp_path(1).wstring(), L"C:\\Users\\sal\\Temp\\sa");

    s.sign_in(emulator.open_session(user), emulator.base_address());
    auto first = s.get_directory_cache_storage(false);
    first->set_global_variable<bool>("has_shared_folders", true);
    // A pointer to the storage is kept apart from the holder, so it can be compared after the
    // holder, and with it the lock, is gone.
    const boost::shared_ptr<directory_cache_storage> storage = first->storage();
    {
        // The holder keeps the cache's lock; another thread waits until it goes.
        std::atomic<bool> entered{false};
        std::thread other([&] {
            s.get_directory_cache_storage(false);
            entered = true;
        });
        // Gives the other thread time to run into the lock. If the lock did not hold it back, it
        // would normally have set the flag within these 50 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(entered);
        // The holder must go before the join: the other thread waits for its lock, so joining
        // first would block both for ever.
        first.reset();
        other.join();
        EXPECT_TRUE(entered);
    }
    EXPECT_EQ(s.get_directory_cache_storage(true)->storage(), storage);
    EXPECT_TRUE(s.get_directory_cache_storage(false)->get_global_variable<bool>("has_shared_folders"));

    vfs::item::item_thumbnail thumb;
    thumb.size = 3;
    thumb.data.reset(new unsigned char[3]{7, 8, 9});
    // The temporary holder is destroyed at the end of the statement, which releases the cache
    // before the next line asks for it again.
    s.get_thumbnail_cache_storage(true)->put_thumbnail(s.get_user_id(), "f1", 5, thumb);
    EXPECT_EQ(s.get_thumbnail_cache_storage(true)->get_thumbnail(s.get_user_id(), "f1", 5).size, 3u);

    s.clear_caches();
    // After clearing, a variable that was never set again is reported as not found instead of
    // being read as false.
    EXPECT_THROW(s.get_directory_cache_storage(false)->get_global_variable<bool>("has_shared_folders"),
                 vfs::item_not_found_exception);
    EXPECT_THROW(s.get_thumbnail_cache_storage(false)->get_thumbnail(s.get_user_id(), "f1", 5),
                 vfs::item_not_found_exception);

    // A thumbnail cache of a session that is not started is refused after its lock went back.
    emulator_session fresh;
    // With true the session is checked and an unstarted one is refused; with false the cache is
    // handed out unchecked.
    EXPECT_THROW(fresh.get_thumbnail_cache_storage(true), vfs::session_not_started_exception);
    EXPECT_TRUE(fresh.get_thumbnail_cache_storage(false));

    s.set_api_address_resolve("127.0.0.1", emulator.port());
    EXPECT_EQ(s.connection().PinnedApiAddress, "127.0.0.1");
    EXPECT_EQ(s.connection().PinnedApiPort, emulator.port());
    // A request after pinning shows that the session still reaches the emulator through the pinned
    // address and port.
    s.request(20, {make_text_request_arg("folder_id", folder, false)}, false);
    s.set_api_address_resolve_upload("10.0.0.1", "10.0.0.2", "10.0.0.3");
    EXPECT_EQ(s.connection().UploadAddress1, "10.0.0.1");
    EXPECT_EQ(s.connection().UploadAddress2, "10.0.0.2");
    EXPECT_EQ(s.connection().UploadAddress3, "10.0.0.3");
}

} // namespace
