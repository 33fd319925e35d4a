// The task property objects: every setting of one sync task in an editable form detached from the
// task database, their arrays, the storage that presets a task from a path, and the conversion
// between the wildcards users type and the regular expressions filters store.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"

// Task types as the property objects and the tray's type library number them.
enum tagSyncTaskTypeSM : int {
  syncTaskTypeSM_backup = 0,
  syncTaskTypeSM_synchronize = 1,
  syncTaskTypeSM_backup_from_mtp = 2,
  syncTaskTypeSM_move = 3,
  syncTaskTypeSM_one_way_mirror = 4,
  syncTaskTypeSM_reverse_backup = 5,
};

// The interfaces below keep their method order: other deliverables call them by slot.

struct ISyncTaskProperties : IUnknown {
  // The first sub-object (type, source/destination, schedule, filters, notification, options)
  // that answers riid.
  STDMETHOD(GetProperty)(REFIID riid, void** ppv) PURE;
};
QM_DECLARE_IID(ISyncTaskProperties, "4AE6101D-62E4-46CB-ADD4-3FA4502AB184");

struct ISyncTaskPropertiesArray : IUnknown {
  STDMETHOD(GetCount)(UINT* pCount) PURE;
  STDMETHOD(GetAt)(UINT index, ISyncTaskProperties** ppProperties) PURE;
};
QM_DECLARE_IID(ISyncTaskPropertiesArray, "1B2348E4-1B08-492E-85E8-4B0C956D84CB");

struct ISyncTaskTypeProperty : IUnknown {
  STDMETHOD(SetType)(int type) PURE;
  STDMETHOD(GetType)(int* pType) PURE;
  STDMETHOD(SetFlags)(int flags) PURE;
  STDMETHOD(GetFlags)(int* pFlags) PURE;
};
QM_DECLARE_IID(ISyncTaskTypeProperty, "EE306934-D7D2-4C21-9E2B-4BE9A257A3CF");

// Texts handed out are allocated with SHStrDupW; the caller frees them with CoTaskMemFree.
struct ISyncTaskSrcDstProperty : IUnknown {
  STDMETHOD(SetFrom)(LPCWSTR from) PURE;
  STDMETHOD(GetFrom)(LPWSTR* ppFrom) PURE;
  STDMETHOD(SetTo)(LPCWSTR to) PURE;
  STDMETHOD(GetTo)(LPWSTR* ppTo) PURE;
  STDMETHOD(SetName)(LPCWSTR name) PURE;
  STDMETHOD(GetName)(LPWSTR* ppName) PURE;
};
QM_DECLARE_IID(ISyncTaskSrcDstProperty, "2CE9DF6A-B253-42A9-8990-EC49D243F65C");

// Day bits: 1 Sunday, 2 Monday ... 64 Saturday; 127 all seven.
struct ISyncTaskScheduleProperty : IUnknown {
  STDMETHOD(SetType)(int type) PURE;
  STDMETHOD(GetType)(int* pType) PURE;
  STDMETHOD(SetDailyWeekMask)(BYTE mask) PURE;
  STDMETHOD(GetDailyWeekMask)(BYTE* pMask) PURE;
  // One day bit sets that weekday, 127 all; other values change nothing.
  STDMETHOD(SetDailyStartTime)(int seconds, int dayBit) PURE;
  // One day bit reads that weekday; other values (127 too) leave *pSeconds alone.
  STDMETHOD(GetDailyStartTime)(int* pSeconds, int dayBit) PURE;
  STDMETHOD(SetDailyStopWeekMask)(BYTE mask) PURE;
  STDMETHOD(GetDailyStopWeekMask)(BYTE* pMask) PURE;
  STDMETHOD(SetDailyStopTime)(int seconds, int dayBit) PURE;
  STDMETHOD(GetDailyStopTime)(int* pSeconds, int dayBit) PURE;
  STDMETHOD(SetOnIdle)(BOOL onIdle, int delaySeconds) PURE;
  STDMETHOD(GetOnIdle)(BOOL* pOnIdle, int* pDelaySeconds) PURE;
  STDMETHOD(SetPermanentFullSyncRate)(int seconds) PURE;
  STDMETHOD(GetPermanentFullSyncRate)(int* pSeconds) PURE;
  STDMETHOD(SetStopDelayed)(BOOL stopDelayed) PURE;
  STDMETHOD(GetStopDelayed)(BOOL* pStopDelayed) PURE;
};
QM_DECLARE_IID(ISyncTaskScheduleProperty, "E22D8FED-0076-4B20-9352-6E5EA7273663");

