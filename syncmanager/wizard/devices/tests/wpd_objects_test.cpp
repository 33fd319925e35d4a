// The sync manager's device objects over folder-backed devices: imports by kind with their
// callbacks, progress, cancel, deletion and failing folders and streams; names from the device
// that must not leave the import folder; the friendly name and its fallbacks; paths and arrays.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/devices/folder_devices.h"
#include "platform/files/drives.h"
#include "syncmanager/api/task_texts.h"
#include "syncmanager/wizard/devices/wpd_objects.h"

namespace {

namespace fs = std::filesystem;

// The same path stands in the device.json that attach() writes, with its backslashes doubled for
// JSON; attach() compares the two, so they have to change together.
const std::wstring k_phone = L"\\\\?\\usb#vid_05c6&pid_9039#a1b2c3#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
// The HRESULT form of Win32 error 1168 (0x490), which the path lookups and the object arrays below
// answer when nothing is there.
constexpr HRESULT E_NOT_FOUND = static_cast<HRESULT>(0x80070490);

// Eight uppercase digits without a prefix, the form the expected call lists use. The cast keeps a
// failing, hence negative, HRESULT in its 32-bit pattern: E_ABORT gives 80004004.
std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

// Records the callback's calls; answers E_ABORT to the progress of `cancel_at`.
class recorder : public IWPDTransferCallback {
 public:
  // Calls in the order they arrive. Ordinary progress is left out and goes to the map below, so
  // the lists the tests compare stay short.
  std::vector<std::string> calls;
  std::map<std::string, ULONGLONG> progress;  // last progress per item
  // Empty means that nothing is cancelled.
  std::wstring cancel_at;

