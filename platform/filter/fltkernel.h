// The Filter Manager's kernel side and the kernel routines a minifilter calls, run in user mode:
// registration, callback data, file names, stream-handle contexts, pool, registry, processes,
// debug output and communication ports. Texts are UTF-16 in char16_t, lengths in bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/files/attributes.h"
#include "platform/filter/fltuser.h"
#include "platform/kernel/process.h"
#include "platform/registry/registry.h"

using UCHAR = std::uint8_t;
using PUCHAR = UCHAR*;
using CSHORT = std::int16_t;
using PULONG = ULONG*;
using PCSTR = const char*;
using PWCH = char16_t*;
using ACCESS_MASK = ULONG;
using KPROCESSOR_MODE = UCHAR;

constexpr KPROCESSOR_MODE KernelMode = 0;
constexpr KPROCESSOR_MODE UserMode = 1;

constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

// Statuses beyond the port's own.
constexpr NTSTATUS STATUS_REPARSE = 0x00000104;
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS STATUS_NO_SUCH_FILE = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS STATUS_END_OF_FILE = static_cast<NTSTATUS>(0xC0000011);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS STATUS_SHARING_VIOLATION = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS STATUS_ALLOTTED_SPACE_EXCEEDED = static_cast<NTSTATUS>(0xC0000099);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS STATUS_NOT_SAME_DEVICE = static_cast<NTSTATUS>(0xC00000D4);
constexpr NTSTATUS STATUS_NOT_A_DIRECTORY = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS STATUS_INVALID_ACL = static_cast<NTSTATUS>(0xC0000077);
constexpr NTSTATUS STATUS_INVALID_SID = static_cast<NTSTATUS>(0xC0000078);
constexpr NTSTATUS STATUS_UNKNOWN_REVISION = static_cast<NTSTATUS>(0xC0000058);
constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = static_cast<NTSTATUS>(0xC0000206);
constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225);
constexpr NTSTATUS STATUS_REPARSE_POINT_NOT_RESOLVED = static_cast<NTSTATUS>(0xC0000280);
constexpr NTSTATUS STATUS_FLT_CONTEXT_ALREADY_DEFINED = static_cast<NTSTATUS>(0xC01C0002);
constexpr NTSTATUS STATUS_FLT_DO_NOT_ATTACH = static_cast<NTSTATUS>(0xC01C000F);

// ---- Strings and memory ----

struct UNICODE_STRING {
  USHORT Length;         // bytes, without a terminator
  USHORT MaximumLength;  // bytes of Buffer
  PWCH Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

void RtlInitUnicodeString(PUNICODE_STRING destination, const char16_t* source);
// Copies as much as fits the destination's MaximumLength.
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
// Negative, zero or positive; without regard to case through the layer's one upper-case table.
LONG RtlCompareUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN case_insensitive);
inline void RtlZeroMemory(void* destination, SIZE_T length) { std::memset(destination, 0, length); }
inline void RtlCopyMemory(void* destination, const void* source, SIZE_T length) { std::memcpy(destination, source, length); }

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

// Blocks carry their tag; the live blocks are counted per tag (win::flt::pool_live_count). Freeing
// with another tag, or a block twice, stops the process as the kernel would stop the machine.
PVOID ExAllocatePoolWithTag(POOL_TYPE pool_type, SIZE_T bytes, ULONG tag);
void ExFreePoolWithTag(PVOID block, ULONG tag);
// Untagged blocks are counted under the tag "None".
PVOID ExAllocatePool(POOL_TYPE pool_type, SIZE_T bytes);
void ExFreePool(PVOID block);

// Formats as the kernel's debug output does (%wZ a PUNICODE_STRING, %ws and %S a char16_t text, %s,
// %c, %d, %i, %u, %x, %X, %p with flags, width and precision; l is 32 bits, ll and I64 64) and
// keeps the text for win::flt::debug_output.
ULONG DbgPrint(PCSTR format, ...);

// ---- Processes and threads ----

struct EPROCESS;  // one per process id, alive as long as the stand-in
struct ETHREAD;
using PEPROCESS = EPROCESS*;
using PETHREAD = ETHREAD*;

