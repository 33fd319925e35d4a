// Folder-backed portable devices: the manager's answers and their errors, SetupAPI's members and
// errors, enumeration order and classification, properties a device leaves out, streams that
// fail part-way, deletion without recursion, a device pulled out in the middle of a listing and of
// a stream, and attach and its broadcast seen by a second process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/devices/folder_devices.h"
#include "platform/devices/portable_device_api.h"
#include "platform/devices/setupapi.h"
#include "platform/shell/extension_handlers.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"

// Turns folders with a device.json into portable devices and checks them through the device
// manager, the content interfaces, SetupAPI, the shell namespace and a peer process. A test writes
// a folder with device(), attaches it and mostly goes on with open(), children() and child_id(),
// which walk from names to object ids. Attached devices are state outside the fixture, so TearDown
// detaches them before the folder goes. QM_PPV passes a smart pointer's interface id and address
// together, so the two cannot disagree.
#define QM_PPV(x) win::iid_of<std::remove_pointer_t<decltype(x.p)>>(), reinterpret_cast<void**>(&x)

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These wrap Win32 codes as HRESULTs: 0x490 is 1168, ERROR_NOT_FOUND, and 0x7A is 122,
// ERROR_INSUFFICIENT_BUFFER.
constexpr HRESULT E_NOT_FOUND = static_cast<HRESULT>(0x80070490);
constexpr HRESULT E_SHORT = static_cast<HRESULT>(0x8007007A);
// Must stay equal to the interface_path in phone_json(), where JSON doubles the backslashes; tests
// compare the path attach() returns with this one.
const std::wstring k_phone = L"\\\\?\\usb#vid_05c6&pid_9039#a1b2c3#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";


// Takes ownership: the text is copied and then freed, so the caller's pointer is dead afterwards.
// Null gives an empty string, and CoTaskMemFree accepts null.
std::wstring take(LPWSTR text) {
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

// Keeps a test's devices, kernel objects and registry hives below one temporary directory. The
// variables are set in SetUp before the first device call, so what attach() writes to the registry
// lands there and disappears with the directory.
class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-devices-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("QUILLMERE_KERNEL_OBJECTS", (root_ / "objects").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (root_ / "machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (root_ / "user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    // Detaching comes first, while the device folders still exist.
    win::devices::detach_all();
    CoUninitialize();
    win::ui::leave_session();
    // Catches a test that forgot SetupDiDestroyDeviceInfoList: a set left open makes the count
    // nonzero.
    EXPECT_EQ(win::devices::open_device_info_sets(), 0u);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A device folder: its description and files (relative path -> content; a path ending in "/" is
  // an empty folder).
  fs::path device(const std::string& name, const std::string& json, const std::map<std::string, std::string>& files) {
    const fs::path folder = root_ / name;
    fs::create_directories(folder);
    std::ofstream(folder / "device.json") << json;
    for (const auto& [path, data] : files) {
      // Reads the last character, so a path in the map must not be empty.
      if (path.back() == '/') {
        fs::create_directories(folder / path);
        continue;
      }
      fs::create_directories((folder / path).parent_path());
      std::ofstream(folder / path, std::ios::binary) << data;
    }
    return folder;
  }
  // The extra text goes in before the closing brace, so it has to start with a comma, as in ,
  // "buffer_size": 4096.
  std::string phone_json(const std::string& extra = "") {
    return R"({"interface_path": "\\\\?\\usb#vid_05c6&pid_9039#a1b2c3#{6ac27878-a6fa-4155-ba85-f98f491d4f33}",
      "friendly_name": "Phone", "manufacturer": "Maker", "description": "Phone model")" +
           extra + "}";
  }
  // The top folders become the device's storages. The contents matter too: "picture" is the 7
  // bytes a size check expects, and photo.jpg.zip shows that only the last extension decides the
  // type.
  std::map<std::string, std::string> phone_files() {
    return {{"Internal storage/DCIM/IMG_0001.JPG", "picture"},
            {"Internal storage/DCIM/photo.jpg.zip", "zip"},
            {"Internal storage/Music/song.mp3", "music!"},
            {"Internal storage/Empty/", ""},
            {"Card/readme.txt", "hello"}};
  }
  // Hands the device back through the second parameter, which must come in empty, because the new
  // pointer is written over it without a release. The client values are passed without any
  // entries.
  ATL::CComPtr<IPortableDeviceContent> open(const std::wstring& id, ATL::CComPtr<IPortableDevice>& device) {
    ATL::CComPtr<IPortableDeviceValues> client;
    EXPECT_EQ(CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, QM_PPV(client)), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, QM_PPV(device)), S_OK);
    EXPECT_EQ(device->Open(id.c_str(), client), S_OK);
    ATL::CComPtr<IPortableDeviceContent> content;
    EXPECT_EQ(device->Content(&content), S_OK);
    return content;
  }
  // The children of an object: id and name, in the device's order.
  std::vector<std::pair<std::wstring, std::wstring>> children(IPortableDeviceContent* content, const std::wstring& parent) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    ATL::CComPtr<IEnumPortableDeviceObjectIDs> ids;
    EXPECT_EQ(content->EnumObjects(0, parent.c_str(), nullptr, &ids), S_OK);
    ATL::CComPtr<IPortableDeviceProperties> properties;
    content->Properties(&properties);
    for (;;) {
      LPWSTR id = nullptr;
      ULONG got = 0;
      const HRESULT hr = ids->Next(1, &id, &got);
      // Anything but S_OK ends the loop, so a listing that fails part-way yields the children read
      // until then.
      if (hr != S_OK) break;
      ATL::CComPtr<IPortableDeviceValues> values;
      EXPECT_EQ(properties->GetValues(id, nullptr, &values), S_OK);
      LPWSTR name = nullptr;
      values->GetStringValue(WPD_OBJECT_NAME, &name);
      // The id is released only here, after GetValues has used it. A name the device leaves out
      // stays null and becomes an empty string.
      out.emplace_back(take(id), take(name));
    }
    return out;
  }
  // Object ids are not built from names in these tests but looked up, one level at a time, so a
  // deep object needs one call per level. The first match wins; with no match the test is marked
  // failed and an empty id comes back.
  std::wstring child_id(IPortableDeviceContent* content, const std::wstring& parent, const std::wstring& name) {
    for (const auto& [id, n] : children(content, parent))
      if (n == name) return id;
    ADD_FAILURE() << "no child " << win::wide_to_utf8(name);
    return {};
  }

  fs::path root_;
};

