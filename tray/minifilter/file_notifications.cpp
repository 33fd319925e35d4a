// The answers to cleanups, renames and directory queries: the Save As task's blocks lifted, the
// modelling application's renames repeated in the cloud, and local files for listings.
#include <cstring>

#include <boost/pointer_cast.hpp>

#include "client/vfs/exceptions.h"
#include "platform/core/text.h"
#include "tray/minifilter/minifilter_client.h"
#include "tray/minifilter/minifilter_paths.h"
#include "tray/minifilter/process_record.h"
#include "utils/filesystem/filesystem.h"

namespace {

using qm_minifilter::last_element;

// The path of a folder as the item cache walks to it: its "." element, so that the cloud root
// (the display name alone) is found as well as any folder below it.
win::path folder_itself(const win::path& cloudFolder) {
  return win::path(qm_minifilter::join_parts(cloudFolder.wstring(), L"."));
}

// A cloud name that names one file inside the folder listed; anything else would put a file
// elsewhere, or be no file at all.
bool plain_file_name(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
}

// The listing's DOS wildcards in the terms of a file-name pattern.
std::wstring translated_pattern(std::wstring pattern) {
  for (wchar_t& c : pattern) {
    if (c == L'<' || c == L'>') c = L'*';
    else if (c == L'"') c = L'.';
  }
  return pattern;
}

std::wstring name_field(const char16_t* field) {
  return win::utf16_to_wide(QMMinifilterNameOf(field, QMMINIFILTER_NAME_CHARS));
}

}  // namespace

HRESULT CQMMinifilterClient::OnCleanup(QMMINIFILTER_MESSAGE_UM* message) {
  if (!message) return E_INVALIDARG;
  const std::uint32_t size = QMMinifilterPayloadSize(QMMINIFILTER_NOTIFY_POST_CLEANUP);
  if (message->PayloadSize != size) return E_FAIL;
  QMMINIFILTER_FILE_NOTIFICATION cleanup{};
  std::memcpy(&cleanup, message->Payload, size);
  if (cleanup.CleanupDeleteOnClose == 0 || cleanup.Tracked == 0) return Reply(message, nullptr, 0);
  const HRESULT hr = UnblockInSaveAsTask(name_field(cleanup.FileName));
  if (FAILED(hr)) return hr;
  return Reply(message, nullptr, 0);
}

HRESULT CQMMinifilterClient::OnRename(QMMINIFILTER_MESSAGE_UM* message) {
  if (!message) return E_INVALIDARG;
  if (message->PayloadSize != sizeof(QMMINIFILTER_RENAME_INFORMATION)) return E_FAIL;
  QMMINIFILTER_RENAME_INFORMATION rename;
  std::memcpy(&rename, message->Payload, sizeof rename);
  const std::wstring source = name_field(rename.FileName);
  const std::wstring destination = name_field(rename.DestinationName);

  QMMINIFILTER_PROCESS_RECORD process;
  if (SUCCEEDED(GetThreadProcessImageName(rename.ThreadId, rename.ProcessId, &process)) &&
      qm_minifilter::same_name(process.ImageName, qm_minifilter::modelling_application))
    RenameCloudItem(source, destination, rename.ReplaceIfExists != 0);

  win::path sourceDrive, destinationDrive;
  HRESULT hr = DevicePathToDrivePath(win::path(source), sourceDrive);
  if (FAILED(hr)) return hr;
  hr = DevicePathToDrivePath(win::path(destination), destinationDrive);
  if (FAILED(hr)) return hr;
  hr = UnblockInSaveAsTask(source);
  // Never a reply of its own: the loop answers.
  return FAILED(hr) ? hr : E_FAIL;
}

HRESULT CQMMinifilterClient::RenameCloudItem(const std::wstring& sourceDeviceName,
                                             const std::wstring& destinationDeviceName, bool replace) {
  try {
    win::path sourceDrive, sourceCloud, destinationDrive, destinationCloud;
    HRESULT hr = DevicePathToDrivePath(win::path(sourceDeviceName), sourceDrive);
    if (FAILED(hr)) return hr;
    hr = TempPathToCloudPath(sourceDrive, sourceCloud);
    if (FAILED(hr)) return hr;
    hr = DevicePathToDrivePath(win::path(destinationDeviceName), destinationDrive);
    if (FAILED(hr)) return hr;
    hr = TempPathToCloudPath(destinationDrive, destinationCloud);
    if (FAILED(hr)) return hr;
    const std::wstring from = last_element(sourceCloud);
    const std::wstring to = last_element(destinationCloud);
    if (from == L".") return E_FAIL;

    boost::shared_ptr<vfs::item> parent;
    hr = GetCloudItem(folder_itself(sourceCloud.parent_path()), false, parent);
    if (FAILED(hr)) return hr;
    auto folder = boost::dynamic_pointer_cast<vfs::directory>(parent);
    if (!folder || parent->get_type() != vfs::item::type_directory) return E_FAIL;
    if (!replace) {
      try {
        folder->get_item(to, false);
        return S_OK;  // the name is taken, and the rename may not replace it
      } catch (const vfs::item_not_found_exception&) {
      }
    }
    folder->rename_item(from, to);
    return S_OK;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

HRESULT CQMMinifilterClient::OnDirectoryQuery(QMMINIFILTER_MESSAGE_UM* message) {
  if (!message) return E_INVALIDARG;
  if (message->PayloadSize != sizeof(QMMINIFILTER_DIRECTORY_CONTROL)) return E_FAIL;
  QMMINIFILTER_DIRECTORY_CONTROL query;
  std::memcpy(&query, message->Payload, sizeof query);

  QMMINIFILTER_PROCESS_RECORD process;
  if (FAILED(GetThreadProcessImageName(query.ThreadId, query.ProcessId, &process))) return E_FAIL;
  if (!qm_minifilter::same_name(process.ImageName, qm_minifilter::modelling_application) &&
      !qm_minifilter::same_name(process.ImageName, qm_minifilter::mail_application))
    return E_FAIL;
  const std::wstring pattern = translated_pattern(name_field(query.Pattern));
  const std::wstring folderDevice = name_field(query.FileName);

  try {
    win::path drive, cloud;
    HRESULT hr = DevicePathToDrivePath(win::path(folderDevice), drive);
    if (FAILED(hr)) return hr;
    hr = TempPathToCloudPath(drive, cloud);
    if (FAILED(hr)) return hr;
    boost::shared_ptr<vfs::item> item;
    hr = GetCloudItem(folder_itself(cloud), false, item);
    if (FAILED(hr)) return hr;
    auto folder = boost::dynamic_pointer_cast<vfs::directory>(item);
    if (!folder || item->get_type() != vfs::item::type_directory) return E_FAIL;

    auto items = folder->get_items();
    for (const auto& child : items ? *items : vfs::item_list()) {
      if (!child || child->get_type() != vfs::item::type_file || !boost::dynamic_pointer_cast<vfs::file>(child)) continue;
      const std::wstring name = child->get_name().get();
      if (!plain_file_name(name)) continue;
      if (!PathMatchSpecW(name.c_str(), pattern.c_str())) continue;
      if (utils::filesystem::exists(win::path(qm_minifilter::join_parts(drive.wstring(), name)))) continue;
      std::wstring made;
      bool placeholder = false;
      ResolveCreateTarget(qm_minifilter::join_parts(folderDevice, name), true, made, placeholder);
      qm_minifilter::debug_trace(L">>> CreatedFakeFile at " + made + L" \n");
    }
  } catch (const std::exception&) {
  }
  // The listing goes on, and shows the new files.
  return E_FAIL;
}
