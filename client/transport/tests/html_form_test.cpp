// Tests of the HTML form scanner: pages, tags, tokens, entities and hostile pages.
#include "client/transport/html_form.h"

#include "client/transport/exceptions.h"
#include "client/transport/text_replace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace {

using namespace vfs_quillmere::transport;
using namespace vfs_quillmere::transport::https;

// The fields of each form, as "name=value;" per field and "|" between forms.
std::string fields_of(const std::string& page) {
    std::string out;
    // The separator is written before every form but the first, so an empty form still shows next
    // to another. A page without forms and a page with one empty form both give "", which is why
    // the number of forms has its own test.
    bool first = true;
    for (const html_form& form : parse_html_forms(page)) {
        if (!first)
            out += "|";
        first = false;
        for (const request_arg_ptr& field : form.fields) {
            // EXPECT is used because ASSERT needs a function returning void. Each parsed field
            // must be an unflagged text argument.
            EXPECT_FALSE(field->flag);
            EXPECT_EQ(request_arg::kind_text, field->kind);
            out += field->name + "=" + field->value + ";";
        }
    }
    return out;
}

TEST(HtmlForms, Pages) {
    // Some rows fix surprising rules. A field of type "submit" is dropped but "Submit" is kept, so
    // the comparison is case-sensitive. A repeated attribute takes its last value. An unquoted
    // value keeps a slash that touches it, as in "d/". A tag inside a quoted value is part of that
    // value and also gives a field of its own, as in the last row.
    const struct {
        const char* page;
        const char* fields;
    } cases[] = {
        {"<html><body>no form</body></html>", ""},
        {"<form><input type=\"hidden\" name=\"a\" value=\"b\"></form>", "a=b;"},
        {"<FORM method=post action=\"/x\"><INPUT TYPE=hidden NAME=a VALUE=b><input type=submit name=go value=Go></FORM>",
         "a=b;"},
        {"<form><input type=\"Submit\" name=\"go\" value=\"Go\"></form>", "go=Go;"},
        {"<form><input value=\"v\"><input name=\"n\"></form>", "=v;n=;"},
        {"<form><input Name=\"a\" nAmE=\"b\" value=1></form>", "b=1;"},
        {"<form><input name=a value=\"&amp;lt;\"><input name=b value=\"&amp;quot;\"></form>", "a=&lt;;b=\";"},
        {"<form><input name=\"x&lt;y\" value=\"&gt;&apos;&#39;&nbsp;\"></form>", "x<y=>'&#39;&nbsp;;"},
        {"<form><input name=a value=1><input name=b value=2>", "a=1;b=2;"},
        {"<form><input name=a value=\"open to the end>", "a=open to the end>;"},
        {"<form><input type=\"hidden\" name=\"a\" value=\"b\" /><input name=c value=d/></form>", "a=b;c=d/;"},
        {"<form><input name=a value=1></form><p>between</p><form><input name=b value=2></form>", "a=1;|b=2;"},
        {"<form><form><input name=a value=1></form>", "a=1;"},
        {"<form></form>", ""},
        {"<input name=outside value=1><form><input name=inside value=2></form>", "inside=2;"},
        {"<form>\r\n<input\r\n\tname\t=\t\"a\"\r\nvalue = \"b c\"\r\n>\r\n</form>", "a=b c;"},
        {"< form ><input name=a value=1></ form>", "a=1;"},
        {"<\"form\"><input name=a value=1></form>", "a=1;"},
        {"<form><input name=a value=1 name=z></form>", "z=1;"},
        {"<form><input name=a value=\"<input name=b value=2>\"></form>", "a=<input name=b value=2>;b=2;"},
    };
    for (const auto& c : cases) {
        // Prints the page with a failure, because the rows have no names.
        SCOPED_TRACE(c.page);
        EXPECT_EQ(c.fields, fields_of(c.page));
    }
}

TEST(HtmlForms, FormCountDecidesTheSignInRoad) {
    EXPECT_EQ(0u, parse_html_forms("<html></html>").size());
    EXPECT_EQ(1u, parse_html_forms("<form></form>").size());
    EXPECT_EQ(2u, parse_html_forms("<form></form><form></form>").size());
}

