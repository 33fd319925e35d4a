// The minifilter driver loaded in the test's process over the Filter Manager stand-in, with a
// scripted client on its port: which requests reach the client, how its replies steer creates,
// tracked handles and their cleanups, renames, directory queries, commands, who may connect, the
// send time-out, and that every pool block is back after each case.
#include <gtest/gtest.h>

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/minifilter.h"
#include "driver/port_messages.h"
#include "driver/tests/minifilter_test_support.h"
#include "platform/core/case_fold.h"
#include "platform/core/handle.h"
#include "platform/core/text.h"
#include "platform/files/dos_devices.h"
#include "platform/files/drives.h"
#include "platform/filter/flt_sim.h"
#include "platform/registry/registry.h"
#include "testing/process/child_process.h"

using namespace std::chrono_literals;
namespace sim = win::flt::sim;

namespace {

// SetUp hands this name to the registry helper, the driver reads it back while loading, and the
// clients connect to it. The load test also spells it out together with a byte length, so a change
// here needs a change there.
constexpr wchar_t k_port[] = L"\\QmDriverTestPort";

// One notification as the client saw it. The payload starts after the 8 leading bytes that hold
// the kind and the size, so the offsets in the tests count from the payload's own first field.
struct message {
  std::uint16_t kind = 0;
  std::vector<BYTE> payload;
};

std::u16string u16(std::wstring_view text) { return win::wide_to_utf16(text); }

// Reads a name that starts at a byte offset of the payload, giving QMMinifilterNameOf the field's
// capacity as the limit. The caller must know that a whole name field lies at that offset, since
// nothing here compares it with the payload's size.
std::u16string name_at(const message& m, std::size_t offset) {
  const auto* chars = reinterpret_cast<const char16_t*>(m.payload.data() + offset);
  return std::u16string(QMMinifilterNameOf(chars, QMMINIFILTER_NAME_CHARS));
}
std::uint32_t u32_at(const message& m, std::size_t offset) {
  std::uint32_t value = 0;
  // The copy avoids reading a 32-bit value through a pointer that may not be aligned for it. Four
  // bytes must exist at the offset.
  std::memcpy(&value, m.payload.data() + offset, 4);
  return value;
}

// Returns the whole reply structure as raw bytes, so a test can alter single fields before it is
// sent. A name that the builder refuses fails the running test.
std::vector<BYTE> create_reply(std::uint32_t flags, std::u16string_view name = {}) {
  QMMINIFILTER_CREATE_REPLY reply;
  EXPECT_TRUE(QMMinifilterBuildCreateReply(flags, name, reply));
  const auto* bytes = reinterpret_cast<const BYTE*>(&reply);
  return {bytes, bytes + sizeof(reply)};
}
// The two values travel as bytes in the answer to a post-create message; the tracking test lists
// what each combination leads to.
std::vector<BYTE> track_reply(std::uint8_t report_cleanups, std::uint8_t tracked) {
  QMMINIFILTER_TRACK_REPLY reply;
  QMMinifilterBuildTrackReply(report_cleanups, tracked, reply);
  const auto* bytes = reinterpret_cast<const BYTE*>(&reply);
  return {bytes, bytes + sizeof(reply)};
}

// A client on the driver's port in this process: it reads notifications on its own thread and
// answers each through `answer` (no answer at all while `silent`).
class scripted_client {
 public:
  // Tests change the answer while the reading thread may be using it: both sides take the lock.
  class locked_answer {
   public:
    locked_answer& operator=(std::function<std::vector<BYTE>(const message&)> answer) {
      std::lock_guard guard(lock_);
      answer_ = std::move(answer);
      return *this;
    }
    // The function is copied under the lock and called after the lock is released. An answer that
    // takes long, or writes files, therefore does not hold up a test that assigns a new one, and a
    // replaced answer stays alive until its call ends.
    std::vector<BYTE> operator()(const message& m) {
      std::function<std::vector<BYTE>(const message&)> answer;
      {
        std::lock_guard guard(lock_);
        answer = answer_;
      }
      // With no function set the result is no bytes, which serve() sends on as an empty reply; the
      // driver then lets a create go ahead.
      return answer ? answer(m) : std::vector<BYTE>{};
    }

   private:
    std::mutex lock_;
    std::function<std::vector<BYTE>(const message&)> answer_;
  };
  locked_answer answer;
  std::atomic<bool> silent{false};

  // Starts the reading thread after a successful connect, so a refused client has no thread to
  // join. Call close() before connecting the same object again: assigning to a std::thread that is
  // still joinable ends the program.
  HRESULT connect() {
    HRESULT hr = FilterConnectCommunicationPort(k_port, 0, nullptr, 0, nullptr, &port_);
    // The reading thread keeps its own copy of the handle: close() clears the member meanwhile.
    if (SUCCEEDED(hr)) reader_ = std::thread([this, port = port_] { serve(port); });
    return hr;
  }
  // Builds the command in a buffer of the largest size and cuts it to the length the builder
  // returned, so the driver receives the exact length and no padding.
  HRESULT command(std::uint16_t kind, std::u16string_view path) {
    std::vector<BYTE> bytes(QMMINIFILTER_MAX_MESSAGE);
    const std::size_t n = QMMinifilterBuildCommand(kind, path, bytes.data(), bytes.size());
    EXPECT_NE(0u, n);
    bytes.resize(n);
    return raw(bytes);
  }
  // Sends the bytes as they are, which lets tests pass commands that are too short or of an
  // unknown kind. The result is the driver's verdict as an HRESULT.
  HRESULT raw(std::vector<BYTE> bytes) {
    DWORD returned = 0;
    return FilterSendMessage(port_, bytes.empty() ? nullptr : bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, 0,
                             &returned);
  }
  // Moves the recorded messages out, so a call returns what arrived since the last one. A test
  // that needs both kinds and payloads must keep this result, because take_kinds() also empties
  // the list.
  std::vector<message> take() {
    std::lock_guard guard(lock_);
    return std::exchange(seen_, {});
  }
  std::vector<std::uint16_t> take_kinds() {
    std::vector<std::uint16_t> kinds;
    for (const auto& m : take()) kinds.push_back(m.kind);
    return kinds;
  }
  void close() {
    if (!port_) return;
    // Closing the handle makes the reader's pending FilterGetMessage fail, which ends its loop.
    // Joining first would wait for a thread that has no reason to stop. A second call returns at
    // the null check, so TearDown and the destructor may both call this.
    CloseHandle(port_);
    port_ = nullptr;
    if (reader_.joinable()) reader_.join();
  }
  ~scripted_client() { close(); }

