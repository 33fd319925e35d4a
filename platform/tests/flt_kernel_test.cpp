// The Filter Manager's kernel side run in user mode, seen through a small test filter: the
// operation table per synthetic request, instances per volume, file names, reparses, stream-handle
// contexts, pool tags, debug output, the registry and process ids, a driver's load and unload, and
// communication ports with a client in another process.
#include <gtest/gtest.h>

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/handle.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "platform/files/dos_devices.h"
#include "platform/files/drives.h"
#include "platform/filter/flt_sim.h"
#include "platform/filter/fltkernel.h"
#include "platform/filter/fltkernel_internal.h"
#include "platform/filter/peer/fltport_peer_lines.h"
#include "testing/process/child_process.h"

using namespace std::chrono_literals;
namespace sim = win::flt::sim;

namespace {

// ---- The test filter ----

struct script {
  // Guards log and setups. note, test_setup and take_log hold it, because requests on several
  // threads can be inside the callbacks together.
  std::mutex lock;
  std::vector<std::string> log;
  // Device types in the order test_setup was offered them, including the ones it then refused.
  std::vector<DEVICE_TYPE> setups;
  // Counts contexts that were destroyed, not calls of FltReleaseContext: a release that leaves
  // another reference standing does not add to it.
  int context_cleanups = 0;
  int unloads = 0;
  int teardown_queries = 0;
  // Per-test behaviour of the create pre-operation; null: go on with the post-operation.
  std::function<FLT_PREOP_CALLBACK_STATUS(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS)> pre_create;
  // Runs after test_post has logged its line, for creates that got as far as a post-operation.
  std::function<void(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS)> post_create;
  // Returns nothing, so a test can look at a cleanup here but test_pre still goes on to the
  // post-operation.
  std::function<void(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS)> pre_cleanup;
};
// Filter callbacks are plain functions with no argument for test data, so they find the running
// test's script through this pointer. SetUp sets it before a filter starts; TearDown clears it
// after the filter is unregistered, so callbacks made while it goes still find a script.
script* g_script = nullptr;
// Non-null means a filter is registered that TearDown has to unregister. Code that unregisters it
// earlier must set this back to null, as the unload routine in test_driver_entry does.
PFLT_FILTER g_filter = nullptr;

void note(std::string line) {
  std::lock_guard guard(g_script->lock);
  g_script->log.push_back(std::move(line));
}

// Gives the word that goes into the log. An operation added to k_operations needs a case here too,
// or its lines read "pre ?" and "post ?".
const char* major_name(UCHAR major) {
  switch (major) {
    case IRP_MJ_CREATE:
      return "create";
    case IRP_MJ_CLEANUP:
      return "cleanup";
    case IRP_MJ_READ:
      return "read";
    case IRP_MJ_WRITE:
      return "write";
    case IRP_MJ_QUERY_INFORMATION:
      return "query";
    case IRP_MJ_SET_INFORMATION:
      return "set";
    case IRP_MJ_DIRECTORY_CONTROL:
      return "directory";
    case IRP_MJ_NETWORK_QUERY_OPEN:
      return "network";
    default:
      return "?";
  }
}

// Serves each operation in k_operations. It logs before any hook runs, so even a create that the
// hook completes leaves its "pre create" line. The context it hands over is built from the major
// code: IRP_MJ_CREATE (0) gives 0x5A00 and IRP_MJ_READ (3) gives 0x5A03, which test_post works out
// again and compares.
FLT_PREOP_CALLBACK_STATUS test_pre(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID* context) {
  note(std::string("pre ") + major_name(data->Iopb->MajorFunction));
  *context = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(0x5A00 + data->Iopb->MajorFunction));
  // The hook's status is returned unchanged, so a test can end the request here with
  // FLT_PREOP_COMPLETE or skip test_post with FLT_PREOP_SUCCESS_NO_CALLBACK.
  if (data->Iopb->MajorFunction == IRP_MJ_CREATE && g_script->pre_create) return g_script->pre_create(data, objects);
  if (data->Iopb->MajorFunction == IRP_MJ_CLEANUP && g_script->pre_cleanup) g_script->pre_cleanup(data, objects);
  // Refusing the fast path sends the caller back with an ordinary create, which is why a network
  // query open is followed by create and cleanup lines in the log.
  if (data->Iopb->MajorFunction == IRP_MJ_NETWORK_QUERY_OPEN) return FLT_PREOP_DISALLOW_FASTIO;
  return FLT_PREOP_SUCCESS_WITH_CALLBACK;
}

FLT_POSTOP_CALLBACK_STATUS test_post(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects, PVOID context,
                                     FLT_POST_OPERATION_FLAGS) {
  // The pre-operation's context reaches its own post-operation.
  EXPECT_EQ(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(0x5A00 + data->Iopb->MajorFunction)), context);
  note(std::string("post ") + major_name(data->Iopb->MajorFunction));
  if (data->Iopb->MajorFunction == IRP_MJ_CREATE && g_script->post_create) g_script->post_create(data, objects);
  return FLT_POSTOP_FINISHED_PROCESSING;
}

// Records the type before deciding, so setups also shows the volumes that get no instance.
NTSTATUS test_setup(PCFLT_RELATED_OBJECTS, FLT_INSTANCE_SETUP_FLAGS, DEVICE_TYPE type, FLT_FILESYSTEM_TYPE) {
  std::lock_guard guard(g_script->lock);
  g_script->setups.push_back(type);
  // Any type but a local disk file system is declined. STATUS_FLT_DO_NOT_ATTACH is the ordinary
  // way to say no and does not make FltStartFiltering fail.
  return type == FILE_DEVICE_DISK_FILE_SYSTEM ? STATUS_SUCCESS : STATUS_FLT_DO_NOT_ATTACH;
}

// Success lets the detach go ahead; the count shows that the filter was asked at all.
NTSTATUS test_query_teardown(PCFLT_RELATED_OBJECTS, FLT_INSTANCE_QUERY_TEARDOWN_FLAGS) {
  ++g_script->teardown_queries;
  return STATUS_SUCCESS;
}

// Counts and agrees, but unregisters nothing itself. That is left to the driver's DriverUnload
// routine or to TearDown.
NTSTATUS test_unload(FLT_FILTER_UNLOAD_FLAGS) {
  ++g_script->unloads;
  return STATUS_SUCCESS;
}

// Runs when the last reference to a context goes. Stream-handle contexts are the one type in
// k_contexts, so another type here would be an error.
void test_context_cleanup(PFLT_CONTEXT, FLT_CONTEXT_TYPE type) {
  EXPECT_EQ(FLT_STREAMHANDLE_CONTEXT, type);
  ++g_script->context_cleanups;
}

// A tag of its own lets a test count live contexts with pool_live_count, apart from names and
// other pool blocks.
constexpr ULONG k_context_tag = win::flt::pool_tag("TfSH");

// The size of 8 must match what the tests pass to FltAllocateContext and the record they store
// there: a four-byte size and four flag bytes. The FLT_CONTEXT_END row ends the list.
const FLT_CONTEXT_REGISTRATION k_contexts[] = {
    {FLT_STREAMHANDLE_CONTEXT, 0, test_context_cleanup, 8, k_context_tag, nullptr, nullptr, nullptr},
    {FLT_CONTEXT_END, 0, nullptr, 0, 0, nullptr, nullptr, nullptr}};

