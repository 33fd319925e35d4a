// What tests and the driver's host see of the Filter Manager stand-in: pool counts, captured debug
// output, attached volumes, a driver's load and unload, and synthetic requests issued on behalf of
// a requesting thread and process.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filter/fltkernel.h"

namespace win::flt {

// A pool tag from its four characters, as a debugger shows it ("QMCC").
constexpr ULONG pool_tag(const char (&text)[5]) {
  return static_cast<ULONG>(static_cast<unsigned char>(text[0])) |
         static_cast<ULONG>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<ULONG>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<ULONG>(static_cast<unsigned char>(text[3])) << 24;
}
std::size_t pool_live_count(ULONG tag);
// Every tag with live blocks, by its text.
std::map<std::string, std::size_t> pool_live_tags();

// DbgPrint's texts, one per call, in order.
std::vector<std::string> debug_output();
void clear_debug_output();

// The device names of the volumes the filter is attached to, in table order.
std::vector<std::wstring> attached_volumes();

namespace sim {

// Calls `entry` as the I/O manager would for the driver service `service` (its key
// "\Registry\Machine\System\CurrentControlSet\Services\<service>").
NTSTATUS load(DRIVER_INITIALIZE* entry, std::wstring_view service);
// The filter's unload callback (a failure keeps the driver loaded), then the driver's unload
// routine; a filter the driver left registered is unregistered.
NTSTATUS unload();
// Asks the filter whether its instance on `volume` (a device name) may go, and detaches it if so.
NTSTATUS detach(std::wstring_view volume);

// The longest any FltSendMessage waits, whatever time-out its caller gives (none: as given). Tests
// shorten a driver's long waits with it; unset, QUILLMERE_FLT_SEND_LIMIT_MS (milliseconds) decides,
// so that a host process started by a test waits as briefly.
void set_send_time_limit(std::optional<std::chrono::milliseconds> limit);
std::optional<std::chrono::milliseconds> send_time_limit();

// Name queries of `format` (FLT_FILE_NAME_OPENED or FLT_FILE_NAME_NORMALIZED) fail with `status`
// from now on; STATUS_SUCCESS serves them again.
void fail_name_queries(FLT_FILE_NAME_OPTIONS format, NTSTATUS status);

struct requester {
  std::uint32_t thread_id = 0;
  std::uint32_t process_id = 0;
};

// A file the synthetic creates opened: its file object and the host file behind it.
class open_file;

struct create_request {
  std::wstring name;  // "X:\dir\file", "\??\X:\..." or a device name "\Device\HarddiskVolumeN\..."
  ACCESS_MASK desired_access = GENERIC_READ;
  ULONG share_access = FILE_SHARE_READ | FILE_SHARE_WRITE;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;  // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE, FILE_DELETE_ON_CLOSE
  ULONG attributes = FILE_ATTRIBUTE_NORMAL;
  requester by;
};

struct create_outcome {
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;
  std::shared_ptr<open_file> file;  // set when the open succeeded
  std::wstring name;                // the full device name finally opened
  unsigned reparses = 0;            // how many times a filter sent the create back
  bool dirty = false;               // a filter marked the last round's callback data dirty
};

// The pre-operation (a reparse starts again from the top, at most 32 times: the 33rd fails with
// STATUS_REPARSE_POINT_NOT_RESOLVED), the open unless a filter completed it, then the
// post-operation.
create_outcome create(const create_request& request);

struct query_open_outcome {
  NTSTATUS status = STATUS_SUCCESS;
  DWORD attributes = 0;
  bool as_create = false;  // a filter disallowed the fast path, so it came as a create and cleanup
};
query_open_outcome network_query_open(std::wstring_view name, requester by);

// The last handle of the file goes: pre-operation, the host file closed (a delete-on-close file
// goes), post-operation, then the file object and its stream-handle contexts are let go.
NTSTATUS cleanup(std::shared_ptr<open_file>& file, requester by);

struct read_outcome {
  NTSTATUS status = STATUS_SUCCESS;
  std::vector<BYTE> bytes;
};
read_outcome read(const std::shared_ptr<open_file>& file, LONGLONG offset, ULONG length, requester by);
NTSTATUS write(const std::shared_ptr<open_file>& file, LONGLONG offset, const std::vector<BYTE>& bytes, requester by);

struct standard_outcome {
  NTSTATUS status = STATUS_SUCCESS;
  FILE_STANDARD_INFORMATION information{};
};
standard_outcome query_standard_information(const std::shared_ptr<open_file>& file, requester by);

// A set-information request of `information_class` carrying a FILE_RENAME_INFORMATION whose name
// is `new_name` (as FltGetDestinationFileNameInformation takes it); only FileRenameInformation is
// performed, other classes are completed with STATUS_NOT_SUPPORTED after the filter saw them.
NTSTATUS rename(const std::shared_ptr<open_file>& file, std::wstring_view new_name, bool replace_if_exists,
                requester by, FILE_INFORMATION_CLASS information_class = FileRenameInformation);

struct listing {
  NTSTATUS status = STATUS_SUCCESS;
  std::vector<std::wstring> names;
};
// A directory query on a folder opened with FILE_DIRECTORY_FILE, with or without a pattern.
listing query_directory(const std::shared_ptr<open_file>& folder, std::optional<std::wstring> pattern, requester by);

// Requests a program performs itself (the filter host's): the filter's callbacks run here, the
// program does the work on its own files between them.

// A create's pre-operation (reparses followed from the top as above). A failure status means the
// filter completed the create with it and the program opens nothing; otherwise the program opens
// `path` (a drive path, the filter may have changed it) and reports the outcome to create_done.
struct create_verdict {
  NTSTATUS status = STATUS_SUCCESS;
  std::wstring path;
  std::shared_ptr<open_file> file;  // until create_done; kept by a successful open for its cleanup
  std::shared_ptr<void> pending;
};
create_verdict create_begin(const create_request& request);
// The post-operation with the program's status; a failed open lets the file object go.
void create_done(create_verdict& verdict, NTSTATUS status, requester by);
// The program closed the last handle of a file create_done kept: pre- and post-operation, then the
// file object goes.
NTSTATUS cleanup_done(std::shared_ptr<open_file>& file, requester by);

// A rename of the file at `source` (a drive path) to `new_name` (as FltGetDestinationFileNameInformation
// takes it). A failure status: the filter completed the rename and the program does nothing;
// otherwise the program renames and reports its status to rename_done.
struct rename_verdict {
  NTSTATUS status = STATUS_SUCCESS;
  std::shared_ptr<void> pending;
};
rename_verdict rename_begin(std::wstring_view source, std::wstring_view new_name, bool replace_if_exists, requester by);
void rename_done(rename_verdict& verdict, NTSTATUS status);

// A listing of `folder` (a drive path) with `pattern`: the pre-operation only, before the program
// lists. A failure status: the filter completed the query with it.
NTSTATUS list_begin(std::wstring_view folder, std::wstring_view pattern, requester by);

// The file object a synthetic request names, as callbacks see it.
PFILE_OBJECT file_object(const std::shared_ptr<open_file>& file);

}  // namespace sim
}  // namespace win::flt
