// In-place JSON answer parser with a block allocator, and its conversion into the answer tree.
#pragma once
// The JSON answer parser. It works in place on the answer text (decoded escapes and string
// terminators are written into it; names and string values point into it) and cuts its nodes from
// a block allocator that is released in one sweep, so that listings of thousands of items cost no
// allocation per node. The grammar is lenient: commas and colons only separate, so a missing colon,
// repeated commas and a trailing comma are accepted.

#include "client/transport/request_response.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vfs_quillmere::transport {

enum json_type : std::int32_t {
    json_null = 0,
    json_object = 1,
    json_array = 2,
    json_string = 3,
    json_integer = 4,
    json_float = 5,
    json_bool = 6,
};

// One node of the parse tree.
struct json_value {
    json_value* parent;
    json_value* next_sibling;
    json_value* first_child;
    json_value* last_child;
    char* name;  // inside the answer text; null for array elements and the root
    json_type type;
    union {
        char* string_value;        // json_string: inside the answer text
        std::int64_t int_value;    // json_integer, and json_bool (0 or 1)
        float float_value;         // json_float
    };
};

// Hands out zero-filled nodes cut from blocks of block_size bytes; every block is freed at once by
// release() or the destructor, never node by node.
class json_block_allocator {
public:
    explicit json_block_allocator(std::size_t block_size = 1024);
    ~json_block_allocator();
    json_block_allocator(const json_block_allocator&) = delete;
    json_block_allocator& operator=(const json_block_allocator&) = delete;

    // A new zero-filled node, or null when no memory could be had.
    json_value* allocate();
    // Frees every block.
    void release();

private:
    struct block_header {
        std::size_t size;
        std::size_t used;
        char* start;
        block_header* next;
    };
    block_header* head_;
    std::size_t block_size_;
};

// Parses the zero-terminated, writable text. Answers the root, or null with *error set to a static
// description (null when the text held only white space). Containers nested deeper than
// max_answer_depth are refused.
json_value* json_parse(char* text, json_block_allocator& allocator, const char** error);

// The section of an object or array node: member names (empty for array elements), child
// containers as sections, scalars as variables (null members give none). parser_exception "Wrong
// type of json value" for any other node.
section_ptr json_value_to_section(const json_value* node, const std::string& name, const std::string& server_id,
                                  const std::string& server_address, int server_port);

// The whole answer as the root "response". An empty answer gives an empty root; an answer that does
// not parse throws parser_exception "Parsing of server response is failed", followed by ": " and
// the parser's description when there is one. The text is parsed in a copy of its own.
boost::shared_ptr<request_response> json_to_response_section(std::string answer, const std::string& server_id,
                                                             const std::string& server_address, int server_port);

} // namespace vfs_quillmere::transport
