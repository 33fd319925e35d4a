// The signed-in user's settings and temp folders: names, the move of the old-style folder, creation
// and the failures that stop a sign-in.
#include "sign_in_support.h"

#include "utils/exceptions.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace qm_sign_in_test;

// Each test signs a session in against the emulator and then checks which settings and temp
// folders it reports and what is on disk. sign_in uses the fixture's account unless a name is
// given, and a named account must first be made by add_user, which sets the same "pw" password and
// returns the id that the expected folder name is computed from. Folders and files a test needs
// are prepared before the sign-in, because the move and the creation happen during it. The roots,
// the emulator and the default account come from the base fixture.
class UserFolders : public signed_in_fixture {
protected:
    void sign_in(test_session& s, const std::string& name = std::string()) {
        s.login(name.empty() ? user : name, name.empty() ? password : "pw", proxy, connection,
                boost::shared_ptr<vfs::login_callback>());
    }
    std::string add_user(const std::string& name) {
        qm_testing::account_settings account;
        account.user_name = name;
        account.password = "pw";
        return emulator.add_account(account);
    }
    static std::string host(const win::path& p) { return win::host_path(p); }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next line runs. The parent folder has to exist, since a stream does not create folders.
    static void write(const win::path& file, const std::string& text) { std::ofstream(host(file)) << text; }

    // The fixture's account is the emulator's first (user id 100), signing in as the sandbox's SID.
    const std::string first_key = "f899139df5e1059396431415e770c6dd";  // MD5 of "100"
};

TEST_F(UserFolders, AreMadeUnderTheirRootsWithTheDerivedNames) {
    test_session s;
    EXPECT_TRUE(s.get_user_settings_path().empty());
    EXPECT_TRUE(s.get_user_temp_path(0).empty());
    sign_in(s);
    // The expected settings path is built from first_key, so a different key ends the test here.
    ASSERT_EQ(s.get_user_info().user_key, first_key);
    EXPECT_EQ(s.get_user_settings_path(), settings_root / win::path(first_key));
    // Base64 of the digest keeps its '+'.
    EXPECT_EQ(s.get_user_temp_path(0), temp_root / win::path(L"T+OfeuKocoIxawfBzPeaaw"));
    // The argument 1 gives the "sa" folder inside the one returned for 0. Only the outer folder is
    // checked for existence below.
    EXPECT_EQ(s.get_user_temp_path(1), temp_root / win::path(L"T+OfeuKocoIxawfBzPeaaw") / win::path(L"sa"));
    EXPECT_TRUE(utils::filesystem::is_directory(s.get_user_settings_path()));
    EXPECT_TRUE(utils::filesystem::is_directory(s.get_user_temp_path(0)));

    // A second sign-in finds both and keeps what they hold.
    write(s.get_user_settings_path() / win::path(L"kept.ini"), "x");
    test_session again;
    sign_in(again);
    EXPECT_EQ(again.get_user_settings_path(), s.get_user_settings_path());
    EXPECT_TRUE(utils::filesystem::exists(again.get_user_settings_path() / win::path(L"kept.ini")));
}

// A 16-byte digest takes 24 characters in base64, the last two being '=' padding, which leaves 22.
// A '/' has to be replaced because it would split the name into two nested folders, while '+' may
// stay, as the third case shows.
TEST_F(UserFolders, TempNamesAre22CharactersWithoutSlashOrPadding) {
    struct name_case {
        const char* sid;
        const char* expected;  // base64 of the digest with '/' turned into '-', padding cut
    } const cases[] = {
        {"S-1-5-21-1004336348-1177238915-682003330-1001", "T+OfeuKocoIxawfBzPeaaw"},
        {"S-1-5-21-1-2-3-1001", "XrnAA0nJ2NR-MDKSt9GdNw"},  // "XrnAA0nJ2NR/MDKSt9GdNw=="
        {"S-1-5-21-1-2-3-1006", "3hFi+VDE8ypk8c0bhElxvg"},
    };
    for (const name_case& c : cases) {
        // The key is the same in every case, so the differences between the names come from the
        // SID alone.
        const std::string name = vfs_quillmere::make_user_temp_name(c.sid, first_key);
        EXPECT_EQ(name, c.expected) << c.sid;
        EXPECT_EQ(name.size(), 22u);
        EXPECT_EQ(name.find_first_of("/="), std::string::npos);
    }
}

TEST_F(UserFolders, TwoWindowsUsersOfOneAccountShareTheSettingsNameButNotTheTempFolder) {
    test_session first;
    sign_in(first);
    ::setenv("QUILLMERE_USER_SID", "S-1-5-21-1-2-3-1001", 1);
    // The SID is changed before this session signs in and put back right after, so later tests see
    // the fixture's value again.
    test_session second;
    sign_in(second);
    ::setenv("QUILLMERE_USER_SID", "S-1-5-21-1004336348-1177238915-682003330-1001", 1);
    // The last element comes from the account's key, which both sessions share. The temp name also
    // depends on the SID, so this one equals the second case of the temp name test.
    EXPECT_EQ(second.get_user_settings_path().filename(), first.get_user_settings_path().filename());
    EXPECT_EQ(second.get_user_temp_path(0), temp_root / win::path(L"XrnAA0nJ2NR-MDKSt9GdNw"));
    EXPECT_NE(second.get_user_temp_path(0), first.get_user_temp_path(0));
    EXPECT_TRUE(utils::filesystem::is_directory(second.get_user_temp_path(0)));
}

