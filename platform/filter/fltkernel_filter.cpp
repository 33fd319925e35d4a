// The Filter Manager's side of a filter: registration, instances per volume of the drive table,
// file names, stream-handle contexts, the driver's load and unload, and the synthetic requests that
// run a filter's callbacks around the layer's own file calls.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/case_fold.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/directories.h"
#include "platform/files/dos_devices.h"
#include "platform/files/drives.h"
#include "platform/files/file_handle.h"
#include "platform/files/find.h"
#include "platform/filter/flt_sim.h"
#include "platform/filter/fltkernel_internal.h"

// Requests read a volume's device name and kinds without the stand-in's lock, so those are fixed
// when the volume is first seen (a device name always names the same kind of volume). What the drive
// table can change later, the drive and whether the volume is still there, is read and written only
// under the lock.
struct FLT_VOLUME {
  // The upper-cased form of this name is the key in state::volumes and in a filter's instances, so
  // a lookup works whatever the case of the name asked for.
  std::wstring device;  // "\Device\HarddiskVolumeN", "\Device\Mup\server\share"
  DEVICE_TYPE type = FILE_DEVICE_DISK_FILE_SYSTEM;
  FLT_FILESYSTEM_TYPE file_system = FLT_FSTYPE_NTFS;
  std::wstring drive;   // "C:" or "\\server\share": how the layer's file calls reach it
  // Cleared and set again by refresh_volumes. A volume that leaves the drive table keeps its
  // entry, because instances and open files hold plain pointers to it.
  bool present = true;  // still in the drive table
};

// Ties a filter to a volume. Its address is also half of the key under which stream-handle
// contexts are stored, so those contexts have to be dropped before the instance goes.
struct FLT_INSTANCE {
  PFLT_FILTER filter = nullptr;
  FLT_VOLUME* volume = nullptr;
};

// Holds the filter's own copies of the operation and context arrays, without their end markers, so
// later searches are plain loops over vectors.
struct FLT_FILTER {
  PDRIVER_OBJECT driver = nullptr;
  FLT_REGISTRATION registration{};
  std::vector<FLT_OPERATION_REGISTRATION> operations;
  std::vector<FLT_CONTEXT_REGISTRATION> contexts;
  // Until this is set, instance_for answers null and records nothing, so a request made before
  // filtering starts does not use up the volume's one setup.
  bool started = false;
  // Every volume set up so far: its instance, or null where the filter declined or was detached.
  std::map<std::wstring, std::shared_ptr<FLT_INSTANCE>> instances;
};

namespace win::flt::sim {

// The address of `object` is what callbacks receive and what state::files is keyed by, so an
// open_file has to stay where it was allocated. The layer works from `path`. object.FileName is a
// separate pool copy that a filter may replace to ask for a reparse.
class open_file {
 public:
  FILE_OBJECT object{};
  FLT_VOLUME* volume = nullptr;
  std::wstring path;  // within the volume, from its "\"
  // Null until perform_open succeeds. Files made by the begin functions keep it null, since the
  // caller does the real work there.
  HANDLE host = nullptr;
  bool directory = false;
};

}  // namespace win::flt::sim

