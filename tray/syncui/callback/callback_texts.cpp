// The callback's string table and its readers.
#include "tray/syncui/callback/callback_texts.h"

#include <cstdarg>

#include "platform/core/wide_format.h"
#include "platform/kernel/string_resources.h"
#include "utils/product_text/product_text_macros.h"

namespace {

// Holds the callback's strings in a table and serves them by id. Both public readers fetch the
// text through Raw and expand the product macros in it; CallbackFormat then fills in its
// arguments. As expansion comes first, a macro name inside an argument, such as a file name, stays
// as it is.
const win::string_table g_strings{
    {IDS_SESSION_TITLE, L"%s '%s' %s"},
    {IDS_SESSION_TITLE_SAVE_AS, L"Saved files upload %s"},
    {IDS_ONE_UPLOADED, L"1 item uploaded"},
    {IDS_N_UPLOADED, L"%u items uploaded"},
    {IDS_ONE_DOWNLOADED, L"1 item downloaded"},
    {IDS_N_DOWNLOADED, L"%u items downloaded"},
    {IDS_ONE_LOCAL_REMOVED, L"1 local item removed"},
    {IDS_N_LOCAL_REMOVED, L"%u local items removed"},
    {IDS_ONE_REMOTE_REMOVED, L"1 remote item removed"},
    {IDS_N_REMOTE_REMOVED, L"%u remote items removed"},
    {IDS_ITEM_UPLOADED, L"'%s' uploaded"},
    {IDS_ITEM_DOWNLOADED, L"'%s' downloaded"},
    {IDS_ITEM_LOCAL_REMOVED, L"'%s' removed from local drive"},
    {IDS_ITEM_REMOTE_REMOVED, L"'%s' removed from %DRIVE_NAME%"},
    {IDS_DATABASE_RESTORED, L"Database of Sync and Backup manager is corrupted and has been restored from a backup"},
};

std::wstring Raw(UINT id) {
  const wchar_t* text = nullptr;
  // With a buffer size of 0, LoadStringW hands back a pointer into the resource itself. That text
  // need not end in a null, so the returned length builds the string.
  const int length = ::LoadStringW(g_strings.module(), id, reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 && text ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

}  // namespace

std::wstring CallbackText(UINT id) { return ExpandAppStringMacros(Raw(id)); }

std::wstring CallbackFormat(UINT id, ...) {
  const std::wstring format = ExpandAppFormatMacros(Raw(id));
  va_list args;
  va_start(args, id);
  std::optional<std::wstring> made = win::format_wide(format.c_str(), args);
  va_end(args);
  // A failed format gives an empty string, which ShowSingleItemNotification treats as a failure.
  return made ? *made : std::wstring();
}
