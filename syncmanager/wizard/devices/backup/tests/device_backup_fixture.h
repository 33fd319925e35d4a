// Fixture of the device backup tests: the real sync manager over a task database with the cloud
// emulator signed in (the task wizard tests' fixture), the cloud drive's shell items described by the signed-in client, and a
// folder-backed phone attached whose folders and files a test lays out.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "client/vfs/entry_points.h"
#include "platform/devices/folder_devices.h"
#include "platform/shell/file_dialog.h"
#include "syncmanager/wizard/task_wizard/tests/task_wizard_test_fixture.h"
#include "syncmanager/wizard/devices/backup/browse_for_folder.h"
#include "syncmanager/wizard/devices/wpd_objects.h"

namespace device_backup_test {

using namespace std::chrono_literals;
namespace driver = task_wizard_test::driver;

namespace fs = std::filesystem;

constexpr CLSID k_cloud_class = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");
inline const std::wstring k_computer = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
inline const std::wstring k_cloud_root = k_computer + L"\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
inline const std::wstring k_phone = L"\\\\?\\usb#vid_05c6&pid_9039#b7c8d9#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";

// The cloud drive's items as the namespace extension names them: the editing name of an item below
// the drive is its cloud path ("Cloud\Team"), the drive's own is "Cloud".
inline HRESULT describe_cloud_item(const std::wstring& rest, win::shell::namespace_item& out) {
  if (rest.empty()) {
    out.editing_name = L"Cloud";
    out.attributes = SFGAO_FOLDER;
    return S_OK;
  }
  try {
    const win::path path(L"Cloud" + rest);
    auto client = vfs::quillmere();
    auto parent = client->get_directory(path.parent_path(), false);
    auto item = parent ? parent->get_item(path.filename().wstring(), false) : nullptr;
    if (!item) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    out.editing_name = path.wstring();
    out.attributes = item->get_type() == 1 ? SFGAO_FOLDER : SFGAO_STREAM;
    return S_OK;
  } catch (const std::exception&) {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
}

// The task wizard's launcher fixture gives the sync manager, the emulator and the task database.
class device_backup_fixture : public task_wizard_test::wizard_fixture {
 protected:
  void SetUp() override {
    wizard_fixture::SetUp();
    if (HasFatalFailure()) return;
    // The test's thread is a host's user-interface thread: a single-threaded apartment.
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_joined_ = true;
    win::shell::register_namespace(k_cloud_class, &describe_cloud_item);
    win::shell::reset_file_dialogs();
    device_ = fs::path(host("phone"));
  }
  void TearDown() override {
    // A dialog a failed test left open ends before its device goes.
    if (first.valid()) {
      if (opened) ::PostMessageW(opened, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      if (first.wait_for(20s) == std::future_status::ready) first.get();
      first = {};
    }
    win::devices::detach_all();
    win::shell::register_namespace(k_cloud_class, nullptr);
    win::shell::reset_file_dialogs();
    if (com_joined_) ::CoUninitialize();
    wizard_fixture::TearDown();
  }

  // Attaches the phone "Phone" with the files (a path ending in "/" is an empty folder, a path
  // ending in "|" a named pipe that blocks the copy until the test writes it) and object entries.
  void attach(const std::map<std::string, std::string>& files, const std::string& objects = "{}") {
    win::devices::detach(k_phone);
    fs::remove_all(device_);
    fs::create_directories(device_);
    std::ofstream(device_ / "device.json")
        << R"({"interface_path": "\\\\?\\usb#vid_05c6&pid_9039#b7c8d9#{6ac27878-a6fa-4155-ba85-f98f491d4f33}",
               "friendly_name": "Phone", "manufacturer": "Maker", "description": "Phone model", "objects": )"
        << objects << "}";
    for (const auto& [path, data] : files) {
      if (path.back() == '/') {
        fs::create_directories(device_ / path);
        continue;
      }
      if (path.back() == '|') {
        const fs::path pipe = device_ / path.substr(0, path.size() - 1);
        fs::create_directories(pipe.parent_path());
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        continue;
      }
      fs::create_directories((device_ / path).parent_path());
      std::ofstream(device_ / path, std::ios::binary) << data;
    }
    ASSERT_EQ(win::devices::attach(device_), k_phone);
  }
  // The shell parsing name of a device folder given by its names ("Internal storage\DCIM").
  std::wstring device_item(const std::wstring& names) {
    ATL::CComPtr<IWPDDevice> device;
    EXPECT_EQ(WPDCreateDevice(win::iid_of<IWPDDevice>(), reinterpret_cast<void**>(&device)), S_OK);
    EXPECT_EQ(device->Open(k_phone.c_str()), S_OK);
    ATL::CComPtr<IWPDDirectory> current;
    device->QueryInterface(win::iid_of<IWPDDirectory>(), reinterpret_cast<void**>(&current));
    std::wstring parsing = k_computer + L"\\" + k_phone;
    std::size_t at = 0;
    while (current && at <= names.size()) {
      const std::size_t next = names.find(L'\\', at);
      const std::wstring name = names.substr(at, next == std::wstring::npos ? std::wstring::npos : next - at);
      ATL::CComPtr<IWPDDirectory> child;
      EXPECT_EQ(current->GetChild(name.c_str(), win::iid_of<IWPDDirectory>(), reinterpret_cast<void**>(&child)), S_OK)
          << win::wide_to_utf8(name);
      ATL::CComQIPtr<IWPDObject> object(child);
      LPWSTR id = nullptr;
      if (object) object->GetId(&id);
      parsing += L"\\" + std::wstring(id ? id : L"");
      CoTaskMemFree(id);
      current = child;
      if (next == std::wstring::npos) break;
      at = next + 1;
    }
    return parsing;
  }
  // A trashed cloud folder, "Cloud\Trash\<name>".
  void trash_folder(const std::string& name) {
    const auto top = cloud->get_root_directory();
    top->delete_item(top->get_item(utils::utf8_to_wstring(name), false), true);
  }
  // Files below a local folder, relative with "/", with their contents.
  static std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      out[fs::relative(entry.path(), root).generic_string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }

  fs::path device_;
  bool com_joined_ = false;
};

}  // namespace device_backup_test
