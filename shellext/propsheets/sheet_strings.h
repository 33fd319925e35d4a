// The numbers of the item sheet's texts in the extension's string table.
#pragma once

#include <string>

namespace sheet_strings {
constexpr unsigned title_one = 1200;           // "%s Properties"
constexpr unsigned title_several = 1201;       // "%s, ... Properties"
constexpr unsigned title_general = 1202;       // "General"
constexpr unsigned title_sharing = 1203;       // "Sharing"
constexpr unsigned title_sync_backup = 1204;   // "Sync and Backup"
constexpr unsigned title_versions = 1205;      // "Versions"
constexpr unsigned title_links = 1206;         // "Links"
constexpr unsigned title_permissions = 1207;   // "Permissions"
constexpr unsigned files_and_folders = 1250;   // "%d Files, %d Folders"
constexpr unsigned multiple_types = 1251;      // "Multiple Types"
constexpr unsigned all_of_type = 1252;         // "All of type %s"
constexpr unsigned all_in = 1253;              // "All in %s"
constexpr unsigned loading = 1254;             // "Loading..."
constexpr unsigned applying_title = 1255;      // "Applying properties..."
constexpr unsigned applying_line = 1256;       // "Applying properties..."
constexpr unsigned unavailable_multiple = 1280;  // "Unavailable for multiple items"
constexpr unsigned contains = 1350;            // "%d Files, %d Folders"
constexpr unsigned unknown = 1352;             // "Unknown"

// The text of the number, product macros expanded.
std::wstring text(unsigned id);
// The text of the number used as a printf format with one argument.
std::wstring format(unsigned id, const wchar_t* argument);
std::wstring format(unsigned id, int first, int second);
}  // namespace sheet_strings
