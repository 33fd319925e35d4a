// Filling and rendering templates: block instances, hiding, if-block conditions, value escaping,
// streamed output and templates whose text is incomplete or changed under them.
#include "service/html_template/tests/template_test_support.h"

#include "utils/exceptions.h"

#include <filesystem>
#include <random>
#include <stdexcept>

namespace {

using html_template_engine::item_not_found_exception;
using template_test::failure_text;
using template_test::fills;

// Fills loaded templates and compares what rendering writes. Parsing fixes the structure and the
// offsets of the tags; values, added instances and hidden flags live in the tree, and rendering
// combines them with text read from the template file again. Conditions are tested at each
// rendering, so a page can be changed and rendered repeatedly. Some tests alter the template file
// between loading and rendering to pin down what happens when the stored offsets no longer fit.
class TemplateRender : public TemplateFolder {};

// A cell block nested in a row block, so that tests can see whether adding a row also copies the
// cells that an earlier row was given.
const std::string row_page = "<ul>{block%row%}<li>{var%v%}{block%cell%}({var%c%}){endblock%cell%}</li>{endblock%row%}</ul>";

TEST_F(TemplateRender, UntouchedBlockRendersOnceWithEmptyValues) {
  // Loading already creates the first instance of each block. A page that wants no rows must hide
  // that instance, as the list offers no way to remove one.
  EXPECT_EQ("<ul><li>()</li></ul>", render_text(row_page));
}

TEST_F(TemplateRender, AddedInstancesAreEmptyCopiesInListOrder) {
  auto page = load(row_page);
  auto rows = page->block("row");
  auto first = rows->get(0);
  first->variable("v")->set_value("a");
  first->block("cell")->get(0)->variable("c")->set_value("a1");
  first->block("cell")->add()->variable("c")->set_value("a2");
  // By now the first row holds values and two cells. The copy takes only the structure, so it
  // starts with empty variables and a single cell.
  auto second = rows->add();
  auto third = rows->add();
  ASSERT_EQ(3u, rows->size());
  EXPECT_EQ("", second->variable("v")->get_value());
  EXPECT_EQ("", third->variable("v")->get_value());
  // A nested block of an added instance again has exactly one, empty, instance.
  EXPECT_EQ(1u, second->block("cell")->size());
  EXPECT_EQ("", second->block("cell")->get(0)->variable("c")->get_value());
  third->variable("v")->set_value("c");
  EXPECT_EQ("<ul><li>a(a1)(a2)</li><li>()</li><li>c()</li></ul>", render(*page));
  // The instances are independent of each other.
  second->variable("v")->set_value("b");
  EXPECT_EQ("a", first->variable("v")->get_value());
  EXPECT_EQ("c", third->variable("v")->get_value());
}

TEST_F(TemplateRender, HiddenInstancesWriteNothing) {
  auto page = load(row_page);
  auto rows = page->block("row");
  // Instance 0 is the one that add copies. Hiding it must neither hide the later copies nor stop
  // them from being made.
  rows->get(0)->set_hidden(true);
  rows->add()->variable("v")->set_value("1");
  rows->add()->variable("v")->set_value("2");
  EXPECT_EQ("<ul><li>1()</li><li>2()</li></ul>", render(*page));
  rows->get(0)->set_hidden(false);
  // The list is now the empty first row, "1" and "2"; hiding index 2 leaves the first two. Hiding
  // keeps an instance in the list, so the indexes do not shift.
  rows->get(2)->set_hidden(true);
  EXPECT_EQ("<ul><li>()</li><li>1()</li></ul>", render(*page));
  // A copy of a hidden instance is shown: add clears the flag.
  rows->get(0)->set_hidden(true);
  rows->get(2)->set_hidden(false);
  rows->add()->variable("v")->set_value("3");
  EXPECT_EQ("<ul><li>1()</li><li>2()</li><li>3()</li></ul>", render(*page));
}

TEST_F(TemplateRender, LookupsFindOnlyDirectChildren) {
  // Each variable and block here sits in a different node: top in the root, v in row, c in cell,
  // and inside and hid in the if-block. A lookup that searched deeper than one level would find
  // them from the page.
  auto page = load("{var%top%}{block%row%}{var%v%}{block%cell%}{var%c%}{endblock%%}{endblock%%}{if%top%}{var%inside%}"
                   "{block%hid%}{endblock%%}{endif%%}");
  auto rows = page->block("row");
  EXPECT_EQ("Variable not found", failure_text<item_not_found_exception>([&] { page->variable("v"); }));
  EXPECT_EQ("Variable not found", failure_text<item_not_found_exception>([&] { rows->get(0)->variable("c"); }));
  EXPECT_EQ("Block not found", failure_text<item_not_found_exception>([&] { page->block("cell"); }));
  EXPECT_EQ("Block not found", failure_text<item_not_found_exception>([&] { page->block("absent"); }));
  // What an if-block holds is its own, not its parent's.
  EXPECT_EQ("Variable not found", failure_text<item_not_found_exception>([&] { page->variable("inside"); }));
  EXPECT_EQ("Block not found", failure_text<item_not_found_exception>([&] { page->block("hid"); }));
  EXPECT_EQ("-=root=-", page->name());
  EXPECT_EQ("row", rows->get(0)->name());
  EXPECT_EQ("v", rows->get(0)->variable("v")->name());
  EXPECT_NO_THROW(rows->get(0));
  // Valid indexes run from 0 to size() - 1, so asking for size() itself throws. After add the same
  // index 1 is valid and 2 becomes the first bad one.
  EXPECT_THROW(rows->get(rows->size()), std::out_of_range);
  rows->add();
  EXPECT_NO_THROW(rows->get(1));
  EXPECT_THROW(rows->get(2), std::out_of_range);
}

TEST_F(TemplateRender, VariableTakesThePlaceOfABlockOfItsName) {
  auto page = load("[{var%x%}]{block%x%}body{var%y%}{endblock%x%}.");
  page->variable("x")->set_value("V");
  page->block("x")->add();
  // A position is resolved by name, with variables looked up before blocks. The block's position
  // therefore prints V too, its body is skipped, and the added instance makes no difference.
  EXPECT_EQ("[V]V.", render(*page));
}

// The expression goes between "{if%" and "%}" unchanged. The names in values show how it was
// split, since looking up a name that was not taken as an operand throws.
struct condition_case {
  const char* expression;
  fills values;
  bool shown;
};

TEST_F(TemplateRender, IfConditionsCompareBytes) {
  // Comparison goes byte by byte and never by number: "9" is greater than "10" because '9' sorts
  // after '1', and a proper prefix such as "ab" is less than "abc". "!=" has to be recognised
  // before "=", or "a!=b" would be split into "a!" and "b" and the variable a would not exist.
  const std::vector<condition_case> cases = {
      {"a", {}, false},
      {"a", {{"a", "x"}}, true},
      {"!a", {}, true},
      {"!a", {{"a", "0"}}, false},
      {"a=b", {{"a", "x"}, {"b", "x"}}, true},
      {"a=b", {{"a", "x"}, {"b", "X"}}, false},
      {"a=b", {{"a", "x"}, {"b", "x "}}, false},
      {"a!=b", {{"a", "x"}, {"b", "xy"}}, true},
      {"a!=b", {{"a", "x"}, {"b", "x"}}, false},
      {"a>b", {{"a", "9"}, {"b", "10"}}, true},
      {"a<b", {{"a", "10"}, {"b", "9"}}, true},
      {"a<b", {{"a", "9"}, {"b", "10"}}, false},
      {"a<b", {{"a", "abc"}, {"b", "abd"}}, true},
      {"a<b", {{"a", "ab"}, {"b", "abc"}}, true},
      {"a>b", {{"a", "ab"}, {"b", "abc"}}, false},
      {"a>b", {{"a", "abc"}, {"b", "abc"}}, false},
      {"a<b", {{"a", "abc"}, {"b", "abc"}}, false},
      {"a>b", {{"a", "\xC3\xA9"}, {"b", "z"}}, true},  // bytes compare unsigned
      {"a<b", {{"a", "B"}, {"b", "a"}}, true},          // no case folding
      {"state=\"running\"", {{"state", "running"}}, true},
      {"state=\"running\"", {{"state", "run"}}, false},
      {" state = \"running\" ", {{"state", "running"}}, true},
      {"\"running\"=state", {{"state", "running"}}, true},
      {"a=\"\"", {}, true},
      {"a=\"", {}, true},  // a lone quote is the empty literal
      {"a=\"", {{"a", "x"}}, false},
      {"\"x\"", {}, true},
      {"!\"\"", {}, true},
      {"a=", {}, true},  // an empty right operand compares as empty
      {"a=", {{"a", "x"}}, false},
      {"a>=b", {{"a>", "1"}, {"b", "1"}}, true},  // ">=" is "=" between "a>" and b
      {"a>=b", {{"a>", "2"}, {"b", "1"}}, false},
      {"a==b", {{"a", "1"}, {"=b", "1"}}, true},  // "==" is "=" between a and "=b"
      {"a==b", {{"a", "1"}, {"=b", "=1"}}, false},
      {"a=b<c", {{"a", "1"}, {"b<c", "1"}}, true},  // "=" is looked for before "<"
      {"a=b", {{"a", "x&y"}, {"b", "x&y"}}, true},  // values compare unescaped
      {"a=\"x'y\"", {{"a", "x'y"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto page = load(std::string("<{if%") + c.expression + "%}yes{endif%%}>");
    // These templates contain no variable tags. The lookups succeed because parsing an if tag adds
    // each named operand to the parent when the parent lacks it.
    for (const auto& [name, value] : c.values) page->variable(name)->set_value(value);
    EXPECT_EQ(c.shown ? "<yes>" : "<>", render(*page));
  }
}

TEST_F(TemplateRender, OperandsFoundNowhereElseAreAddedEmptyToTheParent) {
  // Neither ghost nor lone has a variable tag. Each is added to the node that directly holds its
  // if-block: ghost to the row, lone to the root.
  auto page = load("{block%row%}{if%ghost%}[{var%inner%}]{endif%ghost%}{endblock%%}{if%!lone%}!{endif%%}");
  EXPECT_EQ("", page->variable("lone")->get_value());
  auto row = page->block("row")->get(0);
  EXPECT_EQ("", row->variable("ghost")->get_value());
  EXPECT_EQ("Variable not found", failure_text<item_not_found_exception>([&] { page->variable("ghost"); }));
  // With both variables empty, the test for ghost fails and the one for "!lone" holds, leaving
  // only "!". Setting both to "1" reverses this, and the brackets appear with the still empty
  // inner between them.
  EXPECT_EQ("!", render(*page));
  row->variable("ghost")->set_value("1");
  page->variable("lone")->set_value("1");
  EXPECT_EQ("[]", render(*page));
}

TEST_F(TemplateRender, IfInsideABlockTestsEachInstancesOwnVariables) {
  auto page = load("{block%row%}{var%name%}{if%on%}+{endif%%}{if%deep=\"y\"%}*{endif%%};{endblock%%}");
  auto rows = page->block("row");
  const fills instances[] = {{{"name", "a"}, {"on", "1"}, {"deep", "y"}},
                             {{"name", "b"}},
                             {{"name", "c"}, {"on", "1"}},
                             {{"name", "d"}, {"deep", "y"}}};
  for (std::size_t i = 0; i < std::size(instances); ++i) {
    // The first data set goes into the instance that loading created and the others into added
    // ones; calling add for all four would leave an empty row in front.
    auto row = i < rows->size() ? rows->get(i) : rows->add();
    for (const auto& [name, value] : instances[i]) row->variable(name)->set_value(value);
  }
  EXPECT_EQ("a+*;b;c+;d*;", render(*page));
  // Conditions are evaluated anew at each rendering.
  rows->get(1)->variable("on")->set_value("x");
  rows->get(0)->variable("on")->set_value("");
  // Row 1 gains its "+" because any non-empty value satisfies the condition. Row 0 loses its "+"
  // but keeps "*", which depends on deep alone.
  EXPECT_EQ("a*;b+;c+;d*;", render(*page));
}

TEST_F(TemplateRender, IfBlockInstancesOfTheirOwnListKeepTheirOperands) {
  // The if-block in each added row tests that row's variable, not the first row's.
  auto page = load("{block%r%}{if%x=\"1\"%}<{block%in%}i{endblock%%}>{endif%%}{endblock%%}");
  auto rows = page->block("r");
  rows->get(0)->variable("x")->set_value("1");
  rows->add();
  rows->add()->variable("x")->set_value("1");
  // Only rows 0 and 2 have x equal to "1". If a copied if-block kept its operand bound to the
  // first row, the middle row would show as well and the text would appear three times.
  EXPECT_EQ("<i><i>", render(*page));
}

TEST_F(TemplateRender, ValuesAreEscapedForTextAndAttributes) {
  // The value as set, the bytes expected in the page, and what get_value returns. The last is
  // listed separately because it need not equal the first: storing stops at a zero byte, so "ab",
  // a zero byte and "<cd" read back as "ab".
  struct escape_case {
    std::string value;
    std::string stored;
    std::string read_back;
  };
  // Values containing a zero byte are built with an explicit length, since a plain literal would
  // already end at that byte and the variable would never receive the rest.
  const std::vector<escape_case> cases = {
      {"a<b & c>d", "a&lt;b &amp; c&gt;d", "a<b & c>d"},
      {"x\" onmouseover=\"alert('1')", "x&quot; onmouseover=&quot;alert(&#39;1&#39;)", "x\" onmouseover=\"alert('1')"},
      {"it's", "it&#39;s", "it's"},
      {std::string("ab\0<cd", 6), "ab", "ab"},
      {std::string("\0x", 2), "", ""},
      // Undoing runs one replacement after the other over the whole text.
      {"x&lt;y", "x&amp;lt;y", "x<y"},
      {"&quot;", "&amp;quot;", "\""},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
  };
  // The variable stands inside a quoted attribute, where an unescaped quote in the value would end
  // the attribute early.
  auto page = load("<input value=\"{var%v%}\">");
  auto variable = page->variable("v");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    variable->set_value(c.value);
    EXPECT_EQ(c.read_back, variable->get_value());
    EXPECT_EQ("<input value=\"" + c.stored + "\">", render(*page));
  }
}

// Tags at random places between random bytes (zero bytes, line breaks, lone braces and percent
// signs included), spread over many chunks: the page must match byte for byte.
TEST_F(TemplateRender, StreamedOutputIsByteExact) {
  // The fixed seed makes each run use the same bytes, so a mismatch can be reproduced.
  std::mt19937 random(20261213);
  std::string source;
  std::string expected;
  fills values;
  auto text = [&](std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
      char byte = static_cast<char>(random() & 0xFF);
      // Random bytes must not start a tag by chance, so an opening brace is turned into a closing
      // one. The only opening braces in the text are those appended below, and neither begins a
      // tag: a blank follows the first and "va%" the second.
      bytes.push_back(byte == '{' ? '}' : byte);
    }
    bytes += "{ %} {va%";
    return bytes;
  };
  for (int i = 0; i < 40; ++i) {
    const std::string chunk = text(random() % 5000);
    source += chunk;
    expected += chunk;
    const std::string name = "v" + std::to_string(i);
    // Lengths run from 0 to 6, and every fifth value ends in characters that need escaping. For i
    // = 5 the value is "FFFFF<&>", and the page must show "FFFFF&lt;&amp;&gt;"; for i = 7 it is
    // empty.
    const std::string value = std::string(i % 7, static_cast<char>('A' + i % 26)) + (i % 5 == 0 ? "<&>" : "");
    source += "{var% " + name + " %}";
    values.emplace_back(name, value);
    std::string escaped = value;
    // Cuts off the three raw characters and appends their escaped forms. The letters before them
    // are unaffected by escaping.
    if (i % 5 == 0) escaped = escaped.substr(0, escaped.size() - 3) + "&lt;&amp;&gt;";
    expected += escaped;
  }
  std::string tail = text(3000);
  source += "{block%rows%}" + tail + "{var%n%}{endblock%rows%}";
  for (int i = 0; i < 3; ++i) expected += tail + std::to_string(i);
  // The n inside rows belongs to that block, so this condition gets an empty n of the root's own.
  // The if-block stays hidden, and its long text is left out of the expected page because it must
  // be skipped.
  source += "{if%n%}" + tail + "{endif%%}";
  auto page = load(source);
  for (const auto& [name, value] : values) page->variable(name)->set_value(value);
  auto rows = page->block("rows");
  for (int i = 0; i < 3; ++i) (i ? rows->add() : rows->get(0))->variable("n")->set_value(std::to_string(i));
  // The chunk lengths are random, so this makes sure that the source really spans more than three
  // reads.
  ASSERT_GT(source.size(), 3u * 8096u);
  EXPECT_EQ(expected, render(*page));
  // Rendering again gives the same file, also over a longer file of that name.
  write("again.html", std::string(source.size() * 2, 'z'));
  // Any 'z' left over at the end would show that the longer old file was not emptied before
  // writing.
  EXPECT_EQ(expected, render(*page, "again.html"));
}

TEST_F(TemplateRender, RenderingAgainShowsNewValues) {
  auto page = load("[{var%x%}]");
  EXPECT_EQ("[]", render(*page, "one.html"));
  page->variable("x")->set_value("1");
  EXPECT_EQ("[1]", render(*page, "two.html"));
  // The first output keeps its content: a later value affects only the files rendered after it was
  // set.
  EXPECT_EQ("[]", read("one.html"));
}

TEST_F(TemplateRender, UnclosedBlocksRunToTheEndOfTheFile) {
  auto page = load("A{block%b%}[{var%v%}{if%v%}+{block%in%}i");
  // All three blocks are still open at the end of the file, so each body ends there. v is empty,
  // which hides the if-block and everything nested in it, leaving "A[".
  EXPECT_EQ("A[", render(*page));
  auto rows = page->block("b");
  rows->get(0)->variable("v")->set_value("1");
  rows->add()->variable("v")->set_value("2");
  rows->add();
  // Each instance starts again at the body's first byte. The first two print their value and pass
  // the condition, giving "[1+i" and "[2+i"; the third has an empty v and prints only "[".
  EXPECT_EQ("A[1+i[2+i[", render(*page));
}

TEST_F(TemplateRender, ShortenedTemplateEndsRendering) {
  const std::string head(20000, 'h');
  const std::string source = head + "{var%x%}" + std::string(20000, 't') + "{block%b%}body{endblock%%}end";
  const std::string full = head + "X" + std::string(20000, 't') + "bodyend";
  // The cuts leave an empty file, fall inside the head, one byte before its end, just after the
  // variable tag, and amid the second long text. The last one removes "%%}end": the block's body
  // is still complete, but the offset where text should resume lies beyond the end of the file.
  for (std::size_t kept : std::vector<std::size_t>{0, 100, 19999, 20010, 30000, source.size() - 6}) {
    SCOPED_TRACE(kept);
    auto page = load(source);
    page->variable("x")->set_value("X");
    // The file can be shortened while the template has it open because it is shared for writing.
    // The parsed offsets stay those of the full source.
    std::filesystem::resize_file(host("page.html"), kept);
    EXPECT_NE("<no exception>", failure_text<html_template_engine::exception>([&] { page->render(on_drive("out.html")); }));
    // What was written before the failure stays for the caller to delete.
    ASSERT_TRUE(std::filesystem::exists(host("out.html")));
    const std::string partial = read("out.html");
    // How much was written before the failure is left open, even nothing at all, but it must be
    // the beginning of the correct page and shorter than the whole.
    EXPECT_EQ(full.substr(0, partial.size()), partial);
    EXPECT_LT(partial.size(), full.size());
  }
  // Text after the last tag is copied up to the file's end as it is when rendering starts.
  auto page = load(source);
  std::filesystem::resize_file(host("page.html"), source.size() - 2);
  // Losing the final "nd" is no failure, since no tag follows and no stored offset is missed. The
  // template was loaded afresh, so x is empty and no X appears between the two long texts.
  EXPECT_EQ(head + std::string(20000, 't') + "bodye", render(*page));
}

TEST_F(TemplateRender, OutputThatCannotBeOpenedFails) {
  auto page = load("x");
  // The folder in the path does not exist, so the output file cannot be created. The error comes
  // from the file layer as a utils_exception rather than from the engine.
  const std::string text = failure_text<utils::utils_exception>([&] { page->render(on_drive("missing\\out.html")); });
  EXPECT_EQ(0u, text.rfind("Open file", 0)) << text;
}

}  // namespace
