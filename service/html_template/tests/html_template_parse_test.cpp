// The template scanner: which bytes form tags, names, chunk boundaries, the tag length limit and
// the templates that fail to load.
#include "service/html_template/tests/template_test_support.h"

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/file_handle.h"
#include "utils/exceptions.h"

#include <stdexcept>

namespace {

using html_template_engine::item_already_exists_exception;
using html_template_engine::item_not_found_exception;
using template_test::failure_text;
using template_test::fills;

// Checks which byte sequences the scanner takes for tags and how the parsed tree answers lookups.
// A test writes a template source to a file, loads it, fills variables or blocks through the
// returned page and compares the rendered output byte for byte. Sources that must fail are judged
// by exception type and text instead. The page keeps its file open and reads the text between tags
// from it again while rendering, so it has to stay alive until the last render.
class TemplateParse : public TemplateFolder {};

// One source with its page. A name in values must exist after loading, because the lookup throws
// otherwise; not_variables holds spellings that must not resolve, such as " x " where the blanks
// were dropped.
struct golden_case {
  const char* label;
  std::string source;
  fills values;
  std::string expected;
  std::vector<std::string> not_variables;  // names that must not have become variables
};

TEST_F(TemplateParse, TagsNamesAndTextRenderByteForByte) {
  const std::vector<golden_case> cases = {
      {"no tags is an exact copy", "<p>a { b } % c %} {var d</p>\r\n\t", {}, "<p>a { b } % c %} {var d</p>\r\n\t", {}},
      {"two braces make text", "{{var%x%}", {}, "{{var%x%}", {"x"}},
      {"blank after the brace makes text", "{ var%x%}", {}, "{ var%x%}", {"x"}},
      {"breaking brace is not rescanned", "{var{var%x%}", {}, "{var{var%x%}", {"x"}},
      {"tags are case-sensitive", "{VAR%x%}", {}, "{VAR%x%}", {"x"}},
      {"plain variable", "<{var%x%}>", {{"x", "X"}}, "<X>", {}},
      {"blanks leave the name", "<{var% x %}>", {{"x", "X"}}, "<X>", {" x "}},
      {"tabs leave the name", "<{var%\tx \t%}>", {{"x", "X"}}, "<X>", {}},
      {"blanks inside a name", "{var% page title %}", {{"pagetitle", "T"}}, "T", {}},
      {"line breaks stay in a name", "{var%a\nb%}", {{"a\nb", "N"}}, "N", {"ab"}},
      {"text after a second percent is ignored", "{var%a%b%}", {{"a", "A"}}, "A", {"b", "a%b"}},
      {"a lone closing brace is the name", "({var%}%})", {{"}", "Z"}}, "(Z%})", {}},
      {"names are case-sensitive", "{var%X%}{var%x%}", {{"X", "1"}, {"x", "2"}}, "12", {}},
      {"an unset variable shows nothing", "[{var%x%}]", {}, "[]", {}},
      {"one name twice shows one value", "{var%x%}-{var%x%}", {{"x", "7"}}, "7-7", {}},
      {"unfinished tag at the end is text", "abc{var%x", {}, "abc{var%x", {"x"}},
      {"unfinished tag before its end brace is text", "abc{var%x%", {}, "abc{var%x%", {"x"}},
      {"block tags are removed", "a{block%b%}b{endblock%b%}c", {}, "abc", {}},
      {"if tags are removed", "a{if%\"1\"%}b{endif%%}c", {}, "abc", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto page = load(c.source);
    for (const auto& [name, value] : c.values) page->variable(name)->set_value(value);
    for (const auto& name : c.not_variables)
      EXPECT_EQ("Variable not found", failure_text<item_not_found_exception>([&] { page->variable(name); }));
    EXPECT_EQ(c.expected, render(*page));
  }
}

// The scanner reads 8096 bytes at a time, and a block's body is read from where its tag ends:
// tags starting anywhere around a chunk's end are still recognised.
TEST_F(TemplateParse, TagsAcrossTheChunkBoundary) {
  const std::string tag = "{var%name%}";
  // The tag is 11 bytes long and the first chunk holds offsets 0 to 8095. Start 8085 puts its last
  // byte exactly at the chunk's end, 8090 leaves six bytes in the first chunk, 8095 only the
  // brace, and 8096 opens the second chunk. 16190 and 16191 do the same around the second
  // boundary.
  for (std::size_t start : {8084u, 8085u, 8090u, 8094u, 8095u, 8096u, 8097u, 16190u, 16191u}) {
    SCOPED_TRACE(start);
    const std::string before(start, 'a');
    auto page = load(before + tag + "tail");
    page->variable("name")->set_value("V");
    EXPECT_EQ(before + "V" + "tail", render(*page));
  }
  // Inside a block whose body starts at an odd offset, and a block tag straddling the boundary.
  for (std::size_t body : {8090u, 8093u, 8095u}) {
    SCOPED_TRACE(body);
    const std::string lead(13, 'x');
    // The body begins at offset 25, after 13 bytes of lead and a 12-byte tag, and its chunks count
    // from there. With 8090, 8093 or 8095 filler bytes the 8-byte variable tag therefore crosses
    // the end of the body's first chunk.
    const std::string filler(body, 'b');
    auto page = load(lead + "{block%row%}" + filler + "{var%v%}|{endblock%row%}" + std::string(8080, 'c') +
                     "{block%second%}!{endblock%%}end");
    auto rows = page->block("row");
    rows->get(0)->variable("v")->set_value("0");
    rows->add()->variable("v")->set_value("1");
    // The filler appears once per instance, since each one copies the body text from the template
    // file again.
    EXPECT_EQ(lead + filler + "0|" + filler + "1|" + std::string(8080, 'c') + "!end", render(*page));
  }
}

TEST_F(TemplateParse, TagsUpTo256BytesLoad) {
  // The fixed parts "{var%" and "%}" take 7 bytes, so a 256-byte tag carries a 249-byte name.
  const auto tag_of = [](std::size_t length) { return "{var%" + std::string(length - 7, 'n') + "%}"; };
  for (std::size_t before : {0u, 8000u}) {  // the second one straddles the chunk boundary
    SCOPED_TRACE(before);
    auto page = load(std::string(before, '.') + tag_of(256) + "!");
    page->variable(std::string(249, 'n'))->set_value("ok");
    EXPECT_EQ(std::string(before, '.') + "ok!", render(*page));

    // One byte over the limit throws an engine exception whose text is empty. The empty string
    // here does not mean success: failure_text gives "<no exception>" when nothing was thrown.
    EXPECT_EQ("", failure_text<html_template_engine::exception>([&] { load(std::string(before, '.') + tag_of(257)); }));
  }
  // A candidate that never closes fails once it passes the limit, but not before.
  EXPECT_EQ("", failure_text<html_template_engine::exception>([&] { load("{var%" + std::string(300, 'x')); }));
  // 5 + 251 bytes make exactly 256, still within the limit, so the unfinished candidate is kept as
  // text. The 305 bytes above exceed it and fail even though no end of the tag was seen.
  auto page = load("{var%" + std::string(251, 'x'));
  EXPECT_EQ("{var%" + std::string(251, 'x'), render(*page));
}

TEST_F(TemplateParse, BlockNamesPerNode) {
  EXPECT_EQ("Block already exist", failure_text<item_already_exists_exception>([&] {
              load("{block%rows%}a{endblock%%}{block%rows%}b{endblock%%}");
            }));
  // Blanks are removed before names are compared, so "{block% in %}" collides with "{block%in%}"
  // inside the same parent.
  EXPECT_EQ("Block already exist", failure_text<item_already_exists_exception>([&] {
              load("{block%outer%}{block%in%}{endblock%%}{block% in %}{endblock%%}{endblock%%}");
            }));
  // The same name in two different blocks, and in a block and the root, are different elements.
  auto page = load("{var%x%}{block%a%}{block%in%}1{var%x%}{endblock%%}{endblock%%}{block%b%}{block%in%}2{endblock%%}"
                   "{endblock%%}");
  // Both variables are called x, but one belongs to the root and the other to the block "in" of
  // "a"; setting one must leave the other alone. The "in" of "b" has only its text, 2.
  page->variable("x")->set_value("root");
  page->block("a")->get(0)->block("in")->get(0)->variable("x")->set_value("inner");
  EXPECT_EQ("root1inner2", render(*page));
}

// The check function is bound to one exception type, so a case fixes the type as well as the text.
struct failure_case {
  const char* label;
  std::string source;
  std::function<std::string(const std::function<void()>&)> check;
  std::string expected;
};

TEST_F(TemplateParse, TemplatesThatFailToLoad) {
  const auto engine = failure_text<html_template_engine::exception>;
  const auto invalid = failure_text<std::invalid_argument>;
  // The text of std::out_of_range comes from the standard library and differs between
  // implementations, so it is reduced to a fixed string and only the type counts.
  const auto range = [](const std::function<void()>& action) {
    return failure_text<std::out_of_range>(action) == "<no exception>" ? "<no exception>" : "out of range";
  };
  // A comparison needs something before its operator and "!" something after it; otherwise parsing
  // throws std::out_of_range. A missing right operand, as in "a=", is accepted and compares as
  // empty. An expression that is empty or only blanks is refused with std::invalid_argument.
  const std::vector<failure_case> cases = {
      {"closing block tag at top level", "a{endblock%a%}b", engine, "Can't get element position"},
      {"closing if tag at top level", "{block%a%}{endblock%%}{endif%%}", engine, "Can't get element position"},
      {"empty expression", "{if%%}x{endif%%}", invalid, "Invalid expression"},
      {"blank expression", "{if% \t %}x{endif%%}", invalid, "Invalid expression"},
      {"no left operand of equals", "{if%=x%}x{endif%%}", range, "out of range"},
      {"no left operand of differs", "{if%!=x%}x{endif%%}", range, "out of range"},
      {"a lone not", "{if%!%}x{endif%%}", range, "out of range"},
      {"no left operand of less", "{if%<\"1\"%}x{endif%%}", range, "out of range"},
      {"a failure deep inside blocks", "{block%a%}{if%b%}{endif%%}{block%c%}{if%%}{endif%%}{endblock%%}{endblock%%}",
       invalid, "Invalid expression"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write("bad.html", c.source);
    EXPECT_EQ(c.expected, c.check([&] { html_template_engine::load_template(on_drive("bad.html")); }));
  }
}

TEST_F(TemplateParse, MissingTemplateFileFailsToOpen) {
  const std::string text = failure_text<utils::item_not_found_exception>(
      [&] { html_template_engine::load_template(on_drive("absent.html")); });
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(0u, text.rfind("Open file", 0)) << text;
}

// The template keeps its file open, shared for reading and writing only, while it lives; a load
// that fails keeps nothing open.
TEST_F(TemplateParse, TemplateHoldsItsFileOpenWhileItLives) {
  auto page = load("{var%x%}");
  EXPECT_FALSE(::DeleteFileW(on_drive("page.html").c_str()));
  // The error code must be read right after the failed delete, before another system call can
  // replace it.
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), ::GetLastError());
  qm_test::write_file(host("page.html"), "{var%x%}{var%y%}");  // others may still write to it
  // Dropping the only reference destroys the template and closes its file, after which deletion
  // succeeds.
  page.reset();
  EXPECT_TRUE(::DeleteFileW(on_drive("page.html").c_str()));

  // The second "a" is also left unclosed, but that alone is no error; the repeated name is what
  // makes the load throw.
  write("bad.html", "{block%a%}{endblock%%}{block%a%}");
  EXPECT_THROW(html_template_engine::load_template(on_drive("bad.html")), item_already_exists_exception);
  EXPECT_TRUE(::DeleteFileW(on_drive("bad.html").c_str()));
}

TEST_F(TemplateParse, ClosingTagsCloseWhateverIsOpen) {
  // Neither the kind nor the name of a closing tag is checked.
  EXPECT_EQ("A[]Z", render_text("A{block%b%}[{var%v%}]{endif%%}Z"));
  // The if-block is hidden because v is empty, yet its end is still found although an endblock tag
  // with a different name closes it.
  EXPECT_EQ("AZ", render_text("A{if%v%}[hidden]{endblock%whatever%}Z"));
  auto page = load("A{block%b%}[{var%v%}]{endif%%}Z");
  page->block("b")->get(0)->variable("v")->set_value("1");
  page->block("b")->add()->variable("v")->set_value("2");
  EXPECT_EQ("A[1][2]Z", render(*page));
}

}  // namespace
