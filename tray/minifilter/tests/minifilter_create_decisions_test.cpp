// The create decisions end to end: requesting applications as real processes, the scripted driver
// in another process, the cloud emulator's tree and the engine's real Save As task.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "platform/core/text.h"
#include "tray/minifilter/tests/requesting_apps.h"
#include "utils/filesystem/copy_remove.h"

namespace {

using qm_minifilter_test::driver_message_of;
using qm_minifilter_test::reply_data;
using qm_minifilter_test::requesting_app;
using bytes = std::vector<std::uint8_t>;

// Plays single create requests through the scripted driver and checks each reply together with
// what it leaves on disk. A test seeds the cloud, starts an application with a chosen program name
// and library, and calls ask, which packs the request into a driver message and unpacks the reply
// into a decision. Flags of 0 let the open go on at the real path, while a replaced name sends it
// to an empty placeholder below mf. The cloud clock has to be set before a file is added, because
// the file takes its time from it.
constexpr std::uint32_t k_non_directory = 0x40;
constexpr std::uint32_t k_open = 1;
constexpr std::uint32_t k_overwrite_if = 5;
constexpr std::uint32_t k_read_data = 0x1;
constexpr std::uint32_t k_write_data = 0x2;
constexpr std::uint32_t k_normal = 0x80;

// The defaults describe a plain read of an existing file, so a test spells out only what differs.
struct request {
  std::uint32_t disposition = k_open;
  std::uint32_t access = k_read_data;
  std::uint32_t attributes = k_normal;
};

// An empty reply leaves flags at 0, the same value as a decision to let the open go on, so empty
// has to be checked to tell the two apart.
struct decision {
  bool empty = true;  // the empty reply: no decision
  std::uint32_t flags = 0;
  std::wstring name;
};

// A missing file gives an empty string, because the failed stream's iterator is already at its
// end.
std::string slurp(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Works in whole seconds; the -1 for a missing file matches none of the times used here.
std::int64_t modified(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}

class CreateDecisions : public qm_minifilter_test::StartedClient {
 protected:
  decision ask(const requesting_app& app, const std::wstring& relative, request r = {}) {
    return ask_as(app.thread, app.pid, relative, r);
  }
  // Takes bare ids so that a test can ask on behalf of a process it did not start. The checks
  // inside are EXPECT because gtest's ASSERT macros need a function that returns void.
  decision ask_as(std::uint32_t thread, std::uint32_t pid, const std::wstring& relative, request r) {
    QMMINIFILTER_CREATE_QUERY query;
    // The disposition goes in the top byte above the create options: overwrite-if, 5, with 0x40
    // gives 0x05000040.
    EXPECT_TRUE(QMMinifilterFillCreateQuery(query, thread, pid, win::wide_to_utf16(device(relative)),
                                            (r.disposition << 24) | k_non_directory, 0, r.access, r.attributes));
    const bytes data = reply_data(driver_->send(driver_message_of(QMMINIFILTER_NOTIFY_PRE_CREATE, query)));
    decision d;
    if (data.empty()) return d;
    d.empty = false;
    std::u16string_view name;
    EXPECT_TRUE(QMMinifilterReadCreateReply(data.data(), static_cast<std::uint32_t>(data.size()), d.flags, name));
    // The view does not own its characters, so they are copied into the decision before the
    // reply's bytes go out of scope.
    d.name = win::utf16_to_wide(name);
    return d;
  }
  std::int64_t cloud_time(const std::string& path) { return emulator_.find(user_, path).value().modified; }
  int downloads() {
    int n = 0;
    // Each comparison adds 1 or 0. The log is not cleared, so the count runs on through a test.
    for (const auto& r : emulator_.requests()) n += r.path.find("download") != std::string::npos;
    return n;
  }
  // The reply names the placeholder by its device path, so the expected drive path is converted
  // before the two are compared.
  std::wstring placeholder_device(const std::wstring& relative) {
    win::path out;
    EXPECT_EQ(DrivePathToDevicePath(win::path(session_temp_ + L"\\mf\\" + relative), out), S_OK);
    return out.wstring();
  }
};

TEST_F(CreateDecisions, AnEditorsOwnWindowGetsTheFileDownloadedInPlaceWithTheCloudTime) {
  emulator_.set_time(1700001234);
  emulator_.add_file(user_, "0", "Notes.txt", "cloud words");
  requesting_app editor(folder_, "notepad.exe");
  const decision d = ask(editor, L"Notes.txt");
  ASSERT_FALSE(d.empty);
  EXPECT_EQ(d.flags, 0u);
  EXPECT_EQ(slurp(host(L"Notes.txt")), "cloud words") << "the download is there before the reply";
  EXPECT_EQ(modified(host(L"Notes.txt")), cloud_time("Notes.txt"));
  EXPECT_EQ(cloud_time("Notes.txt"), 1700001234);
  // Nothing stays in the placeholder folder on the way.
  EXPECT_FALSE(std::filesystem::exists(win::host_path(win::path(session_temp_ + L"\\mf\\Notes.txt"))));
}

TEST_F(CreateDecisions, TheEditorsSaveDialogGetsAnEmptyPlaceholderWithTheCurrentTime) {
  emulator_.add_file(user_, "0", "Plan.txt", "the plan");
  requesting_app dialog(folder_, "notepad.exe", "comdlg32.dll");
  // Taken before the request, so that the placeholder's time can be bounded from both sides
  // without assuming how long the reply takes.
  const std::int64_t before = std::time(nullptr);
  const decision d = ask(dialog, L"Plan.txt");
  ASSERT_FALSE(d.empty);
  EXPECT_EQ(d.flags, QMMINIFILTER_REPLY_REPLACE_NAME);
  EXPECT_EQ(d.name, placeholder_device(L"Plan.txt"));
  const std::string placeholder = win::host_path(win::path(session_temp_ + L"\\mf\\Plan.txt"));
  ASSERT_TRUE(std::filesystem::exists(placeholder));
  EXPECT_EQ(std::filesystem::file_size(placeholder), 0u);
  EXPECT_GE(modified(placeholder), before);
  EXPECT_LE(modified(placeholder), std::time(nullptr));
  EXPECT_FALSE(std::filesystem::exists(host(L"Plan.txt"))) << "no download for a probe";
  EXPECT_EQ(downloads(), 0);
}

TEST_F(CreateDecisions, AListedApplicationThroughItsCommonDialogTakesTheOpenCourse) {
  emulator_.add_file(user_, "0", "Letter.docx", "dear reader");
  // The same dialog library as in the editor's test above, so it is the program's name that turns
  // the result from a placeholder into a download.
  requesting_app word(folder_, "WINWORD.EXE", "comdlg32.dll");
  const decision d = ask(word, L"Letter.docx");
  ASSERT_FALSE(d.empty);
  EXPECT_EQ(d.flags, 0u);
  EXPECT_EQ(slurp(host(L"Letter.docx")), "dear reader");
}

TEST_F(CreateDecisions, AnOfficeTemporaryFileIsTrackedAndBlockedOnlyWithoutAnExtension) {
  requesting_app excel(folder_, "EXCEL.EXE");
  const request overwrite_if{k_overwrite_if, k_read_data | k_write_data, k_normal};
  decision d = ask(excel, L"A1B2C3D4", overwrite_if);
  ASSERT_FALSE(d.empty);
  EXPECT_EQ(d.flags, QMMINIFILTER_REPLY_POST_CREATE | QMMINIFILTER_REPLY_TRACK);
  EXPECT_TRUE(blocked(L"A1B2C3D4")) << "the Save As task keeps off the temporary file";

  // This name also has eight characters, counting the extension, so the extension alone accounts
  // for the missing block.
  d = ask(excel, L"A1B2.tmp", overwrite_if);
  ASSERT_FALSE(d.empty);
  EXPECT_EQ(d.flags, QMMINIFILTER_REPLY_POST_CREATE | QMMINIFILTER_REPLY_TRACK);
  EXPECT_FALSE(blocked(L"A1B2.tmp"));
  // The office module through a library of its own, and a name of another length: no block.
  requesting_app office(folder_, "POWERPNT.EXE", "mso.dll");
  // Seven characters: still tracked, but not blocked.
  d = ask(office, L"A1B2C3D", overwrite_if);
  EXPECT_EQ(d.flags, QMMINIFILTER_REPLY_POST_CREATE | QMMINIFILTER_REPLY_TRACK);
  EXPECT_FALSE(blocked(L"A1B2C3D"));
  // Eight characters that are not all hexadecimal digits are blocked too, so the rule does not
  // depend on the digits.
  d = ask(office, L"Z9Y8X7W6", overwrite_if);
  EXPECT_EQ(d.flags, QMMINIFILTER_REPLY_POST_CREATE | QMMINIFILTER_REPLY_TRACK);
  EXPECT_TRUE(blocked(L"Z9Y8X7W6"));
}

TEST_F(CreateDecisions, ALocalCopyIsKeptWhenNewerAndFetchedAgainWhenEmptyAtTheSameTime) {
  emulator_.set_time(1700000000);
  emulator_.add_file(user_, "0", "Newer.txt", "cloud");
  emulator_.add_file(user_, "0", "Empty.txt", "cloud content");
  std::ofstream(host(L"Newer.txt"), std::ios::binary) << "edited here";
  // Keeps all 11 characters of "edited here" and sets a time 500 seconds later than the cloud's.
  utils::filesystem::truncate_file(win::path(temp_ + L"\\Newer.txt"), 11, 1700000500);
  // The time equals the cloud's, so by time alone this copy would pass for current; its size of 0
  // is what has to cause the download.
  utils::filesystem::truncate_file(win::path(temp_ + L"\\Empty.txt"), 0, 1700000000);
  requesting_app editor(folder_, "notepad.exe");

  decision d = ask(editor, L"Newer.txt");
  EXPECT_EQ(d.flags, 0u);
  EXPECT_EQ(slurp(host(L"Newer.txt")), "edited here");
  EXPECT_EQ(downloads(), 0);

  d = ask(editor, L"Empty.txt");
  EXPECT_EQ(d.flags, 0u);
  EXPECT_EQ(slurp(host(L"Empty.txt")), "cloud content");
  EXPECT_EQ(downloads(), 1);
}

TEST_F(CreateDecisions, AFileSavedOnceThroughSaveAsIsLeftAloneOnceAndThenPlaceheld) {
  emulator_.add_file(user_, "0", "Saved.txt", "saved");
  // The mark is used up by the first request. The second, identical one then falls back to the
  // usual placeholder.
  ASSERT_EQ(client_->SetFileAddedInSaveAs(temp_ + L"\\Saved.txt"), S_OK);
  requesting_app dialog(folder_, "notepad.exe", "comdlg32.dll");
  decision d = ask(dialog, L"Saved.txt");
  ASSERT_FALSE(d.empty);
  EXPECT_EQ(d.flags, 0u);
  d = ask(dialog, L"Saved.txt");
  EXPECT_EQ(d.flags, QMMINIFILTER_REPLY_REPLACE_NAME);
  EXPECT_EQ(d.name, placeholder_device(L"Saved.txt"));
}

TEST_F(CreateDecisions, IgnoredProgramsAndTheNamelessSystemGetTheEmptyReply) {
  emulator_.add_file(user_, "0", "Shown.txt", "x");
  requesting_app shell(folder_, "explorer.exe");
  EXPECT_TRUE(ask(shell, L"Shown.txt").empty);
  requesting_app studio(folder_, "devenv.exe", "msenv.dll");
  EXPECT_TRUE(ask(studio, L"Shown.txt").empty);
  // On Windows pid 4 is the System process, which has no program file to take a name from.
  EXPECT_TRUE(ask_as(0, 4, L"Shown.txt", {}).empty);
  EXPECT_FALSE(std::filesystem::exists(host(L"Shown.txt")));
  EXPECT_EQ(downloads(), 0);
}

TEST_F(CreateDecisions, AWriteOrAWindowlessRequestIsProbedNotDownloaded) {
  emulator_.add_file(user_, "0", "Probe.txt", "x");
  requesting_app editor(folder_, "notepad.exe");
  // Without read, execute or attribute access the open course does not apply.
  decision d = ask(editor, L"Probe.txt", {k_open, k_write_data, k_normal});
  EXPECT_EQ(d.flags, QMMINIFILTER_REPLY_REPLACE_NAME);
  // This request keeps the default read access, so here it is the missing window and not the
  // access that rules out the download.
  requesting_app service(folder_, "indexer.exe", "none");
  d = ask(service, L"Probe.txt");
  EXPECT_EQ(d.flags, QMMINIFILTER_REPLY_REPLACE_NAME);
  EXPECT_EQ(downloads(), 0);
}

TEST_F(CreateDecisions, APlaceholderNameTooLongForTheReplyIsNotRedirected) {
  // A request name of 1024 characters (the longest a query carries) makes a placeholder name of
  // the same length, one more than the reply's field holds with its terminator.
  const std::size_t room = 1023 - device(L"").size();
  std::wstring relative;
  std::string parent = "0";
  // Each round uses 201 characters, 200 for the folder and one for the separator, and the letter
  // moves on from a to b and so forth. The loop stops at 210 or fewer, which leaves the file a
  // name of at least 10. With a room of 960 it makes four folders, 759, 558, 357 and then 156
  // remaining, and the file gets 156.
  while (room - relative.size() > 210) {
    const std::wstring folder(200, static_cast<wchar_t>(L'a' + relative.size() / 201));
    parent = emulator_.add_folder(user_, parent, win::wide_to_utf8(folder));
    relative += folder + L"\\";
  }
  const std::wstring file(room - relative.size(), L'z');
  relative += file;
  emulator_.add_file(user_, parent, win::wide_to_utf8(file), "x");
  // The case sits exactly on the limit, so a change in how the path is built must stop the test
  // here.
  ASSERT_EQ(device(relative).size(), 1024u);
  requesting_app dialog(folder_, "notepad.exe", "comdlg32.dll");
  const decision d = ask(dialog, relative);
  ASSERT_FALSE(d.empty);
  EXPECT_EQ(d.flags, 0u) << "not redirected rather than cut";
  EXPECT_EQ(d.name, L"");
}

}  // namespace
