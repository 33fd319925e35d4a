// Tests of the tag-format answer reader and the XML document writer.
#include "client/transport/xml.h"

#include "tree_dump.h"

#include <gtest/gtest.h>

namespace {

using namespace vfs_quillmere::transport;
using namespace vfs_quillmere::transport::https;
using transport_test::dump;

// Flattens the answer to one string, a leaf as name=value; and a container as name{...}, so a
// whole tree is checked in one comparison. Server details are left blank because the expected
// trees do not show them.
std::string parsed(const std::string& text) { return dump(*parse_xml_answer(text, "", "", 0)); }

// The root's own name is dropped for "response", and text before the root or beside child elements
// is lost. Repeated names stay in document order. A backslash escapes only an angle bracket: in
// a\\<b the second one is consumed with the bracket and the first survives, giving a\<b.
TEST(TagAnswers, ParsedTrees) {
    const struct {
        const char* text;
        const char* tree;
    } cases[] = {
        {"<r><id>ab12</id><user><name>x</name></user></r>", "response{id=ab12;user{name=x;}}"},
        {"<r><a>1</a><a>2</a></r>", "response{a=1;a=2;}"},
        {"<r><v>a\\<b</v></r>", "response{v=a<b;}"},
        {"<r><v>a\\\\<b</v></r>", "response{v=a\\<b;}"},
        {"<r><v>x\\>y</v></r>", "response{v=x>y;}"},
        {"<r><v></v></r>", "response{v=;}"},
        {"<r></r>", "response{}"},
        {"<r>text<a>1</a> more <b><c>2</c></b>tail</r>", "response{a=1;b{c=2;}}"},
        {"leading <Result><Version>1.2.3</Version></Result>", "response{Version=1.2.3;}"},
        {"<r><x\\>y>1</x\\>y></r>", "response{x>y=1;}"},
        {"<r><s><t><u>deep</u></t></s></r>", "response{s{t{u=deep;}}}"},
        {"<r><>e</></r>", "response{=e;}"},
    };
    for (const auto& c : cases) {
        // Adds the input to any failure message, since all rows share one assertion.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.tree, parsed(c.text));
    }
}

TEST(TagAnswers, CarriesTheServer) {
    const auto answer = parse_xml_answer("<r><a>1</a></r>", "S9", "1.2.3.4", 8443);
    EXPECT_EQ("response", answer->get_name());
    EXPECT_EQ("S9", answer->get_server_id());
    EXPECT_EQ("1.2.3.4", answer->get_server_address());
    EXPECT_EQ(8443, answer->get_server_port());
    EXPECT_EQ("1", answer->get_variable("a")->get_value());
    // Names are matched case-sensitively, and a missing one throws instead of giving a null or
    // empty item.
    EXPECT_THROW(answer->get_variable("A"), item_not_found_exception);
}

TEST(TagAnswers, MismatchedClosingTag) {
    try {
        parse_xml_answer("<r><a>1</b></r>", "S", "", 0);
        // Reached only if nothing was thrown; the catch form is used because the exception's
        // fields are checked too.
        FAIL();
    } catch (const open_close_tag_mismatch_exception& e) {
        EXPECT_EQ("a", e.get_first_tag());
        EXPECT_EQ("b", e.get_second_tag());
        // Both positions are offsets of the "<": <a> starts at 3, its value is at 6, and </b>
        // starts at 7.
        EXPECT_EQ(3, e.get_first_position());
        EXPECT_EQ(7, e.get_second_position());
        EXPECT_STREQ("Server side error\r\nServer ID: S", e.what());
    }
    // The same check applies to an element that holds children, here s closed by t.
    EXPECT_THROW(parse_xml_answer("<r><s><a>1</a></t></r>", "", "", 0), open_close_tag_mismatch_exception);
}

TEST(TagAnswers, FailuresAsTokenNotFound) {
    const char* texts[] = {
        "",
        "no tags at all",
        "<r><a>1</a>",                                      // root never closed
        "<r",                                               // no ">"
        "<?xml version=\"1.0\"?><r><a>1</a></r>",          // declaration taken as the root
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse_xml_answer(text, "", "", 0), token_not_found_exception);
    }
}

