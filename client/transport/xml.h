// XML request documents and the tag-format answer reader.
#pragma once
// XML documents sent as request bodies, and the tag-format answers of the identity-provider
// sign-in road.
//
// Tag answers: an element is a name between "<" and ">", closed by the same name between "</" and
// ">". An element whose next tag is its own closing tag is a variable whose value is the text
// between the two tags; an element that holds other elements is a section (text between child
// elements is ignored). A "<" or ">" inside a name or a value is written "\<" or "\>". There are
// no attributes, comments or declarations: everything between "<" and ">" is the name.

#include "client/transport/request_response.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <list>
#include <string>

namespace vfs_quillmere::transport {

// One node of a document to send: name, value and children in document order.
struct xml_node {
    xml_node() = default;
    xml_node(std::string name, std::string value) : name(std::move(name)), value(std::move(value)) {}

    std::string name;
    std::string value;
    std::list<boost::shared_ptr<xml_node>> children;
};

typedef boost::shared_ptr<xml_node> xml_node_ptr;

// The node as XML: "<name", then " value=\"...\"" (unescaped) when it has both a value and
// children, then either "/>" (no value, no children) or ">", the children (or the value up to its
// first zero byte with "&", "<" and ">" escaped as entities) and "</name>".
std::string render_xml_node(const xml_node& node);

// Writes a whole document: the XML declaration followed by the rendered root, without a line break.
class xml_maker {
public:
    explicit xml_maker(xml_node_ptr root);
    virtual ~xml_maker();

    std::string make() const;

private:
    xml_node_ptr root_;
};

namespace https {

// A tag found in a tag answer: positions of its "<" and ">", whether it closes an element, its name.
struct xml_tag {
    std::size_t open_position = 0;
    std::size_t close_position = 0;
    bool closing = false;
    std::string name;
};

// The position of the next delimiter at or after position that is not preceded by a backslash (a
// hit exactly at position is always taken). token_not_found_exception when there is none.
std::size_t find_unescaped(const std::string& text, const std::string& delimiter, std::size_t position,
                           const std::string& server_id);

// The next tag at or after position.
xml_tag find_xml_tag(const std::string& text, std::size_t position, const std::string& server_id);

// "\<" becomes "<", then "\>" becomes ">"; other backslashes stay.
std::string unescape_xml_text(std::string text);

// The variable made of an opening tag and the closing tag that follows it;
// open_close_tag_mismatch_exception when their names differ.
variable_ptr make_xml_variable(const std::string& text, const xml_tag& opening, const xml_tag& closing,
                               const std::string& server_id);

// The element opened by the given tag, up to its closing tag; *end receives the position after the
// closing tag's ">".
section_ptr parse_xml_element(const std::string& text, const xml_tag& opening, const std::string& server_id,
                              const std::string& server_address, int server_port, std::size_t* end);

// The whole answer: the first tag opens the root element, whose sections and variables become the
// root "response" (the root element's own name is dropped).
boost::shared_ptr<request_response> parse_xml_answer(const std::string& text, const std::string& server_id,
                                                     const std::string& server_address, int server_port);

} // namespace https

} // namespace vfs_quillmere::transport
