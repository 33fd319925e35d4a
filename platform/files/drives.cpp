// Drive table and the mapping of Windows paths onto host paths and back.
#include "platform/files/drives.h"

#include "platform/core/case_fold.h"
#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/text.h"
#include "platform/files/host_bridge.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace win {
namespace {

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

bool iequals(std::wstring_view a, std::wstring_view b) { return equal_ignoring_case(a, b); }

// "C", "c:", "\\server\share", "//server/share" → "C:" or "\\server\share"; empty when not a name.
std::wstring canonical_name(std::wstring_view name) {
  if ((name.size() == 1 || (name.size() == 2 && name[1] == L':')) && is_letter(name[0]))
    return std::wstring(1, upcase(name[0])) + L":";
  if (name.size() >= 5 && is_sep(name[0]) && is_sep(name[1])) {
    std::wstring_view rest = name.substr(2);
    while (!rest.empty() && is_sep(rest.back())) rest.remove_suffix(1);
    auto sep = rest.find_first_of(L"\\/");
    if (sep == 0 || sep == std::wstring_view::npos || sep + 1 >= rest.size()) return {};
    std::wstring_view server = rest.substr(0, sep), share = rest.substr(sep + 1);
    if (share.find_first_of(L"\\/") != std::wstring_view::npos) return {};
    return L"\\\\" + std::wstring(server) + L"\\" + std::wstring(share);
  }
  return {};
}

// Lexically normal absolute host folder without trailing "/".
std::string normal_host(const std::string& host) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < host.size()) {
    std::size_t j = host.find('/', i);
    if (j == std::string::npos) j = host.size();
    std::string part = host.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The process's current folder; none when it was removed (or cannot be named), so that relative
// paths fail instead of starting somewhere else.
std::optional<std::string> current_host_folder() {
  std::string buffer(4096, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr || buffer[0] != '/') return std::nullopt;
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

std::optional<std::string> absolute_host(const std::string& host) {
  if (!host.empty() && host[0] == '/') return normal_host(host);
  auto current = current_host_folder();
  if (!current) return std::nullopt;
  return normal_host(*current + "/" + host);
}

struct table {
  std::shared_mutex mutex;
  std::vector<drive_info> entries;  // letters sorted, then shares in mapping order
  bool loaded = false;
};

table& the_table() {
  static table t;
  return t;
}

drive_info make_entry(const std::wstring& name, const std::string& host_root, drive_options options) {
  drive_info info;
  info.name = name;
  info.host_root = normal_host(host_root);
  info.volume_guid = volume_guid_for(info.host_root);
  info.removable = options.removable;
  info.no_medium = options.no_medium;
  return info;
}

void put_locked(std::vector<drive_info>& entries, drive_info info) {
  auto same = [&](const drive_info& d) { return iequals(d.name, info.name); };
  auto found = std::find_if(entries.begin(), entries.end(), same);
  if (found != entries.end()) {
    *found = std::move(info);
    return;
  }
  if (info.is_share()) {
    entries.push_back(std::move(info));
    return;
  }
  auto before = std::find_if(entries.begin(), entries.end(),
                             [&](const drive_info& d) { return d.is_share() || d.name > info.name; });
  entries.insert(before, std::move(info));
}

bool remove_locked(std::vector<drive_info>& entries, const std::wstring& name) {
  auto found = std::find_if(entries.begin(), entries.end(), [&](const drive_info& d) { return iequals(d.name, name); });
  if (found == entries.end()) return false;
  entries.erase(found);
  return true;
}

std::vector<drive_info> load_from_environment() {
  std::vector<drive_info> entries;
  put_locked(entries, make_entry(L"C:", "/", {}));
  const char* setting = std::getenv("QUILLMERE_DRIVES");
  if (setting == nullptr) return entries;
  std::string text = setting;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find(';', i);
    if (j == std::string::npos) j = text.size();
    std::string entry = text.substr(i, j - i);
    i = j + 1;
    if (entry.empty()) continue;
    auto eq = entry.find('=');
    std::wstring name = eq == std::string::npos ? std::wstring() : canonical_name(utf8_to_wide(entry.substr(0, eq)));
    if (name.empty()) {
      std::fprintf(stderr, "QUILLMERE_DRIVES: skipped \"%s\": expected NAME=HOSTFOLDER\n", entry.c_str());
      continue;
    }
    std::string folder = entry.substr(eq + 1);
    drive_options options;
    for (auto comma = folder.rfind(','); comma != std::string::npos; comma = folder.rfind(',')) {
      std::string flag = folder.substr(comma + 1);
      if (flag == "removable")
        options.removable = true;
      else if (flag == "nomedium")
        options.no_medium = true;
      else
        break;
      folder.resize(comma);
    }
    if (folder.empty()) {
      remove_locked(entries, name);
      continue;
    }
    if (folder[0] != '/') {
      std::fprintf(stderr, "QUILLMERE_DRIVES: skipped \"%s\": the host folder must be absolute\n", entry.c_str());
      continue;
    }
    put_locked(entries, make_entry(name, folder, options));
  }
  return entries;
}

template <class F>
auto with_table_read(F&& f) {
  table& t = the_table();
  {
    std::shared_lock<std::shared_mutex> lock(t.mutex);
    if (t.loaded) return f(t.entries);
  }
  std::unique_lock<std::shared_mutex> lock(t.mutex);
  if (!t.loaded) {
    t.entries = load_from_environment();
    t.loaded = true;
  }
  return f(t.entries);
}

template <class F>
auto with_table_write(F&& f) {
  table& t = the_table();
  std::unique_lock<std::shared_mutex> lock(t.mutex);
  if (!t.loaded) {
    t.entries = load_from_environment();
    t.loaded = true;
  }
  return f(t.entries);
}

std::optional<drive_info> lookup(std::wstring_view name) {
  std::wstring canonical = canonical_name(name);
  if (canonical.empty()) return std::nullopt;
  return with_table_read([&](const std::vector<drive_info>& entries) -> std::optional<drive_info> {
    for (const auto& d : entries)
      if (iequals(d.name, canonical)) return d;
    return std::nullopt;
  });
}

bool has_forbidden(std::wstring_view element, bool wildcards) {
  for (wchar_t c : element) {
    if (c < 0x20) return true;
    switch (c) {
      case L'<':
      case L'>':
      case L'"':
      case L'?':
      case L'*':
        if (!wildcards) return true;
        break;
      case L':':
      case L'|':
        return true;
      default:
        break;
    }
  }
  return false;
}

// The names Windows keeps for devices in every folder: "NUL", "CON", "PRN", "AUX", "COM1"-"COM9"
// and "LPT1"-"LPT9", also with an extension or trailing spaces ("nul.txt", "CON ").
bool is_device_name(std::wstring_view element) {
  std::wstring_view base = element.substr(0, element.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  std::wstring name = upcase(base);
  if (name == L"NUL" || name == L"CON" || name == L"PRN" || name == L"AUX") return true;
  return name.size() == 4 && (name.compare(0, 3, L"COM") == 0 || name.compare(0, 3, L"LPT") == 0) && name[3] >= L'1' &&
         name[3] <= L'9';
}

// How the text after a root is read: verbatim ("\\?\") paths keep their last element as given.
struct split_rules {
  bool wildcards = false;
  bool verbatim = false;
};

// Splits what follows a root into elements, resolving "." and ".." without leaving the root.
// Outside verbatim paths the last element loses its trailing dots and spaces (unless a separator
// follows it) and may not name a device.
DWORD split_elements(std::wstring_view rest, split_rules rules, std::vector<std::wstring>& out) {
  std::size_t i = 0;
  std::vector<std::wstring_view> raw;
  while (i < rest.size()) {
    while (i < rest.size() && is_sep(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !is_sep(rest[j])) ++j;
    if (j > i) raw.push_back(rest.substr(i, j - i));
    i = j;
  }
  const bool trailing_separator = !rest.empty() && is_sep(rest.back());
  for (std::size_t k = 0; k < raw.size(); ++k) {
    std::wstring_view element = raw[k];
    const bool last = k + 1 == raw.size();
    if (element == L".") continue;
    if (element == L"..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    // Search patterns keep their dots: "*." asks for names without extension.
    const bool pattern = rules.wildcards && last && element.find_first_of(L"*?") != std::wstring_view::npos;
    if (last && !rules.verbatim && !trailing_separator && !pattern) {
      while (!element.empty() && (element.back() == L'.' || element.back() == L' ')) element.remove_suffix(1);
      if (element.empty()) continue;
    }
    if (has_forbidden(element, rules.wildcards && last)) return ERROR_INVALID_NAME;
    if (last && !rules.verbatim && !pattern && is_device_name(element)) return ERROR_INVALID_NAME;
    out.emplace_back(element);
  }
  return ERROR_SUCCESS;
}

bool beneath(const std::string& host, const std::string& root) {
  return root == "/" || host == root || (host.size() > root.size() && host.compare(0, root.size(), root) == 0 &&
                                         host[root.size()] == '/');
}

// Walks host paths element by element as the kernel would, following symbolic links. The state
// carries over, so that a drive's folder walked once goes on with the elements below it instead of
// walking the folder's own elements again for each path.
class host_walk {
 public:
  // Walks `text` (absolute, or relative to where the walk stands), following a link in its last
  // element only when `follow_last`. From the first element that does not exist on, the rest is
  // taken as written. False when links nest too deep.
  bool walk(const std::string& text, bool follow_last) {
    push_front_elements(text);
    while (!todo_.empty()) {
      std::string name = std::move(todo_.front());
      todo_.pop_front();
      last_known_ = false;
      if (name == ".") continue;
      if (name == "..") {
        done_.resize(done_.empty() ? 0 : done_.rfind('/'));
        continue;
      }
      std::string next = done_ + "/" + name;
      if (missing_ || ::lstat(next.c_str(), &last_) != 0) {
        missing_ = true;
        done_ = std::move(next);
        continue;
      }
      if (S_ISLNK(last_.st_mode) && (follow_last || !todo_.empty())) {
        if (++links_ > 40) return false;
        std::string target(4096, '\0');
        ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return false;
        target.resize(static_cast<std::size_t>(n));
        if (!target.empty() && target[0] == '/') done_.clear();
        push_front_elements(target);
        continue;
      }
      done_ = std::move(next);
      last_known_ = true;
    }
    return true;
  }

  std::string reached() const { return done_.empty() ? std::string("/") : done_; }
  // The lstat of what the walk reached, when its last step read one.
  const struct stat* last_stat() const { return last_known_ ? &last_ : nullptr; }

 private:
  void push_front_elements(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= text.size()) {
      std::size_t j = text.find('/', i);
      if (j == std::string::npos) j = text.size();
      if (j > i) parts.push_back(text.substr(i, j - i));
      i = j + 1;
    }
    todo_.insert(todo_.begin(), parts.begin(), parts.end());
  }

  std::deque<std::string> todo_;
  std::string done_;  // "" stands for "/"
  int links_ = 0;
  bool missing_ = false;
  bool last_known_ = false;
  struct stat last_ {};
};

// The host path the kernel reaches through `host` (absolute, without "." or ".."), following
// symbolic links in every element, the last one only when `follow_last`. None when links nest too
// deep.
std::optional<std::string> real_host(const std::string& host, bool follow_last) {
  host_walk walk;
  if (!walk.walk(host, follow_last)) return std::nullopt;
  return walk.reached();
}

// Whether an element of `host` is "." or "..", which the kernel and the walk below may take apart
// differently.
bool has_dot_element(const std::string& host) {
  for (std::size_t at = host.find("/."); at != std::string::npos; at = host.find("/.", at + 1)) {
    std::size_t end = at + 2;
    if (end < host.size() && host[end] == '.') ++end;
    if (end == host.size() || host[end] == '/') return true;
  }
  return false;
}

// Whether the kernel reaches `host` (absolute, lexically normal) without meeting a symbolic link in
// any element, the drive's own folder included, up to the first element that does not exist. Such
// a path cannot leave a folder it lies in by name, and its last element is no link, so it needs no
// walk element by element: one open that refuses links answers for all of them. False whenever
// the kernel cannot tell (a link met, no search permission, no such call).
bool reached_without_links(const std::string& host) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, host.c_str(), &how, sizeof how);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return true;
  }
  // A missing element ends the walk before any later one; every element before it was no link,
  // or the kernel would have stopped there with ELOOP.
  return errno == ENOENT || errno == ENOTDIR;
}

