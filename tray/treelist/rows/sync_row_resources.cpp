// The rows' strings and icons, and the shared icon handles the rows draw with.
#include "tray/treelist/rows/sync_row_resources.h"

#include <map>

#include "platform/kernel/string_resources.h"
#include "utils/product_text/product_text_macros.h"
#include "platform/ui/gdi/load_image_bitmap.h"
#include "platform/ui/resources/resources.h"
#include "tray/treelist/rows/sync_row_pictures.h"

namespace sync_rows {

namespace {


std::vector<win::resource> MissingIcons() {
  std::vector<win::resource> all;
  for (const auto& icon : SyncRowIcons()) {
    if (::FindResourceW(SyncRowModule(), MAKEINTRESOURCEW(icon.id), RT_GROUP_ICON)) continue;
    auto parts = win::icon_resources(icon.id, icon.first_image, icon.ico);
    all.insert(all.end(), parts.begin(), parts.end());
  }
  return all;
}

}  // namespace

HINSTANCE SyncRowModule() { return ::GetModuleHandleW(nullptr); }

void RegisterSyncRowResources() {
  static const win::string_table strings{
      {IDS_TIP_PASSWORD,
       L"'Secure Files' folder requires a password. Double-click on this task to show window for entering a "
       L"password."},
      {IDS_TIP_CONNECTION,
       L"Connection to %APP_NAME% server was interrupted. Waiting for the restoration of connection."},
      {IDS_TIP_MAINTENANCE, L"Server may be undergoing maintenance. In a few minutes the task will continue to run."},
      {IDS_ITEM_CANCELED, L"Canceled"},
      {IDS_ITEM_FAILED, L"Failed"},
      {IDS_ITEM_COMPLETED, L"Completed"},
      {IDS_ITEM_CACHING, L"Caching (%u%%)"},
      {IDS_ITEM_READ_CACHE, L"Read cache (%u%%)"},
      {IDS_ITEM_DONE_OF_TOTAL, L"%s of %s"},
      {IDS_ITEM_HASHING, L"Hash calculation (%u%%)"},
  };
  static const win::resource_table icons(MissingIcons());
  (void)strings;
  (void)icons;
}

// The string's placeholders filled in order ("%u" and "%s" each take the next value, "%%" is "%");
// the values are never read as a format.
std::wstring FillString(UINT id, std::initializer_list<std::wstring> values) {
  const std::wstring format = LoadStringExpanded(SyncRowModule(), id);
  std::wstring out;
  auto next = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == L'%' && i + 1 < format.size()) {
      const wchar_t kind = format[i + 1];
      if (kind == L'%') {
        out += L'%';
        ++i;
        continue;
      }
      if ((kind == L'u' || kind == L's') && next != values.end()) {
        out += *next++;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

HICON LoadSharedRowIcon(WORD id) {
  // One handle per number for the program's life, as a shared icon load gives; all of them are
  // loaded by the first call.
  static const std::map<WORD, HICON> loaded = [] {
    RegisterSyncRowResources();
    std::map<WORD, HICON> all;
    const int size = ::GetSystemMetrics(SM_CXSMICON);
    for (const auto& icon : SyncRowIcons())
      all[icon.id] =
          static_cast<HICON>(::LoadImageW(SyncRowModule(), MAKEINTRESOURCEW(icon.id), IMAGE_ICON, size, size, 0));
    return all;
  }();
  const auto found = loaded.find(id);
  return found == loaded.end() ? nullptr : found->second;
}

}  // namespace sync_rows
