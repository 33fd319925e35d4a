// Tests of the transport failure texts and of which vfs kinds catch them.
#include "client/transport/exceptions.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <type_traits>

namespace {

using namespace vfs_quillmere::transport;
using namespace vfs_quillmere::transport::https;

// Fixes the texts of the transport exceptions and the set of handlers that catch each of them. The
// text tests build an exception from a result code or parser details, with or without a server ID,
// and compare what(). The remaining tests pass exceptions to caught_as, which throws them and
// reports whether a handler for the chosen type took them. Two distinct classes are called
// network_exception, one in vfs and one in https, so the tests always qualify that name.
const std::string advice = "Please, check your internet connection or firewall settings.";

TEST(TransportExceptions, CurlErrorTextWithoutServer) {
    // 7 is CURLE_COULDNT_CONNECT. With an empty server ID the "Server ...: " part is left out
    // completely. The middle of the expected text is asked from libcurl, because its wording can
    // differ between libcurl versions.
    const curl_couldnt_connect e(7, "");
    EXPECT_EQ("Network error: " + std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) + ". " + advice, e.what());
    EXPECT_EQ(7, e.get_result());
}

TEST(TransportExceptions, CurlErrorTextNamesTheServer) {
    // 23 is CURLE_WRITE_ERROR. The server ID goes in front of the curl text and stays readable by
    // itself through get_server_id.
    const curl_exception e(23, "srv-12");
    EXPECT_EQ("Network error: Server srv-12: " + std::string(curl_easy_strerror(CURLE_WRITE_ERROR)) + ". " + advice,
              e.what());
    EXPECT_EQ("srv-12", e.get_server_id());
}

TEST(TransportExceptions, AbortedByCallbackIsATimeout) {
    // 42 is CURLE_ABORTED_BY_CALLBACK. The expected text is a literal because this code gets its
    // own timeout wording instead of the one from curl_easy_strerror.
    const curl_exception2 e(42, "");
    EXPECT_EQ("Network error: The operation was aborted due to timeout. " + advice, e.what());
}

TEST(TransportExceptions, CopiesCarryTheMessage) {
    const curl_exception original(6, "x");
    // Throwing a named object copies it, so a copy must keep both the message and the details.
    const curl_exception copy = original;
    EXPECT_STREQ(original.what(), copy.what());
    const token_not_found_exception token("<", 3, "doc", "id");
    const token_not_found_exception token_copy = token;
    // The message holds just the general text and the server ID. The document and the position are
    // reached through their getters.
    EXPECT_STREQ("Server side error\r\nServer ID: id", token_copy.what());
    EXPECT_EQ("doc", token_copy.get_document());
    EXPECT_EQ(3, token_copy.get_position());
}

TEST(TransportExceptions, ParserSubclassTexts) {
    EXPECT_STREQ("Server side error", token_not_found_exception(">", 0, "", "").what());
    // Tag names, positions and the document do not appear in the text, and the "Server ID" line is
    // added only when the ID is not empty.
    EXPECT_STREQ("Server side error\r\nServer ID: S1",
                 open_close_tag_mismatch_exception("a", "b", 0, 5, "<a></b>", "S1").what());
    // A default-constructed parser_exception gives an empty string, not a null pointer.
    EXPECT_STREQ("", parser_exception().what());
    EXPECT_STREQ("bad", parser_exception("bad").what());
}

TEST(TransportExceptions, DescriptorAndStreamTexts) {
    // The argument does not reach what(): the text is the same with and without it.
    EXPECT_STREQ("Internal network error", curl_descriptor_exception("whatever").what());
    EXPECT_STREQ("Internal network error", curl_descriptor_exception().what());
    EXPECT_STREQ("Stream not opened", stream_exception("Stream not opened").what());
}

TEST(TransportExceptions, ItemNotFoundText) {
    EXPECT_STREQ("Wrong response format: item 'UserID' not found", item_not_found_exception("UserID", "").what());
    EXPECT_STREQ("Wrong response format: item 'UserID' not found\r\nServer ID: web7",
                 item_not_found_exception("UserID", "web7").what());
}

