// Volume search and mount point names over the drive table, volume devices, reparse data of symbolic links, and the recycle bin.
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/drives.h"
#include "platform/files/file_handle.h"
#include "platform/files/recycle_bin.h"
#include "platform/files/reparse.h"
#include "platform/files/volumes.h"
#include "platform/tests/files_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using qm_test::read_file;
using qm_test::write_file;

// Every volume of the search with its drive paths.
std::map<std::wstring, std::vector<std::wstring>> all_volumes() {
  std::map<std::wstring, std::vector<std::wstring>> result;
  wchar_t name[MAX_PATH];
  // The first call opens the search and already delivers a name, so the loop handles a name before
  // it asks for the next.
  HANDLE search = FindFirstVolumeW(name, MAX_PATH);
  if (search == INVALID_HANDLE_VALUE) return result;
  do {
    wchar_t names[MAX_PATH];
    DWORD length = 0;
    std::vector<std::wstring> points;
    // The paths come as a list in which each ends with a null and an empty one closes the list, so
    // the loop steps over each terminator and stops at an empty string. If the call fails, the
    // volume is still entered, with no paths.
    if (GetVolumePathNamesForVolumeNameW(name, names, MAX_PATH, &length))
      for (const wchar_t* at = names; *at; at += std::wcslen(at) + 1) points.push_back(at);
    result[name] = points;
  } while (FindNextVolumeW(search, name, MAX_PATH));
  // The loop ends on any failure, so this tells the normal end from an error. It must come before
  // FindVolumeClose, which could change the last error.
  EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
  EXPECT_TRUE(FindVolumeClose(search));
  return result;
}

using VolumeTest = TempFolder;

TEST_F(VolumeTest, MappedDrivesAreVolumesWithTheirDrivePaths) {
  fs::create_directories(host("d"));
  fs::create_directories(host("e"));
  // Declared outside the block because the names are still needed after the drives are unmapped.
  std::wstring d_volume, e_volume;
  {
    // Each mapping lasts as long as its object, so the end of this block unmaps all three letters.
    win::scoped_drive d(L"D:", host("d"));
    win::scoped_drive e(L"E:", host("e"));
    win::scoped_drive f(L"F:", host("d"));  // the same folder: the same volume, two drive paths
    d_volume = win::find_drive(L"D:")->volume_path();
    e_volume = win::find_drive(L"E:")->volume_path();
    auto volumes = all_volumes();
    EXPECT_EQ((std::vector<std::wstring>{L"C:\\"}), volumes[win::find_drive(L"C:")->volume_path()]);
    EXPECT_EQ((std::vector<std::wstring>{L"D:\\", L"F:\\"}), volumes[d_volume]);
    EXPECT_EQ((std::vector<std::wstring>{L"E:\\"}), volumes[e_volume]);
    // Four letters but three volumes: C, the one shared by D and F, and E.
    EXPECT_EQ(3u, volumes.size());

    // A buffer too small says how much is needed.
    wchar_t small[4];
    DWORD needed = 0;
    // Each path takes four characters with its terminator and the list one more, so 2 * 4 + 1 = 9
    // are needed and 4 are too few.
    EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(d_volume.c_str(), small, 4, &needed));
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    EXPECT_EQ(9u, needed);  // "D:\" 0 "F:\" 0 0
  }
  // Unmapped, the volume keeps its name but has no drive path; the search no longer lists it.
  wchar_t names[MAX_PATH];
  DWORD length = 0;
  // The call succeeds for a volume without a drive; the single character is the null that ends the
  // empty list.
  ASSERT_TRUE(GetVolumePathNamesForVolumeNameW(e_volume.c_str(), names, MAX_PATH, &length));
  EXPECT_EQ(1u, length);
  EXPECT_EQ(L'\0', names[0]);
  EXPECT_EQ(0u, all_volumes().count(e_volume));
  // The volume GUID of a folder is stable.
  win::scoped_drive again(L"G:", host("e"));
  // A different letter on the same folder gives the old name again, so the name depends on the
  // folder and not on the letter.
  EXPECT_EQ(e_volume, win::find_drive(L"G:")->volume_path());
}

