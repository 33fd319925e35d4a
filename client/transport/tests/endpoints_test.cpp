// Tests of the endpoint table: every command, its method, path, kind and settings.
#include "client/transport/endpoints.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace vfs_quillmere::transport::https;

// Compares the endpoint lookup functions with a separately written list of expected rows. The
// first tests check the size and order of endpoint_table, then resolve each expected command
// through find_endpoint and compare its method, path, kind and full URL. The later ones cover
// numbers without a row, rows that look alike, inactivity timeouts and upload phases. Kinds and
// phases are compared as plain integers, so renumbering them breaks these tests. The tests share
// only constant data and can run in any order.
struct expected_row {
    int command;
    const char* method;
    const char* path;
    int kind;
};

// Every command of the service with the method, path and request kind it must resolve to.
const expected_row expected_rows[] = {
    {2, "POST", "session/login.json", 2},
    {3, "POST", "session/logout.json", 2},
    {4, "GET", "session/info.json", 6},
    {5, "POST", "users.json", 2},
    {6, "GET", "users/authytokenviamessage.json", 6},
    {7, "GET", "users/authylogin.json", 6},
    {8, "POST", "users/ForgotPassword.json", 2},
    {9, "GET", "users/info.json", 6},
    {10, "GET", "users/notifications.json", 6},
    {11, "GET", "users/info.json", 6},
    {12, "GET", "users/link.json", 6},
    {13, "GET", "accountusers/info.json", 6},
    {14, "POST", "users/SendSyncStatistics.json", 2},
    {15, "POST", "users/SendSupportMessage.json", 2},
    {16, "GET", "folder/itembyname.json", 6},
    {17, "GET", "securefolders/auth.json", 6},
    {18, "POST", "securefolders/auth.json", 2},
    {19, "POST", "securefolders/init.json", 2},
    {20, "GET", "folder/list.json", 6},
    {21, "GET", "folder/info.json", 6},
    {22, "POST", "folder/setaccess.json", 2},
    {23, "PUT", "folder/foldersettings.json", 4},
    {24, "POST", "folder/rename.json", 2},
    {25, "POST", "folder/trash.json", 2},
    {26, "POST", "folder/restore.json", 2},
    {27, "POST", "folder/remove.json", 2},
    {28, "GET", "folder/UserAccessMode.json", 6},
    {29, "POST", "folder.json", 2},
    {30, "POST", "folder/move_copy.json", 2},
    {31, "POST", "sharing.json", 2},
    {32, "DELETE", "sharing.json", 7},
    {33, "PUT", "sharing/setmode.json", 4},
    {34, "GET", "sharing/listusers.json", 6},
    {35, "PUT", "folder/foldersettings.json", 4},
    {36, "GET", "folder/path.json", 6},
    {37, "POST", "upload/create_file.json", 2},
    {38, "POST", "upload/create_file.json", 2},
    {39, "POST", "file.json", 2},
    {40, "POST", "file/move_copy.json", 2},
    {41, "GET", "file/info.json", 6},
    {42, "PUT", "file/filesettings.json", 4},
    {43, "POST", "file/access.json", 2},
    {44, "GET", "file/fileversions.json", 6},
    {45, "DELETE", "file/removefileversion.json", 7},
    {46, "POST", "file/rename.json", 2},
    {47, "POST", "get_file_user_access_mode", 2},
    {48, "PUT", "file/filesettings.json", 4},
    {50, "POST", "file/trash.json", 2},
    {51, "POST", "file/restore.json", 2},
    {52, "DELETE", "file.json", 7},
    {53, "POST", "upload/open_file_upload.json", 2},
    {54, "POST", "upload/upload_file_chunk.json", 9},
    {55, "POST", "upload/upload_file_chunk2.json", 10},
    {56, "POST", "upload/close_file_upload.json", 2},
    {57, "GET", "download/file.json", 8},
    {58, "POST", "", 2},
    {59, "GET", "file/thumb.json", 6},
    {60, "GET", "file/path.json", 6},
    {61, "DELETE", "folder/trash.json", 7},
    {62, "GET", "folder/trashlist.json", 6},
    {63, "GET", "sharing/ListSharedUsers.json", 6},
    {64, "GET", "sharing/ListSharedFolders.json", 6},
};