  // Hands out the pointer without counting it, in keeping with the fixed counts of AddRef and
  // Release below.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == win::iid_of<IWPDTransferCallback>()) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // A recorder lives on the test's stack, so the counts are constants and no Release can delete
  // it. Whoever is given the pointer must be done with it before the test's scope ends.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Progress is in thousandths of the whole import, whatever the number of files. The value is
  // stored before the answer is chosen, so the item that cancels still has its progress recorded.
  // The deletion's progress also goes into `calls`, because its place among the state changes
  // matters.
  STDMETHODIMP OnProgress(LPCWSTR item, ULONGLONG done, ULONGLONG total) override {
    EXPECT_EQ(total, 1000u);
    progress[win::wide_to_utf8(item)] = done;
    if (std::wstring(item) == L"Deleting files...") calls.push_back("progress deleting");
    return !cancel_at.empty() && cancel_at == item ? E_ABORT : S_OK;
  }
  // Answers S_OK, so that a failed file does not end the import and the tests can see what follows
  // it.
  STDMETHODIMP OnItemError(LPCWSTR name, HRESULT error) override {
    calls.push_back("error " + win::wide_to_utf8(name) + " " + hex(error));
    return S_OK;
  }
  STDMETHODIMP OnItemDone(LPCWSTR name) override {
    calls.push_back("done " + win::wide_to_utf8(name));
    return S_OK;
  }
  STDMETHODIMP OnStateChanged(int state) override {
    calls.push_back("state " + std::to_string(state));
    return S_OK;
  }
};


// Takes over a string the device objects allocated and frees it, a null one included. Each name a
// test receives has to pass through here or through CoTaskMemFree, or the block count in TearDown
// no longer matches.
std::wstring take(LPWSTR text) {
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

// Every file below a host folder, relative, with its content.
std::map<std::string, std::string> tree(const fs::path& folder) {
  // Folders are keyed with a trailing slash and empty content, so an empty folder can be told from
  // an empty file and a folder made without need shows up in a comparison.
  std::map<std::string, std::string> out;
  // With the error code, a folder that does not exist yields an end iterator and so an empty map
  // instead of an exception.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), folder).generic_string();
    if (it->is_directory()) {
      out[relative + "/"] = "";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream data;
      data << in.rdbuf();
      out[relative] = data.str();
    }
  }
  return out;
}

// Gives each test a temporary root that holds the device's folder, the registry hives, the kernel
// objects and the folder behind drive T:. Tests attach a device, import from it into T:\Import,
// and compare what lies on both sides with the recorder's calls. TearDown also checks that the
// test freed the task memory it was given.
class WPDObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-wpd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("QUILLMERE_KERNEL_OBJECTS", (root_ / "objects").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (root_ / "machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (root_ / "user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    fs::create_directories(root_ / "drive");
    drive_ = std::make_unique<win::scoped_drive>(L"T:", (root_ / "drive").string());
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The baseline is taken last, after the apartment is joined, so that blocks allocated by the
    // setup itself are not counted against the test.
    blocks_ = win::com::live_task_blocks();
  }
  void TearDown() override {
    // The test body has returned by now and its smart pointers have released their objects, so a
    // higher count is a string or block that was not freed.
    EXPECT_EQ(win::com::live_task_blocks(), blocks_);
    // Undone in reverse: devices are detached while the apartment still exists, and the drive is
    // unmapped before the folder it points to is deleted.
    win::devices::detach_all();
    CoUninitialize();
    drive_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Attaches a device with the files (a path ending in "/" is an empty folder) and object entries.
  void attach(const std::map<std::string, std::string>& files, const std::string& objects = "{}",
              const std::string& extra = "") {
    // Starts afresh each time: the earlier device is detached and its folder deleted, so files
    // that a former import removed from it are back and no others linger. A test may therefore
    // call this repeatedly.
    win::devices::detach(k_phone);
    device_ = root_ / "phone";
    fs::remove_all(device_);
    fs::create_directories(device_);
    // `extra` is pasted in just before the closing brace, so it must begin with a comma when it is
    // not empty. The stream is a temporary and closes at the end of the statement, before the
    // device is attached.
    std::ofstream(device_ / "device.json")
        << R"({"interface_path": "\\\\?\\usb#vid_05c6&pid_9039#a1b2c3#{6ac27878-a6fa-4155-ba85-f98f491d4f33}",
               "friendly_name": "Phone", "manufacturer": "Maker", "description": "Phone model", "objects": )"
        << objects << extra << "}";
    for (const auto& [path, data] : files) {
      if (path.back() == '/') {
        fs::create_directories(device_ / path);
        continue;
      }
      fs::create_directories((device_ / path).parent_path());
      std::ofstream(device_ / path, std::ios::binary) << data;
    }
    // A failure here returns from this helper only; the test that called it carries on with its
    // next line.
    ASSERT_EQ(win::devices::attach(device_), k_phone);
  }
  // The object at a device path below the device ("" for the device itself).
  template <class T>
  HRESULT open(const std::wstring& path, ATL::CComPtr<T>& out) {
    // This opener is released on return, so the object left in `out` is used by the tests without
    // the IWPDDevice it was opened through.
    ATL::CComPtr<IWPDDevice> device;
    EXPECT_EQ(WPDCreateDevice(win::iid_of<IWPDDevice>(), reinterpret_cast<void**>(&device)), S_OK);
    return device->OpenPath((k_phone + (path.empty() ? L"" : L"\\" + path)).c_str(), win::iid_of<T>(), reinterpret_cast<void**>(&out));
  }
  // Imports into T:\Import, which local() names on the host. The source folder itself becomes the
  // first level there: importing S puts its files in Import/S. The source must open, otherwise the
  // test is marked failed and E_FAIL comes back in place of the import's result.
  HRESULT import(const std::wstring& path, int kinds, bool remove, recorder* callback) {
    ATL::CComPtr<IWPDDirectory> folder;
    EXPECT_EQ(open(path, folder), S_OK);
    if (!folder) return E_FAIL;
    return folder->Import(L"T:\\Import", kinds, remove, callback);
  }
  fs::path local() const { return root_ / "drive" / "Import"; }

  fs::path root_;
  fs::path device_;
  std::unique_ptr<win::scoped_drive> drive_;
  long blocks_ = 0;
};

// The three rows differ in the files copied but not in the calls: a file skipped for its kind or
// its attributes is still reported as done. Only the tree shows what was copied.
TEST_F(WPDObjects, ImportsCopyByKindAndSkipHiddenAndSystemFiles) {
  // The last extension decides the kind: photo.jpg.zip is not an image and arrives only with kinds
  // 0.
  const std::map<std::string, std::string> files = {{"Internal storage/DCIM/IMG_0001.JPG", "jpeg"},
                                                    {"Internal storage/DCIM/photo.jpg.zip", "zip"},
                                                    {"Internal storage/DCIM/clip.MP4", "video"},
                                                    {"Internal storage/DCIM/hidden.jpg", "h"},
                                                    {"Internal storage/DCIM/system.txt", "s"},
                                                    {"Internal storage/DCIM/notes.pdf", "pdf"}};
  // Marks two files by attribute. Neither is copied in any row, not even with kinds 0, although
  // hidden.jpg is an image by its extension.
  const std::string objects = R"({"Internal storage/DCIM/hidden.jpg": {"hidden": true},
                                 "Internal storage/DCIM/system.txt": {"system": true}})";
  struct row {
    int kinds;
    std::map<std::string, std::string> local;
    std::vector<std::string> calls;
  };
  const row rows[] = {
      {WPD_CONTENT_KIND_IMAGES,
       {{"DCIM/", ""}, {"DCIM/IMG_0001.JPG", "jpeg"}},
       {"state 0", "done IMG_0001.JPG", "done clip.MP4", "done hidden.jpg", "done notes.pdf", "done photo.jpg.zip",
        "done system.txt", "state 1"}},
      {0,
       {{"DCIM/", ""}, {"DCIM/IMG_0001.JPG", "jpeg"}, {"DCIM/clip.MP4", "video"}, {"DCIM/notes.pdf", "pdf"},
        {"DCIM/photo.jpg.zip", "zip"}},
       {"state 0", "done IMG_0001.JPG", "done clip.MP4", "done hidden.jpg", "done notes.pdf", "done photo.jpg.zip",
        "done system.txt", "state 1"}},
      {WPD_CONTENT_KIND_VIDEO | WPD_CONTENT_KIND_DOCUMENTS,
       {{"DCIM/", ""}, {"DCIM/clip.MP4", "video"}, {"DCIM/notes.pdf", "pdf"}},
       {"state 0", "done IMG_0001.JPG", "done clip.MP4", "done hidden.jpg", "done notes.pdf", "done photo.jpg.zip",
        "done system.txt", "state 1"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kinds);
    attach(files, objects);
    recorder callback;
    EXPECT_EQ(import(L"Internal storage\\DCIM", r.kinds, false, &callback), S_OK);
    EXPECT_EQ(tree(local()), r.local);
    EXPECT_EQ(callback.calls, r.calls);
    // system.txt is the last of the six files and is skipped, yet progress reaches the full 1000,
    // so skipped files count towards it.
    EXPECT_EQ(callback.progress["system.txt"], 1000u);
    // The next row compares the complete tree, so copies left by this one would make it fail.
    fs::remove_all(local());
    win::devices::detach(k_phone);
  }
}