TEST_F(VolumeTest, UnmountedVolumeAndBadArguments) {
  const std::wstring guid = L"{0b5e2c1a-0000-4000-8000-00000000abcd}";
  {
    // For the life of this object the search lists a volume that has no drive letter.
    win::scoped_unmounted_volume volume(guid);
    auto volumes = all_volumes();
    // This must stop the test if the volume is missing: the operator[] below would insert an empty
    // entry, and the check for no paths would then pass wrongly.
    ASSERT_EQ(1u, volumes.count(L"\\\\?\\Volume" + guid + L"\\"));
    EXPECT_TRUE(volumes[L"\\\\?\\Volume" + guid + L"\\"].empty());
  }
  EXPECT_EQ(0u, all_volumes().count(L"\\\\?\\Volume" + guid + L"\\"));

  wchar_t names[MAX_PATH];
  DWORD length = 0;
  // The name lacks its final backslash, so it is refused for its form. The drive path tried next
  // is refused in the same way, because only volume names are accepted.
  EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(L"\\\\?\\Volume{0b5e2c1a-0000-4000-8000-00000000abcd}", names,
                                                MAX_PATH, &length));
  EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());
  EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(L"C:\\", names, MAX_PATH, &length));
  EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());

  // A volume name is far longer than ten characters, and the search does not start with a
  // shortened one.
  wchar_t tiny[10];
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstVolumeW(tiny, 10));
  EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());

  wchar_t name[MAX_PATH];
  HANDLE search = FindFirstVolumeW(name, MAX_PATH);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  EXPECT_TRUE(FindVolumeClose(search));
  // The handle was closed just before, so the search must not go on with it.
  EXPECT_FALSE(FindNextVolumeW(search, name, MAX_PATH));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

using ReparseTest = TempFolder;

struct link_record {
  DWORD tag = 0;
  ULONG flags = 0;
  std::wstring substitute, print;
};

// Opens the item itself and reads its reparse data as a caller does.
BOOL read_reparse(const std::wstring& path, link_record& out, DWORD buffer_size = MAXIMUM_REPARSE_DATA_BUFFER_SIZE) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens the link and not its target, and FILE_FLAG_BACKUP_SEMANTICS
  // is needed because the item may be a folder.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_EA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  std::vector<unsigned char> buffer(buffer_size);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), buffer_size, &returned, nullptr);
  // CloseHandle may change the last error, so it is kept and set again for callers that check why
  // the read failed.
  DWORD error = GetLastError();
  CloseHandle(h);
  SetLastError(error);
  if (!ok) return FALSE;
  auto* record = reinterpret_cast<const REPARSE_DATA_BUFFER*>(buffer.data());
  out.tag = record->ReparseTag;
  out.flags = record->SymbolicLinkReparseBuffer.Flags;
  // The offsets and lengths in the record count bytes from the start of PathBuffer, so the names
  // are addressed through a byte pointer and converted from UTF-16LE.
  auto* names = reinterpret_cast<const unsigned char*>(record->SymbolicLinkReparseBuffer.PathBuffer);
  auto text = [&](WORD offset, WORD length) {
    return win::utf16le_to_wide(names + offset, length);
  };
  out.substitute = text(record->SymbolicLinkReparseBuffer.SubstituteNameOffset,
                        record->SymbolicLinkReparseBuffer.SubstituteNameLength);
  out.print = text(record->SymbolicLinkReparseBuffer.PrintNameOffset, record->SymbolicLinkReparseBuffer.PrintNameLength);
  EXPECT_LE(returned, buffer_size);
  return TRUE;
}

