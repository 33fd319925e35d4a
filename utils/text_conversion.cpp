// Text conversions, entity escaping and URL parsing.
#include "utils/text_conversion.h"

#include "platform/core/text.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <vector>

namespace utils {
namespace {

// The entity table in its stored layout: entries of six bytes (the character, then the entity
// text with its terminating zero), ended by an entry whose character is 0.
constexpr char k_entity_table[][6] = {
    {'\\', '&', 'x', '5', 'c', 0}, {'/', '&', 'x', '2', 'f', 0}, {':', '&', 'x', '3', 'a', 0},
    {'*', '&', 'x', '2', 'a', 0},  {'?', '&', 'x', '3', 'f', 0}, {'"', '&', 'x', '2', '2', 0},
    {'<', '&', 'x', '3', 'c', 0},  {'>', '&', 'x', '3', 'e', 0}, {'|', '&', 'x', '7', 'c', 0},
    {0, 0, 0, 0, 0, 0},
};

// A static inside a function is built at the first call, thread-safe by the language, so the mutex
// is ready even for a caller that runs during static initialization.
std::mutex& entity_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<char, std::string>& entity_map() {
  static std::map<char, std::string> map;
  return map;
}

// Set once the map is filled, so readers after that need no lock.
std::atomic<bool>& entity_map_ready() {
  static std::atomic<bool> ready{false};
  return ready;
}

}  // namespace

namespace {

bool all_ascii(const char* text, std::size_t length) {
  // The cast matters where char is signed: byte 0xC3 would compare as -61 and pass for ASCII.
  return std::all_of(text, text + length, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool all_ascii(const wchar_t* text, std::size_t length) {
  return std::all_of(text, text + length, [](wchar_t c) { return static_cast<std::uint32_t>(c) < 0x80; });
}

}  // namespace

// Most names and keys are plain ASCII, which converts unit for unit without the system's calls.
std::wstring utf8_to_wstring(std::string text) {
  const char* source = text.c_str();
  int length = static_cast<int>(std::strlen(source));
  // Empty input ends here too, since all_of holds for an empty range; the system call below would
  // treat a length of 0 as an error.
  if (all_ascii(source, static_cast<std::size_t>(length))) return std::wstring(source, source + length);
  // With no buffer the call only returns the units needed, without a terminator because the length
  // is explicit. The two bytes C3 A9 give n = 1 and a buffer of 2 units, the last one for the
  // zero.
  int n = MultiByteToWideChar(CP_UTF8, 0, source, length, nullptr, 0);
  std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 1);
  buffer[static_cast<std::size_t>(n)] = L'\0';
  MultiByteToWideChar(CP_UTF8, 0, source, length, buffer.data(), n);
  return std::wstring(buffer.data());
}

std::string wstring_to_utf8(std::wstring text) {
  const wchar_t* source = text.c_str();
  int length = static_cast<int>(std::wcslen(source));
  if (all_ascii(source, static_cast<std::size_t>(length))) return std::string(source, source + length);
  // Sized in the same two steps: the single unit U+20AC needs three bytes, so n = 3 and the buffer
  // holds 4.
  int n = WideCharToMultiByte(CP_UTF8, 0, source, length, nullptr, 0, nullptr, nullptr);
  std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
  buffer[static_cast<std::size_t>(n)] = '\0';
  WideCharToMultiByte(CP_UTF8, 0, source, length, buffer.data(), n, nullptr, nullptr);
  return std::string(buffer.data());
}

void init_entity_table() {
  std::lock_guard<std::mutex> lock(entity_mutex());
  auto& map = entity_map();
  // Threads that saw the flag unset together queue on the mutex; the first fills the map and the
  // others find it filled.
  if (map.empty()) {
    for (const auto& entry : k_entity_table) {
      if (entry[0] == 0) break;
      // Construction from entry + 1 stops at the entry's own zero, so '/' maps to the four
      // characters "&x2f".
      map.emplace(entry[0], std::string(entry + 1));
    }
  }
  // The release store pairs with the acquire load in escape_entities_with_positions: a reader that
  // sees true also sees the filled map, which must not change afterwards.
  entity_map_ready().store(true, std::memory_order_release);
}

std::string escape_entities_with_positions(const std::string& text, std::map<unsigned int, char>& positions) {
  std::string result;
  if (text.empty()) return result;
  if (!entity_map_ready().load(std::memory_order_acquire)) init_entity_table();
  const auto& map = entity_map();
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto found = map.find(c);
    if (found != map.end()) {
      result += found->second;
      // The key counts bytes of the input, not of the result: "a:b" becomes "a&x3ab" with
      // positions[1] = ':'. Entries the caller already had in the map are not cleared.
      positions[static_cast<unsigned int>(i)] = c;
    } else {
      result += c;
    }
  }
  return result;
}

std::string escape_entities(const std::string& text) {
  std::map<unsigned int, char> positions;
  return escape_entities_with_positions(text, positions);
}

bool parse_url(const std::string& url, std::string& protocol, std::string& host, int& port, std::string& path,
               std::string& query) {
  const boost::regex expression(R"((http|https):\/\/([^\:|/]*)(?:[\:](\d+))?(\/[^\?]*)?(?:\?(.*))?)",
                                boost::regex::perl);
  boost::smatch match;
  if (!boost::regex_search(url, match, expression)) return false;
  auto group = [&](int i) { return match[i].matched ? match[i].str() : std::string(); };
  protocol = group(1);
  host = group(2);
  // An absent port is an empty string here, which atoi turns into 0.
  port = std::atoi(group(3).c_str());
  path = group(4);
  query = group(5);
  return true;
}

}  // namespace utils