// The IRP_MJ_OPERATION_END row ends the table and must stay last. Where the post-operation is
// null, test_pre may still answer FLT_PREOP_SUCCESS_WITH_CALLBACK; there is simply nothing to
// call.
const FLT_OPERATION_REGISTRATION k_operations[] = {
    {IRP_MJ_CREATE, 0, test_pre, test_post, nullptr},
    {IRP_MJ_CLEANUP, 0, test_pre, test_post, nullptr},
    {IRP_MJ_WRITE, 0, test_pre, test_post, nullptr},
    {IRP_MJ_READ, 0, test_pre, test_post, nullptr},
    {IRP_MJ_QUERY_INFORMATION, 0, test_pre, nullptr, nullptr},
    {IRP_MJ_SET_INFORMATION, 0, test_pre, test_post, nullptr},
    {IRP_MJ_DIRECTORY_CONTROL, 0, test_pre, test_post, nullptr},
    {IRP_MJ_NETWORK_QUERY_OPEN, 0, test_pre, nullptr, nullptr},
    {IRP_MJ_OPERATION_END, 0, nullptr, nullptr, nullptr}};

// Shared by start_filter and test_driver_entry. The initializers are positional, so the unload,
// setup and query-teardown callbacks must keep this order; the null entries are optional
// callbacks.
const FLT_REGISTRATION k_registration = {sizeof(FLT_REGISTRATION), FLT_REGISTRATION_VERSION, 0, k_contexts,
                                         k_operations, test_unload, test_setup, test_query_teardown,
                                         nullptr, nullptr, nullptr, nullptr, nullptr};

// wchar_t has four bytes on Linux while kernel strings hold 16-bit units, so text has to be
// converted rather than cast on its way in and out.
std::u16string u16(std::wstring_view text) { return win::wide_to_utf16(text); }
std::string narrow(std::u16string_view text) { return win::wide_to_utf8(win::utf16_to_wide(text)); }
// Length counts bytes, hence the division by two. The text need not end in a null, so the length
// decides where it stops. A null string or a null buffer gives an empty result.
std::string narrow(PCUNICODE_STRING text) {
  return text && text->Buffer ? narrow(std::u16string_view(text->Buffer, text->Length / 2)) : std::string();
}

std::wstring device_of(const wchar_t* letter) {
  wchar_t buffer[64];
  EXPECT_NE(0u, QueryDosDeviceW(letter, buffer, 64));
  return buffer;
}

// gtest builds a new fixture for each test, so script_ starts empty every time. What outlives a
// fixture, such as the drive table, the debug output, the environment and the globals, is reset by
// SetUp and TearDown.
class FltKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-fltkernel-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    // mkdtemp has by now replaced the X's in pattern with the real suffix, so the copy must come
    // after the call.
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/x/dir");
    std::filesystem::create_directories(root_ + "/share");
    // QUILLMERE_FLTMGR_DIR names this directory from the next statement on. It has to be set
    // before a test creates a port or starts a client process, so that both ends use the same
    // place.
    std::filesystem::create_directories(root_ + "/ports");
    ::setenv("QUILLMERE_FLTMGR_DIR", (root_ + "/ports").c_str(), 1);
    // Drops mappings left from before, because the instance test expects exactly C:, X: and the
    // share.
    win::reset_drives();
    x_ = std::make_unique<win::scoped_drive>(L"X:", root_ + "/x");
    share_ = std::make_unique<win::scoped_drive>(L"\\\\srv\\share", root_ + "/share");
    g_script = &script_;
    // Tests compare the whole captured output, so lines from an earlier test must not be in it.
    win::flt::clear_debug_output();
  }

  void TearDown() override {
    // Unregistering comes first, while g_script still points at script_ and the drives are still
    // mapped.
    if (g_filter) FltUnregisterFilter(g_filter);
    g_filter = nullptr;
    g_script = nullptr;
    x_.reset();
    share_.reset();
    win::reset_drives();
    ::unsetenv("QUILLMERE_FLTMGR_DIR");
    // Passing an error code keeps a failed removal from throwing out of TearDown; the result
    // itself does not matter.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    // Every pool block the test and the stand-in took is back.
    EXPECT_EQ((std::map<std::string, std::size_t>{}), win::flt::pool_live_tags());
  }

  // Registering alone attaches nothing; FltStartFiltering sets up the instances. Drives a test
  // wants attached from the start must therefore be mapped before this call.
  void start_filter() {
    ASSERT_EQ(STATUS_SUCCESS, FltRegisterFilter(nullptr, &k_registration, &g_filter));
    ASSERT_EQ(STATUS_SUCCESS, FltStartFiltering(g_filter));
  }

  // Writes through the host file system and not through the simulator, so the filter sees no
  // request and the log stays as it was. The directory must already exist; SetUp makes x/dir.
  void write_host(const std::string& relative, const std::string& text) {
    std::ofstream(root_ + "/x/" + relative) << text;
  }
  // Empties the log as it returns it, so the next call shows what happened since this one.
  std::vector<std::string> take_log() {
    std::lock_guard guard(script_.lock);
    return std::exchange(script_.log, {});
  }

  std::string root_;
  // Held by pointer so that TearDown can drop the mappings at a chosen point, before the drive
  // table is reset and the directories go.
  std::unique_ptr<win::scoped_drive> x_, share_;
  script script_;
  // Thread id first, then process id, as the test of the requester's ids shows: a request by {77,
  // 88} reports thread 77 and process 88.
  const sim::requester by_{101, 202};
};

TEST_F(FltKernel, TheOperationTableRunsInOrderForEachRequest) {
  start_filter();
  sim::create_request create;
  create.name = L"X:\\dir\\file.txt";
  // DELETE is there for the rename further down, which needs that right on the handle.
  create.desired_access = GENERIC_READ | GENERIC_WRITE | DELETE;
  create.disposition = FILE_CREATE;
  create.options = FILE_NON_DIRECTORY_FILE;
  create.by = by_;
  auto made = sim::create(create);
  ASSERT_EQ(STATUS_SUCCESS, made.status);
  EXPECT_EQ(FILE_CREATED, made.information);
  EXPECT_EQ(device_of(L"X:") + L"\\dir\\file.txt", made.name);
  EXPECT_EQ(STATUS_SUCCESS, sim::write(made.file, 0, {'a', 'b', 'c'}, by_));
  // Asks for ten bytes from offset 1 of a three-byte file: the two that are there come back, and a
  // short read counts as success.
  auto read = sim::read(made.file, 1, 10, by_);
  EXPECT_EQ(STATUS_SUCCESS, read.status);
  EXPECT_EQ((std::vector<BYTE>{'b', 'c'}), read.bytes);
  auto standard = sim::query_standard_information(made.file, by_);
  EXPECT_EQ(3, standard.information.EndOfFile.QuadPart);
  // A bare new name keeps the file in its directory, so dir\file.txt becomes dir\moved.txt.
  EXPECT_EQ(STATUS_SUCCESS, sim::rename(made.file, L"moved.txt", false, by_));
  EXPECT_TRUE(std::filesystem::exists(root_ + "/x/dir/moved.txt"));

  sim::create_request folder;
  folder.name = L"X:\\dir";
  folder.options = FILE_DIRECTORY_FILE;
  folder.by = by_;
  auto opened = sim::create(folder);
  ASSERT_EQ(STATUS_SUCCESS, opened.status);
  auto listing = sim::query_directory(opened.file, L"*.txt", by_);
  EXPECT_EQ(STATUS_SUCCESS, listing.status);
  EXPECT_EQ(std::vector<std::wstring>{L"moved.txt"}, listing.names);
  EXPECT_EQ(STATUS_SUCCESS, sim::cleanup(opened.file, by_));
  EXPECT_EQ(STATUS_SUCCESS, sim::cleanup(made.file, by_));
  // cleanup sets the caller's file pointer to null, so a closed file cannot be used again by
  // mistake.
  EXPECT_EQ(nullptr, made.file);

  // Query information has no post-operation in the table, so none runs.
  EXPECT_EQ((std::vector<std::string>{"pre create", "post create", "pre write", "post write", "pre read", "post read",
                                      "pre query", "pre set", "post set", "pre create", "post create", "pre directory",
                                      "post directory", "pre cleanup", "post cleanup", "pre cleanup", "post cleanup"}),
            take_log());
}

