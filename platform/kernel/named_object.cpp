// Object files of named kernel objects: creation, opening, the holders' flocks and removal.
#include "platform/kernel/named_object.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/runtime_folder.h"
#include "platform/kernel/sync.h"

namespace win::kernel {

struct access {
  static object_file* make() { return new object_file; }
  static int& fd(object_file& o) { return o.fd_; }
  static void*& page(object_file& o) { return o.page_; }
  static std::size_t& page_size(object_file& o) { return o.page_size_; }
  static bool& anonymous(object_file& o) { return o.anonymous_; }
  static bool& registered(object_file& o) { return o.registered_; }
  static std::string& folder(object_file& o) { return o.folder_; }
  static std::string& file_name(object_file& o) { return o.file_name_; }
  static std::string& key(object_file& o) { return o.key_; }
};

namespace {

std::size_t page_size() {
  static const std::size_t size = std::max<std::size_t>(4096, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
  return size;
}

// The objects this process holds, by file, so that every handle of one object shares one mapping
// of its state (a robust mutex must be locked and unlocked at one address).
struct object_registry {
  std::recursive_mutex lock;
  std::map<std::string, std::weak_ptr<object_file>> objects;
};
object_registry& registry() {
  static auto* instance = new object_registry;
  return *instance;
}

// Serialises, per namespace folder and across processes, the decisions about an object file's
// existence: creating or reviving it, and removing it when its last holder lets go.
class folder_lock {
 public:
  explicit folder_lock(const std::string& folder) {
    fd_ = ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~folder_lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::string to_utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    auto c = static_cast<std::uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Object names are case-sensitive and may hold any character but "\": bytes outside a safe set
// are escaped, and long names end in a hash so that the file name stays within limits.
std::string file_name_of(const std::wstring& name) {
  std::string utf8 = to_utf8(name);
  std::string out = "o_";
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (out.size() > 200) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : utf8) hash = (hash ^ c) * 1099511628211ull;
    char tail[20];
    std::snprintf(tail, sizeof(tail), "~%016llx", static_cast<unsigned long long>(hash));
    out = out.substr(0, 180) + tail;
  }
  return out;
}

bool map_page(object_file& object) {
  void* page = ::mmap(nullptr, page_size(), PROT_READ | PROT_WRITE, MAP_SHARED, access::fd(object), 0);
  if (page == MAP_FAILED) {
    set_error_from_errno(errno);
    return false;
  }
  access::page(object) = page;
  access::page_size(object) = page_size();
  return true;
}

// Reserves the whole file: a mapping's pages exist from its creation on, so that writing into a
// view never meets a full file system (which would kill the writer with SIGBUS). A size the
// memory cannot hold fails as the paging file's limit does on Windows.
bool reserve(int fd, std::uint64_t file_size) {
  if (file_size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    SetLastError(ERROR_COMMITMENT_LIMIT);
    return false;
  }
  int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(file_size));
  if (rc == 0) return true;
  ::ftruncate(fd, 0);
  switch (rc) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: SetLastError(ERROR_COMMITMENT_LIMIT); break;
    case ENOMEM: SetLastError(ERROR_NOT_ENOUGH_MEMORY); break;
    default: set_error_from_errno(rc); break;
  }
  return false;
}

// Removes the object files of a namespace folder that no process holds any more: their holders
// exited without closing or died. Runs under the folder lock, so no file is caught between its
// creation and its creator's hold. Our own objects are held through other descriptions of
// their files, so they are never taken.
void sweep_orphans(const std::string& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return;
  while (dirent* entry = ::readdir(listing)) {
    if (std::strncmp(entry->d_name, "o_", 2) != 0) continue;
    std::string path = folder + "/" + entry->d_name;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held{}, named{};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(listing);
}

bool initialise(object_file& object, object_kind kind, std::uint64_t payload_size, initializer init,
                void* context) {
  std::uint64_t payload_offset = kind == object_kind::mapping ? page_size() : 0;
  if (kind == object_kind::mapping && payload_size > std::numeric_limits<std::uint64_t>::max() - page_size()) {
    SetLastError(ERROR_COMMITMENT_LIMIT);
    return false;
  }
  std::uint64_t file_size = page_size() + (kind == object_kind::mapping ? payload_size : 0);
  if (::ftruncate(access::fd(object), 0) != 0) {
    set_error_from_errno(errno);
    return false;
  }
  if (!reserve(access::fd(object), file_size)) return false;
  if (!map_page(object)) return false;
  object_header* header = object.header();
  header->kind = static_cast<std::uint32_t>(kind);
  header->payload_size = payload_size;
  header->payload_offset = payload_offset;
  header->protect = 0;
  if (init && !init(object, context)) return false;
  header->magic = object_magic;
  return true;
}

std::shared_ptr<object_file> open_anonymous(object_kind kind, std::uint64_t payload_size, initializer init,
                                            void* context, bool* created) {
  std::shared_ptr<object_file> object(access::make());
  access::fd(*object) = ::memfd_create("quillmere-object", MFD_CLOEXEC);
  if (access::fd(*object) < 0) {
    set_error_from_errno(errno);
    return nullptr;
  }
  if (!initialise(*object, kind, payload_size, init, context)) return nullptr;
  *created = true;
  return object;
}

}  // namespace

void set_error_from_errno(int error) {
  DWORD code;
  switch (error) {
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
    case EACCES:
    case EPERM:
    case EROFS: code = ERROR_ACCESS_DENIED; break;
    case EEXIST: code = ERROR_ALREADY_EXISTS; break;
    case ENOSPC: code = ERROR_DISK_FULL; break;
    case ENOMEM: code = ERROR_NOT_ENOUGH_MEMORY; break;
    case EMFILE:
    case ENFILE: code = ERROR_TOO_MANY_OPEN_FILES; break;
    case EINVAL: code = ERROR_INVALID_PARAMETER; break;
    case ENAMETOOLONG: code = ERROR_FILENAME_EXCED_RANGE; break;
    case ELOOP: code = ERROR_ACCESS_DENIED; break;
    default: code = ERROR_GEN_FAILURE; break;
  }
  SetLastError(code);
}

object_file::~object_file() {
  // A page still owned by one of our threads stays mapped: its robust list points into it.
  if (page_ && local_owners.load() == 0) ::munmap(page_, page_size_);
  if (anonymous_ || !registered_) {
    if (fd_ >= 0) ::close(fd_);
    return;
  }
  {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.objects.find(key_);
    if (it != r.objects.end() && it->second.expired()) r.objects.erase(it);
  }
  folder_lock lock(folder_);
  if (lock.ok() && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    // No other holder: the object ends with us. Remove the file unless it was replaced meanwhile.
    std::string path = folder_ + "/" + file_name_;
    struct stat ours{}, named{};
    if (::fstat(fd_, &ours) == 0 && ::lstat(path.c_str(), &named) == 0 && ours.st_ino == named.st_ino &&
        ours.st_dev == named.st_dev)
      ::unlink(path.c_str());
  }
  ::close(fd_);
}

std::shared_ptr<object_file> open_object(const wchar_t* name, object_kind kind, bool create,
                                         std::uint64_t payload_size, initializer init, void* context,
                                         bool* created) {
  *created = false;
  if (!name || !*name) {
    if (!create) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return open_anonymous(kind, payload_size, init, context, created);
  }
  std::wstring rest = name;
  const char* name_space = "Local";
  if (rest.rfind(L"Local\\", 0) == 0) {
    rest.erase(0, 6);
  } else if (rest.rfind(L"Global\\", 0) == 0) {
    rest.erase(0, 7);
    name_space = "Global";
  }
  if (rest.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (rest.find(L'\\') != std::wstring::npos) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  std::string folder = kernel_objects_folder(name_space);
  if (folder.empty()) return nullptr;
  std::string file_name = file_name_of(rest);
  std::string key = folder + "/" + file_name;

  auto& r = registry();
  std::lock_guard guard(r.lock);
  if (auto it = r.objects.find(key); it != r.objects.end()) {
    if (auto existing = it->second.lock()) {
      if (existing->header()->kind != static_cast<std::uint32_t>(kind)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      return existing;
    }
  }

  folder_lock lock(folder);
  if (!lock.ok()) {
    set_error_from_errno(errno);
    return nullptr;
  }
  // Objects whose holders all crashed would otherwise keep their files (and a mapping its
  // memory) until someone opened the same name again.
  sweep_orphans(folder);
  std::shared_ptr<object_file> object(access::make());
  access::anonymous(*object) = false;
  access::folder(*object) = folder;
  access::file_name(*object) = file_name;
  access::key(*object) = key;
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd = ::open(key.c_str(), flags, 0600);
  if (fd < 0) {
    set_error_from_errno(errno);
    return nullptr;
  }
  access::fd(*object) = fd;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds the file: it is new, or left behind by holders that died. Either way the
    // object does not exist any more.
    if (!create) {
      ::unlink(key.c_str());
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    if (!initialise(*object, kind, payload_size, init, context)) {
      DWORD error = GetLastError();
      ::unlink(key.c_str());
      SetLastError(error);
      return nullptr;
    }
    *created = true;
  } else {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < page_size() || !map_page(*object) ||
        object->header()->magic != object_magic) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    if (object->header()->kind != static_cast<std::uint32_t>(kind)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  // Under the folder lock, so that no one sees the file unheld between the two locks.
  ::flock(fd, LOCK_SH);
  access::registered(*object) = true;
  r.objects[key] = object;
  return object;
}

}  // namespace win::kernel

namespace win {

std::string kernel_objects_folder(const char* name_space) {
  std::string base;
  if (const char* over = std::getenv("QUILLMERE_KERNEL_OBJECTS"); over && *over) {
    base = over;
    for (std::size_t pos = 1; pos <= base.size(); ++pos) {
      if (pos == base.size() || base[pos] == '/') ::mkdir(base.substr(0, pos).c_str(), 0700);
    }
  } else {
    base = user_runtime_folder();
    if (base.empty()) return {};
  }
  std::string folder = base + "/" + name_space;
  if (std::string(name_space) == "Local") {
    const char* session = std::getenv("QUILLMERE_SESSION");
    if (session && *session) {
      const std::string number = session;
      if (number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
      }
      if (number != "0") folder += "-" + number;
    }
  }
  ::mkdir(folder.c_str(), 0700);
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) {
    kernel::set_error_from_errno(errno);
    return {};
  }
  // Objects of the user are private to the user: another owner or wider rights mean someone else
  // prepared the folder.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return folder;
}

}  // namespace win
