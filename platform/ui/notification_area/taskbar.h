// The rest of the taskbar stand-in: the taskbar list's progress (ITaskbarList3) and device
// notifications, both recorded, and the broadcasts the session sends to every top-level window:
// power changes, the end of the session and device arrival and removal.
#pragma once

#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/ui/core/window.h"

constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_POWERBROADCAST = 0x0218;
constexpr UINT WM_DEVICECHANGE = 0x0219;

constexpr WPARAM PBT_APMSUSPEND = 0x0004;
constexpr WPARAM PBT_APMRESUMESUSPEND = 0x0007;
constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;

constexpr LPARAM ENDSESSION_CLOSEAPP = 0x00000001;
constexpr LPARAM ENDSESSION_CRITICAL = 0x40000000;
constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);

constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVTYP_VOLUME = 0x00000002;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;
constexpr WORD DBTF_MEDIA = 0x0001;
constexpr WORD DBTF_NET = 0x0002;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};
using PDEV_BROADCAST_HDR = DEV_BROADCAST_HDR*;

struct DEV_BROADCAST_VOLUME {
  DWORD dbcv_size;
  DWORD dbcv_devicetype;
  DWORD dbcv_reserved;
  DWORD dbcv_unitmask;
  WORD dbcv_flags;
};
using PDEV_BROADCAST_VOLUME = DEV_BROADCAST_VOLUME*;

struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  wchar_t dbcc_name[1];
};

using HDEVNOTIFY = void*;
constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;
constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 0x00000001;
constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x00000004;

// Recorded (win::ui::device_notifications); the filter must start with a header whose size holds
// at least the header (ERROR_INVALID_DATA otherwise). Broadcasts of volumes reach every top-level
// window whether registered or not, as on Windows.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

enum TBPFLAG {
  TBPF_NOPROGRESS = 0x00000000,
  TBPF_INDETERMINATE = 0x00000001,
  TBPF_NORMAL = 0x00000002,
  TBPF_ERROR = 0x00000004,
  TBPF_PAUSED = 0x00000008,
};

struct ITaskbarList : IUnknown {
  STDMETHOD(HrInit)() PURE;
  STDMETHOD(AddTab)(HWND hwnd) PURE;
  STDMETHOD(DeleteTab)(HWND hwnd) PURE;
  STDMETHOD(ActivateTab)(HWND hwnd) PURE;
  STDMETHOD(SetActiveAlt)(HWND hwnd) PURE;
};
QM_DECLARE_IID(ITaskbarList, "56FDF342-FD6D-11D0-958A-006097C9A090");

struct ITaskbarList2 : ITaskbarList {
  STDMETHOD(MarkFullscreenWindow)(HWND hwnd, BOOL fullscreen) PURE;
};
QM_DECLARE_IID(ITaskbarList2, "602D4995-B13A-429B-A66E-1935E44F4317");

struct ITaskbarList3 : ITaskbarList2 {
  STDMETHOD(SetProgressValue)(HWND hwnd, ULONGLONG completed, ULONGLONG total) PURE;
  STDMETHOD(SetProgressState)(HWND hwnd, TBPFLAG flags) PURE;
};
QM_DECLARE_IID(ITaskbarList3, "EA1AFB91-9E28-4B86-90E9-9E9F8A5EEFAF");

struct TaskbarList;
QM_DECLARE_CLSID(TaskbarList, "56FDF344-FD6D-11D0-958A-006097C9A090");
inline constexpr const CLSID& CLSID_TaskbarList = win::iid_of<TaskbarList>();

namespace win::com::detail {
HRESULT create_taskbar_list(IUnknown* outer, REFIID riid, void** ppv);
}

namespace win::ui {

// A window's taskbar progress as the last calls left it.
struct taskbar_progress {
  TBPFLAG state = TBPF_NOPROGRESS;
  ULONGLONG completed = 0;
  ULONGLONG total = 0;
};
taskbar_progress taskbar_progress_of(HWND hwnd);
// Every call on a taskbar list, in order: "init", "state <window> <flags>", "value <window>
// <completed> <total>", "tab add|delete|activate|alt <window>", "fullscreen <window> <0|1>".
std::vector<std::string> taskbar_calls();

struct device_notification {
  HANDLE recipient = nullptr;
  DWORD flags = 0;
  DWORD device_type = 0;
  GUID interface_class{};
};
// The registrations not yet unregistered.
std::vector<device_notification> device_notifications();

void reset_taskbar_records();

// Broadcasts to every top-level window of the session, each sent and answered in turn.
void broadcast_power(WPARAM event);
// WM_QUERYENDSESSION to every window, then WM_ENDSESSION with the collective answer: TRUE only
// when no window answered FALSE. Answers that collective answer.
BOOL broadcast_end_session(LPARAM flags);
// WM_DEVICECHANGE with the volume; windows of other processes get it through their port, which
// refuses a volume whose size field is below the structure's.
void broadcast_device_change(WPARAM event, const DEV_BROADCAST_VOLUME& volume);
// WM_DEVICECHANGE with a device-interface record (dbcc_size covering its name) to the windows that
// registered for device interfaces of its class or of all classes, as on Windows; windows of other
// processes get it through their port, the name and class rebuilt there.
void broadcast_device_interface_change(WPARAM event, const DEV_BROADCAST_DEVICEINTERFACE_W& record);

namespace detail {
// The port's form of a volume's broadcast: its unit mask and flags in one integer. false for a
// header that is no volume or whose size field is smaller than the structure.
bool pack_volume_broadcast(LPARAM lParam, std::uint64_t* packed);
// Sends WM_DEVICECHANGE with the volume rebuilt from its packed form (a zero form: no structure).
LRESULT send_packed_volume_broadcast(HWND hwnd, WPARAM event, std::uint64_t packed);
// Either kind: a device-interface record travels as its class and name in `text`.
bool pack_device_broadcast(LPARAM lParam, std::uint64_t* packed, std::wstring* text);
LRESULT send_packed_device_broadcast(HWND hwnd, WPARAM event, std::uint64_t packed, const std::wstring& text);
}  // namespace detail

}  // namespace win::ui