HANDLE PsGetThreadId(PETHREAD thread);
PEPROCESS IoThreadToProcess(PETHREAD thread);
HANDLE PsGetProcessId(PEPROCESS process);
// In a callback, the process on whose behalf it runs: the requester of an operation, the client in
// a port callback; elsewhere this process.
PEPROCESS PsGetCurrentProcess();

// ---- Objects and the registry ----

constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

using PSECURITY_DESCRIPTOR = PVOID;

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags, HANDLE root,
                                       PSECURITY_DESCRIPTOR security) {
  attributes->Length = sizeof(OBJECT_ATTRIBUTES);
  attributes->RootDirectory = root;
  attributes->ObjectName = name;
  attributes->Attributes = flags;
  attributes->SecurityDescriptor = security;
  attributes->SecurityQualityOfService = nullptr;
}

enum KEY_VALUE_INFORMATION_CLASS { KeyValueBasicInformation = 0, KeyValueFullInformation = 1, KeyValuePartialInformation = 2 };

struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];  // strings as UTF-16LE with their terminator, as the hive keeps them
};
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;

// Keys by their kernel path: "\Registry\Machine\..." (the machine hive) or "\Registry\User\...".
// A missing key or value gives STATUS_OBJECT_NAME_NOT_FOUND; only partial information is served.
// A buffer smaller than the record's head gives STATUS_BUFFER_TOO_SMALL, one too small for the
// data STATUS_BUFFER_OVERFLOW; both report the size needed.
NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK desired_access, POBJECT_ATTRIBUTES attributes);
NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING value_name, KEY_VALUE_INFORMATION_CLASS information_class,
                         PVOID information, ULONG length, PULONG result_length);
NTSTATUS ZwClose(HANDLE handle);

// Drive letters as the object manager links them: "\??\X:" (or "\GLOBAL??\X:") names the
// volume's device, as QueryDosDeviceW does. A target buffer too small for the name gives
// STATUS_BUFFER_TOO_SMALL with the size needed. Closed with ZwClose.
NTSTATUS ZwOpenSymbolicLinkObject(PHANDLE link, ACCESS_MASK desired_access, POBJECT_ATTRIBUTES attributes);
NTSTATUS ZwQuerySymbolicLinkObject(HANDLE link, PUNICODE_STRING target, PULONG returned_length);

// The full device name of the process's program file ("\Device\HarddiskVolumeN\..."), in one
// untagged pool block the caller frees with ExFreePool; STATUS_NOT_FOUND for a process that is gone
// or whose program lies on no drive.
NTSTATUS SeLocateProcessImageName(PEPROCESS process, PUNICODE_STRING* image_name);

// ---- Drivers and security descriptors ----

struct DRIVER_OBJECT;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using DRIVER_UNLOAD = void(PDRIVER_OBJECT driver);
using PDRIVER_UNLOAD = DRIVER_UNLOAD*;
using DRIVER_INITIALIZE = NTSTATUS(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);
struct DRIVER_OBJECT {
  PDRIVER_UNLOAD DriverUnload;
};

// An access control list: this head, then AceCount entries of AceSize bytes each.
struct ACL {
  UCHAR AclRevision;
  UCHAR Sbz1;
  USHORT AclSize;
  USHORT AceCount;
  USHORT Sbz2;
};
using PACL = ACL*;
constexpr ULONG ACL_REVISION = 2;
struct ACE_HEADER {
  UCHAR AceType;
  UCHAR AceFlags;
  USHORT AceSize;
};
constexpr UCHAR ACCESS_ALLOWED_ACE_TYPE = 0;
// The SID starts at SidStart and runs to the end of the entry.
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  ULONG SidStart;
};
constexpr ACCESS_MASK FLT_PORT_CONNECT = 0x0001;
constexpr ACCESS_MASK FLT_PORT_ALL_ACCESS = FLT_PORT_CONNECT | 0x001F0000;

// The machine's well-known SIDs that drivers grant access to.
struct SE_EXPORTS {
  PSID SeWorldSid;        // S-1-1-0, everyone
  PSID SeInteractiveSid;  // S-1-5-4, whoever is logged on at the machine
  PSID SeLocalSystemSid;  // S-1-5-18
  PSID SeAliasAdminsSid;  // S-1-5-32-544
};
using PSE_EXPORTS = SE_EXPORTS*;
extern PSE_EXPORTS SeExports;

