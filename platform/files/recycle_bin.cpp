// Deletes through the shell: items move into a per-drive recycle folder of the layer, or go for good.
#include "platform/files/recycle_bin.h"

#include "platform/core/errors.h"
#include "platform/core/text.h"
#include "platform/core/user_folders.h"
#include "platform/files/file_handle.h"
#include "platform/files/host_bridge.h"
#include "platform/files/share_access.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <vector>

namespace win {
namespace {

// Carries out shell deletes on host files. SHFileOperationW checks the request, splits the
// zero-separated list and hands the items one by one to delete_one, stopping at the first error.
// delete_one resolves the host path, takes its holds, and then either removes the item or writes
// an information file and moves the item beside it under the same tag. This atomic is shared by
// all calls: while it is not zero, a valid request answers its value before any item is looked at.
std::atomic<DWORD> injected_failure{0};

std::string bin_root() {
  // A variable that is set but empty counts as unset.
  if (const char* own = std::getenv("QUILLMERE_RECYCLE_BIN"); own && *own) return own;
  return win::data_home_folder() + "/quillmere/RecycleBin";
}

std::string unique_tag() {
  static std::mt19937_64 generator{std::random_device{}()};
  static std::mutex lock;
  // The generator is shared by all threads and changes state with each draw, so draws are
  // serialized. The result is 16 hex digits, padded with zeros.
  std::lock_guard guard(lock);
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// Moves a file or folder into the bin; across file systems it is copied and then removed.
DWORD move_into(const std::string& host, const std::string& target) {
  if (::rename(host.c_str(), target.c_str()) == 0) return ERROR_SUCCESS;
  // Only EXDEV, a target on another file system, leads to the copy below; other errors are
  // reported with the source left in place.
  if (errno != EXDEV) return detail::error_from_errno(errno, host);
  std::error_code ec;
  std::filesystem::copy(host, target,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
  if (ec) {
    // Clears a partial copy out of the bin. The source has not been touched at this point.
    std::filesystem::remove_all(target, ec);
    return ERROR_DISK_FULL;
  }
  std::filesystem::remove_all(host, ec);
  return ec ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

DWORD delete_one(const std::wstring& item, bool to_bin) {
  std::string host;
  if (DWORD e = detail::resolve_host(item.c_str(), host); e != ERROR_SUCCESS) return e;
  struct stat st {};
  // lstat looks at a symbolic link itself, so the link is the item and its target need not exist.
  if (::lstat(host.c_str(), &st) != 0) return detail::error_from_errno(errno, host);

  // A file that someone holds without FILE_SHARE_DELETE cannot go, as with DeleteFileW, nor a
  // folder with something open below it.
  detail::delete_hold hold;
  if (DWORD e = hold.take(host, st, true); e != ERROR_SUCCESS)
    return e == detail::k_name_moved ? delete_one(item, to_bin) : e;
  detail::folder_move_guard folder_guard;
  if (S_ISDIR(st.st_mode)) {
    if (DWORD e = folder_guard.take(host, st); e != ERROR_SUCCESS) return e;
  }
  DWORD result = ERROR_SUCCESS;
  if (to_bin) {
    const std::string folder = recycle_folder(item);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      result = ERROR_ACCESS_DENIED;
    } else {
      const std::string tag = unique_tag();
      const std::string info = folder + "/$I" + tag;
      {
        // The information file is written before the item moves, and the inner scope closes it
        // first. If the write or the move reports an error, the file is unlinked again below.
        std::ofstream out(info, std::ios::binary | std::ios::trunc);
        out << wide_to_utf8(item) << "\n"
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()
            << "\n";
        if (!out) result = ERROR_DISK_FULL;
      }
      if (result == ERROR_SUCCESS) result = move_into(host, folder + "/$R" + tag);
      if (result != ERROR_SUCCESS) ::unlink(info.c_str());
    }
  } else {
    std::error_code ec;
    // Removes folders with their content, but a symbolic link only as a link, without following
    // it.
    std::filesystem::remove_all(host, ec);
    if (ec) result = detail::error_from_errno(ec.value(), host);
  }
  folder_guard.release();  // before the hold: both lock the folder's record
  hold.release();
  return result;
}

}  // namespace

std::string recycle_folder(const std::wstring& windows_path) {
  std::wstring guid = detail::volume_guid_of(windows_path);
  // Paths whose volume GUID comes back empty share one folder named "unknown".
  return bin_root() + "/" + (guid.empty() ? std::string("unknown") : wide_to_utf8(guid));
}

void set_recycle_bin_failure(DWORD code) { injected_failure = code; }

}  // namespace win

int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp) {
  if (lpFileOp == nullptr) return static_cast<int>(ERROR_INVALID_PARAMETER);
  lpFileOp->fAnyOperationsAborted = FALSE;
  if (lpFileOp->wFunc != FO_DELETE) return static_cast<int>(ERROR_CALL_NOT_IMPLEMENTED);
  if (lpFileOp->pFrom == nullptr || *lpFileOp->pFrom == 0) return static_cast<int>(ERROR_INVALID_PARAMETER);
  // Comes after the argument checks, so malformed requests keep their own errors. ERROR_CANCELLED
  // also sets the aborted flag, so that a caller sees both signs of a cancelled operation.
  if (DWORD code = win::injected_failure.load(); code != 0) {
    if (code == ERROR_CANCELLED) lpFileOp->fAnyOperationsAborted = TRUE;
    return static_cast<int>(code);
  }
  std::vector<std::wstring> items;
  // Each step skips one path and its zero; a zero at the new position ends the list. For "a", "bc"
  // the offsets are 0, 2 and 5, and the second terminating zero lies at 5.
  for (const wchar_t* at = lpFileOp->pFrom; *at; at += items.back().size() + 1) items.emplace_back(at);
  const bool to_bin = lpFileOp->fFlags & FOF_ALLOWUNDO;
  for (const auto& item : items) {
    DWORD e = win::delete_one(item, to_bin);
    if (e != ERROR_SUCCESS) return static_cast<int>(e);
  }
  return 0;
}