struct ISyncTaskFiltersArray : IUnknown {
  STDMETHOD(Clear)() PURE;
  STDMETHOD(RemoveAt)(UINT index) PURE;
  // Takes objects that answer ISyncTaskFilterProperty.
  STDMETHOD(Add)(IUnknown* pFilter) PURE;
  STDMETHOD(GetCount)(UINT* pCount) PURE;
  // E_FAIL past the end; otherwise the filter's own QueryInterface.
  STDMETHOD(GetAt)(UINT index, REFIID riid, void** ppv) PURE;
};
QM_DECLARE_IID(ISyncTaskFiltersArray, "66EEAE76-C4C9-4A45-9135-D38D2BC67890");

struct ISyncTaskFilterProperty : IUnknown {
  STDMETHOD(SetType)(int type) PURE;
  STDMETHOD(GetType)(int* pType) PURE;
  STDMETHOD(SetAllow)(BOOL allow) PURE;
  STDMETHOD(GetAllow)(BOOL* pAllow) PURE;
  STDMETHOD(SetRegex)(LPCWSTR regex) PURE;
  STDMETHOD(GetRegex)(LPWSTR* ppRegex) PURE;
  // The stored expression seen as a wildcard pattern.
  STDMETHOD(SetWildcard)(LPCWSTR wildcard) PURE;
  STDMETHOD(GetWildcard)(LPWSTR* ppWildcard) PURE;
  STDMETHOD(SetTime)(int seconds) PURE;
  STDMETHOD(GetTime)(int* pSeconds) PURE;
  STDMETHOD(SetSize)(LONGLONG bytes) PURE;
  STDMETHOD(GetSize)(LONGLONG* pBytes) PURE;
  STDMETHOD(SetEnabled)(BOOL enabled) PURE;
  STDMETHOD(GetEnabled)(BOOL* pEnabled) PURE;
};
QM_DECLARE_IID(ISyncTaskFilterProperty, "68C7AD20-9958-4278-8206-B779AC5AE209");

struct ISyncTaskNotification : IUnknown {
  STDMETHOD(SetEnabled)(BOOL enabled) PURE;
  STDMETHOD(GetEnabled)(BOOL* pEnabled) PURE;
  STDMETHOD(SetFlags)(int flags) PURE;
  STDMETHOD(GetFlags)(int* pFlags) PURE;
  STDMETHOD(SetCc)(LPCWSTR cc) PURE;
  STDMETHOD(GetCc)(LPWSTR* ppCc) PURE;
};
QM_DECLARE_IID(ISyncTaskNotification, "D8D3F979-232B-46DF-BA1A-9B8E9DDA23CB");

struct ISyncTaskOptions : IUnknown {
  STDMETHOD(SetLoggingFlags)(int flags) PURE;
  STDMETHOD(GetLoggingFlags)(int* pFlags) PURE;
  // The getter comes first in this pair, as published.
  STDMETHOD(GetUploadCacheEnabled)(BOOL* pEnabled) PURE;
  STDMETHOD(SetUploadCacheEnabled)(BOOL enabled) PURE;
  STDMETHOD(SetUploadCacheMaxSize)(LONGLONG bytes) PURE;
  STDMETHOD(GetUploadCacheMaxSize)(LONGLONG* pBytes) PURE;
};
QM_DECLARE_IID(ISyncTaskOptions, "9F079E55-5A5B-466F-92EA-7C5EED19ED19");

struct ISyncTaskPropertiesStorage : IUnknown {
  STDMETHOD(Load)(ISyncTaskProperties* pProperties) PURE;
  STDMETHOD(Save)(ISyncTaskProperties* pProperties) PURE;
};
QM_DECLARE_IID(ISyncTaskPropertiesStorage, "4C6F94BA-291B-48CB-B154-C9890E2AA90C");

namespace sync_properties {

// An ordered list of interface pointers, one reference each. Appending grows the list by half
// again (at least to the size needed) and leaves it unchanged when memory runs out.
template <class I>
class com_list {
 public:
  HRESULT append(I* item) {
    try {
      if (items_.size() == items_.capacity()) items_.reserve(std::max(items_.size() + 1, items_.capacity() * 3 / 2));
      items_.emplace_back(item);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  void remove_at(std::size_t index) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index)); }
  void clear() { items_.clear(); }
  std::size_t size() const { return items_.size(); }
  std::size_t capacity() const { return items_.capacity(); }
  I* at(std::size_t index) const { return items_[index]; }

