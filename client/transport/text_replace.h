// Replace-all with a count, shared by the HTML and tag readers.
#pragma once

#include <string>

namespace vfs_quillmere::transport {

// Replaces every occurrence of find in text by replacement, searching on after each inserted
// replacement (so a replacement is never searched again), and answers the count. An empty find
// text replaces nothing. Linear in the length of the text.
int replace_all_count(std::string& text, const std::string& find, const std::string& replacement);

} // namespace vfs_quillmere::transport
