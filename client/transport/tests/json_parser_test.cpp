// Tests of the JSON answer parser: trees, number texts, escapes, failures and limits.
#include "client/transport/json_parser.h"

#include "tree_dump.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace vfs_quillmere::transport;
using transport_test::dump;

// The server arguments stay blank because a dump does not show them: an empty answer from server
// "S" still dumps as response{}.
std::string parsed(const std::string& text) { return dump(*json_to_response_section(text, "", "", 0)); }

// What the parser answers for a text: the tree, or the exception's text.
std::string outcome(const std::string& text) {
    // Parser exceptions are turned into text, so one table column can hold either result. An
    // exception of another type passes through and fails the test.
    try {
        return parsed(text);
    } catch (const https::parser_exception& e) {
        // A dumped tree starts with "response", so the "! " prefix keeps a failure from matching a
        // tree.
        return std::string("! ") + e.what();
    }
}

// Shared start of the failure messages. A description, when there is one, follows after ": "; text
// of white space alone ends here.
const std::string failed = "! Parsing of server response is failed";

// Beyond well-formed JSON, the rows fix how loosely separators are read. Inside an object, strings
// alternate between name and value, so {"a","b"} gives a=b and stray commas or colons change
// nothing. A null leaves no variable behind. Integer wrapping shows at the edges:
// 9223372036854775808 is 2^63 and comes out negative, while 18446744073709551617 is 2^64 + 1 and
// comes out as 1.
TEST(JsonAnswers, Trees) {
    const struct {
        // A C string, so a row cannot hold a zero byte; those inputs have their own test.
        const char* text;
        // Variables are written as name=value; ahead of nested sections, whatever their order in
        // the text, so "id" precedes "user" although it is parsed later. Array elements have an
        // empty name, hence "=1;" and bare braces.
        const char* tree;
    } cases[] = {
        {"{}", "response{}"},
        {"[]", "response{}"},
        {"{\"SessionID\":\"abc\",\"UserLevel\":3}", "response{SessionID=abc;UserLevel=3;}"},
        {"[1,2]", "response{=1;=2;}"},
        {"{\"a\":null,\"b\":1}", "response{b=1;}"},
        {"{\"a\" \"x\",,}", "response{a=x;}"},
        {"{\"t\":true,\"f\":false}", "response{t=true;f=false;}"},
        {"{\"Folders\":[{\"ID\":\"1\",\"Name\":\"a\"},{\"ID\":\"2\",\"Name\":\"b\"}],\"ResponseType\":1}",
         "response{ResponseType=1;Folders{{ID=1;Name=a;}{ID=2;Name=b;}}}"},
        {"{\"user\":{\"name\":\"x\",\"quota\":{\"max\":10}},\"id\":\"q\"}", "response{id=q;user{name=x;quota{max=10;}}}"},
        {"{\"list\":[[1],[2,[3]]]}", "response{list{{=1;}{=2;{=3;}}}}"},
        {" \r\n\t{ \"a\" : \"b\" } \r\n\t", "response{a=b;}"},
        {"{\"a\":\"\"}", "response{a=;}"},
        {"{\"a\",\"b\"}", "response{a=b;}"},
        {"{:\"a\":\"b\"::}", "response{a=b;}"},
        {"[,1,,2,]", "response{=1;=2;}"},
        {"{\"n\":[null,null]}", "response{n{}}"},
        // Integers: decimal text of the 64-bit value; the value wraps modulo 2^64.
        {"[-12]", "response{=-12;}"},
        {"[0]", "response{=0;}"},
        {"[-]", "response{=0;}"},
        {"[9223372036854775807]", "response{=9223372036854775807;}"},
        {"[9223372036854775808]", "response{=-9223372036854775808;}"},
        {"[18446744073709551617]", "response{=1;}"},
        // Floats: single precision, six significant digits.
        {"[2.5e2]", "response{=250;}"},
        {"[0.1]", "response{=0.1;}"},
        {"[1234567.0]", "response{=1.23457e+06;}"},
        {"{\"f\":1.234567e6}", "response{f=1.23457e+06;}"},
        {"[1234567]", "response{=1234567;}"},
        {"[-1.5]", "response{=-1.5;}"},
        {"[1e0]", "response{=1;}"},
        {"[1e]", "response{=1;}"},
        {"[25E-1]", "response{=2.5;}"},
        {"[1.5e+1]", "response{=15;}"},
        {"[0.0001]", "response{=0.0001;}"},
        {"[0.00001]", "response{=1e-05;}"},
        {"[123456]", "response{=123456;}"},
        {"[1e39]", "response{=inf;}"},
        {"[1e99999999999999999999]", "response{=inf;}"},
        {"[-1e50]", "response{=-inf;}"},
        {"[1e-99999999999]", "response{=0;}"},
        // Escapes.
        {"[\"\\u00e9\"]", "response{=\xC3\xA9;}"},
        {"[\"\\u00E9\\u0041\\u20AC\"]", "response{=\xC3\xA9" "A\xE2\x82\xAC;}"},
        {"[\"\\\"\\/\\\\\"]", "response{=\"/\\;}"},
        {"[\"a\\nb\\tc\\rd\\be\\ff\"]", "response{=a\nb\tc\rd\be\ff;}"},
        {"[\"\\ud83d\\ude00\"]", "response{=\xED\xA0\xBD\xED\xB8\x80;}"},
        // Bytes of 0x80 and above pass unchanged, valid UTF-8 or not.
        {"[\"\xC3\xA9\xFF\xFE\"]", "response{=\xC3\xA9\xFF\xFE;}"},
        // A pending name survives a closed container and names the next value.
        {"[{\"a\"},1]", "response{a=1;{}}"},
    };
    for (const auto& c : cases) {
        // Names the failing row by its input, since the loop goes on after a mismatch.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.tree, outcome(c.text));
    }
}

