// Linear replace-all with a count.
#include "client/transport/text_replace.h"

namespace vfs_quillmere::transport {

int replace_all_count(std::string& text, const std::string& find, const std::string& replacement) {
    if (find.empty())
        return 0;
    std::string::size_type hit = text.find(find);
    if (hit == std::string::npos)
        return 0;
    // Built into a fresh text so that many hits cost one pass, not one shift of the tail per hit.
    std::string result;
    result.reserve(text.size());
    std::string::size_type from = 0;
    int count = 0;
    for (; hit != std::string::npos; hit = text.find(find, from)) {
        result.append(text, from, hit - from);
        result += replacement;
        from = hit + find.size();
        ++count;
    }
    result.append(text, from, std::string::npos);
    text.swap(result);
    return count;
}

} // namespace vfs_quillmere::transport
