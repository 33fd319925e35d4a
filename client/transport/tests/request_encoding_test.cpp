// Tests of request kinds and parameter encodings: URLs, bodies and escapes.
#include "client/transport/request_encoding.h"

#include "client/transport/exceptions.h"
#include "client/transport/json_parser.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace vfs_quillmere::transport;
using namespace vfs_quillmere::transport::https;

// The flag decides placement in the kinds that split their parameters: unflagged values become
// path segments, flagged ones go to the query.
request_arg_ptr text(const std::string& name, const std::string& value, bool flag) {
    return make_text_request_arg(name, value, flag);
}

// "folder id" and "a&b" unflagged, "session_id" and "q" flagged.
request_args mixed() {
    // Flagged and unflagged entries alternate, so a selection that lost the list order would show.
    // Each value holds a character that must be escaped in a URL: a space, a slash, an equals sign
    // or an ampersand.
    return {text("id", "F 1", false), text("session_id", "s/=1", true), text("name", "a&b", false),
            text("q", "x y", true)};
}

// Has neither a query nor a trailing slash, so the expected tails begin with their own "?" or "/".
const std::string base = "https://api.example/v1/folder/list.json";

// Flattens the form fields in their stored order. Values appear here unescaped, as in "name=a&b;".
std::string fields(const request_layout& layout) {
    std::string out;
    for (const auto& field : layout.form_fields)
        out += field.first + "=" + field.second + ";";
    return out;
}

// Ends headers with "|" because a header may itself contain a semicolon, as the JSON content type
// does.
std::string headers(const request_layout& layout) {
    std::string out;
    for (const std::string& header : layout.headers)
        out += header + "|";
    return out;
}