TEST(HtmlForms, EndPositions) {
    const std::string page = "<form><input name=a></form>rest";
    const std::list<html_form> forms = parse_html_forms(page);
    ASSERT_EQ(1u, forms.size());
    // The end position is one past the "<" of the closing tag, thus on its slash. Here "</form>"
    // starts at 20 and the result is 21.
    EXPECT_EQ(page.find("</form>") + 1, forms.front().end_position);
    // A form without a closing tag runs to the end of the page and reports npos.
    EXPECT_EQ(std::string::npos, parse_html_form("<input name=a>", 0).end_position);
}

TEST(HtmlTags, Parsing) {
    // Parsing starts just after the "<". Tag and attribute names are raised to upper case, while
    // values keep their case.
    html_tag tag = parse_html_tag("input type=\"text\" Name=user disabled value='x'>", 0);
    EXPECT_EQ("INPUT", tag.name);
    EXPECT_EQ("text", tag.attribute("TYPE"));
    EXPECT_EQ("user", tag.attribute("NAME"));
    EXPECT_EQ("", tag.attribute("DISABLED"));
    // attribute() returns "" both for an attribute without a value and for a missing one, so only
    // the map can tell them apart.
    EXPECT_EQ(1u, tag.attributes.count("DISABLED"));
    // Only double quotes delimit a value; single quotes stay in it.
    EXPECT_EQ("'x'", tag.attribute("VALUE"));
    EXPECT_EQ("", tag.attribute("MISSING"));
    tag = parse_html_tag("br/>", 0);
    // A slash that touches the name becomes part of it, so "br/" does not compare equal to "BR".
    EXPECT_EQ("BR/", tag.name);
    tag = parse_html_tag("img src=a />", 0);
    EXPECT_EQ("IMG", tag.name);
    EXPECT_EQ("a", tag.attribute("SRC"));
    // A slash standing alone is skipped and does not become an attribute.
    EXPECT_EQ(1u, tag.attributes.size());
    tag = parse_html_tag("", 0);
    EXPECT_EQ("", tag.name);
    tag = parse_html_tag("ä=1>", 0);
    EXPECT_EQ("ä", tag.name);  // only a-z change case
}

TEST(HtmlTags, Tokens) {
    // The calls below are chained: each passes the next position of the previous token, as the tag
    // parser must do to walk through a tag.
    const std::string page = "  name = \"q&amp;t\" rest>";
    html_token token = next_html_token(page, 0);
    EXPECT_EQ("name", token.text);
    EXPECT_EQ(6u, token.next);
    token = next_html_token(page, token.next);
    EXPECT_EQ("=", token.text);
    EXPECT_EQ(8u, token.next);
    token = next_html_token(page, token.next);
    EXPECT_EQ("q&t", token.text);
    // Positions count bytes of the raw page, not of the decoded text: the quoted part fills 9 to
    // 17, so the next scan starts at 18 although the token is only "q&t".
    EXPECT_EQ(18u, token.next);
    token = next_html_token(page, token.next);
    EXPECT_EQ("rest", token.text);
    EXPECT_EQ(23u, token.next);
    // Position 23 is the ">", which gives an empty token and npos, the sign that the tag has
    // ended.
    token = next_html_token(page, token.next);
    EXPECT_EQ("", token.text);
    EXPECT_EQ(std::string::npos, token.next);
    token = next_html_token("tail", 0);
    EXPECT_EQ("tail", token.text);
    // A token cut off by the end of the text is still returned, together with npos.
    EXPECT_EQ(std::string::npos, token.next);
    token = next_html_token("   ", 0);
    EXPECT_EQ("", token.text);
    EXPECT_EQ(std::string::npos, token.next);
    // A start beyond the end of the text is accepted and also reports npos.
    EXPECT_EQ(std::string::npos, next_html_token("ab", 10).next);
}