TEST_F(ReparseTest, SymbolicLinksReportTheSymlinkTag) {
  fs::create_directories(host("target dir"));
  write_file(host("file"), "x");
  fs::create_directory_symlink(host("target dir"), host("absolute"));
  // The target "inner" is not created, so this link leads nowhere.
  fs::create_symlink("target dir/inner", host("relative"));
  const std::wstring folder = win::from_host_path(host_).wstring();

  link_record link;
  ASSERT_TRUE(read_reparse(folder + L"\\absolute", link)) << GetLastError();
  EXPECT_EQ(IO_REPARSE_TAG_SYMLINK, link.tag);
  // An absolute link has no flags; the relative one below carries SYMLINK_FLAG_RELATIVE and keeps
  // its target relative, with backslashes in place of slashes.
  EXPECT_EQ(0u, link.flags);
  EXPECT_EQ(folder + L"\\target dir", link.print);
  EXPECT_EQ(L"\\??\\" + folder + L"\\target dir", link.substitute);

  ASSERT_TRUE(read_reparse(folder + L"\\relative", link)) << GetLastError();
  EXPECT_EQ(IO_REPARSE_TAG_SYMLINK, link.tag);
  EXPECT_EQ(SYMLINK_FLAG_RELATIVE, link.flags);
  EXPECT_EQ(L"target dir\\inner", link.print);  // a dangling link still opens as itself

  EXPECT_FALSE(read_reparse(folder + L"\\file", link));
  EXPECT_EQ(ERROR_NOT_A_REPARSE_POINT, GetLastError());
  // 24 bytes cannot hold the record with both names, so the call reports that there is more data.
  EXPECT_FALSE(read_reparse(folder + L"\\absolute", link, 24));
  EXPECT_EQ(ERROR_MORE_DATA, GetLastError());

  // Without FILE_FLAG_OPEN_REPARSE_POINT the link is followed to its folder.
  HANDLE followed = CreateFileW((folder + L"\\absolute").c_str(), FILE_READ_EA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, followed);
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD returned = 0;
  // The handle now belongs to the target, an ordinary folder, which has no reparse data to give.
  EXPECT_FALSE(DeviceIoControl(followed, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                               static_cast<DWORD>(buffer.size()), &returned, nullptr));
  EXPECT_EQ(ERROR_NOT_A_REPARSE_POINT, GetLastError());
  CloseHandle(followed);
}

// Every volume test ends the injected failures, whatever it asserted on the way.
class VolumeCallTest : public TempFolder {
 protected:
  void TearDown() override {
    // A failure stays set until it is replaced, and code 0 removes it. Without this, one test's
    // failures would reach the next.
    for (auto call : {win::volume_call::path_names, win::volume_call::mount_point, win::volume_call::device_open})
      win::set_volume_failure(call, 0);
    win::set_volume_path_names_empty(false);
    TempFolder::TearDown();
  }

  // The volume name of a mount point, or the error it fails with.
  static std::wstring volume_of(const wchar_t* point, DWORD& error) {
    // The starting text shows whether a failed call wrote to the buffer.
    wchar_t name[MAX_PATH] = L"untouched";
    error = GetVolumeNameForVolumeMountPointW(point, name, MAX_PATH) ? ERROR_SUCCESS : GetLastError();
    return name;
  }
  // ERROR_SUCCESS when a volume device opens (it is closed again), else the error it fails with.
  static DWORD open_device(const wchar_t* device) {
    // FILE_FLAG_BACKUP_SEMANTICS is left out on purpose: a folder cannot be opened without it, so
    // success means the name was taken as a device.
    HANDLE h = CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    EXPECT_TRUE(CloseHandle(h));
    return ERROR_SUCCESS;
  }
};