// The expected list runs from 2 to 64 without 49, which gives the 62 rows. A new command therefore
// needs a row in both tables and a new count here.
TEST(EndpointTable, HoldsSixtyTwoUniqueSortedRows) {
    EXPECT_EQ(62u, endpoint_count);
    EXPECT_EQ(endpoint_count, std::size(expected_rows));
    std::set<int> commands;
    for (std::size_t i = 0; i < endpoint_count; ++i) {
        commands.insert(endpoint_table[i].command);
        if (i > 0) {
            // Strictly less, so two neighbours with the same command fail as well as two in the
            // wrong order. A gap is allowed: 48 is followed directly by 50.
            EXPECT_LT(endpoint_table[i - 1].command, endpoint_table[i].command);
        }
    }
    EXPECT_EQ(endpoint_count, commands.size());
}

TEST(EndpointTable, EveryCommandResolvesToItsMethodPathAndKind) {
    for (const expected_row& row : expected_rows) {
        // Adds the command number to a failure below, which would otherwise not tell which pass of
        // the loop it came from.
        SCOPED_TRACE(row.command);
        const endpoint* found = find_endpoint(row.command);
        // ASSERT and not EXPECT, because the lines below dereference the pointer.
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(row.command, found->command);
        EXPECT_STREQ(row.method, method_name(found->method));
        EXPECT_STREQ(row.path, found->path);
        EXPECT_EQ(row.kind, command_request_kind(row.command));
        EXPECT_EQ("https://api.example/v1/" + std::string(row.path), command_url("https://api.example", row.command));
    }
}

TEST(EndpointTable, CommandsWithoutRowAreUnknown) {
    // 49 is the gap inside the table and 65 the first number after its end. 0 and 1 have no row
    // either, although they do have a request kind.
    for (int command : {-1, -100, 0, 1, 49, 65, 1000}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(nullptr, find_endpoint(command));
        EXPECT_EQ("", command_url("https://api.example", command));
    }
    // 0 and 1 are left out because they have kinds of their own. Unknown is reported as -1, since
    // 0 is a valid kind, that of command 1.
    for (int command : {-1, 49, 65})
        EXPECT_EQ(-1, command_request_kind(command));
}

TEST(EndpointTable, CallerPathCommandsHaveTheirOwnKinds) {
    EXPECT_EQ(5, command_request_kind(0));
    EXPECT_EQ(0, command_request_kind(1));
}

TEST(EndpointTable, CommandFiftyEightIsTheApiRoot) {
    EXPECT_EQ("https://api.example/v1/", command_url("https://api.example", 58));
    EXPECT_STREQ("POST", method_name(find_endpoint(58)->method));
}

// Both rows are GET users/info.json, so a command cannot be recovered from its URL and method.
TEST(EndpointTable, CommandsNineAndElevenShareUrlAndMethod) {
    EXPECT_EQ(command_url("https://a", 9), command_url("https://a", 11));
    EXPECT_EQ(find_endpoint(9)->method, find_endpoint(11)->method);
}

// The other nonempty paths end in ".json". This one does not, so the URL builder must not add a
// suffix.
TEST(EndpointTable, CommandFortySevenKeepsItsBarePath) {
    EXPECT_EQ("https://a/v1/get_file_user_access_mode", command_url("https://a", 47));
}

// Samples each group of timeouts: 60 seconds for commands 0 and 1, 900 for the two chunk uploads
// 54 and 55, 86400 (one day) for closing an upload, and 180 for the other commands listed.
TEST(EndpointTable, InactivityTimeouts) {
    const struct {
        int command;
        std::int64_t seconds;
    } cases[] = {{0, 60}, {1, 60}, {2, 180}, {20, 180}, {53, 180}, {54, 900}, {55, 900}, {56, 86400}, {57, 180}, {64, 180}};
    for (const auto& c : cases)
        EXPECT_EQ(c.seconds, command_inactivity_timeout(c.command)) << c.command;
}

TEST(EndpointTable, UploadPhasesAndSpeedLimit) {
    for (const expected_row& row : expected_rows) {
        // Phase 0 stands for commands outside the upload sequence. The chain below expects 1 for
        // opening (38 and 53), 2 for chunks (54 and 55) and 3 for closing (56).
        int phase = 0;
        if (row.command == 38 || row.command == 53)
            phase = 1;
        else if (row.command == 54 || row.command == 55)
            phase = 2;
        else if (row.command == 56)
            phase = 3;
        EXPECT_EQ(phase, command_upload_phase(row.command)) << row.command;
        // Both chunk commands are in phase 2, but 55 alone ignores the limit, so the phase cannot
        // decide this.
        EXPECT_EQ(row.command == 55, command_ignores_upload_speed_limit(row.command)) << row.command;
    }
    // 37 and 38 share the path upload/create_file.json, yet only 38 starts an upload: the phase
    // must come from the command number, not the path.
    EXPECT_EQ(0, command_upload_phase(37));
}

} // namespace