namespace {

using win::flt::sim::open_file;

constexpr ULONG k_name_tag = win::flt::pool_tag("FltN");
// The check is `++count > 32`, so 32 reparses are followed and the 33rd ends the create with
// STATUS_REPARSE_POINT_NOT_RESOLVED.
constexpr unsigned k_max_reparses = 32;

// One mutex guards g(), the context table and the filter's instance map. The callbacks of the
// driver and its filter are called after it has been released, so a callback that waits for
// another thread does not hold up that thread's requests.
std::recursive_mutex& lock() {
  static std::recursive_mutex m;
  return m;
}

// There is room for one driver and one filter at a time: load and FltRegisterFilter answer
// STATUS_OBJECT_NAME_COLLISION while their slot is taken. The pointers in `files` own nothing, so
// let_go has to remove an entry before its open_file is destroyed.
struct state {
  std::shared_ptr<FLT_FILTER> filter;
  std::unique_ptr<DRIVER_OBJECT> driver;
  std::map<std::wstring, std::unique_ptr<FLT_VOLUME>> volumes;  // by upper-cased device name
  std::map<FILE_OBJECT*, open_file*> files;                      // file objects alive
  // Statuses set by fail_name_queries, by name format. FltGetFileNameInformation consults them;
  // destination names do not.
  std::map<FLT_FILE_NAME_OPTIONS, NTSTATUS> failing_names;
};
state& g() {
  static state s;
  return s;
}

// ---- Contexts ----

constexpr std::uint64_t k_context_mark = 0x7478656e6f43746cull;

// Sits directly in front of the filter's context in one pool block: the filter gets `head + 1`,
// and head_of steps back by one head. The 16-byte alignment makes the head's size a multiple of
// 16, so the context is aligned as well as the block is, up to 16 bytes.
struct alignas(16) context_head {
  std::uint64_t mark = k_context_mark;
  // Starts at 1 for the caller of FltAllocateContext. For example, allocating gives 1, setting it
  // on a handle 2, the caller's release 1, and the end of the file object 0, which runs the
  // cleanup and frees the block.
  std::atomic<long> references{1};
  FLT_CONTEXT_TYPE type = 0;
  ULONG tag = 0;
  PFLT_CONTEXT_CLEANUP_CALLBACK cleanup = nullptr;
};

// The key is instance and file object, so an instance has at most one context on a handle. An
// entry owns one reference to its context.
std::map<std::pair<FLT_INSTANCE*, FILE_OBJECT*>, context_head*>& handle_contexts() {
  static std::map<std::pair<FLT_INSTANCE*, FILE_OBJECT*>, context_head*> table;
  return table;
}

// Reads the memory just before the pointer, so it takes pointers from FltAllocateContext; callers
// rule out null first. A missing mark ends the process, as there is no status through which to
// report it.
context_head* head_of(PFLT_CONTEXT context) {
  auto* head = static_cast<context_head*>(context) - 1;
  if (head->mark != k_context_mark) {
    std::fprintf(stderr, "kernel stand-in: a context that is not live\n");
    std::abort();
  }
  return head;
}

// Decides by the result of the atomic decrement itself, so when two threads release at once just
// one of them sees 0 and frees the block.
void release_head(context_head* head) {
  const long left = --head->references;
  if (left > 0) return;
  if (left < 0) {
    std::fprintf(stderr, "kernel stand-in: a context released once too often\n");
    std::abort();
  }
  // The cleanup runs while the mark is still set, so the context still counts as live for head_of
  // during the callback. The mark is cleared right after.
  if (head->cleanup) head->cleanup(head + 1, head->type);
  head->mark = 0;
  // Copied out first, because the head's fields are gone once its destructor has run and the pool
  // call still needs the tag.
  const ULONG tag = head->tag;
  head->~context_head();
  ExFreePoolWithTag(head, tag);
}

// Takes every context set on handles matching `match` off them and drops the references they held.
template <class Match>
void drop_handle_contexts(Match match) {
  // Contexts are gathered under the lock and released after it. release_head may call the filter's
  // cleanup, which could itself change the table being walked here.
  std::vector<context_head*> dropped;
  {
    std::lock_guard guard(lock());
    for (auto it = handle_contexts().begin(); it != handle_contexts().end();) {
      if (match(it->first)) {
        dropped.push_back(it->second);
        it = handle_contexts().erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto* head : dropped) release_head(head);
}

// ---- Volumes and names ----

std::wstring key_of(std::wstring_view device) { return win::upcase(device); }

// The drive table's volumes as devices; letters are numbered as QueryDosDeviceW numbers them.
void refresh_volumes() {
  // The caller holds the lock. Everything is first marked absent, then whatever the drive table
  // still lists is marked present again; entries are not erased.
  for (auto& [key, volume] : g().volumes) volume->present = false;
  for (const auto& drive : win::drives()) {
    std::wstring device;
    DEVICE_TYPE type = FILE_DEVICE_DISK_FILE_SYSTEM;
    FLT_FILESYSTEM_TYPE file_system = FLT_FSTYPE_NTFS;
    if (drive.is_share()) {
      // A share's name starts with two backslashes and one is dropped: "\\server\share" becomes
      // "\Device\Mup\server\share".
      device = L"\\Device\\Mup" + drive.name.substr(1);
      type = FILE_DEVICE_NETWORK_FILE_SYSTEM;
      file_system = FLT_FSTYPE_MUP;
    } else {
      wchar_t buffer[64];
      // A letter without a device name is passed over, so a volume it stood for earlier stays
      // marked absent.
      if (!QueryDosDeviceW(drive.name.c_str(), buffer, 64)) continue;
      device = buffer;
    }
    auto& slot = g().volumes[key_of(device)];
    // Device name and kinds are written just here, when the volume is new, because requests read
    // them without the lock. The drive and the present mark below change with each refresh.
    if (!slot) {
      slot = std::make_unique<FLT_VOLUME>();
      slot->device = device;
      slot->type = type;
      slot->file_system = file_system;
    }
    slot->drive = drive.name;
    slot->present = true;
  }
}

struct located {
  FLT_VOLUME* volume = nullptr;
  std::wstring path;  // from the volume's "\"
};

bool starts_with_ignoring_case(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && win::equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// A name in any of the forms a request or a rename may carry.
std::optional<located> locate(std::wstring name) {
  std::lock_guard guard(lock());
  refresh_volumes();
  if (starts_with_ignoring_case(name, L"\\??\\")) name = name.substr(4);
  for (auto& [key, volume] : g().volumes) {
    if (!volume->present) continue;
    for (const std::wstring& prefix : {volume->device, volume->drive}) {
      if (!starts_with_ignoring_case(name, prefix)) continue;
      std::wstring rest = name.substr(prefix.size());
      // The match has to end at a component border. "\Device\HarddiskVolume12\a" also begins with
      // "\Device\HarddiskVolume1", but the rest "2\a" does not start with a backslash, so that
      // volume is passed over.
      if (!rest.empty() && rest[0] != L'\\') continue;
      // A name that is just the volume stands for its root, so a located path has at least its
      // leading "\".
      return located{volume.get(), rest.empty() ? L"\\" : rest};
    }
  }
  return std::nullopt;
}

// Reads the drive under the lock because refresh_volumes may be rewriting it on another thread.
// "C:" and "\dir\a.txt" give the path used for the layer's file calls.
std::wstring drive_path(const FLT_VOLUME* volume, const std::wstring& path) {
  std::lock_guard guard(lock());
  return volume->drive + path;
}

// `information` has to stay the first member: the parse and release calls turn the pointer a
// filter holds back into the block. The name's text follows in the same allocation. The two byte
// counts record where volume and share end, which the joined text does not show.
struct name_block {
  FLT_FILE_NAME_INFORMATION information;
  USHORT volume_bytes;
  USHORT share_bytes;
};

// Joins device, share and path into one pool block that the caller gives back with
// FltReleaseFileNameInformation. The parsed parts stay zero until FltParseFileNameInformation
// fills them.
NTSTATUS make_name(const FLT_VOLUME* volume, const std::wstring& path, FLT_FILE_NAME_OPTIONS format,
                   PFLT_FILE_NAME_INFORMATION* out) {
  std::u16string device = win::wide_to_utf16(volume->type == FILE_DEVICE_NETWORK_FILE_SYSTEM ? L"\\Device\\Mup" : volume->device);
  // "\Device\Mup" is 11 characters long, so for a network volume the rest from there,
  // "\server\share", is the share part. Other volumes have an empty share.
  std::u16string share =
      volume->type == FILE_DEVICE_NETWORK_FILE_SYSTEM ? win::wide_to_utf16(volume->device.substr(11)) : std::u16string();
  std::u16string text = device + share + win::wide_to_utf16(path);
  // UNICODE_STRING counts bytes in 16 bits. At the limit, 0xFFF0 bytes of text plus 2 for the
  // terminator is 65522, which still fits.
  if (text.size() * 2 > 0xFFF0) return STATUS_OBJECT_NAME_INVALID;
  void* raw = ExAllocatePoolWithTag(PagedPool, sizeof(name_block) + (text.size() + 1) * 2, k_name_tag);
  if (!raw) return STATUS_INSUFFICIENT_RESOURCES;
  auto* block = static_cast<name_block*>(raw);
  std::memset(block, 0, sizeof(name_block));
  auto* buffer = reinterpret_cast<char16_t*>(block + 1);
  std::memcpy(buffer, text.data(), text.size() * 2);
  buffer[text.size()] = u'\0';
  auto& info = block->information;
  info.Size = sizeof(FLT_FILE_NAME_INFORMATION);
  info.Format = format;
  // Length leaves the terminator out and MaximumLength counts it: a name of 30 characters gets 60
  // and 62.
  info.Name = {static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2 + 2), buffer};
  block->volume_bytes = static_cast<USHORT>(device.size() * 2);
  block->share_bytes = static_cast<USHORT>(share.size() * 2);
  *out = &info;
  return STATUS_SUCCESS;
}

// Looks the pointer up without reading through it, so a file object that is unknown or already let
// go gives null.
open_file* file_of(FILE_OBJECT* object) {
  std::lock_guard guard(lock());
  auto it = g().files.find(object);
  return it == g().files.end() ? nullptr : it->second;
}

// ---- Instances ----

// The filter's instance on `volume`, set up at its first request when the filter started after
// the volume appeared; null when there is none.
std::shared_ptr<FLT_INSTANCE> instance_for(const std::shared_ptr<FLT_FILTER>& filter, FLT_VOLUME* volume) {
  // Looks for an existing answer under the lock, runs the filter's setup callback without it, then
  // takes the lock again to store the result.
  if (!filter || !volume) return nullptr;
  PFLT_INSTANCE_SETUP_CALLBACK setup;
  {
    std::lock_guard guard(lock());
    if (!filter->started) return nullptr;
    auto it = filter->instances.find(key_of(volume->device));
    // A stored null counts as an answer too, so a filter that declined a volume, or was detached
    // from it, is not asked again.
    if (it != filter->instances.end()) return it->second;
    setup = filter->registration.InstanceSetupCallback;
  }
  auto instance = std::make_shared<FLT_INSTANCE>();
  instance->filter = filter.get();
  instance->volume = volume;
  NTSTATUS status = STATUS_SUCCESS;
  // A filter without a setup callback is attached to the volume, since the status then stays
  // STATUS_SUCCESS.
  if (setup) {
    FLT_RELATED_OBJECTS objects{sizeof(FLT_RELATED_OBJECTS), 0, filter.get(), volume, instance.get(), nullptr, nullptr};
    status = setup(&objects, FLTFL_INSTANCE_SETUP_AUTOMATIC_ATTACHMENT, volume->type, volume->file_system);
  }
  std::lock_guard guard(lock());
  // The map may have changed while the lock was free. An instance that another thread stored
  // meanwhile is kept and this one dropped. After a refusal the lookup itself leaves a null entry
  // behind, which records the refusal.
  auto& slot = filter->instances[key_of(volume->device)];
  if (!slot && NT_SUCCESS(status)) slot = instance;
  return slot;
}

// ---- Running a request through the filter ----

struct request {
  // Shared ownership keeps filter and instance alive until the request ends, even if the filter is
  // unregistered or detached while a callback runs.
  std::shared_ptr<FLT_FILTER> filter;
  std::shared_ptr<FLT_INSTANCE> instance;
  // `data` and `iopb` point at their neighbours in this struct, so a request must not be copied or
  // moved once built. The pending structs therefore hold it through a unique_ptr.
  ETHREAD thread{};
  IO_SECURITY_CONTEXT security{};
  FLT_IO_PARAMETER_BLOCK iopb{};
  FLT_CALLBACK_DATA data{};
  FLT_RELATED_OBJECTS objects{};
  // Set by pre() when the filter's answer asks for a post-operation. While it is null, finish()
  // just records the status.
  PFLT_POST_OPERATION_CALLBACK post = nullptr;
  // Whatever the pre-operation stores here is handed to the post-operation of the same request.
  PVOID completion = nullptr;

  // Wires up the structures the callbacks see. They point into `file`, which has to outlive the
  // request.
  request(open_file& file, UCHAR major, win::flt::sim::requester by, bool fast_io = false) {
    {
      std::lock_guard guard(lock());
      filter = g().filter;
    }
    // May run the filter's instance setup, so a volume's first request shows the filter the
    // instance before the operation. That is why the lock above is released first.
    instance = instance_for(filter, file.volume);
    thread.id = by.thread_id;
    thread.process = win::flt::detail::process_object(by.process_id);
    iopb.MajorFunction = major;
    iopb.TargetFileObject = &file.object;
    iopb.TargetInstance = instance.get();
    data.Flags = fast_io ? FLTFL_CALLBACK_DATA_FAST_IO_OPERATION : FLTFL_CALLBACK_DATA_IRP_OPERATION;
    data.Thread = &thread;
    data.Iopb = &iopb;
    data.RequestorMode = UserMode;
    objects = {sizeof(FLT_RELATED_OBJECTS), 0, filter.get(), file.volume, instance.get(), &file.object, nullptr};
  }

  // The pre-operation's answer; FLT_PREOP_SUCCESS_NO_CALLBACK when no filter takes the operation.
  FLT_PREOP_CALLBACK_STATUS pre() {
    if (!instance) return FLT_PREOP_SUCCESS_NO_CALLBACK;
    const FLT_OPERATION_REGISTRATION* entry = nullptr;
    // The first entry for the operation wins; a later duplicate is not reached.
    for (const auto& op : filter->operations)
      if (op.MajorFunction == iopb.MajorFunction) {
        entry = &op;
        break;
      }
    if (!entry) return FLT_PREOP_SUCCESS_NO_CALLBACK;
    // The default for an entry that has just a post-operation: with no pre-operation to ask, the
    // post-operation is wanted.
    FLT_PREOP_CALLBACK_STATUS answer = FLT_PREOP_SUCCESS_WITH_CALLBACK;
    if (entry->PreOperation) {
      win::flt::detail::acting_for as(thread.process);
      answer = entry->PreOperation(&data, &objects, &completion);
    }
    // Nothing here could resume a pended request, so it becomes a completed one that failed with
    // STATUS_NOT_SUPPORTED, and callers need no case for it.
    if (answer == FLT_PREOP_PENDING) {
      data.IoStatus = {STATUS_NOT_SUPPORTED, 0};
      return FLT_PREOP_COMPLETE;
    }
    // Other answers leave `post` null. Callers may therefore call finish() even after
    // FLT_PREOP_COMPLETE, as sim::cleanup and list_begin do, without a post-operation running.
    if (answer == FLT_PREOP_SUCCESS_WITH_CALLBACK || answer == FLT_PREOP_SYNCHRONIZE) post = entry->PostOperation;
    return answer;
  }

  // Call it after pre() and once the operation has been carried out: the status and information
  // are stored first so that the post-operation sees the result.
  void finish(NTSTATUS status, ULONG_PTR information) {
    data.IoStatus = {status, information};
    if (!post) return;
    win::flt::detail::acting_for as(thread.process);
    post(&data, &objects, completion, 0);
  }
};

void fill_create(request& q, const win::flt::sim::create_request& r) {
  q.security.DesiredAccess = r.desired_access;
  q.security.FullCreateOptions = r.options;
  auto& create = q.iopb.Parameters.Create;
  create.SecurityContext = &q.security;
  // The disposition goes into the top 8 bits and the options into the lower 24: FILE_OPEN (1) with
  // FILE_NON_DIRECTORY_FILE (0x40) gives 0x01000040. The create calls split it the same way after
  // pre().
  create.Options = (r.disposition << 24) | (r.options & 0x00FFFFFF);
  create.FileAttributes = static_cast<USHORT>(r.attributes);
  create.ShareAccess = static_cast<USHORT>(r.share_access);
}

// Frees the old name, which may be a buffer a filter put there, and stores a fresh pool copy.
// `path` is set with it so that names built later agree with the file object.
void set_file_name(open_file& file, const std::wstring& path) {
  if (file.object.FileName.Buffer) ExFreePool(file.object.FileName.Buffer);
  std::u16string text = win::wide_to_utf16(path);
  auto* buffer = static_cast<char16_t*>(ExAllocatePool(NonPagedPool, (text.size() + 1) * 2));
  std::memcpy(buffer, text.data(), text.size() * 2);
  buffer[text.size()] = u'\0';
  file.object.FileName = {static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2 + 2), buffer};
  file.path = path;
}

// The file enters the table after its name is set, so a lookup finds it complete. The table holds
// a plain pointer, so each file made here has to end in let_go.
std::shared_ptr<open_file> new_file(const located& where) {
  auto file = std::shared_ptr<open_file>(new open_file());
  file->volume = where.volume;
  set_file_name(*file, where.path);
  std::lock_guard guard(lock());
  g().files[&file->object] = file.get();
  return file;
}

// The file object goes: its contexts are released and its name freed.
void let_go(open_file& file) {
  {
    // The file leaves the table first. FltSetStreamHandleContext checks that table under the same
    // lock, so no new context can be attached after the existing ones are dropped below.
    std::lock_guard guard(lock());
    g().files.erase(&file.object);
  }
  drop_handle_contexts([&](const auto& key) { return key.second == &file.object; });
  if (file.host) CloseHandle(file.host);
  // Handle and name are reset once they are given back, so a second call finds nothing to close or
  // free.
  file.host = nullptr;
  if (file.object.FileName.Buffer) ExFreePool(file.object.FileName.Buffer);
  file.object.FileName = {0, 0, nullptr};
}

// GetLastError has to be read right after the failing call, before another call replaces it.
// Errors not listed become STATUS_UNSUCCESSFUL.
NTSTATUS status_of_error(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND:
      return STATUS_OBJECT_PATH_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
      return STATUS_ACCESS_DENIED;
    case ERROR_SHARING_VIOLATION:
      return STATUS_SHARING_VIOLATION;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return STATUS_OBJECT_NAME_COLLISION;
    case ERROR_INVALID_NAME:
      return STATUS_OBJECT_NAME_INVALID;
    case ERROR_INVALID_PARAMETER:
      return STATUS_INVALID_PARAMETER;
    case ERROR_HANDLE_EOF:
      return STATUS_END_OF_FILE;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

// The file system's open of a create that no filter completed.
NTSTATUS perform_open(open_file& file, const win::flt::sim::create_request& r, ULONG disposition, ULONG options,
                      ULONG_PTR& information) {
  // Disposition and options are passed apart from `r` because a filter may have changed them in
  // the request. Access, sharing and attributes are taken from `r`.
  const std::wstring path = drive_path(file.volume, file.path);
  const DWORD found = GetFileAttributesW(path.c_str());
  // Recorded before anything is opened or created; the information value at the end depends on it.
  const bool exists = found != INVALID_FILE_ATTRIBUTES;
  const bool is_folder = exists && (found & FILE_ATTRIBUTE_DIRECTORY);
  // A file where a folder was asked for, or the reverse, is refused before CreateFileW could
  // truncate or replace anything.
  if (exists && is_folder && (options & FILE_NON_DIRECTORY_FILE)) return STATUS_FILE_IS_A_DIRECTORY;
  if (exists && !is_folder && (options & FILE_DIRECTORY_FILE)) return STATUS_NOT_A_DIRECTORY;
  DWORD creation;
  switch (disposition) {
    case FILE_OPEN:
      creation = OPEN_EXISTING;
      break;
    case FILE_CREATE:
      creation = CREATE_NEW;
      break;
    case FILE_OPEN_IF:
      creation = OPEN_ALWAYS;
      break;
    case FILE_OVERWRITE:
      creation = TRUNCATE_EXISTING;
      break;
    // Both dispositions open with CREATE_ALWAYS. They differ in what is reported for an existing
    // file: FILE_OVERWRITTEN or FILE_SUPERSEDED.
    case FILE_OVERWRITE_IF:
    case FILE_SUPERSEDE:
      creation = CREATE_ALWAYS;
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  // CreateFileW cannot make a folder, so the directory attribute is taken out; folders are made by
  // CreateDirectoryW below.
  DWORD flags = r.attributes & ~FILE_ATTRIBUTE_DIRECTORY;
  if (options & FILE_DELETE_ON_CLOSE) flags |= FILE_FLAG_DELETE_ON_CLOSE;
  if ((options & FILE_DIRECTORY_FILE) || is_folder) {
    if (!exists) {
      // Opening and overwriting need an existing target. The other dispositions create the missing
      // folder.
      if (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING) return STATUS_OBJECT_NAME_NOT_FOUND;
      if (!CreateDirectoryW(path.c_str(), nullptr)) return status_of_error(GetLastError());
    } else if (creation == CREATE_NEW) {
      return STATUS_OBJECT_NAME_COLLISION;
    }
    file.directory = true;
    // CreateFileW gives a handle to a folder just with this flag. The folder exists by now, so
    // whatever was asked for, the open itself is OPEN_EXISTING.
    flags |= FILE_FLAG_BACKUP_SEMANTICS;
    creation = OPEN_EXISTING;
  }
  HANDLE h = CreateFileW(path.c_str(), r.desired_access, r.share_access, nullptr, creation, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return status_of_error(GetLastError());
  file.host = h;
  // For example, FILE_OPEN_IF on a missing file reports FILE_CREATED and on an existing one
  // FILE_OPENED. An existing folder reports FILE_OPENED, since it is not overwritten.
  if (file.directory) information = exists ? FILE_OPENED : FILE_CREATED;
  else if (disposition == FILE_OPEN) information = FILE_OPENED;
  else if (disposition == FILE_CREATE) information = FILE_CREATED;
  else if (disposition == FILE_OPEN_IF) information = exists ? FILE_OPENED : FILE_CREATED;
  else if (disposition == FILE_SUPERSEDE) information = exists ? FILE_SUPERSEDED : FILE_CREATED;
  else information = exists ? FILE_OVERWRITTEN : FILE_CREATED;
  return STATUS_SUCCESS;
}

// Returns a copy, which the create calls rely on: they read the reparse name and then let the file
// go, which frees the buffer it came from.
std::u16string name_text(PCUNICODE_STRING text) { return std::u16string(win::flt::detail::view(text)); }

// Serves both FltGetDestinationFileNameInformation and rename. The length is in bytes. The result
// may lie on another volume than the file; rename checks that itself.
NTSTATUS destination_name(PFILE_OBJECT file_object, HANDLE root_directory, PWCH file_name, ULONG file_name_length,
                          FLT_FILE_NAME_OPTIONS options, PFLT_FILE_NAME_INFORMATION* information) {
  if (!file_object || !file_name || !information) return STATUS_INVALID_PARAMETER;
  if (root_directory) return STATUS_NOT_SUPPORTED;
  // The low byte of the options selects the format; the remaining bits are not looked at.
  const FLT_FILE_NAME_OPTIONS format = options & 0xFF;
  if (format != FLT_FILE_NAME_OPENED && format != FLT_FILE_NAME_NORMALIZED) return STATUS_NOT_SUPPORTED;
  open_file* file = file_of(file_object);
  if (!file) return STATUS_INVALID_PARAMETER;
  const std::wstring name = win::utf16_to_wide(std::u16string_view(file_name, file_name_length / 2));
  if (name.empty()) return STATUS_OBJECT_NAME_INVALID;
  if (name.find(L'\\') == std::wstring::npos) {
    // A bare name stays in the file's folder.
    const std::size_t last = file->path.rfind(L'\\');
    // For the file "\dir\a.txt" the last backslash is at 4, so the first 5 characters "\dir\" are
    // kept and the new name "b.txt" gives "\dir\b.txt".
    return make_name(file->volume, file->path.substr(0, last + 1) + name, format, information);
  }
  auto where = locate(name);
  if (!where) return STATUS_OBJECT_PATH_NOT_FOUND;
  return make_name(where->volume, where->path, format, information);
}

}  // namespace

// ---- Registration ----

NTSTATUS FltRegisterFilter(PDRIVER_OBJECT driver, const FLT_REGISTRATION* registration, PFLT_FILTER* filter) {
  if (!registration || !filter || registration->Size < sizeof(FLT_REGISTRATION) ||
      registration->Version != FLT_REGISTRATION_VERSION_0202)
    return STATUS_INVALID_PARAMETER;
  // These callbacks are refused at registration, since nothing here calls them and a filter
  // relying on them would otherwise wait in vain.
  if (registration->InstanceTeardownStartCallback || registration->InstanceTeardownCompleteCallback ||
      registration->GenerateFileNameCallback || registration->NormalizeNameComponentCallback ||
      registration->NormalizeContextCleanupCallback)
    return STATUS_NOT_SUPPORTED;
  auto made = std::make_shared<FLT_FILTER>();
  made->driver = driver;
  made->registration = *registration;
  // The array ends at its marker entry, and a null array registers no operations.
  for (auto* op = registration->OperationRegistration; op && op->MajorFunction != IRP_MJ_OPERATION_END; ++op)
    made->operations.push_back(*op);
  for (auto* c = registration->ContextRegistration; c && c->ContextType != FLT_CONTEXT_END; ++c) {
    if (c->ContextType != FLT_STREAMHANDLE_CONTEXT || c->ContextAllocateCallback || c->ContextFreeCallback)
      return STATUS_NOT_SUPPORTED;
    made->contexts.push_back(*c);
  }
  std::lock_guard guard(lock());
  // Taken last, after the checks, so a refused registration leaves the shared state and the
  // caller's pointer untouched.
  if (g().filter) return STATUS_OBJECT_NAME_COLLISION;
  g().filter = made;
  *filter = made.get();
  return STATUS_SUCCESS;
}

NTSTATUS FltStartFiltering(PFLT_FILTER filter) {
  std::shared_ptr<FLT_FILTER> held;
  std::vector<std::pair<FLT_VOLUME*, std::wstring>> volumes;  // with their drives
  {
    std::lock_guard guard(lock());
    // Compares the pointer without reading through it, so a filter that is already unregistered is
    // turned away here.
    if (!g().filter || g().filter.get() != filter) return STATUS_INVALID_PARAMETER;
    held = g().filter;
    // Has to come before the instance_for calls below, which answer null for a filter that has not
    // started.
    held->started = true;
    refresh_volumes();
    for (auto& [key, volume] : g().volumes)
      if (volume->present) volumes.emplace_back(volume.get(), volume->drive);
  }
  // In the drive table's order: letters first, then shares.
  std::vector<std::wstring> order;
  for (const auto& drive : win::drives()) order.push_back(drive.name);
  // The map is ordered by upper-cased device name, which puts HARDDISKVOLUME10 before
  // HARDDISKVOLUME2. Sorting by position in the drive table gives setup callbacks the table's
  // order; a drive no longer listed goes last.
  std::sort(volumes.begin(), volumes.end(), [&](const auto& a, const auto& b) {
    return std::find(order.begin(), order.end(), a.second) < std::find(order.begin(), order.end(), b.second);
  });
  for (auto& [volume, drive] : volumes) instance_for(held, volume);
  return STATUS_SUCCESS;
}

// Ports are closed first, then contexts are dropped, and the instances go last: the match below
// reads the filter through each key's instance, so those must still exist.
void FltUnregisterFilter(PFLT_FILTER filter) {
  std::shared_ptr<FLT_FILTER> held;
  {
    std::lock_guard guard(lock());
    if (!g().filter || g().filter.get() != filter) return;
    held = g().filter;
  }
  win::flt::detail::close_ports_of(filter);
  drop_handle_contexts([&](const auto& key) { return key.first->filter == filter; });
  std::lock_guard guard(lock());
  held->instances.clear();
  // A request may still hold this filter; with the flag cleared, instance_for sets up nothing more
  // for it.
  held->started = false;
  g().filter.reset();
}

// sim::create reads this flag back after the pre-operation and reports it as outcome.dirty.
void FltSetCallbackDataDirty(PFLT_CALLBACK_DATA data) {
  if (data) data->Flags |= FLTFL_CALLBACK_DATA_DIRTY;
}

// ---- Names ----

NTSTATUS FltGetFileNameInformation(PFLT_CALLBACK_DATA data, FLT_FILE_NAME_OPTIONS options,
                                   PFLT_FILE_NAME_INFORMATION* information) {
  // The name comes from the layer's own path for the file, so a filter that has replaced the file
  // object's FileName still gets the name the request was made for. Both formats give the same
  // text and differ in the Format field.
  if (!data || !data->Iopb || !information) return STATUS_INVALID_PARAMETER;
  const FLT_FILE_NAME_OPTIONS format = options & 0xFF;
  if (format != FLT_FILE_NAME_OPENED && format != FLT_FILE_NAME_NORMALIZED) return STATUS_NOT_SUPPORTED;
  open_file* file = file_of(data->Iopb->TargetFileObject);
  if (!file) return STATUS_INVALID_PARAMETER;
  {
    std::lock_guard guard(lock());
    auto failing = g().failing_names.find(format);
    if (failing != g().failing_names.end()) return failing->second;
  }
  return make_name(file->volume, file->path, format, information);
}

NTSTATUS FltParseFileNameInformation(PFLT_FILE_NAME_INFORMATION information) {
  if (!information) return STATUS_INVALID_PARAMETER;
  // Goes back to the block around the information for the lengths make_name stored, so it takes
  // information made there.
  auto* block = reinterpret_cast<name_block*>(information);
  auto& info = block->information;
  const std::u16string_view name = win::flt::detail::view(&info.Name);
  const std::size_t volume_chars = block->volume_bytes / 2, share_chars = block->share_bytes / 2;
  // The pieces point into the name's own buffer and own nothing, so they last as long as the
  // information. A piece of no characters gets a null buffer.
  auto piece = [&](std::size_t from, std::size_t count) {
    return UNICODE_STRING{static_cast<USHORT>(count * 2), static_cast<USHORT>(count * 2),
                          count ? info.Name.Buffer + from : nullptr};
  };
  info.Volume = piece(0, volume_chars);
  info.Share = piece(volume_chars, share_chars);
  const std::size_t path_start = volume_chars + share_chars;
  const std::size_t last = name.rfind(u'\\');
  // Take "\Device\HarddiskVolume1\dir\a.txt:s". The volume is 23 characters, so the path starts at
  // 23. The last backslash is at 27, so the final component "a.txt:s" starts at 28 and the parent
  // folder is the 5 characters "\dir\".
  const std::size_t final_start = (last == std::u16string_view::npos || last < path_start) ? path_start : last + 1;
  info.ParentDir = piece(path_start, final_start - path_start);
  info.FinalComponent = piece(final_start, name.size() - final_start);
  const std::u16string_view final_part = name.substr(final_start);
  const std::size_t colon = final_part.find(u':');
  const std::size_t stem_end = colon == std::u16string_view::npos ? final_part.size() : colon;
  // The stream part keeps its colon. In "a.txt:s" the colon is at 5, which gives ":s", 2
  // characters from position 33 of the whole name.
  info.Stream = piece(final_start + stem_end, final_part.size() - stem_end);
  // Searched just before the colon, so a dot in a stream name is not taken for an extension. In
  // "a.txt:s" the dot is at 1, and 5 - 1 - 1 = 3 characters give "txt", without the dot.
  const std::size_t dot = final_part.substr(0, stem_end).rfind(u'.');
  info.Extension = dot == std::u16string_view::npos ? piece(0, 0) : piece(final_start + dot + 1, stem_end - dot - 1);
  info.NamesParsed = FLTFL_FILE_NAME_PARSED_FINAL_COMPONENT | FLTFL_FILE_NAME_PARSED_EXTENSION |
                     FLTFL_FILE_NAME_PARSED_STREAM | FLTFL_FILE_NAME_PARSED_PARENT_DIR;
  return STATUS_SUCCESS;
}

// One free covers the text and the parsed pieces, since they all lie in the same block. Pieces
// copied out of the information are dangling after this.
void FltReleaseFileNameInformation(PFLT_FILE_NAME_INFORMATION information) {
  if (information) ExFreePoolWithTag(reinterpret_cast<name_block*>(information), k_name_tag);
}

NTSTATUS FltGetDestinationFileNameInformation(PFLT_INSTANCE instance, PFILE_OBJECT file_object, HANDLE root_directory,
                                              PWCH file_name, ULONG file_name_length, FLT_FILE_NAME_OPTIONS options,
                                              PFLT_FILE_NAME_INFORMATION* information) {
  if (!instance) return STATUS_INVALID_PARAMETER;
  return destination_name(file_object, root_directory, file_name, file_name_length, options, information);
}

// ---- Contexts ----

NTSTATUS FltAllocateContext(PFLT_FILTER filter, FLT_CONTEXT_TYPE type, SIZE_T size, POOL_TYPE pool_type,
                            PFLT_CONTEXT* context) {
  if (!filter || !context) return STATUS_INVALID_PARAMETER;
  if (type != FLT_STREAMHANDLE_CONTEXT) return STATUS_NOT_SUPPORTED;
  const FLT_CONTEXT_REGISTRATION* found = nullptr;
  for (const auto& c : filter->contexts)
    if (c.ContextType == type && c.Size == size) found = &c;
  if (!found) return STATUS_INVALID_PARAMETER;
  void* raw = ExAllocatePoolWithTag(pool_type, sizeof(context_head) + size, found->PoolTag);
  if (!raw) return STATUS_INSUFFICIENT_RESOURCES;
  // The first reference belongs to the caller, who gives it up with FltReleaseContext whether or
  // not the context was set on a handle.
  auto* head = new (raw) context_head();
  head->type = type;
  head->tag = found->PoolTag;
  head->cleanup = found->ContextCleanupCallback;
  *context = head + 1;
  return STATUS_SUCCESS;
}

NTSTATUS FltSetStreamHandleContext(PFLT_INSTANCE instance, PFILE_OBJECT file, FLT_SET_CONTEXT_OPERATION operation,
                                   PFLT_CONTEXT new_context, PFLT_CONTEXT* old_context) {
  // Cleared before the checks, so the caller finds null whenever no earlier context is handed
  // back.
  if (old_context) *old_context = nullptr;
  if (!instance || !file || !new_context) return STATUS_INVALID_PARAMETER;
  context_head* added = head_of(new_context);
  context_head* replaced = nullptr;
  {
    std::lock_guard guard(lock());
    // Accepts live file objects alone. Since let_go removes a file under this lock before dropping
    // its contexts, no entry is left behind for a dead file.
    if (!g().files.count(file)) return STATUS_INVALID_PARAMETER;
    auto& slot = handle_contexts()[{instance, file}];
    if (slot && operation == FLT_SET_CONTEXT_KEEP_IF_EXISTS) {
      if (old_context) {
        // The context handed back carries a reference of its own for the caller to release. The
        // new context is not stored and its count stays as it was.
        ++slot->references;
        *old_context = slot + 1;
      }
      return STATUS_FLT_CONTEXT_ALREADY_DEFINED;
    }
    replaced = slot;
    // The new reference is taken before the old one is released below. If a filter sets the same
    // context again, the count goes up and down by one and does not reach 0 in between.
    ++added->references;
    slot = added;
  }
  // Done after the lock is released, because dropping the last reference runs the filter's
  // cleanup.
  if (replaced) {
    if (old_context) *old_context = replaced + 1;  // the handle's reference passes to the caller
    else release_head(replaced);
  }
  return STATUS_SUCCESS;
}

NTSTATUS FltGetStreamHandleContext(PFLT_INSTANCE instance, PFILE_OBJECT file, PFLT_CONTEXT* context) {
  if (!instance || !file || !context) return STATUS_INVALID_PARAMETER;
  std::lock_guard guard(lock());
  auto it = handle_contexts().find({instance, file});
  if (it == handle_contexts().end()) {
    *context = nullptr;
    return STATUS_NOT_FOUND;
  }
  // Counted while the lock is held, so another thread cannot drop the handle's reference and free
  // the context between finding it and returning it.
  ++it->second->references;
  *context = it->second + 1;
  return STATUS_SUCCESS;
}

void FltReleaseContext(PFLT_CONTEXT context) {
  if (context) release_head(head_of(context));
}

// ---- Test equipment and synthetic requests ----

namespace win::flt {

std::vector<std::wstring> attached_volumes() {
  std::lock_guard guard(lock());
  std::vector<std::wstring> out;
  if (!g().filter) return out;
  refresh_volumes();
  // The outer loop goes over the drive table so that the result has its order and not that of the
  // map. Null instances and volumes no longer present are left out.
  for (const auto& drive : win::drives())
    for (const auto& [key, instance] : g().filter->instances)
      if (instance && instance->volume->present && instance->volume->drive == drive.name) out.push_back(instance->volume->device);
  return out;
}

namespace sim {

NTSTATUS load(DRIVER_INITIALIZE* entry, std::wstring_view service) {
  {
    std::lock_guard guard(lock());
    if (g().driver) return STATUS_OBJECT_NAME_COLLISION;
    // In place before the driver's entry runs, and the lock is free by then, so the entry can
    // register a filter or start filtering.
    g().driver = std::make_unique<DRIVER_OBJECT>();
  }
  std::u16string path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + win::wide_to_utf16(service);
  // Points into a local string, so the driver has to copy the path if it needs it after its entry
  // returns.
  UNICODE_STRING registry_path{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
  NTSTATUS status = entry(g().driver.get(), &registry_path);
  // A driver whose entry fails is removed, which frees the slot for another load.
  if (!NT_SUCCESS(status)) {
    std::lock_guard guard(lock());
    g().driver.reset();
  }
  return status;
}

NTSTATUS unload() {
  PDRIVER_OBJECT driver;
  PFLT_FILTER_UNLOAD_CALLBACK filter_unload = nullptr;
  {
    std::lock_guard guard(lock());
    if (!g().driver) return STATUS_NOT_FOUND;
    driver = g().driver.get();
    if (g().filter && g().filter->driver == driver) filter_unload = g().filter->registration.FilterUnloadCallback;
  }
  if (filter_unload) {
    // The callback may refuse, in which case the driver stays loaded and its DriverUnload is not
    // called.
    NTSTATUS status = filter_unload(0);
    if (!NT_SUCCESS(status)) return status;
  }
  if (driver->DriverUnload) driver->DriverUnload(driver);
  PFLT_FILTER left = nullptr;
  {
    std::lock_guard guard(lock());
    // Looked up again, because the callbacks above may have unregistered the filter themselves.
    // One that is still there is unregistered here, before the driver object goes.
    if (g().filter && g().filter->driver == driver) left = g().filter.get();
  }
  if (left) FltUnregisterFilter(left);
  std::lock_guard guard(lock());
  g().driver.reset();
  return STATUS_SUCCESS;
}

NTSTATUS detach(std::wstring_view volume) {
  std::shared_ptr<FLT_FILTER> filter;
  std::shared_ptr<FLT_INSTANCE> instance;
  {
    std::lock_guard guard(lock());
    filter = g().filter;
    if (!filter) return STATUS_NOT_FOUND;
    auto it = filter->instances.find(key_of(volume));
    if (it == filter->instances.end() || !it->second) return STATUS_NOT_FOUND;
    instance = it->second;
  }
  auto query = filter->registration.InstanceQueryTeardownCallback;
  // A filter without this callback cannot be detached; one that has it can still refuse through
  // the status.
  if (!query) return STATUS_NOT_SUPPORTED;
  FLT_RELATED_OBJECTS objects{sizeof(FLT_RELATED_OBJECTS), 0, filter.get(), instance->volume, instance.get(), nullptr,
                              nullptr};
  NTSTATUS status = query(&objects, 0);
  if (!NT_SUCCESS(status)) return status;
  // Released while `instance` holds the object. The callback gets each context's data while the
  // instance it belonged to still exists.
  drop_handle_contexts([&](const auto& key) { return key.first == instance.get(); });
  std::lock_guard guard(lock());
  // Stores null and does not erase: with no entry, instance_for would set the filter up again at
  // the volume's next request.
  filter->instances[key_of(volume)] = nullptr;
  return STATUS_SUCCESS;
}

void fail_name_queries(FLT_FILE_NAME_OPTIONS format, NTSTATUS status) {
  std::lock_guard guard(lock());
  // STATUS_SUCCESS lifts an earlier setting for this format, so real names are given again.
  if (status == STATUS_SUCCESS) g().failing_names.erase(format);
  else g().failing_names[format] = status;
}

create_outcome create(const create_request& r) {
  create_outcome outcome;
  std::wstring name = r.name;
  // One round per name: locate it, make a file object, run the pre-operation. A reparse starts
  // another round with the new name; otherwise the function returns.
  for (;;) {
    auto where = locate(name);
    if (!where) {
      outcome.status = STATUS_OBJECT_PATH_NOT_FOUND;
      return outcome;
    }
    auto file = new_file(*where);
    request q(*file, IRP_MJ_CREATE, r.by);
    fill_create(q, r);
    auto& create = q.iopb.Parameters.Create;
    const FLT_PREOP_CALLBACK_STATUS answer = q.pre();
    // Belongs to the current round, so after a reparse it tells of the last pre-operation that
    // ran.
    outcome.dirty = (q.data.Flags & FLTFL_CALLBACK_DATA_DIRTY) != 0;
    if (answer == FLT_PREOP_COMPLETE) {
      if (q.data.IoStatus.Status == STATUS_REPARSE && q.data.IoStatus.Information == IO_REPARSE) {
        // The I/O manager opens the name the filter put in the file object, from the top.
        name = win::utf16_to_wide(name_text(&file->object.FileName));
        let_go(*file);
        if (++outcome.reparses > k_max_reparses) {
          outcome.status = STATUS_REPARSE_POINT_NOT_RESOLVED;
          return outcome;
        }
        continue;
      }
      // A create that the filter completed has no handle behind it, so the outcome carries no
      // file, even when the filter's status is a success.
      outcome.status = q.data.IoStatus.Status;
      outcome.information = q.data.IoStatus.Information;
      let_go(*file);
      return outcome;
    }
    // What a filter changed in the parameters is what the file system sees.
    ULONG_PTR information = 0;
    const ULONG options = create.Options & 0x00FFFFFF;
    NTSTATUS status = perform_open(*file, r, create.Options >> 24, options, information);
    // The post-operation sees failed opens too. The file is let go after it, so file object and
    // contexts still exist during the callback.
    q.finish(status, information);
    outcome.status = status;
    outcome.information = information;
    outcome.name = file->volume->device + file->path;
    if (!NT_SUCCESS(status)) {
      let_go(*file);
      return outcome;
    }
    // The file stays in the table from here on; the caller ends it with cleanup().
    outcome.file = file;
    return outcome;
  }
}

query_open_outcome network_query_open(std::wstring_view name, requester by) {
  query_open_outcome outcome;
  auto where = locate(std::wstring(name));
  if (!where) {
    outcome.status = STATUS_OBJECT_PATH_NOT_FOUND;
    return outcome;
  }
  auto file = new_file(*where);
  request q(*file, IRP_MJ_NETWORK_QUERY_OPEN, by, true);
  q.security.DesiredAccess = FILE_READ_ATTRIBUTES;
  q.iopb.Parameters.Create.SecurityContext = &q.security;
  q.iopb.Parameters.Create.Options = FILE_OPEN << 24;
  q.iopb.Parameters.Create.ShareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const FLT_PREOP_CALLBACK_STATUS answer = q.pre();
  // Taken while the file still has its name. The file object is needed just for the pre-operation,
  // so it is let go before the answer is looked at.
  const std::wstring path = drive_path(file->volume, file->path);
  let_go(*file);
  // The filter wants the full path instead: the query is repeated as a create, with its own
  // callbacks, and closed again through cleanup().
  if (answer == FLT_PREOP_DISALLOW_FASTIO) {
    outcome.as_create = true;
    create_request again;
    again.name = std::wstring(name);
    again.desired_access = FILE_READ_ATTRIBUTES;
    again.share_access = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    again.by = by;
    auto opened = create(again);
    outcome.status = opened.status;
    if (opened.file) {
      outcome.attributes = GetFileAttributesW(drive_path(opened.file->volume, opened.file->path).c_str());
      cleanup(opened.file, by);
    }
    return outcome;
  }
  if (answer == FLT_PREOP_COMPLETE) {
    outcome.status = q.data.IoStatus.Status;
    return outcome;
  }
  outcome.attributes = GetFileAttributesW(path.c_str());
  outcome.status = outcome.attributes == INVALID_FILE_ATTRIBUTES ? status_of_error(GetLastError()) : STATUS_SUCCESS;
  // A failed query reports 0, so INVALID_FILE_ATTRIBUTES is not mistaken for a set of attributes.
  if (outcome.attributes == INVALID_FILE_ATTRIBUTES) outcome.attributes = 0;
  return outcome;
}

NTSTATUS cleanup(std::shared_ptr<open_file>& file, requester by) {
  if (!file) return STATUS_INVALID_PARAMETER;
  request q(*file, IRP_MJ_CLEANUP, by);
  NTSTATUS status = STATUS_SUCCESS;
  // A filter that completes the cleanup decides the status returned, but the handle is closed and
  // the file let go all the same.
  if (q.pre() == FLT_PREOP_COMPLETE) status = q.data.IoStatus.Status;
  if (file->host) CloseHandle(file->host);
  file->host = nullptr;
  q.finish(status, 0);
  // Comes after the post-operation, so both callbacks can still fetch the handle's context.
  // Resetting the caller's pointer then makes a second call end in STATUS_INVALID_PARAMETER.
  let_go(*file);
  file.reset();
  return status;
}

read_outcome read(const std::shared_ptr<open_file>& file, LONGLONG offset, ULONG length, requester by) {
  read_outcome outcome;
  request q(*file, IRP_MJ_READ, by);
  outcome.bytes.resize(length);
  q.iopb.Parameters.Read.Length = length;
  q.iopb.Parameters.Read.ByteOffset.QuadPart = offset;
  q.iopb.Parameters.Read.ReadBuffer = outcome.bytes.data();
  if (q.pre() == FLT_PREOP_COMPLETE) {
    outcome.status = q.data.IoStatus.Status;
    // When the filter completes the read, it has written to the buffer itself and Information says
    // how many bytes count.
    outcome.bytes.resize(q.data.IoStatus.Information);
    return outcome;
  }
  OVERLAPPED at{};
  // The 64-bit offset is split into halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
  at.u.s.Offset = static_cast<DWORD>(offset);
  at.u.s.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(offset) >> 32);
  DWORD got = 0;
  BOOL ok = ReadFile(file->host, outcome.bytes.data(), length, &got, &at);
  // A successful read of no bytes means the end of the file, unless no bytes were asked for.
  outcome.status = ok ? (got || !length ? STATUS_SUCCESS : STATUS_END_OF_FILE) : status_of_error(GetLastError());
  q.finish(outcome.status, got);
  // Shortened after finish(), because ReadBuffer points into this vector and the post-operation
  // should see it at full length.
  outcome.bytes.resize(got);
  return outcome;
}

NTSTATUS write(const std::shared_ptr<open_file>& file, LONGLONG offset, const std::vector<BYTE>& bytes, requester by) {
  request q(*file, IRP_MJ_WRITE, by);
  // The filter gets a copy that it may alter. The altered bytes are what reaches the file, and the
  // caller's vector is left as it was.
  std::vector<BYTE> buffer(bytes);
  q.iopb.Parameters.Write.Length = static_cast<ULONG>(buffer.size());
  q.iopb.Parameters.Write.ByteOffset.QuadPart = offset;
  q.iopb.Parameters.Write.WriteBuffer = buffer.data();
  if (q.pre() == FLT_PREOP_COMPLETE) return q.data.IoStatus.Status;
  OVERLAPPED at{};
  at.u.s.Offset = static_cast<DWORD>(offset);
  at.u.s.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(offset) >> 32);
  DWORD put = 0;
  BOOL ok = WriteFile(file->host, buffer.data(), static_cast<DWORD>(buffer.size()), &put, &at);
  NTSTATUS status = ok ? STATUS_SUCCESS : status_of_error(GetLastError());
  q.finish(status, put);
  return status;
}

standard_outcome query_standard_information(const std::shared_ptr<open_file>& file, requester by) {
  standard_outcome outcome;
  request q(*file, IRP_MJ_QUERY_INFORMATION, by);
  q.iopb.Parameters.QueryFileInformation = {sizeof(FILE_STANDARD_INFORMATION), FileStandardInformation,
                                            &outcome.information};
  if (q.pre() == FLT_PREOP_COMPLETE) {
    outcome.status = q.data.IoStatus.Status;
    return outcome;
  }
  outcome.information.NumberOfLinks = 1;
  outcome.information.Directory = file->directory;
  // Folders are not asked for a size. The allocation size is simply the end of file, not a rounded
  // figure.
  if (!file->directory && !GetFileSizeEx(file->host, &outcome.information.EndOfFile))
    outcome.status = status_of_error(GetLastError());
  outcome.information.AllocationSize = outcome.information.EndOfFile;
  q.finish(outcome.status, NT_SUCCESS(outcome.status) ? sizeof(FILE_STANDARD_INFORMATION) : 0);
  return outcome;
}

NTSTATUS rename(const std::shared_ptr<open_file>& file, std::wstring_view new_name, bool replace_if_exists,
                requester by, FILE_INFORMATION_CLASS information_class) {
  const std::u16string name = win::wide_to_utf16(new_name);
  // Room for the header, 2 bytes per UTF-16 unit and a zero terminator. FileNameLength counts the
  // name alone, so "b.txt" has a length of 10.
  std::vector<BYTE> buffer(offsetof(FILE_RENAME_INFORMATION, FileName) + name.size() * 2 + 2, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = replace_if_exists;
  info->FileNameLength = static_cast<ULONG>(name.size() * 2);
  std::memcpy(info->FileName, name.data(), name.size() * 2);
  request q(*file, IRP_MJ_SET_INFORMATION, by);
  auto& set = q.iopb.Parameters.SetFileInformation;
  set.Length = static_cast<ULONG>(buffer.size());
  set.FileInformationClass = information_class;
  set.ReplaceIfExists = replace_if_exists;
  set.InfoBuffer = info;
  if (q.pre() == FLT_PREOP_COMPLETE) return q.data.IoStatus.Status;
  // Stays so for information classes other than FileRenameInformation: the filter sees the
  // request, but nothing is renamed.
  NTSTATUS status = STATUS_NOT_SUPPORTED;
  if (information_class == FileRenameInformation) {
    PFLT_FILE_NAME_INFORMATION target = nullptr;
    status = destination_name(&file->object, nullptr, info->FileName, info->FileNameLength, FLT_FILE_NAME_NORMALIZED,
                              &target);
    if (NT_SUCCESS(status)) {
      // The full device name is turned back into volume and path, so that the volumes can be
      // compared and the drive path built for the layer.
      auto where = locate(win::utf16_to_wide(name_text(&target->Name)));
      FltReleaseFileNameInformation(target);
      if (!where) status = STATUS_OBJECT_PATH_NOT_FOUND;
      else if (where->volume != file->volume) status = STATUS_NOT_SAME_DEVICE;
      else {
        const std::wstring to = drive_path(where->volume, where->path);
        // This is the layer's own structure, measured in sizeof(WCHAR), while the filter's buffer
        // above uses 2 bytes per unit.
        std::vector<BYTE> host(offsetof(FILE_RENAME_INFO, FileName) + (to.size() + 1) * sizeof(WCHAR), 0);
        auto* hi = reinterpret_cast<FILE_RENAME_INFO*>(host.data());
        hi->ReplaceIfExists = replace_if_exists;
        hi->FileNameLength = static_cast<DWORD>(to.size() * sizeof(WCHAR));
        std::memcpy(hi->FileName, to.data(), to.size() * sizeof(WCHAR));
        if (SetFileInformationByHandle(file->host, FileRenameInfo, hi, static_cast<DWORD>(host.size()))) {
          // Later names for this handle follow the rename. The file object itself stays the same,
          // so contexts set on it are kept.
          set_file_name(*file, where->path);
          status = STATUS_SUCCESS;
        } else {
          status = status_of_error(GetLastError());
        }
      }
    }
  }
  q.finish(status, 0);
  return status;
}

listing query_directory(const std::shared_ptr<open_file>& folder, std::optional<std::wstring> pattern, requester by) {
  listing outcome;
  std::u16string text = pattern ? win::wide_to_utf16(*pattern) : std::u16string();
  UNICODE_STRING pattern_string{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
  request q(*folder, IRP_MJ_DIRECTORY_CONTROL, by);
  q.iopb.MinorFunction = IRP_MN_QUERY_DIRECTORY;
  auto& query = q.iopb.Parameters.DirectoryControl.QueryDirectory;
  // Null tells the filter that no pattern was given; the listing below then uses "*". The string
  // it otherwise points to has to last until finish().
  query.FileName = pattern ? &pattern_string : nullptr;
  query.FileInformationClass = FileDirectoryInformation;
  if (q.pre() == FLT_PREOP_COMPLETE) {
    outcome.status = q.data.IoStatus.Status;
    return outcome;
  }
  if (!folder->directory) {
    outcome.status = STATUS_INVALID_PARAMETER;
  } else {
    std::wstring spec = drive_path(folder->volume, folder->path);
    // The root's path already ends in a backslash: "C:\" stays as it is, while "C:\dir" gets one.
    if (spec.back() != L'\\') spec += L'\\';
    spec += pattern ? *pattern : std::wstring(L"*");
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(spec.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
      // In a listing, ERROR_FILE_NOT_FOUND means that nothing matched the pattern, so it has a
      // status of its own here instead of the general mapping.
      outcome.status = GetLastError() == ERROR_FILE_NOT_FOUND ? STATUS_NO_SUCH_FILE : status_of_error(GetLastError());
    } else {
      do {
        outcome.names.push_back(found.cFileName);
      } while (FindNextFileW(h, &found));
      FindClose(h);
    }
  }
  q.finish(outcome.status, 0);
  return outcome;
}

namespace {

// Carries a create from create_begin to create_done. The request points into the file; as the
// later member it is destroyed first.
struct pending_create {
  std::shared_ptr<open_file> file;
  std::unique_ptr<request> q;
  ULONG disposition = FILE_OPEN;
  // Seen before the caller does the real open, because afterwards a new file could not be told
  // from one that was there already.
  bool exists = false;
};

struct pending_rename {
  std::shared_ptr<open_file> file;
  std::unique_ptr<request> q;
  // The request's InfoBuffer points here, so the bytes have to last until rename_done.
  std::vector<BYTE> buffer;
};

}  // namespace

// Does the first half of a create and leaves the open to the caller, at verdict.path. A verdict
// with `pending` set has to go on to create_done, which runs the post-operation; one without it
// was turned down and its file is already gone.
create_verdict create_begin(const create_request& r) {
  create_verdict verdict;
  std::wstring name = r.name;
  for (unsigned reparses = 0;;) {
    auto where = locate(name);
    if (!where) {
      verdict.status = STATUS_OBJECT_PATH_NOT_FOUND;
      return verdict;
    }
    auto pending = std::make_shared<pending_create>();
    pending->file = new_file(*where);
    pending->q = std::make_unique<request>(*pending->file, IRP_MJ_CREATE, r.by);
    fill_create(*pending->q, r);
    if (pending->q->pre() == FLT_PREOP_COMPLETE) {
      const IO_STATUS_BLOCK done = pending->q->data.IoStatus;
      if (done.Status == STATUS_REPARSE && done.Information == IO_REPARSE) {
        name = win::utf16_to_wide(name_text(&pending->file->object.FileName));
        let_go(*pending->file);
        if (++reparses > k_max_reparses) {
          verdict.status = STATUS_REPARSE_POINT_NOT_RESOLVED;
          return verdict;
        }
        continue;
      }
      let_go(*pending->file);
      // The caller is to do the open itself and has no use for a create the filter completed with
      // success, so that case is reported as STATUS_UNSUCCESSFUL.
      verdict.status = NT_SUCCESS(done.Status) ? STATUS_UNSUCCESSFUL : done.Status;
      return verdict;
    }
    verdict.path = drive_path(pending->file->volume, pending->file->path);
    pending->disposition = pending->q->iopb.Parameters.Create.Options >> 24;
    pending->exists = GetFileAttributesW(verdict.path.c_str()) != INVALID_FILE_ATTRIBUTES;
    pending->file->directory = pending->exists && (GetFileAttributesW(verdict.path.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    verdict.file = pending->file;
    verdict.pending = pending;
    return verdict;
  }
}

void create_done(create_verdict& verdict, NTSTATUS status, requester) {
  auto pending = std::static_pointer_cast<pending_create>(verdict.pending);
  // Emptied first, so a second call for the same verdict finds nothing pending and returns.
  verdict.pending.reset();
  if (!pending) return;
  ULONG_PTR information = 0;
  // An existing file counts as opened for FILE_OPEN and FILE_OPEN_IF and as overwritten for the
  // other dispositions. A missing one has been created, and a failed open reports 0.
  if (NT_SUCCESS(status))
    information = pending->exists ? (pending->disposition == FILE_OPEN || pending->disposition == FILE_OPEN_IF
                                         ? FILE_OPENED
                                         : FILE_OVERWRITTEN)
                                  : FILE_CREATED;
  pending->q->finish(status, information);
  pending->q.reset();
  // After a failure the file object ends here. After a success it stays in verdict.file until
  // cleanup_done.
  if (!NT_SUCCESS(status)) {
    let_go(*pending->file);
    verdict.file.reset();
  }
}

// A file from create_begin has no layer handle, so cleanup closes nothing for it and just runs the
// callbacks and lets the file object go.
NTSTATUS cleanup_done(std::shared_ptr<open_file>& file, requester by) { return cleanup(file, by); }

// Makes a file object for the source that lasts for this one request and shows the filter the new
// name as given. The caller does the rename and reports it through rename_done.
rename_verdict rename_begin(std::wstring_view source, std::wstring_view new_name, bool replace_if_exists, requester by) {
  rename_verdict verdict;
  auto where = locate(std::wstring(source));
  if (!where) {
    verdict.status = STATUS_OBJECT_PATH_NOT_FOUND;
    return verdict;
  }
  auto pending = std::make_shared<pending_rename>();
  pending->file = new_file(*where);
  const std::u16string name = win::wide_to_utf16(new_name);
  pending->buffer.assign(offsetof(FILE_RENAME_INFORMATION, FileName) + name.size() * 2 + 2, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(pending->buffer.data());
  info->ReplaceIfExists = replace_if_exists;
  info->FileNameLength = static_cast<ULONG>(name.size() * 2);
  std::memcpy(info->FileName, name.data(), name.size() * 2);
  pending->q = std::make_unique<request>(*pending->file, IRP_MJ_SET_INFORMATION, by);
  auto& set = pending->q->iopb.Parameters.SetFileInformation;
  set.Length = static_cast<ULONG>(pending->buffer.size());
  set.FileInformationClass = FileRenameInformation;
  set.ReplaceIfExists = replace_if_exists;
  set.InfoBuffer = info;
  if (pending->q->pre() == FLT_PREOP_COMPLETE) {
    verdict.status = NT_SUCCESS(pending->q->data.IoStatus.Status) ? STATUS_UNSUCCESSFUL : pending->q->data.IoStatus.Status;
    // The request goes before the file it points into is let go.
    pending->q.reset();
    let_go(*pending->file);
    return verdict;
  }
  verdict.pending = pending;
  return verdict;
}

// The file object was made for this rename alone, so it is let go whether the rename worked or
// not.
void rename_done(rename_verdict& verdict, NTSTATUS status) {
  auto pending = std::static_pointer_cast<pending_rename>(verdict.pending);
  verdict.pending.reset();
  if (!pending) return;
  pending->q->finish(status, 0);
  pending->q.reset();
  let_go(*pending->file);
}

NTSTATUS list_begin(std::wstring_view folder, std::wstring_view pattern, requester by) {
  auto where = locate(std::wstring(folder));
  if (!where) return STATUS_OBJECT_PATH_NOT_FOUND;
  auto file = new_file(*where);
  // Taken as given, without asking the file system; the caller does the listing.
  file->directory = true;
  std::u16string text = win::wide_to_utf16(pattern);
  UNICODE_STRING pattern_string{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
  NTSTATUS status = STATUS_SUCCESS;
  {
    request q(*file, IRP_MJ_DIRECTORY_CONTROL, by);
    q.iopb.MinorFunction = IRP_MN_QUERY_DIRECTORY;
    q.iopb.Parameters.DirectoryControl.QueryDirectory.FileName = &pattern_string;
    q.iopb.Parameters.DirectoryControl.QueryDirectory.FileInformationClass = FileDirectoryInformation;
    if (q.pre() == FLT_PREOP_COMPLETE) status = q.data.IoStatus.Status;
    // The listing itself is the program's; a post-operation asked for sees it done.
    q.finish(status, 0);
  }
  let_go(*file);
  return status;
}

// The pointer lasts as long as the open_file; cleanup() takes it out of the table, and the Flt
// calls then no longer accept it.
PFILE_OBJECT file_object(const std::shared_ptr<open_file>& file) { return file ? &file->object : nullptr; }

}  // namespace sim
}  // namespace win::flt
