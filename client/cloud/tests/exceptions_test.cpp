// The cloud failure classes: default texts, kept messages, codes and the kinds they are caught as.
#include "client/cloud/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>
#include <string>
#include <type_traits>

namespace {

using namespace vfs_quillmere;

// Checks the failure classes from tables, turning types into callable values so that one loop can
// treat them alike. For texts, what_of wraps building an exception and reading its message, and
// the loop tries an empty and a given message. For kinds, raiser wraps a throw and caught_as wraps
// a handler, and the last test runs each throw against each handler and compares the outcome with
// the row's list. One test in between looks at status codes, the flag and two kinds with the same
// text.
struct text_case {
    const char* name;
    std::function<std::string(std::string)> what;
    // Text expected when the message is empty. An empty string here means that the class has no
    // default text of its own.
    const char* fallback;
};

template <class T>
std::function<std::string(std::string)> what_of() {
    // The text is copied into a string while the temporary exception still exists; returning the
    // bare pointer from what() could leave it dangling.
    return [](std::string message) { return std::string(T(std::move(message)).what()); };
}

TEST(CloudExceptions, EmptyMessagesReadAsTheDefaultTextAndOthersAsGiven) {
    // The names serve only to label failures. Two of the key classes share the text "Access
    // denied", so the text alone can't tell them apart; the tests below do that by type.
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
        // A given message must replace the default entirely, with nothing put before or after it.
        EXPECT_EQ(c.what("given text"), "given text") << c.name;
    }
}

TEST(CloudExceptions, StatusClassesKeepTheirCodeAndAreCaughtByTheirKind) {
    try {
        throw http_too_many_connections_exception("", 429);
    } catch (const vfs::filesystem_exception&) {
        // Handlers are tried in order, so this one stands first on purpose: it would take the
        // exception if the class also counted as a file-system failure.
        FAIL() << "caught as a file-system failure";
    } catch (const vfs::too_many_connections_exception& e) {
        // The code is read through the concrete class while the handler names the general kind. A
        // reference cast throws std::bad_cast if the object were of another class, which would
        // fail the test.
        EXPECT_EQ(dynamic_cast<const http_too_many_connections_exception&>(e).get_code(), 429);
        EXPECT_STREQ(e.what(), "");
    }
    try {
        // Caught here by the wider server-side kind, after which the casts show that the same
        // object is still a maintenance failure and still carries 503.
        throw http_server_on_maintenance_exception("busy", 503);
    } catch (const vfs::server_side_execution_exception& e) {
        EXPECT_NE(dynamic_cast<const vfs::server_on_maintenance_exception*>(&e), nullptr);
        EXPECT_EQ(dynamic_cast<const http_server_on_maintenance_exception&>(e).get_code(), 503);
    }
    const http_error_code_exception code("x", 418);
    EXPECT_EQ(code.get_code(), 418);
    // Settled at compile time: an ordinary status failure must not be handled as maintenance,
    // whatever its code.
    static_assert(!std::is_base_of_v<vfs::server_on_maintenance_exception, http_error_code_exception>);
    // The flag is the second constructor argument and is false when left out.
    EXPECT_TRUE(item_already_exists_exception("", true).is_flagged());
    EXPECT_FALSE(item_already_exists_exception("").is_flagged());
    // Kinds that share a text stay apart.
    const encryption_key_required_exception required;
    const vfs::cryptography_exception& as_kind = required;
    // Looking through the common base makes this a run-time question about the object. A null
    // result proves that a missing key and a required key remain separate kinds.
    EXPECT_EQ(dynamic_cast<const vfs::encryption_key_not_set_exception*>(&as_kind), nullptr);
}

// Each class is caught by exactly the kinds it implements, and by no other kind of the tree.
template <class Kind>
bool caught_as(const std::function<void()>& raise) {
    // A handler matches a class only through an unambiguous public base, so a class that inherited
    // a kind twice without virtual bases would give false here.
    try {
        raise();
    } catch (const Kind&) {
        // Only the requested kind gets here. The catch-all below swallows the rest, so that one
        // mismatch doesn't end the whole table.
        return true;
    } catch (...) {
    }
    // Also the result when nothing was thrown. Such a row would still be noticed, since the "vfs"
    // and "std" kinds are expected to catch each row.
    return false;
}

// Args are taken by value, so a literal such as "" is held as a const char* and stays valid after
// this function returns. The closure copies its arguments and builds a new exception on each call,
// which lets one row be raised once per kind.
template <class T, class... Args>
std::function<void()> raiser(Args... args) {
    return [=] { throw T(args...); };
}

