// The media kinds the device-backup wizard last imported for a task: "ImportFlags" below the task's MTPBackup key.
#pragma once

#include "platform/windows.h"

// Bits of "ImportFlags".
constexpr DWORD MTP_IMPORT_IMAGES = 0x1;
constexpr DWORD MTP_IMPORT_AUDIO = 0x2;
constexpr DWORD MTP_IMPORT_VIDEO = 0x4;
constexpr DWORD MTP_IMPORT_DOCUMENTS = 0x8;

// Stores `flags` as "ImportFlags" (REG_DWORD) under "SOFTWARE\Quillmere\MTPBackup\" + `binding_id`
// in the user's hive. A null identifier writes nothing; a failed write goes unreported, as the
// wizard has nothing to do about it.
void SetMTPBackupImportFlags(LPCWSTR binding_id, DWORD flags);