TEST_F(FltKernel, InstancesAttachToDisksAndNotToShares) {
  start_filter();
  // C:, X:, then the share, as the drive table lists them.
  EXPECT_EQ((std::vector<DEVICE_TYPE>{FILE_DEVICE_DISK_FILE_SYSTEM, FILE_DEVICE_DISK_FILE_SYSTEM,
                                      FILE_DEVICE_NETWORK_FILE_SYSTEM}),
            script_.setups);
  // The share was offered to test_setup but refused, so it is in setups and not among the attached
  // volumes.
  EXPECT_EQ((std::vector<std::wstring>{device_of(L"C:"), device_of(L"X:")}), win::flt::attached_volumes());

  // A request on the share passes no filter; one on a drive mapped after the start gets its
  // instance then.
  std::ofstream(root_ + "/share/s.txt") << "s";
  sim::create_request create;
  create.name = L"\\\\srv\\share\\s.txt";
  create.by = by_;
  auto on_share = sim::create(create);
  ASSERT_EQ(STATUS_SUCCESS, on_share.status);
  EXPECT_EQ(L"\\Device\\Mup\\srv\\share\\s.txt", on_share.name);
  sim::cleanup(on_share.file, by_);
  EXPECT_TRUE(take_log().empty());
  // Y: uses the same host directory as the share. What counts is how it is mapped: under a drive
  // letter it is a disk volume, and test_setup accepts it.
  win::scoped_drive late(L"Y:", root_ + "/share");
  create.name = L"Y:\\s.txt";
  auto on_late = sim::create(create);
  ASSERT_EQ(STATUS_SUCCESS, on_late.status);
  sim::cleanup(on_late.file, by_);
  // The lines before and after the create, and those before and after the cleanup. The setup count
  // below is the three from the start plus Y:.
  EXPECT_EQ(4u, take_log().size());
  EXPECT_EQ(4u, script_.setups.size());

  // A detach asks the filter first; afterwards the volume's requests pass by.
  EXPECT_EQ(STATUS_SUCCESS, sim::detach(device_of(L"Y:")));
  EXPECT_EQ(1, script_.teardown_queries);
  // The volume stays detached: this create does not set up a new instance as the first request on
  // Y: did.
  on_late = sim::create(create);
  sim::cleanup(on_late.file, by_);
  EXPECT_TRUE(take_log().empty());
}

TEST_F(FltKernel, NamesAgreeWithTheDosDevicesAndFallBackToNormalized) {
  // D: to W: make X: a two-digit volume beside the one-digit ones.
  std::vector<std::unique_ptr<win::scoped_drive>> more;
  // C: is volume 1, the twenty letters D: to W: are 2 to 21, and X: is 22. SetUp mapped X: before
  // them, so the numbers follow the letters and not the order of mapping.
  for (wchar_t letter = L'D'; letter <= L'W'; ++letter)
    more.push_back(std::make_unique<win::scoped_drive>(std::wstring(1, letter) + L":", root_ + "/share"));
  start_filter();
  struct seen {
    NTSTATUS status = 0;
    FLT_FILE_NAME_OPTIONS format = 0;
    std::string name, volume, parent, final_component, extension;
  };
  std::vector<seen> names;
  script_.pre_create = [&](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS) {
    // The driver's way: the opened name, else the normalized one.
    PFLT_FILE_NAME_INFORMATION info = nullptr;
    seen s;
    // In the first create this succeeds; in the second it is made to fail so that the normalized
    // query below answers; in the third both fail and the status of the last one is kept.
    s.status = FltGetFileNameInformation(data, FLT_FILE_NAME_OPENED | FLT_FILE_NAME_QUERY_ALWAYS_ALLOW_CACHE_LOOKUP, &info);
    if (!NT_SUCCESS(s.status))
      s.status = FltGetFileNameInformation(data, FLT_FILE_NAME_NORMALIZED | FLT_FILE_NAME_QUERY_ALWAYS_ALLOW_CACHE_LOOKUP,
                                           &info);
    if (NT_SUCCESS(s.status)) {
      // The volume, parent, final component and extension are filled in by this call, so it must
      // come before they are read.
      EXPECT_EQ(STATUS_SUCCESS, FltParseFileNameInformation(info));
      s.format = info->Format;
      s.name = narrow(&info->Name);
      s.volume = narrow(&info->Volume);
      s.parent = narrow(&info->ParentDir);
      s.final_component = narrow(&info->FinalComponent);
      s.extension = narrow(&info->Extension);
      // The strings in info are views into its own memory. narrow has copied them by now, which
      // makes the release possible.
      FltReleaseFileNameInformation(info);
    }
    names.push_back(s);
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  };
  write_host("dir/report.v1.txt", "r");
  sim::create_request create;
  create.name = L"X:\\dir\\report.v1.txt";
  create.by = by_;
  // Read after the other drives are mapped, since they change the number of X:.
  const std::string volume = win::wide_to_utf8(device_of(L"X:"));
  ASSERT_EQ("\\Device\\HarddiskVolume22", volume);

  auto first = sim::create(create);
  sim::cleanup(first.file, by_);
  // An injected failure lasts until it is replaced: the third create relies on the opened query
  // still failing when the normalized one is added.
  sim::fail_name_queries(FLT_FILE_NAME_OPENED, STATUS_OBJECT_NAME_INVALID);
  auto second = sim::create(create);
  sim::cleanup(second.file, by_);
  sim::fail_name_queries(FLT_FILE_NAME_NORMALIZED, STATUS_OBJECT_NAME_INVALID);
  auto third = sim::create(create);
  sim::cleanup(third.file, by_);
  // STATUS_SUCCESS takes the injected failures away again, so later name queries are answered
  // normally.
  sim::fail_name_queries(FLT_FILE_NAME_OPENED, STATUS_SUCCESS);
  sim::fail_name_queries(FLT_FILE_NAME_NORMALIZED, STATUS_SUCCESS);

  ASSERT_EQ(3u, names.size());
  EXPECT_EQ(FLT_FILE_NAME_OPENED, names[0].format);
  EXPECT_EQ(FLT_FILE_NAME_NORMALIZED, names[1].format);
  for (int i : {0, 1}) {
    EXPECT_EQ(volume + "\\dir\\report.v1.txt", names[i].name);
    EXPECT_EQ(volume, names[i].volume);
    // The parent keeps the backslash at both ends, so volume, parent and final component joined
    // give the full name. The extension starts after the last dot, without the dot:
    // "report.v1.txt" gives "txt".
    EXPECT_EQ("\\dir\\", names[i].parent);
    EXPECT_EQ("report.v1.txt", names[i].final_component);
    EXPECT_EQ("txt", names[i].extension);
  }
  EXPECT_EQ(STATUS_OBJECT_NAME_INVALID, names[2].status);
}

