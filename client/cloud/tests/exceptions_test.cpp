// The cloud failure classes: default texts, kept messages, codes and the kinds they are caught as.
#include "client/cloud/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

namespace {

using namespace vfs_quillmere;

struct text_case {
    const char* name;
    std::function<std::string(std::string)> what;
    const char* fallback;
};

template <class T>
std::function<std::string(std::string)> what_of() {
    return [](std::string message) { return std::string(T(std::move(message)).what()); };
}

TEST(CloudExceptions, EmptyMessagesReadAsTheDefaultTextAndOthersAsGiven) {
    const text_case cases[] = {
        {"session", what_of<session_exception>(), "Unknown session error"},
        {"already started", what_of<session_already_started_exception>(), "Session already started"},
        {"not started", what_of<session_not_started_exception>(), "Session not started"},
        {"should be updated", what_of<session_should_be_updated>(), "Session should be updated"},
        {"timeout", what_of<interprocess_session_timeout>(), "Interprocess session timeout"},
        {"filesystem", what_of<filesystem_exception>(), ""},
        {"not found", what_of<item_not_found_exception>(), "Item not found"},
        {"exists", what_of<item_already_exists_exception>(), "Item already exists"},
        {"busy", what_of<folder_busy_exception>(), "Folder busy"},
        {"fatal", what_of<fatal_transfer_exception>(), "Unknown fatal transfer exception"},
        {"read error", what_of<download_read_error_exception>(), "Download stream: read error"},
        {"argument", what_of<argument_exception>(), "Invalid argument"},
        {"not implemented", what_of<not_implemented_exception>(), "Not implemented"},
        {"crypto", what_of<cryptography_exception>(), "Unknown cryptography error"},
        {"key required", what_of<encryption_key_required_exception>(), "Access denied"},
        {"key not set", what_of<encryption_key_not_set_exception>(), "Access denied"},
        {"client side", what_of<required_clientside_implementation>(), "Required client-size implementation"},
        {"2fa", what_of<two_fa_token_invalid_exception>(), "Two-Factor Authentication token is invalid"},
        {"server side", what_of<server_side_execution_exception>(), ""},
    };
    for (const text_case& c : cases) {
        EXPECT_EQ(c.what(""), c.fallback) << c.name;
        EXPECT_EQ(c.what("given text"), "given text") << c.name;
    }
}

TEST(CloudExceptions, StatusClassesKeepTheirCodeAndAreCaughtByTheirKind) {
    try {
        throw http_too_many_connections_exception("", 429);
    } catch (const vfs::filesystem_exception&) {
        FAIL() << "caught as a file-system failure";
    } catch (const vfs::too_many_connections_exception& e) {
        EXPECT_EQ(dynamic_cast<const http_too_many_connections_exception&>(e).get_code(), 429);
        EXPECT_STREQ(e.what(), "");
    }
    try {
        throw http_server_on_maintenance_exception("busy", 503);
    } catch (const vfs::server_side_execution_exception& e) {
        EXPECT_NE(dynamic_cast<const vfs::server_on_maintenance_exception*>(&e), nullptr);
        EXPECT_EQ(dynamic_cast<const http_server_on_maintenance_exception&>(e).get_code(), 503);
    }
    const http_error_code_exception code("x", 418);
    EXPECT_EQ(code.get_code(), 418);
    static_assert(!std::is_base_of_v<vfs::server_on_maintenance_exception, http_error_code_exception>);
    EXPECT_TRUE(item_already_exists_exception("", true).is_flagged());
    EXPECT_FALSE(item_already_exists_exception("").is_flagged());
    // Kinds that share a text stay apart.
    const encryption_key_required_exception required;
    const vfs::cryptography_exception& as_kind = required;
    EXPECT_EQ(dynamic_cast<const vfs::encryption_key_not_set_exception*>(&as_kind), nullptr);
}

} // namespace
