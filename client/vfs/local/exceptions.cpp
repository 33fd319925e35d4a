// The local provider's exceptions and the translation of utility failures into them.
#include "client/vfs/local/exceptions.h"

#include "utils/exceptions.h"

namespace vfs_local {

namespace {

// Gives the provider's exceptions their texts and turns utility failures into them. Six of the
// seven constructors pass their message through or_default on its way to the shared base.
// rethrow_translated rethrows the exception being handled, matches it by type and throws the local
// class built from e.what(), so an empty utility text also ends as the class's default.
std::string or_default(const std::string& message, const char* fallback) {
  return message.empty() ? std::string(fallback) : message;
}

}  // namespace

item_not_found_exception::item_not_found_exception(const std::string& message)
    : default_exception_impl(or_default(message, "Item not found")) {}

item_already_exists_exception::item_already_exists_exception(const std::string& message)
    : default_exception_impl(or_default(message, "Item already exists")) {}

bool item_already_exists_exception::is_flagged() const { return false; }

item_locked_exception::item_locked_exception(const std::string& message)
    : default_exception_impl(or_default(message, "Item locked")) {}

access_denied_exception::access_denied_exception(const std::string& message)
    : default_exception_impl(or_default(message, "Access denied")) {}

argument_exception::argument_exception(const std::string& message)
    : default_exception_impl(or_default(message, "Invalid argument")) {}

not_implemented_exception::not_implemented_exception(const std::string& message)
    : default_exception_impl(or_default(message, "Not implemented")) {}

filesystem_exception::filesystem_exception(const std::string& message) : default_exception_impl(message) {}

void rethrow_translated() {
  try {
    // Needs an exception being handled: without one, a bare throw calls std::terminate. What no
    // handler below matches leaves as the original object with its own type.
    throw;
  } catch (const utils::item_already_exists_exception& e) {
    throw item_already_exists_exception(e.what());
  } catch (const utils::item_not_found_exception& e) {
    throw item_not_found_exception(e.what());
  } catch (const utils::item_locked_exception& e) {
    throw item_locked_exception(e.what());
  } catch (const utils::access_denied_exception& e) {
    throw access_denied_exception(e.what());
  }
}

}  // namespace vfs_local