// An empty list in the caller's buffer (STATUS_BUFFER_TOO_SMALL for less than its head, a revision
// other than 2 STATUS_UNKNOWN_REVISION), and an entry that grants `mask` to `sid` appended
// (STATUS_ALLOTTED_SPACE_EXCEEDED when the buffer cannot hold it).
NTSTATUS RtlCreateAcl(PACL acl, ULONG length, ULONG revision);
NTSTATUS RtlAddAccessAllowedAce(PACL acl, ULONG revision, ACCESS_MASK mask, PSID sid);
ULONG RtlLengthSid(PSID sid);

// A port's descriptor decides which accounts may connect (the connecting process's account, from
// its socket): the default one admits the system and administrators, a present but null DACL
// everyone, a DACL the SIDs its entries grant FLT_PORT_CONNECT. It is read when the port is made
// and may be freed right after. The descriptor is pool memory that must be freed.
NTSTATUS FltBuildDefaultSecurityDescriptor(PSECURITY_DESCRIPTOR* descriptor, ACCESS_MASK desired_access);
void FltFreeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
NTSTATUS RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, BOOLEAN dacl_present, PACL dacl,
                                      BOOLEAN dacl_defaulted);

// ---- File objects and operation parameters ----

struct FILE_OBJECT {
  UNICODE_STRING FileName;  // the path within the volume; a reparse puts a full device name here
  FILE_OBJECT* RelatedFileObject;
  BOOLEAN DeletePending;
};
using PFILE_OBJECT = FILE_OBJECT*;

struct IO_SECURITY_CONTEXT {
  PVOID SecurityQos;
  PVOID AccessState;
  ACCESS_MASK DesiredAccess;
  ULONG FullCreateOptions;
};
using PIO_SECURITY_CONTEXT = IO_SECURITY_CONTEXT*;

struct IO_STATUS_BLOCK {
  NTSTATUS Status;
  ULONG_PTR Information;
};

constexpr ULONG_PTR IO_REPARSE = 0;
// Information of a create.
constexpr ULONG_PTR FILE_SUPERSEDED = 0;
constexpr ULONG_PTR FILE_OPENED = 1;
constexpr ULONG_PTR FILE_CREATED = 2;
constexpr ULONG_PTR FILE_OVERWRITTEN = 3;

// Create dispositions (the top byte of the options) and options.
constexpr ULONG FILE_SUPERSEDE = 0;
constexpr ULONG FILE_OPEN = 1;
constexpr ULONG FILE_CREATE = 2;
constexpr ULONG FILE_OPEN_IF = 3;
constexpr ULONG FILE_OVERWRITE = 4;
constexpr ULONG FILE_OVERWRITE_IF = 5;
constexpr ULONG FILE_DIRECTORY_FILE = 0x00000001;
constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x00000040;
constexpr ULONG FILE_DELETE_ON_CLOSE = 0x00001000;

enum FILE_INFORMATION_CLASS {
  FileDirectoryInformation = 1,
  FileBasicInformation = 4,
  FileStandardInformation = 5,
  FileRenameInformation = 10,
  FileLinkInformation = 11,
  FileDispositionInformation = 13,
  FileRenameInformationEx = 65,
};

struct FILE_RENAME_INFORMATION {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;  // bytes
  char16_t FileName[1];
};
using PFILE_RENAME_INFORMATION = FILE_RENAME_INFORMATION*;

struct FILE_STANDARD_INFORMATION {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
};

constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_QUERY_INFORMATION = 0x05;
constexpr UCHAR IRP_MJ_SET_INFORMATION = 0x06;
constexpr UCHAR IRP_MJ_DIRECTORY_CONTROL = 0x0C;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_NETWORK_QUERY_OPEN = 0xFE;
constexpr UCHAR IRP_MJ_OPERATION_END = 0x80;
constexpr UCHAR IRP_MN_QUERY_DIRECTORY = 0x01;