// A mismatch is reported, not a missing token, because one closing tag is still found after the
// hidden one.
TEST(TagAnswers, BackslashBeforeClosingTagHidesIt) {
    // The escaped "</v>" is passed over and the root's closing tag is taken for v's.
    EXPECT_THROW(parse_xml_answer("<r><v>ends in backslash\\</v></r>", "", "", 0), open_close_tag_mismatch_exception);
}

TEST(TagAnswers, DeepNestingIsRefused) {
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "<a>";
    EXPECT_THROW(parse_xml_answer(text, "", "", 0), parser_exception);
    // The deepest accepted text: max_answer_depth - 1 nested <a>, the root among them, plus one
    // <v> makes exactly max_answer_depth levels.
    std::string fine;
    for (int i = 0; i < max_answer_depth - 1; ++i)
        fine += "<a>";
    fine += "<v>1</v>";
    for (int i = 0; i < max_answer_depth - 1; ++i)
        fine += "</a>";
    EXPECT_NO_THROW(parse_xml_answer(fine, "", "", 0));
}

TEST(TagAnswers, FindUnescaped) {
    EXPECT_EQ(0u, find_unescaped("<a", "<", 0, ""));
    // The "<" at 2 follows a backslash and is skipped, so the hit is at 3.
    EXPECT_EQ(3u, find_unescaped("x\\<<", "<", 0, ""));
    EXPECT_EQ(1u, find_unescaped("\\<", "<", 1, ""));  // a hit at the start position is taken
    try {
        find_unescaped("ab\\<", "<", 1, "id");
        FAIL();
    } catch (const token_not_found_exception& e) {
        EXPECT_EQ("<", e.get_token());
        // The reported position is where the search began, not the escaped "<" at 3, and the
        // document is the whole text.
        EXPECT_EQ(1, e.get_position());
        EXPECT_EQ("ab\\<", e.get_document());
    }
}

TEST(TagAnswers, FindTag) {
    xml_tag tag = find_xml_tag("xx</name>", 0, "");
    EXPECT_TRUE(tag.closing);
    EXPECT_EQ("name", tag.name);
    EXPECT_EQ(2u, tag.open_position);
    EXPECT_EQ(8u, tag.close_position);
    tag = find_xml_tag("<>", 0, "");
    EXPECT_FALSE(tag.closing);
    EXPECT_EQ("", tag.name);
    tag = find_xml_tag("</>", 0, "");
    EXPECT_TRUE(tag.closing);
    EXPECT_EQ("", tag.name);
    // The backslash before d stays, as no angle bracket follows it.
    EXPECT_EQ("a<b>c\\d", unescape_xml_text("a\\<b\\>c\\d"));
}

xml_node_ptr node(const std::string& name, const std::string& value) {
    return xml_node_ptr(new xml_node(name, value));
}

TEST(XmlDocuments, Rendering) {
    EXPECT_EQ("<n>a&amp;b&lt;c&gt;</n>", render_xml_node(*node("n", "a&b<c>")));
    EXPECT_EQ("<n/>", render_xml_node(*node("n", "")));
    const xml_node_ptr parent = node("n", "v");
    parent->children.push_back(node("m", ""));
    // Once a node has children its value moves from element text to a value attribute.
    EXPECT_EQ("<n value=\"v\"><m/></n>", render_xml_node(*parent));
    const xml_node_ptr unescaped_attribute = node("n", "a\"<");
    unescaped_attribute->children.push_back(node("m", "1"));
    EXPECT_EQ("<n value=\"a\"<\"><m>1</m></n>", render_xml_node(*unescaped_attribute));
    // The explicit length 5 keeps the NUL inside the string; without it the literal would already
    // end at "ab" and the test would prove nothing. Rendering stops at the NUL.
    EXPECT_EQ("<n>ab</n>", render_xml_node(*node("n", std::string("ab\0cd", 5))));
}

TEST(XmlDocuments, MakerWritesTheDeclaration) {
    const xml_node_ptr root = node("request", "");
    root->children.push_back(node("name", "x"));
    // A parent with an empty value gets no value attribute.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?><request><name>x</name></request>", xml_maker(root).make());
}

} // namespace