TEST_F(Devices, TheManagerAnswersNamesByTheirSourcesWithLengthsAndErrors) {
  struct row {
    const char* sources;
    HRESULT name;
  };
  // The description holds a friendly name in the three rows, but the manager gives it out only
  // when "manager" is among the sources.
  const row rows[] = {{R"(["manager"])", S_OK}, {R"(["setupapi", "registry"])", E_NOT_FOUND}, {"[]", E_NOT_FOUND}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.sources);
    const auto folder = device("phone", phone_json(std::string(R"(, "name_sources": )") + r.sources), phone_files());
    ASSERT_EQ(win::devices::attach(folder), k_phone);
    ATL::CComPtr<IPortableDeviceManager> manager;
    ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, QM_PPV(manager)), S_OK);
    DWORD count = 0;
    // With a null array the call only counts; the second call fills the array. A single pointer is
    // enough there because the count was just asserted to be 1.
    ASSERT_EQ(manager->GetDevices(nullptr, &count), S_OK);
    ASSERT_EQ(count, 1u);
    LPWSTR id = nullptr;
    ASSERT_EQ(manager->GetDevices(&id, &count), S_OK);
    EXPECT_EQ(take(id), k_phone);
    DWORD length = 0;
    EXPECT_EQ(manager->GetDeviceFriendlyName(k_phone.c_str(), nullptr, &length), r.name);
    if (r.name == S_OK) {
      // Lengths include the terminating null: five letters of Phone and one more.
      EXPECT_EQ(length, 6u);
      WCHAR small[3];
      DWORD short_length = 3;
      EXPECT_EQ(manager->GetDeviceFriendlyName(k_phone.c_str(), small, &short_length), E_SHORT);
      // The length goes in as the buffer's size and comes out as the size needed, so 3 turns into
      // 6 even though the call fails.
      EXPECT_EQ(short_length, 6u);
      WCHAR name[6];
      EXPECT_EQ(manager->GetDeviceFriendlyName(k_phone.c_str(), name, &length), S_OK);
      EXPECT_EQ(std::wstring(name), L"Phone");
    }
    // Manufacturer and description whatever the name's sources say.
    WCHAR text[32];
    // The length is both input and output, so the capacity is put back before each of these calls.
    length = 32;
    EXPECT_EQ(manager->GetDeviceManufacturer(k_phone.c_str(), text, &length), S_OK);
    EXPECT_EQ(std::wstring(text), L"Maker");
    length = 32;
    EXPECT_EQ(manager->GetDeviceDescription(k_phone.c_str(), text, &length), S_OK);
    EXPECT_EQ(std::wstring(text), L"Phone model");
    EXPECT_EQ(manager->GetDeviceFriendlyName(L"\\\\?\\usb#none", nullptr, &length), E_NOT_FOUND);
    EXPECT_TRUE(win::devices::detach(k_phone));
    // The manager was created while the device was attached, yet it reports it missing at once: it
    // looks at the current devices.
    EXPECT_EQ(manager->GetDeviceFriendlyName(k_phone.c_str(), nullptr, &length), E_NOT_FOUND);
    fs::remove_all(folder);
  }
}

