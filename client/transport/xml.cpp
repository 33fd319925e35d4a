// XML document writer and tag-format answer reader.
#include "client/transport/xml.h"

#include "client/transport/text_replace.h"

#include <cstring>

namespace vfs_quillmere::transport {

// Writes a node and its children recursively. A value next to children becomes an attribute, a
// value alone becomes escaped text, and a node with neither closes itself: name a with value 1<2
// gives <a>1&lt;2</a>, and without a value <a/>.
std::string render_xml_node(const xml_node& node) {
    std::string out = "<" + node.name;
    if (!node.value.empty() && !node.children.empty())
        out += " value=\"" + node.value + "\"";
    const bool closes = !node.children.empty() || !node.value.empty();
    if (!closes)
        return out + "/>";
    out += ">";
    if (!node.children.empty()) {
        for (const xml_node_ptr& child : node.children)
            if (child)
                out += render_xml_node(*child);
    } else {
        // The text ends at the first zero byte, even if the string goes on after it.
        const std::size_t length = std::strlen(node.value.c_str());
        for (std::size_t i = 0; i < length; ++i) {
            const char c = node.value[i];
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else
                out += c;
        }
    }
    return out + "</" + node.name + ">";
}

xml_maker::xml_maker(xml_node_ptr root) : root_(std::move(root)) {}

xml_maker::~xml_maker() = default;

std::string xml_maker::make() const {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    if (root_)
        out += render_xml_node(*root_);
    return out;
}

namespace https {

// Finds the next delimiter that has no backslash before it, or throws. In a\>b> a search for >
// from 0 passes over the hit at 2 and answers 4. A hit exactly at the start position counts
// without a look back, which also avoids reading before the text.
std::size_t find_unescaped(const std::string& text, const std::string& delimiter, std::size_t position,
                           const std::string& server_id) {
    std::size_t hit = text.find(delimiter, position);
    while (hit != std::string::npos && hit != position && text[hit - 1] == '\\')
        hit = text.find(delimiter, hit + 1);
    if (hit == std::string::npos)
        throw token_not_found_exception(delimiter, static_cast<int>(position), text, server_id);
    return hit;
}

xml_tag find_xml_tag(const std::string& text, std::size_t position, const std::string& server_id) {
    xml_tag tag;
    tag.open_position = find_unescaped(text, "<", position, server_id);
    tag.close_position = find_unescaped(text, ">", tag.open_position, server_id);
    if (tag.close_position - tag.open_position > 1 && text[tag.open_position + 1] == '/') {
        tag.closing = true;
        tag.name = text.substr(tag.open_position + 2, tag.close_position - tag.open_position - 2);
    } else {
        tag.name = text.substr(tag.open_position + 1, tag.close_position - tag.open_position - 1);
    }
    return tag;
}

// Undoes only the backslash forms that find_unescaped() passes over. Entities such as &amp; stay
// as they are, so this does not reverse render_xml_node().
std::string unescape_xml_text(std::string text) {
    replace_all_count(text, "\\<", "<");
    replace_all_count(text, "\\>", ">");
    return text;
}

namespace {

[[noreturn]] void throw_mismatch(const std::string& text, const xml_tag& opening, const xml_tag& closing,
                                 const std::string& server_id) {
    throw open_close_tag_mismatch_exception(opening.name, closing.name, static_cast<int>(opening.open_position),
                                            static_cast<int>(closing.open_position), text, server_id);
}

// Reads the content of an element whose opening tag is already found, up to its own closing tag.
// Text between child elements is ignored.
section_ptr parse_element(const std::string& text, const xml_tag& opening, const std::string& server_id,
                          const std::string& server_address, int server_port, std::size_t* end, int depth) {
    // Each nested section is one more recursive call, so the limit bounds the stack that an answer
    // can use.
    if (depth > max_answer_depth)
        throw parser_exception("Parsing of server response is failed: elements are nested too deeply");
    section_list sections;
    variable_list variables;
    std::size_t position = opening.close_position + 1;
    for (;;) {
        const xml_tag tag = find_xml_tag(text, position, server_id);
        if (tag.closing) {
            if (tag.name != opening.name)
                throw_mismatch(text, opening, tag, server_id);
            if (end)
                *end = tag.close_position + 1;
            return section_ptr(new request_response_section(unescape_xml_text(opening.name), std::move(sections),
                                                            std::move(variables), server_id, server_address,
                                                            server_port));
        }
        // The tag after an opening one decides its kind. In <r><a>1</a><s><b>2</b></s></r> a
        // closing tag follows a, making it a variable, while b follows s, making it a section. An
        // empty child is thus a variable with an empty value.
        const xml_tag next = find_xml_tag(text, tag.close_position + 1, server_id);
        if (next.closing) {
            variables.push_back(make_xml_variable(text, tag, next, server_id));
            position = next.close_position + 1;
        } else {
            // The nested call starts again right behind this tag, so the tag seen ahead is read
            // once more there. It moves position past the child's closing tag.
            sections.push_back(
                parse_element(text, tag, server_id, server_address, server_port, &position, depth + 1));
        }
    }
}

} // namespace

// The names are compared as they stand in the text and unescaped only for the result, as is the
// value.
variable_ptr make_xml_variable(const std::string& text, const xml_tag& opening, const xml_tag& closing,
                               const std::string& server_id) {
    if (opening.name != closing.name)
        throw_mismatch(text, opening, closing, server_id);
    const std::size_t from = opening.close_position + 1;
    std::string value;
    // With nothing between the tags the value stays empty.
    if (from < text.size() && closing.open_position > from)
        value = text.substr(from, closing.open_position - from);
    return variable_ptr(new request_response_variable(unescape_xml_text(opening.name), unescape_xml_text(value)));
}

section_ptr parse_xml_element(const std::string& text, const xml_tag& opening, const std::string& server_id,
                              const std::string& server_address, int server_port, std::size_t* end) {
    // The root counts as depth 1.
    return parse_element(text, opening, server_id, server_address, server_port, end, 1);
}

boost::shared_ptr<request_response> parse_xml_answer(const std::string& text, const std::string& server_id,
                                                     const std::string& server_address, int server_port) {
    // The first tag in the text is taken as the root, and what follows its closing tag is not
    // looked at. A root without children gives an empty section, not a variable.
    const xml_tag root = find_xml_tag(text, 0, server_id);
    std::size_t end = 0;
    const section_ptr element = parse_xml_element(text, root, server_id, server_address, server_port, &end);
    return boost::shared_ptr<request_response>(
        new request_response(*element, server_id, server_address, server_port));
}

} // namespace https

} // namespace vfs_quillmere::transport
