// Numbers of the library's string resources.
#pragma once

// Progress dialog texts; "%s" stands for an item or folder name.
#define IDS_PROGRESS_TO 101
#define IDS_PROGRESS_FROM 102
#define IDS_PROGRESS_COPYING 103
#define IDS_PROGRESS_DELETING 104
#define IDS_PROGRESS_MOVING 105
#define IDS_PROGRESS_DOWNLOADING 106
#define IDS_PROGRESS_UPLOADING 107
#define IDS_PROGRESS_CANCELING 108
#define IDS_PROGRESS_COPYING_ITEM 109
#define IDS_PROGRESS_DELETING_ITEM 110
#define IDS_PROGRESS_DOWNLOADING_ITEM 111
#define IDS_PROGRESS_MOVING_ITEM 112
#define IDS_PROGRESS_UPLOADING_ITEM 113
#define IDS_PROGRESS_RESTORING_ITEM 114
#define IDS_PROGRESS_RESTORING 115

// Buttons of the extended message box, used as they stand.
#define IDS_BUTTON_OK 150
#define IDS_BUTTON_CANCEL 151
#define IDS_BUTTON_ABORT 152
#define IDS_BUTTON_RETRY 153
#define IDS_BUTTON_IGNORE 154
#define IDS_BUTTON_YES 155
#define IDS_BUTTON_NO 156
#define IDS_BUTTON_TRY_AGAIN 157
#define IDS_BUTTON_CONTINUE 158

// Open-with menu texts.
#define IDS_OPEN 200
#define IDS_CHOOSE_DEFAULT_PROGRAM 201

// The extended message box: its dialog and the controls of the dialog.
#define IDD_EXTENDED_MESSAGE_BOX 150
#define IDC_APPLY_TO_ALL 151
#define IDC_MESSAGE_TEXT 152
#define IDC_MESSAGE_ICON 153