// A host serves several programs' threads at once: while one request looks its volume up, others
// are asking for their names, reading their volumes and opening through their drives. Each gets
// its own file's name and bytes. (A volume's fields rewritten by every look-up, as they once were,
// race with those readers; ThreadSanitizer builds report it here.)
TEST_F(FltKernel, RequestsOnSeveralThreadsAtOnceEachGetTheirOwnNamesAndFiles) {
  start_filter();
  constexpr int k_threads = 4;
  constexpr int k_rounds = 25;
  // Each file has its own length, t + 1 bytes, so a read that lands in another thread's file shows
  // up in the size alone. File t2.txt, for example, holds three.
  for (int t = 0; t < k_threads; ++t) write_host("dir/t" + std::to_string(t) + ".txt", std::string(t + 1, 'x'));
  // The hook runs for requests of all the threads, so the shared map needs a lock.
  std::mutex names_lock;
  std::map<std::string, int> names;  // as the filter saw them, with their counts
  script_.pre_create = [&](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS) {
    PFLT_FILE_NAME_INFORMATION info = nullptr;
    if (NT_SUCCESS(FltGetFileNameInformation(data, FLT_FILE_NAME_NORMALIZED, &info))) {
      std::lock_guard guard(names_lock);
      ++names[narrow(&info->Name)];
      FltReleaseFileNameInformation(info);
    }
    return FLT_PREOP_SUCCESS_WITH_CALLBACK;
  };
  const std::wstring volume = device_of(L"X:");
  std::vector<std::thread> threads;
  // One list per thread, so the threads can add to them without a lock; they are read after the
  // joins.
  std::vector<std::string> failures[k_threads];
  for (int t = 0; t < k_threads; ++t)
    threads.emplace_back([&, t] {
      const std::wstring file = L"\\dir\\t" + std::to_wstring(t) + L".txt";
      sim::create_request create;
      create.name = L"X:" + file;
      // The requests come from different thread ids, 300 to 303, of one process.
      create.by = {static_cast<std::uint32_t>(300 + t), 202};
      for (int round = 0; round < k_rounds; ++round) {
        auto made = sim::create(create);
        if (made.status != STATUS_SUCCESS || made.name != volume + file) {
          failures[t].push_back(std::to_string(made.status) + " " + win::wide_to_utf8(made.name));
          continue;
        }
        const auto read = sim::read(made.file, 0, 10, create.by);
        // Ten bytes is more than any of the files holds, so the size that comes back is the size
        // of the file.
        if (read.bytes.size() != static_cast<std::size_t>(t + 1)) failures[t].push_back("read " + std::to_string(read.bytes.size()));
        sim::cleanup(made.file, create.by);
      }
    });
  for (auto& thread : threads) thread.join();
  std::map<std::string, int> expected;
  for (int t = 0; t < k_threads; ++t) {
    EXPECT_TRUE(failures[t].empty()) << t << ": " << ::testing::PrintToString(failures[t]);
    expected[win::wide_to_utf8(volume) + "\\dir\\t" + std::to_string(t) + ".txt"] = k_rounds;
  }
  // Comparing whole maps catches a missing name, an extra one and a wrong count alike: four names,
  // each seen 25 times.
  EXPECT_EQ(expected, names);
}

TEST_F(FltKernel, AReparseComesBackAsAFreshCreateAndEndlessOnesFail) {
  start_filter();
  write_host("dir/a.txt", "a");
  write_host("dir/b.txt", "bb");
  // A reparse target is a full device path, while the file object's own name starts after the
  // volume.
  const std::u16string target = u16(device_of(L"X:")) + u"\\dir\\b.txt";
  // How many creates in a row the hook answers with a reparse; rounds counts the pre-creates it
  // has seen.
  int rounds_wanted = 1;
  int rounds = 0;
  std::vector<std::string> seen_names;
  script_.pre_create = [&](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects) {
    // The name is relative to the volume. On the second pass the device part of the target has
    // been resolved away, which leaves \dir\b.txt.
    seen_names.push_back(narrow(&objects->FileObject->FileName));
    // With rounds_wanted at 1, the first create compares 0 and reparses; the second compares 1 and
    // goes on, leaving rounds at 2.
    if (rounds++ >= rounds_wanted) return FLT_PREOP_SUCCESS_WITH_CALLBACK;
    // The driver's way: the file object's name buffer replaced by a new one.
    ExFreePool(objects->FileObject->FileName.Buffer);
    // The new buffer must come from the pool too, because the file object takes it over and it is
    // freed as pool memory. One extra character holds the terminator, which MaximumLength counts
    // and Length does not.
    auto* buffer = static_cast<char16_t*>(ExAllocatePool(NonPagedPool, (target.size() + 1) * 2));
    std::memcpy(buffer, target.c_str(), (target.size() + 1) * 2);
    objects->FileObject->FileName = {static_cast<USHORT>(target.size() * 2), static_cast<USHORT>(target.size() * 2 + 2),
                                     buffer};
    // STATUS_REPARSE with IO_REPARSE, returned with FLT_PREOP_COMPLETE, ends this create and asks
    // for the new name to be opened instead.
    data->IoStatus.Status = STATUS_REPARSE;
    data->IoStatus.Information = IO_REPARSE;
    FltSetCallbackDataDirty(data);
    return FLT_PREOP_COMPLETE;
  };
  sim::create_request create;
  create.name = L"X:\\dir\\a.txt";
  create.by = by_;
  auto once = sim::create(create);
  ASSERT_EQ(STATUS_SUCCESS, once.status);
  EXPECT_EQ(1u, once.reparses);
  EXPECT_EQ(device_of(L"X:") + L"\\dir\\b.txt", once.name);
  EXPECT_EQ((std::vector<std::string>{"\\dir\\a.txt", "\\dir\\b.txt"}), seen_names);
  // Two bytes are the contents of b.txt; a.txt has one.
  EXPECT_EQ(2u, sim::read(once.file, 0, 10, by_).bytes.size());
  sim::cleanup(once.file, by_);
  // The first create has no post line, since its pre-operation completed it.
  EXPECT_EQ((std::vector<std::string>{"pre create", "pre create", "post create", "pre read", "post read", "pre cleanup",
                                      "post cleanup"}),
            take_log());

  // 32 reparses are followed; the 33rd is a failure, not a loop.
  struct {
    int reparses;
    NTSTATUS status;
    // The first create plus at most 32 that follow a reparse. With 32 wanted, the 33rd pre-create
    // lets the file open; with 33 or 1000 it asks once more, and the request fails without a 34th.
    int pre_creates;
  } cases[] = {{32, STATUS_SUCCESS, 33}, {33, STATUS_REPARSE_POINT_NOT_RESOLVED, 33}, {1000, STATUS_REPARSE_POINT_NOT_RESOLVED, 33}};
  for (const auto& c : cases) {
    // The hook captured these variables by reference, so resetting them starts the next case
    // afresh.
    rounds = 0;
    rounds_wanted = c.reparses;
    auto outcome = sim::create(create);
    EXPECT_EQ(c.status, outcome.status) << c.reparses;
    EXPECT_EQ(c.pre_creates, rounds) << c.reparses;
    if (outcome.file) sim::cleanup(outcome.file, by_);
  }
}