TEST_F(Devices, SetupApiListsTheInstancesMembersWithTheirErrors) {
  // The empty object is a member without a friendly name. It still takes index 0 and pushes the
  // named one to index 1.
  const auto folder = device("phone", phone_json(R"(, "setupapi_members": [{}, {"friendly_name": "Phone"}])"), {});
  ASSERT_EQ(win::devices::attach(folder), k_phone);
  EXPECT_EQ(win::devices::detail::instance_id_of(k_phone), L"usb\\vid_05c6&pid_9039\\a1b2c3");
  SetLastError(0);
  // Flags of 0 with neither a class nor DIGCF_ALLCLASSES are refused. The next call differs only
  // in the flag, and its upper-case id finds the lower-case device, so case does not matter.
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, L"USB\\VID_05C6&PID_9039\\A1B2C3", nullptr, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"USB\\VID_05C6&PID_9039\\A1B2C3", nullptr, DIGCF_ALLCLASSES);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA member{};
  // SetupAPI checks the structure's size, so cbSize is set before the first use.
  member.cbSize = sizeof member;
  // The first member has no friendly name (13), the second answers it after the size (122).
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &member));
  DWORD type = 0, size = 0;
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &member, SPDRP_FRIENDLYNAME, &type, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 1, &member));
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &member, SPDRP_FRIENDLYNAME, &type, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // SetupAPI counts in bytes where the manager counts characters: six characters with the null,
  // times sizeof(wchar_t).
  EXPECT_EQ(size, 6 * sizeof(wchar_t));
  std::vector<BYTE> buffer(size);
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &member, SPDRP_FRIENDLYNAME, &type, buffer.data(), size, &size));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(buffer.data())), L"Phone");
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 2, &member));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // The first call ended the handle, so destroying it again is refused.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  // Another instance has no members; the registry fallback was written at attach.
  set = SetupDiGetClassDevsW(nullptr, L"USB\\OTHER", nullptr, DIGCF_ALLCLASSES);
  // An unknown instance gives a set that is valid but empty, so the miss shows only on
  // enumeration, and the set still has to be destroyed.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &member));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  SetupDiDestroyDeviceInfoList(set);
  WCHAR name[16];
  // The registry call takes and returns a size in bytes, hence sizeof and not the 16 characters.
  DWORD bytes = sizeof name;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          L"SOFTWARE\\Microsoft\\Windows Portable Devices\\Devices\\usb#vid_05c6&pid_9039#a1b2c3", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, L"FriendlyName", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes), ERROR_SUCCESS);
  // The key name keeps the # signs of the interface path, unlike the instance id with its
  // backslashes.
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  RegCloseKey(key);
  EXPECT_EQ(std::wstring(name), L"Phone");
}

TEST_F(Devices, ObjectsAreListedInOrderAndClassifiedByContentTypeAndFormat) {
  ASSERT_EQ(win::devices::attach(device("phone", phone_json(), phone_files())), k_phone);
  ATL::CComPtr<IPortableDevice> device;
  auto content = open(k_phone, device);
  ATL::CComPtr<IPortableDeviceProperties> properties;
  ASSERT_EQ(content->Properties(&properties), S_OK);
  // The path is walked by name from the device object down. The storages at the top are functional
  // objects and have no original file name; the folders and files below them do.
  struct row {
    std::vector<std::wstring> path;
    GUID content_type;
    GUID format;
    bool original_name;
  };
  const row rows[] = {
      {{L"Card"}, WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT, WPD_OBJECT_FORMAT_PROPERTIES_ONLY, false},
      {{L"Internal storage"}, WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT, WPD_OBJECT_FORMAT_PROPERTIES_ONLY, false},
      {{L"Internal storage", L"DCIM"}, WPD_CONTENT_TYPE_FOLDER, WPD_OBJECT_FORMAT_PROPERTIES_ONLY, true},
      {{L"Internal storage", L"DCIM", L"IMG_0001.JPG"}, WPD_CONTENT_TYPE_IMAGE, WPD_OBJECT_FORMAT_UNSPECIFIED, true},
      {{L"Internal storage", L"DCIM", L"photo.jpg.zip"}, WPD_CONTENT_TYPE_GENERIC_FILE, WPD_OBJECT_FORMAT_UNSPECIFIED, true},
      {{L"Internal storage", L"Music", L"song.mp3"}, WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_UNSPECIFIED, true},
      {{L"Card", L"readme.txt"}, WPD_CONTENT_TYPE_DOCUMENT, WPD_OBJECT_FORMAT_UNSPECIFIED, true},
  };
  for (const auto& r : rows) {
    std::wstring id = WPD_DEVICE_OBJECT_ID;
    for (const auto& element : r.path) id = child_id(content, id, element);
    SCOPED_TRACE(win::wide_to_utf8(r.path.back()));
    // Shell parsing names join object ids with backslashes, so an id that held one could not be
    // told apart from two levels.
    EXPECT_EQ(id.find(L'\\'), std::wstring::npos);
    ATL::CComPtr<IPortableDeviceValues> values;
    ASSERT_EQ(properties->GetValues(id.c_str(), nullptr, &values), S_OK);
    GUID guid{};
    EXPECT_EQ(values->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &guid), S_OK);
    EXPECT_EQ(guid, r.content_type);
    EXPECT_EQ(values->GetGuidValue(WPD_OBJECT_FORMAT, &guid), S_OK);
    EXPECT_EQ(guid, r.format);
    LPWSTR name = nullptr;
    EXPECT_EQ(values->GetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, &name), r.original_name ? S_OK : E_NOT_FOUND);
    // The name is taken only when the call gave one; otherwise it is still null.
    if (r.original_name) {
      EXPECT_EQ(take(name), r.path.back());
    }
  }
  // Listing order is the names' order, and the description file is no object.
  const auto top = children(content, WPD_DEVICE_OBJECT_ID);
  // Two storages and nothing else: device.json lies beside them in the folder and would make a
  // third entry.
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].second, L"Card");
  const auto storage = children(content, child_id(content, WPD_DEVICE_OBJECT_ID, L"Internal storage"));
  ASSERT_EQ(storage.size(), 3u);
  EXPECT_EQ(storage[0].second, L"DCIM");
  EXPECT_EQ(storage[1].second, L"Empty");
  EXPECT_EQ(storage[2].second, L"Music");
  // A file's size, time and flags; the time is the host file's as an OLE date.
  const std::wstring image = child_id(content, storage[0].first, L"IMG_0001.JPG");
  ATL::CComPtr<IPortableDeviceValues> values;
  ASSERT_EQ(properties->GetValues(image.c_str(), nullptr, &values), S_OK);
  ULONGLONG size = 0;
  EXPECT_EQ(values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size), S_OK);
  EXPECT_EQ(size, 7u);
  BOOL flag = TRUE;
  EXPECT_EQ(values->GetBoolValue(WPD_OBJECT_ISHIDDEN, &flag), S_OK);
  EXPECT_FALSE(flag);
  EXPECT_EQ(values->GetBoolValue(WPD_OBJECT_CAN_DELETE, &flag), S_OK);
  EXPECT_TRUE(flag);
  PROPVARIANT date;
  ASSERT_EQ(values->GetValue(WPD_OBJECT_DATE_MODIFIED, &date), S_OK);
  EXPECT_EQ(date.vt, VT_DATE);
  const auto written = fs::last_write_time(root_ / "phone/Internal storage/DCIM/IMG_0001.JPG");
  const double seconds = std::chrono::duration<double>(std::chrono::file_clock::to_sys(written).time_since_epoch()).count();
  // An OLE date counts days from 30 December 1899, and 25569 of them lead to 1 January 1970. A
  // date of 25570.0 thus means 86400 seconds after the Unix epoch. The tolerance covers the
  // rounding of a double.
  EXPECT_NEAR((date.date - 25569.0) * 86400.0, seconds, 0.001);
  // An object that is not there.
  ATL::CComPtr<IPortableDeviceValues> none;
  EXPECT_EQ(properties->GetValues(L"o0000000000000000", nullptr, &none), E_NOT_FOUND);
  ATL::CComPtr<IPortableDevice> second;
  ATL::CComPtr<IPortableDeviceValues> client;
  CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, QM_PPV(client));
  CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, QM_PPV(second));
  // The missing device shows when it is opened; the IPortableDevice object itself is created
  // without one.
  EXPECT_EQ(second->Open(L"\\\\?\\usb#nothing#{6ac27878-a6fa-4155-ba85-f98f491d4f33}", client), E_NOT_FOUND);
}