// The device adds no level of its own: Card and Internal storage lie directly in the import
// folder, with no folder named after the phone.
TEST_F(WPDObjects, TheDeviceAsSourceGivesOneFolderPerStorage) {
  attach({{"Internal storage/DCIM/a.jpg", "a"}, {"Card/b.jpg", "b"}});
  recorder callback;
  EXPECT_EQ(import(L"", 0, false, &callback), S_OK);
  const std::map<std::string, std::string> expected = {
      {"Card/", ""}, {"Card/b.jpg", "b"}, {"Internal storage/", ""}, {"Internal storage/DCIM/", ""}, {"Internal storage/DCIM/a.jpg", "a"}};
  EXPECT_EQ(tree(local()), expected);
}

// A kind left out leaves no trace: folders holding nothing of the chosen kinds are not made, so
// the backup task never uploads them as empty folders.
TEST_F(WPDObjects, FoldersWithNothingOfTheChosenKindsAreNotMade) {
  // Only the path down to Camera holds a chosen kind. Music is left out although audio is chosen,
  // because it is empty, and Card goes as a whole because its only file, two levels down, is a
  // document.
  attach({{"Internal storage/DCIM/Camera/a.jpg", "a"},
          {"Internal storage/Documents/notes.txt", "n"},
          {"Internal storage/Music/", ""},
          {"Card/Documents/Old/report.pdf", "r"}});
  recorder callback;
  EXPECT_EQ(import(L"", WPD_CONTENT_KIND_IMAGES | WPD_CONTENT_KIND_AUDIO, false, &callback), S_OK);
  const std::map<std::string, std::string> expected = {{"Internal storage/", ""},
                                                       {"Internal storage/DCIM/", ""},
                                                       {"Internal storage/DCIM/Camera/", ""},
                                                       {"Internal storage/DCIM/Camera/a.jpg", "a"}};
  EXPECT_EQ(tree(local()), expected);
}