TEST(HtmlTags, Entities) {
    EXPECT_EQ("<>&\"'", decode_html_entities("&lt;&gt;&amp;&quot;&apos;"));
    // The entities are replaced one after another, so the order shows: &lt; is handled before
    // &amp; and the new "&lt;" stays, while &quot; is handled after it, so the next case is
    // decoded twice.
    EXPECT_EQ("&lt;", decode_html_entities("&amp;lt;"));
    EXPECT_EQ("\"", decode_html_entities("&amp;quot;"));
    // Numeric entities and names outside the five are left as they are.
    EXPECT_EQ("&#60;&copy;", decode_html_entities("&#60;&copy;"));
}

TEST(TextReplace, CountsAndSkipsInsertedText) {
    std::string text = "aaa";
    // The search goes on behind the inserted text. If it looked at "aa" again, the replacement
    // would never end.
    EXPECT_EQ(3, replace_all_count(text, "a", "aa"));
    EXPECT_EQ("aaaaaa", text);
    text = "abcabc";
    // An empty search text matches at every position, so it is treated as no match at all.
    EXPECT_EQ(0, replace_all_count(text, "", "x"));
    EXPECT_EQ("abcabc", text);
    EXPECT_EQ(2, replace_all_count(text, "bc", ""));
    EXPECT_EQ("aa", text);
    text = "aaaa";
    // Matches do not overlap: "aaaa" contains "aa" at three positions, but only those at 0 and 2
    // are replaced.
    EXPECT_EQ(2, replace_all_count(text, "aa", "b"));
    EXPECT_EQ("bb", text);
    EXPECT_EQ(0, replace_all_count(text, "x", "y"));
}

// Hostile pages end in bounded time: either with their forms or with parser_exception.
TEST(HtmlForms, HostilePagesEndQuickly) {
    // The pages stress tag starts without an end, one tag with a very long run of spaces, a quoted
    // value full of "<", and a value with 100000 ampersands.
    const std::string pages[] = {
        std::string(2000000, '<'),
        "<form>" + std::string(2000000, '<'),
        [] {
            std::string page = "<form>";
            for (int i = 0; i < 200000; ++i)
                page += "<input ";
            return page;
        }(),
        [] {
            std::string page = "<form>";
            for (int i = 0; i < 200000; ++i)
                page += "<input";
            return page + std::string(1000000, ' ') + ">";
        }(),
        "<form><input value=\"" + std::string(2000000, '<') + "\"></form>",
        "<form><input name=a value=\"" + std::string(500000, 'x') + std::string(100000, '&') + "amp;\"></form>",
    };
    // Processor time of this thread, not wall time: what is bounded is the scanner's work, which
    // other programs on a loaded machine do not change.
    const auto thread_time = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    for (const std::string& page : pages) {
        const auto start = thread_time();
        // Both outcomes are accepted here, since only the time is under test.
        try {
            parse_html_forms(page);
        } catch (const parser_exception&) {
        }
        EXPECT_LT(thread_time() - start, std::chrono::seconds(10));
    }
}

// If each of the 200000 open tags were read on to the end of the page, the work would grow with
// the square of their number. For such a page the scanner must give up with parser_exception, not
// merely finish in time.
TEST(HtmlForms, TooComplexPageIsAParserFailure) {
    std::string page = "<form>";
    for (int i = 0; i < 200000; ++i)
        page += "<input ";
    EXPECT_THROW(parse_html_forms(page), parser_exception);
}

TEST(HtmlForms, LargeHiddenValueIsKept) {
    // Three million bytes in a single value are legitimate, so the guard against complex pages
    // must not depend on the page size alone.
    const std::string assertion(3000000, 'Q');
    const std::string page = "<html><body><form method=\"POST\" action=\"https://sp/\"><input type=\"hidden\" "
                             "name=\"wresult\" value=\"" + assertion + "\"><input type=\"hidden\" name=\"wa\" "
                             "value=\"wsignin1.0\"><noscript><input type=\"submit\" value=\"Submit\"></noscript>"
                             "</form></body></html>";
    const std::list<html_form> forms = parse_html_forms(page);
    ASSERT_EQ(1u, forms.size());
    // Two fields and not three: the submit button inside noscript is dropped, and the noscript tag
    // itself does not disturb the form.
    ASSERT_EQ(2u, forms.front().fields.size());
    EXPECT_EQ(assertion, forms.front().fields.front()->value);
    EXPECT_EQ("wa", forms.front().fields.back()->name);
}

} // namespace
