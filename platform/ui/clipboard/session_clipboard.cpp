// The session's clipboard: a named mutex for its open state and a folder of rendered formats, one
// file per format, each written whole under a new name and renamed into place.
#include "platform/ui/clipboard/session_clipboard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "platform/kernel/sync.h"

namespace {

// Every block this process renders carries a stamp: this process's id and a count. A reader whose
// own block bears the stamp of the file answers that block, as the clipboard of one process does.
struct stamp {
  std::uint64_t pid = 0;
  std::uint64_t count = 0;
  bool operator==(const stamp&) const = default;
};

std::atomic<std::uint64_t> g_count{0};

HANDLE session_mutex() {
  static HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\QuillmereClipboardOpen");
  return mutex;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class session_store final : public win::ui::clipboard_store {
 public:
  explicit session_store(std::string folder) : folder_(std::move(folder)) {}
  ~session_store() override { forget_all(); }

  void empty() override {
    forget_all();
    if (DIR* dir = ::opendir(folder_.c_str())) {
      while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ::unlink((folder_ + "/" + entry->d_name).c_str());
      ::closedir(dir);
    }
  }

  void put(UINT format, HGLOBAL memory) override {
    const stamp mine{static_cast<std::uint64_t>(::getpid()), ++g_count};
    const std::string file = path_of(format);
    const std::string temporary = file + ".new." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = false;
    if (fd >= 0) {
      const SIZE_T size = GlobalSize(memory);
      const void* data = GlobalLock(memory);
      written = write_all(fd, &mine, sizeof mine) && (size == 0 || (data && write_all(fd, data, size)));
      GlobalUnlock(memory);
      written = (::close(fd) == 0) && written;
      if (written) written = ::rename(temporary.c_str(), file.c_str()) == 0;
      if (!written) ::unlink(temporary.c_str());
    }
    forget(format);
    // The block is the clipboard's either way; a format that could not be rendered stays with
    // this process only.
    held_[format] = entry{memory, written ? mine : stamp{}};
  }

  HGLOBAL get(UINT format) const override {
    stamp found{};
    const int fd = ::open(path_of(format).c_str(), O_RDONLY | O_CLOEXEC);
    auto own = held_.find(format);
    if (fd < 0) {
      // Emptied by another process since: what this process held in that format is gone too.
      if (own != held_.end() && own->second.mark != stamp{}) forget(format);
      own = held_.find(format);
      return own == held_.end() ? nullptr : own->second.block;
    }
    HGLOBAL result = nullptr;
    if (::read(fd, &found, sizeof found) == static_cast<ssize_t>(sizeof found)) {
      if (own != held_.end() && own->second.mark == found) {
        result = own->second.block;
      } else {
        result = read_rest(fd);
        forget(format);
        if (result) held_[format] = entry{result, found};
      }
    }
    ::close(fd);
    return result;
  }

  std::vector<UINT> formats() const override {
    std::vector<UINT> out;
    if (DIR* dir = ::opendir(folder_.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const unsigned long format = std::strtoul(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0') out.push_back(static_cast<UINT>(format));
      }
      ::closedir(dir);
    }
    return out;
  }

 private:
  struct entry {
    HGLOBAL block = nullptr;
    stamp mark;
  };

  std::string path_of(UINT format) const { return folder_ + "/" + std::to_string(format); }

  // The rest of a rendered file as a movable block, or null when it cannot be read whole.
  static HGLOBAL read_rest(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(stamp))) return nullptr;
    const auto size = static_cast<std::size_t>(st.st_size) - sizeof(stamp);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return nullptr;
    auto* at = static_cast<char*>(GlobalLock(block));
    std::size_t done = 0;
    while (at && done < size) {
      const ssize_t n = ::read(fd, at + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    GlobalUnlock(block);
    if (done != size) {
      GlobalFree(block);
      return nullptr;
    }
    return block;
  }

  void forget(UINT format) const {
    auto it = held_.find(format);
    if (it == held_.end()) return;
    GlobalFree(it->second.block);
    held_.erase(it);
  }
  void forget_all() const {
    for (auto& [format, e] : held_) GlobalFree(e.block);
    held_.clear();
  }

  std::string folder_;
  // The blocks this process holds: those it set and those it read back, by format. The clipboard
  // calls the store under its own lock, so no lock of its own is needed.
  mutable std::map<UINT, entry> held_;
};

}  // namespace

namespace win::ui::detail {

bool take_session_clipboard() {
  HANDLE mutex = session_mutex();
  if (!mutex) return true;
  const DWORD waited = WaitForSingleObject(mutex, 0);
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

void release_session_clipboard() {
  if (HANDLE mutex = session_mutex()) ReleaseMutex(mutex);
}

std::shared_ptr<clipboard_store> make_session_clipboard_store() {
  const std::string folder = win::kernel_objects_folder("Clipboard");
  if (folder.empty()) return nullptr;
  return std::make_shared<session_store>(folder);
}

}  // namespace win::ui::detail
