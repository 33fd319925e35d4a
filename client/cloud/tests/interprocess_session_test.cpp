// The session shared between processes: the block's record, its limits, and sign-in, use and sign-out across processes.
#include "sign_in_support.h"

#include "client/cloud/interprocess_session.h"
#include "client/vfs/object_names.h"
#include "testing/process/child_process.h"
#include "utils/exceptions.h"
#include "utils/interprocess/named_shared_memory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qm_sign_in_test;
using namespace vfs_quillmere;

// The program path goes in front of the caller's options, so helper({"--uid", "65534"}) runs the
// helper program with those two words as its arguments. The vector is taken by value, so the
// insertion stays local.
qm_testing::child_process helper(std::vector<std::string> options = {}) {
    options.insert(options.begin(), QM_SHARED_SESSION_HELPER);
    return qm_testing::child_process(std::move(options));
}

// The whole mapping as this process sees it.
std::string block_bytes() {
    // The last flag is true here, where the bytes are just read, and false in write_block, which
    // changes them. The explicit length matters: the block is full of zero bytes, and a string
    // built from the bare pointer would end at the first one.
    utils::interprocess::named_shared_memory block(vfs::session_block_name, vfs::session_block_size, true, true);
    return std::string(static_cast<const char*>(block.get_buffer()), vfs::session_block_size);
}

// Writes raw bytes past the store functions and their limits, so a test can plant a record they
// would refuse, such as a key size of 33. Nothing checks the range: offset plus the length of
// bytes must stay within session_block_size.
void write_block(std::size_t offset, const std::string& bytes) {
    utils::interprocess::named_shared_memory block(vfs::session_block_name, vfs::session_block_size, true, false);
    std::memcpy(static_cast<char*>(block.get_buffer()) + offset, bytes.data(), bytes.size());
}

// Spells out the byte order by shifting instead of copying the integer's memory, so the expected
// bytes don't depend on the machine. 0x1F90 gives 90 1F 00 00.
std::string little_endian(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

// The bytes count up from first, so make_key(3, 0xA0) is A0 A1 A2 and a shifted or truncated copy
// shows in a comparison. A size of 0 still allocates one byte, which keeps the pointer non-null.
key_buffer make_key(std::size_t size, unsigned char first) {
    key_buffer key;
    key.size = static_cast<std::uint32_t>(size);
    key.data.reset(new unsigned char[size == 0 ? 1 : size]);
    for (std::size_t i = 0; i < size; ++i)
        key.data[i] = static_cast<unsigned char>(first + i);
    return key;
}

// Built from pointer and size, so a zero byte inside a key takes part in the comparison. An empty
// key is answered without touching its data pointer.
std::string key_text(const key_buffer& key) {
    return key.size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(key.data.get()), key.size);
}

