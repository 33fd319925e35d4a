// The local provider's exceptions and the translation of utility failures into them.
#pragma once

#include "client/vfs/exceptions.h"

#include <string>

namespace vfs_local {

// Each is built from a message; an empty one is replaced by the class's default text.
class item_not_found_exception : public default_exception_impl<vfs::item_not_found_exception> {
 public:
  explicit item_not_found_exception(const std::string& message = std::string());
};

class item_already_exists_exception : public default_exception_impl<vfs::item_already_exists_exception> {
 public:
  explicit item_already_exists_exception(const std::string& message = std::string());
  bool is_flagged() const override;
};

class item_locked_exception : public default_exception_impl<vfs::item_locked_exception> {
 public:
  explicit item_locked_exception(const std::string& message = std::string());
};

class access_denied_exception : public default_exception_impl<vfs::access_denied_exception> {
 public:
  explicit access_denied_exception(const std::string& message = std::string());
};

class argument_exception : public default_exception_impl<vfs::argument_exception> {
 public:
  explicit argument_exception(const std::string& message = std::string());
};

class not_implemented_exception : public default_exception_impl<vfs::not_implemented_exception> {
 public:
  explicit not_implemented_exception(const std::string& message = std::string());
};

// Carries the text it was given, without a default.
class filesystem_exception : public default_exception_impl<vfs::filesystem_exception> {
 public:
  explicit filesystem_exception(const std::string& message);
};

// Called inside a handler: rethrows the current exception, turning the utility library's
// already-exists, not-found, locked and access-denied failures into the local classes of the same
// kind with the same text. Everything else passes unchanged.
[[noreturn]] void rethrow_translated();

// Runs body under that translation.
template <class Body>
decltype(auto) translated(Body&& body) {
  try {
    return body();
  } catch (...) {
    rethrow_translated();
  }
}

}  // namespace vfs_local
