// The device-backup wizard's "ImportFlags" writer over the settings store's DWORD values.
#include "syncmanager/shared/backup_import_settings.h"

#include <string>

#include "utils/settings/settings_groups.h"

void SetMTPBackupImportFlags(LPCWSTR binding_id, DWORD flags) {
  if (binding_id == nullptr) return;
  const std::wstring key = std::wstring(L"SOFTWARE\\Quillmere\\MTPBackup\\") + binding_id;
  // A value object of its own for the one write: the task keys are many and short-lived, so none is kept.
  CRegistryDword import_flags(key.c_str(), L"ImportFlags", 0);
  import_flags.SetValue(flags);
}