TEST_F(WPDObjects, ProgressSumsTheLevelsAndACancelInASubfolderStopsEverything) {
  // S has four children, worth 250 of the 1000 each. The folder 2 shares its 250 among ten files,
  // 25 each, so f04.txt, the fifth, ends at 250 + 5 * 25 = 375, and the folder itself ends at 500.
  std::map<std::string, std::string> files = {{"S/1.txt", "1"}, {"S/3.txt", "3"}, {"S/4.txt", "4"}};
  for (int i = 0; i < 10; ++i) files["S/2/f0" + std::to_string(i) + ".txt"] = "f";
  attach(files);
  recorder callback;
  EXPECT_EQ(import(L"S", 0, true, &callback), S_OK);
  EXPECT_EQ(callback.progress["1.txt"], 250u);
  EXPECT_EQ(callback.progress["f04.txt"], 375u);
  EXPECT_EQ(callback.progress["2"], 500u);
  EXPECT_EQ(callback.progress["4.txt"], 1000u);
  // Cancelled within the subfolder: E_ABORT from the top, no completion, nothing deleted.
  attach(files);
  // The first import ran to its end with removal on, so the device has been rebuilt and the copies
  // are cleared too; otherwise the check for f03.txt below would find the old copy.
  fs::remove_all(local());
  recorder cancelling;
  cancelling.cancel_at = L"f02.txt";
  EXPECT_EQ(import(L"S", 0, true, &cancelling), E_ABORT);
  // The abort takes effect after the file it answers: f02.txt is copied and reported done, and
  // f03.txt is not begun. The missing "state 1" shows that the import did not complete.
  const std::vector<std::string> calls = {"state 0", "done 1.txt", "done f00.txt", "done f01.txt", "done f02.txt"};
  EXPECT_EQ(cancelling.calls, calls);
  // Removal was asked for and 1.txt had been copied in full, but deletion belongs to the end of
  // the import, which a cancelled one does not reach.
  EXPECT_TRUE(fs::exists(device_ / "S/1.txt"));
  EXPECT_TRUE(fs::exists(device_ / "S/2/f02.txt"));
  EXPECT_TRUE(fs::exists(local() / "S/2/f02.txt"));
  EXPECT_FALSE(fs::exists(local() / "S/2/f03.txt"));
}