 private:
  std::vector<ATL::CComPtr<I>> items_;
};


// The six sub-objects of a properties object, fetched in their order; the first failure is
// returned.
struct property_parts {
  ATL::CComPtr<ISyncTaskTypeProperty> type;
  ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
  ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
  ATL::CComPtr<ISyncTaskFiltersArray> filters;
  ATL::CComPtr<ISyncTaskNotification> notification;
  ATL::CComPtr<ISyncTaskOptions> options;

  HRESULT fetch(ISyncTaskProperties* properties) {
    HRESULT hr = get(properties, type);
    if (SUCCEEDED(hr)) hr = get(properties, paths);
    if (SUCCEEDED(hr)) hr = get(properties, schedule);
    if (SUCCEEDED(hr)) hr = get(properties, filters);
    if (SUCCEEDED(hr)) hr = get(properties, notification);
    if (SUCCEEDED(hr)) hr = get(properties, options);
    return hr;
  }

 private:
  template <class I>
  static HRESULT get(ISyncTaskProperties* properties, ATL::CComPtr<I>& part) {
    return properties->GetProperty(win::iid_of<I>(), reinterpret_cast<void**>(&part));
  }
};

}  // namespace sync_properties

// The property classes count references without atomics: one thread uses an object at a time.
using CSyncTaskPropertyRoot = ATL::CComObjectRootEx<ATL::CComSingleThreadModel>;

class CSyncTaskTypePropertyImpl : public CSyncTaskPropertyRoot, public ISyncTaskTypeProperty {
 public:
  BEGIN_COM_MAP(CSyncTaskTypePropertyImpl)
  COM_INTERFACE_ENTRY(ISyncTaskTypeProperty)
  END_COM_MAP()

  STDMETHOD(SetType)(int type) override;
  STDMETHOD(GetType)(int* pType) override;
  STDMETHOD(SetFlags)(int flags) override;
  STDMETHOD(GetFlags)(int* pFlags) override;

 private:
  int type_ = syncTaskTypeSM_backup;
  int flags_ = 2;  // process only newer files
};

class CSyncTaskSrcDstPropertyImpl : public CSyncTaskPropertyRoot, public ISyncTaskSrcDstProperty {
 public:
  BEGIN_COM_MAP(CSyncTaskSrcDstPropertyImpl)
  COM_INTERFACE_ENTRY(ISyncTaskSrcDstProperty)
  END_COM_MAP()

  STDMETHOD(SetFrom)(LPCWSTR from) override;
  STDMETHOD(GetFrom)(LPWSTR* ppFrom) override;
  STDMETHOD(SetTo)(LPCWSTR to) override;
  STDMETHOD(GetTo)(LPWSTR* ppTo) override;
  STDMETHOD(SetName)(LPCWSTR name) override;
  STDMETHOD(GetName)(LPWSTR* ppName) override;

 private:
  std::wstring from_, to_, name_;
};

class CSyncTaskSchedulePropertyImpl : public CSyncTaskPropertyRoot, public ISyncTaskScheduleProperty {
 public:
  BEGIN_COM_MAP(CSyncTaskSchedulePropertyImpl)
  COM_INTERFACE_ENTRY(ISyncTaskScheduleProperty)
  END_COM_MAP()

  // Every weekday starts at the local time of day the object is made.
  CSyncTaskSchedulePropertyImpl();

  STDMETHOD(SetType)(int type) override;
  STDMETHOD(GetType)(int* pType) override;
  STDMETHOD(SetDailyWeekMask)(BYTE mask) override;
  STDMETHOD(GetDailyWeekMask)(BYTE* pMask) override;
  STDMETHOD(SetDailyStartTime)(int seconds, int dayBit) override;
  STDMETHOD(GetDailyStartTime)(int* pSeconds, int dayBit) override;
  STDMETHOD(SetDailyStopWeekMask)(BYTE mask) override;
  STDMETHOD(GetDailyStopWeekMask)(BYTE* pMask) override;
  STDMETHOD(SetDailyStopTime)(int seconds, int dayBit) override;
  STDMETHOD(GetDailyStopTime)(int* pSeconds, int dayBit) override;
  STDMETHOD(SetOnIdle)(BOOL onIdle, int delaySeconds) override;
  STDMETHOD(GetOnIdle)(BOOL* pOnIdle, int* pDelaySeconds) override;
  STDMETHOD(SetPermanentFullSyncRate)(int seconds) override;
  STDMETHOD(GetPermanentFullSyncRate)(int* pSeconds) override;
  STDMETHOD(SetStopDelayed)(BOOL stopDelayed) override;
  STDMETHOD(GetStopDelayed)(BOOL* pStopDelayed) override;

