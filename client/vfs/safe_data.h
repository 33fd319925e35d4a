// vfs::safe_data_between_modules: a value handed out of the client library, owned and freed inside it.
#pragma once

#include <boost/shared_ptr.hpp>

namespace vfs {

template <class T>
class safe_data_between_modules {
 public:
  safe_data_between_modules() = default;
  // The copy and its deleter are made here, inside the library, so another module that drops the
  // holder releases the value through the library's own deleter.
  explicit safe_data_between_modules(const T& value) : value_(new T(value)) {}

  // A copy of the value in the caller's memory; a default T when nothing is held.
  T get() const { return value_ ? *value_ : T(); }

 private:
  boost::shared_ptr<T> value_;
};

}  // namespace vfs