TEST_F(WPDObjects, DeletionRemovesOnlyCopiedFilesAfterTheImport) {
  // broken.jpg gives three bytes and then fails with 0x8007001F, and the folder Refusing fails
  // when it is listed.
  const std::string objects = R"({"S/Sub/broken.jpg": {"fail_stream_after": [3, "0x8007001F"]},
                                 "S/hidden.jpg": {"hidden": true}, "S/Refusing": {"fail_enum": "0x80070005"}})";
  attach({{"S/a.jpg", "aaaa"}, {"S/hidden.jpg", "h"}, {"S/Sub/b.jpg", "bb"}, {"S/Sub/broken.jpg", "123456"},
          {"S/Refusing/c.jpg", "c"}, {"S/Empty/", ""}},
         objects);
  recorder callback;
  // One failed file does not fail the import: the result is S_OK, and the error is known only
  // through the callback.
  EXPECT_EQ(import(L"S", WPD_CONTENT_KIND_IMAGES, true, &callback), S_OK);
  // Names come in byte order, so Sub with its files precedes a.jpg. Refusing and Empty cause no
  // call at all. The deletion's progress and states 2 and 3 all fall between the last file and the
  // closing state 1.
  const std::vector<std::string> calls = {"state 0",    "done b.jpg",        "error broken.jpg 8007001F",
                                          "done a.jpg", "done hidden.jpg",   "progress deleting",
                                          "state 2",    "state 3",           "state 1"};
  EXPECT_EQ(callback.calls, calls);
  // The partly copied file stays; neither the empty folder nor the one the device refused to list
  // is made, as nothing was copied into them.
  const std::map<std::string, std::string> local_files = {
      {"S/", ""}, {"S/Sub/", ""}, {"S/Sub/b.jpg", "bb"}, {"S/Sub/broken.jpg", "123"}, {"S/a.jpg", "aaaa"}};
  EXPECT_EQ(tree(local()), local_files);
  // Only a.jpg and Sub/b.jpg are gone. broken.jpg stays because its copy failed, hidden.jpg
  // because it was not copied even though it was reported done, and the folders remain.
  // device.json is compared with itself, so its content is not tested here.
  const std::map<std::string, std::string> device_after = {
      {"S/", ""}, {"S/Empty/", ""}, {"S/Refusing/", ""}, {"S/Refusing/c.jpg", "c"}, {"S/Sub/", ""},
      {"S/Sub/broken.jpg", "123456"}, {"S/hidden.jpg", "h"}, {"device.json", tree(device_)["device.json"]}};
  EXPECT_EQ(tree(device_), device_after);
  // A folder that refuses its listing imports as nothing.
  recorder refused;
  EXPECT_EQ(import(L"S\\Refusing", 0, false, &refused), S_OK);
  EXPECT_EQ(refused.calls, (std::vector<std::string>{"state 0", "state 1"}));
}

TEST_F(WPDObjects, CopiesTakeTheDevicesTimeAndLength) {
  // The local file in the way is longer (24 characters against 5), so a copy that overwrote it
  // without cutting it to length would leave old text behind "short".
  attach({{"S/a.jpg", "short"}});
  const auto device_time = fs::last_write_time(device_ / "S/a.jpg");
  fs::create_directories(local() / "S");
  std::ofstream(local() / "S/a.jpg") << "a much longer older copy";
  recorder callback;
  EXPECT_EQ(import(L"S", 0, false, &callback), S_OK);
  EXPECT_EQ(tree(local())["S/a.jpg"], "short");
  // Both times are reduced to whole seconds, so a difference in the fraction does not fail the
  // test.
  const auto seconds = [](fs::file_time_type t) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(t).time_since_epoch()).count();
  };
  EXPECT_EQ(seconds(fs::last_write_time(local() / "S/a.jpg")), seconds(device_time));
  ATL::CComPtr<IWPDFile> file;
  // The device holds a.jpg; the path in capitals finds it, as lookup ignores case.
  ASSERT_EQ(open(L"S\\A.JPG", file), S_OK);
  ULONGLONG size = 0;
  EXPECT_EQ(file->GetSize(&size), S_OK);
  EXPECT_EQ(size, 5u);
  // The kind starts at -1 so that a call which returned S_OK without writing it would be noticed.
  // The attributes must equal the one flag, which rules out any other bit.
  int attributes = 0, kind = -1;
  EXPECT_EQ(file->GetAttributes(&attributes), S_OK);
  EXPECT_EQ(attributes, WPD_FILE_CAN_DELETE);
  EXPECT_EQ(file->GetContentKind(&kind), S_OK);
  EXPECT_EQ(kind, WPD_CONTENT_KIND_IMAGES);
  EXPECT_EQ(file->CopyTo(L"", nullptr), E_INVALIDARG);
  EXPECT_EQ(file->GetSize(nullptr), E_POINTER);
}

