// Request parameter constructors and makers.
#include "client/transport/request_arg.h"

namespace vfs_quillmere::transport {

// Builds request parameters, with the makers turning numbers, texts and booleans into the string
// value and setting the matching kind, and looks them up by name in a caller's list.
request_arg::request_arg(const std::string& name, const std::string& value, bool flag, int kind)
    : name(name), value(value), flag(flag), kind(kind) {}

// A null value becomes the empty string, because constructing a std::string from a null pointer is
// undefined.
request_arg::request_arg(const std::string& name, const char* value, bool flag, int kind)
    : name(name), value(value ? value : ""), flag(flag), kind(kind) {}

request_arg_ptr make_request_arg(const std::string& name, std::int64_t value, bool flag) {
    return request_arg_ptr(new request_arg(name, std::to_string(value), flag, request_arg::kind_number));
}

request_arg_ptr make_request_arg(const std::string& name, int value, bool flag) {
    return request_arg_ptr(new request_arg(name, std::to_string(value), flag, request_arg::kind_number));
}

request_arg_ptr make_text_request_arg(const std::string& name, const std::string& text, bool flag) {
    return request_arg_ptr(new request_arg(name, text, flag, request_arg::kind_text));
}

request_arg_ptr make_bool_request_arg(const std::string& name, bool value, bool flag) {
    return request_arg_ptr(new request_arg(name, value ? "true" : "false", flag, request_arg::kind_boolean));
}

// Walks the list from the front, so the earliest of several parameters with the same name wins.
// Empty pointers are skipped, and the returned pointer shares the parameter with the list, so
// changes through it show there.
request_arg_ptr find_request_arg(const request_args& parameters, const std::string& name) {
    for (const request_arg_ptr& parameter : parameters)
        if (parameter && parameter->name == name)
            return parameter;
    return request_arg_ptr();
}

} // namespace vfs_quillmere::transport