TEST_F(FltKernel, StreamHandleContextsLiveAsLongAsTheHandle) {
  start_filter();
  // Eight bytes, the size registered in k_contexts. The first flag byte tells the contexts apart.
  struct record {
    ULONG size;
    UCHAR flags[4];
  };
  std::vector<std::string> read_back;
  script_.post_create = [&](PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS objects) {
    // A first context, then a second that replaces it; the replaced one comes back to be released.
    for (UCHAR value : {1, 2}) {
      PFLT_CONTEXT context = nullptr;
      ASSERT_EQ(STATUS_SUCCESS, FltAllocateContext(objects->Filter, FLT_STREAMHANDLE_CONTEXT, 8, PagedPool, &context));
      *static_cast<record*>(context) = {8, {value, 0, 0, 0}};
      PFLT_CONTEXT old = nullptr;
      // Once set, the context is held by the handle as well, so the release below gives up the
      // reference from the allocation and leaves the context alive.
      ASSERT_EQ(STATUS_SUCCESS, FltSetStreamHandleContext(objects->Instance, objects->FileObject,
                                                          FLT_SET_CONTEXT_REPLACE_IF_EXISTS, context, &old));
      FltReleaseContext(context);
      // Null on the first pass, when there was nothing to replace. On the second it is the context
      // with value 1, and the reference that comes with it is ours to release.
      if (old) {
        EXPECT_EQ(1, static_cast<record*>(old)->flags[0]);
        FltReleaseContext(old);
      }
    }
    PFLT_CONTEXT other = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, FltAllocateContext(objects->Filter, FLT_STREAMHANDLE_CONTEXT, 8, PagedPool, &other));
    EXPECT_EQ(STATUS_FLT_CONTEXT_ALREADY_DEFINED,
              FltSetStreamHandleContext(objects->Instance, objects->FileObject, FLT_SET_CONTEXT_KEEP_IF_EXISTS, other, nullptr));
    // This context was refused and nothing else holds it, so the release destroys it and runs
    // test_context_cleanup.
    FltReleaseContext(other);
  };
  script_.pre_cleanup = [&](PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS objects) {
    PFLT_CONTEXT context = nullptr;
    // A successful get adds a reference, which the release below gives back; keeping it would
    // leave the context alive after the handle.
    NTSTATUS status = FltGetStreamHandleContext(objects->Instance, objects->FileObject, &context);
    read_back.push_back(NT_SUCCESS(status) ? std::to_string(static_cast<record*>(context)->flags[0]) : "none");
    if (context) FltReleaseContext(context);
  };
  write_host("dir/t.txt", "t");
  sim::create_request create;
  create.name = L"X:\\dir\\t.txt";
  create.by = by_;
  auto tracked = sim::create(create);
  ASSERT_EQ(STATUS_SUCCESS, tracked.status);
  // The replaced and the refused contexts are gone; the one set lives on with the handle.
  EXPECT_EQ(2, script_.context_cleanups);
  EXPECT_EQ(1u, win::flt::pool_live_count(k_context_tag));
  // The second open of the same file sets no context. Finding "none" there while the first handle
  // still has its own shows that contexts belong to the handle and not to the file.
  script_.post_create = nullptr;
  auto plain = sim::create(create);
  sim::cleanup(plain.file, by_);
  sim::cleanup(tracked.file, by_);
  EXPECT_EQ((std::vector<std::string>{"none", "2"}), read_back);
  // The third is the context with value 2, destroyed by the cleanup of its handle.
  EXPECT_EQ(3, script_.context_cleanups);
  EXPECT_EQ(0u, win::flt::pool_live_count(k_context_tag));
}

TEST_F(FltKernel, DriveLettersLinkToTheirVolumesAndProcessesNameTheirPrograms) {
  struct row {
    const char16_t* link;
    NTSTATUS status;
  };
  const std::u16string x = u16(device_of(L"X:"));
  // The second row uses the other directory name and a small letter, which OBJ_CASE_INSENSITIVE
  // allows. Q: is not mapped, and a path below a drive is not itself a link.
  for (const row& r : {row{u"\\??\\X:", STATUS_SUCCESS}, row{u"\\GLOBAL??\\x:", STATUS_SUCCESS},
                       row{u"\\??\\Q:", STATUS_OBJECT_NAME_NOT_FOUND}, row{u"\\??\\X:\\dir", STATUS_OBJECT_NAME_NOT_FOUND}}) {
    SCOPED_TRACE(narrow(std::u16string_view(r.link)));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, r.link);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE link = nullptr;
    ASSERT_EQ(r.status, ZwOpenSymbolicLinkObject(&link, 0, &attributes));
    if (!NT_SUCCESS(r.status)) continue;
    // Eight bytes, too few for any device name here. The query must then fail and still report the
    // size it needs, in bytes and without a terminator.
    char16_t small[4];
    UNICODE_STRING target{0, sizeof(small), small};
    ULONG needed = 0;
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, ZwQuerySymbolicLinkObject(link, &target, &needed));
    EXPECT_EQ(x.size() * 2, needed);
    char16_t buffer[64];
    target = {0, sizeof(buffer), buffer};
    ASSERT_EQ(STATUS_SUCCESS, ZwQuerySymbolicLinkObject(link, &target, nullptr));
    // Built from Length, since the target is not promised to end in a null.
    EXPECT_EQ(x, std::u16string(buffer, target.Length / 2));
    EXPECT_EQ(STATUS_SUCCESS, ZwClose(link));
  }
  // This program, as a device name; a process that is gone has none.
  PUNICODE_STRING image = nullptr;
  ASSERT_EQ(STATUS_SUCCESS, SeLocateProcessImageName(PsGetCurrentProcess(), &image));
  const std::wstring program = win::from_host_path(std::filesystem::read_symlink("/proc/self/exe").string()).wstring();
  // The expected name is the program's path with its drive letter and colon, the first two
  // characters, replaced by the device behind them.
  EXPECT_EQ(narrow(u16(device_of(program.substr(0, 2).c_str()) + program.substr(2))), narrow(image));
  // The name was allocated for the caller, who must free it; TearDown's pool check would report it
  // otherwise.
  ExFreePool(image);
  qm_testing::child_process gone([] { return 0; });
  // Waiting makes sure the process has ended before its id is looked up.
  gone.wait_exit();
  EXPECT_EQ(STATUS_NOT_FOUND,
            SeLocateProcessImageName(win::flt::detail::process_object(static_cast<std::uint32_t>(gone.pid())), &image));
}

TEST_F(FltKernel, PoolTagsCountLiveBlocks) {
  const ULONG tag = win::flt::pool_tag("Leak");
  void* first = ExAllocatePoolWithTag(NonPagedPool, 16, tag);
  // A block of size zero is still a block: it counts and has to be freed.
  void* second = ExAllocatePoolWithTag(PagedPool, 0, tag);
  // Blocks allocated without a tag are counted under "None".
  void* untagged = ExAllocatePool(NonPagedPool, 4);
  EXPECT_EQ(2u, win::flt::pool_live_count(tag));
  EXPECT_EQ((std::map<std::string, std::size_t>{{"Leak", 2}, {"None", 1}}), win::flt::pool_live_tags());
  ExFreePoolWithTag(first, tag);
  // Freeing without naming a tag works for a tagged block and still lowers that tag's count.
  ExFreePool(second);
  ExFreePool(untagged);
  EXPECT_EQ(0u, win::flt::pool_live_count(tag));
  // Freeing with another tag stops the process, as the kernel stops the machine.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  void* block = ExAllocatePoolWithTag(NonPagedPool, 8, tag);
  EXPECT_DEATH(ExFreePoolWithTag(block, win::flt::pool_tag("Othr")), "another tag");
  // EXPECT_DEATH ran the wrong free in a child process, so the block is still allocated here.
  ExFreePoolWithTag(block, tag);
}

TEST_F(FltKernel, DebugOutputIsCapturedWithItsArgumentsFormatted) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Quillmere_minifilterPort");
  // Expected lines in the order of the DbgPrint calls below; the two are matched by position, so a
  // new call needs its row in the same place.
  struct {
    std::string expected;
  } cases[] = {{"Creating communication port with name \\Quillmere_minifilterPort \n"},
               {"Port Name = \\Device\\é\n"},
               {"FltRegisterFilter - C000000D \n"},
               {"status 00000104 / C01C000F / 0\n"},
               {"g_QMVirtualFolder.Length = 4608 \n"},
               {"ws x\\y, s narrow, c !, d -5, x ff, 64 1234567890123\n"}};
  DbgPrint("Creating communication port with name %wZ \n", &name);
  // In a narrow format string %S takes a wide string, here of 16-bit units, and the output is
  // UTF-8.
  DbgPrint("Port Name = %S\n", u"\\Device\\é");
  DbgPrint("FltRegisterFilter - %.8X \n", STATUS_INVALID_PARAMETER);
  // %.8X pads to eight digits, so 0x104 prints as 00000104; plain %X adds no zeros.
  DbgPrint("status %.8X / %X / %u\n", STATUS_REPARSE, STATUS_FLT_DO_NOT_ATTACH, 0u);
  DbgPrint("g_QMVirtualFolder.Length = %u \n", 4608u);
  // %I64u is the Microsoft form for a 64-bit number, and %ws takes a wide string.
  DbgPrint("ws %ws, s %s, c %c, d %d, x %x, 64 %I64u\n", u"x\\y", "narrow", '!', -5, 255u, 1234567890123ull);
  auto output = win::flt::debug_output();
  // One entry per call, with its newline kept.
  ASSERT_EQ(std::size(cases), output.size());
  for (std::size_t i = 0; i < output.size(); ++i) EXPECT_EQ(cases[i].expected, output[i]);
}

