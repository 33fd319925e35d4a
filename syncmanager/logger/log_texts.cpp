// Loading the run loggers' texts as printf formats.
#include "syncmanager/logger/log_texts.h"

#include "utils/settings/product_text_macros.h"
#include "utils/text_conversion.h"

namespace quillmere::sync {

std::string LoadLogFormat(UINT id) { return utils::wstring_to_utf8(LoadFormatExpanded(id)); }

std::string JoinFolderAndItem(const std::string& folder, const std::string& item) {
  if (item.empty()) return folder;
  if (!folder.empty() && folder.back() == '\\') return folder + item;
  return folder + "\\" + item;
}

}  // namespace quillmere::sync
