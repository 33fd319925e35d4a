// Folder-backed portable devices: a host folder with a "device.json" stands for a phone or camera.
// Attaching one is session-wide (an entry in the "devices" folder beside the kernel objects), so
// every process of the account lists it; detaching makes every later call on its objects fail
// with HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/com/unknown.h"

namespace win::devices {

// Attaches the device of `folder` (a host path holding "device.json") and answers its interface
// path, the device id. Fills the SetupAPI table and, where the process may write the machine hive,
// the "Windows Portable Devices\Devices" key, broadcasts WM_DEVICECHANGE (DBT_DEVICEARRIVAL with a
// device-interface record) and raises the device's AutoPlay events. Empty with the last error set:
// ERROR_PATH_NOT_FOUND for a missing folder, ERROR_INVALID_DATA for a description that cannot be
// read or has no interface path, ERROR_ALREADY_EXISTS when a device of that id is attached.
std::wstring attach(const std::filesystem::path& folder);
// Detaches (DBT_DEVICEREMOVECOMPLETE is broadcast); false with ERROR_NOT_FOUND for a device that
// is not attached.
bool detach(const std::wstring& device_id);
// The ids of the devices attached in the session whose folders still exist, oldest first. The
// folders of QUILLMERE_WPD_DEVICES (separated by ";") are attached at the first call.
std::vector<std::wstring> attached();
// Detaches every device of the session (tests).
void detach_all();

// HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)
constexpr HRESULT E_DEVICE_NOT_CONNECTED = static_cast<HRESULT>(0x8007048F);

namespace detail {

// What "device.json" says of one object, by the path relative to the content folder ("DCIM/a.jpg").
struct object_override {
  std::optional<std::wstring> name;  // what the device calls it, whatever the host file is named
  bool hidden = false;
  bool system = false;
  bool drm = false;
  std::optional<bool> can_delete;
  std::set<std::string> missing;  // keys not answered: "name", "original_file_name", "size", ...
  std::optional<GUID> content_type;
  HRESULT fail_enum = S_OK;
  std::optional<std::uint64_t> fail_stream_after;
  HRESULT fail_stream_with = E_FAIL;
  HRESULT refuse_delete = S_OK;
};

struct setupapi_member {
  std::optional<std::wstring> friendly_name;  // none: the property is absent (ERROR_INVALID_DATA)
  DWORD type = 1;                             // REG_SZ unless the device says otherwise
};

struct device_description {
  std::wstring interface_path;
  std::wstring friendly_name, manufacturer, description;
  std::set<std::string> name_sources;  // "manager", "setupapi", "registry"
  std::vector<std::wstring> autoplay_events;
  std::filesystem::path folder;   // the device's folder
  std::filesystem::path content;  // where its objects are (the folder or its "content" subfolder)
  std::map<std::string, object_override> objects;
  std::vector<setupapi_member> setupapi_members;
  DWORD registry_type = 1;
  std::size_t buffer_size = 64 * 1024;
};

// Reads the description of a device folder; false with the last error as attach sets it.
bool read_description(const std::filesystem::path& folder, device_description* out);
// The description of an attached device; null when it is not attached (or its folder is gone).
std::shared_ptr<const device_description> find_attached(const std::wstring& device_id);
// Whether the device is still attached (one look at its entry).
bool is_attached(const std::wstring& device_id);
// The entry that stands while the device is attached (empty when the folder cannot be used): an
// open device looks only at it.
std::filesystem::path entry_path_of(const std::wstring& device_id);

// Who raises a device's AutoPlay events at attach; the AutoPlay library installs itself, so a
// program without it attaches devices silently.
void set_arrival_handler(std::function<void(const std::wstring& device_id, const std::vector<std::wstring>& events)> handler);

// One object as the shell's items show it: its id, the name the device gives it, and whether it
// holds others (the device, its storages and folders).
struct object_summary {
  std::wstring id;
  std::wstring name;
  bool folder = false;
};
// The object of an attached device: HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for a device or object that
// is not there.
HRESULT summarize_object(const std::wstring& device_id, const std::wstring& object_id, object_summary* out);
// The children of a folder object in the device's order.
HRESULT list_objects(const std::wstring& device_id, const std::wstring& object_id, std::vector<object_summary>* out);

// "DEVICE" for the root, else a digest of the relative path: stable, never holding "\".
std::wstring object_id_of(const std::string& relative);
// The instance id of an interface path: every "\\?\" removed, "#" made "\", the text cut before
// the character that precedes the last "{".
std::wstring instance_id_of(const std::wstring& interface_path);
// The key of the device under "Windows Portable Devices\Devices": as the instance id, but with its
// "#" kept.
std::wstring registry_text_of(const std::wstring& interface_path);

}  // namespace detail

}  // namespace win::devices