// Keeps a path on a drive mapped below the host root from reaching past that root through
// symbolic links: folders on the way must lie beneath it (else ERROR_ACCESS_DENIED); a last
// element that is a link leading out is reported, for the calls that would follow it.
DWORD confine(const drive_info& drive, detail::resolved_path& out) {
  if (drive.host_root == "/") return ERROR_SUCCESS;
  if (!has_dot_element(out.host) && reached_without_links(out.host)) return ERROR_SUCCESS;
  // The drive's folder is walked once; a path below it goes on from there, which is what one walk
  // of the whole path would do, since the folder's elements come first in it.
  host_walk walk;
  if (!walk.walk(drive.host_root, true)) return ERROR_CANT_RESOLVE_FILENAME;
  const std::string root = walk.reached();
  std::string reached;
  struct stat st {};
  bool have_stat = false;
  if (out.is_root) {
    // The folder itself is walked without following its last element.
    auto whole = real_host(out.host, false);
    if (!whole) return ERROR_CANT_RESOLVE_FILENAME;
    reached = std::move(*whole);
  } else {
    if (!walk.walk(out.host.substr(drive.host_root.size()), false)) return ERROR_CANT_RESOLVE_FILENAME;
    reached = walk.reached();
    if (const struct stat* last = walk.last_stat()) {
      st = *last;
      have_stat = true;
    }
  }
  if (!beneath(reached, root)) return ERROR_ACCESS_DENIED;
  if (!have_stat) have_stat = ::lstat(reached.c_str(), &st) == 0;
  if (have_stat && S_ISLNK(st.st_mode)) {
    auto target = real_host(reached, true);
    out.leaf_link_leaves_drive = !target || !beneath(*target, root);
  }
  return ERROR_SUCCESS;
}