TEST_F(WPDObjects, HostileDeviceNamesNeverLeaveTheImportFolder) {
  // Each entry replaces the name the device reports while the host file keeps its own: parent
  // folders, embedded separators, a drive-relative path, a reserved device name, an empty name,
  // and two names that differ only in case.
  const std::string objects = R"({"S/h1.jpg": {"name": ".."}, "S/h2.jpg": {"name": "..\\evil.jpg"},
      "S/h3.jpg": {"name": "a\\b.jpg"}, "S/h4.jpg": {"name": "C:x.jpg"}, "S/h5.jpg": {"name": "CON.jpg"},
      "S/h6.jpg": {"name": ""}, "S/x1.jpg": {"name": "IMG.JPG"}, "S/x2.jpg": {"name": "img.jpg"},
      "S/D1": {"name": ".."}})";
  attach({{"S/h1.jpg", "1"}, {"S/h2.jpg", "2"}, {"S/h3.jpg", "3"}, {"S/h4.jpg", "4"}, {"S/h5.jpg", "5"},
          {"S/h6.jpg", "6"}, {"S/x1.jpg", "upper"}, {"S/x2.jpg", "lower"}, {"S/D1/in.jpg", "in"}},
         objects);
  recorder callback;
  EXPECT_EQ(import(L"S", 0, true, &callback), S_OK);
  // 8007007B is the invalid name error. The two ".." lines are the folder D1 and the file h1.jpg;
  // D1 is refused as a whole, so in.jpg inside it is not reported. The double space comes from the
  // empty name. img.jpg gets 80070050, file exists, because IMG.JPG was written earlier in the
  // same import, whereas a copy from before the import is overwritten, as the test above shows.
  const std::vector<std::string> calls = {"state 0",
                                          "error .. 8007007B",
                                          "error .. 8007007B",
                                          "error ..\\evil.jpg 8007007B",
                                          "error a\\b.jpg 8007007B",
                                          "error C:x.jpg 8007007B",
                                          "error CON.jpg 8007007B",
                                          "error  8007007B",
                                          "done IMG.JPG",
                                          "error img.jpg 80070050",
                                          "progress deleting",
                                          "state 2",
                                          "state 3",
                                          "state 1"};
  EXPECT_EQ(callback.calls, calls);
  // The whole drive holds the import folder with the one good file, and nothing else.
  const std::map<std::string, std::string> drive = {{"Import/", ""}, {"Import/S/", ""}, {"Import/S/IMG.JPG", "upper"}};
  EXPECT_EQ(tree(root_ / "drive"), drive);
  // Only that file left the device.
  for (const char* kept : {"S/h1.jpg", "S/h2.jpg", "S/h3.jpg", "S/h4.jpg", "S/h5.jpg", "S/h6.jpg", "S/x2.jpg", "S/D1/in.jpg"})
    EXPECT_TRUE(fs::exists(device_ / kept)) << kept;
  // Deletion goes by what was copied: x1.jpg is removed, while x2.jpg, whose name clashed with it,
  // is still on the device.
  EXPECT_FALSE(fs::exists(device_ / "S/x1.jpg"));
}