TEST_F(VolumeCallTest, MountPointsNameTheirDrivesVolume) {
  fs::create_directories(host("d"));
  win::scoped_drive d(L"D:", host("d"));
  win::scoped_drive f(L"F:", host("d"));  // two letters on one folder: one volume
  // A network share on the same folder. It is mapped like a drive, yet the table below expects it
  // not to count as a mount point.
  win::scoped_drive share(L"\\\\server\\share", host("d"));
  // Makes sure the letter is free, so that the rows using Q: test an unmapped drive.
  win::unmap_drive(L"Q:");
  const std::wstring volume = win::find_drive(L"D:")->volume_path();
  ASSERT_EQ(49u, volume.size());

  // The name is what the buffer must hold afterwards: the volume on success, the starting text on
  // failure. A point without its final backslash is badly formed; a well-formed one that is no
  // drive root gets ERROR_NOT_A_REPARSE_POINT instead.
  struct Case {
    const wchar_t* point;
    DWORD error;
    std::wstring name;
  } cases[] = {
      {L"D:\\", ERROR_SUCCESS, volume},
      {L"f:\\", ERROR_SUCCESS, volume},
      {L"C:\\", ERROR_SUCCESS, win::find_drive(L"C:")->volume_path()},
      {L"Q:\\", ERROR_FILE_NOT_FOUND, L"untouched"},
      {L"D:", ERROR_INVALID_NAME, L"untouched"},  // the final separator is required
      {L"", ERROR_INVALID_NAME, L"untouched"},
      {L"D:\\sub\\", ERROR_NOT_A_REPARSE_POINT, L"untouched"},
      {L"\\\\server\\share\\", ERROR_NOT_A_REPARSE_POINT, L"untouched"},
      {L"relative\\", ERROR_NOT_A_REPARSE_POINT, L"untouched"},
  };
  for (const auto& c : cases) {
    DWORD error = 0;
    // volume_of() also fills in error, so it has to run before the next check reads it.
    EXPECT_EQ(c.name, volume_of(c.point, error)) << win::wide_to_utf8(c.point);
    EXPECT_EQ(c.error, error) << win::wide_to_utf8(c.point);
  }

  // The name needs 49 characters and a terminator, so 48 are too few.
  wchar_t small[48];
  EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(L"D:\\", small, 48));
  EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, GetLastError());
  // The buffer is too small here as well, but the null mount point is what gets reported.
  EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(nullptr, small, 48));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST_F(VolumeCallTest, VolumeDevicesOfMappedDrivesOpenForClosingOnly) {
  fs::create_directories(host("d"));
  win::scoped_drive d(L"D:", host("d"));
  win::unmap_drive(L"Q:");
  // Both device prefixes are accepted, and the letter may be in either case.
  EXPECT_EQ(ERROR_SUCCESS, open_device(L"\\\\?\\D:"));
  EXPECT_EQ(ERROR_SUCCESS, open_device(L"\\\\.\\d:"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, open_device(L"\\\\?\\Q:"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, open_device(L"\\\\.\\Q:"));

  // The handle is a device, not the drive's root folder: no file call takes it.
  HANDLE h = CreateFileW(L"\\\\?\\D:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  char byte = 0;
  DWORD read = 0;
  // Reading fails although the handle was opened with GENERIC_READ.
  EXPECT_FALSE(ReadFile(h, &byte, 1, &read, nullptr));
  EXPECT_TRUE(CloseHandle(h));
  // The first close ended the handle, so a second one must be refused.
  EXPECT_FALSE(CloseHandle(h));

  // Only the bare device name is the device: with a separator it is the root folder again.
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(L"\\\\?\\D:\\", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              0, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

TEST_F(VolumeCallTest, InjectedFailuresAndEmptyLists) {
  fs::create_directories(host("d"));
  win::scoped_drive d(L"D:", host("d"));
  win::scoped_drive f(L"F:", host("d"));
  const std::wstring volume = win::find_drive(L"D:")->volume_path();
  wchar_t names[MAX_PATH];
  DWORD length = 0;

  // Each setting replaces the one before, and the chosen code comes back unchanged as the last
  // error.
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_NO_SUCH_DEVICE, ERROR_ACCESS_DENIED}) {
    win::set_volume_failure(win::volume_call::path_names, code);
    EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(volume.c_str(), names, MAX_PATH, &length));
    EXPECT_EQ(code, GetLastError());
  }
  win::set_volume_failure(win::volume_call::path_names, 0);
  // Now the call succeeds but gives an empty list, although D and F are both mapped to this
  // volume.
  win::set_volume_path_names_empty(true);
  ASSERT_TRUE(GetVolumePathNamesForVolumeNameW(volume.c_str(), names, MAX_PATH, &length));
  EXPECT_EQ(1u, length);
  EXPECT_EQ(L'\0', names[0]);
  win::set_volume_path_names_empty(false);
  ASSERT_TRUE(GetVolumePathNamesForVolumeNameW(volume.c_str(), names, MAX_PATH, &length));
  // The string ends at the first null, so this compares only the first path of the list; F follows
  // it.
  EXPECT_EQ(L"D:\\", std::wstring(names));

  // Limited to letters, a failure spares the others, whatever their case.
  win::set_volume_failure(win::volume_call::mount_point, ERROR_ACCESS_DENIED, L"d");
  DWORD error = 0;
  // Only the error matters here, so the returned name is dropped.
  volume_of(L"D:\\", error);
  EXPECT_EQ(ERROR_ACCESS_DENIED, error);
  EXPECT_EQ(volume, volume_of(L"F:\\", error));
  EXPECT_EQ(ERROR_SUCCESS, error);
  win::set_volume_failure(win::volume_call::device_open, ERROR_NO_SUCH_DEVICE, L"F");
  EXPECT_EQ(ERROR_NO_SUCH_DEVICE, open_device(L"\\\\?\\f:"));
  // The failure set for D above still stands, but it belongs to mount points; each kind of call
  // has its own setting, so the device opens.
  EXPECT_EQ(ERROR_SUCCESS, open_device(L"\\\\?\\D:"));
  // Without letters the failure applies to D as well, and it replaces the one that was limited to
  // F.
  win::set_volume_failure(win::volume_call::device_open, ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, open_device(L"\\\\.\\D:"));
  win::set_volume_failure(win::volume_call::device_open, 0);
  win::set_volume_failure(win::volume_call::mount_point, 0);
  EXPECT_EQ(ERROR_SUCCESS, open_device(L"\\\\.\\F:"));
  EXPECT_EQ(volume, volume_of(L"D:\\", error));
}

// Maps R: to a data folder inside the test's own folder and names a second folder there as the
// recycle bin through an environment variable. Tests delete through delete_items() and look at the
// outcome through recycled().
class RecycleBinTest : public TempFolder {
 protected:
  void SetUp() override {
    // The base goes first because host() builds on the folder it prepares; TearDown runs in the
    // opposite order and ends the mapping before the base cleans up.
    TempFolder::SetUp();
    fs::create_directories(host("bin"));
    fs::create_directories(host("data"));
    ::setenv("QUILLMERE_RECYCLE_BIN", host("bin").c_str(), 1);
    drive_ = std::make_unique<win::scoped_drive>(L"R:", host("data"));
  }
  void TearDown() override {
    win::set_recycle_bin_failure(0);
    drive_.reset();
    ::unsetenv("QUILLMERE_RECYCLE_BIN");
    TempFolder::TearDown();
  }

  // Runs one FO_DELETE over the items and returns the error code of SHFileOperationW itself, not
  // the last error. The aborted flag is copied out only when the caller asks for it.
  int delete_items(const std::vector<std::wstring>& items, FILEOP_FLAGS flags, BOOL* aborted = nullptr) {
    std::wstring list;
    // pFrom is a list in which each path ends with a null and one more null closes it, so two
    // items give "first", null, "second", null, null. The string must stay alive until the call
    // returns.
    for (auto& item : items) list += item + L'\0';
    list += L'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = list.c_str();
    op.fFlags = flags;
    int result = SHFileOperationW(&op);
    if (aborted) *aborted = op.fAnyOperationsAborted;
    return result;
  }

  // The recycled items of the drive: original Windows path to the recycled content's host path.
  std::map<std::wstring, std::string> recycled() {
    std::map<std::wstring, std::string> result;
    const std::string folder = win::recycle_folder(L"R:\\");
    // A drive on which nothing was recycled may have no such folder, which counts as empty.
    if (!fs::exists(folder)) return result;
    for (auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("$I", 0) != 0) continue;
      std::ifstream info(entry.path());
      std::string original;
      std::getline(info, original);
      result[win::utf8_to_wide(original)] = folder + "/$R" + name.substr(2);
    }
    return result;
  }

  // Held by pointer so that the mapping can begin in SetUp and end in TearDown, before the folder
  // behind it goes.
  std::unique_ptr<win::scoped_drive> drive_;
};

TEST_F(RecycleBinTest, AllowUndoMovesItemsIntoTheDrivesRecycleFolder) {
  write_file(host("data/a.txt"), "alpha");
  fs::create_directories(host("data/folder/sub"));
  write_file(host("data/folder/sub/b.txt"), "beta");

  EXPECT_EQ(0, delete_items({L"R:\\a.txt", L"R:\\folder"}, FOF_NO_UI | FOF_ALLOWUNDO));
  EXPECT_FALSE(fs::exists(host("data/a.txt")));
  EXPECT_FALSE(fs::exists(host("data/folder")));

  auto items = recycled();
  // A folder counts as one item however much it holds; its file is found below under the same
  // relative path inside the recycled folder.
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ("alpha", read_file(items[L"R:\\a.txt"]));
  EXPECT_EQ("beta", read_file(items[L"R:\\folder"] + "/sub/b.txt"));
  // The folder is named after the drive's volume.
  EXPECT_NE(std::string::npos, win::recycle_folder(L"R:\\x").find(win::wide_to_utf8(win::find_drive(L"R:")->volume_guid)));
}

TEST_F(RecycleBinTest, FailuresLeaveTheItemsWhereTheyAre) {
  write_file(host("data/keep.txt"), "keep");

  EXPECT_EQ(static_cast<int>(ERROR_FILE_NOT_FOUND), delete_items({L"R:\\missing.txt"}, FOF_NO_UI | FOF_ALLOWUNDO));

  win::set_recycle_bin_failure(ERROR_CANCELLED);
  BOOL aborted = FALSE;
  EXPECT_EQ(static_cast<int>(ERROR_CANCELLED), delete_items({L"R:\\keep.txt"}, FOF_NO_UI | FOF_ALLOWUNDO, &aborted));
  // A cancelled operation reports itself twice, by its return value and by the aborted flag.
  EXPECT_TRUE(aborted);
  win::set_recycle_bin_failure(ERROR_ACCESS_DENIED);
  EXPECT_EQ(static_cast<int>(ERROR_ACCESS_DENIED), delete_items({L"R:\\keep.txt"}, FOF_NO_UI | FOF_ALLOWUNDO));
  win::set_recycle_bin_failure(0);
  // Read only after the injected failures, so it shows that none of them removed or changed the
  // file.
  EXPECT_EQ("keep", read_file(host("data/keep.txt")));

  // A file held open without FILE_SHARE_DELETE stays.
  HANDLE h = CreateFileW(L"R:\\keep.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(static_cast<int>(ERROR_SHARING_VIOLATION), delete_items({L"R:\\keep.txt"}, FOF_NO_UI | FOF_ALLOWUNDO));
  CloseHandle(h);
  EXPECT_EQ("keep", read_file(host("data/keep.txt")));
  EXPECT_TRUE(recycled().empty());

  SHFILEOPSTRUCTW copy{};
  copy.wFunc = FO_COPY;
  // The written null and the literal's own terminator together form the double null that ends the
  // list.
  copy.pFrom = L"R:\\keep.txt\0";
  EXPECT_EQ(static_cast<int>(ERROR_CALL_NOT_IMPLEMENTED), SHFileOperationW(&copy));
}

TEST_F(RecycleBinTest, WithoutAllowUndoItemsAreGoneForGood) {
  fs::create_directories(host("data/tree/sub"));
  write_file(host("data/tree/sub/c.txt"), "c");
  EXPECT_EQ(0, delete_items({L"R:\\tree"}, FOF_NO_UI));
  EXPECT_FALSE(fs::exists(host("data/tree")));
  // An empty bin shows that the tree was deleted and not moved there.
  EXPECT_TRUE(recycled().empty());
}

}  // namespace
