// The item sheet's texts in the extension's string table.
#include "shellext/propsheets/sheet_strings.h"

#include <cstdarg>
#include <optional>

#include "platform/core/wide_format.h"
#include "platform/kernel/string_resources.h"
#include "utils/product_text/product_text_macros.h"

namespace sheet_strings {

namespace {

// In the same file as the functions that read it, so that it comes with them into whichever module
// links them.
const win::string_table table{
    {title_one, L"%s Properties"},
    {title_several, L"%s, ... Properties"},
    {title_general, L"General"},
    {title_sharing, L"Sharing"},
    {title_sync_backup, L"Sync and Backup"},
    {title_versions, L"Versions"},
    {title_links, L"Links"},
    {title_permissions, L"Permissions"},
    {files_and_folders, L"%d Files, %d Folders"},
    {multiple_types, L"Multiple Types"},
    {all_of_type, L"All of type %s"},
    {all_in, L"All in %s"},
    {loading, L"Loading..."},
    {applying_title, L"Applying properties..."},
    {applying_line, L"Applying properties..."},
    {unavailable_multiple, L"Unavailable for multiple items"},
    {contains, L"%d Files, %d Folders"},
    {unknown, L"Unknown"},
};

std::wstring printed(unsigned id, ...) {
  const std::wstring pattern = LoadFormatExpanded(id);
  va_list args;
  va_start(args, id);
  std::optional<std::wstring> out = win::format_wide(pattern.c_str(), args);
  va_end(args);
  return out ? *out : std::wstring();
}

}  // namespace

std::wstring text(unsigned id) {
  (void)table;
  return LoadStringExpanded(id);
}

std::wstring format(unsigned id, const wchar_t* argument) { return printed(id, argument); }
std::wstring format(unsigned id, int first, int second) { return printed(id, first, second); }

}  // namespace sheet_strings
