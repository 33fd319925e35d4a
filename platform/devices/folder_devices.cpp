// Folder-backed devices: reading "device.json", the session's entries of attached devices, and
// what attaching and detaching announce (registry key, broadcast, AutoPlay).
#include "platform/devices/folder_devices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/core/case_fold.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/devices/portable_device_api.h"
#include "platform/kernel/sync.h"
#include "platform/registry/registry.h"
#include "platform/ui/notification_area/taskbar.h"


namespace win::devices {
namespace {

namespace fs = std::filesystem;

// Mixes in one byte at a time, and the multiplication is meant to wrap at 64 bits. The results
// name entry files and form object ids, so changing a constant would lose entries already written
// and alter every id but the device's own.
std::uint64_t digest(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Sixteen digits and the terminator fill the 17 characters. Zero padding keeps the length fixed:
// 255 gives "00000000000000FF".
std::wstring hex64(std::uint64_t v) {
  wchar_t buffer[17];
  swprintf(buffer, 17, L"%016llX", static_cast<unsigned long long>(v));
  return buffer;
}

// Gives an empty path when there is no kernel objects folder, which callers must test for. The
// folder is made on demand at each call and opened to this account only.
fs::path entries_folder() {
  const std::string base = win::kernel_objects_folder("Local");
  if (base.empty()) return {};
  fs::path folder = fs::path(base).parent_path() / "devices";
  std::error_code ec;
  fs::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  return folder;
}

// The id is upcased first, so spellings that differ only in case lead to one file. Different ids
// could still share a digest, which is why find_attached and detach also compare the id stored
// inside.
fs::path entry_of(const fs::path& folder, const std::wstring& device_id) {
  return folder / wide_to_utf8(hex64(digest(wide_to_utf8(upcase(device_id)))));
}

// The session's entries are changed under one lock file, so two processes attaching at once
// never both win one id.
struct entries_lock {
  // Closing the descriptor releases the lock. A second entries_lock in the same process opens the
  // file anew and would wait for the first, so code holding one must not call attach or detach.
  int fd = -1;
  explicit entries_lock(const fs::path& folder) {
    fd = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::flock(fd, LOCK_EX);
  }
  ~entries_lock() {
    if (fd >= 0) ::close(fd);
  }
};

struct entry {
  std::wstring id;
  fs::path folder;
  std::uint64_t order = 0;
};

// An entry is three lines: id, folder, order. The first two are required; a missing or unreadable
// order counts as 0.
bool read_entry(const fs::path& file, entry* out) {
  std::ifstream in(file);
  std::string id, folder, order;
  if (!std::getline(in, id) || !std::getline(in, folder)) return false;
  std::getline(in, order);
  out->id = utf8_to_wide(id);
  out->folder = folder;
  out->order = std::strtoull(order.c_str(), nullptr, 10);
  return true;
}

std::vector<entry> read_entries(const fs::path& folder) {
  std::vector<entry> out;
  std::error_code ec;
  // If the folder cannot be opened, the error code form yields an empty range, and so an empty
  // list, instead of throwing.
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    // Skips the ".lock" file, which lives among the entries.
    if (item.path().filename().string().front() == '.') continue;
    entry e;
    if (read_entry(item.path(), &e)) out.push_back(std::move(e));
  }
  // A directory lists its files in no set order; sorting by the stored number restores the order
  // of attaching.
  std::sort(out.begin(), out.end(), [](const entry& a, const entry& b) { return a.order < b.order; });
  return out;
}

std::optional<GUID> guid_of(const std::string& text) {
  const std::wstring wide = utf8_to_wide(text);
  static const std::pair<const char*, GUID> named[] = {
      {"image", WPD_CONTENT_TYPE_IMAGE},       {"audio", WPD_CONTENT_TYPE_AUDIO},
      {"video", WPD_CONTENT_TYPE_VIDEO},       {"document", WPD_CONTENT_TYPE_DOCUMENT},
      {"folder", WPD_CONTENT_TYPE_FOLDER},     {"functional", WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT},
      {"generic", WPD_CONTENT_TYPE_GENERIC_FILE}};
  // The match is exact, case included. An unknown name gives nothing, so the object's content type
  // stays unset and the description still loads.
  for (const auto& [name, guid] : named)
    if (text == name) return guid;
  return std::nullopt;
}

// An unsigned number is taken as it is. Any text not listed, "REG_SZ" included, gives 1, and a
// value that is neither throws, which read_description reports as ERROR_INVALID_DATA.
DWORD reg_type_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<DWORD>();
  const std::string text = value.get<std::string>();
  if (text == "REG_DWORD") return 4;
  if (text == "REG_EXPAND_SZ") return 2;
  if (text == "REG_MULTI_SZ") return 7;
  if (text == "REG_BINARY") return 3;
  return 1;
}

HRESULT hresult_of(const nlohmann::json& value) {
  // Base 0 lets the text choose its own base: "0x80070005" is read as hexadecimal. Text that is no
  // number throws, and read_description catches it.
  if (value.is_string()) return static_cast<HRESULT>(std::stoul(value.get<std::string>(), nullptr, 0));
  return static_cast<HRESULT>(value.get<std::uint32_t>());
}

void broadcast(WPARAM event, const std::wstring& interface_path) {
  // The structure already has room for one character of the name, so adding the path's length
  // leaves space for the terminator written below.
  std::vector<std::byte> block(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + interface_path.size() * sizeof(wchar_t));
  auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(block.data());
  record->dbcc_size = static_cast<DWORD>(block.size());
  record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  record->dbcc_reserved = 0;
  record->dbcc_classguid = GUID_DEVINTERFACE_WPD;
  std::copy(interface_path.begin(), interface_path.end(), record->dbcc_name);
  record->dbcc_name[interface_path.size()] = L'\0';
  win::ui::broadcast_device_interface_change(event, *record);
}

void write_registry_name(const detail::device_description& d) {
  if (!d.name_sources.count("registry")) return;
  std::wstring key = L"SOFTWARE\\Microsoft\\Windows Portable Devices\\Devices\\" + detail::registry_text_of(d.interface_path);
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS)
    return;  // a process that may not write the machine hive leaves the fallback out
  // Type 4 stores the number 1 in place of the name, so a reader of FriendlyName meets a value
  // that is not text.
  if (d.registry_type == 4) {
    const DWORD value = 1;
    RegSetValueExW(handle, L"FriendlyName", 0, 4, reinterpret_cast<const BYTE*>(&value), sizeof value);
  } else {
    // The size is in bytes and counts the terminator: a name of 3 characters is stored as 4 *
    // sizeof(wchar_t) bytes.
    RegSetValueExW(handle, L"FriendlyName", 0, d.registry_type, reinterpret_cast<const BYTE*>(d.friendly_name.c_str()),
                   static_cast<DWORD>((d.friendly_name.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(handle);
}

std::mutex g_arrival_lock;
// Built on first use: the AutoPlay library installs its handler from its own static
// initialiser, which may run before this file's.
std::function<void(const std::wstring&, const std::vector<std::wstring>&)>& arrival_handler() {
  static std::function<void(const std::wstring&, const std::vector<std::wstring>&)> handler;
  return handler;
}

std::once_flag g_environment_once;

// The list is attached once per process, on the first find_attached or attached. Nothing that runs
// inside, the arrival handler included, may call those two on this thread: entering call_once
// again with the same flag would deadlock.
void attach_from_environment() {
  std::call_once(g_environment_once, [] {
    const char* list = std::getenv("QUILLMERE_WPD_DEVICES");
    if (!list) return;
    std::stringstream in(list);
    std::string folder;
    // Empty pieces are skipped, so "a;;b" attaches a and b.
    while (std::getline(in, folder, ';'))
      if (!folder.empty()) attach(folder);  // an already attached device stays as it is
  });
}

}  // namespace

namespace detail {

// Replaces the earlier handler. An empty function turns the arrival calls off, as attach tests for
// one.
void set_arrival_handler(std::function<void(const std::wstring&, const std::vector<std::wstring>&)> handler) {
  std::lock_guard guard(g_arrival_lock);
  arrival_handler() = std::move(handler);
}

// The empty path stands for the device itself. Other ids depend on the path's bytes alone, so they
// stay the same between runs and processes, but the path cannot be recovered from them.
std::wstring object_id_of(const std::string& relative) {
  if (relative.empty()) return WPD_DEVICE_OBJECT_ID;
  return L"o" + hex64(digest(relative));
}

std::wstring registry_text_of(const std::wstring& interface_path) {
  std::wstring text = interface_path;
  for (std::size_t at; (at = text.find(L"\\\\?\\")) != std::wstring::npos;) text.erase(at, 4);
  const std::size_t brace = text.rfind(L'{');
  if (brace != std::wstring::npos && brace > 0) text.erase(brace - 1);
  return text;
}

std::wstring instance_id_of(const std::wstring& interface_path) {
  std::wstring text = interface_path;
  for (std::size_t at; (at = text.find(L"\\\\?\\")) != std::wstring::npos;) text.erase(at, 4);
  std::replace(text.begin(), text.end(), L'#', L'\\');
  const std::size_t brace = text.rfind(L'{');
  if (brace != std::wstring::npos && brace > 0) text.erase(brace - 1);
  return text;
}

// Fills a local description and moves it out only at the end, so `out` is untouched on failure.
// Parse errors, wrong types and missing required fields all arrive as exceptions and end as
// ERROR_INVALID_DATA.
bool read_description(const fs::path& folder, device_description* out) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  try {
    std::ifstream in(folder / "device.json");
    if (!in) throw std::runtime_error("no description");
    const nlohmann::json j = nlohmann::json::parse(in);
    device_description d;
    d.folder = folder;
    // The one required field: at() throws when it is missing, while the texts below fall back to
    // empty.
    d.interface_path = utf8_to_wide(j.at("interface_path").get<std::string>());
    if (d.interface_path.empty()) throw std::runtime_error("no interface path");
    d.friendly_name = utf8_to_wide(j.value("friendly_name", std::string()));
    d.manufacturer = utf8_to_wide(j.value("manufacturer", std::string()));
    d.description = utf8_to_wide(j.value("description", std::string()));
    // Leaving the list out means all three sources give the name; an empty list means none does.
    if (j.contains("name_sources")) {
      for (const auto& s : j["name_sources"]) d.name_sources.insert(s.get<std::string>());
    } else {
      d.name_sources = {"manager", "setupapi", "registry"};
    }
    for (const auto& e : j.value("autoplay_events", nlohmann::json::array()))
      d.autoplay_events.push_back(utf8_to_wide(e.get<std::string>()));
    d.content = j.contains("content") ? folder / j["content"].get<std::string>() : folder;
    d.buffer_size = j.value("buffer_size", std::size_t{64 * 1024});
    if (d.buffer_size == 0) d.buffer_size = 1;
    if (j.contains("registry_type")) d.registry_type = reg_type_of(j["registry_type"]);
    if (j.contains("setupapi_members")) {
      for (const auto& m : j["setupapi_members"]) {
        setupapi_member member;
        if (m.contains("friendly_name")) member.friendly_name = utf8_to_wide(m["friendly_name"].get<std::string>());
        if (m.contains("type")) member.type = reg_type_of(m["type"]);
        d.setupapi_members.push_back(member);
      }
    } else {
      // Without a list there is one member, named only if "setupapi" is among the sources. A list
      // that is present but empty gives no members.
      setupapi_member member;
      if (d.name_sources.count("setupapi")) member.friendly_name = d.friendly_name;
      d.setupapi_members.push_back(member);
    }
    // Held in a local variable because items() only refers to the object; a temporary would be
    // gone while the loop still ran.
    const nlohmann::json objects = j.value("objects", nlohmann::json::object());
    for (const auto& [path, o] : objects.items()) {
      object_override v;
      if (o.contains("name")) v.name = utf8_to_wide(o["name"].get<std::string>());
      v.hidden = o.value("hidden", false);
      v.system = o.value("system", false);
      v.drm = o.value("drm", false);
      if (o.contains("can_delete")) v.can_delete = o["can_delete"].get<bool>();
      for (const auto& m : o.value("missing", nlohmann::json::array())) v.missing.insert(m.get<std::string>());
      if (o.contains("content_type")) v.content_type = guid_of(o["content_type"].get<std::string>());
      if (o.contains("fail_enum")) v.fail_enum = hresult_of(o["fail_enum"]);
      if (o.contains("fail_stream_after")) {
        const auto& f = o["fail_stream_after"];
        // Two forms are read: 4096 alone, or [4096, "0x80070005"] with the error to give. Without
        // the second element fail_stream_with keeps its default.
        if (f.is_array()) {
          v.fail_stream_after = f.at(0).get<std::uint64_t>();
          if (f.size() > 1) v.fail_stream_with = hresult_of(f.at(1));
        } else {
          v.fail_stream_after = f.get<std::uint64_t>();
        }
      }
      if (o.contains("refuse_delete")) v.refuse_delete = hresult_of(o["refuse_delete"]);
      d.objects[path] = std::move(v);
    }
    *out = std::move(d);
    return true;
  } catch (const std::exception&) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
}

// Reads device.json afresh on each call, so edits to it show up at the next one. No lock is taken:
// attach renames finished entries into place, so a reader does not meet a partly written one.
std::shared_ptr<const device_description> find_attached(const std::wstring& device_id) {
  attach_from_environment();
  const fs::path folder = entries_folder();
  if (folder.empty()) return nullptr;
  entry e;
  if (!read_entry(entry_of(folder, device_id), &e) || !equal_ignoring_case(e.id, device_id)) return nullptr;
  auto d = std::make_shared<device_description>();
  if (!read_description(e.folder, d.get())) return nullptr;
  return d;
}

fs::path entry_path_of(const std::wstring& device_id) {
  const fs::path folder = entries_folder();
  return folder.empty() ? fs::path() : entry_of(folder, device_id);
}

// Looks only for the entry file. Unlike find_attached it neither reads the description nor
// attaches the devices listed in the environment.
bool is_attached(const std::wstring& device_id) {
  const fs::path entry = entry_path_of(device_id);
  std::error_code ec;
  return !entry.empty() && fs::exists(entry, ec);
}

}  // namespace detail

std::wstring attach(const fs::path& folder) {
  detail::device_description d;
  if (!detail::read_description(folder, &d)) return {};
  const fs::path entries = entries_folder();
  if (entries.empty()) return {};
  {
    // The test for an existing entry, the choice of the order number and the rename must share one
    // lock, or two processes could both pass the test.
    entries_lock lock(entries);
    const fs::path file = entry_of(entries, d.interface_path);
    std::error_code ec;
    if (fs::exists(file, ec)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return {};
    }
    std::uint64_t order = 0;
    // One more than the highest number in use: entries 0 and 3 give 4, and the first entry gets 0.
    for (const auto& e : read_entries(entries)) order = std::max(order, e.order + 1);
    const fs::path temporary = file.string() + ".new";
    {
      std::ofstream out(temporary, std::ios::trunc);
      // The folder is stored as an absolute path because other processes, with other working
      // directories, read it back.
      out << wide_to_utf8(d.interface_path) << '\n' << fs::absolute(folder).string() << '\n' << order << '\n';
      if (!out) {
        SetLastError(ERROR_WRITE_FAULT);
        return {};
      }
    }
    // The stream was closed, and so flushed, at the end of its block. The rename then puts the
    // entry under its real name in a single step.
    fs::rename(temporary, file, ec);
    if (ec) {
      SetLastError(ERROR_WRITE_FAULT);
      return {};
    }
  }
  // The announcements come after the lock is released, so whoever reacts by attaching or detaching
  // does not wait on this call.
  write_registry_name(d);
  broadcast(DBT_DEVICEARRIVAL, d.interface_path);
  std::function<void(const std::wstring&, const std::vector<std::wstring>&)> arrival;
  {
    // The handler is copied under its mutex and called outside it, so it may itself call
    // set_arrival_handler.
    std::lock_guard guard(g_arrival_lock);
    arrival = arrival_handler();
  }
  if (arrival && !d.autoplay_events.empty()) arrival(d.interface_path, d.autoplay_events);
  return d.interface_path;
}

// Needs only the entry, not device.json, so a device whose folder has vanished can still be
// detached.
bool detach(const std::wstring& device_id) {
  const fs::path entries = entries_folder();
  std::wstring id;
  {
    if (entries.empty()) return false;
    entries_lock lock(entries);
    const fs::path file = entry_of(entries, device_id);
    entry e;
    if (!read_entry(file, &e) || !equal_ignoring_case(e.id, device_id)) {
      SetLastError(ERROR_NOT_FOUND);
      return false;
    }
    std::error_code ec;
    fs::remove(file, ec);
    // The broadcast carries the id as it was stored at attach, whatever letter case the caller
    // used.
    id = e.id;
  }
  broadcast(DBT_DEVICEREMOVECOMPLETE, id);
  return true;
}

std::vector<std::wstring> attached() {
  attach_from_environment();
  std::vector<std::wstring> out;
  const fs::path entries = entries_folder();
  if (entries.empty()) return out;
  std::error_code ec;
  // An entry whose folder is gone is left out of the result but stays on disk.
  for (const auto& e : read_entries(entries))
    if (fs::is_directory(e.folder, ec)) out.push_back(e.id);
  return out;
}

void detach_all() {
  const fs::path entries = entries_folder();
  if (entries.empty()) return;
  // The list is copied under the lock and the lock released first, because detach takes it again
  // for each device. One that another process removes in between just makes detach return false.
  std::vector<entry> all;
  {
    entries_lock lock(entries);
    all = read_entries(entries);
  }
  for (const auto& e : all) detach(e.id);
}

}  // namespace win::devices