TEST_F(FltKernel, StringsCompareThroughTheCaseTableAndIdsComeFromTheRequester) {
  struct {
    const char16_t* a;
    const char16_t* b;
    bool insensitive;
    // Only the sign is compared, as the size of the result carries no promise. Case-sensitively
    // "\Device" sorts before "\device" because D (0x44) is below d (0x64), and "abc" sorts before
    // "abcd" because it is a prefix.
    int sign;
  } cases[] = {{u"\\Device\\HarddiskVolume2\\Sa\\", u"\\device\\harddiskvolume2\\sa\\", true, 0},
               {u"\\Device\\HarddiskVolume2\\Sa\\", u"\\device\\harddiskvolume2\\sa\\", false, -1},
               {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true, 0},
               {u"abc", u"abcd", true, -1},
               {u"b", u"A", true, 1}};
  for (const auto& c : cases) {
    UNICODE_STRING a, b;
    RtlInitUnicodeString(&a, c.a);
    RtlInitUnicodeString(&b, c.b);
    LONG result = RtlCompareUnicodeString(&a, &b, c.insensitive);
    // Reduces the result to -1, 0 or 1: a result of -32 gives 0 - 1, which is -1.
    EXPECT_EQ(c.sign, (result > 0) - (result < 0)) << narrow(c.a) << " " << narrow(c.b);
  }

  start_filter();
  std::vector<ULONG_PTR> ids;
  script_.pre_create = [&](PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS) {
    ids.push_back(reinterpret_cast<ULONG_PTR>(PsGetThreadId(data->Thread)));
    ids.push_back(reinterpret_cast<ULONG_PTR>(PsGetProcessId(IoThreadToProcess(data->Thread))));
    // Inside a callback the current process is the requester's, so this is 88 again and not the id
    // of the test program.
    ids.push_back(reinterpret_cast<ULONG_PTR>(PsGetProcessId(PsGetCurrentProcess())));
    // One object per process, so drivers may compare the pointers.
    EXPECT_EQ(IoThreadToProcess(data->Thread), PsGetCurrentProcess());
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  };
  write_host("dir/i.txt", "i");
  sim::create_request create;
  create.name = L"X:\\dir\\i.txt";
  create.by = {77, 88};
  auto opened = sim::create(create);
  sim::cleanup(opened.file, by_);
  EXPECT_EQ((std::vector<ULONG_PTR>{77, 88, 88}), ids);
  // Outside a callback there is no requester, and the current process is the real one.
  EXPECT_EQ(static_cast<ULONG_PTR>(::getpid()), reinterpret_cast<ULONG_PTR>(PsGetProcessId(PsGetCurrentProcess())));
}

TEST_F(FltKernel, ANetworkQueryOpenComesAgainAsACreate) {
  start_filter();
  write_host("dir/q.txt", "q");
  // The wanted order is the refused query first, then a whole create and cleanup that carry the
  // answer. The query has no post line, as its row in k_operations has no post-operation.
  auto outcome = sim::network_query_open(L"X:\\dir\\q.txt", by_);
  EXPECT_EQ(STATUS_SUCCESS, outcome.status);
  EXPECT_TRUE(outcome.as_create);
  EXPECT_EQ(0u, outcome.attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ((std::vector<std::string>{"pre network", "pre create", "post create", "pre cleanup", "post cleanup"}),
            take_log());
}

// ---- A driver's load and unload, over the registry ----

UNICODE_STRING g_port_name{};
// Set by test_driver_entry and closed by its unload routine, which has no argument to carry it.
PFLT_PORT g_server = nullptr;

// Goes through what a driver does at load: read the port name from its service key, register the
// filter, set the unload routine, create the port, start filtering. A failed step returns its
// status, which sim::load passes on to the test.
NTSTATUS test_driver_entry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, registry_path, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key = nullptr;
  NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING value;
  RtlInitUnicodeString(&value, u"QMMinifilterPort");
  ULONG size = 0;
  // The size first, with no buffer.
  status = ZwQueryValueKey(key, &value, KeyValuePartialInformation, nullptr, 0, &size);
  // STATUS_BUFFER_TOO_SMALL is the expected answer, with size filled in. Other failures end the
  // load, such as STATUS_OBJECT_NAME_NOT_FOUND for a key without the value; the key is closed
  // first.
  if (!NT_SUCCESS(status) && status != STATUS_BUFFER_TOO_SMALL) {
    ZwClose(key);
    return status;
  }
  auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, size, win::flt::pool_tag("Test")));
  status = ZwQueryValueKey(key, &value, KeyValuePartialInformation, info, size, &size);
  ZwClose(key);
  if (NT_SUCCESS(status)) {
    EXPECT_EQ(static_cast<ULONG>(REG_SZ), info->Type);
    DbgPrint("Port Name = %S\n", reinterpret_cast<const char16_t*>(info->Data));
    // DataLength includes the terminator, which a UNICODE_STRING length leaves out.
    // "\QmTestFilterPort" has 17 characters, so 36 bytes become 34.
    const USHORT bytes = static_cast<USHORT>(info->DataLength - 2);
    // The name gets a block of its own because info is freed below, while the name is needed until
    // the driver unloads.
    g_port_name = {bytes, bytes, static_cast<PWCH>(ExAllocatePool(PagedPool, bytes))};
    std::memcpy(g_port_name.Buffer, info->Data, bytes);
  }
  ExFreePoolWithTag(info, win::flt::pool_tag("Test"));
  if (!NT_SUCCESS(status)) return status;
  status = FltRegisterFilter(driver, &k_registration, &g_filter);
  if (!NT_SUCCESS(status)) return status;
  // Undoes the load: the port is closed before the filter that owns it is unregistered, and the
  // name is freed last. The lambda captures nothing, so it converts to a plain function pointer
  // and works on the globals.
  driver->DriverUnload = [](PDRIVER_OBJECT) {
    DbgPrint("DriverUnload");
    FltCloseCommunicationPort(g_server);
    FltUnregisterFilter(g_filter);
    // Keeps TearDown from unregistering the same filter again.
    g_filter = nullptr;
    ExFreePool(g_port_name.Buffer);
    g_port_name = {};
  };
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  status = FltBuildDefaultSecurityDescriptor(&descriptor, FLT_PORT_ALL_ACCESS);
  // A present but null DACL lets every account connect, in place of the default list.
  if (NT_SUCCESS(status)) status = RtlSetDaclSecurityDescriptor(descriptor, TRUE, nullptr, FALSE);
  InitializeObjectAttributes(&attributes, &g_port_name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, descriptor);
  DbgPrint("Creating communication port with name %wZ \n", &g_port_name);
  if (NT_SUCCESS(status))
    status = FltCreateCommunicationPort(g_filter, &g_server, &attributes, nullptr, nullptr, nullptr, nullptr, 10);
  FltFreeSecurityDescriptor(descriptor);
  // Started last, so that the port exists before the first request reaches the filter.
  if (NT_SUCCESS(status)) status = FltStartFiltering(g_filter);
  return status;
}

