// Answer tree nodes and their readers.
#include "client/transport/request_response.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>

namespace vfs_quillmere::transport {

request_response_variable::request_response_variable(std::string name, std::string value)
    : name_(std::move(name)), value_(std::move(value)) {}

request_response_section::request_response_section(std::string name, section_list sections,
                                                   variable_list variables, std::string server_id,
                                                   std::string server_address, int server_port)
    : name_(std::move(name)), sections_(std::move(sections)), variables_(std::move(variables)),
      server_id_(std::move(server_id)), server_address_(std::move(server_address)), server_port_(server_port) {}

request_response_section::~request_response_section() = default;

// Searches in list order and skips null entries. Among sections of the same name only the first
// can be reached, so the entries of a JSON array, whose names are empty, have to be walked through
// get_sections.
section_ptr request_response_section::get_section(const std::string& name) const {
    for (const section_ptr& section : sections_)
        if (section && section->get_name() == name)
            return section;
    // The exception carries the server identifier along with the name, so a missing item can be
    // traced to the server that answered.
    throw item_not_found_exception(name, server_id_);
}

variable_ptr request_response_section::get_variable(const std::string& name) const {
    for (const variable_ptr& variable : variables_)
        if (variable && variable->get_name() == name)
            return variable;
    throw item_not_found_exception(name, server_id_);
}

std::string request_response_section::get_value(const std::string& name) const {
    return get_variable(name)->get_value();
}

request_response::request_response(section_list sections, variable_list variables, std::string server_id,
                                   std::string server_address, int server_port)
    : request_response_section("response", std::move(sections), std::move(variables), std::move(server_id),
                               std::move(server_address), server_port) {}

// The lists are copied but their entries are shared pointers, so both trees hold the same
// children. Only this root takes the new server identifier, address and port; the child sections
// keep those they were built with.
request_response::request_response(const request_response_section& section, std::string server_id,
                                   std::string server_address, int server_port)
    : request_response_section("response", section.get_sections(), section.get_variables(), std::move(server_id),
                               std::move(server_address), server_port) {}

request_response::~request_response() = default;

// The whole text has to be a number in range: "2147483648" throws here but is read by the 64-bit
// reader, and an empty text or "5 " throws in both.
int get_response_int(const request_response_section& section, const std::string& name) {
    return boost::lexical_cast<int>(section.get_variable(name)->value());
}

std::int64_t get_response_int64(const request_response_section& section, const std::string& name) {
    return boost::lexical_cast<std::int64_t>(section.get_variable(name)->value());
}

// The pointer is dereferenced without a check, so it must not be null; a section from get_section
// never is.
int get_response_int(const section_ptr& section, const std::string& name) {
    return get_response_int(*section, name);
}

std::int64_t get_response_int64(const section_ptr& section, const std::string& name) {
    return get_response_int64(*section, name);
}

bool get_response_bool(const request_response_section& section, const std::string& name) {
    // The reference stays valid after the temporary pointer is gone, because the section's list
    // still owns the variable.
    const std::string& text = section.get_variable(name)->value();
    // Only the spelling counts, not the numeric value: "FALSE" and "0" give false, while "00",
    // "no" and the empty text give true.
    return !(boost::iequals(text, "False") || text == "0");
}

bool get_response_bool(const section_ptr& section, const std::string& name) { return get_response_bool(*section, name); }

} // namespace vfs_quillmere::transport