TEST_F(Devices, PropertiesTheDeviceLeavesOutAreMissingPerObject) {
  // The keys under "objects" are paths relative to the device folder. The JSON name "..\\evil"
  // stands for ..\evil, with one backslash.
  const auto json = phone_json(R"(, "objects": {
      "Card/readme.txt": {"missing": ["size", "original_file_name"]},
      "Internal storage/DCIM/IMG_0001.JPG": {"missing": ["can_delete", "content_type"], "hidden": true, "drm": true,
                                             "name": "..\\evil"}})");
  ASSERT_EQ(win::devices::attach(device("phone", json, phone_files())), k_phone);
  ATL::CComPtr<IPortableDevice> device;
  auto content = open(k_phone, device);
  ATL::CComPtr<IPortableDeviceProperties> properties;
  content->Properties(&properties);
  ATL::CComPtr<IPortableDeviceKeyCollection> keys;
  ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceKeyCollection, nullptr, CLSCTX_INPROC_SERVER, QM_PPV(keys)), S_OK);
  for (const auto& key : {WPD_OBJECT_SIZE, WPD_OBJECT_ORIGINAL_FILE_NAME, WPD_OBJECT_CONTENT_TYPE, WPD_OBJECT_CAN_DELETE,
                          WPD_OBJECT_ISHIDDEN, WPD_OBJECT_IS_DRM_PROTECTED})
    keys->Add(key);
  struct row {
    std::vector<std::wstring> path;
    std::vector<PROPERTYKEY> present;
    std::vector<PROPERTYKEY> absent;
  };
  const std::wstring dcim = child_id(content, child_id(content, WPD_DEVICE_OBJECT_ID, L"Internal storage"), L"DCIM");
  const std::wstring card = child_id(content, WPD_DEVICE_OBJECT_ID, L"Card");
  const std::wstring readme = child_id(content, card, L"readme.txt");
  // The lookup uses the name from the description; the host file is still IMG_0001.JPG.
  const std::wstring image = child_id(content, dcim, L"..\\evil");
  ATL::CComPtr<IPortableDeviceValues> values;
  ASSERT_EQ(properties->GetValues(readme.c_str(), keys, &values), S_OK);
  DWORD count = 0;
  values->GetCount(&count);
  // Only the requested keys are answered: six asked for, less the size and original file name that
  // readme.txt leaves out.
  EXPECT_EQ(count, 4u);
  ULONGLONG size = 0;
  EXPECT_EQ(values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size), E_NOT_FOUND);
  LPWSTR name = nullptr;
  EXPECT_EQ(values->GetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, &name), E_NOT_FOUND);
  // The failed call left the pointer null, so there is nothing to free.
  EXPECT_EQ(name, nullptr);
  ATL::CComPtr<IPortableDeviceValues> image_values;
  ASSERT_EQ(properties->GetValues(image.c_str(), keys, &image_values), S_OK);
  GUID guid;
  // The .JPG extension would make this an image, but a property listed as missing is not filled in
  // from the extension.
  EXPECT_EQ(image_values->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &guid), E_NOT_FOUND);
  BOOL flag = FALSE;
  EXPECT_EQ(image_values->GetBoolValue(WPD_OBJECT_CAN_DELETE, &flag), E_NOT_FOUND);
  EXPECT_EQ(image_values->GetBoolValue(WPD_OBJECT_ISHIDDEN, &flag), S_OK);
  EXPECT_TRUE(flag);
  EXPECT_EQ(image_values->GetBoolValue(WPD_OBJECT_IS_DRM_PROTECTED, &flag), S_OK);
  EXPECT_TRUE(flag);
  EXPECT_EQ(image_values->GetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, &name), S_OK);
  // The described name also replaces the original file name and arrives unchanged, path parts
  // included. Code that builds a file path from a device's names has to expect such text.
  EXPECT_EQ(take(name), L"..\\evil");
}

