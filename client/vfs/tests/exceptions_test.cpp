// Tests of the virtual file system failure kinds and default_exception_impl.
#include "client/vfs/exceptions.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// Supplies the is_flagged answer that default_exception_impl leaves open for this interface, so
// that the tests have a concrete class to throw. The message handling stays with the template.
class test_already_exists : public default_exception_impl<vfs::item_already_exists_exception> {
public:
    test_already_exists(std::string message, bool flag)
        : default_exception_impl<vfs::item_already_exists_exception>(std::move(message)), flag_(flag) {}
    bool is_flagged() const override { return flag_; }

private:
    bool flag_;
};

// The base comes first, as in std::is_base_of: derives<A, B> asks whether B derives from A. It
// also holds when both are the same class.
template <class Base, class Derived>
constexpr bool derives = std::is_base_of_v<Base, Derived>;

// The relations are checked by static_assert, so a broken one stops the build and not the test
// run. They matter to callers because a catch clause for a base also takes what derives from it.
TEST(VfsExceptions, HierarchyFollowsTheModel) {
    using namespace vfs;
    // The unqualified name is vfs::exception, found through the using directive above; the
    // standard class has to be written with its namespace.
    static_assert(derives<std::exception, exception>);
    static_assert(derives<exception, algorithm_cancel_exception>);
    static_assert(derives<filesystem_exception, item_not_found_exception>);
    static_assert(derives<filesystem_exception, item_already_exists_exception>);
    static_assert(derives<filesystem_exception, item_locked_exception>);
    static_assert(derives<filesystem_exception, access_denied_exception>);
    static_assert(derives<filesystem_exception, folder_busy_exception>);
    static_assert(derives<filesystem_exception, fatal_transfer_exception>);
    // Two levels deep: a handler for fatal_transfer_exception or for filesystem_exception catches
    // a positioning failure.
    static_assert(derives<fatal_transfer_exception, file_positioning_exception>);
    static_assert(derives<filesystem_exception, download_read_error_exception>);
    // The negative check keeps the two apart: a handler for fatal transfers must not swallow a
    // download read error, which is only a filesystem_exception.
    static_assert(!derives<fatal_transfer_exception, download_read_error_exception>);
    static_assert(derives<filesystem_exception, critical_exception>);
    static_assert(derives<filesystem_exception, server_api_exception>);
    static_assert(derives<runtime_exception, argument_exception>);
    static_assert(derives<runtime_exception, not_implemented_exception>);
    static_assert(derives<session_exception, session_expired_exception>);
    static_assert(derives<session_exception, session_not_started_exception>);
    static_assert(derives<session_exception, session_already_started_exception>);
    static_assert(derives<session_exception, session_should_be_updated>);
    static_assert(derives<session_exception, interprocess_session_timeout>);
    static_assert(derives<cryptography_exception, encryption_key_required_exception>);
    static_assert(derives<cryptography_exception, encryption_key_not_set_exception>);
    static_assert(derives<exception, transport_exception>);
    static_assert(derives<transport_exception, network_exception>);
    static_assert(derives<network_exception, couldnt_connect_to_server_exception>);
    static_assert(derives<exception, server_side_execution_exception>);
    // Errors reported by the server are a branch of their own, so code that handles transport
    // failures does not catch them.
    static_assert(!derives<transport_exception, server_side_execution_exception>);
    static_assert(derives<server_side_execution_exception, server_on_maintenance_exception>);
    static_assert(derives<server_side_execution_exception, too_many_connections_exception>);
    static_assert(derives<server_side_execution_exception, update_required_exception>);
    static_assert(derives<exception, two_fa_token_invalid_exception>);
    static_assert(derives<exception, required_clientside_implementation>);
    static_assert(derives<exception, cache_exception>);
    // Being abstract, this kind cannot be thrown by itself; a class such as test_already_exists
    // has to answer is_flagged first.
    static_assert(std::is_abstract_v<item_already_exists_exception>);
    // The cancel exception is concrete and needs no wrapper, which the EXPECT_THROW test further
    // down relies on.
    static_assert(!std::is_abstract_v<algorithm_cancel_exception>);
    SUCCEED();
}

TEST(VfsExceptions, DefaultImplKeepsTheMessage) {
    try {
        // Thrown as the wrapper and caught as a base of the interface, so the text has to arrive
        // through the virtual what().
        throw default_exception_impl<vfs::item_not_found_exception>("No such file");
    } catch (const vfs::filesystem_exception& e) {
        EXPECT_STREQ("No such file", e.what());
    }
    default_exception_impl<vfs::transport_exception> empty("");
    // An empty message must come back as an empty string; a null pointer would fail this
    // comparison.
    EXPECT_STREQ("", empty.what());
}

TEST(VfsExceptions, CopiesCarryTheMessage) {
    default_exception_impl<vfs::argument_exception> original("bad argument");
    auto copy = original;
    EXPECT_STREQ("bad argument", copy.what());
    // Compares the two addresses, not the texts. Each copy needs its own buffer, so that its text
    // stays valid after the original is destroyed.
    EXPECT_NE(original.what(), copy.what());
}

TEST(VfsExceptions, AlreadyExistsAnswersItsFlag) {
    try {
        // The flag is set on the concrete class but read through the interface reference, so this
        // covers the override as well as the stored value.
        throw test_already_exists("exists", true);
    } catch (const vfs::item_already_exists_exception& e) {
        EXPECT_TRUE(e.is_flagged());
        EXPECT_STREQ("exists", e.what());
    }
}

TEST(VfsExceptions, CancelIsCaughtAsVfsException) {
    // EXPECT_THROW accepts types derived from the one named, so this passes only while the cancel
    // exception stays under vfs::exception.
    EXPECT_THROW(throw vfs::algorithm_cancel_exception(), vfs::exception);
}

TEST(VfsExceptions, TemplateIsReachableThroughTheNamespace) {
    // Both names must refer to one and the same template. Two separate templates with equal bodies
    // would give different types and fail here.
    static_assert(std::is_same_v<vfs::default_exception_impl<vfs::cache_exception>,
                                 ::default_exception_impl<vfs::cache_exception>>);
    SUCCEED();
}

} // namespace