// The tests share state that outlives a single test: the block, the process's current session
// object and the wait for the instance mutex. The constructor resets all three, so each test
// begins signed out with a zeroed block. A test may therefore rely on an empty user id or on
// request counts caused by its own sign-ins.
class SharedSession : public signed_in_fixture {
protected:
    SharedSession() {
        clear_shared_data();
        set_current_session(boost::shared_ptr<session>());
        set_shared_session_wait(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    }
    // Runs before the base fixture is torn down, so the current session object is let go while the
    // base's members still exist. Resetting the wait keeps the 200 ms set by the mutex test from
    // reaching the next test.
    ~SharedSession() override {
        set_current_session(boost::shared_ptr<session>());
        set_shared_session_wait(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    }

    boost::shared_ptr<session> sign_in() {
        return start_shared_session(user, password, proxy, connection, boost::shared_ptr<vfs::login_callback>());
    }

    // A helper's answer to one command.
    static std::string ask(qm_testing::child_process& process, const std::string& command) {
        // One line out, one line back. This fits commands with a single answer; the store commands
        // of the concurrency test answer twice, "ready" and later "lost N", so that test writes
        // and reads its lines itself. A reply left unread would be taken for the answer to the
        // next command.
        process.write_line(command);
        return process.read_line();
    }
    // The helper gets the emulator's address in the command, so both processes talk to the same
    // service. On success it answers "ok " followed by the session id.
    std::string helper_sign_in(qm_testing::child_process& process) {
        return ask(process, "signin " + user + " " + emulator.base_address() + " " + password);
    }
};

TEST_F(SharedSession, TheRecordLiesAtItsFixedOffsetsAndTheRestOfTheBlockStaysZero) {
    // Earlier, longer texts leave their tails behind the terminator; readers stop at it.
    store_session_id("a much longer session id than the next");
    // The seven bytes of "sess-1" and its terminator cover "a much " of the first text. From
    // offset 7 on, "longer session id than the next" stays in the block, and the expected image
    // below has to contain it.
    store_session_id("sess-1");
    store_user_id("4711");
    store_encryption_key(make_key(3, 0xA0));
    vfs::proxy_settings p;
    p.type = 3;
    p.server = "proxy.example";
    // 0x1F90 is 8080. Its two low bytes differ, so a swapped byte order would show in the
    // comparison.
    p.port = 0x1F90;
    p.user_name = "pu";
    p.password = "pp";
    store_proxy_settings(p);
    vfs::connection_settings c;
    c.ApiAddress = "https://api.example";
    c.api_partner_id = "partner";
    c.DisableVerifyHost = true;
    c.HttpClientLog = true;
    c.HttpClientLogPath = L"C:\\log\u00e9.txt";
    c.second_path = L"D:\\second";
    c.UploadMethod = 2;
    c.SpeedStatistics = true;
    c.SpeedStatisticsLogPath = L"C:\\speed.log";
    c.PinnedApiAddress = "10.0.0.1";
    c.PinnedApiPort = 443;
    c.UploadAddress1 = "10.0.0.2";
    c.UploadAddress2 = "10.0.0.3";
    c.UploadAddress3 = "10.0.0.4";
    store_connection_settings(c);

    // The expected image is written with literal offsets and a literal size, not with the
    // constants of the code under test. Moving a field or resizing the block therefore fails here,
    // which matters because separate processes read the same bytes by position.
    std::string golden(2176, '\0');
    // Replaces exactly as many bytes as it inserts, so golden keeps its length of 2176 and later
    // offsets stay right.
    const auto put = [&](std::size_t offset, const std::string& bytes) { golden.replace(offset, bytes.size(), bytes); };
    put(0, std::string("a much longer session id than the next") + '\0');
    put(0, std::string("sess-1") + '\0');
    put(256, "4711");
    // The key is a four-byte size at 512 followed by 32 bytes of data at 516, which ends where the
    // proxy type begins at 548.
    put(512, little_endian(3));
    put(516, "\xA0\xA1\xA2");
    put(548, little_endian(3));
    put(552, "proxy.example");
    put(808, little_endian(0x1F90));
    put(812, "pu");
    put(844, "pp");
    put(876, "https://api.example");
    put(1132, "partner");
    put(1164, little_endian(1));
    put(1168, little_endian(1));
    // The wide path is stored as UTF-8: the single character U+00E9 becomes the two bytes C3 A9. A
    // path with such characters uses up its field faster than its character count suggests.
    put(1172, "C:\\log\xC3\xA9.txt");
    put(1428, "D:\\second");
    put(1684, little_endian(2));
    put(1688, little_endian(1));
    put(1692, "C:\\speed.log");
    put(1948, "10.0.0.1");
    // The address field starts at 1948 and is 42 bytes wide, so it ends at 1990. The port is a
    // four-byte value and starts at the next multiple of four, 1992; the two bytes between belong
    // to no field.
    put(1992, little_endian(443));
    put(1996, "10.0.0.2");
    put(2038, "10.0.0.3");
    put(2080, "10.0.0.4");
    // Comparing the whole block also covers the gap at 1990 and the bytes behind the last address
    // field, which ends at 2122. A store that spilled over its field would be seen here even if
    // the loads below still agreed.
    EXPECT_EQ(block_bytes(), golden);

    // And every field reads back as stored.
    EXPECT_EQ(load_session_id(), "sess-1");
    EXPECT_EQ(key_text(load_encryption_key()), "\xA0\xA1\xA2");
    const vfs::proxy_settings p2 = load_proxy_settings();
    EXPECT_EQ(std::tie(p2.type, p2.server, p2.port, p2.user_name, p2.password),
              std::tie(p.type, p.server, p.port, p.user_name, p.password));
    const vfs::connection_settings c2 = load_connection_settings();
    EXPECT_EQ(std::tie(c2.ApiAddress, c2.api_partner_id, c2.DisableVerifyHost, c2.HttpClientLog, c2.HttpClientLogPath,
                       c2.second_path, c2.UploadMethod, c2.SpeedStatistics, c2.SpeedStatisticsLogPath,
                       c2.PinnedApiAddress, c2.PinnedApiPort, c2.UploadAddress1, c2.UploadAddress2, c2.UploadAddress3),
              std::tie(c.ApiAddress, c.api_partner_id, c.DisableVerifyHost, c.HttpClientLog, c.HttpClientLogPath,
                       c.second_path, c.UploadMethod, c.SpeedStatistics, c.SpeedStatisticsLogPath, c.PinnedApiAddress,
                       c.PinnedApiPort, c.UploadAddress1, c.UploadAddress2, c.UploadAddress3));

    // Any non-zero flag reads as true; a text filling its field without a terminator is cut at it.
    write_block(1164, little_endian(7));
    // The 42 letters fill the address field up to 1990, and 01 02 land in the gap before the port.
    // A reader that looked for a terminator beyond the field's width would return those two bytes
    // as well.
    write_block(1948, std::string(42, 'x') + "\x01\x02");
    EXPECT_TRUE(load_connection_settings().DisableVerifyHost);
    EXPECT_EQ(load_connection_settings().PinnedApiAddress, std::string(42, 'x'));

    // Clearing has to wipe everything, including the leftover tail of the long session id and the
    // bytes planted in the gap, not just the fields that hold a value.
    clear_shared_data();
    EXPECT_EQ(block_bytes(), std::string(2176, '\0'));
}

TEST_F(SharedSession, FieldLimitsAndTheirTextsAndAFailedStoreChangesNothing) {
    struct limit_case {
        const char* what;
        std::function<void()> store;
        const char* message;  // null: the store succeeds
    };
    // These are the longest texts that fit: 255 characters and a terminator fill the 256-byte
    // server field, 31 and a terminator the 32-byte name and password fields.
    vfs::proxy_settings fits;
    fits.server = std::string(255, 's');
    fits.user_name = std::string(31, 'u');
    fits.password = std::string(31, 'p');
    // Each bit of which makes one text a character too long: 1 the server, 2 the user name, 4 the
    // password. with(6) is 4 + 2, so user name and password are both too long while the server
    // still fits.
    auto with = [&](int which) {
        vfs::proxy_settings p = fits;
        if (which & 1)
            p.server += "s";
        if (which & 2)
            p.user_name += "u";
        if (which & 4)
            p.password += "p";
        return p;
    };
    // The cases with several texts too long pin the order of the checks through the message:
    // with(7) reports the server and with(6) the user name. The key may use all 32 bytes because
    // its size is stored separately, while texts lose one byte to the terminator.
    const std::vector<limit_case> cases = {
        {"session id 255", [] { store_session_id(std::string(255, 'i')); }, nullptr},
        {"session id 256", [] { store_session_id(std::string(256, 'i')); }, "Store session id failed: Storage size too small"},
        {"user id 255", [] { store_user_id(std::string(255, 'u')); }, nullptr},
        {"user id 256", [] { store_user_id(std::string(256, 'u')); }, "Store session id failed: Storage size too small"},
        {"key 32", [] { store_encryption_key(make_key(32, 1)); }, nullptr},
        {"key 33", [] { store_encryption_key(make_key(33, 1)); }, "Store encryption key failed: Invalid key size"},
        {"proxy at the limits", [&] { store_proxy_settings(fits); }, nullptr},
        {"proxy server 256", [&] { store_proxy_settings(with(1)); }, "Store proxy settings failed: Proxy server length too long"},
        {"proxy user 32", [&] { store_proxy_settings(with(2)); }, "Store proxy settings failed: Proxy username length too long"},
        {"proxy password 32", [&] { store_proxy_settings(with(4)); }, "Store proxy settings failed: Proxy password length too long"},
        {"all three too long", [&] { store_proxy_settings(with(7)); }, "Store proxy settings failed: Proxy server length too long"},
        {"user and password", [&] { store_proxy_settings(with(6)); }, "Store proxy settings failed: Proxy username length too long"},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_shared_data();
        // Gives the block some content before the store is tried. On an all-zero block, a failed
        // store that cleared the record would go unnoticed.
        store_session_id("before");
        const std::string before = block_bytes();
        if (!c.message) {
            c.store();
            EXPECT_NE(block_bytes(), before);
            continue;
        }
        try {
            c.store();
            // ADD_FAILURE records the failure without leaving the function, so the block
            // comparison after the handler and the remaining cases still run.
            ADD_FAILURE() << "stored";
        } catch (const vfs::session_exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The proxy has several fields, so this holds only if all lengths are checked before the
        // first byte reaches the block. Other processes thus don't see a half-written proxy.
        EXPECT_EQ(block_bytes(), before);
    }
    // The limits round-trip whole.
    clear_shared_data();
    store_encryption_key(make_key(32, 9));
    EXPECT_EQ(key_text(load_encryption_key()), key_text(make_key(32, 9)));
    store_proxy_settings(fits);
    EXPECT_EQ(load_proxy_settings().server, fits.server);

    // A record claiming a 33-byte key is refused on load.
    write_block(512, little_endian(33));
    // The data area at 516 has 32 bytes, so reading 33 would take in the byte at 548, the start of
    // the proxy type. The size comes from shared memory and has to be checked on load as well as
    // on store.
    try {
        load_encryption_key();
        ADD_FAILURE() << "loaded";
    } catch (const vfs::session_exception& e) {
        EXPECT_STREQ(e.what(), "Load encryption key failed: Invalid key size");
    }
    // A connection text too long for its field changes nothing either.
    const std::string before = block_bytes();
    vfs::connection_settings c;
    // 42 characters fill the field and leave no room for the terminator, so 41 is the longest
    // address that can be stored. The error is copy_text's std::out_of_range, not a
    // session_exception as for the proxy, and callers that catch just the latter would miss it.
    c.PinnedApiAddress = std::string(42, 'a');
    EXPECT_THROW(store_connection_settings(c), std::out_of_range);
    EXPECT_EQ(block_bytes(), before);
}

TEST_F(SharedSession, CopyTextFitsWithItsTerminatorOnly) {
    // Filled with 'x' rather than zeros, so the terminator found after the first copy must have
    // been written by copy_text itself.
    char field[4] = {'x', 'x', 'x', 'x'};
    copy_text("abc", field, sizeof field);
    EXPECT_EQ(std::string(field, 4), std::string("abc\0", 4));
    copy_text("a", field, sizeof field);
    // Copying "a" writes two bytes: 'a' at index 0 and the terminator over the 'b' at index 1. The
    // 'c' at index 2 remains, which is the reason the tail of a longer session id survives in the
    // block.
    EXPECT_EQ(std::string(field, 4), std::string("a\0c\0", 4));  // the tail stays
    try {
        copy_text("abcd", field, sizeof field);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "String copy failed: Out of range");
    }
    // "abcd" needs five bytes. The field still holds what the previous copy left, so the length is
    // checked before anything is written.
    EXPECT_EQ(std::string(field, 4), std::string("a\0c\0", 4));
    // Null pointers and a width of 0 count as invalid arguments, not as a text that is too long.
    // The width 0 case shows the order of the checks, since "a" wouldn't fit either.
    for (auto [source, destination, width] : std::vector<std::tuple<const char*, char*, std::size_t>>{
             {nullptr, field, 4}, {"a", nullptr, 4}, {"a", field, 0}}) {
        try {
            copy_text(source, destination, width);
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "String copy failed: Invalid argument");
        }
    }
}

TEST_F(SharedSession, WithoutAHolderThereIsNoSessionAndTheSettingsFolderFallsBack) {
    // With the holder gone the block doesn't exist. Direct loads and stores report that as
    // item_not_found_exception, has_shared_session answers false, and get_shared_session turns it
    // into "Session not started".
    vfs::stop_session_holder();
    EXPECT_FALSE(has_shared_session());
    EXPECT_THROW(load_session_id(), utils::item_not_found_exception);
    EXPECT_THROW(store_session_id("x"), utils::item_not_found_exception);
    try {
        get_shared_session();
        ADD_FAILURE() << "got a session";
    } catch (const vfs::session_not_started_exception& e) {
        EXPECT_STREQ(e.what(), "Session not started");
    }
    // A sign-in cannot be shared without the block: it fails, and the service's session is ended.
    EXPECT_THROW(sign_in(), utils::item_not_found_exception);
    // The service had already accepted the sign-in when storing it failed, so exactly one sign-out
    // must have been sent. Without it a session that no process knows of would stay open on the
    // service.
    EXPECT_EQ(emulator.request_count("session/logout.json"), 1);
    // The failed sign-in must not leave its object behind as the current session either.
    EXPECT_THROW(get_shared_session(), vfs::session_not_started_exception);
    interprocess_session s;
    EXPECT_EQ(s.get_settings_directory().wstring(), settings_root.wstring());
    // With a holder the folder is the one its block names.
    vfs::start_session_holder(win::path());
    {
        utils::interprocess::named_shared_memory settings(vfs::user_settings_block_name,
                                                          vfs::user_settings_block_size, true, false);
        // Two texts in a row, each with its own terminator; sizeof counts the final one too. The
        // folder is the first text, so reading must stop at the zero byte before "D:".
        const char texts[] = "C:\\from the block\0D:\\temp";
        std::memcpy(settings.get_buffer(), texts, sizeof texts);
    }
    EXPECT_EQ(s.get_settings_directory().wstring(), L"C:\\from the block");
}

TEST_F(SharedSession, SignInGetAndSignOutInOneProcess) {
    const boost::shared_ptr<session> started = sign_in();
    ASSERT_TRUE(started);
    EXPECT_TRUE(has_shared_session());
    EXPECT_EQ(load_session_id(), started->get_session_id());
    // The user id is checked through the whole record, which load_shared_data fills in one call.
    interprocess_session_data record{};
    load_shared_data(record);
    EXPECT_STREQ(record.user_id, user_id.c_str());
    EXPECT_EQ(load_connection_settings().ApiAddress, connection.ApiAddress);
    EXPECT_EQ(load_connection_settings().api_partner_id, "partner-7");
    EXPECT_TRUE(started->has_session());

    try {
        sign_in();
        ADD_FAILURE() << "signed in twice";
    } catch (const vfs::session_already_started_exception& e) {
        EXPECT_STREQ(e.what(), "Session already started");
    }
    // The refused second sign-in must leave the block alone: the id of the first session is still
    // there for the other processes.
    EXPECT_EQ(load_session_id(), started->get_session_id());

    // The current object is handed out as it is while it matches the block.
    const int restores = emulator.request_count("session/info.json");
    EXPECT_EQ(get_shared_session(), started);
    EXPECT_EQ(emulator.request_count("session/info.json"), restores);

    // Signing out has three effects, checked in turn: the service drops the session, the block is
    // zeroed, and objects still held, like started, report no session. A second sign-out finds
    // nothing to end and throws.
    end_shared_session();
    EXPECT_FALSE(emulator.session_valid(started->get_session_id()));
    EXPECT_EQ(block_bytes(), std::string(2176, '\0'));
    EXPECT_FALSE(started->has_session());
    EXPECT_THROW(get_shared_session(), vfs::session_not_started_exception);
    EXPECT_THROW(end_shared_session(), vfs::session_not_started_exception);
}

TEST_F(SharedSession, SignOutClearsTheBlockWhenTheServiceCannotBeReached) {
    const boost::shared_ptr<session> started = sign_in();
    emulator.stop();
    // Must not throw although the sign-out request can't be delivered. Clearing the block can't
    // depend on the service's answer, or an outage would leave every process on this block signed
    // in.
    end_shared_session();
    EXPECT_FALSE(has_shared_session());
    EXPECT_EQ(block_bytes(), std::string(2176, '\0'));
}

TEST_F(SharedSession, ARefusedSignInLeavesNoSessionAndAFieldThatDoesNotFitLeavesNoneEither) {
    EXPECT_THROW(start_shared_session(user, "wrong", proxy, connection, boost::shared_ptr<vfs::login_callback>()),
                 vfs::session_not_started_exception);
    EXPECT_FALSE(has_shared_session());
    EXPECT_THROW(get_shared_session(), vfs::session_not_started_exception);

    // The service accepts the sign-in, but the proxy cannot be shared: nobody is left signed in,
    // neither in the block nor on the service.
    vfs::proxy_settings too_long;
    // One character more than the 31 that fit beside the terminator. The service doesn't object to
    // it, so the failure comes only when the settings are stored, after the sign-in has succeeded.
    too_long.user_name = std::string(32, 'u');
    try {
        start_shared_session(user, password, too_long, connection, boost::shared_ptr<vfs::login_callback>());
        ADD_FAILURE() << "signed in";
    } catch (const vfs::session_exception& e) {
        EXPECT_STREQ(e.what(), "Store proxy settings failed: Proxy username length too long");
    }
    EXPECT_FALSE(has_shared_session());
    EXPECT_EQ(block_bytes(), std::string(2176, '\0'));
    // Two sign-ins were tried but only one sign-out was sent: the one refused for its password had
    // no session to end, the other had to be undone.
    EXPECT_EQ(emulator.request_count("session/logout.json"), 1);
    // The next sign-in is not refused as "already started".
    EXPECT_TRUE(sign_in());
}

TEST_F(SharedSession, AnotherObjectIsBuiltFromTheBlockWhenTheCheckFails) {
    const boost::shared_ptr<session> started = sign_in();
    const std::string first_id = started->get_session_id();

    // A process without an object restores one from the block.
    set_current_session(boost::shared_ptr<session>());
    // Taken just before the restore, so the comparison below shows that building an object from
    // the block costs exactly one session/info.json request.
    const int restores = emulator.request_count("session/info.json");
    const boost::shared_ptr<session> attached = get_shared_session();
    EXPECT_NE(attached, started);
    EXPECT_EQ(attached->get_session_id(), first_id);
    EXPECT_EQ(attached->get_user_id(), user_id);
    EXPECT_EQ(emulator.request_count("session/info.json"), restores + 1);
    EXPECT_EQ(attached->connection().ApiAddress, connection.ApiAddress);

    // The same account signed in anew elsewhere: "should be updated", so the object is rebuilt.
    const std::string newer = emulator.open_session(user);
    // The block now has the same user id with another session id. check_session reads this pair as
    // "same account, newer session" and throws session_should_be_updated, which get_shared_session
    // answers by building a new object instead of passing the error on.
    store_session_id(newer);
    try {
        attached->check_session();
        ADD_FAILURE() << "checked";
    } catch (const vfs::session_should_be_updated& e) {
        EXPECT_STREQ(e.what(), "Session should be updated");
    }
    const boost::shared_ptr<session> rebuilt = get_shared_session();
    EXPECT_NE(rebuilt, attached);
    EXPECT_EQ(rebuilt->get_session_id(), newer);

    // Another account's session in the block: "Session not started" for this object.
    store_user_id("someone else");
    // Now both user id and session id differ from the object's. The differing user decides: the
    // result is "not started" and not "should be updated", so an object isn't silently moved to
    // another account.
    store_session_id("other");
    EXPECT_THROW(rebuilt->check_session(), vfs::session_not_started_exception);
    EXPECT_FALSE(rebuilt->has_session());
}

TEST_F(SharedSession, TheFolderKeyIsSharedAndADifferingKeyRebuildsTheObject) {
    const boost::shared_ptr<session> started = sign_in();
    // Setting the key on the object also writes it to the block; the next line reads it there
    // without storing it first.
    started->set_encryption_key(make_key(16, 0x10));
    EXPECT_EQ(key_text(load_encryption_key()), key_text(make_key(16, 0x10)));

    // A process without a key takes the block's on its first use.
    set_current_session(boost::shared_ptr<session>());
    const boost::shared_ptr<session> other = get_shared_session();
    EXPECT_EQ(key_text(other->get_encryption_key()), key_text(make_key(16, 0x10)));
    // Having taken over the key, the object agrees with the block and is handed out again. If the
    // key weren't kept in the object, the check would go on finding a difference.
    EXPECT_EQ(get_shared_session(), other);

    // The block's key changed: this object's check says "Access denied" and it is rebuilt.
    store_encryption_key(make_key(16, 0x50));
    try {
        other->check_session();
        ADD_FAILURE() << "checked";
    } catch (const vfs::encryption_key_required_exception& e) {
        EXPECT_STREQ(e.what(), "Access denied");
    }
    const boost::shared_ptr<session> rebuilt = get_shared_session();
    // The exception thrown by check_session stays inside get_shared_session, which drops the
    // object with the old key and builds one that has the bytes 50 to 5F.
    EXPECT_NE(rebuilt, other);
    EXPECT_EQ(key_text(rebuilt->get_encryption_key()), key_text(make_key(16, 0x50)));

    // The fixed addresses go into the block as well.
    rebuilt->set_api_address_resolve("127.0.0.1", 8443);
    rebuilt->set_api_address_resolve_upload("10.1.1.1", "10.1.1.2", "10.1.1.3");
    const vfs::connection_settings c = load_connection_settings();
    EXPECT_EQ(std::tie(c.PinnedApiAddress, c.PinnedApiPort), std::make_tuple(std::string("127.0.0.1"), 8443));
    EXPECT_EQ(std::tie(c.UploadAddress1, c.UploadAddress2, c.UploadAddress3),
              std::make_tuple(std::string("10.1.1.1"), std::string("10.1.1.2"), std::string("10.1.1.3")));
    // The setters change the object's own settings along with the block, so the two agree
    // afterwards.
    EXPECT_EQ(rebuilt->connection().UploadAddress2, "10.1.1.2");
    EXPECT_EQ(rebuilt->connection().PinnedApiPort, 8443);
}

TEST_F(SharedSession, AFederatedSignInLeavesTheUserIdAsItWas) {
    qm_testing::account_settings account;
    account.user_name = "fed@example.com";
    account.password = "pw";
    account.federation_uri = "https://idp.example.com/adfs/ls";
    const std::string federated_id = emulator.add_account(account);
    // This overload takes the federation address in place of user name and password, so no user id
    // is written at sign-in. The fixture had cleared the block, hence the empty text expected
    // below.
    const boost::shared_ptr<session> started = start_shared_session(account.federation_uri, proxy, connection);
    EXPECT_EQ(load_session_id(), started->get_session_id());
    interprocess_session_data record{};
    load_shared_data(record);
    EXPECT_STREQ(record.user_id, "");
    // Another process takes the user id from the service's answer.
    set_current_session(boost::shared_ptr<session>());
    EXPECT_EQ(get_shared_session()->get_user_id(), federated_id);
    end_shared_session();
}

TEST_F(SharedSession, TheWaitForTheInstanceMutexEndsAndACrashedHolderOfItDoesNotBlock) {
    const boost::shared_ptr<session> started = sign_in();
    auto other = helper();
    // The answer "ok" arrives once the helper owns the mutex. Measuring before it had come could
    // let this process win the mutex, and no timeout would occur.
    ASSERT_EQ(ask(other, "hold-instance"), "ok");
    set_shared_session_wait(std::chrono::milliseconds(200), std::chrono::milliseconds(10));
    const auto begun = std::chrono::steady_clock::now();
    try {
        get_shared_session();
        ADD_FAILURE() << "got the session";
    } catch (const vfs::interprocess_session_timeout& e) {
        EXPECT_STREQ(e.what(), "Interprocess session timeout");
    }
    // Only the lower bound is checked, with a steady clock that ignores changes of the system
    // time. An upper bound would make the test depend on how busy the machine is.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(200));
    // The holder dies still owning it: the mutex is abandoned and the next wait takes it.
    other.kill_hard();
    // The first call takes over the abandoned mutex; the second shows that it was released
    // properly afterwards. Both return started, since the block hasn't changed.
    EXPECT_EQ(get_shared_session(), started);
    EXPECT_EQ(get_shared_session(), started);
}

TEST_F(SharedSession, OneProcessSignsInAndAnotherUsesTheSessionUntilEitherSignsOut) {
    auto other = helper();
    const std::string signed_in = helper_sign_in(other);
    // rfind with position 0 matches at the start only, so this is a prefix test. On failure the
    // helper's full answer is printed, which carries its error text.
    ASSERT_EQ(signed_in.rfind("ok ", 0), 0u) << signed_in;
    const std::string id = signed_in.substr(3);

    // This process never signed in, yet its requests carry the helper's session.
    const boost::shared_ptr<session> here = get_shared_session();
    EXPECT_EQ(here->get_session_id(), id);
    EXPECT_EQ(here->get_user_id(), user_id);
    // Forgets the requests of the sign-in and the restore, so the last one recorded is the user
    // info request made here.
    emulator.clear_requests();
    here->get_user_info_ex();
    ASSERT_FALSE(emulator.requests().empty());
    EXPECT_EQ(emulator.requests().back().args.at("session_id"), id);
    EXPECT_THROW(sign_in(), vfs::session_already_started_exception);

    // The helper signs out: this process is signed out too.
    EXPECT_EQ(ask(other, "signout"), "ok");
    // Nothing was sent to this process. has_session notices the sign-out because it depends on the
    // shared block and not just on the object's own state.
    EXPECT_FALSE(here->has_session());
    EXPECT_THROW(get_shared_session(), vfs::session_not_started_exception);

    // The other way round: signed in here, used there, signed out here.
    const boost::shared_ptr<session> mine = sign_in();
    // The helper answers "session", the session id and the user id, or "error", a short code and
    // the exception's text, as in the answers expected after the sign-out.
    EXPECT_EQ(ask(other, "get"), "session " + mine->get_session_id() + " " + user_id);
    EXPECT_EQ(ask(other, "request"), "ok");
    end_shared_session();
    EXPECT_EQ(ask(other, "get"), "error not_started Session not started");
    EXPECT_EQ(ask(other, "signout"), "error not_started Session not started");
}

TEST_F(SharedSession, AHolderKilledWhileSignedInLeavesNoSharedSession) {
    vfs::stop_session_holder();  // the helper holds the blocks instead
    auto other = helper();
    // The helper must hold the blocks before it signs in, as a sign-in without a block fails.
    ASSERT_EQ(ask(other, "hold"), "ok");
    ASSERT_EQ(helper_sign_in(other).rfind("ok ", 0), 0u);
    const boost::shared_ptr<session> here = get_shared_session();
    EXPECT_TRUE(here->has_session());

    other.kill_hard();
    // The block lives as long as its holder. The session object kept in here doesn't keep it
    // alive, so the death of the holder ends the session for this process too, without any
    // sign-out.
    EXPECT_FALSE(has_shared_session());
    EXPECT_FALSE(here->has_session());
    EXPECT_THROW(get_shared_session(), vfs::session_not_started_exception);
    // A new holder starts from an empty block.
    vfs::start_session_holder(win::path());
    EXPECT_FALSE(has_shared_session());
    EXPECT_EQ(block_bytes(), std::string(2176, '\0'));
}

TEST_F(SharedSession, ConcurrentStoresOfDifferentFieldsFromSeveralProcessesLoseNothing) {
    constexpr int count = 300;
    auto keys = helper();
    auto proxies = helper();
    keys.write_line("store-key " + std::to_string(count));
    proxies.write_line("store-proxy " + std::to_string(count));
    // Both helpers have to be ready before either gets "go". Otherwise the first could finish its
    // 300 stores while the second is still starting, and the stores would hardly overlap.
    ASSERT_EQ(keys.read_line(), "ready");
    ASSERT_EQ(proxies.read_line(), "ready");
    keys.write_line("go");
    proxies.write_line("go");
    // This process stores a third field meanwhile, with the same check.
    int lost_here = 0;
    for (int i = 1; i <= count; ++i) {
        interprocess_session_data record{};
        load_shared_data(record);
        // Before each store the field must still hold this loop's previous value: empty for i = 1,
        // "user-4" for i = 5. If another process wrote back a whole record it had read earlier, an
        // older number would turn up here and be counted as lost.
        if (std::string(record.user_id) != (i == 1 ? std::string() : "user-" + std::to_string(i - 1)))
            ++lost_here;
        store_user_id("user-" + std::to_string(i));
    }
    EXPECT_EQ(keys.read_line(), "lost 0");
    EXPECT_EQ(proxies.read_line(), "lost 0");
    EXPECT_EQ(lost_here, 0);
    interprocess_session_data record{};
    load_shared_data(record);
    // The last value of each of the three writers must be in the block together, which shows that
    // no final store was undone by another process's write.
    EXPECT_STREQ(record.user_id, ("user-" + std::to_string(count)).c_str());
    EXPECT_EQ(load_proxy_settings().port, count);
    EXPECT_EQ(load_proxy_settings().server, "proxy-" + std::to_string(count));
    int key_number = 0;
    // The key's first bytes hold the number as an int in the machine's own order. The temporary
    // returned by load_encryption_key lives until the end of this statement, so its pointer stays
    // valid during the copy.
    std::memcpy(&key_number, load_encryption_key().data.get(), sizeof key_number);
    EXPECT_EQ(key_number, count);
}

TEST_F(SharedSession, AnotherAccountNeitherSeesNorReadsTheBlock) {
    const boost::shared_ptr<session> started = sign_in();
    // Another Windows account of the same host meets on objects of its own name.
    auto other_sid = helper({"--sid", "S-1-5-21-1004336348-1177238915-682003330-1002"});
    // Signed in as this process is, a helper with a different SID finds no session: the object
    // names depend on the SID, so it looks at a block of its own.
    EXPECT_EQ(ask(other_sid, "get"), "error not_started Session not started");

    // The block is a file only its user may open, in a folder only its user may enter.
    const std::string folder = qm_transport_test::sandbox() + "/objects/Local";
    std::string block_file;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat st{};
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        // The mask 077 selects the rights of group and others, which must all be off. This is
        // checked for each object in the folder, not just for the session block.
        EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
        EXPECT_EQ(st.st_uid, ::geteuid());
        // The session block is recognised by the start of its file name, since the rest varies
        // with the user. Its path is needed for the attempt to open it directly.
        if (entry.path().filename().string().rfind("o_Quillmere_MMF_UID_", 0) == 0)
            block_file = entry.path().string();
    }
    ASSERT_FALSE(block_file.empty());
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The checks above have already run at this point; without root only the attempt from another
    // uid is left out, and the test is reported as skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "posing as another host account needs root";
    auto nobody = helper({"--uid", "65534"});
    // Tries both ways in: through the mapping, which reports the Windows error code, and by
    // opening the file, which reports errno. Both must be refused for lack of rights, not because
    // the block wasn't found.
    EXPECT_EQ(ask(nobody, "open-block " + block_file),
              "mapping " + std::to_string(ERROR_ACCESS_DENIED) + " file " + std::to_string(EACCES) + " session no");
    // The session is untouched by the attempts.
    EXPECT_EQ(load_session_id(), started->get_session_id());
}

} // namespace