TEST_F(Devices, StreamsReadWholeFilesOrFailAfterTheirBytes) {
  // Larger than one buffer, so a whole read needs many calls: 24 full ones of 4096 bytes make
  // 98304, and 1696 bytes remain.
  const std::string data(100000, 'x');
  const auto json = phone_json(R"(, "buffer_size": 4096, "objects": {
      "Card/b.bin": {"fail_stream_after": [10000, "0x8007001F"]}})");
  ASSERT_EQ(win::devices::attach(device("phone", json, {{"Card/a.bin", data}, {"Card/b.bin", data}})), k_phone);
  ATL::CComPtr<IPortableDevice> device;
  auto content = open(k_phone, device);
  const std::wstring card = child_id(content, WPD_DEVICE_OBJECT_ID, L"Card");
  ATL::CComPtr<IPortableDeviceResources> resources;
  ASSERT_EQ(content->Transfer(&resources), S_OK);
  struct row {
    const wchar_t* name;
    std::size_t bytes;
    HRESULT end;
  };
  // The second row must still get its 10000 bytes before the error, for example as 4096 + 4096 +
  // 1808, with the failure on the call after that.
  for (const row& r : {row{L"a.bin", 100000, S_OK}, row{L"b.bin", 10000, static_cast<HRESULT>(0x8007001F)}}) {
    SCOPED_TRACE(win::wide_to_utf8(r.name));
    ATL::CComPtr<IStream> stream;
    DWORD buffer_size = 0;
    ASSERT_EQ(resources->GetStream(child_id(content, card, r.name).c_str(), WPD_RESOURCE_DEFAULT, STGM_READ, &buffer_size,
                                   &stream),
              S_OK);
    // The size suggested to the reader is the buffer_size of device.json, and the loop below reads
    // in pieces of that size.
    EXPECT_EQ(buffer_size, 4096u);
    std::vector<char> buffer(buffer_size);
    std::size_t total = 0;
    HRESULT hr = S_OK;
    for (;;) {
      ULONG got = 0;
      hr = stream->Read(buffer.data(), buffer_size, &got);
      // The end of the file is a success with no bytes, while a failure carries its own code.
      // Keeping hr outside the loop lets the test tell the two apart afterwards.
      if (FAILED(hr) || got == 0) break;
      total += got;
    }
    EXPECT_EQ(total, r.bytes);
    EXPECT_EQ(hr, r.end);
  }
}

TEST_F(Devices, DeleteRemovesFilesAndEmptyFoldersButNeverRecurses) {
  // Makes the device refuse to delete this one file with 0x80070005, which is E_ACCESSDENIED.
  const auto json = phone_json(R"(, "objects": {"Card/kept.txt": {"refuse_delete": "0x80070005"}})");
  const auto folder = device("phone", json, {{"Card/a.txt", "a"}, {"Card/kept.txt", "k"}, {"Card/Full/x.txt", "x"},
                                             {"Card/Empty/", ""}});
  ASSERT_EQ(win::devices::attach(folder), k_phone);
  ATL::CComPtr<IPortableDevice> device;
  auto content = open(k_phone, device);
  const std::wstring card = child_id(content, WPD_DEVICE_OBJECT_ID, L"Card");
  ATL::CComPtr<IPortableDevicePropVariantCollection> ids;
  ASSERT_EQ(CoCreateInstance(CLSID_PortableDevicePropVariantCollection, nullptr, CLSCTX_INPROC_SERVER, QM_PPV(ids)),
            S_OK);
  for (const wchar_t* name : {L"a.txt", L"kept.txt", L"Full", L"Empty"}) {
    std::wstring id = child_id(content, card, name);
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPWSTR;
    // The variant borrows the string of this loop round, so it must not be cleared with
    // PropVariantClear. The string is gone by the time Delete runs, so the collection has to hold
    // its own copy.
    v.pwszVal = id.data();
    ids->Add(&v);
  }
  // Recursion is refused as a whole, before anything is removed: the next call still finds a.txt
  // and deletes it.
  EXPECT_EQ(content->Delete(PORTABLE_DEVICE_DELETE_WITH_RECURSION, ids, nullptr), E_INVALIDARG);
  ATL::CComPtr<IPortableDevicePropVariantCollection> results;
  // S_FALSE says that some objects failed. Which ones is told by the results, one for each id and
  // in the order the ids were added.
  EXPECT_EQ(content->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, ids, &results), S_FALSE);
  // 0x80070091 wraps 145, ERROR_DIR_NOT_EMPTY, for the folder that still holds x.txt. The failures
  // in the middle do not stop the last deletion.
  const HRESULT expected[] = {S_OK, E_ACCESSDENIED, static_cast<HRESULT>(0x80070091), S_OK};
  for (DWORD i = 0; i < 4; ++i) {
    PROPVARIANT v;
    ASSERT_EQ(results->GetAt(i, &v), S_OK);
    // A deletion that worked is also stored as VT_ERROR, with S_OK as its code.
    EXPECT_EQ(v.vt, VT_ERROR);
    EXPECT_EQ(v.scode, expected[i]) << i;
  }
  // Objects are the host's own files, so a deletion on the device shows directly in the folder.
  EXPECT_FALSE(fs::exists(folder / "Card/a.txt"));
  EXPECT_TRUE(fs::exists(folder / "Card/kept.txt"));
  EXPECT_TRUE(fs::exists(folder / "Card/Full/x.txt"));
  EXPECT_FALSE(fs::exists(folder / "Card/Empty"));
}

