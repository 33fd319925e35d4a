// Task properties of several tasks folded into flat records for the hosts' forms: per field the
// last task's value and whether all tasks agree, per group of check boxes the bits every task sets
// and the bits only some set.
#pragma once

#include "platform/com/allocators.h"
#include "syncmanager/api/task_properties.h"

namespace SyncManager::Helper {

// "Same" fields are 1 when every task has the same value; BSTR fields belong to the caller
// (SysFreeString) once a function returned S_OK.
struct TYPE_UI_PROPERTIES {
  int bTypeSame;
  int nType;
  int bFromSame;
  BSTR bstrFrom;
  int bToSame;
  BSTR bstrTo;
  int bNameSame;
  BSTR bstrName;
};

struct SCHEDULE_UI_PROPERTIES {
  int nType;
  int bOnIdle;
  int nOnIdleDelay;
  int bTypeSame;
  int bOnIdleSame;
  int bOnIdleDelaySame;
};

// Days Sunday to Saturday; day n is bit 1 << n of the masks.
struct SCHEDULE_DAILY_UI_PROPERTIES {
  int bStartTimeSame[7];
  int nStartTime[7];
  BYTE byStartDays;
  BYTE byStartDaysMixed;
  int bStopTimeSame[7];
  int nStopTime[7];
  BYTE byStopDays;
  BYTE byStopDaysMixed;
};

struct SCHEDULE_PERMANENT_UI_PROPERTIES {
  int nType;
  int nFullSyncRate;
  int bTypeSame;
  int bFullSyncRateSame;
};

// Each bit field holds the bit's own value when set.
struct NOTIFICATIONS_UI_PROPERTIES {
  int bEnabled;
  int nOnSuccess;              // 0x1
  int nOnSuccessNoProcessed;   // 0x200
  int nToAccountOwner;         // 0x100
  int nOnSuccessWithWarnings;  // 0x8
  int nOnFinishedWithErrors;   // 0x400
  int nOnFailure;              // 0x2
  int nOnStop;                 // 0x4
  int bAllVeryOften;           // every task's schedule type is 1
  int bEnabledSame;
  int bOnSuccessSame;
  int bOnSuccessNoProcessedSame;
  int bToAccountOwnerSame;
  int bOnSuccessWithWarningsSame;
  int bOnFinishedWithErrorsSame;
  int bOnFailureSame;
  int bOnStopSame;
  int bCcSame;
  BSTR bstrCc;
};

// Include bits: documents 0x1, images 0x2, music 0x4, videos 0x8, custom patterns 0x400.
// Exclude bits: hidden 0x10, old 0x20, new 0x40, small 0x80, large 0x100, temp 0x200, custom
// patterns 0x400, system 0x800, reparse points 0x1000. Patterns are joined with ";", folder
// patterns prefixed "<d>", file patterns "<f>".
struct FILTER_UI_PROPERTIES {
  int bInclude;
  int bIncludeSame;
  WORD wIncludeFlags;
  WORD wIncludeFlagsMixed;
  WORD wExcludeFlags;
  WORD wExcludeFlagsMixed;
  BSTR bstrIncludeCustom;
  int bIncludeCustomSame;
  BSTR bstrExcludeCustom;
  int bExcludeCustomSame;
  int nNewerThan;
  int bNewerThanSame;
  int nOlderThan;
  int bOlderThanSame;
  LONGLONG llSmallerThan;
  int bSmallerThanSame;
  LONGLONG llBiggerThan;
  int bBiggerThanSame;
};

// E_INVALIDARG for a null or (all but the filter function) empty array, E_POINTER for a null
// record; the first failing call on the property objects is returned and the record left alone
// (the filter record all zero).
HRESULT GetTypePropertiesForUI(ISyncTaskPropertiesArray* tasks, TYPE_UI_PROPERTIES* record);
HRESULT GetSchedulePropertiesForUI(ISyncTaskPropertiesArray* tasks, SCHEDULE_UI_PROPERTIES* record);
HRESULT GetScheduleDailyPropertiesForUI(ISyncTaskPropertiesArray* tasks, SCHEDULE_DAILY_UI_PROPERTIES* record);
HRESULT GetSchedulePermanentPropertiesForUI(ISyncTaskPropertiesArray* tasks, SCHEDULE_PERMANENT_UI_PROPERTIES* record);
HRESULT GetNotificationsPropertiesForUI(ISyncTaskPropertiesArray* tasks, NOTIFICATIONS_UI_PROPERTIES* record);
HRESULT GetFilterPropertiesForUI(ISyncTaskPropertiesArray* tasks, FILTER_UI_PROPERTIES* record);

}  // namespace SyncManager::Helper
