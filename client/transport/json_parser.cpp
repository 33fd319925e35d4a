// JSON answer parser and its conversion into answer sections.
#include "client/transport/json_parser.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <new>
#include <sstream>

namespace vfs_quillmere::transport {

// Turns the JSON text of a server answer into a tree of sections and variables.
// json_to_response_section drives the work: it owns a copy of the text, json_parse links nodes
// over that copy, and value_to_section walks the nodes recursively to build the sections. The
// nodes live in a json_block_allocator while their names and strings point into the text, so both
// must outlive any use of the nodes. A parse error travels up as a static description and is
// raised there as parser_exception.
json_block_allocator::json_block_allocator(std::size_t block_size) : head_(nullptr), block_size_(block_size) {}

json_block_allocator::~json_block_allocator() { release(); }

// Nodes are cut one after another from the newest block; when the next one does not fit, a new
// block goes to the front of the list. With 8-byte pointers a header takes 32 bytes and a node 56,
// so a 1024-byte block holds 17 nodes.
json_value* json_block_allocator::allocate() {
    const std::size_t node_size = sizeof(json_value);
    if (!head_ || head_->used + node_size > head_->size) {
        std::size_t size = block_size_;
        // A block size too small for the header and one node is raised to fit both, so a fresh
        // block can serve at least the node that caused it.
        if (size < sizeof(block_header) + node_size)
            size = sizeof(block_header) + node_size;
        void* memory = std::malloc(size);
        if (!memory)
            return nullptr;
        block_header* block = static_cast<block_header*>(memory);
        block->size = size;
        // The header sits at the start of its own block, so the first node begins right after it.
        block->used = sizeof(block_header);
        block->start = static_cast<char*>(memory);
        block->next = head_;
        head_ = block;
    }
    char* place = head_->start + head_->used;
    head_->used += node_size;
    // The parser relies on the zeros: a new node has no parent, children, sibling or name until
    // they are set.
    std::memset(place, 0, node_size);
    return new (place) json_value();
}

// Nodes handed out before this call become invalid. The list ends empty, so a second call does
// nothing and allocate() starts again with a new block.
void json_block_allocator::release() {
    while (head_) {
        // The header lies inside the memory about to be freed, so the link to the next block must
        // be read first.
        block_header* next = head_->next;
        std::free(head_->start);
        head_ = next;
    }
}

namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The terminating zero counts as an end, which keeps the number scan in json_parse from running
// past the text.
bool is_number_end(char c) {
    return c == 0 || is_white_space(c) || c == ',' || c == ']' || c == '}';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An optional sign and decimal digits; the value wraps modulo 2^64. False when the digits do not
// reach the end of the token.
bool read_integer(const char* first, const char* last, std::int64_t* out) {
    bool negative = false;
    if (first != last) {
        if (*first == '-') {
            negative = true;
            ++first;
        } else if (*first == '+') {
            ++first;
        }
    }
    // The sum is unsigned because signed overflow is undefined. For "-42" it reaches 42, then 0 -
    // 42 wraps to 2^64 - 42, which converts to -42.
    std::uint64_t value = 0;
    for (; first != last && is_digit(*first); ++first)
        value = value * 10 + static_cast<std::uint64_t>(*first - '0');
    if (negative)
        value = 0 - value;
    *out = static_cast<std::int64_t>(value);
    return first == last;
}

// Single precision throughout: sign, integer digits, fraction digits weighted 0.1, 0.01, ..., and
// an exponent applied as one division or multiplication by a power of ten built by repeated
// multiplication. False when the reading does not reach the end of the token.
bool read_float(const char* first, const char* last, float* out) {
    // Worked through for "-2.5e2": the integer digits give 2, the fraction adds 5 * 0.1 for 2.5,
    // the sign makes it -2.5, and the exponent 2 builds the power 100, so the result is -250.
    float sign = 1.0f;
    if (first != last) {
        if (*first == '-') {
            sign = -1.0f;
            ++first;
        } else if (*first == '+') {
            ++first;
        }
    }
    float result = 0.0f;
    for (; first != last && is_digit(*first); ++first)
        result = 10.0f * result + static_cast<float>(*first - '0');
    if (first != last && *first == '.') {
        ++first;
        float weight = 0.1f;
        for (; first != last && is_digit(*first); ++first) {
            result += static_cast<float>(*first - '0') * weight;
            weight *= 0.1f;
        }
    }
    result *= sign;
    if (first != last && (*first == 'e' || *first == 'E')) {
        ++first;
        bool negative_exponent = false;
        if (first != last && *first == '-') {
            negative_exponent = true;
            ++first;
        } else if (first != last && *first == '+') {
            ++first;
        }
        // Past 10^39 a single-precision power is infinite anyway: the count is capped so that huge
        // exponents neither overflow nor loop for long.
        const std::int64_t exponent_cap = 1000;
        std::int64_t exponent = 0;
        for (; first != last && is_digit(*first); ++first) {
            exponent = exponent * 10 + (*first - '0');
            if (exponent > exponent_cap)
                exponent = exponent_cap;
        }
        if (exponent) {
            float power = 10.0f;
            // The power starts at 10, so an exponent of n needs n - 1 multiplications; the loop
            // stops early once the power is infinite, since more factors would not change it.
            for (; exponent > 1 && !std::isinf(power); --exponent)
                power *= 10.0f;
            if (negative_exponent)
                result /= power;
            else
                result *= power;
        }
    }
    *out = result;
    return first == last;
}

// last_child makes appending constant-time and keeps the children in document order. The child
// must be fresh, since its next_sibling is taken to be null already.
void append_child(json_value* parent, json_value* child) {
    child->parent = parent;
    if (parent->last_child)
        parent->last_child->next_sibling = child;
    else
        parent->first_child = child;
    parent->last_child = child;
}

// Writes the code point as UTF-8 in one, two or three bytes (surrogates one by one).
char* write_utf8(char* out, unsigned code_point) {
    // Example for the three-byte form: 0x20AC gives 0xE2, 0x82, 0xAC.
    if (code_point < 0x80) {
        *out++ = static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code_point >> 6));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | (code_point >> 12));
        *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

std::string float_text(float value) {
    std::ostringstream out;
    // The classic locale fixes the decimal point as "." without digit grouping, whatever the
    // global locale. The stream's default precision keeps six significant digits, so 1234567
    // becomes "1.23457e+06".
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

section_ptr value_to_section(const json_value* node, const std::string& name, const std::string& server_id,
                             const std::string& server_address, int server_port, int depth) {
    // The recursion below passes only objects and arrays, so this can fail only for the node given
    // by the outside caller.
    if (!node || (node->type != json_object && node->type != json_array))
        throw https::parser_exception("Wrong type of json value");
    // The root counts as depth 1, the same count json_parse keeps, so a tree it accepted passes
    // here too. The check bounds the recursion for trees built in another way.
    if (depth > max_answer_depth)
        throw https::parser_exception("Parsing of server response is failed: Nesting too deep");
    // Containers and scalars gather in separate lists: order is kept within each list, but not
    // between a section and a variable.
    section_list sections;
    variable_list variables;
    for (const json_value* child = node->first_child; child; child = child->next_sibling) {
        std::string child_name = child->name ? child->name : "";
        switch (child->type) {
        case json_object:
        case json_array:
            sections.push_back(
                value_to_section(child, child_name, server_id, server_address, server_port, depth + 1));
            break;
        case json_string:
            variables.push_back(variable_ptr(
                new request_response_variable(std::move(child_name), child->string_value ? child->string_value : "")));
            break;
        case json_integer:
            variables.push_back(
                variable_ptr(new request_response_variable(std::move(child_name), std::to_string(child->int_value))));
            break;
        case json_float:
            variables.push_back(
                variable_ptr(new request_response_variable(std::move(child_name), float_text(child->float_value))));
            break;
        case json_bool:
            variables.push_back(variable_ptr(
                new request_response_variable(std::move(child_name), child->int_value != 0 ? "true" : "false")));
            break;
        case json_null:
        default: break;
        }
    }
    return section_ptr(new request_response_section(name, std::move(sections), std::move(variables), server_id,
                                                    server_address, server_port));
}

} // namespace

// Two variables carry the state: top is the innermost open container, and name is a member name
// still waiting for its value. For {"a":[1,true]} the brace makes the root, "a" becomes the
// pending name, the bracket opens an array that takes that name, 1 and true join it unnamed, and
// the closing marks lead top back to the root and then to null.
json_value* json_parse(char* text, json_block_allocator& allocator, const char** error) {
    json_value* root = nullptr;
    json_value* top = nullptr;
    char* name = nullptr;
    int depth = 0;
    char* it = text;

#define JSON_FAIL(description)   \
    do {                         \
        if (error)               \
            *error = description; \
        return nullptr;          \
    } while (false)

    // Cleared first so that a null result without a description can mean only that the text held
    // no value.
    if (error)
        *error = nullptr;
    while (*it) {
        switch (*it) {
        case ' ':
        case '\t':
        case '\r':
        case '\n': ++it; break;

        case '{':
        case '[': {
            // depth counts the containers already open, so exactly max_answer_depth levels may be
            // open at once.
            if (top && depth >= max_answer_depth)
                JSON_FAIL("Nesting too deep");
            json_value* node = allocator.allocate();
            if (!node)
                JSON_FAIL("Out of memory");
            node->name = name;
            // Taking the name clears it; otherwise the next string in an enclosing object would be
            // read as a value instead of a name.
            name = nullptr;
            node->type = *it == '{' ? json_object : json_array;
            if (top)
                append_child(top, node);
            else if (!root)
                root = node;
            else
                JSON_FAIL("Second root. Only one root allowed");
            top = node;
            ++depth;
            ++it;
            break;
        }

        case '}':
        case ']':
            if (!top || top->type != (*it == '}' ? json_object : json_array))
                JSON_FAIL("Mismatch closing brace/bracket");
            // The root has no parent, so closing it sets top to null. From then on only white
            // space is accepted, because the other tokens need an open container or fail as a
            // second root.
            top = top->parent;
            --depth;
            ++it;
            break;

        case '"': {
            if (!top)
                JSON_FAIL("Unexpected character");
            ++it;
            char* first = it;
            // first marks where the decoded text starts, last where the next decoded byte goes,
            // and it the next raw byte. An escape shrinks when decoded, so last never overtakes it
            // and no unread byte is overwritten.
            char* last = it;
            for (;;) {
                // Read as unsigned so that UTF-8 bytes from 0x80 up, negative where char is
                // signed, are not taken for control characters.
                const unsigned char c = static_cast<unsigned char>(*it);
                if (c == 0) {
                    // The text ends inside the string; the open container is reported at the end.
                    *last = 0;
                    break;
                }
                if (c < 0x20)
                    JSON_FAIL("Control characters not allowed in strings");
                if (c == '"') {
                    *last = 0;
                    ++it;
                    break;
                }
                if (c != '\\') {
                    *last++ = *it++;
                    continue;
                }
                ++it;
                switch (*it) {
                case '"': *last++ = '"'; break;
                case '/': *last++ = '/'; break;
                case '\\': *last++ = '\\'; break;
                case 'b': *last++ = '\b'; break;
                case 'f': *last++ = '\f'; break;
                case 'n': *last++ = '\n'; break;
                case 'r': *last++ = '\r'; break;
                case 't': *last++ = '\t'; break;
                case 'u': {
                    unsigned code_point = 0;
                    for (int i = 0; i < 4; ++i) {
                        // Steps before reading, so it ends on the fourth digit and the shared
                        // increment after the switch moves past it. A terminating zero is no hex
                        // digit, so a cut-off escape fails here without reading beyond the text.
                        const int digit = hex_digit(*++it);
                        if (digit < 0)
                            JSON_FAIL("Bad unicode codepoint");
                        code_point = code_point * 16 + static_cast<unsigned>(digit);
                    }
                    // At most three bytes replace the six characters of the escape, so the write
                    // stays behind the read position.
                    last = write_utf8(last, code_point);
                    break;
                }
                default: JSON_FAIL("Unrecognized escape sequence");
                }
                ++it;
            }
            // In an object a string is a name when none is pending and a value otherwise; in an
            // array it is a value each time. Colons play no part in this choice.
            if (!name && top->type == json_object) {
                name = first;
            } else {
                json_value* node = allocator.allocate();
                if (!node)
                    JSON_FAIL("Out of memory");
                node->name = name;
                name = nullptr;
                node->type = json_string;
                node->string_value = first;
                append_child(top, node);
            }
            break;
        }

        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            if (!top)
                JSON_FAIL("Unexpected character");
            json_value* node = allocator.allocate();
            if (!node)
                JSON_FAIL("Out of memory");
            node->name = name;
            name = nullptr;
            node->type = json_integer;
            // The number cannot be zero-terminated in place, because the byte after it may be a
            // comma or closing mark the main loop still has to see. The readers therefore get both
            // ends of the token.
            char* first = it;
            for (; !is_number_end(*it); ++it)
                if (*it == '.' || *it == 'e' || *it == 'E')
                    node->type = json_float;
            // int_value and float_value share storage in the node, so the type is settled by the
            // scan before just one of them is written: 10 is an integer, 1e1 a float.
            if (node->type == json_integer && !read_integer(first, it, &node->int_value))
                JSON_FAIL("Bad integer number");
            if (node->type == json_float && !read_float(first, it, &node->float_value))
                JSON_FAIL("Bad float number");
            append_child(top, node);
            break;
        }

        case 't':
        case 'f':
        case 'n': {
            if (!top)
                JSON_FAIL("Unexpected character");
            json_value* node = allocator.allocate();
            if (!node)
                JSON_FAIL("Out of memory");
            // strncmp stops at the terminating zero, so a word cut off by the end of the text
            // fails without being read past. Only the word's own letters are consumed; in "truex"
            // the x fails on the next round.
            if (std::strncmp(it, "true", 4) == 0) {
                node->type = json_bool;
                node->int_value = 1;
                it += 4;
            } else if (std::strncmp(it, "false", 5) == 0) {
                node->type = json_bool;
                node->int_value = 0;
                it += 5;
            } else if (std::strncmp(it, "null", 4) == 0) {
                node->type = json_null;
                it += 4;
            } else {
                JSON_FAIL("Unknown identifier");
            }
            node->name = name;
            name = nullptr;
            append_child(top, node);
            break;
        }

        case ':':
            if (!top || top->type != json_object)
                JSON_FAIL("Unexpected character");
            ++it;
            break;

        case ',':
            if (!top)
                JSON_FAIL("Unexpected character");
            ++it;
            break;

        default: JSON_FAIL("Unexpected character");
        }
    }
    // An unterminated string also ends up here, since its container is still open when the text
    // runs out.
    if (top)
        JSON_FAIL("Not all objects/arrays have been properly closed");
#undef JSON_FAIL
    return root;
}