TEST_F(Devices, ADeviceDetachedDuringAListingOrAStreamFailsEveryLaterCall) {
  // Two files and 50000 bytes leave work on both sides: after one id and one read of 1000 bytes,
  // neither the listing nor the stream is at its end when the device goes.
  const std::string data(50000, 'y');
  ASSERT_EQ(win::devices::attach(device("phone", phone_json(), {{"Card/a.bin", data}, {"Card/b.bin", data}})), k_phone);
  ATL::CComPtr<IPortableDevice> device;
  auto content = open(k_phone, device);
  const std::wstring card = child_id(content, WPD_DEVICE_OBJECT_ID, L"Card");
  ATL::CComPtr<IEnumPortableDeviceObjectIDs> ids;
  ASSERT_EQ(content->EnumObjects(0, card.c_str(), nullptr, &ids), S_OK);
  LPWSTR first = nullptr;
  ULONG got = 0;
  ASSERT_EQ(ids->Next(1, &first, &got), S_OK);
  ATL::CComPtr<IPortableDeviceResources> resources;
  ASSERT_EQ(content->Transfer(&resources), S_OK);
  ATL::CComPtr<IStream> stream;
  DWORD buffer_size = 0;
  ASSERT_EQ(resources->GetStream(first, WPD_RESOURCE_DEFAULT, STGM_READ, &buffer_size, &stream), S_OK);
  char buffer[1000];
  ASSERT_EQ(stream->Read(buffer, sizeof buffer, &got), S_OK);
  ASSERT_TRUE(win::devices::detach(k_phone));
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, &got), win::devices::E_DEVICE_NOT_CONNECTED);
  // The count is reset on failure; it held the bytes of the earlier read.
  EXPECT_EQ(got, 0u);
  LPWSTR second = nullptr;
  EXPECT_EQ(ids->Next(1, &second, &got), win::devices::E_DEVICE_NOT_CONNECTED);
  ATL::CComPtr<IPortableDeviceProperties> properties;
  // The objects below were obtained while the device was attached, and holding them does not keep
  // it alive.
  EXPECT_EQ(content->Properties(&properties), win::devices::E_DEVICE_NOT_CONNECTED);
  ATL::CComPtr<IEnumPortableDeviceObjectIDs> again;
  EXPECT_EQ(content->EnumObjects(0, card.c_str(), nullptr, &again), win::devices::E_DEVICE_NOT_CONNECTED);
  ATL::CComPtr<IPortableDeviceContent> more;
  EXPECT_EQ(device->Content(&more), win::devices::E_DEVICE_NOT_CONNECTED);
  // The first id is still the caller's to free after the device is gone.
  CoTaskMemFree(first);
  EXPECT_TRUE(win::devices::attached().empty());
  // The device has already left, so a second detach fails and sets the last error.
  EXPECT_FALSE(win::devices::detach(k_phone));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
}

TEST_F(Devices, AttachRaisesTheDevicesAutoPlayEvents) {
  // The handler writes into this local list by reference, so it is taken out again before the test
  // returns.
  std::vector<std::pair<std::wstring, std::vector<std::wstring>>> raised;
  win::devices::detail::set_arrival_handler(
      [&](const std::wstring& id, const std::vector<std::wstring>& events) { raised.emplace_back(id, events); });
  ASSERT_EQ(win::devices::attach(device("phone", phone_json(R"(, "autoplay_events": ["WPD\\ImageSource", "MixedContentOnArrival"])"),
                                        phone_files())),
            k_phone);
  ASSERT_TRUE(win::devices::detach(k_phone));
  win::devices::detail::set_arrival_handler(nullptr);
  // The handler was still in place during the detach, so a single entry also shows that leaving
  // raises nothing.
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].first, k_phone);
  EXPECT_EQ(raised[0].second, (std::vector<std::wstring>{L"WPD\\ImageSource", L"MixedContentOnArrival"}));
  // Without events nothing is raised.
  win::devices::detail::set_arrival_handler(
      [&](const std::wstring& id, const std::vector<std::wstring>& events) { raised.emplace_back(id, events); });
  // Rewrites the description in the same folder; the next attach has to read it anew, or the old
  // events would be raised again.
  std::ofstream(root_ / "phone" / "device.json") << phone_json();
  ASSERT_EQ(win::devices::attach(root_ / "phone"), k_phone);
  win::devices::detail::set_arrival_handler(nullptr);
  EXPECT_EQ(raised.size(), 1u);
}