// The kinds fall into groups by where parameters go: form fields for 0 and 9, a URL-encoded body
// for 1, a JSON body for 2 and 4, the query alone for 5, and path plus query for 3, 6, 7, 8 and
// 10. Rows with a body size show what attached data changes.
TEST(RequestKinds, UrlAndBodyOfEveryKind) {
    const struct {
        int kind;
        // A non-zero size adds the file data part in kinds 0, 3, 9 and 10. For 3 and 10 it also
        // turns a GET without a body into a multipart POST.
        int body_size;
        // The label depends on the kind alone and can differ from the method: kind 3 without data
        // is labelled "POST " but sent as GET.
        const char* label;
        const char* method;
        const char* url_tail;  // after the base
        request_layout::body_type body;
        const char* body_text;
        bool file_data;
        // The closing submit=send field follows the parameters. In kinds 3 and 10 it stands alone,
        // since their parameters are already in the URL.
        const char* fields;
        const char* headers;
    } cases[] = {
        {0, 0, "POST ", "POST", "", request_layout::body_multipart, "", false,
         "id=F 1;session_id=s/=1;name=a&b;q=x y;submit=send;", ""},
        {0, 10, "POST ", "POST", "", request_layout::body_multipart, "", true,
         "id=F 1;session_id=s/=1;name=a&b;q=x y;submit=send;", ""},
        {1, 0, "POST ", "POST", "", request_layout::body_urlencoded,
         "id=F%201&session_id=s%2F%3D1&name=a%26b&q=x%20y", false, "",
         "Content-Type: application/x-www-form-urlencoded|"},
        {2, 0, "POST ", "POST", "", request_layout::body_json,
         "{\"id\":\"F 1\",\"session_id\":\"s/=1\",\"name\":\"a&b\",\"q\":\"x y\"}", false, "",
         "Accept: application/json|Content-Type: application/json; charsets=utf-8|"},
        {3, 0, "POST ", "GET", "/F%201/a%26b?session_id=s%2F%3D1&q=x%20y", request_layout::body_none, "", false, "", ""},
        {3, 5, "POST ", "POST", "/F%201/a%26b?session_id=s%2F%3D1&q=x%20y", request_layout::body_multipart, "", true,
         "submit=send;", ""},
        {4, 0, "PUT ", "PUT", "", request_layout::body_json,
         "{\"id\":\"F 1\",\"session_id\":\"s/=1\",\"name\":\"a&b\",\"q\":\"x y\"}", false, "",
         "Accept: application/json|Content-Type: application/json; charsets=utf-8|"},
        {5, 0, "GET ", "GET", "?id=F%201&session_id=s%2F%3D1&name=a%26b&q=x%20y", request_layout::body_none, "", false,
         "", ""},
        {6, 0, "GET ", "GET", "/F%201/a%26b?session_id=s%2F%3D1&q=x%20y", request_layout::body_none, "", false, "", ""},
        {7, 0, "DELETE ", "DELETE", "/F%201/a%26b?session_id=s%2F%3D1&q=x%20y", request_layout::body_none, "", false, "",
         ""},
        {8, 0, "GET ", "GET", "/F%201/a%26b?session_id=s%2F%3D1&q=x%20y", request_layout::body_none, "", false, "", ""},
        {9, 0, "POST ", "POST", "", request_layout::body_multipart, "", false,
         "id=F 1;session_id=s/=1;name=a&b;q=x y;submit=send;", ""},
        {9, 7, "POST ", "POST", "", request_layout::body_multipart, "", true,
         "id=F 1;session_id=s/=1;name=a&b;q=x y;submit=send;", ""},
        {10, 0, "POST ", "GET", "/F%201/a%26b?session_id=s%2F%3D1&q=x%20y", request_layout::body_none, "", false, "", ""},
        {10, 1048576, "POST ", "POST", "/F%201/a%26b?session_id=s%2F%3D1&q=x%20y", request_layout::body_multipart, "",
         true, "submit=send;", ""},
    };
    for (const auto& c : cases) {
        // Both numbers are needed to identify a row, because kinds 0, 3, 9 and 10 occur twice.
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " body " << c.body_size);
        const request_layout layout = layout_request(c.kind, base, mixed(), c.body_size);
        EXPECT_EQ(c.kind, layout.kind);
        EXPECT_EQ(c.label, layout.label);
        EXPECT_EQ(c.method, layout.method);
        EXPECT_EQ(base + c.url_tail, layout.url);
        EXPECT_EQ(c.body, layout.body);
        EXPECT_EQ(c.body_text, layout.body_text);
        EXPECT_EQ(c.file_data, layout.file_data_part);
        EXPECT_EQ(c.fields, fields(layout));
        EXPECT_EQ(c.headers, headers(layout));
    }
}

// Fixes what is left when the parameter list is empty. The raw GET still ends in "?", while the
// path-building GET leaves the base untouched, and a JSON body is an empty object rather than
// empty text.
TEST(RequestKinds, WithoutParameters) {
    const request_args none;
    EXPECT_EQ(base + "?", layout_request(kind_raw_get, base, none, 0).url);
    EXPECT_EQ(base, layout_request(kind_get, base, none, 0).url);
    EXPECT_EQ("{}", layout_request(kind_json_post, base, none, 0).body_text);
    // With neither parameters nor data, even the submit field is left out, although the body type
    // remains multipart.
    const request_layout form = layout_request(kind_form_post, base, none, 0);
    EXPECT_EQ(request_layout::body_multipart, form.body);
    EXPECT_FALSE(form.file_data_part);
    EXPECT_TRUE(form.form_fields.empty());
    // Three bytes of data are enough to bring back the submit field beside the file part.
    const request_layout body_only = layout_request(kind_form_post, base, none, 3);
    EXPECT_TRUE(body_only.file_data_part);
    EXPECT_EQ("submit=send;", fields(body_only));
}

// The separator depends on the URL given: "&" if it already has a query, otherwise "?". A fixed
// "?" would give a second question mark in the first case.
TEST(RequestKinds, RawGetJoinsAnExistingQuery) {
    const request_args one{text("k", "v", false)};
    EXPECT_EQ("https://h/p?a=1&k=v", layout_request(kind_raw_get, "https://h/p?a=1", one, 0).url);
    EXPECT_EQ("https://h/p?k=v", layout_request(kind_raw_get, "https://h/p", one, 0).url);
}

