// HTML form scanner for the identity-provider sign-in page.
#pragma once
// The HTML form scanner of the identity-provider sign-in: it finds FORM elements in a page and
// collects their INPUT fields as request parameters. It knows tags, attributes with or without
// quotes and the five basic character entities, nothing else (no comments, scripts or nesting
// rules). Positions are byte offsets into the page; the page is not decoded from any character set.

#include "client/transport/request_arg.h"

#include <cstddef>
#include <list>
#include <map>
#include <string>

namespace vfs_quillmere::transport::https {

// One form: its fields in page order (name, value, flag 0, kind 1) and the position just after the
// "<" of its closing tag (std::string::npos when the page ended first).
struct html_form {
    request_args fields;
    std::size_t end_position = std::string::npos;
};

// One tag: its name and its attribute names with the letters a-z upper-cased; values as written,
// entities decoded.
struct html_tag {
    std::string name;
    std::map<std::string, std::string> attributes;

    // The value of an attribute (name given upper-cased), empty text when missing.
    std::string attribute(const std::string& name) const;
};

// One token of a tag and the position at which the next one starts (npos: the tag or the page has
// ended).
struct html_token {
    std::string text;
    std::size_t next = std::string::npos;
};

// Every form of the page, in page order.
std::list<html_form> parse_html_forms(const std::string& page);

// The fields from position up to the next "/FORM" tag. An INPUT whose TYPE is exactly "submit" is
// left out.
html_form parse_html_form(const std::string& page, std::size_t position);

// The tag that starts at position (just after its "<").
html_tag parse_html_tag(const std::string& page, std::size_t position);

// The next token: "=" alone, a quoted text, or a run up to ">", "=", a double quote or white space.
// ">" or the page's end give an empty token.
html_token next_html_token(const std::string& page, std::size_t position);

// "&lt;", "&gt;", "&amp;", "&quot;" and "&apos;" decoded in this order, each once.
std::string decode_html_entities(std::string text);

// The scanner reads the INPUT tags of a page at most twice over (plus 1 MiB) before it gives up
// with parser_exception: a page built to make every tag run to its end cannot make it quadratic.

} // namespace vfs_quillmere::transport::https