// The name of a child item of a folder for the flags.
std::wstring name_of(IShellFolder* folder, PCUITEMID_CHILD item, SHGDNF flags) {
  STRRET name{};
  // The placeholder matches no expected name, so a failure shows up in the caller's comparison.
  if (FAILED(folder->GetDisplayNameOf(item, flags, &name))) return L"(failed)";
  LPWSTR text = nullptr;
  // StrRetToStrW turns whichever form the STRRET has into allocated text, which take() then frees.
  StrRetToStrW(&name, item, &text);
  return take(text);
}

// The children of a shell folder by their in-folder names.
std::vector<std::wstring> shell_children(IShellFolder* folder, SHCONTF flags) {
  std::vector<std::wstring> out;
  ATL::CComPtr<IEnumIDList> items;
  // An empty folder may answer S_FALSE without an enumerator, so anything but S_OK gives an empty
  // list.
  if (folder->EnumObjects(nullptr, flags, &items) != S_OK) return out;
  PITEMID_CHILD item = nullptr;
  while (items->Next(1, &item, nullptr) == S_OK) {
    out.push_back(name_of(folder, item, SHGDN_INFOLDER));
    // Each item list belongs to the caller and is freed once its name has been read.
    ILFree(item);
  }
  return out;
}

TEST_F(Devices, DevicesStandUnderThisPcWithTheirObjects) {
  ASSERT_EQ(win::devices::attach(device("phone", phone_json(), phone_files())), k_phone);
  ATL::CComPtr<IPortableDevice> device;
  auto content = open(k_phone, device);
  const std::wstring storage = child_id(content, WPD_DEVICE_OBJECT_ID, L"Internal storage");
  const std::wstring dcim = child_id(content, storage, L"DCIM");
  const std::wstring image = child_id(content, dcim, L"IMG_0001.JPG");
  // The shell's class id for This PC; the leading :: marks a class id in a parsing name.
  const std::wstring computer = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";

  ATL::CComPtr<IShellFolder> desktop;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  // This PC lists the device by its friendly name; the device lists its storages, a storage its
  // folders and files.
  ATL::CComPtr<IShellFolder> this_pc;
  PIDLIST_RELATIVE computer_list = nullptr;
  ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(computer.c_str()), nullptr, &computer_list, nullptr), S_OK);
  ASSERT_EQ(desktop->BindToObject(computer_list, nullptr, win::iid_of<IShellFolder>(), reinterpret_cast<void**>(&this_pc)), S_OK);
  ILFree(computer_list);
  const auto at_top = shell_children(this_pc, SHCONTF_FOLDERS);
  // This PC can hold other entries, such as drives, so the device is searched for and the list is
  // not compared as a whole.
  EXPECT_NE(std::find(at_top.begin(), at_top.end(), L"Phone"), at_top.end());

  // Normal and address names are made from display names, parsing names from object ids. For DCIM
  // the address reads Phone\Internal storage\DCIM, while the parsing name carries the ids of the
  // storage and the folder. A null handler class marks a file, which has no children to bind to.
  struct row {
    std::wstring path;  // below This PC
    std::wstring normal, address, parsing_in_folder;
    SFGAOF attributes;
    const wchar_t* handler_class;
    std::vector<std::wstring> children;
  };
  const row rows[] = {
      {k_phone, L"Phone", L"Phone", k_phone, SFGAO_FOLDER, L"WPDContextMenu.Device", {L"Card", L"Internal storage"}},
      {k_phone + L"\\" + storage, L"Internal storage", L"Phone\\Internal storage", storage, SFGAO_FOLDER,
       L"WPDContextMenu.Storage", {L"DCIM", L"Empty", L"Music"}},
      {k_phone + L"\\" + storage + L"\\" + dcim, L"DCIM", L"Phone\\Internal storage\\DCIM", dcim, SFGAO_FOLDER,
       L"WPDContextMenu.Folder", {L"IMG_0001.JPG", L"photo.jpg.zip"}},
      {k_phone + L"\\" + storage + L"\\" + dcim + L"\\" + image, L"IMG_0001.JPG",
       L"Phone\\Internal storage\\DCIM\\IMG_0001.JPG", image, SFGAO_STREAM, nullptr, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(win::wide_to_utf8(r.normal));
    const std::wstring parsing = computer + L"\\" + r.path;
    PIDLIST_RELATIVE list = nullptr;
    ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(parsing.c_str()), nullptr, &list, nullptr), S_OK);
    // Parsed back from the list, named, and bound through its parent.
    ATL::CComPtr<IShellFolder> parent;
    PCUITEMID_CHILD last = nullptr;
    // The last item points into the list and is not a copy, so the list is freed only at the end
    // of the round.
    ASSERT_EQ(SHBindToParent(reinterpret_cast<PCIDLIST_ABSOLUTE>(list), win::iid_of<IShellFolder>(),
                             reinterpret_cast<void**>(&parent), &last),
              S_OK);
    EXPECT_EQ(name_of(parent, last, SHGDN_NORMAL), r.normal);
    EXPECT_EQ(name_of(parent, last, SHGDN_FORPARSING), parsing);
    EXPECT_EQ(name_of(parent, last, SHGDN_FORPARSING | SHGDN_INFOLDER), r.parsing_in_folder);
    EXPECT_EQ(name_of(parent, last, SHGDN_FORPARSING | SHGDN_FORADDRESSBAR), r.address);
    // Goes in as the bits asked about and comes back with those the item has, so folder and stream
    // exclude each other here.
    SFGAOF attributes = SFGAO_FOLDER | SFGAO_STREAM;
    EXPECT_EQ(parent->GetAttributesOf(1, &last, &attributes), S_OK);
    EXPECT_EQ(attributes, r.attributes);
    const auto classes = win::shell::item_handler_classes(parent, last);
    ASSERT_EQ(classes.size(), r.handler_class ? 1u : 0u);
    if (r.handler_class) {
      EXPECT_EQ(classes[0].class_path, r.handler_class);
      ATL::CComPtr<IShellFolder> bound;
      ASSERT_EQ(desktop->BindToObject(list, nullptr, win::iid_of<IShellFolder>(), reinterpret_cast<void**>(&bound)), S_OK);
      EXPECT_EQ(shell_children(bound, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS), r.children);
    }
    ILFree(list);
  }
  // A missing object, or one below a file, is not there; a detached device neither.
  for (const std::wstring& missing : {k_phone + L"\\o0000000000000000", k_phone + L"\\" + storage + L"\\" + dcim + L"\\" + image + L"\\" + image}) {
    const std::wstring parsing = computer + L"\\" + missing;
    PIDLIST_RELATIVE list = nullptr;
    EXPECT_EQ(desktop->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(parsing.c_str()), nullptr, &list, nullptr),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }
  ASSERT_TRUE(win::devices::detach(k_phone));
  const std::wstring gone = computer + L"\\" + k_phone;
  PIDLIST_RELATIVE list = nullptr;
  EXPECT_EQ(desktop->ParseDisplayName(nullptr, nullptr, const_cast<LPWSTR>(gone.c_str()), nullptr, &list, nullptr),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // The folder object was bound before the detach, yet a new enumeration no longer shows the
  // device.
  const auto after = shell_children(this_pc, SHCONTF_FOLDERS);
  EXPECT_EQ(std::find(after.begin(), after.end(), L"Phone"), after.end());
}