 private:
  // Runs on the reading thread: wait for a message, split it, ask `answer`, record it, reply. In
  // the body the kind is 2 bytes at offset 0, the payload size 4 bytes at offset 4, and the
  // payload begins at offset 8.
  void serve(HANDLE port) {
    std::vector<BYTE> buffer(sizeof(FILTER_MESSAGE_HEADER) + QMMINIFILTER_MAX_MESSAGE);
    for (;;) {
      auto* header = reinterpret_cast<FILTER_MESSAGE_HEADER*>(buffer.data());
      // Blocks until a message comes. A failure, such as the one close() causes, is the way out of
      // the loop.
      if (FAILED(FilterGetMessage(port, header, static_cast<DWORD>(buffer.size()), nullptr))) return;
      const BYTE* body = buffer.data() + sizeof(FILTER_MESSAGE_HEADER);
      message m;
      std::memcpy(&m.kind, body, 2);
      std::uint32_t size = 0;
      std::memcpy(&size, body + 4, 4);
      // The size comes from the message, so it is capped: with the cap the copy ends at most 4
      // bytes before the end of the largest body and stays inside the buffer.
      m.payload.assign(body + 8, body + 8 + std::min<std::uint32_t>(size, QMMINIFILTER_MAX_MESSAGE - 12));
      // The answer runs before the reply is sent, so whatever it does, such as writing a file, is
      // finished while the driver still waits. The directory test depends on this order.
      std::vector<BYTE> data = answer(m);
      {
        // Recorded before the reply goes out. A test thread whose create was waiting for that
        // reply will then find the message in take(); the other order would let it look too early.
        std::lock_guard guard(lock_);
        seen_.push_back(m);
      }
      // A silent client has still recorded the message, so a test can count what it received
      // without answering.
      if (silent) continue;
      std::vector<BYTE> reply(QMMINIFILTER_MAX_MESSAGE);
      // The reply carries the message's own id, which is how the Filter Manager matches it to the
      // waiting send.
      const std::size_t n = QMMinifilterBuildReply(header->MessageId, data.data(), data.size(), reply.data(), reply.size());
      FilterReplyMessage(port, reinterpret_cast<FILTER_REPLY_HEADER*>(reply.data()), static_cast<DWORD>(n));
    }
  }

