// The launcher's run folder: making it, the environment that keeps a run inside it, and the kept demo password.
#include "testing/run/run_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/windows.h"

namespace qm_run {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

// Makes a folder (and its parents) unless it exists; an existing one must be a folder of this
// account, so no one else's folder or link is taken for part of the run.
void make_folder(const std::filesystem::path& folder, mode_t mode) {
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), mode) == 0) {
    // The umask may have taken bits the folder is meant to have, or kept some it must not.
    ::chmod(folder.c_str(), mode);
    return;
  }
  if (errno != EEXIST) fail("cannot make the folder", folder, errno);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) fail("cannot look at", folder, errno);
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error(folder.string() + " is no folder");
  if (st.st_uid != ::geteuid()) throw std::runtime_error(folder.string() + " belongs to another account");
}

constexpr std::string_view k_password_letters = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
constexpr std::size_t k_password_length = 20;

std::string random_password() {
  // Draws whole values below the largest multiple of the alphabet, so every letter is as likely.
  const unsigned limit = 0xFFFFFFFFu - 0xFFFFFFFFu % k_password_letters.size();
  std::string password;
  while (password.size() < k_password_length) {
    unsigned value = 0;
    if (rand_s(&value) != 0) throw std::runtime_error("no random numbers for the demo password");
    if (value < limit) password += k_password_letters[value % k_password_letters.size()];
  }
  return password;
}

std::string read_password(int fd, const std::filesystem::path& file) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("cannot look at", file, errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    throw std::runtime_error(file.string() + " is no plain file of this account");
  // Only its owner may read it, however it was left.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) fail("cannot make private", file, errno);
  std::string text;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096) text.append(buffer, static_cast<std::size_t>(n));
  if (n < 0) fail("cannot read", file, errno);
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.empty())
    throw std::runtime_error(file.string() + " holds no password; remove it together with the cloud folder beside it");
  return text;
}

}  // namespace

void prepare(const run_folder& run) {
  make_folder(run.root, 0700);
  for (const auto& folder : {run.registry(), run.drive_c(), run.home(), run.home() / ".local" / "share",
                             run.home() / ".config", run.temp(), run.cloud_state(), run.filter_ports(), run.snapshots()})
    make_folder(folder, 0700);
  make_folder(run.kernel_objects(), 0700);
  // The layer makes the file-share folder itself, open to every account as the shared one is.
}

std::vector<std::pair<std::string, std::string>> run_environment(const run_folder& run, const std::vector<drive>& drives) {
  std::vector<drive> all{{"C", run.drive_c()}};
  all.insert(all.end(), drives.begin(), drives.end());
  std::string table;
  for (const auto& d : all) {
    if (d.folder.string().find(';') != std::string::npos)
      throw std::runtime_error("the folder " + d.folder.string() + " of drive " + d.name +
                               " holds \";\", which the drive table cannot hold");
    table += (table.empty() ? "" : ";") + d.name + "=" + d.folder.string();
  }
  return {
      {"QUILLMERE_MACHINE_HIVE", (run.registry() / "machine.db3").string()},
      {"QUILLMERE_USER_HIVE", (run.registry() / "user.db3").string()},
      {"QUILLMERE_DRIVES", table},
      {"QUILLMERE_KERNEL_OBJECTS", run.kernel_objects().string()},
      {"QUILLMERE_FILE_SHARES", run.file_shares().string()},
      {"QUILLMERE_FLTMGR_DIR", run.filter_ports().string()},
      {"QUILLMERE_FLT_DEBUG_OUTPUT", run.driver_log().string()},
      {"QUILLMERE_UI_SNAPSHOT_DIR", run.snapshots().string()},
      {"QUILLMERE_ELEVATED", "1"},
      {"HOME", run.home().string()},
      {"XDG_DATA_HOME", (run.home() / ".local" / "share").string()},
      {"XDG_CONFIG_HOME", (run.home() / ".config").string()},
      {"TMPDIR", run.temp().string()},
  };
}

void apply_environment(const std::vector<std::pair<std::string, std::string>>& variables) {
  for (const char* name : {"QUILLMERE_SERVICE_MANAGER", "QUILLMERE_SCM_ENDPOINT", "QUILLMERE_SCM_TOKEN",
                           "QUILLMERE_USER_SID", "QUILLMERE_RECYCLE_BIN"})
    ::unsetenv(name);
  for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
  // The drive table is read from the environment once; this process reads it again.
  win::reset_drives();
}

std::string demo_password(const run_folder& run) {
  const std::filesystem::path file = run.password_file();
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    try {
      std::string password = read_password(fd, file);
      ::close(fd);
      return password;
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  if (errno != ENOENT) fail("cannot open", file, errno);
  // Written whole under a temporary name and linked into place, so a run killed meanwhile leaves
  // no empty file, and two first runs agree on one password.
  const std::string password = random_password();
  const std::filesystem::path part = file.string() + ".part" + std::to_string(::getpid());
  fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot make", part, errno);
  const std::string line = password + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
  const int write_error = errno;
  ::close(fd);
  if (!written) {
    ::unlink(part.c_str());
    fail("cannot write", part, write_error);
  }
  const int linked = ::link(part.c_str(), file.c_str());
  const int link_error = errno;
  ::unlink(part.c_str());
  if (linked != 0) {
    if (link_error == EEXIST) return demo_password(run);
    fail("cannot make", file, link_error);
  }
  return password;
}

}  // namespace qm_run