section_ptr json_value_to_section(const json_value* node, const std::string& name, const std::string& server_id,
                                  const std::string& server_address, int server_port) {
    return value_to_section(node, name, server_id, server_address, server_port, 1);
}

boost::shared_ptr<request_response> json_to_response_section(std::string answer, const std::string& server_id,
                                                             const std::string& server_address, int server_port) {
    // json_parse would return null for an empty text, which is raised as an error below, so the
    // empty answer must be handled before it.
    if (answer.empty())
        return boost::shared_ptr<request_response>(
            new request_response(section_list(), variable_list(), server_id, server_address, server_port));
    // The nodes live here and their strings in answer; both are gone when this function returns,
    // so the section has to be built before that.
    json_block_allocator allocator(1024);
    const char* error = nullptr;
    const json_value* root = json_parse(&answer[0], allocator, &error);
    if (!root) {
        std::string message = "Parsing of server response is failed";
        // No description is set when the answer held only white space; the message then stands
        // without the colon.
        if (error)
            message += std::string(": ") + error;
        throw https::parser_exception(message);
    }
    const section_ptr section = json_value_to_section(root, std::string(), server_id, server_address, server_port);
    return boost::shared_ptr<request_response>(new request_response(*section, server_id, server_address, server_port));
}

} // namespace vfs_quillmere::transport