// The question mark must appear only together with a flagged parameter, unlike in the raw GET.
// Numbers become path segments in decimal.
TEST(RequestKinds, GetWithOnlyUnflaggedParametersHasNoQuery) {
    const request_args args{text("folder_id", "abc", false), make_request_arg("x", 5, false)};
    EXPECT_EQ(base + "/abc/5", layout_request(kind_get, base, args, 0).url);
}

// session_id comes first in the list, yet folder_id precedes it in the URL, because path segments
// are placed before the query. Within the query the list order holds. The colon and plus sign
// become %3A and %2B.
TEST(RequestKinds, FolderListingUrl) {
    const request_args args{text("session_id", "S:1+2", true), text("folder_id", "F9", false),
                            make_request_arg("last_request_time", std::int64_t(1700000000), true),
                            make_request_arg("encryption_supported", 1, true)};
    EXPECT_EQ("https://api.example/v1/folder/list.json/F9?session_id=S%3A1%2B2&last_request_time=1700000000"
              "&encryption_supported=1",
              layout_request(kind_get, base, args, 0).url);
}

TEST(RequestKinds, UnknownKinds) {
    // -1 and 11 lie directly outside the known range of 0 to 10.
    for (int kind : {-1, 11, 100}) {
        try {
            layout_request(kind, base, mixed(), 0);
            FAIL() << kind;
        } catch (const stream_exception& e) {
            EXPECT_STREQ("Unknown stream type", e.what());
        }
        // Asking for a label does not throw on an unknown kind; it gives an empty string.
        EXPECT_STREQ("", request_kind_label(kind));
    }
}

// Letters, digits and "-._~" pass unchanged; the other bytes tested become "%" and two upper-case
// hex digits. A space is %20, never "+", and names are escaped like values. An empty pair still
// yields "=".
TEST(ParameterEncoding, NameValueEscaping) {
    EXPECT_EQ("a%20b=c%2Bd%26e", encode_name_value(request_arg("a b", "c+d&e", false, 1), nullptr));
    EXPECT_EQ("k=AZaz09-._~", encode_name_value(request_arg("k", "AZaz09-._~", false, 1), nullptr));
    // The length of 4 keeps the zero byte in the value, which must be encoded as %00 instead of
    // ending the text.
    EXPECT_EQ("k=%C3%A9%00%FF", encode_name_value(request_arg("k", std::string("\xC3\xA9\0\xFF", 4), false, 1), nullptr));
    EXPECT_EQ("=", encode_name_value(request_arg("", "", false, 1), nullptr));
}

// One list is cut three ways. A query joins name=value pairs with "&", whereas a path drops the
// names and puts "/" before each value, so the position in the list is what identifies a segment.
TEST(ParameterEncoding, Selections) {
    const request_args args = mixed();
    EXPECT_EQ("id=F%201&name=a%26b", build_query_string(args, nullptr, select_unflagged));
    EXPECT_EQ("session_id=s%2F%3D1&q=x%20y", build_query_string(args, nullptr, select_flagged));
    EXPECT_EQ("id=F%201&session_id=s%2F%3D1&name=a%26b&q=x%20y", build_query_string(args, nullptr, select_all));
    EXPECT_EQ("/F%201/a%26b", build_path_segments(args, select_unflagged));
    EXPECT_EQ("/s%2F%3D1/x%20y", build_path_segments(args, select_flagged));
    // A typed value stays one segment whatever it holds.
    const request_args typed{text("user_token", "1/2?3#4%5", false), text("name", "\xC3\xA9t\xC3\xA9", false)};
    EXPECT_EQ("/1%2F2%3F3%234%255/%C3%A9t%C3%A9", build_path_segments(typed, select_unflagged));
    // JSON bodies accept the same selections, but their values are not percent-encoded: "s/=1"
    // stays as it is.
    EXPECT_EQ("{\"session_id\":\"s/=1\",\"q\":\"x y\"}", build_json_body(args, select_flagged));
}

