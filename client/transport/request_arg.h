// Request parameters and their makers.
#pragma once
// Request parameters: a name, a value, a flag and a kind. The flag decides where a parameter goes
// in the requests that build their URL from parameters: unflagged ones become path segments,
// flagged ones named query parameters. The kind (0 number, 1 text, 2 boolean) describes the value
// and is not read by the transport. Parameters keep the caller's order.

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <string>

namespace vfs_quillmere::transport {

struct request_arg {
    enum { kind_number = 0, kind_text = 1, kind_boolean = 2 };

    request_arg(const std::string& name, const std::string& value, bool flag, int kind);
    request_arg(const std::string& name, const char* value, bool flag, int kind);

    std::string name;
    std::string value;
    bool flag;
    int kind;
};

typedef boost::shared_ptr<request_arg> request_arg_ptr;
typedef std::list<request_arg_ptr> request_args;

// A number parameter (kind 0) with the decimal text of the value.
request_arg_ptr make_request_arg(const std::string& name, std::int64_t value, bool flag);
request_arg_ptr make_request_arg(const std::string& name, int value, bool flag);
// A text parameter (kind 1).
request_arg_ptr make_text_request_arg(const std::string& name, const std::string& text, bool flag);
// A boolean parameter (kind 2) with "true" or "false".
request_arg_ptr make_bool_request_arg(const std::string& name, bool value, bool flag);

// The first parameter with exactly that name, or an empty pointer.
request_arg_ptr find_request_arg(const request_args& parameters, const std::string& name);

} // namespace vfs_quillmere::transport
