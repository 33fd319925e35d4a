// Tests of the answer tree readers and the strict integer conversions.
#include "client/transport/request_response.h"

#include "tree_dump.h"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace vfs_quillmere::transport;

variable_ptr var(const std::string& name, const std::string& value) {
    return variable_ptr(new request_response_variable(name, value));
}

// Builds the tree most tests here read: a root with five variables and one child section, "user".
// The name "a" occurs twice to show which one a lookup picks, and "big" holds a number beyond the
// 32-bit range. The root is given no name of its own.
section_ptr make_answer(const std::string& server_id) {
    section_list user_sections;
    variable_list user_variables{var("name", "x")};
    section_ptr user(new request_response_section("user", user_sections, user_variables, server_id, "10.0.0.1", 443));
    variable_list variables{var("id", "ab12"), var("a", "1"), var("a", "2"), var("n", "42"), var("big", "9000000000")};
    return section_ptr(new request_response(section_list{user}, variables, server_id, "10.0.0.1", 443));
}

TEST(AnswerTree, RootIsNamedResponse) {
    const section_ptr answer = make_answer("S");
    EXPECT_EQ("response", answer->get_name());
    EXPECT_EQ("S", answer->get_server_id());
    EXPECT_EQ("10.0.0.1", answer->get_server_address());
    EXPECT_EQ(443, answer->get_server_port());
    // The dump compares the whole tree at once: variables keep the order they were given in, both
    // "a" entries survive, and child sections follow the variables.
    EXPECT_EQ("response{id=ab12;a=1;a=2;n=42;big=9000000000;user{name=x;}}", transport_test::dump(*answer));
}

// The root takes over the variables of the section it is made from but not its name or server:
// "data" becomes "response", and the id and port come from the constructor's own arguments.
TEST(AnswerTree, RootFromASectionTakesItsChildren) {
    const section_ptr inner(new request_response_section("data", section_list{}, variable_list{var("k", "v")}, "", "", 0));
    const request_response root(*inner, "id", "addr", 8);
    EXPECT_EQ("response{k=v;}", transport_test::dump(root));
    EXPECT_EQ("id", root.get_server_id());
    EXPECT_EQ(8, root.get_server_port());
}

TEST(AnswerTree, ReadsByExactName) {
    const section_ptr answer = make_answer("");
    EXPECT_EQ("ab12", answer->get_variable("id")->get_value());
    EXPECT_EQ("1", answer->get_value("a"));  // the first of two
    EXPECT_EQ("x", answer->get_section("user")->get_value("name"));
    // Lookups respect case: "id" exists and "ID" does not. A miss throws instead of answering null
    // or an empty value.
    EXPECT_THROW(answer->get_variable("ID"), item_not_found_exception);
    EXPECT_THROW(answer->get_section("User"), item_not_found_exception);
    EXPECT_THROW(answer->get_section("id"), item_not_found_exception);  // a variable is no section
}

TEST(AnswerTree, MissingItemNamesTheServer) {
    const section_ptr answer = make_answer("web3");
    // A try block instead of EXPECT_THROW, because the message itself is checked. Catching
    // vfs::transport_exception also shows that callers can handle a missing item through that
    // type.
    try {
        answer->get_variable("missing");
        FAIL();
    } catch (const vfs::transport_exception& e) {
        EXPECT_STREQ("Wrong response format: item 'missing' not found\r\nServer ID: web3", e.what());
    }
}

// The whole text must be a decimal integer that fits an int. A sign is accepted, while blanks,
// fractions, hexadecimal and trailing letters are refused, and 2147483648 fails for being one past
// the largest int.
TEST(AnswerTree, StrictIntegerReading) {
    struct {
        const char* text;
        bool ok;
        // Not looked at in the rows whose ok is false.
        int value;
    } const cases[] = {
        {"0", true, 0},          {"42", true, 42},        {"-12", true, -12},     {"+7", true, 7},
        {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"", false, 0}, {" 1", false, 0},
        {"1 ", false, 0},        {"1.5", false, 0},       {"true", false, 0},     {"0x10", false, 0},
        {"12a", false, 0},       {"-", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        request_response answer(section_list{}, variable_list{var("v", c.text)}, "", "", 0);
        if (c.ok)
            EXPECT_EQ(c.value, get_response_int(answer, "v"));
        else
            EXPECT_THROW(get_response_int(answer, "v"), boost::bad_lexical_cast);
    }
}

TEST(AnswerTree, StrictInt64Reading) {
    const section_ptr answer = make_answer("");
    EXPECT_EQ(9000000000LL, get_response_int64(answer, "big"));
    EXPECT_EQ(42, get_response_int(answer, "n"));
    // The two failures stay distinct: a value that is present but does not fit throws
    // bad_lexical_cast, while an absent name throws item_not_found_exception.
    EXPECT_THROW(get_response_int(answer, "big"), boost::bad_lexical_cast);
    EXPECT_THROW(get_response_int64(answer, "missing"), item_not_found_exception);
    // The largest 64-bit value and the one after it: the first must be read exactly, and the
    // second must throw instead of wrapping or being clamped.
    request_response limits(section_list{},
                            variable_list{var("max", "9223372036854775807"), var("over", "9223372036854775808")}, "",
                            "", 0);
    EXPECT_EQ(std::numeric_limits<std::int64_t>::max(), get_response_int64(limits, "max"));
    EXPECT_THROW(get_response_int64(limits, "over"), boost::bad_lexical_cast);
}

// The comparison is by text, not by number or meaning: "00", "-0", "no", the empty string and
// "false" with a blank beside it count as true.
TEST(AnswerTree, FlagsAreFalseOnlyForFalseInAnyCaseAndZero) {
    struct {
        const char* text;
        bool value;
    } const cases[] = {
        {"False", false}, {"false", false}, {"FALSE", false}, {"fAlSe", false}, {"0", false},
        {"True", true},   {"1", true},      {"", true},       {"00", true},     {"no", true},
        {" false", true}, {"false ", true}, {"-0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        request_response answer(section_list{}, variable_list{var("v", c.text)}, "", "", 0);
        EXPECT_EQ(c.value, get_response_bool(answer, "v"));
    }
    // A missing flag is an error. It is not taken as false, so callers must handle optional flags
    // themselves.
    EXPECT_THROW(get_response_bool(make_answer(""), "missing"), item_not_found_exception);
}

} // namespace
