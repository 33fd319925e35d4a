// The cloud emulator's content files: one file per distinct content, written durably, dropped when unreferenced.
#include "testing/cloud_emulator/cloud_emulator_internal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <unordered_set>

namespace qm_testing {

namespace emulator_internal {

shared_fd open_shared(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return shared_fd(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
}

}  // namespace emulator_internal

namespace fs = std::filesystem;

// The state folder when there is one; otherwise a private folder under TMPDIR, so that content
// never has to be held in memory.
void cloud_emulator::impl::open_work_folder() {
  if (!work_folder.empty()) return;
  if (!options.state_folder.empty()) {
    work_folder = options.state_folder;
    durable = true;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qm_cloud_emulator_XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cloud emulator: cannot make a work folder");
    work_folder = pattern;
    private_work_folder = true;
    durable = false;
  }
  fs::create_directories(work_folder + "/content");
  // Uploads and spooled bodies do not outlive a run; neither do the temporary names of content
  // files a killed run was writing.
  for (const char* transient : {"/uploads", "/spool"}) {
    std::error_code ignored;
    fs::remove_all(work_folder + transient, ignored);
    fs::create_directories(work_folder + transient);
  }
  for (const auto& entry : fs::directory_iterator(work_folder + "/content")) {
    const std::string name = entry.path().filename().string();
    if (name.find('.') != std::string::npos) {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
}

void cloud_emulator::impl::close_work_folder() {
  if (private_work_folder) {
    std::error_code ignored;
    fs::remove_all(work_folder, ignored);
    work_folder.clear();
    private_work_folder = false;
  } else {
    std::error_code ignored;
    fs::remove_all(work_folder + "/uploads", ignored);
    fs::remove_all(work_folder + "/spool", ignored);
  }
  uploads.clear();
}

std::string cloud_emulator::impl::content_path(const std::string& hash) const { return work_folder + "/content/" + hash; }

std::string cloud_emulator::impl::temp_path(const std::string& purpose) {
  return work_folder + "/uploads/" + purpose + "." + std::to_string(next_temp++);
}

void cloud_emulator::impl::sync_file(int fd) const {
  if (durable && ::fsync(fd) != 0) throw std::runtime_error("cloud emulator: cannot sync content");
}

void cloud_emulator::impl::sync_folder(const std::string& folder) const {
  if (!durable) return;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string cloud_emulator::impl::store_content(const std::string& data) {
  const std::string hash = md5_hex(data);
  if (stored_content.count(hash)) return hash;
  const std::string temp = content_path(hash) + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cloud emulator: cannot write content");
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cloud emulator: cannot write content");
    }
    done += static_cast<std::size_t>(n);
  }
  sync_file(fd);
  ::close(fd);
  if (::rename(temp.c_str(), content_path(hash).c_str()) != 0) throw std::runtime_error("cloud emulator: cannot store content");
  sync_folder(work_folder + "/content");
  stored_content.insert(hash);
  fresh_content.push_back(hash);
  return hash;
}

void cloud_emulator::impl::adopt_content(const std::string& path, const std::string& hash) {
  if (stored_content.count(hash)) {
    ::unlink(path.c_str());
    return;
  }
  if (durable) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cloud emulator: cannot sync content");
    sync_file(fd);
    ::close(fd);
  }
  if (::rename(path.c_str(), content_path(hash).c_str()) != 0) throw std::runtime_error("cloud emulator: cannot store content");
  sync_folder(work_folder + "/content");
  stored_content.insert(hash);
  fresh_content.push_back(hash);
}

std::string cloud_emulator::impl::read_content(const std::string& hash) const {
  if (hash.empty()) return std::string();
  std::string out;
  const int fd = ::open(content_path(hash).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cloud emulator: content " + hash + " is missing");
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Content of removed files and versions goes as soon as nothing refers to it; the database no
// longer names it by then, so a kill cannot leave an item without its content.
void cloud_emulator::impl::drop_unreferenced_content() {
  content_released = false;
  std::unordered_set<std::string_view> referenced;
  referenced.reserve(nodes.size());
  for (const auto& [id, n] : nodes)
    if (!n.hash.empty()) referenced.insert(n.hash);
  for (auto it = stored_content.begin(); it != stored_content.end();) {
    if (referenced.count(*it)) {
      ++it;
      continue;
    }
    ::unlink(content_path(*it).c_str());
    it = stored_content.erase(it);
  }
  fresh_content.clear();
}

void cloud_emulator::impl::count_content(const std::string& hash, int delta, std::vector<std::string>& released) {
  if (hash.empty()) return;
  auto it = content_refs.emplace(hash, 0).first;
  it->second += delta;
  if (it->second > 0) return;
  content_refs.erase(it);
  released.push_back(hash);
}

// The same rule as drop_unreferenced_content for a state kept in the database, where the counts
// say what is named: only hashes a request released or stored can have become unreferenced, so a
// request costs what it changed, not what the emulator holds.
void cloud_emulator::impl::drop_released_content(std::vector<std::string> candidates) {
  candidates.insert(candidates.end(), fresh_content.begin(), fresh_content.end());
  fresh_content.clear();
  for (const std::string& hash : candidates) {
    if (content_refs.count(hash) || !stored_content.erase(hash)) continue;
    ::unlink(content_path(hash).c_str());
  }
}

void cloud_emulator::impl::expire_uploads() {
  const std::int64_t limit = now() - options.upload_lifetime;
  for (auto it = uploads.begin(); it != uploads.end();) {
    if (it->second.touched < limit) {
      it->second.assembler.reset();  // its thread ends before its file goes
      ::unlink(it->second.path.c_str());
      it = uploads.erase(it);
    } else {
      ++it;
    }
  }
}

int cloud_emulator::pending_uploads() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return static_cast<int>(impl_->uploads.size());
}

}  // namespace qm_testing