 private:
  int type_ = -1;  // none chosen
  BYTE week_mask_ = 0;
  int start_times_[7] = {};
  BYTE stop_week_mask_ = 0;
  int stop_times_[7] = {};
  BOOL on_idle_ = FALSE;
  int on_idle_delay_ = 0;
  BOOL stop_delayed_ = TRUE;
  int full_sync_rate_ = 3600;
};

class CSyncTaskFilterPropertyImpl : public CSyncTaskPropertyRoot, public ISyncTaskFilterProperty {
 public:
  BEGIN_COM_MAP(CSyncTaskFilterPropertyImpl)
  COM_INTERFACE_ENTRY(ISyncTaskFilterProperty)
  END_COM_MAP()

  STDMETHOD(SetType)(int type) override;
  STDMETHOD(GetType)(int* pType) override;
  STDMETHOD(SetAllow)(BOOL allow) override;
  STDMETHOD(GetAllow)(BOOL* pAllow) override;
  STDMETHOD(SetRegex)(LPCWSTR regex) override;
  STDMETHOD(GetRegex)(LPWSTR* ppRegex) override;
  STDMETHOD(SetWildcard)(LPCWSTR wildcard) override;
  STDMETHOD(GetWildcard)(LPWSTR* ppWildcard) override;
  STDMETHOD(SetTime)(int seconds) override;
  STDMETHOD(GetTime)(int* pSeconds) override;
  STDMETHOD(SetSize)(LONGLONG bytes) override;
  STDMETHOD(GetSize)(LONGLONG* pBytes) override;
  STDMETHOD(SetEnabled)(BOOL enabled) override;
  STDMETHOD(GetEnabled)(BOOL* pEnabled) override;

 private:
  int type_ = 0;
  BOOL allow_ = FALSE;
  std::wstring regex_;
  int time_ = 0;
  LONGLONG size_ = 0;
  BOOL enabled_ = TRUE;
};

// A new array already holds the three exclusions every task starts with: temp, hidden, system.
class CSyncTaskFiltersArrayImpl : public CSyncTaskPropertyRoot, public ISyncTaskFiltersArray {
 public:
  BEGIN_COM_MAP(CSyncTaskFiltersArrayImpl)
  COM_INTERFACE_ENTRY(ISyncTaskFiltersArray)
  END_COM_MAP()

  HRESULT FinalConstruct();

  STDMETHOD(Clear)() override;
  STDMETHOD(RemoveAt)(UINT index) override;
  STDMETHOD(Add)(IUnknown* pFilter) override;
  STDMETHOD(GetCount)(UINT* pCount) override;
  STDMETHOD(GetAt)(UINT index, REFIID riid, void** ppv) override;

  // Appends an enabled exclusion of the type with time 0.
  HRESULT AddDefaultFilter(int type);

 private:
  sync_properties::com_list<ISyncTaskFilterProperty> filters_;
};

class CSyncTaskNotificationImpl : public CSyncTaskPropertyRoot, public ISyncTaskNotification {
 public:
  BEGIN_COM_MAP(CSyncTaskNotificationImpl)
  COM_INTERFACE_ENTRY(ISyncTaskNotification)
  END_COM_MAP()

  STDMETHOD(SetEnabled)(BOOL enabled) override;
  STDMETHOD(GetEnabled)(BOOL* pEnabled) override;
  STDMETHOD(SetFlags)(int flags) override;
  STDMETHOD(GetFlags)(int* pFlags) override;
  STDMETHOD(SetCc)(LPCWSTR cc) override;
  STDMETHOD(GetCc)(LPWSTR* ppCc) override;

 private:
  BOOL enabled_ = FALSE;
  int flags_ = 0;
  std::wstring cc_;
};