TEST_F(FltKernel, ADriverLoadsFromItsServiceKeyAndUnloads) {
  const std::string hive = root_ + "/machine.db3";
  ::setenv("QUILLMERE_MACHINE_HIVE", hive.c_str(), 1);
  ::setenv("QUILLMERE_ELEVATED", "1", 1);
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\QmTestFilter", 0,
                                           nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const std::wstring port = L"\\QmTestFilterPort";
  // The size is in bytes and counts the terminator, as REG_SZ data should.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"QMMinifilterPort", 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                                          static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t))));
  RegCloseKey(key);

  ASSERT_EQ(STATUS_SUCCESS, sim::load(test_driver_entry, L"QmTestFilter"));
  HANDLE client = nullptr;
  EXPECT_EQ(S_OK, FilterConnectCommunicationPort(port.c_str(), 0, nullptr, 0, nullptr, &client));
  CloseHandle(client);
  // A driver already loaded is refused before its entry runs: the debug output below has the port
  // lines once.
  EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, sim::load(test_driver_entry, L"QmTestFilter"));
  EXPECT_EQ(STATUS_SUCCESS, sim::unload());
  // Unloading through the simulator calls the filter's own unload callback as well as
  // DriverUnload.
  EXPECT_EQ(1, script_.unloads);
  EXPECT_EQ(nullptr, g_filter);
  EXPECT_EQ((std::vector<std::string>{"Port Name = \\QmTestFilterPort\n",
                                      "Creating communication port with name \\QmTestFilterPort \n", "DriverUnload"}),
            win::flt::debug_output());
  // A service key without the value: the driver's entry fails and nothing stays loaded.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Bare", 0, nullptr,
                                           0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegCloseKey(key);
  EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, sim::load(test_driver_entry, L"Bare"));
  // The failed load left nothing behind, so there is nothing to unload.
  EXPECT_EQ(STATUS_NOT_FOUND, sim::unload());
  ::unsetenv("QUILLMERE_MACHINE_HIVE");
  ::unsetenv("QUILLMERE_ELEVATED");
}

// ---- Ports with a client in another process ----

struct port_script {
  // Guards the fields below, which the port callbacks change while the test reads them.
  std::mutex lock;
  // The calls below take the address of this field. Closing the client port sets it to null, and
  // later sends then see that the client is gone.
  PFLT_PORT client = nullptr;
  std::vector<std::uint32_t> connect_pids, message_pids;
  int disconnects = 0;
  // Signalled by port_disconnect, so a test can wait for the callback instead of sleeping.
  std::condition_variable changed;
};
port_script* g_ports = nullptr;

// Runs for the connecting client, so the current process is the client's. The port itself serves
// as the cookie, which lets port_disconnect check that it was given the right connection.
NTSTATUS port_connect(PFLT_PORT client, PVOID, PVOID, ULONG, PVOID* cookie) {
  std::lock_guard guard(g_ports->lock);
  g_ports->client = client;
  g_ports->connect_pids.push_back(static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(PsGetProcessId(PsGetCurrentProcess()))));
  *cookie = client;
  return STATUS_SUCCESS;
}

void port_disconnect(PVOID cookie) {
  std::lock_guard guard(g_ports->lock);
  EXPECT_EQ(g_ports->client, cookie);
  // The filter must close its side when the client goes. The call also sets the field to null, so
  // the cookie is compared before it.
  FltCloseClientPort(g_filter, &g_ports->client);
  ++g_ports->disconnects;
  g_ports->changed.notify_all();
}

// Answers with the input bytes reversed, so 010203 comes back as 030201 and a reply cannot be
// mistaken for an echo. An absent input, or one longer than the output buffer, is refused before
// anything is written.
NTSTATUS port_message(PVOID, PVOID input, ULONG input_length, PVOID output, ULONG output_length, PULONG returned) {
  {
    std::lock_guard guard(g_ports->lock);
    g_ports->message_pids.push_back(
        static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(PsGetProcessId(PsGetCurrentProcess()))));
  }
  if (!input || input_length > output_length) return STATUS_INVALID_PARAMETER;
  auto* in = static_cast<const BYTE*>(input);
  auto* out = static_cast<BYTE*>(output);
  for (ULONG i = 0; i < input_length; ++i) out[i] = in[input_length - 1 - i];
  *returned = input_length;
  return STATUS_SUCCESS;
}

struct sent {
  NTSTATUS status;
  std::string reply;
};

// Sends and blocks until the client replies, the time-out passes or the client disconnects; a null
// time-out waits without limit. length goes in as the room for the reply and comes out as its
// size, and the reply text is taken on success alone.
sent send_text(const std::string& text, PLARGE_INTEGER timeout = nullptr) {
  PFLT_PORT* port = &g_ports->client;
  std::vector<BYTE> reply(64, 0);
  ULONG length = static_cast<ULONG>(reply.size());
  NTSTATUS status = FltSendMessage(g_filter, port, const_cast<char*>(text.data()), static_cast<ULONG>(text.size()),
                                   reply.data(), &length, timeout);
  return {status, NT_SUCCESS(status) ? std::string(reply.begin(), reply.begin() + length) : std::string()};
}

TEST_F(FltKernel, PortsServeAClientInAnotherProcess) {
  port_script ports;
  g_ports = &ports;
  start_filter();
  std::u16string name = u"\\FltKernelTest";
  UNICODE_STRING port_name{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &port_name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  PFLT_PORT server = nullptr;
  // The final 1 is the number of connections allowed at a time, which the second client below runs
  // into.
  ASSERT_EQ(STATUS_SUCCESS, FltCreateCommunicationPort(g_filter, &server, &attributes, nullptr, port_connect,
                                                       port_disconnect, port_message, 1));
  PFLT_PORT again = nullptr;
  EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, FltCreateCommunicationPort(g_filter, &again, &attributes, nullptr, port_connect,
                                                                     port_disconnect, port_message, 1));

  qm_testing::child_process client({QM_FLT_CLIENT_HELPER, "\\FltKernelTest", "5"});
  const std::string hello = client.read_line();
  // Reading this line first also makes sure the client is connected before the test goes on.
  ASSERT_EQ("connected " + std::to_string(client.pid()), hello);
  // The client's own command reaches the message callback, run for the client's process.
  client.write_line("send 010203");
  EXPECT_EQ("sent 00000000 030201", client.read_line());
  {
    std::lock_guard guard(ports.lock);
    EXPECT_EQ(std::vector<std::uint32_t>{static_cast<std::uint32_t>(client.pid())}, ports.connect_pids);
    EXPECT_EQ(std::vector<std::uint32_t>{static_cast<std::uint32_t>(client.pid())}, ports.message_pids);
  }
  // The port takes one connection.
  qm_testing::child_process second({QM_FLT_CLIENT_HELPER, "\\FltKernelTest", "1"});
  EXPECT_EQ("failed 800704d6", second.read_line());

  // Three sends wait together; the replies come back in the other order and each finds its sender.
  auto wait_for_messages = [&](int count) {
    // Sends from several threads arrive in any order, so the ids are looked up by message text.
    std::map<std::string, std::string> ids;  // message text -> id
    for (int i = 0; i < count; ++i) {
      // A bounded wait turns a message that never arrives into a failed expectation instead of a
      // test that hangs.
      auto line = client.read_line_within(10s);
      EXPECT_TRUE(line.has_value());
      if (!line) break;
      std::istringstream in(*line);
      std::string verb, id, hex;
      in >> verb >> id >> hex;
      auto bytes = win::flt::peer_lines::from_hex(hex);
      ids[std::string(bytes.begin(), bytes.end())] = id;
    }
    return ids;
  };
  std::vector<std::future<sent>> senders;
  // FltSendMessage blocks until its reply, so each send needs a thread of its own. The default
  // argument is lost through a function pointer, so the null time-out is given explicitly.
  for (std::string text : {"one", "two", "six"}) senders.push_back(std::async(std::launch::async, send_text, text, nullptr));
  auto ids = wait_for_messages(3);
  ASSERT_EQ(3u, ids.size());
  for (std::string text : {"six", "two", "one"}) {
    // The reply is the message in hex with 21 added, the code of "!", so the sender of "one" must
    // receive "one!".
    client.write_line("reply " + ids[text] + " " +
                      win::flt::peer_lines::to_hex(std::vector<BYTE>(text.begin(), text.end())) + "21");
    EXPECT_EQ("replied 00000000", client.read_line());
  }
  EXPECT_EQ("one!", senders[0].get().reply);
  EXPECT_EQ("two!", senders[1].get().reply);
  EXPECT_EQ("six!", senders[2].get().reply);

  // A relative time-out ends a send the client does not answer.
  LARGE_INTEGER soon;
  // Negative means relative, in units of 100 ns: 100 * 10000 units are 100 ms.
  soon.QuadPart = -100 * 10000;  // 100 ms
  EXPECT_EQ(STATUS_TIMEOUT, send_text("late", &soon).status);
  // The message reached the client although its sender gave up. Its line is taken here, or it
  // would be counted among the next three.
  wait_for_messages(1);

  // Killed while three sends wait: all three fail at once and the disconnect callback runs.
  senders.clear();
  for (std::string text : {"a", "b", "c"}) senders.push_back(std::async(std::launch::async, send_text, text, nullptr));
  EXPECT_EQ(3u, wait_for_messages(3).size());
  client.kill_hard();
  for (auto& s : senders) {
    // The sends have no time-out of their own, so the bounded wait is what catches one that is not
    // ended by the disconnect.
    ASSERT_EQ(std::future_status::ready, s.wait_for(10s));
    EXPECT_EQ(STATUS_PORT_DISCONNECTED, s.get().status);
  }
  {
    std::unique_lock guard(ports.lock);
    // The callback may run a little after the sends fail, so its count is waited for. The
    // condition is checked under the lock, so a signal sent before the wait is not missed.
    EXPECT_TRUE(ports.changed.wait_for(guard, 10s, [&] { return ports.disconnects == 1; }));
    EXPECT_EQ(nullptr, ports.client);
  }
  // The client port is null by now, and the send must fail rather than wait for a new client.
  EXPECT_EQ(STATUS_PORT_DISCONNECTED, send_text("gone").status);
  FltCloseCommunicationPort(server);
  g_ports = nullptr;
}