  HANDLE port_ = nullptr;
  std::thread reader_;
  std::mutex lock_;
  // Written by the reading thread and emptied by the test's thread, both under lock_.
  std::vector<message> seen_;
};

// Returns the lines printed since the last call and clears them. A test that checks several lines
// has to keep the returned list, as a second call no longer holds them.
std::vector<std::string> take_debug_output() {
  auto lines = win::flt::debug_output();
  win::flt::clear_debug_output();
  return lines;
}
// Compares whole lines, so the trailing spaces and line breaks in the expected texts count.
bool printed(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}
// The driver's port callbacks run on the port's own threads: a client's close returns before its
// disconnect callback has run, so a test waits for the callback's line (taking the output meanwhile).
bool printed_within(const std::string& text, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looks before checking the time, so there is at least one look even with a limit of zero.
    // Lines that do not match are dropped along the way.
    if (printed(take_debug_output(), text)) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
}

// Counts the live pool blocks per tag and leaves out tags with none, so an empty map means that
// all five tags have been given back.
std::map<std::string, std::size_t> driver_tags() {
  std::map<std::string, std::size_t> live;
  for (const char* tag : {"QMCC", "FFNT", "MsgN", "MsgR", "SHCT"}) {
    // Packs the four letters with the first in the lowest byte, as pool tags are stored. "QMCC" is
    // 0x51, 0x4D, 0x43, 0x43 and becomes 0x43434D51.
    ULONG value = static_cast<ULONG>(tag[0]) | static_cast<ULONG>(tag[1]) << 8 | static_cast<ULONG>(tag[2]) << 16 |
                  static_cast<ULONG>(tag[3]) << 24;
    if (std::size_t n = win::flt::pool_live_count(value)) live[tag] = n;
  }
  return live;
}

// Gives a test a loaded driver, an X: drive and a share in a fresh temporary folder, and its own
// registry hive. No client is connected at first: tests call connect_client(), or
// client_.connect() when the folders must stay unset.
class Minifilter : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-minifilter-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so the real path can be read from it only
    // after the call.
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    root_ = pattern;
    for (const char* dir : {"/x/cloud/sub", "/x/outside", "/share", "/ports"})
      std::filesystem::create_directories(root_ + dir);
    ::setenv("QUILLMERE_FLTMGR_DIR", (root_ + "/ports").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (root_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    win::reset_drives();
    x_ = std::make_unique<win::scoped_drive>(L"X:", root_ + "/x");
    share_ = std::make_unique<win::scoped_drive>(L"\\\\srv\\share", root_ + "/share");
    wchar_t device[64];
    // The driver works with NT names, so the tests need the device name behind X: to build the
    // folder and the names they expect in messages.
    ASSERT_NE(0u, QueryDosDeviceW(L"X:", device, 64));
    device_ = u16(device);
    // The closing backslash matters: X:\cloud itself does not begin with this text, and the tests
    // expect an open or a listing of that folder to go unreported while its contents are reported.
    folder_ = device_ + u"\\cloud\\";
    // Clients in these tests run inside this program, so this program must be the registered tray
    // to be let in. It has to happen before the load, because the driver reads its port name from
    // the registry at that point.
    register_tray(std::filesystem::read_symlink("/proc/self/exe").string());
    // Cleared right before the load so that load_output_ begins with the driver's first line.
    win::flt::clear_debug_output();
    ASSERT_EQ(STATUS_SUCCESS, sim::load(DriverEntry, L"Quillmere_FSMinifilter"));
    load_output_ = take_debug_output();
  }

  void TearDown() override {
    // The client goes first, so its thread has ended before the driver is unloaded and the folders
    // are removed.
    client_.close();
    // Tests that unload the driver themselves clear loaded_, which keeps this from unloading
    // twice.
    if (loaded_) { EXPECT_EQ(STATUS_SUCCESS, sim::unload()); }
    // The limit is not part of the fixture, so without this a short one set by one test would
    // carry over into the next.
    sim::set_send_time_limit(std::nullopt);
    x_.reset();
    share_.reset();
    win::reset_drives();
    for (const char* name : {"QUILLMERE_FLTMGR_DIR", "QUILLMERE_MACHINE_HIVE", "QUILLMERE_ELEVATED"}) ::unsetenv(name);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    // Checked after the unload and over all tags, so blocks the driver rightly holds while it is
    // loaded must be back as well.
    EXPECT_EQ((std::map<std::string, std::size_t>{}), win::flt::pool_live_tags());
  }

  // The tray's application class served by the program at `host_program`.
  static void register_tray(const std::string& host_program) {
    qm_minifilter_test::register_driver_and_tray(k_port, host_program);
  }

  // Connected, both folders set to X:\cloud\ as full NT names.
  void connect_client() {
    // Both folders are set to the same path, and the output of connecting is dropped so that a
    // test starts with an empty log.
    ASSERT_EQ(S_OK, client_.connect());
    ASSERT_EQ(S_OK, client_.command(QMMINIFILTER_COMMAND_SET_VIRTUAL_FOLDER, folder_));
    ASSERT_EQ(S_OK, client_.command(QMMINIFILTER_COMMAND_SET_TEMP_FOLDER, folder_));
    take_debug_output();
  }

  // The stream is a temporary, so the file is flushed and closed before this returns and the
  // driver can open it at once. An existing file is replaced.
  void write_host(const std::string& relative, const std::string& text) { std::ofstream(root_ + "/x/" + relative) << text; }
  bool host_exists(const std::string& relative) { return std::filesystem::exists(root_ + "/x/" + relative); }

  // Asks for read, write and delete access and shares all three, so the same handle can later be
  // renamed or deleted on close. With the default disposition a missing file is an error and is
  // not created.
  sim::create_outcome open(const std::wstring& name, sim::requester by, ULONG disposition = FILE_OPEN, ULONG options = 0,
                           ULONG attributes = FILE_ATTRIBUTE_NORMAL) {
    sim::create_request request;
    request.name = name;
    request.by = by;
    request.disposition = disposition;
    request.options = options;
    request.attributes = attributes;
    request.desired_access = GENERIC_READ | GENERIC_WRITE | DELETE;
    request.share_access = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    return sim::create(request);
  }
  void close_file(sim::create_outcome& outcome, sim::requester by) {
    // A refused or failed create has no file and needs no cleanup. The cleanup runs under the
    // given requester, which should be the one that opened the file.
    if (outcome.file) { EXPECT_EQ(STATUS_SUCCESS, sim::cleanup(outcome.file, by)); }
  }

  std::string root_;
  std::unique_ptr<win::scoped_drive> x_, share_;
  std::u16string device_, folder_;
  std::vector<std::string> load_output_;
  scripted_client client_;
  bool loaded_ = true;
  // The numbers are a thread id and a process id. This one stands for a foreign process, while
  // own_ carries the id of the process the client connects from, whose creates the driver does not
  // ask about.
  const sim::requester other_{4101, 4202};
  const sim::requester own_{4102, static_cast<std::uint32_t>(::getpid())};
};

TEST_F(Minifilter, LoadsFromItsServiceKeyAttachesToDisksOnlyAndUnloads) {
  // The port name is queried twice: the first try returns C0000023, STATUS_BUFFER_TOO_SMALL, and
  // yields the length, the second fetches the value. The name's 17 characters and terminator take
  // 36 of the 48 bytes; the other 12 match the fixed part of KEY_VALUE_PARTIAL_INFORMATION.
  const std::vector<std::string> expected_start = {
      "Open Registry \\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Quillmere_FSMinifilter\n",
      "Open Registry - 00000000 \n",
      "Query Port Name QMMinifilterPort\n",
      "Query Port Name result C0000023\n",
      "Port Name value length 48\n",
      "Query Port Name result 00000000\n",
      "Port Name = \\QmDriverTestPort\n",
      "Port Name (UNICODE_STRING)= \\QmDriverTestPort \n",
      "FltRegisterFilter - 00000000 \n",
      "FltBuildDefaultSecurityDescriptor - OK \n",
      "Creating communication port with name \\QmDriverTestPort \n",
      "FltCreateCommunicationPort - OK"};
  // The list must be long enough before its front part is copied, or the iterator range would run
  // past its end.
  ASSERT_GE(load_output_.size(), expected_start.size());
  std::vector<std::string> start(load_output_.begin(), load_output_.begin() + expected_start.size());
  // The registry path is printed as the I/O manager passes it; compare it without case.
  EXPECT_TRUE(win::equal_ignoring_case(win::utf8_to_wide(expected_start[0]), win::utf8_to_wide(start[0]))) << start[0];
  // The first line has been compared without case, so the expected text takes its place and the
  // exact comparison covers the rest.
  start[0] = expected_start[0];
  EXPECT_EQ(expected_start, start);
  EXPECT_TRUE(printed(load_output_, "QMMinifilterInstanceSetup - OK \n"));
  EXPECT_TRUE(printed(load_output_, "FltStartFiltering - OK"));
  // The share is a network file system: no instance, so its opens are never seen.
  const auto volumes = win::flt::attached_volumes();
  EXPECT_NE(volumes.end(), std::find(volumes.begin(), volumes.end(), win::utf16_to_wide(device_)));
  connect_client();
  // The file does not exist yet, so this disposition creates it; the create succeeds without any
  // message to the client.
  auto on_share = open(L"\\\\srv\\share\\f.txt", other_, FILE_OPEN_IF);
  EXPECT_EQ(STATUS_SUCCESS, on_share.status);
  close_file(on_share, other_);
  EXPECT_TRUE(printed(load_output_, "QMMinifilterInstanceSetup - Dont attach \n"));
  EXPECT_TRUE(client_.take().empty());

  take_debug_output();
  // Cleared before the unload is attempted, since a failing ASSERT leaves the test and TearDown
  // must not unload again.
  loaded_ = false;
  ASSERT_EQ(STATUS_SUCCESS, sim::unload());
  // Unloading closes the port, which ends the client's connection.
  EXPECT_EQ((std::vector<std::string>{"QMMinifilterUnload - OK", "DriverUnload", "QMMinifilterPortDisconnect - OK",
                                      "DriverUnload - OK"}),
            take_debug_output());
}

TEST_F(Minifilter, AMissingPortValueLeavesTheNameEmptyAndLoadingGoesOn) {
  loaded_ = false;
  ASSERT_EQ(STATUS_SUCCESS, sim::unload());
  HKEY key = nullptr;
  // The service key is created without any values, so the driver finds its key but gets C0000034,
  // STATUS_OBJECT_NAME_NOT_FOUND, for the port name.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Bare", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegCloseKey(key);
  take_debug_output();
  // The Filter Manager refuses a port without a name, and what was done is undone.
  EXPECT_NE(STATUS_SUCCESS, sim::load(DriverEntry, L"Bare"));
  const auto lines = take_debug_output();
  EXPECT_TRUE(printed(lines, "Query Port Name result C0000034\n"));
  EXPECT_TRUE(printed(lines, "Creating communication port with name  \n"));
  // There is nothing to unload, which shows that the failed load left no driver behind. loaded_
  // stays false for the same reason.
  EXPECT_EQ(STATUS_NOT_FOUND, sim::unload());
}

struct create_row {
  const char* what;
  std::wstring name;  // under X:
  sim::requester who;
  ULONG attributes;
  // A null function makes the client answer with no bytes; the rows that use it expect no message
  // at all.
  std::function<std::vector<BYTE>()> reply;
  std::vector<std::uint16_t> kinds;  // what the client receives
  NTSTATUS status;
  const char* text;  // also printed, or null
  // Left empty, the content is not read, which suits folders and refused opens.
  std::string opened_bytes;  // what the open file holds when it opened
};

TEST_F(Minifilter, CreatesReachTheClientAndFollowItsVerdict) {
  write_host("cloud/a.txt", "inside");
  write_host("outside/b.txt", "other file");
  write_host("cloud/sub/c.txt", "sub");
  connect_client();
  // A replacement name is given to the driver as a full NT name, not with a drive letter.
  const std::u16string other_name = device_ + u"\\outside\\b.txt";
  const sim::requester other = other_;
  // Kind 1 is the query before a create, kind 16 the message after it. In the flag rows 0x4 alone
  // refuses, but 0x6 with a name opens that name; 0x2 without a name leaves the requested file.
  // 0x8 needs 0x1 beside it, together 0x9, before kind 16 is sent.
  const std::vector<create_row> rows = {
      {"the client's own process", L"X:\\cloud\\a.txt", own_, FILE_ATTRIBUTE_NORMAL, nullptr, {}, STATUS_SUCCESS, nullptr,
       "inside"},
      {"a directory create", L"X:\\cloud\\sub", other, FILE_ATTRIBUTE_DIRECTORY, nullptr, {}, STATUS_SUCCESS, nullptr, ""},
      {"the folder itself", L"X:\\cloud", other, FILE_ATTRIBUTE_NORMAL, nullptr, {}, STATUS_SUCCESS, nullptr, ""},
      {"outside the folder", L"X:\\outside\\b.txt", other, FILE_ATTRIBUTE_NORMAL, nullptr, {}, STATUS_SUCCESS, nullptr,
       "other file"},
      {"reply 0", L"X:\\cloud\\a.txt", other, FILE_ATTRIBUTE_NORMAL, [] { return create_reply(0); }, {1}, STATUS_SUCCESS,
       nullptr, "inside"},
      {"an empty reply", L"X:\\cloud\\a.txt", other, FILE_ATTRIBUTE_NORMAL, [] { return std::vector<BYTE>{}; }, {1},
       STATUS_SUCCESS, "Reply buffer is empty \n", "inside"},
      {"a reply of size 2056", L"X:\\cloud\\a.txt", other, FILE_ATTRIBUTE_NORMAL,
       [] {
         // A valid refusal whose size field, the first four bytes, is then overwritten. The open
         // has to succeed, which shows that a reply of the wrong size is dropped whole and its
         // deny flag is not obeyed.
         auto r = create_reply(QMMINIFILTER_REPLY_DENY);
         const std::uint32_t size = 2056;
         std::memcpy(r.data(), &size, 4);
         return r;
       },
       {1}, STATUS_SUCCESS, "Wrong reply buffer format \n", "inside"},
      {"0x6 opens the other name (outside: no second query)", L"X:\\cloud\\a.txt", other, FILE_ATTRIBUTE_NORMAL,
       [other_name] { return create_reply(0x6, other_name); }, {1}, STATUS_SUCCESS, "***Congratulations! File Replaced!\n",
       "other file"},
      {"0x2 with an empty name", L"X:\\cloud\\a.txt", other, FILE_ATTRIBUTE_NORMAL, [] { return create_reply(0x2); }, {1},
       STATUS_SUCCESS, "ERROR: Can't initialize NewFileName \n", "inside"},
      {"0x4 refuses", L"X:\\cloud\\a.txt", other, FILE_ATTRIBUTE_NORMAL, [] { return create_reply(0x4); }, {1},
       STATUS_ACCESS_DENIED, "***File creation is aborted!\n", ""},
      {"0x8 alone tracks nothing", L"X:\\cloud\\a.txt", other, FILE_ATTRIBUTE_NORMAL, [] { return create_reply(0x8); }, {1},
       STATUS_SUCCESS, "***Requested tracking file by name!\n", "inside"},
      {"0x9 tracks", L"X:\\cloud\\a.txt", other, FILE_ATTRIBUTE_NORMAL, [] { return create_reply(0x9); }, {1, 16},
       STATUS_SUCCESS, "***Requested tracking file by name!\n", "inside"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    client_.answer = [&row](const message& m) {
      if (m.kind == QMMINIFILTER_NOTIFY_PRE_CREATE && row.reply) return row.reply();
      // Neither cleanup reports nor tracking, so the 0x9 row leaves no context behind and its
      // cleanup sends nothing.
      if (m.kind == QMMINIFILTER_NOTIFY_POST_CREATE) return track_reply(0, 0);
      return std::vector<BYTE>{};
    };
    sim::create_request request;
    request.name = row.name;
    request.by = row.who;
    request.attributes = row.attributes;
    if (row.attributes & FILE_ATTRIBUTE_DIRECTORY) request.options = FILE_DIRECTORY_FILE;
    auto outcome = sim::create(request);
    EXPECT_EQ(row.status, outcome.status);
    if (!row.opened_bytes.empty()) {
      ASSERT_TRUE(outcome.file);
      const auto read = sim::read(outcome.file, 0, 100, row.who);
      EXPECT_EQ(row.opened_bytes, std::string(read.bytes.begin(), read.bytes.end()));
    }
    // Closed before the messages are compared, so an unexpected cleanup message would show up in
    // the kinds, and before the pool check, so blocks held for an open handle are back.
    close_file(outcome, row.who);
    EXPECT_EQ(row.kinds, client_.take_kinds());
    const auto lines = take_debug_output();
    if (row.text) { EXPECT_TRUE(printed(lines, row.text)) << row.text; }
    EXPECT_EQ((std::map<std::string, std::size_t>{}), driver_tags());
  }
}

TEST_F(Minifilter, ACreateQueryCarriesTheRequestAndLongNamesAreNotQueried) {
  connect_client();
  std::vector<message> seen;
  client_.answer = [](const message&) { return create_reply(0); };
  sim::create_request request;
  request.name = L"X:\\cloud\\new.txt";
  request.by = other_;
  request.disposition = FILE_OPEN_IF;
  request.options = FILE_NON_DIRECTORY_FILE;
  request.desired_access = GENERIC_READ;
  request.share_access = FILE_SHARE_READ;
  auto made = sim::create(request);
  ASSERT_EQ(STATUS_SUCCESS, made.status);
  close_file(made, other_);
  seen = client_.take();
  ASSERT_EQ(1u, seen.size());
  const message& q = seen[0];
  // The payload's first field repeats its full length, 2084. The name field begins at 12 and the
  // fixed fields from 2064 on follow it.
  EXPECT_EQ(2084u, q.payload.size());
  EXPECT_EQ(2084u, u32_at(q, 0));
  EXPECT_EQ(other_.thread_id, u32_at(q, 4));
  EXPECT_EQ(other_.process_id, u32_at(q, 8));
  EXPECT_EQ(folder_ + u"new.txt", name_at(q, 12));
  // The disposition sits in the top byte above the create options: 3 << 24 with 0x40 gives
  // 0x03000040. The next field holds the disposition again by itself.
  EXPECT_EQ((FILE_OPEN_IF << 24) | FILE_NON_DIRECTORY_FILE, u32_at(q, 2064));
  EXPECT_EQ(FILE_OPEN_IF, u32_at(q, 2068));
  EXPECT_EQ(static_cast<std::uint32_t>(FILE_SHARE_READ), u32_at(q, 2072));
  EXPECT_EQ(static_cast<std::uint32_t>(GENERIC_READ), u32_at(q, 2076));

  // Full names of 512 characters are queried; 513 (1026 bytes) to 1024 (2048 bytes) are not.
  const std::size_t base = folder_.size();
  for (std::size_t total : {512u, 513u, 1024u}) {
    SCOPED_TRACE(total);
    std::wstring relative;
    std::size_t left = total - base;
    // Splits the name into parts of at most 200 characters, because common host file systems limit
    // one path component to 255 bytes. From the second part on the backslash counts as one of
    // them: 450 becomes 200, then a backslash and 199, then a backslash and 49.
    while (left > 0) {
      const std::size_t part = std::min<std::size_t>(left, 200);
      if (!relative.empty()) relative += L"\\";
      relative += std::wstring(part - (relative.empty() ? 0 : 1), L'n');
      left -= part;
    }
    const std::wstring name = L"X:\\cloud\\" + relative;
    // The driver sees the device name in place of the two characters "X:", hence the subtraction.
    ASSERT_EQ(total, device_.size() + name.size() - 2);
    // No such file exists, and the open's own status is not checked. The query goes out before the
    // file system is asked, so the count of messages tells whether the name was accepted.
    auto outcome = open(name, other_);
    close_file(outcome, other_);
    EXPECT_EQ(total == 512u ? 1u : 0u, client_.take().size());
    if (total != 512u) { EXPECT_TRUE(printed(take_debug_output(), "ERROR: Filter notification too long \n")); }
    EXPECT_EQ((std::map<std::string, std::size_t>{}), driver_tags());
  }
}

TEST_F(Minifilter, WithoutAClientOrFolderNothingIsSent) {
  write_host("cloud/a.txt", "inside");
  // Loaded, nobody connected.
  auto outcome = open(L"X:\\cloud\\a.txt", other_);
  EXPECT_EQ(STATUS_SUCCESS, outcome.status);
  close_file(outcome, other_);
  // Connected but no folder yet.
  ASSERT_EQ(S_OK, client_.connect());
  // A refusal is the telling answer here: if the driver did ask, the open below would fail.
  client_.answer = [](const message&) { return create_reply(QMMINIFILTER_REPLY_DENY); };
  outcome = open(L"X:\\cloud\\a.txt", other_);
  EXPECT_EQ(STATUS_SUCCESS, outcome.status);
  close_file(outcome, other_);
  EXPECT_TRUE(client_.take().empty());
  EXPECT_EQ((std::map<std::string, std::size_t>{}), driver_tags());
}

// A cleanup is reported when report_cleanups is 1, or when tracked is 1 and the file is deleted on
// close. So 0 and 1 without deletion report nothing, and neither do 0 and 0 with it.
struct track_row {
  const char* what;
  std::uint8_t report_cleanups, tracked;
  bool delete_on_close;
  bool cleanup_reported;
};

TEST_F(Minifilter, TrackedHandlesReportTheirCleanupsAsTheTrackReplySays) {
  connect_client();
  const std::vector<track_row> rows = {
      {"report cleanups", 1, 0, false, true},
      {"report cleanups, delete-on-close", 1, 0, true, true},
      {"tracked only", 0, 1, false, false},
      {"tracked, delete-on-close", 0, 1, true, true},
      {"neither: no context", 0, 0, true, false},
      {"both", 1, 1, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Written anew for each row, because the delete-on-close rows remove the file.
    write_host("cloud/t.txt", "tracked");
    client_.answer = [&row](const message& m) {
      if (m.kind == QMMINIFILTER_NOTIFY_PRE_CREATE) return create_reply(0x9);
      if (m.kind == QMMINIFILTER_NOTIFY_POST_CREATE) return track_reply(row.report_cleanups, row.tracked);
      return std::vector<BYTE>{};
    };
    auto outcome = open(L"X:\\cloud\\t.txt", other_, FILE_OPEN, row.delete_on_close ? FILE_DELETE_ON_CLOSE : 0);
    ASSERT_EQ(STATUS_SUCCESS, outcome.status);
    auto opened = client_.take();
    ASSERT_EQ(2u, opened.size());
    const message& post = opened[1];
    EXPECT_EQ(QMMINIFILTER_NOTIFY_POST_CREATE, post.kind);
    EXPECT_EQ(2068u, u32_at(post, 0));
    EXPECT_EQ(folder_ + u"t.txt", name_at(post, 12));
    // The single-byte fields follow the name field, which runs from 12 to 2062. The third of them
    // says whether the handle deletes on close.
    EXPECT_EQ(1, post.payload[2062]);
    EXPECT_EQ(1, post.payload[2063]);
    EXPECT_EQ(row.delete_on_close ? 1 : 0, post.payload[2064]);
    const bool context = row.report_cleanups == 1 || row.tracked == 1;
    // Looked at between the create and the cleanup, the one span in which the handle's context may
    // be alive; the row's last check expects it to be gone.
    EXPECT_EQ(context ? 1u : 0u, win::flt::pool_live_count(win::flt::pool_tag("SHCT")));
    EXPECT_EQ(STATUS_SUCCESS, sim::cleanup(outcome.file, other_));
    auto cleaned = client_.take();
    ASSERT_EQ(row.cleanup_reported ? 1u : 0u, cleaned.size());
    if (row.cleanup_reported) {
      EXPECT_EQ(QMMINIFILTER_NOTIFY_POST_CLEANUP, cleaned[0].kind);
      EXPECT_EQ(2064u, cleaned[0].payload.size());
      EXPECT_EQ(folder_ + u"t.txt", name_at(cleaned[0], 12));
      EXPECT_EQ(row.delete_on_close ? 1 : 0, cleaned[0].payload[2062]);
      EXPECT_EQ(row.tracked, cleaned[0].payload[2063]);
    }
    EXPECT_EQ(!row.delete_on_close, host_exists("cloud/t.txt"));
    take_debug_output();
    EXPECT_EQ((std::map<std::string, std::size_t>{}), driver_tags());
  }
  // A tracked create that fails sends no kind 16 and leaves no context.
  client_.answer = [](const message& m) {
    return m.kind == QMMINIFILTER_NOTIFY_PRE_CREATE ? create_reply(0x9) : track_reply(1, 1);
  };
  auto failed = open(L"X:\\cloud\\missing.txt", other_);
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, failed.status);
  EXPECT_EQ((std::vector<std::uint16_t>{1}), client_.take_kinds());
  EXPECT_TRUE(printed(take_debug_output(),
                      "ERROR: QMMinifilterPostCreate: !NT_SUCCESS( Data->IoStatus.Status ) || Data->IoStatus.Status == "
                      "STATUS_REPARSE \n"));
  EXPECT_EQ((std::map<std::string, std::size_t>{}), driver_tags());
}

struct rename_row {
  const char* what;
  std::string from;     // under X:
  std::wstring to;      // as the rename names it
  bool replace;
  sim::requester who;
  std::vector<std::uint16_t> kinds;
  NTSTATUS status;
};

TEST_F(Minifilter, RenamesFromInsideTheFolderAreReportedBeforeAndAfter) {
  connect_client();
  write_host("outside/taken.txt", "x");
  // The source path decides, not the target: a rename into the folder is silent. The failing
  // rename is still reported both before and after, and the client's own rename is reported too,
  // although its create (kind 1) is not.
  const std::vector<rename_row> rows = {
      {"inside to outside", "cloud/r.txt", L"\\??\\X:\\outside\\r.txt", false, other_, {1, 11, 12}, STATUS_SUCCESS},
      {"outside to inside", "outside/r.txt", L"\\??\\X:\\cloud\\r2.txt", false, other_, {}, STATUS_SUCCESS},
      {"inside, failing", "cloud/r.txt", L"\\??\\X:\\outside\\taken.txt", false, other_, {1, 11, 12},
       STATUS_OBJECT_NAME_COLLISION},
      {"inside, by the client itself", "cloud/r.txt", L"r3.txt", true, own_, {11, 12}, STATUS_SUCCESS},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row needs its own source file, as a successful rename has moved the one before.
    write_host(row.from, "r");
    client_.answer = [](const message& m) {
      return m.kind == QMMINIFILTER_NOTIFY_PRE_CREATE ? create_reply(0) : std::vector<BYTE>{};
    };
    const std::wstring from = L"X:\\" + win::utf8_to_wide(row.from);
    std::wstring windows_from = from;
    // The table's paths use forward slashes for the host; the request needs backslashes.
    std::replace(windows_from.begin(), windows_from.end(), L'/', L'\\');
    auto outcome = open(windows_from, row.who);
    ASSERT_EQ(STATUS_SUCCESS, outcome.status);
    EXPECT_EQ(row.status, sim::rename(outcome.file, row.to, row.replace, row.who));
    close_file(outcome, row.who);
    auto seen = client_.take();
    std::vector<std::uint16_t> kinds;
    for (const auto& m : seen) kinds.push_back(m.kind);
    EXPECT_EQ(row.kinds, kinds);
    std::u16string source = device_ + u"\\" + u16(win::utf8_to_wide(row.from));
    std::replace(source.begin(), source.end(), u'/', u'\\');
    for (const auto& m : seen) {
      // Create queries have another layout, so the offsets below do not apply to them.
      if (m.kind != QMMINIFILTER_NOTIFY_PRE_SET_INFORMATION && m.kind != QMMINIFILTER_NOTIFY_POST_SET_INFORMATION) continue;
      EXPECT_EQ(4116u, m.payload.size());
      // Both messages carry the old name, even the one sent after the rename has taken effect.
      EXPECT_EQ(source, name_at(m, 12));
      // The flags come after the 12 leading bytes and room for two names of 2050 bytes: 12 + 2050
      // + 2050 = 4112. The second flag tells the message after the rename from the one before it.
      EXPECT_EQ(row.replace ? 1 : 0, m.payload[4112]);
      EXPECT_EQ(m.kind == QMMINIFILTER_NOTIFY_POST_SET_INFORMATION ? 1 : 0, m.payload[4113]);
      EXPECT_EQ(row.who.process_id, u32_at(m, 8));
    }
    // Leftover targets would make a later rename collide. Removing a path that does not exist
    // returns false and does not throw, so each row can clear all the names.
    std::filesystem::remove(root_ + "/x/outside/r.txt");
    std::filesystem::remove(root_ + "/x/cloud/r2.txt");
    std::filesystem::remove(root_ + "/x/cloud/r3.txt");
    std::filesystem::remove(root_ + "/x/" + row.from);
    take_debug_output();
    EXPECT_EQ((std::map<std::string, std::size_t>{}), driver_tags());
  }
}

TEST_F(Minifilter, DirectoryQueriesWaitForTheClientSoItsNewFilesAreListed) {
  connect_client();
  write_host("cloud/one.txt", "1");
  sim::create_request folder;
  folder.name = L"X:\\cloud";
  folder.options = FILE_DIRECTORY_FILE;
  folder.by = other_;
  auto opened = sim::create(folder);
  ASSERT_EQ(STATUS_SUCCESS, opened.status);
  // Runs on the client's thread while the driver waits, so the file exists before the directory is
  // read.
  client_.answer = [this](const message& m) {
    if (m.kind == QMMINIFILTER_NOTIFY_PRE_DIRECTORY_CONTROL) write_host("cloud/two.txt", "2");
    return std::vector<BYTE>{};
  };
  // The folder itself is not inside it: a listing of X:\cloud is not reported, one of its
  // sub-folder is.
  auto listing = sim::query_directory(opened.file, L"*.txt", other_);
  EXPECT_TRUE(client_.take().empty());
  close_file(opened, other_);
  write_host("cloud/sub/one.txt", "1");
  folder.name = L"X:\\cloud\\sub";
  // The answer set above returns no bytes for this open's query, and such a reply lets the open
  // continue.
  opened = sim::create(folder);
  ASSERT_EQ(STATUS_SUCCESS, opened.status);
  // An open of a folder without the directory attribute is asked about like a file's.
  EXPECT_EQ((std::vector<std::uint16_t>{1}), client_.take_kinds());
  client_.answer = [this](const message& m) {
    if (m.kind == QMMINIFILTER_NOTIFY_PRE_DIRECTORY_CONTROL) write_host("cloud/sub/two.txt", "2");
    return std::vector<BYTE>{};
  };
  listing = sim::query_directory(opened.file, L"*.txt", other_);
  auto seen = client_.take();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(QMMINIFILTER_NOTIFY_PRE_DIRECTORY_CONTROL, seen[0].kind);
  EXPECT_EQ(folder_ + u"sub", name_at(seen[0], 12));
  EXPECT_EQ(u"*.txt", name_at(seen[0], 2062));
  // The file was written by the answer to this very query, so finding it proves that the listing
  // waited for the reply.
  EXPECT_NE(listing.names.end(), std::find(listing.names.begin(), listing.names.end(), L"two.txt"));
  // The client's own listing, and a pattern over 2048 bytes, are not reported.
  listing = sim::query_directory(opened.file, L"*.txt", own_);
  // 1025 characters are 2050 bytes, one character over the limit.
  listing = sim::query_directory(opened.file, std::wstring(1025, L'p'), other_);
  EXPECT_TRUE(client_.take().empty());
  EXPECT_TRUE(printed(take_debug_output(), "ERROR: QMMinifilterPreDirectoryControl: Buffer too small \n"));
  close_file(opened, other_);
  EXPECT_EQ((std::map<std::string, std::size_t>{}), driver_tags());
}

TEST_F(Minifilter, CommandsSetTheFoldersAndBadOnesAreRefused) {
  ASSERT_EQ(S_OK, client_.connect());
  std::vector<BYTE> command(12, 0);
  struct row {
    const char* what;
    std::vector<BYTE> bytes;
    HRESULT result;
    const char* text;
  };
  std::vector<BYTE> length_zero(12, 0);
  // Everything else stays zero, so this is a folder command with a path length of 0.
  length_zero[0] = QMMINIFILTER_COMMAND_SET_VIRTUAL_FOLDER;
  std::vector<BYTE> kind_three(12, 0);
  kind_three[0] = 3;
  // Eleven bytes is one short of the 12 that the other two rows pass. A null text leaves the
  // printed output unchecked for that row.
  const std::vector<row> rows = {
      {"11 bytes", std::vector<BYTE>(11, 0), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER),
       "ERROR QMMinifilterMessageNotify: Invalid parameter InputBufferLength \n"},
      {"kind 3", kind_three, HRESULT_FROM_NT(static_cast<NTSTATUS>(0xC0000702)),
       "ERROR QMMinifilterMessageNotify: Unknown message \n"},
      {"length 0", length_zero, S_OK, nullptr},
  };
  ASSERT_EQ(S_OK, client_.command(QMMINIFILTER_COMMAND_SET_VIRTUAL_FOLDER, folder_));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    take_debug_output();
    EXPECT_EQ(r.result, client_.raw(r.bytes));
    if (r.text) { EXPECT_EQ((std::vector<std::string>{r.text}), take_debug_output()); }
  }
  // The folder is still the one set before the length-0 command.
  write_host("cloud/a.txt", "a");
  auto outcome = open(L"X:\\cloud\\a.txt", other_);
  close_file(outcome, other_);
  // The query arrives, so the path is still recognised as inside the folder.
  EXPECT_EQ((std::vector<std::uint16_t>{1}), client_.take_kinds());
  take_debug_output();
  ASSERT_EQ(S_OK, client_.command(QMMINIFILTER_COMMAND_SET_TEMP_FOLDER, folder_));
  const std::string narrow_folder = win::wide_to_utf8(win::utf16_to_wide(folder_));
  // The first line gives the length before the change; it is 0 because this test has not set the
  // temp folder before.
  EXPECT_EQ((std::vector<std::string>{"g_QMTempFolder.Length = 0 \n", "Set QM temp folder: " + narrow_folder + " \n"}),
            take_debug_output());
}