TEST(CloudExceptions, EveryClassIsCaughtByItsKindsAndNoOthers) {
    // The kinds of the tree a handler may name, in this order.
    const std::vector<std::pair<const char*, std::function<bool(const std::function<void()>&)>>> kinds = {
        {"session", caught_as<vfs::session_exception>},
        {"already started", caught_as<vfs::session_already_started_exception>},
        {"not started", caught_as<vfs::session_not_started_exception>},
        {"should be updated", caught_as<vfs::session_should_be_updated>},
        {"timeout", caught_as<vfs::interprocess_session_timeout>},
        {"expired", caught_as<vfs::session_expired_exception>},
        {"filesystem", caught_as<vfs::filesystem_exception>},
        {"not found", caught_as<vfs::item_not_found_exception>},
        {"exists", caught_as<vfs::item_already_exists_exception>},
        {"busy", caught_as<vfs::folder_busy_exception>},
        {"fatal", caught_as<vfs::fatal_transfer_exception>},
        {"positioning", caught_as<vfs::file_positioning_exception>},
        {"read error", caught_as<vfs::download_read_error_exception>},
        {"critical", caught_as<vfs::critical_exception>},
        {"server api", caught_as<vfs::server_api_exception>},
        {"runtime", caught_as<vfs::runtime_exception>},
        {"argument", caught_as<vfs::argument_exception>},
        {"not implemented", caught_as<vfs::not_implemented_exception>},
        {"crypto", caught_as<vfs::cryptography_exception>},
        {"key required", caught_as<vfs::encryption_key_required_exception>},
        {"key not set", caught_as<vfs::encryption_key_not_set_exception>},
        {"client side", caught_as<vfs::required_clientside_implementation>},
        {"2fa", caught_as<vfs::two_fa_token_invalid_exception>},
        {"server side", caught_as<vfs::server_side_execution_exception>},
        {"maintenance", caught_as<vfs::server_on_maintenance_exception>},
        {"connections", caught_as<vfs::too_many_connections_exception>},
        {"update", caught_as<vfs::update_required_exception>},
        {"cache", caught_as<vfs::cache_exception>},
        {"transport", caught_as<vfs::transport_exception>},
        {"vfs", caught_as<vfs::exception>},
        {"std", caught_as<std::exception>},
    };
    // One class under test: its label, a way to throw it and the kinds that must catch it.
    struct row {
        const char* name;
        std::function<void()> raise;
        // The entries must be spelled like the labels in kinds. For a misspelt one, the real kind
        // would catch the class unexpectedly and the row would fail.
        std::set<std::string> caught_by;  // besides vfs::exception and std::exception
    };
    // Intermediate kinds have to be listed too: file_positioning_exception names "positioning",
    // "fatal" and "filesystem", because a handler for any of the three takes it. No row lists
    // "transport", so that handler must catch none of them.
    const row rows[] = {
        {"session_exception", raiser<session_exception>(""), {"session"}},
        {"session_already_started_exception", raiser<session_already_started_exception>(""), {"already started", "session"}},
        {"session_not_started_exception", raiser<session_not_started_exception>(""), {"not started", "session"}},
        {"session_should_be_updated", raiser<session_should_be_updated>(""), {"should be updated", "session"}},
        {"interprocess_session_timeout", raiser<interprocess_session_timeout>(""), {"timeout", "session"}},
        {"session_expired_exception", raiser<session_expired_exception>(""), {"expired", "session"}},
        {"filesystem_exception", raiser<filesystem_exception>(""), {"filesystem"}},
        {"item_not_found_exception", raiser<item_not_found_exception>(""), {"not found", "filesystem"}},
        {"item_already_exists_exception", raiser<item_already_exists_exception>("", false), {"exists", "filesystem"}},
        {"folder_busy_exception", raiser<folder_busy_exception>(""), {"busy", "filesystem"}},
        {"fatal_transfer_exception", raiser<fatal_transfer_exception>(""), {"fatal", "filesystem"}},
        {"file_positioning_exception", raiser<file_positioning_exception>(""), {"positioning", "fatal", "filesystem"}},
        {"download_read_error_exception", raiser<download_read_error_exception>(""), {"read error", "filesystem"}},
        {"critical_exception", raiser<critical_exception>(""), {"critical", "filesystem"}},
        {"server_api_exception", raiser<server_api_exception>(""), {"server api", "filesystem"}},
        {"argument_exception", raiser<argument_exception>(""), {"argument", "runtime"}},
        {"not_implemented_exception", raiser<not_implemented_exception>(""), {"not implemented", "runtime"}},
        {"cryptography_exception", raiser<cryptography_exception>(""), {"crypto"}},
        {"encryption_key_required_exception", raiser<encryption_key_required_exception>(""), {"key required", "crypto"}},
        {"encryption_key_not_set_exception", raiser<encryption_key_not_set_exception>(""), {"key not set", "crypto"}},
        {"required_clientside_implementation", raiser<required_clientside_implementation>(""), {"client side"}},
        {"two_fa_token_invalid_exception", raiser<two_fa_token_invalid_exception>(""), {"2fa"}},
        {"server_side_execution_exception", raiser<server_side_execution_exception>(""), {"server side"}},
        {"http_error_code_exception", raiser<http_error_code_exception>("", 500), {"server side"}},
        {"http_server_on_maintenance_exception", raiser<http_server_on_maintenance_exception>("", 503), {"maintenance", "server side"}},
        {"http_too_many_connections_exception", raiser<http_too_many_connections_exception>("", 429), {"connections", "server side"}},
        {"update_required_exception", raiser<update_required_exception>(""), {"update", "server side"}},
        {"cache_exception", raiser<cache_exception>(""), {"cache"}},
    };
    for (const row& r : rows) {
        for (const auto& [kind, catches] : kinds) {
            // The two roots are added here and not repeated in each row. The labels become strings
            // first, since comparing two const char* values would compare addresses.
            const bool expected = r.caught_by.count(kind) || std::string(kind) == "vfs" || std::string(kind) == "std";
            // Equality checks both directions: a listed kind that misses the class fails, and so
            // does an unlisted kind that catches it.
            EXPECT_EQ(catches(r.raise), expected) << r.name << " caught as " << kind;
        }
    }
}

} // namespace