TEST_F(WPDObjects, TheFriendlyNameFallsBackToSetupApiThenTheRegistry) {
  // `extra` is the text appended to device.json, and a null `name` stands for a lookup that fails
  // with `hr`.
  struct row {
    const char* extra;
    HRESULT hr;
    const wchar_t* name;
  };
  // In this order: the registry's value stays from one attach to the next, as it does on a
  // system where the device was once attached.
  const row rows[] = {
      {R"(, "name_sources": [])", static_cast<HRESULT>(0x80070002), nullptr},
      {R"(, "name_sources": ["manager", "setupapi", "registry"])", S_OK, L"Phone"},
      {R"j(, "name_sources": ["registry"], "setupapi_members": [{}, {"friendly_name": "Phone (SetupAPI)"}])j", S_OK,
       L"Phone (SetupAPI)"},
      {R"(, "name_sources": ["registry"], "setupapi_members": [{}, {"friendly_name": "7", "type": "REG_DWORD"}])", S_OK,
       L"Phone"},
      {R"(, "name_sources": ["registry"], "registry_type": "REG_DWORD")", static_cast<HRESULT>(0x8007000D), nullptr},
  };
  // The rows in turn: no source at all; every source; SetupAPI, whose first member has no name, so
  // the second one's is used; a SetupAPI name of the wrong type, passed over for the registry's;
  // and a registry value of the wrong type, which is an error because no source is left.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.extra);
    attach({}, "{}", r.extra);
    // Starts from a pointer that is neither null nor valid, so the rows that fail prove that the
    // call itself sets the result to null.
    LPWSTR name = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(WPDGetDeviceFriendlyName(k_phone.c_str(), &name), r.hr);
    if (r.name) {
      EXPECT_EQ(take(name), r.name);
    } else {
      EXPECT_EQ(name, nullptr);
    }
    // The sync manager's task texts ask the same lookup.
    name = nullptr;
    // Goes through the function that linking the device objects installs, so the result must match
    // the direct call, failures included. The block is freed below, and a null one is harmless
    // there.
    EXPECT_EQ(task_texts::GetDeviceFriendlyName(k_phone.c_str(), &name), r.hr);
    CoTaskMemFree(name);
    win::devices::detach(k_phone);
  }
  LPWSTR text = nullptr;
  // No device is attached at this point; these two calls fail on their arguments alone. The device
  // is attached again for the manufacturer and the description.
  EXPECT_EQ(WPDGetDeviceFriendlyName(k_phone.c_str(), nullptr), E_POINTER);
  EXPECT_EQ(WPDGetDeviceFriendlyNameFromSetupAPI(L"", &text), E_INVALIDARG);
  attach({});
  EXPECT_EQ(WPDGetDeviceManufacturer(k_phone.c_str(), &text), S_OK);
  EXPECT_EQ(take(text), L"Maker");
  EXPECT_EQ(WPDGetDeviceDescription(k_phone.c_str(), &text), S_OK);
  EXPECT_EQ(take(text), L"Phone model");
}