TEST_F(Devices, AttachIsSeenByASecondProcessWithItsBroadcast) {
  auto peer = std::make_unique<qm_testing::child_process>(std::vector<std::string>{QM_UI_PEER, "devices"});
  // The peer's first line says that it is running; nothing is sent to it before.
  ASSERT_TRUE(peer->read_line_within(30s));
  // One command, one answer line: a reply left unread would be taken for the answer to the next
  // command. A peer silent for 30 seconds gives a text that fails the comparison.
  auto ask = [&](const std::string& command) {
    peer->write_line(command);
    return peer->read_line_within(30s).value_or("(no answer)");
  };
  // The peer has to register before the attach, or its window would miss the arrival.
  ASSERT_EQ(ask("devices-notify"), "ok");
  const std::string id = win::wide_to_utf8(k_phone);
  // Attached here: the peer lists it and its window hears arrival and removal.
  ASSERT_EQ(win::devices::attach(device("phone", phone_json(), phone_files())), k_phone);
  EXPECT_EQ(ask("wpd-list"), "devices;" + id);
  // The interface path is taken while the device is attached, so the second attach returns an
  // empty id and sets the last error.
  EXPECT_EQ(win::devices::attach(root_ / "phone"), L"");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(win::devices::detach(k_phone));
  // 32768 is 0x8000, DBT_DEVICEARRIVAL, and 32772 is 0x8004, DBT_DEVICEREMOVECOMPLETE. The refused
  // second attach added no arrival.
  EXPECT_EQ(ask("events"), "events;device 32768 iface " + id + ";device 32772 iface " + id);
  EXPECT_EQ(ask("wpd-list"), "devices");
  // Attached there: listed here, and the manager of this process answers its name.
  EXPECT_EQ(ask("wpd-attach " + (root_ / "phone").string()), "attached " + id);
  // The list is shared between the processes: this one made no attach call of its own since its
  // detach.
  ASSERT_EQ(win::devices::attached(), std::vector<std::wstring>{k_phone});
  ATL::CComPtr<IPortableDeviceManager> manager;
  ASSERT_EQ(CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, QM_PPV(manager)), S_OK);
  WCHAR name[16];
  DWORD length = 16;
  EXPECT_EQ(manager->GetDeviceFriendlyName(k_phone.c_str(), name, &length), S_OK);
  EXPECT_EQ(std::wstring(name), L"Phone");
  // A folder that went away takes its device out of the list.
  fs::rename(root_ / "phone", root_ / "gone");
  // No detach was called; the list leaves out a device whose folder no longer exists.
  EXPECT_TRUE(win::devices::attached().empty());
  // 3 is ERROR_PATH_NOT_FOUND, the peer's error for a folder that does not exist.
  EXPECT_EQ(ask("wpd-attach " + (root_ / "missing").string()), "refused 3");
  ask("exit");
}

}  // namespace