TEST_F(Minifilter, OneClientAtATimeAndDisconnectKeepsTheFolders) {
  connect_client();
  // A second connection while the first is served is refused, and the first stays served.
  scripted_client second;
  EXPECT_EQ(E_ACCESSDENIED, second.connect());
  EXPECT_TRUE(printed(take_debug_output(), "QMMinifilterPortConnect - Access denied \n"));
  write_host("cloud/a.txt", "a");
  client_.answer = [](const message&) { return create_reply(QMMINIFILTER_REPLY_DENY); };
  auto outcome = open(L"X:\\cloud\\a.txt", other_);
  EXPECT_EQ(STATUS_ACCESS_DENIED, outcome.status);
  EXPECT_EQ((std::vector<std::uint16_t>{1}), client_.take_kinds());
  // Gone: its place is free, and the next client is served with the old folders.
  client_.close();
  EXPECT_TRUE(printed_within("QMMinifilterPortDisconnect - OK"));
  outcome = open(L"X:\\cloud\\a.txt", other_);
  // The refusing answer is still set, but with nobody connected the open goes through.
  EXPECT_EQ(STATUS_SUCCESS, outcome.status);
  close_file(outcome, other_);
  second.answer = [](const message&) { return create_reply(QMMINIFILTER_REPLY_DENY); };
  ASSERT_EQ(S_OK, second.connect());
  outcome = open(L"X:\\cloud\\a.txt", other_);
  // The second client sent no folder command, so being asked about this path shows that the
  // folders outlived the first connection.
  EXPECT_EQ(STATUS_ACCESS_DENIED, outcome.status);
  EXPECT_EQ((std::vector<std::uint16_t>{1}), second.take_kinds());
  second.close();
}