TEST(ParameterEncoding, JsonValueEscapes) {
    const request_args args{text("a", "x\"y", false), text("b", "\n", false)};
    EXPECT_EQ("{\"a\":\"x\\\"y\",\"b\":\"\\n\"}", build_json_body(args, select_all));
    const struct {
        // A std::string rather than a C string, so that a value can contain a zero byte.
        std::string value;
        std::string escaped;
    } cases[] = {
        {"back\\slash", "back\\\\slash"},
        {"\r\b\t", "\\r\\b\\t"},
        {std::string("a\0b", 3), "ab"},
        {"\x01\x1f\x0c\x0b\x1b", "\\u0001\\u001F\\u000C\\u000B\\u001B"},
        {"/\x7f\xC3\xA9\xFF", "/\x7f\xC3\xA9\xFF"},
        {"\\\"", "\\\\\\\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.escaped, escape_json_text(c.value));
}

// A round trip through the answer parser: what the body builder escapes, the parser must decode to
// the same bytes. It depends on both sides leaving bytes from 0x80 up unchanged.
TEST(ParameterEncoding, JsonBodiesStayValidJson) {
    std::string every_byte;
    // The counter is an int because an 8-bit type could never reach 256 and the loop would not
    // end.
    for (int c = 0; c < 256; ++c)
        every_byte += static_cast<char>(c);
    // The second name holds a quote and a control character, so names must be escaped as well as
    // values.
    const request_args args{text("all", every_byte, false), text("na\"me\x01", "v", true)};
    const auto answer = json_to_response_section(build_json_body(args, select_all), "", "", 0);
    std::string expected = every_byte.substr(1);  // NUL is dropped
    EXPECT_EQ(expected, answer->get_value("all"));
    EXPECT_EQ("v", answer->get_value("na\"me\x01"));
}

TEST(RequestArgs, Makers) {
    // The smallest 64-bit value has no positive counterpart, so a conversion that negated it first
    // would overflow.
    request_arg_ptr arg = make_request_arg("n", std::numeric_limits<std::int64_t>::min(), true);
    EXPECT_EQ("n", arg->name);
    EXPECT_EQ("-9223372036854775808", arg->value);
    EXPECT_TRUE(arg->flag);
    // The makers mark how the value was given: 0 for numbers, 1 for text and 2 for booleans. The
    // value itself is stored as text in each case.
    EXPECT_EQ(0, arg->kind);
    arg = make_request_arg("n", 0, false);
    EXPECT_EQ("0", arg->value);
    EXPECT_FALSE(arg->flag);
    arg = make_request_arg("n", -42, false);
    EXPECT_EQ("-42", arg->value);
    arg = make_text_request_arg("t", "hello", true);
    EXPECT_EQ(1, arg->kind);
    EXPECT_EQ("hello", arg->value);
    arg = make_bool_request_arg("b", true, false);
    EXPECT_EQ(2, arg->kind);
    EXPECT_EQ("true", arg->value);
    EXPECT_EQ("false", make_bool_request_arg("b", false, false)->value);
    // The constructor takes the kind directly as its last argument, with no maker choosing it.
    const request_arg from_c_string("c", "text", false, 1);
    EXPECT_EQ("text", from_c_string.value);
}

// Names must match in full and in case: "A" finds nothing. With duplicates the first entry wins,
// so "a" gives "1" and not "2". A missing name gives an empty pointer, which must be tested before
// use.
TEST(RequestArgs, FindByExactName) {
    const request_args args{text("a", "1", false), text("adfs_uri", "u", false), text("a", "2", true)};
    EXPECT_EQ("1", find_request_arg(args, "a")->value);
    EXPECT_EQ("u", find_request_arg(args, "adfs_uri")->value);
    EXPECT_FALSE(find_request_arg(args, "A"));
    EXPECT_FALSE(find_request_arg(request_args(), "a"));
}

} // namespace