// Catch is named by the caller and Thrown is deduced from the argument.
template <class Catch, class Thrown>
bool caught_as(const Thrown& thrown) {
    try {
        // The thrown copy has the static type Thrown, so an argument passed as a reference to a
        // base would lose its derived part. The tests pass the concrete class directly.
        throw thrown;
    } catch (const Catch&) {
        // This handler is reached only if Catch is Thrown itself or an accessible, unambiguous
        // base. A base inherited twice without virtual would land in the catch-all below and give
        // false.
        return true;
    } catch (...) {
        return false;
    }
}

TEST(TransportExceptions, EveryClassIsATransportFailure) {
    EXPECT_TRUE(caught_as<vfs::transport_exception>(stream_exception("s")));
    EXPECT_TRUE(caught_as<vfs::transport_exception>(curl_descriptor_exception()));
    EXPECT_TRUE(caught_as<vfs::transport_exception>(curl_exception(1, "")));
    EXPECT_TRUE(caught_as<vfs::transport_exception>(curl_exception2(28, "")));
    EXPECT_TRUE(caught_as<vfs::transport_exception>(curl_couldnt_connect(7, "")));
    EXPECT_TRUE(caught_as<vfs::transport_exception>(parser_exception("p")));
    EXPECT_TRUE(caught_as<vfs::transport_exception>(token_not_found_exception("<", 0, "", "")));
    EXPECT_TRUE(caught_as<vfs::transport_exception>(open_close_tag_mismatch_exception("a", "b", 0, 0, "", "")));
    EXPECT_TRUE(caught_as<vfs::transport_exception>(item_not_found_exception("a", "")));
    // item_not_found_exception can also be caught as a failure of the request's response, besides
    // the general transport type.
    EXPECT_TRUE(caught_as<request_response_exception>(item_not_found_exception("a", "")));
    EXPECT_TRUE(caught_as<vfs::exception>(curl_exception(1, "")));
}

// The two network_exception types split the curl failures: curl_exception2 is a vfs one and not an
// https one, while curl_exception is the reverse. Changing a base class here changes which callers
// handle the failure.
TEST(TransportExceptions, OnlyTwoClassesAreVfsNetworkFailures) {
    EXPECT_TRUE(caught_as<vfs::network_exception>(curl_exception2(28, "")));
    EXPECT_TRUE(caught_as<vfs::network_exception>(curl_couldnt_connect(7, "")));
    EXPECT_TRUE(caught_as<vfs::couldnt_connect_to_server_exception>(curl_couldnt_connect(7, "")));
    EXPECT_FALSE(caught_as<vfs::network_exception>(curl_exception(1, "")));
    EXPECT_FALSE(caught_as<vfs::network_exception>(stream_exception("s")));
    EXPECT_FALSE(caught_as<vfs::network_exception>(curl_descriptor_exception()));
    EXPECT_FALSE(caught_as<vfs::network_exception>(parser_exception("p")));
    // A timeout, code 28, is a network failure but must not be taken for a failed connection.
    EXPECT_FALSE(caught_as<vfs::couldnt_connect_to_server_exception>(curl_exception2(28, "")));
    EXPECT_TRUE(caught_as<https::network_exception>(curl_exception(1, "")));
    EXPECT_TRUE(caught_as<https::network_exception>(stream_exception("s")));
    EXPECT_FALSE(caught_as<https::network_exception>(curl_exception2(28, "")));
}

TEST(TransportExceptions, ParserFailuresAreParserExceptions) {
    EXPECT_TRUE(caught_as<parser_exception>(token_not_found_exception("<", 0, "", "")));
    EXPECT_TRUE(caught_as<parser_exception>(open_close_tag_mismatch_exception("a", "b", 0, 0, "", "")));
    // A missing item means the answer was parsed but lacks a value, so a handler for parser
    // failures does not catch it.
    EXPECT_FALSE(caught_as<parser_exception>(item_not_found_exception("a", "")));
}

} // namespace