TEST_F(Minifilter, OnlyTheRegisteredTrayProgramMayConnect) {
  // Another program registered as the tray: this test program is refused.
  register_tray("/usr/bin/true");
  EXPECT_EQ(E_ACCESSDENIED, client_.connect());
  // No registration at all: nobody.
  HKEY classes = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes", 0, KEY_ALL_ACCESS, &classes));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(classes, L"Quillmere_Tray.Application"));
  RegCloseKey(classes);
  scripted_client again;
  EXPECT_EQ(E_ACCESSDENIED, again.connect());
  EXPECT_TRUE(printed(take_debug_output(), "QMMinifilterPortConnect - Access denied \n"));
  EXPECT_FALSE(printed(take_debug_output(), "QMMinifilterPortConnect - OK"));
}

TEST_F(Minifilter, AProcessOfAnotherAccountIsRefusedThoughItRunsTheTrayProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root to switch to it";
  // Every account reaches the port's socket; the port itself decides.
  ASSERT_EQ(0, ::chmod(root_.c_str(), 0755));
  ASSERT_EQ(0, ::chmod((root_ + "/ports").c_str(), 0755));
  // A copy of this program, which is the registered tray, switched to the account "nobody".
  qm_testing::child_process other([] {
    // Groups and group id are changed before the user id, because after setuid the process no
    // longer has the right to change them. Exit code 90 marks a failed switch, so it cannot pass
    // for a refusal by the port.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::geteuid() != 65534) return 90;
    HANDLE port = nullptr;
    const HRESULT hr = FilterConnectCommunicationPort(k_port, 0, nullptr, 0, nullptr, &port);
    if (SUCCEEDED(hr)) CloseHandle(port);
    char text[16];
    const int size = std::snprintf(text, sizeof(text), "%08x\n", static_cast<unsigned>(hr));
    return ::write(1, text, static_cast<std::size_t>(size)) == size ? 0 : 91;
  });
  // 80070005 is E_ACCESSDENIED as the child printed it. Waiting for its exit as well makes sure
  // the attempt is over before the output is taken.
  EXPECT_EQ("80070005", other.read_line());
  EXPECT_EQ(0, other.wait_exit());
  // The connect routine never heard of it, and the tray's own account is served.
  const auto output = take_debug_output();
  EXPECT_FALSE(printed(output, "QMMinifilterPortConnect - OK"));
  EXPECT_FALSE(printed(output, "QMMinifilterPortConnect - Access denied \n"));
  EXPECT_EQ(S_OK, client_.connect());
}

TEST_F(Minifilter, AClientThatStopsReplyingDelaysAnOpenOnlyByTheTimeOut) {
  connect_client();
  sim::set_send_time_limit(200ms);
  write_host("cloud/a.txt", "a");
  client_.silent = true;
  const auto start = std::chrono::steady_clock::now();
  auto outcome = open(L"X:\\cloud\\a.txt", other_);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(STATUS_SUCCESS, outcome.status);
  // The lower bound shows that the open did wait for the client, the upper one that the limit of
  // 200 ms ended the wait.
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 5s);
  close_file(outcome, other_);
  EXPECT_EQ(1u, client_.take().size());
  const auto lines = take_debug_output();
  // 102 is STATUS_TIMEOUT in hex. It is not an error code in the NT_SUCCESS sense, so the driver
  // has to treat it as a failed send by itself.
  EXPECT_TRUE(printed(lines, "ERROR: QMMinifilterSendMessage: FltSendMessage 102\n"));
  EXPECT_TRUE(printed(lines, "ERROR: FltSendMessage \n"));
  EXPECT_EQ((std::map<std::string, std::size_t>{}), driver_tags());
}

}  // namespace
