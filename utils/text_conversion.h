// Text conversions, entity escaping and URL parsing.
#pragma once

#include <map>
#include <string>

namespace utils {

// UTF-8 to wide text: the input up to its first zero byte; invalid sequences become U+FFFD.
std::wstring utf8_to_wstring(std::string text);
// Wide text to UTF-8: the input up to its first zero unit; invalid values become U+FFFD.
std::string wstring_to_utf8(std::wstring text);

// Replaces the nine characters file names may not contain (\ / : * ? " < > |) with "&x" and two
// lower-case hex digits. The ampersand itself is not escaped.
std::string escape_entities(const std::string& text);
// The same, recording positions[i] = the replaced byte for every input position i it replaced.
std::string escape_entities_with_positions(const std::string& text, std::map<unsigned int, char>& positions);
// Fills the process-wide entity map once (under its mutex); called on first use.
void init_entity_table();

// Splits an http or https address (searched anywhere in the text, case-sensitive) into protocol,
// host, port (0 when absent), path and query. False, outputs untouched, when nothing matches.
bool parse_url(const std::string& url, std::string& protocol, std::string& host, int& port, std::string& path,
               std::string& query);

}  // namespace utils