// The connect answer, as "%08x", of a process of the account "nobody" (a forked copy of this one).
std::string connect_as_nobody(const wchar_t* port) {
  qm_testing::child_process other([port] {
    // The order matters: groups and group id can be changed only while the process is still root,
    // so the user id goes last. The exit codes 90 and 91 tell a failed switch from a failed write.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::geteuid() != 65534) return 90;
    HANDLE client = nullptr;
    const HRESULT hr = FilterConnectCommunicationPort(port, 0, nullptr, 0, nullptr, &client);
    if (SUCCEEDED(hr)) CloseHandle(client);
    char text[16];
    const int size = std::snprintf(text, sizeof(text), "%08x\n", static_cast<unsigned>(hr));
    // Written straight to descriptor 1, past the stdio buffers copied from the parent by the fork.
    return ::write(1, text, static_cast<std::size_t>(size)) == size ? 0 : 91;
  });
  std::string answer = other.read_line();
  // Any exit code but 0 gives a text that matches neither expected answer, so a failed switch of
  // account cannot pass for a refusal.
  if (other.wait_exit() != 0) return "child failed";
  return answer;
}

TEST_F(FltKernel, APortsDescriptorDecidesWhichAccountsConnect) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root to switch to it";
  // mkdtemp makes the directory for its owner alone. The other account must be able to pass
  // through it to the ports, so that a refusal comes from the descriptor and not from the file
  // system.
  ASSERT_EQ(0, ::chmod(root_.c_str(), 0755));
  ASSERT_EQ(0, ::chmod((root_ + "/ports").c_str(), 0755));
  start_filter();
  PSID nobody = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(win::account_sid(65534).c_str(), &nobody));
  // by_default leaves the built descriptor as it is, null_dacl sets a DACL that is present but
  // null, and listed builds a list from the row's SIDs.
  enum kind { none, by_default, null_dacl, listed };
  const struct {
    const char* what;
    kind descriptor;
    std::vector<PSID> sids;
    // A null DACL admits everyone and an empty one admits no one. Root has no way past the list:
    // it is refused where the list names just the other account.
    bool nobody_admitted, root_admitted;
  } cases[] = {
      {"no descriptor", none, {}, true, true},
      {"the default descriptor", by_default, {}, false, true},
      {"a null DACL", null_dacl, {}, true, true},
      {"the logged-on user, the system and administrators", listed,
       {SeExports->SeInteractiveSid, SeExports->SeLocalSystemSid, SeExports->SeAliasAdminsSid}, false, true},
      {"everyone", listed, {SeExports->SeWorldSid}, true, true},
      {"the other account alone", listed, {nobody}, true, false},
      {"an empty DACL", listed, {}, false, false},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Room for the longest list in the table. The descriptor points at this memory and does not
    // copy it, so it must stay in place until the port has been created.
    std::vector<BYTE> acl_bytes(512);
    auto* acl = reinterpret_cast<PACL>(acl_bytes.data());
    if (c.descriptor != none) {
      ASSERT_EQ(STATUS_SUCCESS, FltBuildDefaultSecurityDescriptor(&descriptor, FLT_PORT_ALL_ACCESS));
      if (c.descriptor == null_dacl) {
        ASSERT_EQ(STATUS_SUCCESS, RtlSetDaclSecurityDescriptor(descriptor, TRUE, nullptr, FALSE));
      } else if (c.descriptor == listed) {
        ASSERT_EQ(STATUS_SUCCESS, RtlCreateAcl(acl, static_cast<ULONG>(acl_bytes.size()), ACL_REVISION));
        for (PSID sid : c.sids) ASSERT_EQ(STATUS_SUCCESS, RtlAddAccessAllowedAce(acl, ACL_REVISION, FLT_PORT_ALL_ACCESS, sid));
        ASSERT_EQ(STATUS_SUCCESS, RtlSetDaclSecurityDescriptor(descriptor, TRUE, acl, FALSE));
      }
    }
    // A new name for each case, \Guarded1 and on, so a connection cannot reach the port of the
    // case before.
    const std::wstring wide = L"\\Guarded" + std::to_wstring(++number);
    std::u16string name(wide.begin(), wide.end());
    UNICODE_STRING port_name{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &port_name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, descriptor);
    PFLT_PORT server = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, FltCreateCommunicationPort(g_filter, &server, &attributes, nullptr, nullptr, nullptr,
                                                         nullptr, 10));
    // The port keeps what it needs: the descriptor and its list may go at once.
    if (descriptor) FltFreeSecurityDescriptor(descriptor);
    std::fill(acl_bytes.begin(), acl_bytes.end(), BYTE{0});
    // 80070005 is E_ACCESSDENIED in the form the child prints it, the same answer root is checked
    // for below.
    EXPECT_EQ(c.nobody_admitted ? "00000000" : "80070005", connect_as_nobody(wide.c_str()));
    HANDLE own = nullptr;
    const HRESULT hr = FilterConnectCommunicationPort(wide.c_str(), 0, nullptr, 0, nullptr, &own);
    EXPECT_EQ(c.root_admitted ? S_OK : E_ACCESSDENIED, hr);
    if (SUCCEEDED(hr)) CloseHandle(own);
    FltCloseCommunicationPort(server);
  }
  // ConvertStringSidToSidW allocated the SID with LocalAlloc. It is freed after the loop, as one
  // of the rows still points to it.
  LocalFree(nobody);
}

}  // namespace
