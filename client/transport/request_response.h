// The answer tree read by name: sections, variables and the strict integer readers.
#pragma once
// The answer tree: every answer of the service reaches the rest of the library as a root section
// named "response" holding named child sections and named text variables, read by name. JSON
// arrays become sections whose children are the array's entries (with empty names).

#include "client/transport/exceptions.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>

namespace vfs_quillmere::transport {

// The deepest nesting of sections an answer may have. The answer parsers refuse deeper answers
// with a parser failure, so that hostile answers cannot exhaust the stack.
constexpr int max_answer_depth = 512;

// One leaf of the answer tree: a name and its value text.
class request_response_variable {
public:
    request_response_variable(std::string name, std::string value);

    const std::string& get_name() const { return name_; }
    // A copy of the value text.
    std::string get_value() const { return value_; }
    const std::string& value() const { return value_; }

private:
    std::string name_;
    std::string value_;
};

class request_response_section;
typedef boost::shared_ptr<request_response_section> section_ptr;
typedef boost::shared_ptr<request_response_variable> variable_ptr;
typedef std::list<section_ptr> section_list;
typedef std::list<variable_ptr> variable_list;

// One node of the answer tree. The server identifier, address and port of the transfer that
// brought the answer are copied into every section of the tree.
class request_response_section {
public:
    request_response_section(std::string name, section_list sections, variable_list variables,
                             std::string server_id, std::string server_address, int server_port);
    virtual ~request_response_section();

    const std::string& get_name() const { return name_; }
    const section_list& get_sections() const { return sections_; }
    const variable_list& get_variables() const { return variables_; }
    // The "ServerID" answer header of the transfer, empty when it gave none.
    const std::string& get_server_id() const { return server_id_; }
    // The IP address that answered, empty when unknown.
    const std::string& get_server_address() const { return server_address_; }
    // The port that answered, 0 when unknown.
    int get_server_port() const { return server_port_; }

    // The first child section of that exact name; transport::item_not_found_exception when none.
    section_ptr get_section(const std::string& name) const;
    // The first variable of that exact name; transport::item_not_found_exception when none.
    variable_ptr get_variable(const std::string& name) const;
    // A copy of the value text of the named variable (as get_variable).
    std::string get_value(const std::string& name) const;

private:
    std::string name_;
    section_list sections_;
    variable_list variables_;
    std::string server_id_;
    std::string server_address_;
    int server_port_;
};

// The root of an answer, always named "response".
class request_response : public request_response_section {
public:
    request_response(section_list sections, variable_list variables, std::string server_id,
                     std::string server_address, int server_port);
    // Takes the given section's child sections and variables.
    request_response(const request_response_section& section, std::string server_id, std::string server_address,
                     int server_port);
    ~request_response() override;
};

typedef boost::shared_ptr<request_response> response_ptr;

// The named variable converted strictly to int / 64-bit int: an optional sign and decimal digits,
// within range; anything else throws boost::bad_lexical_cast. A missing variable throws
// transport::item_not_found_exception.
int get_response_int(const request_response_section& section, const std::string& name);
std::int64_t get_response_int64(const request_response_section& section, const std::string& name);
int get_response_int(const section_ptr& section, const std::string& name);
std::int64_t get_response_int64(const section_ptr& section, const std::string& name);

// The named variable as a flag: false for "False" in any letter case and for "0", true for every
// other text (an empty one too). A missing variable throws transport::item_not_found_exception.
bool get_response_bool(const request_response_section& section, const std::string& name);
bool get_response_bool(const section_ptr& section, const std::string& name);

} // namespace vfs_quillmere::transport
