// A small builder for the emulator's JSON answers: members keep their insertion order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qm_testing {

class json_value {
 public:
  static json_value object();
  static json_value array();
  json_value();  // null
  json_value(const char* text);
  json_value(std::string text);
  json_value(std::int64_t number);
  json_value(int number);
  json_value(bool flag);

  // Objects: adds or replaces a member. Arrays: appends an element.
  json_value& set(const std::string& name, json_value value);
  json_value& push(json_value value);
  // Copies every member of another object into this one.
  json_value& merge(const json_value& other);

  std::string dump() const;

 private:
  enum class kind { null, boolean, number, string, object, array };
  void dump_to(std::string& out) const;
  kind kind_ = kind::null;
  std::string scalar_;
  std::vector<std::pair<std::string, json_value>> members_;
  std::vector<json_value> elements_;
};

// The length of the well-formed UTF-8 sequence at `at` (1 for ASCII), 0 when none starts there.
std::size_t utf8_sequence_length(const std::string& text, std::size_t at);
bool valid_utf8(const std::string& text);

// The text of a JSON string literal for `text`, quotes included; bytes that are no valid UTF-8
// become U+FFFD, so every answer is valid UTF-8 whatever was stored or sent.
std::string json_quote(const std::string& text);

}  // namespace qm_testing