class CSyncTaskOptionsImpl : public CSyncTaskPropertyRoot, public ISyncTaskOptions {
 public:
  BEGIN_COM_MAP(CSyncTaskOptionsImpl)
  COM_INTERFACE_ENTRY(ISyncTaskOptions)
  END_COM_MAP()

  STDMETHOD(SetLoggingFlags)(int flags) override;
  STDMETHOD(GetLoggingFlags)(int* pFlags) override;
  STDMETHOD(GetUploadCacheEnabled)(BOOL* pEnabled) override;
  STDMETHOD(SetUploadCacheEnabled)(BOOL enabled) override;
  STDMETHOD(SetUploadCacheMaxSize)(LONGLONG bytes) override;
  STDMETHOD(GetUploadCacheMaxSize)(LONGLONG* pBytes) override;

 private:
  int logging_flags_ = 3;  // locked items and denied access are warnings
  BOOL upload_cache_enabled_ = FALSE;
  LONGLONG upload_cache_max_ = 0;
};

class CSyncTaskPropertiesImpl : public CSyncTaskPropertyRoot, public ISyncTaskProperties {
 public:
  BEGIN_COM_MAP(CSyncTaskPropertiesImpl)
  COM_INTERFACE_ENTRY(ISyncTaskProperties)
  END_COM_MAP()

  STDMETHOD(GetProperty)(REFIID riid, void** ppv) override;

  // Makes the six sub-objects at their defaults and gives them to the object, all or none.
  static HRESULT CreateSubProperties(CSyncTaskPropertiesImpl* properties);

 private:
  sync_properties::com_list<IUnknown> parts_;
};

class CSyncTaskPropertiesArrayImpl : public CSyncTaskPropertyRoot, public ISyncTaskPropertiesArray {
 public:
  BEGIN_COM_MAP(CSyncTaskPropertiesArrayImpl)
  COM_INTERFACE_ENTRY(ISyncTaskPropertiesArray)
  END_COM_MAP()

  STDMETHOD(GetCount)(UINT* pCount) override;
  STDMETHOD(GetAt)(UINT index, ISyncTaskProperties** ppProperties) override;

  HRESULT Add(ISyncTaskProperties* properties);

 private:
  sync_properties::com_list<ISyncTaskProperties> items_;
};

// Presets a new task from a path: the task type, and the path (a shell link's target) as source.
// It only reads, so Save is not offered.
class CSyncTaskPropertiesStorageFilepathImpl : public CSyncTaskPropertyRoot, public ISyncTaskPropertiesStorage {
 public:
  BEGIN_COM_MAP(CSyncTaskPropertiesStorageFilepathImpl)
  COM_INTERFACE_ENTRY(ISyncTaskPropertiesStorage)
  END_COM_MAP()

  void Init(std::wstring path, int task_type) {
    path_ = std::move(path);
    task_type_ = task_type;
  }

  STDMETHOD(Load)(ISyncTaskProperties* pProperties) override;
  STDMETHOD(Save)(ISyncTaskProperties* pProperties) override;

 private:
  std::wstring path_;
  int task_type_ = syncTaskTypeSM_backup;
};

// A new task-properties object with its six sub-objects at their defaults; on failure `out` may
// hold the object without them.
HRESULT CreateTaskPropertiesObject(ATL::CComPtr<ISyncTaskProperties>& out);
// A new filter property at its initial values: E_POINTER for a null out pointer, E_OUTOFMEMORY when
// it cannot be made.
HRESULT CreateSyncTaskFilterPropertyObject(ISyncTaskFilterProperty** out);

// One task-properties object at its defaults, in a new array.
HRESULT CreateEmptySyncTaskPropertiesArray(ISyncTaskPropertiesArray** out);
// One task-properties object per path, each preset from its path with the task type; the first
// failure is returned and nothing is handed out.
HRESULT CreateSyncTaskPropertiesArrayFromPaths(const std::vector<std::wstring>& paths, int task_type,
                                               ISyncTaskPropertiesArray** out);

// "*.txt" <-> "^.*\.txt$". A null or empty input gives the empty text. Patterns without
// backslashes come back unchanged from a round trip; a backslash before an escaped character does
// not ("\." returns as "\\?").
std::wstring WildcardToRegex(LPCWSTR pattern);
std::wstring RegexToWildcard(LPCWSTR expression);
