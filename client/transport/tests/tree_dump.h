// One-line dump of an answer tree for whole-tree comparisons in tests.
#pragma once
// Writes an answer tree as one line so that tests can compare whole trees: a section is its name
// followed by braces holding its variables (name=value;) and then its child sections.

#include "client/transport/request_response.h"

#include <string>

namespace transport_test {

inline std::string dump(const vfs_quillmere::transport::request_response_section& section) {
    std::string out = section.get_name() + "{";
    for (const auto& variable : section.get_variables())
        out += variable->get_name() + "=" + variable->value() + ";";
    for (const auto& child : section.get_sections())
        out += dump(*child);
    return out + "}";
}

} // namespace transport_test