TEST_F(WPDObjects, PathsChildrenAndArrays) {
  attach({{"Internal storage/DCIM/a.jpg", "a"}, {"Internal storage/DCIM/b.jpg", "b"},
          {"Internal storage/DCIM/noname.jpg", "n"}, {"Card/", ""}},
         R"({"Internal storage/DCIM/noname.jpg": {"missing": ["original_file_name"]}})");
  ATL::CComPtr<IWPDObject> folder;
  // Opened in the wrong case on purpose; GetName below still answers DCIM, the device's own
  // spelling, not the one asked for.
  ASSERT_EQ(open(L"internal STORAGE\\dcim", folder), S_OK);
  int kind = 0;
  folder->GetType(&kind);
  EXPECT_EQ(kind, WPD_OBJECT_KIND_FOLDER);
  LPWSTR name = nullptr;
  EXPECT_EQ(folder->GetName(&name), S_OK);
  EXPECT_EQ(take(name), L"DCIM");
  ATL::CComPtr<IWPDObject> storage;
  // Card is a plain host folder like DCIM, but lies directly below the device, and that place
  // makes it a storage instead of a folder.
  ASSERT_EQ(open(L"Card", storage), S_OK);
  storage->GetType(&kind);
  EXPECT_EQ(kind, WPD_OBJECT_KIND_STORAGE);
  ATL::CComPtr<IWPDObject> device;
  ASSERT_EQ(open(L"", device), S_OK);
  device->GetType(&kind);
  EXPECT_EQ(kind, WPD_OBJECT_KIND_DEVICE);
  EXPECT_EQ(device->GetId(&name), S_OK);
  EXPECT_EQ(take(name), L"DEVICE");
  EXPECT_EQ(device->GetName(&name), S_OK);
  EXPECT_EQ(take(name), L"Phone");
  ATL::CComPtr<IWPDObject> through_file;
  // A path that goes on below a file gives the same error as a name that does not exist.
  EXPECT_EQ(open(L"Internal storage\\DCIM\\a.jpg\\x", through_file), E_NOT_FOUND);
  ATL::CComPtr<IWPDObject> missing;
  EXPECT_EQ(open(L"Internal storage\\Nothing", missing), E_NOT_FOUND);
  ATL::CComPtr<IWPDDevice> fresh;
  ASSERT_EQ(WPDCreateDevice(win::iid_of<IWPDDevice>(), reinterpret_cast<void**>(&fresh)), S_OK);
  ATL::CComPtr<IWPDObject> none;
  EXPECT_EQ(fresh->OpenPath(L"usb#vid_05c6\\DCIM", win::iid_of<IWPDObject>(), reinterpret_cast<void**>(&none)), E_INVALIDARG);
  EXPECT_EQ(fresh->OpenPath(k_phone.c_str(), win::iid_of<IWPDObject>(), nullptr), E_POINTER);
  // The child without a file name is left out; the array ends with 0x80070490.
  ATL::CComPtr<IWPDDirectory> dcim;
  ASSERT_EQ(folder->QueryInterface(win::iid_of<IWPDDirectory>(), reinterpret_cast<void**>(&dcim)), S_OK);
  ATL::CComPtr<IWPDObjectArray> children;
  ASSERT_EQ(dcim->GetChildren(&children), S_OK);
  UINT count = 0;
  children->GetCount(&count);
  // Three files lie in the folder, but noname.jpg reports no original file name, so two are
  // counted and index 2 is the first one past the end.
  EXPECT_EQ(count, 2u);
  ATL::CComPtr<IWPDObject> past;
  EXPECT_EQ(children->GetAt(2, &past), E_NOT_FOUND);
  EXPECT_EQ(children->GetAt(0, nullptr), E_POINTER);
  EXPECT_EQ(dcim->GetChild(L"A.JPG", win::iid_of<IWPDFile>(), nullptr), E_POINTER);
  ATL::CComPtr<IWPDFile> file;
  EXPECT_EQ(dcim->GetChild(L"A.JPG", win::iid_of<IWPDFile>(), reinterpret_cast<void**>(&file)), S_OK);
  // Detached: the objects fail with the device's error.
  ASSERT_TRUE(win::devices::detach(k_phone));
  // Both objects were obtained while the phone was attached. They stay valid after the detach, and
  // each call that needs the device returns its error.
  ATL::CComPtr<IWPDObjectArray> after;
  EXPECT_EQ(dcim->GetChildren(&after), win::devices::E_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(file->CopyTo(L"T:\\x.jpg", nullptr), win::devices::E_DEVICE_NOT_CONNECTED);
}

}  // namespace