union FLT_PARAMETERS {
  // Also filled for IRP_MJ_NETWORK_QUERY_OPEN, with the open it stands for.
  struct {
    PIO_SECURITY_CONTEXT SecurityContext;
    ULONG Options;  // the disposition in the top byte
    USHORT FileAttributes;
    USHORT ShareAccess;
    ULONG EaLength;
    PVOID EaBuffer;
    LARGE_INTEGER AllocationSize;
  } Create;
  struct {
    ULONG Length;
    ULONG Key;
    LARGE_INTEGER ByteOffset;
    PVOID ReadBuffer;
  } Read;
  struct {
    ULONG Length;
    ULONG Key;
    LARGE_INTEGER ByteOffset;
    PVOID WriteBuffer;
  } Write;
  struct {
    ULONG Length;
    FILE_INFORMATION_CLASS FileInformationClass;
    PVOID InfoBuffer;
  } QueryFileInformation;
  struct {
    ULONG Length;
    FILE_INFORMATION_CLASS FileInformationClass;
    PFILE_OBJECT ParentOfTarget;
    BOOLEAN ReplaceIfExists;
    PVOID InfoBuffer;
  } SetFileInformation;
  union {
    struct {
      ULONG Length;
      PUNICODE_STRING FileName;  // the pattern, or null
      FILE_INFORMATION_CLASS FileInformationClass;
      ULONG FileIndex;
      PVOID DirectoryBuffer;
    } QueryDirectory;
  } DirectoryControl;
};

// ---- The Filter Manager ----

struct FLT_FILTER;
struct FLT_INSTANCE;
struct FLT_VOLUME;
struct FLT_PORT;
using PFLT_FILTER = FLT_FILTER*;
using PFLT_INSTANCE = FLT_INSTANCE*;
using PFLT_VOLUME = FLT_VOLUME*;
using PFLT_PORT = FLT_PORT*;
using PFLT_CONTEXT = PVOID;

struct FLT_IO_PARAMETER_BLOCK {
  ULONG IrpFlags;
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR OperationFlags;
  UCHAR Reserved;
  PFILE_OBJECT TargetFileObject;
  PFLT_INSTANCE TargetInstance;
  FLT_PARAMETERS Parameters;
};
using PFLT_IO_PARAMETER_BLOCK = FLT_IO_PARAMETER_BLOCK*;

constexpr ULONG FLTFL_CALLBACK_DATA_IRP_OPERATION = 0x00000001;
constexpr ULONG FLTFL_CALLBACK_DATA_FAST_IO_OPERATION = 0x00000002;
constexpr ULONG FLTFL_CALLBACK_DATA_DIRTY = 0x80000000;

struct FLT_CALLBACK_DATA {
  ULONG Flags;
  PETHREAD Thread;  // the requesting thread
  PFLT_IO_PARAMETER_BLOCK Iopb;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
};
using PFLT_CALLBACK_DATA = FLT_CALLBACK_DATA*;

struct FLT_RELATED_OBJECTS {
  USHORT Size;
  USHORT TransactionContext;
  PFLT_FILTER Filter;
  PFLT_VOLUME Volume;
  PFLT_INSTANCE Instance;
  PFILE_OBJECT FileObject;
  PVOID Transaction;
};
using PCFLT_RELATED_OBJECTS = const FLT_RELATED_OBJECTS*;

enum FLT_PREOP_CALLBACK_STATUS {
  FLT_PREOP_SUCCESS_WITH_CALLBACK = 0,
  FLT_PREOP_SUCCESS_NO_CALLBACK = 1,
  FLT_PREOP_PENDING = 2,  // not served: the request fails with STATUS_NOT_SUPPORTED
  FLT_PREOP_DISALLOW_FASTIO = 3,
  FLT_PREOP_COMPLETE = 4,
  FLT_PREOP_SYNCHRONIZE = 5,
};
enum FLT_POSTOP_CALLBACK_STATUS { FLT_POSTOP_FINISHED_PROCESSING = 0, FLT_POSTOP_MORE_PROCESSING_REQUIRED = 1 };
using FLT_POST_OPERATION_FLAGS = ULONG;

