// The emulator's JSON answer builder.
#include "testing/cloud_emulator/answer_json.h"

#include <cstdio>

namespace qm_testing {

// Only the kind sets this apart from a null value, so an object without members is written as {}
// and not as null.
json_value json_value::object() {
  json_value v;
  v.kind_ = kind::object;
  return v;
}

json_value json_value::array() {
  json_value v;
  v.kind_ = kind::array;
  return v;
}

json_value::json_value() = default;
// Without this overload a string literal would convert to bool, a built-in conversion that is
// preferred over the one to std::string, and be written as true. The pointer must not be null.
json_value::json_value(const char* text) : json_value(std::string(text)) {}
json_value::json_value(std::string text) : kind_(kind::string), scalar_(std::move(text)) {}
// Numbers are kept as decimal text, so large 64-bit values are written digit for digit and never
// rounded through a double.
json_value::json_value(std::int64_t number) : kind_(kind::number), scalar_(std::to_string(number)) {}
json_value::json_value(int number) : kind_(kind::number), scalar_(std::to_string(number)) {}
json_value::json_value(bool flag) : kind_(kind::boolean), scalar_(flag ? "true" : "false") {}

// A linear search keeps names unique, and a replaced member keeps its old place: setting a, b and
// then a again leaves a first. The kind is not changed here, so the value has to come from
// object() for its members to be written.
json_value& json_value::set(const std::string& name, json_value value) {
  for (auto& member : members_) {
    if (member.first == name) {
      member.second = std::move(value);
      return *this;
    }
  }
  members_.emplace_back(name, std::move(value));
  return *this;
}

json_value& json_value::push(json_value value) {
  elements_.push_back(std::move(value));
  return *this;
}

// Going through set means that on a shared name the other object's value wins in this object's
// position: {a:1,b:2} merged with {b:3,c:4} gives {a:1,b:3,c:4}.
json_value& json_value::merge(const json_value& other) {
  for (const auto& member : other.members_) set(member.first, member.second);
  return *this;
}

std::string json_value::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

// Nested values append to the same string through recursion, so no text is built per level and
// copied upwards.
void json_value::dump_to(std::string& out) const {
  switch (kind_) {
    case kind::null:
      out += "null";
      break;
    case kind::boolean:
    case kind::number:
      out += scalar_;
      break;
    case kind::string:
      out += json_quote(scalar_);
      break;
    case kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : members_) {
        if (!first) out += ',';
        first = false;
        out += json_quote(member.first);
        out += ':';
        member.second.dump_to(out);
      }
      out += '}';
      break;
    }
    case kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : elements_) {
        if (!first) out += ',';
        first = false;
        element.dump_to(out);
      }
      out += ']';
      break;
    }
  }
}

std::size_t utf8_sequence_length(const std::string& text, std::size_t at) {
  // char may be signed, so bytes are compared as unsigned; otherwise 0xc3 could count as negative
  // and pass for ASCII.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned int low = 0x80, high = 0xbf;  // the allowed range of the second byte
  // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII characters.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // overlong
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // overlong
    if (lead == 0xf4) high = 0x8f;  // beyond U+10FFFF
  } else {
    return 0;
  }
  // Checked before the following bytes are read: a text that ends after 0xe2 0x82 needs three
  // bytes, has two and yields 0.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  return length;
}

bool valid_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence_length(text, i);
    // A length of 0 must end the loop, since i would no longer move forward.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string json_quote(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) {
      // A byte that starts no valid sequence would make the whole answer unreadable to a strict
      // reader; it stands as the replacement character instead.
      out += "\\ufffd";
      // Only one byte is skipped, so reading resumes at the next possible start: 0xe2 0x82 0x41
      // becomes two replacement characters followed by A.
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace qm_testing