DWORD finish(const drive_info& drive, std::wstring_view rest, split_rules rules, detail::resolved_path& out) {
  if (drive.no_medium) return ERROR_NOT_READY;
  std::vector<std::wstring> elements;
  if (DWORD e = split_elements(rest, rules, elements); e != ERROR_SUCCESS) return e;
  std::string host = drive.host_root;
  for (const auto& element : elements) {
    if (host.back() != '/') host.push_back('/');
    host += host_name_from_wide(element);
  }
  out.host = std::move(host);
  out.drive = drive.name;
  out.is_root = elements.empty();
  out.trailing_separator = !out.is_root && !rest.empty() && is_sep(rest.back());
  out.leaf_link_leaves_drive = false;
  if (DWORD e = confine(drive, out); e != ERROR_SUCCESS) return e;
  if (out.trailing_separator) {
    // "name\" names a folder: a file by that name is no match for it.
    struct stat st {};
    if (::stat(out.host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return ERROR_INVALID_NAME;
  }
  return ERROR_SUCCESS;
}

DWORD resolve_unc(std::wstring_view rest, split_rules rules, detail::resolved_path& out) {
  std::size_t sep = 0;
  while (sep < rest.size() && !is_sep(rest[sep])) ++sep;
  std::size_t share_end = sep < rest.size() ? sep + 1 : sep;
  while (share_end < rest.size() && !is_sep(rest[share_end])) ++share_end;
  if (sep == 0 || sep >= rest.size() || share_end == sep + 1) return ERROR_BAD_PATHNAME;
  std::wstring name = L"\\\\" + std::wstring(rest.substr(0, share_end));
  auto drive = lookup(name);
  if (!drive) return ERROR_BAD_NETPATH;
  return finish(*drive, rest.substr(share_end), rules, out);
}

DWORD resolve_drive(wchar_t letter, std::wstring_view rest, split_rules rules, detail::resolved_path& out) {
  auto drive = lookup(std::wstring(1, letter) + L":");
  if (!drive) return ERROR_PATH_NOT_FOUND;
  return finish(*drive, rest, rules, out);
}

DWORD resolve_volume(std::wstring_view rest, split_rules rules, detail::resolved_path& out) {
  // rest starts with "Volume{"
  auto close = rest.find(L'}');
  if (close == std::wstring_view::npos || (close + 1 < rest.size() && !is_sep(rest[close + 1])))
    return ERROR_INVALID_NAME;
  auto drive = find_volume(rest.substr(6, close - 5));
  if (!drive) return ERROR_PATH_NOT_FOUND;
  return finish(*drive, rest.substr(close + 1), rules, out);
}

}  // namespace

std::wstring volume_guid_for(const std::string& host_root) {
  // A name-based (SHA-1) UUID of the host folder: the same folder gives the same volume on every run.
  std::string name = "quillmere-volume:" + normal_host(host_root);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(name.data(), name.size(), digest, &length, EVP_sha1(), nullptr);
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  wchar_t text[40];
  std::swprintf(text, 40, L"{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", digest[0],
                digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9],
                digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
  return text;
}

void map_drive(std::wstring_view name, const std::string& host_root, drive_options options) {
  std::wstring canonical = canonical_name(name);
  if (canonical.empty())
    throw std::invalid_argument("win::map_drive: \"" + wide_to_utf8(name) + "\" is not a drive letter or share");
  if (host_root.empty() || host_root[0] != '/')
    throw std::invalid_argument("win::map_drive: host folder \"" + host_root + "\" is not absolute");
  drive_info info = make_entry(canonical, host_root, options);
  with_table_write([&](std::vector<drive_info>& entries) {
    put_locked(entries, std::move(info));
    return 0;
  });
}

bool unmap_drive(std::wstring_view name) {
  std::wstring canonical = canonical_name(name);
  if (canonical.empty()) return false;
  return with_table_write([&](std::vector<drive_info>& entries) { return remove_locked(entries, canonical); });
}

void reset_drives() {
  auto entries = load_from_environment();
  with_table_write([&](std::vector<drive_info>& current) {
    current = std::move(entries);
    return 0;
  });
}

std::vector<drive_info> drives() {
  return with_table_read([](const std::vector<drive_info>& entries) { return entries; });
}

std::optional<drive_info> find_drive(std::wstring_view name) { return lookup(name); }

std::optional<drive_info> find_volume(std::wstring_view guid) {
  std::wstring wanted(guid);
  if (wanted.empty()) return std::nullopt;
  if (wanted.front() != L'{') wanted = L"{" + wanted + L"}";
  return with_table_read([&](const std::vector<drive_info>& entries) -> std::optional<drive_info> {
    for (const auto& d : entries)
      if (iequals(d.volume_guid, wanted)) return d;
    return std::nullopt;
  });
}

scoped_drive::scoped_drive(std::wstring_view name, const std::string& host_root, drive_options options)
    : name_(canonical_name(name)), previous_(find_drive(name)) {
  map_drive(name, host_root, options);
}

scoped_drive::~scoped_drive() {
  if (previous_)
    map_drive(previous_->name, previous_->host_root, {previous_->removable, previous_->no_medium});
  else
    unmap_drive(name_);
}

namespace detail {

DWORD resolve(std::wstring_view p, resolved_path& out, bool wildcards) {
  if (p.empty()) return ERROR_PATH_NOT_FOUND;
  if (p.find(L'\0') != std::wstring_view::npos) return ERROR_INVALID_NAME;
  const bool prefixed = p.size() >= 4 && is_sep(p[0]) && is_sep(p[3]) &&
                        ((is_sep(p[1]) && (p[2] == L'?' || p[2] == L'.')) || (p[1] == L'?' && p[2] == L'?'));
  if (prefixed) {
    // "\\?\" paths take their names as written; "\\.\" paths are read as ordinary ones.
    const split_rules rules{wildcards, p[2] == L'?'};
    std::wstring_view rest = p.substr(4);
    if (rest.empty()) return ERROR_INVALID_NAME;
    if (rest.size() >= 3 && iequals(rest.substr(0, 3), L"UNC") && (rest.size() == 3 || is_sep(rest[3])))
      return resolve_unc(rest.size() > 4 ? rest.substr(4) : std::wstring_view(), rules, out);
    if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == L':' && (rest.size() == 2 || is_sep(rest[2])))
      return resolve_drive(rest[0], rest.substr(2), rules, out);
    if (rest.size() >= 7 && iequals(rest.substr(0, 7), L"Volume{")) return resolve_volume(rest, rules, out);
    return ERROR_PATH_NOT_FOUND;
  }
  const split_rules rules{wildcards, false};
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) return resolve_unc(p.substr(2), rules, out);
  if (p.size() >= 2 && is_letter(p[0]) && p[1] == L':' && (p.size() == 2 || is_sep(p[2])))
    return resolve_drive(p[0], p.substr(2), rules, out);

  // Relative forms start at the current folder, which must still exist and lie on a drive.
  auto current_host = current_host_folder();
  if (!current_host) return ERROR_PATH_NOT_FOUND;
  auto current = try_from_host_path(*current_host);
  if (!current) return ERROR_PATH_NOT_FOUND;
  std::wstring base = current->native();
  std::wstring current_root = current->root_name().native();
  std::wstring combined;
  if (p.size() >= 2 && is_letter(p[0]) && p[1] == L':') {
    // "D:name": relative to the current folder when it is on D:, else to D:'s root.
    std::wstring letter = upcase(p.substr(0, 2));
    combined = (iequals(current_root, letter) ? base + L"\\" : letter + L"\\") + std::wstring(p.substr(2));
  } else if (is_sep(p[0])) {
    combined = current_root + std::wstring(p);
  } else {
    combined = base + L"\\" + std::wstring(p);
  }
  return resolve(combined, out, wildcards);
}