using PFLT_PRE_OPERATION_CALLBACK = FLT_PREOP_CALLBACK_STATUS (*)(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                                 PVOID* completion_context);
using PFLT_POST_OPERATION_CALLBACK = FLT_POSTOP_CALLBACK_STATUS (*)(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                                   PVOID completion_context, FLT_POST_OPERATION_FLAGS flags);

struct FLT_OPERATION_REGISTRATION {
  UCHAR MajorFunction;  // IRP_MJ_OPERATION_END ends the table
  ULONG Flags;
  PFLT_PRE_OPERATION_CALLBACK PreOperation;
  PFLT_POST_OPERATION_CALLBACK PostOperation;
  PVOID Reserved1;
};

using FLT_CONTEXT_TYPE = USHORT;
constexpr FLT_CONTEXT_TYPE FLT_STREAMHANDLE_CONTEXT = 0x0010;
constexpr FLT_CONTEXT_TYPE FLT_CONTEXT_END = 0xFFFF;
using PFLT_CONTEXT_CLEANUP_CALLBACK = void (*)(PFLT_CONTEXT context, FLT_CONTEXT_TYPE type);

struct FLT_CONTEXT_REGISTRATION {
  FLT_CONTEXT_TYPE ContextType;  // FLT_CONTEXT_END ends the table
  USHORT Flags;
  PFLT_CONTEXT_CLEANUP_CALLBACK ContextCleanupCallback;
  SIZE_T Size;
  ULONG PoolTag;
  PVOID ContextAllocateCallback;  // must be null: the stand-in allocates from the pool
  PVOID ContextFreeCallback;      // must be null
  PVOID Reserved1;
};

using FLT_FILTER_UNLOAD_FLAGS = ULONG;
constexpr FLT_FILTER_UNLOAD_FLAGS FLTFL_FILTER_UNLOAD_MANDATORY = 0x1;
using FLT_INSTANCE_SETUP_FLAGS = ULONG;
constexpr FLT_INSTANCE_SETUP_FLAGS FLTFL_INSTANCE_SETUP_AUTOMATIC_ATTACHMENT = 0x1;
using FLT_INSTANCE_QUERY_TEARDOWN_FLAGS = ULONG;
using DEVICE_TYPE = ULONG;
constexpr DEVICE_TYPE FILE_DEVICE_CD_ROM_FILE_SYSTEM = 0x03;
constexpr DEVICE_TYPE FILE_DEVICE_DISK_FILE_SYSTEM = 0x08;
constexpr DEVICE_TYPE FILE_DEVICE_NETWORK_FILE_SYSTEM = 0x14;
enum FLT_FILESYSTEM_TYPE { FLT_FSTYPE_UNKNOWN = 0, FLT_FSTYPE_NTFS = 2, FLT_FSTYPE_MUP = 13 };

using PFLT_FILTER_UNLOAD_CALLBACK = NTSTATUS (*)(FLT_FILTER_UNLOAD_FLAGS flags);
using PFLT_INSTANCE_SETUP_CALLBACK = NTSTATUS (*)(PCFLT_RELATED_OBJECTS objects, FLT_INSTANCE_SETUP_FLAGS flags,
                                                  DEVICE_TYPE volume_device_type, FLT_FILESYSTEM_TYPE file_system);
using PFLT_INSTANCE_QUERY_TEARDOWN_CALLBACK = NTSTATUS (*)(PCFLT_RELATED_OBJECTS objects,
                                                           FLT_INSTANCE_QUERY_TEARDOWN_FLAGS flags);

constexpr USHORT FLT_REGISTRATION_VERSION_0202 = 0x0202;
constexpr USHORT FLT_REGISTRATION_VERSION = FLT_REGISTRATION_VERSION_0202;

// The callbacks after InstanceQueryTeardownCallback are not served and must be null.
struct FLT_REGISTRATION {
  USHORT Size;
  USHORT Version;
  ULONG Flags;
  const FLT_CONTEXT_REGISTRATION* ContextRegistration;
  const FLT_OPERATION_REGISTRATION* OperationRegistration;
  PFLT_FILTER_UNLOAD_CALLBACK FilterUnloadCallback;
  PFLT_INSTANCE_SETUP_CALLBACK InstanceSetupCallback;
  PFLT_INSTANCE_QUERY_TEARDOWN_CALLBACK InstanceQueryTeardownCallback;
  PVOID InstanceTeardownStartCallback;
  PVOID InstanceTeardownCompleteCallback;
  PVOID GenerateFileNameCallback;
  PVOID NormalizeNameComponentCallback;
  PVOID NormalizeContextCleanupCallback;
};