// Where a text breaks several rules, the row fixes which error is reported. An unfinished word or
// escape wins over the missing bracket: "[tru" is an unknown identifier, not an unclosed array.
// After a complete root, another opening brace is a second root, but other characters are
// unexpected. Scalars are refused as roots.
TEST(JsonAnswers, Failures) {
    const struct {
        const char* text;
        const char* description;  // null: no description
    } cases[] = {
        {" ", nullptr},
        {"\r\n\t ", nullptr},
        {"{}{}", "Second root. Only one root allowed"},
        {"[1}", "Mismatch closing brace/bracket"},
        {"{]", "Mismatch closing brace/bracket"},
        {"}", "Mismatch closing brace/bracket"},
        {"{\"a\":1", "Not all objects/arrays have been properly closed"},
        {"[1", "Not all objects/arrays have been properly closed"},
        {"[\"abc", "Not all objects/arrays have been properly closed"},
        {"[\"abc\\", "Unrecognized escape sequence"},
        {"{\"a\":{\"b\":[1,2", "Not all objects/arrays have been properly closed"},
        {"[\"\\u00\"]", "Bad unicode codepoint"},
        {"[\"\\u00", "Bad unicode codepoint"},
        {"[\"\\uzzzz\"]", "Bad unicode codepoint"},
        {"[\"a\tb\"]", "Control characters not allowed in strings"},
        {"[\"a\x01" "b\"]", "Control characters not allowed in strings"},
        {"[\"\\x\"]", "Unrecognized escape sequence"},
        {"[12a]", "Bad integer number"},
        {"[1:2]", "Bad integer number"},
        {"[-+1]", "Bad integer number"},
        {"[1.2.3]", "Bad float number"},
        {"[1e5x]", "Bad float number"},
        {"[truex]", "Unexpected character"},
        {"[nul]", "Unknown identifier"},
        {"[fals]", "Unknown identifier"},
        {"[tru", "Unknown identifier"},
        {"\"a\"", "Unexpected character"},
        {"1", "Unexpected character"},
        {"true", "Unexpected character"},
        {",", "Unexpected character"},
        {"[:]", "Unexpected character"},
        {"{} x", "Unexpected character"},
        {"{'a':1}", "Unexpected character"},
        {"[\xFF]", "Unexpected character"},
        {"<html>", "Unexpected character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // With a description the expected text is, for example, "! Parsing of server response is
        // failed: Bad float number".
        EXPECT_EQ(c.description ? failed + ": " + c.description : failed, outcome(c.text));
    }
}

// Zero-length text is accepted, unlike a single space, which fails without a description. The
// server details must still reach the root section.
TEST(JsonAnswers, EmptyAnswerIsAnEmptyRoot) {
    const auto answer = json_to_response_section("", "S", "1.1.1.1", 443);
    EXPECT_EQ("response{}", dump(*answer));
    EXPECT_EQ("S", answer->get_server_id());
    EXPECT_EQ("1.1.1.1", answer->get_server_address());
    EXPECT_EQ(443, answer->get_server_port());
}

// The nesting passes through an object, an array and an unnamed object inside it, so the server
// details have to be handed down through both container types.
TEST(JsonAnswers, EverySectionCarriesTheServer) {
    const auto answer = json_to_response_section("{\"a\":{\"b\":[{}]}}", "S", "2.2.2.2", 80);
    const section_ptr b = answer->get_section("a")->get_section("b");
    EXPECT_EQ("S", b->get_server_id());
    EXPECT_EQ("2.2.2.2", b->get_sections().front()->get_server_address());
    EXPECT_EQ(80, b->get_sections().front()->get_server_port());
    // A missing variable is reported by an exception, not by an empty value.
    EXPECT_THROW(answer->get_section("a")->get_variable("zz"), item_not_found_exception);
}

TEST(JsonAnswers, TextEndsAtTheFirstZeroByte) {
    // The explicit length is needed because building a std::string from a plain literal would stop
    // at the zero byte. 11 is three characters of JSON, the zero and seven of garbage.
    EXPECT_EQ("response{=1;}", outcome(std::string("[1]\0garbage", 11)));
    // Here the closing bracket lies behind the zero byte, so the array counts as unclosed.
    EXPECT_EQ(failed + ": Not all objects/arrays have been properly closed", outcome(std::string("[1\0]", 4)));
}

// json_parse decodes escapes inside the buffer it is given, so this function must not let it work
// on the caller's string. The \n escape in the value is what would cause a visible change.
TEST(JsonAnswers, TheCallersTextIsLeftAlone) {
    const std::string text = "{\"a\":\"x\\ny\"}";
    const std::string copy = text;
    json_to_response_section(text, "", "", 0);
    EXPECT_EQ(copy, text);
}

// The limit is inclusive: max_answer_depth open containers parse, and one more is refused.
TEST(JsonAnswers, NestingIsBounded) {
    std::string deep(max_answer_depth, '[');
    deep += std::string(max_answer_depth, ']');
    EXPECT_NO_THROW(json_to_response_section(deep, "", "", 0));
    std::string deeper(max_answer_depth + 1, '[');
    deeper += std::string(max_answer_depth + 1, ']');
    EXPECT_EQ(failed + ": Nesting too deep", outcome(deeper));
    // These brackets are never closed, yet the depth error is expected. The depth therefore has to
    // be checked while containers open, not once the text ends.
    EXPECT_EQ(failed + ": Nesting too deep", outcome(std::string(1000000, '[')));
    // Repeats the check with named objects, which must count towards the same limit as arrays.
    std::string objects;
    for (int i = 0; i < 100000; ++i)
        objects += "{\"a\":";
    EXPECT_EQ(failed + ": Nesting too deep", outcome(objects));
}

TEST(JsonAnswers, LargeListingsParse) {
    std::string text = "{\"Files\":[";
    for (int i = 0; i < 20000; ++i)
        text += (i ? "," : "") + std::string("{\"ID\":\"") + std::to_string(i) + "\",\"Size\":" + std::to_string(i * 3) + "}";
    text += "]}";
    const auto answer = json_to_response_section(text, "", "", 0);
    const section_ptr files = answer->get_section("Files");
    // Stops the test on a wrong count, because back() on an empty list is undefined.
    ASSERT_EQ(20000u, files->get_sections().size());
    EXPECT_EQ("19999", files->get_sections().back()->get_value("ID"));
    // The last index is 19999, so its size is 19999 * 3 = 59997.
    EXPECT_EQ(59997, get_response_int(files->get_sections().back(), "Size"));
}

// Walks the raw node tree without converting it to sections. Children are linked in text order, so
// following next_sibling from k must meet n, f, b, z and arr in turn.
TEST(JsonParser, ParsesInPlace) {
    // A writable array rather than a pointer to a literal, because the parser writes decoded
    // strings back into it. It must outlive the nodes, whose strings point here.
    char text[] = "{\"k\":\"a\\tb\",\"n\":7,\"f\":1.5,\"b\":true,\"z\":null,\"arr\":[1]}";
    json_block_allocator allocator;
    // The non-null start value proves that a successful parse resets the error to null.
    const char* error = "unset";
    const json_value* root = json_parse(text, allocator, &error);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(nullptr, error);
    EXPECT_EQ(json_object, root->type);
    EXPECT_EQ(nullptr, root->name);
    EXPECT_EQ(nullptr, root->parent);
    const json_value* k = root->first_child;
    EXPECT_STREQ("k", k->name);
    EXPECT_EQ(json_string, k->type);
    EXPECT_STREQ("a\tb", k->string_value);
    // With the next check this bounds the pointer to the half-open range of the array, ruling out
    // a separate copy.
    EXPECT_GE(k->string_value, text);  // points into the text
    EXPECT_LT(k->string_value, text + sizeof(text));
    const json_value* n = k->next_sibling;
    EXPECT_EQ(json_integer, n->type);
    EXPECT_EQ(7, n->int_value);
    const json_value* f = n->next_sibling;
    EXPECT_EQ(json_float, f->type);
    EXPECT_FLOAT_EQ(1.5f, f->float_value);
    const json_value* b = f->next_sibling;
    EXPECT_EQ(json_bool, b->type);
    // A boolean has no field of its own here; true is read from int_value as 1.
    EXPECT_EQ(1, b->int_value);
    const json_value* z = b->next_sibling;
    // Null stays in the node tree; it disappears when sections are built.
    EXPECT_EQ(json_null, z->type);
    const json_value* arr = z->next_sibling;
    EXPECT_EQ(json_array, arr->type);
    EXPECT_EQ(arr, root->last_child);
    EXPECT_EQ(nullptr, arr->next_sibling);
    EXPECT_EQ(nullptr, arr->first_child->name);
    EXPECT_EQ(arr, arr->first_child->parent);
}

// A null root therefore does not imply an error text. Callers have to handle this third outcome,
// as the section conversion does by failing without a description.
TEST(JsonParser, WhiteSpaceOnlyGivesNoRootAndNoError) {
    char text[] = "  \n";
    json_block_allocator allocator;
    const char* error = "unset";
    EXPECT_EQ(nullptr, json_parse(text, allocator, &error));
    EXPECT_EQ(nullptr, error);
}

TEST(JsonParser, AllocatorCutsManyNodesFromSmallBlocks) {
    json_block_allocator tiny(1);  // every block holds one node
    std::string text = "[";
    for (int i = 0; i < 1000; ++i)
        text += "1,";
    text += "]";
    const char* error = nullptr;
    // Passing &text[0] gives the parser a writable, zero-terminated buffer. The trailing comma
    // left by the loop adds no element.
    const json_value* root = json_parse(&text[0], tiny, &error);
    ASSERT_NE(nullptr, root);
    int count = 0;
    for (const json_value* child = root->first_child; child; child = child->next_sibling)
        ++count;
    EXPECT_EQ(1000, count);
    // Nodes must not be used after the first release, so the counting is done before it. The
    // second call covers an allocator that has already been released.
    tiny.release();
    tiny.release();
}

// The parser refuses scalar roots, so the test reaches a scalar node through the array [1] and
// converts it directly.
TEST(JsonParser, SectionOfAScalarIsRefused) {
    char text[] = "[1]";
    json_block_allocator allocator;
    const char* error = nullptr;
    const json_value* root = json_parse(text, allocator, &error);
    try {
        json_value_to_section(root->first_child, "x", "", "", 0);
        // Reached when nothing was thrown; without it a missing exception would pass unnoticed.
        FAIL();
    } catch (const https::parser_exception& e) {
        // This message comes without the shared "Parsing of server response is failed" start.
        EXPECT_STREQ("Wrong type of json value", e.what());
    }
}

} // namespace
