// Resource numbers of the device backup dialog: its dialog, controls and strings.
#pragma once

#include "platform/windows.h"

namespace device_backup {

constexpr WORD IDD_BACKUP_FROM_MTP = 101;
constexpr int IDC_BROWSE_TO = 1014;
constexpr int IDC_TO = 1013;
constexpr int IDC_IMAGES = 1015;
constexpr int IDC_AUDIO = 1016;
constexpr int IDC_VIDEO = 1017;
constexpr int IDC_DOCUMENTS = 1018;
constexpr int IDC_NOTE = 1019;
constexpr int IDC_BROWSE_FROM = 1020;
constexpr int IDC_FROM = 1021;
constexpr int IDC_DELETE_SOURCE = 1022;
constexpr int IDC_LAST_SETTINGS = 1023;

constexpr UINT IDS_PICK_CLOUD_FOLDER = 3703;  // the task wizard's, in the same module
constexpr UINT IDS_PICK_DEVICE_FOLDER = 3735;
constexpr UINT IDS_IMPORT_TITLE = 5000;
constexpr UINT IDS_IMPORTING = 5001;
constexpr UINT IDS_DELETING = 5002;
constexpr UINT IDS_IMPORT_COMPLETED = 5003;
constexpr UINT IDS_IMPORT_CANCELLED = 5004;
constexpr UINT IDS_IMPORT_FAILED = 5005;
constexpr UINT IDS_FROM_INVALID = 5020;
constexpr UINT IDS_TO_INVALID = 5021;
constexpr UINT IDS_NO_CONTENT_KIND = 5022;
constexpr UINT IDS_TASK_NOT_CREATED = 5023;
constexpr UINT IDS_DISCONNECT_NOW = 5024;

// Keeps the module's resource tables in every program that links the dialog.
extern "C" const int qm_device_backup_resources;

}  // namespace device_backup