// One filter at a time: a second registration gives STATUS_OBJECT_NAME_COLLISION.
NTSTATUS FltRegisterFilter(PDRIVER_OBJECT driver, const FLT_REGISTRATION* registration, PFLT_FILTER* filter);
// Sets up an instance on every volume of the drive table: drive letters are disk file systems,
// shares network ones. Volumes that appear later are set up at their first request.
NTSTATUS FltStartFiltering(PFLT_FILTER filter);
// Closes the filter's ports, detaches its instances and frees their contexts.
void FltUnregisterFilter(PFLT_FILTER filter);

void FltSetCallbackDataDirty(PFLT_CALLBACK_DATA data);

// ---- File names ----

using FLT_FILE_NAME_OPTIONS = ULONG;
constexpr FLT_FILE_NAME_OPTIONS FLT_FILE_NAME_NORMALIZED = 0x01;
constexpr FLT_FILE_NAME_OPTIONS FLT_FILE_NAME_OPENED = 0x02;
constexpr FLT_FILE_NAME_OPTIONS FLT_FILE_NAME_SHORT = 0x03;
constexpr FLT_FILE_NAME_OPTIONS FLT_FILE_NAME_QUERY_DEFAULT = 0x0100;
constexpr FLT_FILE_NAME_OPTIONS FLT_FILE_NAME_QUERY_CACHE_ONLY = 0x0200;
constexpr FLT_FILE_NAME_OPTIONS FLT_FILE_NAME_QUERY_FILESYSTEM_ONLY = 0x0300;
constexpr FLT_FILE_NAME_OPTIONS FLT_FILE_NAME_QUERY_ALWAYS_ALLOW_CACHE_LOOKUP = 0x0400;

using FLT_FILE_NAME_PARSED_FLAGS = USHORT;
constexpr FLT_FILE_NAME_PARSED_FLAGS FLTFL_FILE_NAME_PARSED_FINAL_COMPONENT = 0x0001;
constexpr FLT_FILE_NAME_PARSED_FLAGS FLTFL_FILE_NAME_PARSED_EXTENSION = 0x0002;
constexpr FLT_FILE_NAME_PARSED_FLAGS FLTFL_FILE_NAME_PARSED_STREAM = 0x0004;
constexpr FLT_FILE_NAME_PARSED_FLAGS FLTFL_FILE_NAME_PARSED_PARENT_DIR = 0x0008;

struct FLT_FILE_NAME_INFORMATION {
  USHORT Size;
  FLT_FILE_NAME_PARSED_FLAGS NamesParsed;
  FLT_FILE_NAME_OPTIONS Format;
  UNICODE_STRING Name;  // "\Device\HarddiskVolumeN\dir\file.ext"
  UNICODE_STRING Volume;
  UNICODE_STRING Share;
  UNICODE_STRING Extension;
  UNICODE_STRING Stream;
  UNICODE_STRING FinalComponent;
  UNICODE_STRING ParentDir;
};
using PFLT_FILE_NAME_INFORMATION = FLT_FILE_NAME_INFORMATION*;

// The name of the request's file: the volume's device name (as QueryDosDeviceW names a drive's)
// and the path. Short names are not asked for (STATUS_NOT_SUPPORTED).
NTSTATUS FltGetFileNameInformation(PFLT_CALLBACK_DATA data, FLT_FILE_NAME_OPTIONS options,
                                   PFLT_FILE_NAME_INFORMATION* information);
NTSTATUS FltParseFileNameInformation(PFLT_FILE_NAME_INFORMATION information);
void FltReleaseFileNameInformation(PFLT_FILE_NAME_INFORMATION information);
// The full name a rename or link target names: "\??\X:\...", a device name, or a bare name in the
// file's own folder. A root directory handle is not served (STATUS_NOT_SUPPORTED).
NTSTATUS FltGetDestinationFileNameInformation(PFLT_INSTANCE instance, PFILE_OBJECT file, HANDLE root_directory,
                                              PWCH file_name, ULONG file_name_length, FLT_FILE_NAME_OPTIONS options,
                                              PFLT_FILE_NAME_INFORMATION* information);

