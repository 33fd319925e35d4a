// HTML form scanner: tags, tokens, entities and forms.
#include "client/transport/html_form.h"

#include "client/transport/exceptions.h"
#include "client/transport/text_replace.h"

namespace vfs_quillmere::transport::https {

namespace {

const char* const white_space = "\r\n\t ";
const char* const token_stops = ">=\"\r\n\t ";

// How many bytes the INPUT tags of a page may make the scanner read.
std::size_t scan_budget(const std::string& page) { return 2 * page.size() + (std::size_t(1) << 20); }

std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The name of the tag at position, upper-cased, when it is short enough to be FORM, /FORM or INPUT;
// an empty text otherwise. Entities decode to none of the letters or the slash of those names, so
// a name holding "&" is none of them either. Reads only a few bytes past the white space, so that a
// page of unclosed tags costs one pass.
std::string short_tag_name(const std::string& page, std::size_t position) {
    const std::size_t longest = 5;
    std::size_t begin = page.find_first_not_of(white_space, position);
    if (begin == std::string::npos)
        return std::string();
    const char* stops = token_stops;
    if (page[begin] == '"') {
        ++begin;
        stops = "\"";
    }
    std::size_t length = 0;
    for (; begin + length < page.size() && length <= longest; ++length) {
        const char c = page[begin + length];
        if (std::char_traits<char>::find(stops, std::char_traits<char>::length(stops), c))
            break;
        if (c == '&')
            return std::string();
    }
    if (length > longest)
        return std::string();
    return upper_ascii(page.substr(begin, length));
}

// next_html_token, also answering the position just past the last byte it examined.
html_token read_token(const std::string& page, std::size_t position, std::size_t* examined) {
    html_token token;
    const std::size_t begin = page.find_first_not_of(white_space, position);
    if (begin == std::string::npos) {
        *examined = page.size();
        return token;
    }
    *examined = begin + 1;
    if (page[begin] == '>')
        return token;
    if (page[begin] == '=') {
        token.text.assign(1, '=');
        token.next = begin + 1;
        return token;
    }
    if (page[begin] == '"') {
        const std::size_t close = page.find('"', begin + 1);
        if (close == std::string::npos) {
            token.text = decode_html_entities(page.substr(begin + 1));
            *examined = page.size();
        } else {
            token.text = decode_html_entities(page.substr(begin + 1, close - begin - 1));
            token.next = close + 1;
            *examined = close + 1;
        }
        return token;
    }
    const std::size_t end = page.find_first_of(token_stops, begin);
    if (end == std::string::npos) {
        token.text = decode_html_entities(page.substr(begin));
        *examined = page.size();
    } else {
        token.text = decode_html_entities(page.substr(begin, end - begin));
        token.next = end;
        *examined = end + 1;
    }
    return token;
}

// parse_html_tag, also answering the position just past the last byte it examined; it stops
// early once it has examined more than `limit` bytes (the caller then refuses the page).
html_tag parse_tag(const std::string& page, std::size_t position, std::size_t* examined,
                   std::size_t limit = std::string::npos) {
    html_tag tag;
    html_token token = read_token(page, position, examined);
    tag.name = upper_ascii(token.text);
    std::string last_name;
    std::size_t next = token.next;
    while (next != std::string::npos && *examined - position <= limit) {
        token = read_token(page, next, examined);
        if (token.text == "=") {
            const html_token value = read_token(page, token.next, examined);
            tag.attributes[upper_ascii(last_name)] = value.text;
            next = value.next;
        } else if (token.text == "/") {
            next = token.next;
        } else if (!token.text.empty()) {
            last_name = token.text;
            tag.attributes[upper_ascii(token.text)] = std::string();
            next = token.next;
        } else {
            break;
        }
    }
    return tag;
}

html_form parse_form(const std::string& page, std::size_t position, std::size_t* budget) {
    html_form form;
    for (;;) {
        const std::size_t open = page.find('<', position);
        if (open == std::string::npos) {
            form.end_position = std::string::npos;
            return form;
        }
        position = open + 1;
        const std::string name = short_tag_name(page, position);
        if (name == "INPUT") {
            std::size_t examined = position;
            const html_tag tag = parse_tag(page, position, &examined, *budget);
            const std::size_t cost = examined - position + 1;
            if (cost > *budget)
                throw parser_exception("HTML page is too complex to read its forms");
            *budget -= cost;
            if (tag.attribute("TYPE") != "submit")
                form.fields.push_back(request_arg_ptr(
                    new request_arg(tag.attribute("NAME"), tag.attribute("VALUE"), false, request_arg::kind_text)));
        } else if (name == "/FORM") {
            form.end_position = position;
            return form;
        }
    }
}

} // namespace

std::string html_tag::attribute(const std::string& name) const {
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::string() : found->second;
}

std::list<html_form> parse_html_forms(const std::string& page) {
    std::list<html_form> forms;
    std::size_t budget = scan_budget(page);
    std::size_t position = 0;
    for (;;) {
        const std::size_t open = page.find('<', position);
        if (open == std::string::npos)
            break;
        position = open + 1;
        if (short_tag_name(page, position) != "FORM")
            continue;
        forms.push_back(parse_form(page, position, &budget));
        position = forms.back().end_position;
        if (position == std::string::npos)
            break;
    }
    return forms;
}

html_form parse_html_form(const std::string& page, std::size_t position) {
    std::size_t budget = scan_budget(page);
    return parse_form(page, position, &budget);
}

html_tag parse_html_tag(const std::string& page, std::size_t position) {
    std::size_t examined = position;
    return parse_tag(page, position, &examined);
}

html_token next_html_token(const std::string& page, std::size_t position) {
    std::size_t examined = position;
    return read_token(page, position, &examined);
}

std::string decode_html_entities(std::string text) {
    // Most tokens hold no entity; five passes over each would be the scanner's main cost.
    if (text.find('&') == std::string::npos)
        return text;
    replace_all_count(text, "&lt;", "<");
    replace_all_count(text, "&gt;", ">");
    replace_all_count(text, "&amp;", "&");
    replace_all_count(text, "&quot;", "\"");
    replace_all_count(text, "&apos;", "'");
    return text;
}

} // namespace vfs_quillmere::transport::https