DWORD resolve_for_open(LPCWSTR p, bool link_itself, std::string& host) {
  if (p == nullptr) return ERROR_INVALID_PARAMETER;
  resolved_path resolved;
  if (DWORD e = resolve(p, resolved); e != ERROR_SUCCESS) return e;
  if (resolved.leaf_link_leaves_drive && !link_itself) return ERROR_ACCESS_DENIED;
  if (resolved.trailing_separator) {
    struct stat st {};
    if (::stat(resolved.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_INVALID_NAME;
  }
  host = std::move(resolved.host);
  return ERROR_SUCCESS;
}

DWORD resolve_host(LPCWSTR p, std::string& host) {
  if (p == nullptr) return ERROR_INVALID_PARAMETER;
  resolved_path resolved;
  DWORD e = resolve(p, resolved);
  if (e == ERROR_SUCCESS) host = std::move(resolved.host);
  return e;
}

DWORD error_from_errno(int e, const std::string& p) { return error_from_errno_at(e, p); }

}  // namespace detail

std::string host_path(const path& windows_path) {
  detail::resolved_path resolved;
  DWORD e = detail::resolve(windows_path.native(), resolved);
  if (e != ERROR_SUCCESS)
    throw std::runtime_error("win::host_path: \"" + windows_path.string() + "\" cannot be mapped to a host path (error " +
                             std::to_string(e) + ")");
  return resolved.host;
}

std::optional<path> try_from_host_path(const std::string& host) {
  auto absolute_or_none = absolute_host(host);
  if (!absolute_or_none) return std::nullopt;
  const std::string& absolute = *absolute_or_none;
  return with_table_read([&](const std::vector<drive_info>& entries) -> std::optional<path> {
    const drive_info* best = nullptr;
    for (const auto& d : entries) {
      const std::string& root = d.host_root;
      bool inside = root == "/" || absolute == root ||
                    (absolute.size() > root.size() && absolute.compare(0, root.size(), root) == 0 &&
                     absolute[root.size()] == '/');
      if (inside && (best == nullptr || root.size() > best->host_root.size())) best = &d;
    }
    if (best == nullptr) return std::nullopt;
    std::string rest = absolute.substr(best->host_root == "/" ? 1 : best->host_root.size());
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    std::wstring out = best->name + L"\\" + wide_from_host_name(rest);
    for (auto& c : out)
      if (c == L'/') c = L'\\';
    return path(out);
  });
}

path from_host_path(const std::string& host) {
  auto result = try_from_host_path(host);
  if (!result) throw std::runtime_error("win::from_host_path: \"" + host + "\" lies on no mapped drive");
  return *result;
}

}  // namespace win