// ---- Contexts ----

enum FLT_SET_CONTEXT_OPERATION { FLT_SET_CONTEXT_REPLACE_IF_EXISTS = 0, FLT_SET_CONTEXT_KEEP_IF_EXISTS = 1 };

// Only stream-handle contexts are served. A context holds one reference for its allocator, one
// for each FltGet, and one while it is set on a handle; the last release runs the cleanup callback
// and frees it.
NTSTATUS FltAllocateContext(PFLT_FILTER filter, FLT_CONTEXT_TYPE type, SIZE_T size, POOL_TYPE pool_type,
                            PFLT_CONTEXT* context);
// With REPLACE_IF_EXISTS a context already set is taken off (handed to the caller through
// `old_context` with a reference, else released); with KEEP_IF_EXISTS it stays and the answer is
// STATUS_FLT_CONTEXT_ALREADY_DEFINED.
NTSTATUS FltSetStreamHandleContext(PFLT_INSTANCE instance, PFILE_OBJECT file, FLT_SET_CONTEXT_OPERATION operation,
                                   PFLT_CONTEXT new_context, PFLT_CONTEXT* old_context);
// STATUS_NOT_FOUND when none is set.
NTSTATUS FltGetStreamHandleContext(PFLT_INSTANCE instance, PFILE_OBJECT file, PFLT_CONTEXT* context);
void FltReleaseContext(PFLT_CONTEXT context);

// ---- Communication ports ----

using PFLT_CONNECT_NOTIFY = NTSTATUS (*)(PFLT_PORT client_port, PVOID server_port_cookie, PVOID connection_context,
                                         ULONG size_of_context, PVOID* connection_port_cookie);
using PFLT_DISCONNECT_NOTIFY = void (*)(PVOID connection_cookie);
using PFLT_MESSAGE_NOTIFY = NTSTATUS (*)(PVOID port_cookie, PVOID input_buffer, ULONG input_buffer_length,
                                         PVOID output_buffer, ULONG output_buffer_length,
                                         PULONG return_output_buffer_length);

// Serves the port named by the attributes over the port stand-in: clients connect with
// FilterConnectCommunicationPort, the connect and message callbacks run with the client as the
// current process, and the disconnect callback runs once when a connection ends, whichever side
// ends it. An unusable name gives STATUS_OBJECT_NAME_INVALID, a name served already
// STATUS_OBJECT_NAME_COLLISION.
NTSTATUS FltCreateCommunicationPort(PFLT_FILTER filter, PFLT_PORT* server_port, POBJECT_ATTRIBUTES attributes,
                                    PVOID server_port_cookie, PFLT_CONNECT_NOTIFY connect,
                                    PFLT_DISCONNECT_NOTIFY disconnect, PFLT_MESSAGE_NOTIFY message,
                                    LONG max_connections);
// Stops serving; connected clients are disconnected.
void FltCloseCommunicationPort(PFLT_PORT server_port);
// Disconnects the client and clears `*client_port` (a null one is left alone), under the lock that
// FltSendMessage reads it under.
void FltCloseClientPort(PFLT_FILTER filter, PFLT_PORT* client_port);
// Sends to the client `*client_port` and waits for its reply (the bytes after its reply header,
// at most `*reply_length`, whose count replaces `*reply_length`): without a time-out when `timeout`
// is null, else relative (negative, 100 ns units) or absolute. STATUS_PORT_DISCONNECTED when there
// is no client or it goes away meanwhile, STATUS_TIMEOUT when the time runs out. A reply buffer is
// required (STATUS_NOT_SUPPORTED without one).
NTSTATUS FltSendMessage(PFLT_FILTER filter, PFLT_PORT* client_port, PVOID sender_buffer, ULONG sender_buffer_length,
                        PVOID reply_buffer, PULONG reply_length, PLARGE_INTEGER timeout);
