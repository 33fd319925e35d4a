// The cache failure kinds.
#include "client/db/cache/exceptions.h"

namespace vfs_quillmere {

namespace {
// The default is applied here because the text goes straight into the base constructor; the
// default argument alone would not cover a caller that passes an empty string itself.
std::string or_default(std::string message) { return message.empty() ? std::string("Item not found") : message; }
}  // namespace

item_not_found_exception::item_not_found_exception(std::string message)
    : default_exception_impl<vfs::item_not_found_exception>(or_default(std::move(message))) {}
item_not_found_exception::~item_not_found_exception() = default;

filesystem_exception::filesystem_exception(std::string message)
    : default_exception_impl<vfs::filesystem_exception>(std::move(message)) {}
filesystem_exception::~filesystem_exception() = default;

}  // namespace vfs_quillmere