TEST_F(UserFolders, TheOldFolderNamedAfterTheUserMovesToTheKeyWithItsContent) {
    struct move_case {
        const char* user_name;
        const wchar_t* old_folder;  // below the settings root
    } const cases[] = {
        {"ole@example.com", L"ole@example.com"},
        {"team/pia", L"team\\pia"},  // a '/' in the name is a nested folder
    };
    for (const move_case& c : cases) {
        SCOPED_TRACE(c.user_name);
        const std::string id = add_user(c.user_name);
        const win::path old = settings_root / win::path(c.old_folder);
        // The old folder and its file must exist before the sign-in, as that is when the move
        // takes place.
        utils::filesystem::create_directories(old);
        write(old / win::path(L"settings.ini"), "old settings");
        test_session s;
        sign_in(s, c.user_name);
        const win::path fresh = settings_root / win::path(vfs_quillmere::make_user_key(std::stoll(id), 0));
        EXPECT_EQ(s.get_user_settings_path(), fresh);
        // For "team/pia" this checks the inner folder "pia" only. What becomes of its parent
        // "team" is not tested.
        EXPECT_FALSE(utils::filesystem::exists(old));
        EXPECT_EQ(qm_transport_test::read_file(host(fresh / win::path(L"settings.ini"))), "old settings");
    }
}

TEST_F(UserFolders, WithBothFoldersNothingMovesAndTheNewOneIsUsed) {
    const win::path old = settings_root / win::path(L"ann@example.com");
    const win::path fresh = settings_root / win::path(first_key);
    utils::filesystem::create_directories(old);
    utils::filesystem::create_directories(fresh);
    write(old / win::path(L"a.ini"), "old");
    // The two files have different names so that a merge would show: a.ini must stay in the old
    // folder and not turn up in the new one.
    write(fresh / win::path(L"b.ini"), "new");
    test_session s;
    sign_in(s);
    EXPECT_EQ(s.get_user_settings_path(), fresh);
    EXPECT_TRUE(utils::filesystem::exists(old / win::path(L"a.ini")));
    EXPECT_FALSE(utils::filesystem::exists(fresh / win::path(L"a.ini")));
}

TEST_F(UserFolders, AnOldFolderThatCannotMoveStaysInUse) {
    const win::path old = settings_root / win::path(L"ann@example.com");
    utils::filesystem::create_directories(old);
    // Another program has the folder open without letting it be moved.
    const HANDLE held = ::CreateFileW(old.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    test_session s;
    sign_in(s);
    ::CloseHandle(held);
    EXPECT_EQ(s.get_user_settings_path(), old);
    // The session falls back to the old folder and does not leave an empty key-named one, which
    // would count as the new folder at the next sign-in.
    EXPECT_FALSE(utils::filesystem::exists(settings_root / win::path(first_key)));
    EXPECT_TRUE(s.has_session());
}

TEST_F(UserFolders, UserNamesThatClimbOutOfTheSettingsRootMoveNothing) {
    // A folder beside the settings root that a hostile answer's user name would name.
    const win::path outside = settings_root.parent_path() / win::path(L"victim");
    utils::filesystem::create_directories(outside);
    write(outside / win::path(L"data.txt"), "keep me");
    utils::filesystem::create_directories(settings_root);
    // Joined to the root, "a/../../victim" goes into "a", back to the root, up to its parent and
    // then into "victim". The name ".." stands for the parent itself, which holds the settings
    // root.
    for (const char* name : {"../victim", "..", "./../victim", "a/../../victim"}) {
        SCOPED_TRACE(name);
        const std::string id = add_user(name);
        test_session s;
        sign_in(s, name);
        EXPECT_EQ(s.get_user_settings_path(),
                  settings_root / win::path(vfs_quillmere::make_user_key(std::stoll(id), 0)));
        EXPECT_EQ(qm_transport_test::read_file(host(outside / win::path(L"data.txt"))), "keep me");
        EXPECT_TRUE(utils::filesystem::is_directory(settings_root));
    }
}

TEST_F(UserFolders, ASettingsFolderThatCannotBeMadeFailsTheSignIn) {
    // A file stands where the settings root should be.
    utils::filesystem::create_directories(settings_root.parent_path());
    write(settings_root, "not a folder");
    test_session s;
    try {
        sign_in(s);
        ADD_FAILURE() << "signed in without a settings folder";
    } catch (const utils::utils_exception& e) {
        // rfind with position 0 can match only at the start of the text, so a result of 0 means
        // the message begins with these words.
        EXPECT_EQ(std::string(e.what()).rfind("Create directory", 0), 0u) << e.what();
    }
}

TEST_F(UserFolders, AMissingTempRootFailsTheSignInNamingThePath) {
    std::filesystem::remove_all(host(temp_root));
    test_session s;
    // Handlers are tried in order, so utils_exception is caught ahead of the general type.
    // Reaching it means that the error was passed on without the path in its message.
    try {
        sign_in(s);
        ADD_FAILURE() << "signed in without a temp folder";
    } catch (const utils::utils_exception&) {
        ADD_FAILURE() << "the utility failure was not given the path";
    } catch (const std::exception& e) {
        const win::path temp = temp_root / win::path(L"T+OfeuKocoIxawfBzPeaaw");
        EXPECT_EQ(std::string(e.what()), "Create user temp directory: Local path not found.\nPath: " +
                                             utils::filesystem::path_to_utf8(temp));
    }
    // A failed sign-in must not create the missing root itself.
    EXPECT_FALSE(utils::filesystem::exists(temp_root));
}

} // namespace
