// The taskbar list and device notifications as recorders, and the session's broadcasts to its
// top-level windows.
#include "platform/ui/notification_area/taskbar.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/com/guid_text.h"
#include "platform/core/last_error.h"
#include "platform/kernel/process.h"
#include "platform/ui/queue/queue.h"

namespace {

// Guards the four records below, which every taskbar_list object and device registration in the
// process share. It is not recursive, so code already holding it appends to g_calls directly
// instead of calling record(). No broadcast holds it across SendMessageW, so a window procedure
// may register devices or use a taskbar list while handling one.
std::mutex g_lock;
std::map<HWND, win::ui::taskbar_progress> g_progress;
std::vector<std::string> g_calls;
std::map<HDEVNOTIFY, win::ui::device_notification> g_devices;
// Raised by 4 before each use, so the first handle is 0x5004.
std::uintptr_t g_next_device = 0x5000;

std::string hex(const void* value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(value)));
  return text;
}

// Takes g_lock itself, so the caller must not hold it.
void record(std::string line) {
  std::lock_guard guard(g_lock);
  g_calls.push_back(std::move(line));
}

// Keeps nothing per object but its reference count: the calls write to the shared records, so
// progress set through one list is visible after that list is released.
class taskbar_list final : public ITaskbarList3 {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The interfaces form a single inheritance chain, so one pointer serves all four ids.
    if (riid == IID_IUnknown || riid == win::iid_of<ITaskbarList>() || riid == win::iid_of<ITaskbarList2>() ||
        riid == win::iid_of<ITaskbarList3>()) {
      *ppv = static_cast<ITaskbarList3*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because refs_ no longer exists once the object deletes itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP HrInit() override {
    record("init");
    return S_OK;
  }
  STDMETHODIMP AddTab(HWND hwnd) override { return tab("add", hwnd); }
  STDMETHODIMP DeleteTab(HWND hwnd) override { return tab("delete", hwnd); }
  STDMETHODIMP ActivateTab(HWND hwnd) override { return tab("activate", hwnd); }
  STDMETHODIMP SetActiveAlt(HWND hwnd) override { return tab("alt", hwnd); }
  STDMETHODIMP MarkFullscreenWindow(HWND hwnd, BOOL fullscreen) override {
    record("fullscreen " + hex(hwnd) + (fullscreen ? " 1" : " 0"));
    return S_OK;
  }
  STDMETHODIMP SetProgressValue(HWND hwnd, ULONGLONG completed, ULONGLONG total) override {
    // Checked before anything is recorded, so a refused call leaves no line and no progress entry.
    if (!IsWindow(hwnd)) return E_INVALIDARG;
    std::lock_guard guard(g_lock);
    g_calls.push_back("value " + hex(hwnd) + " " + std::to_string(completed) + " " + std::to_string(total));
    // Creates the entry on first use with TBPF_NOPROGRESS, which then becomes TBPF_NORMAL: a first
    // call with 30 of 100 leaves normal, 30, 100. A window in TBPF_ERROR or TBPF_PAUSED keeps that
    // state and only its numbers change.
    auto& p = g_progress[hwnd];
    p.completed = completed;
    p.total = total;
    // A value shows the normal bar when none or a marquee was shown, as the taskbar does.
    if (p.state == TBPF_NOPROGRESS || p.state == TBPF_INDETERMINATE) p.state = TBPF_NORMAL;
    return S_OK;
  }
  STDMETHODIMP SetProgressState(HWND hwnd, TBPFLAG flags) override {
    if (!IsWindow(hwnd)) return E_INVALIDARG;
    std::lock_guard guard(g_lock);
    g_calls.push_back("state " + hex(hwnd) + " " + std::to_string(static_cast<int>(flags)));
    // Only the state changes; after 30 of 100, TBPF_NOPROGRESS still leaves 30 and 100 in the
    // entry.
    g_progress[hwnd].state = flags;
    return S_OK;
  }

 private:
  // Unlike the progress calls, this accepts any handle without asking IsWindow.
  HRESULT tab(const char* what, HWND hwnd) {
    record(std::string("tab ") + what + " " + hex(hwnd));
    return S_OK;
  }
  // Starts at zero, so whoever creates the object must take the first reference.
  std::atomic<ULONG> refs_{0};
};

// Collects the handles before any message goes out, so windows that handlers create or destroy do
// not disturb the enumeration.
std::vector<HWND> top_level_windows() {
  std::vector<HWND> out;
  EnumWindows(
      [](HWND hwnd, LPARAM param) {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// Markers in the top two bits, clear of a volume's payload, which uses bits 0 to 31 for the unit
// mask and 32 to 47 for the flags.
constexpr std::uint64_t k_volume_present = 1ull << 63;
constexpr std::uint64_t k_interface_present = 1ull << 62;

// Whether a window of this process asked for the device interfaces of the class.
bool registered_for_interface(HWND hwnd, const GUID& interface_class) {
  std::lock_guard guard(g_lock);
  for (const auto& [handle, n] : g_devices)
    if (n.recipient == hwnd && n.device_type == DBT_DEVTYP_DEVICEINTERFACE &&
        ((n.flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) || n.interface_class == interface_class))
      return true;
  return false;
}

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
  if (!header || header->dbch_size < sizeof(DEV_BROADCAST_HDR)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  win::ui::device_notification n;
  n.recipient = recipient;
  n.flags = flags;
  n.device_type = header->dbch_devicetype;
  // The class is read only when the declared size covers the whole structure; a shorter filter is
  // still registered, with the default class.
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && header->dbch_size >= sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))
    n.interface_class = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter)->dbcc_classguid;
  std::lock_guard guard(g_lock);
  g_next_device += 4;
  auto handle = reinterpret_cast<HDEVNOTIFY>(g_next_device);
  // Registering the same recipient twice makes two entries, each needing its own unregistration.
  g_devices[handle] = n;
  return handle;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  std::lock_guard guard(g_lock);
  // erase gives the number removed, so a second call with the same handle fails with
  // ERROR_INVALID_HANDLE.
  if (g_devices.erase(handle)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

namespace win::com::detail {

HRESULT create_taskbar_list(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* list = new (std::nothrow) taskbar_list();
  if (!list) return E_OUTOFMEMORY;
  // A temporary reference around QueryInterface: on success the count goes 1, 2, then back to 1
  // for the caller; on failure Release drops it to 0 and frees the object.
  list->AddRef();
  const HRESULT hr = list->QueryInterface(riid, ppv);
  list->Release();
  return hr;
}

}  // namespace win::com::detail

namespace win::ui {

taskbar_progress taskbar_progress_of(HWND hwnd) {
  std::lock_guard guard(g_lock);
  // Uses find rather than operator[], so asking about an unknown window adds no entry.
  auto it = g_progress.find(hwnd);
  return it == g_progress.end() ? taskbar_progress{} : it->second;
}

std::vector<std::string> taskbar_calls() {
  std::lock_guard guard(g_lock);
  return g_calls;
}

std::vector<device_notification> device_notifications() {
  std::lock_guard guard(g_lock);
  std::vector<device_notification> out;
  for (const auto& [handle, n] : g_devices) out.push_back(n);
  return out;
}

// g_next_device is left alone, so a handle from before the reset never matches a later
// registration.
void reset_taskbar_records() {
  std::lock_guard guard(g_lock);
  g_progress.clear();
  g_calls.clear();
  g_devices.clear();
}

void broadcast_power(WPARAM event) {
  for (HWND hwnd : top_level_windows()) SendMessageW(hwnd, WM_POWERBROADCAST, event, 0);
}

BOOL broadcast_end_session(LPARAM flags) {
  // One snapshot serves both passes, so the windows told the outcome are the ones that were asked.
  // Asking goes on after a refusal, and a send that fails or times out gives 0 and so counts as
  // one.
  const std::vector<HWND> windows = top_level_windows();
  BOOL answer = TRUE;
  for (HWND hwnd : windows)
    if (!SendMessageW(hwnd, WM_QUERYENDSESSION, 0, flags)) answer = FALSE;
  for (HWND hwnd : windows) SendMessageW(hwnd, WM_ENDSESSION, static_cast<WPARAM>(answer), flags);
  return answer;
}

void broadcast_device_change(WPARAM event, const DEV_BROADCAST_VOLUME& volume) {
  for (HWND hwnd : top_level_windows())
    SendMessageW(hwnd, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&volume));
}

void broadcast_device_interface_change(WPARAM event, const DEV_BROADCAST_DEVICEINTERFACE_W& record) {
  for (HWND hwnd : top_level_windows()) {
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    // Another process's window learns through its port whether it registered.
    if (process == GetCurrentProcessId() && !registered_for_interface(hwnd, record.dbcc_classguid)) continue;
    SendMessageW(hwnd, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&record));
  }
}

namespace detail {

// A null lParam or a volume falls through to pack_volume_broadcast with `text` empty. When the
// answer is false, *packed is not written.
bool pack_device_broadcast(LPARAM lParam, std::uint64_t* packed, std::wstring* text) {
  text->clear();
  if (lParam) {
    DEV_BROADCAST_HDR header{};
    std::memcpy(&header, reinterpret_cast<const void*>(lParam), sizeof header);
    if (header.dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
      if (header.dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) return false;
      const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
      // Characters that fit in the declared size after the fixed fields. The name starts at byte
      // 28, so with a 2-byte wchar_t a size of 48 gives room for 10. Bounding wcsnlen by this
      // keeps an unterminated name from being read past the record.
      const std::size_t room =
          (header.dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(wchar_t);
      const std::wstring_view name(record->dbcc_name, wcsnlen(record->dbcc_name, room));
      // A GUID's text is 38 characters with braces and hyphens, plus the terminator. The receiving
      // side splits `text` at that same 38.
      wchar_t guid_text[39];
      StringFromGUID2(record->dbcc_classguid, guid_text, 39);
      *text = guid_text + std::wstring(name);
      *packed = k_interface_present;
      return true;
    }
  }
  return pack_volume_broadcast(lParam, packed);
}

LRESULT send_packed_device_broadcast(HWND hwnd, WPARAM event, std::uint64_t packed, const std::wstring& text) {
  if (!(packed & k_interface_present)) return send_packed_volume_broadcast(hwnd, event, packed);
  GUID interface_class{};
  // The length test comes first because substr(38) below throws on a shorter string; exactly 38
  // characters means an empty name.
  if (text.size() < 38 || FAILED(CLSIDFromString(text.substr(0, 38).c_str(), &interface_class))) return 0;
  // The registration check the broadcaster skips for another process's window happens here,
  // against this process's own records.
  if (!registered_for_interface(hwnd, interface_class)) return 0;
  const std::wstring name = text.substr(38);
  // The structure already holds one character of the name, which leaves room for the terminator.
  // The block must outlive the send, since the message carries only its address.
  std::vector<std::byte> block(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + name.size() * sizeof(wchar_t));
  auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(block.data());
  record->dbcc_size = static_cast<DWORD>(block.size());
  record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  record->dbcc_reserved = 0;
  record->dbcc_classguid = interface_class;
  std::copy(name.begin(), name.end(), record->dbcc_name);
  record->dbcc_name[name.size()] = L'\0';
  return SendMessageW(hwnd, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
}

// Null is valid and packs to 0, which the sender turns back into a message without a structure.
bool pack_volume_broadcast(LPARAM lParam, std::uint64_t* packed) {
  if (!lParam) {
    *packed = 0;
    return true;
  }
  DEV_BROADCAST_HDR header{};
  std::memcpy(&header, reinterpret_cast<const void*>(lParam), sizeof header);
  if (header.dbch_devicetype != DBT_DEVTYP_VOLUME || header.dbch_size < sizeof(DEV_BROADCAST_VOLUME)) return false;
  // The marker bit keeps a volume with no units and no flags distinct from null. A unit mask of
  // 0x8 with DBTF_NET packs to 0x8000000200000008.
  const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam);
  *packed = k_volume_present | (static_cast<std::uint64_t>(volume->dbcv_flags) << 32) | volume->dbcv_unitmask;
  return true;
}

LRESULT send_packed_volume_broadcast(HWND hwnd, WPARAM event, std::uint64_t packed) {
  if (!(packed & k_volume_present)) return SendMessageW(hwnd, WM_DEVICECHANGE, event, 0);
  DEV_BROADCAST_VOLUME volume{};
  volume.dbcv_size = sizeof volume;
  volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  volume.dbcv_unitmask = static_cast<DWORD>(packed & 0xFFFFFFFFu);
  // The 16-bit mask drops the marker: 0x8000000200000008 gives flags 0x2, and its low half gives
  // unit mask 0x8.
  volume.dbcv_flags = static_cast<WORD>((packed >> 32) & 0xFFFF);
  return SendMessageW(hwnd, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&volume));
}

}  // namespace detail

}  // namespace win::ui
