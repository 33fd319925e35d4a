// The exception of the crypto filters: a standard exception whose text is a
// copy of the text given to the constructor.
#pragma once

#include <exception>
#include <string>

namespace qm_crypt {

class qm_crypt_exception : public std::exception {
 public:
  explicit qm_crypt_exception(const char* message) : message_(message ? message : "") {}
  explicit qm_crypt_exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace qm_crypt
