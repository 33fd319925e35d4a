// The answers to the driver's create queries: open a local copy (downloaded first when missing or
// stale), redirect to a placeholder, or let the file be created and tracked.
#include <cstring>
#include <ctime>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "client/vfs/algorithms/file_algorithms.h"
#include "client/vfs/entry_points.h"
#include "platform/core/text.h"
#include "syncmanager/api/sync_manager.h"
#include "tray/minifilter/algorithm_controller.h"
#include "tray/minifilter/minifilter_client.h"
#include "tray/minifilter/minifilter_paths.h"
#include "tray/minifilter/process_record.h"
#include "utils/filesystem/copy_remove.h"
#include "utils/filesystem/filesystem.h"

namespace {

using qm_minifilter::last_element;

// The request fields the decision reads (the create options and disposition of the I/O manager).
constexpr std::uint32_t k_file_non_directory_file = 0x40;
constexpr std::uint32_t k_file_overwrite_if = 5;
// The bits for reading data (0x01), executing (0x20) and reading attributes (0x80). The test is
// for a non-zero overlap, so any one of them is enough: a request for 0x80 alone passes, one for
// writing data alone (0x02) does not.
constexpr std::uint32_t k_read_execute_attributes = 0xA1;
constexpr UINT k_office_block_seconds = 120;

// An office application's temporary save file: eight characters and no extension.
bool office_temporary_name(const std::wstring& deviceName) {
  // "1A2B3C4D" qualifies; "1A2B3C4D.tmp" does not, by its length and its dot.
  const std::wstring name = last_element(win::path(deviceName));
  return name.size() == 8 && name.find(L'.') == std::wstring::npos;
}

// A folder of that name does not count as a local copy. The attributes are read only once the path
// is known to exist.
bool local_file_at(const win::path& drivePath) {
  return utils::filesystem::exists(drivePath) &&
         !(utils::filesystem::get_file_attributes(drivePath) & FILE_ATTRIBUTE_DIRECTORY);
}

// Makes the folders above the path, not the path itself, and turns an exception into false for
// callers that report by HRESULT.
bool make_parent_folders(const win::path& path) {
  try {
    utils::filesystem::create_directories(path.parent_path());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// deviceName is left untouched when the conversion fails.
HRESULT device_form(const win::path& drivePath, std::wstring& deviceName) {
  win::path device;
  const HRESULT hr = DrivePathToDevicePath(drivePath, device);
  if (SUCCEEDED(hr)) deviceName = device.wstring();
  return hr;
}

}  // namespace

// The process is examined first, and an excluded one returns an error without reaching Reply.
// Otherwise the request takes one of two courses: the real file is brought to the opened path, or
// the open is redirected to a placeholder. A failure in either course mostly still sends a reply,
// with no flags set.
HRESULT CQMMinifilterClient::OnCreateQuery(QMMINIFILTER_MESSAGE_UM* message) {
  if (!message) return E_INVALIDARG;
  // The size must match exactly before the copy, which would otherwise read past a shorter
  // payload. Copying into a local structure also avoids depending on the payload's alignment.
  if (message->PayloadSize != sizeof(QMMINIFILTER_CREATE_QUERY)) return E_FAIL;
  QMMINIFILTER_CREATE_QUERY query;
  std::memcpy(&query, message->Payload, sizeof query);

  QMMINIFILTER_CREATE_REPLY reply;
  // The reply starts without flags or a new name, which lets the open go on unchanged; the
  // branches below only add to it.
  QMMinifilterBuildCreateReply(0, std::u16string_view(), reply);

  QMMINIFILTER_PROCESS_RECORD process;
  // A failed lookup leaves an empty record rather than ending the query. Process 4 is the Windows
  // System process; with neither name known, it is left alone.
  if (FAILED(GetThreadProcessImageName(query.ThreadId, query.ProcessId, &process))) process = {};
  if (query.ProcessId == 4 && process.ImageName.empty() && process.WindowModuleName.empty()) return E_FAIL;
  if (qm_minifilter::name_in(process.ImageName, qm_minifilter::ignored_images)) return E_FAIL;
  if (qm_minifilter::name_in(process.WindowModuleName, qm_minifilter::ignored_window_modules)) return E_FAIL;

  const std::wstring name = win::utf16_to_wide(QMMinifilterNameOf(query.FileName, QMMINIFILTER_NAME_CHARS));
  // The listed applications are exempt: for them a common dialog module does not rule out the
  // download course.
  const bool common_dialog = qm_minifilter::same_name(process.WindowModuleName, qm_minifilter::common_dialog_module) &&
                             !qm_minifilter::name_in(process.ImageName, qm_minifilter::listed_applications);
  // All the conditions must hold for a download; an open that fails one gets the placeholder
  // course, which fetches no content. The normal attribute has to be set explicitly, so a request
  // with attributes 0 does not qualify.
  const bool open_course =
      !common_dialog &&
      (!process.WindowModuleName.empty() || qm_minifilter::same_name(process.ImageName, qm_minifilter::system_image)) &&
      (query.CreateOptions & k_file_non_directory_file) && (query.FileAttributes & FILE_ATTRIBUTE_NORMAL) &&
      (query.DesiredAccess & k_read_execute_attributes);

  if (open_course) {
    std::wstring local;
    // The download runs inside this call, so the reply waits for it. The returned name is not
    // sent, since the copy is placed at the very path being opened. Errors other than the one
    // tested below leave the reply without flags.
    const HRESULT hr = EnsureLocalCopy(name, local);
    if (hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
      // A file the cloud does not have is being made: the driver tracks it until its cleanup.
      reply.Flags = QMMINIFILTER_REPLY_POST_CREATE | QMMINIFILTER_REPLY_TRACK;
      if (qm_minifilter::name_in(process.WindowModuleName, qm_minifilter::office_window_modules) &&
          office_temporary_name(name) && query.CreateDisposition == k_file_overwrite_if &&
          (query.CreateOptions & k_file_non_directory_file)) {
        // The block is in place before the reply goes out. If it cannot be set, the query ends
        // with that error and no reply is sent from here.
        const HRESULT blocked = BlockInSaveAsTask(name, k_office_block_seconds);
        if (FAILED(blocked)) return blocked;
      }
    }
  } else {
    std::wstring target;
    // A file already present locally resolves successfully with placeholder false, so it too is
    // opened without redirection.
    bool placeholder = false;
    // A placeholder name longer than the reply's field leaves the open unredirected rather than
    // sending it cut, which would name another file.
    if (SUCCEEDED(ResolveCreateTarget(name, false, target, placeholder)) && placeholder &&
        QMMinifilterCopyName(reply.NewFileName, QMMINIFILTER_NEW_NAME_CHARS, win::wide_to_utf16(target)))
      reply.Flags = QMMINIFILTER_REPLY_REPLACE_NAME;
  }
  return Reply(message, &reply, sizeof reply);
}

// The task works with drive paths, so the device name is converted first. A call that succeeds but
// yields no task counts as a failure.
HRESULT CQMMinifilterClient::BlockInSaveAsTask(const std::wstring& deviceName, UINT seconds) {
  if (!m_syncManager) return E_UNEXPECTED;
  ATL::CComPtr<ISyncManagerSaveAsBinding> task;
  HRESULT hr = m_syncManager->GetSaveAsBinding(win::iid_of<ISyncManagerSaveAsBinding>(), reinterpret_cast<void**>(&task));
  if (FAILED(hr)) return hr;
  if (!task) return E_FAIL;
  win::path drive;
  hr = DevicePathToDrivePath(win::path(deviceName), drive);
  if (FAILED(hr)) return hr;
  return task->BlockFile(drive.wstring().c_str(), seconds);
}

HRESULT CQMMinifilterClient::UnblockInSaveAsTask(const std::wstring& deviceName) {
  if (!m_syncManager) return E_UNEXPECTED;
  ATL::CComPtr<ISyncManagerSaveAsBinding> task;
  HRESULT hr = m_syncManager->GetSaveAsBinding(win::iid_of<ISyncManagerSaveAsBinding>(), reinterpret_cast<void**>(&task));
  if (FAILED(hr)) return hr;
  if (!task) return E_FAIL;
  win::path drive;
  hr = DevicePathToDrivePath(win::path(deviceName), drive);
  if (FAILED(hr)) return hr;
  return task->UnblockFile(drive.wstring().c_str());
}

// Chooses the file an open should reach: an existing local file, a real empty file when realFile
// is set, or a placeholder. The cloud item is looked up first, so a name that is not a cloud file
// is an error and gets nothing made for it. Exceptions derived from std::exception become E_FAIL.
HRESULT CQMMinifilterClient::ResolveCreateTarget(const std::wstring& deviceName, bool realFile,
                                                 std::wstring& targetDeviceName, bool& placeholder) {
  try {
    win::path drive, cloud;
    HRESULT hr = DevicePathToDrivePath(win::path(deviceName), drive);
    if (FAILED(hr)) return hr;
    hr = TempPathToCloudPath(drive, cloud);
    if (FAILED(hr)) return hr;
    boost::shared_ptr<vfs::item> item;
    hr = GetCloudItem(cloud, false, item);
    if (FAILED(hr)) return hr;
    auto file = boost::dynamic_pointer_cast<vfs::file>(item);
    if (!file || item->get_type() != vfs::item::type_file) return E_FAIL;

    if (local_file_at(drive)) {
      placeholder = false;
      return device_form(drive, targetDeviceName);
    }
    // Just saved through a Save As dialog: this open is the application's own, and goes on.
    if (SUCCEEDED(ConsumeSaveAsFile(drive))) return E_FAIL;

    if (realFile) {
      if (!utils::filesystem::exists(drive)) {
        if (!make_parent_folders(drive)) return E_FAIL;
        // The empty file is given the cloud file's time. EnsureLocalCopy later sees equal times
        // with a local size of 0, and still downloads unless the cloud file is empty as well.
        utils::filesystem::truncate_file(drive, 0, file->get_modification_time(false));
      }
      placeholder = false;
      return device_form(drive, targetDeviceName);
    }
    win::path placeholderPath;
    hr = TempPathToPlaceholderPath(drive, placeholderPath);
    if (FAILED(hr)) return hr;
    // A placeholder that already exists is reused as it stands; a new one is empty and given the
    // current time.
    if (!utils::filesystem::exists(placeholderPath)) {
      if (!make_parent_folders(placeholderPath)) return E_FAIL;
      utils::filesystem::truncate_file(placeholderPath, 0, static_cast<std::int64_t>(std::time(nullptr)));
    }
    hr = device_form(placeholderPath, targetDeviceName);
    // Set only after the name has been converted, because the caller redirects on this flag.
    if (SUCCEEDED(hr)) placeholder = true;
    return hr;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// Puts a current copy of the cloud file at the opened path. Errors from the path and cloud lookups
// are returned unchanged, because OnCreateQuery tells ERROR_PATH_NOT_FOUND apart from the rest; a
// failed download or move gives E_FAIL.
HRESULT CQMMinifilterClient::EnsureLocalCopy(const std::wstring& deviceName, std::wstring& localDeviceName) {
  try {
    win::path drive, cloud;
    HRESULT hr = DevicePathToDrivePath(win::path(deviceName), drive);
    if (FAILED(hr)) return hr;
    hr = TempPathToCloudPath(drive, cloud);
    if (FAILED(hr)) return hr;
    if (last_element(cloud) == L".") return E_FAIL;
    boost::shared_ptr<vfs::item> item;
    hr = GetCloudItem(cloud, true, item);
    if (FAILED(hr)) return hr;
    auto file = boost::dynamic_pointer_cast<vfs::file>(item);
    if (!file || item->get_type() != vfs::item::type_file) return E_FAIL;

    if (local_file_at(drive)) {
      try {
        auto folder = vfs::get_directory(drive.parent_path(), false);
        auto local = boost::dynamic_pointer_cast<vfs::file>(folder->get_item(last_element(drive), false));
        if (local) {
          const std::int64_t local_time = local->get_modification_time(false);
          const std::int64_t cloud_time = file->get_modification_time(false);
          const std::int64_t local_size = local->get_size();
          // A newer local copy is kept whatever its size. With both times at 100, a local size of
          // 300 is kept even against a cloud size of 500, while 0 against 500 is downloaded and 0
          // against 0 is kept. A local time of 99 is always downloaded.
          if (local_time > cloud_time || (local_time == cloud_time && (local_size > 0 || local_size == file->get_size())))
            return device_form(drive, localDeviceName);
        }
      } catch (const std::exception&) {
        // The local copy cannot be read: it is replaced by the download.
      }
    }

    win::path placeholderPath;
    hr = TempPathToPlaceholderPath(drive, placeholderPath);
    if (FAILED(hr)) return hr;
    if (!make_parent_folders(placeholderPath)) return E_FAIL;
    {
      // The download goes to the placeholder's folder and is moved afterwards, so an interrupted
      // one does not leave a partial file at the opened path. The controller gets both parent
      // folders because it joins them with the relative paths reported during the copy.
      auto controller = boost::make_shared<CQMMinifilterAlgorithmController>(cloud.parent_path().wstring(),
                                                                             placeholderPath.parent_path().wstring());
      vfs::copy_file(file, vfs::get_directory(placeholderPath.parent_path(), false), controller, true);
      if (!make_parent_folders(drive)) return E_FAIL;
      // The move relies on the copy having landed at the placeholder path. It replaces a stale
      // local file, falls back to copying when the two paths are on different volumes, and returns
      // only once the file is on the disk, before the open is answered.
      if (!MoveFileExW(placeholderPath.wstring().c_str(), drive.wstring().c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return E_FAIL;
      // Releasing the controller closes the progress dialog.
    }
    return device_form(drive, localDeviceName);
  } catch (...) {
    // A failed download, the user's cancel: the open goes on unchanged.
    return E_FAIL;
  }
}
