// The file-system minifilter: it puts opens, renames and directory queries inside the virtual
// folder to the one connected client over its communication port and applies the client's verdict
// on opens. Nothing that goes wrong here ever fails a request: the request then goes on untouched.
#include "driver/minifilter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "driver/port_messages.h"

namespace {

// Packs four characters into a pool tag with the first one in the lowest byte, so that the tag
// reads in order in little-endian memory. The array length of 5 is four characters and the NUL,
// and any other literal fails to compile. "QMCC" gives 0x43434D51.
constexpr ULONG QMTag(const char (&text)[5]) {
  return static_cast<ULONG>(static_cast<UCHAR>(text[0])) | static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
         static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 | static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}

constexpr ULONG QM_TAG_COMPLETION_CONTEXT = QMTag("QMCC");
// Names allocated with this tag go back through QMFreeFullName, which frees by the same tag.
// Untagged strings go through QMFreeString instead.
constexpr ULONG QM_TAG_FULL_NAME = QMTag("FFNT");
constexpr ULONG QM_TAG_MESSAGE = QMTag("MsgN");
constexpr ULONG QM_TAG_REPLY = QMTag("MsgR");
constexpr ULONG QM_TAG_SH_CONTEXT = QMTag("SHCT");

// The limit given to the Filter Manager. QMMinifilterPortConnect is stricter and refuses a second
// client while one is connected.
constexpr ULONG QM_MAX_CONNECTIONS = 10;
// In bytes, so 512 UTF-16 characters. An open with a longer name goes on without the client being
// asked.
constexpr USHORT QM_MAX_QUERIED_NAME_BYTES = 1024;
// In bytes, so 1024 characters of search pattern. A directory query with a longer one is not
// reported.
constexpr USHORT QM_MAX_PATTERN_BYTES = 2048;
constexpr ULONG QM_REPLY_BUFFER_SIZE = QMMINIFILTER_MAX_MESSAGE + 1;

// The record a pre-operation hands to its post-operation.
struct QMMINIFILTER_COMPLETION_CONTEXT {
  // Set by the maker to the size of the whole record and checked on both creation and take-over. A
  // record with any other value here is rejected.
  ULONG Size;
  // Filled by the rename path alone, with the name the file had before the rename. Creates and
  // cleanups leave it zeroed.
  char16_t Name[QMMINIFILTER_NAME_CHARS];
  // The flags depend on who fills them. A create puts delete-on-close in FlagA and 1 in FlagB. A
  // cleanup copies DeleteOnClose, Tracked and ReportCleanups into A, B and C. A rename sets B and
  // C to 1 and leaves A at 0.
  UCHAR FlagA;
  UCHAR FlagB;
  UCHAR FlagC;
};
// The 2060 bytes include the padding after the three flag bytes, which rounds the record up to the
// alignment of its ULONG.
static_assert(sizeof(QMMINIFILTER_COMPLETION_CONTEXT) == 2060);

// The stream-handle context of a tracked handle.
struct QMMINIFILTER_SH_CONTEXT {
  ULONG Size;
  // 1 when the handle was opened with FILE_DELETE_ON_CLOSE. It is carried here from the pre-create
  // because the cleanup no longer sees the create options.
  UCHAR DeleteOnClose;
  // Taken from the client's post-create reply. By itself it does not cause a report: the cleanup
  // is sent only if DeleteOnClose is 1 as well.
  UCHAR Tracked;
  // Also from the client's reply. Any non-zero value has the cleanup reported, whatever the other
  // two fields say.
  UCHAR ReportCleanups;
  // Brings the four single bytes to the length of a ULONG, so the record is 8 bytes without hidden
  // padding.
  UCHAR Reserved;
};
static_assert(sizeof(QMMINIFILTER_SH_CONTEXT) == 8);

PFLT_FILTER g_QMFilterHandle = nullptr;
PFLT_PORT g_QMServerPort = nullptr;
// Written only by the connect and disconnect callbacks, under the Filter Manager's port lock.
PFLT_PORT g_QMClientPort = nullptr;
// Creates and directory queries from this process are let through unasked. Otherwise a client that
// opens a file in the folder while answering a message would be sent a message about its own open.
std::atomic<PEPROCESS> g_QMClientProcess{nullptr};
// Read from the service key before the port is created, and freed on unload or when DriverEntry
// fails.
UNICODE_STRING g_QMPortName{};
// Opens, renames and directory queries are put to the client for names under this folder. It is
// empty until the client sends a command, and while it is empty nothing counts as inside.
UNICODE_STRING g_QMVirtualFolder{};
// Post-create reports cover names under this folder. Cleanups and renames also need it to be set,
// although they do not compare names with it.
UNICODE_STRING g_QMTempFolder{};
// The folders are replaced by the client's commands while every other callback reads them.
std::shared_mutex g_QMFolderLock;

// The port is a plain pointer read through atomic_ref because FltSendMessage and
// FltCloseClientPort take its address as PFLT_PORT*. The answer is only a snapshot: a client may
// leave right afterwards, in which case the send fails and the request goes on.
bool QMClientConnected() { return std::atomic_ref<PFLT_PORT>(g_QMClientPort).load() != nullptr; }

// A cheap early test that saves the name lookup. The folder can change once the lock is released,
// so QMInside locks again and compares with the value of that moment.
bool QMFolderSet(const UNICODE_STRING& folder) {
  std::shared_lock guard(g_QMFolderLock);
  return folder.Length != 0;
}

// Length counts bytes, so it is halved to get characters. The view borrows the buffer and must not
// outlive the string. A null string or buffer gives an empty view.
std::u16string_view QMView(PCUNICODE_STRING text) {
  return text && text->Buffer ? std::u16string_view(text->Buffer, text->Length / sizeof(char16_t)) : std::u16string_view();
}

// For strings from untagged allocations: the folders, the port name and the converted device name.
// Clearing the string makes a second call do nothing.
void QMFreeString(UNICODE_STRING& text) {
  if (text.Buffer) ExFreePool(text.Buffer);
  text = {};
}

// The id comes from the thread that issued the request, not from the one running the callback. It
// is cut to the 32 bits the messages carry.
ULONG QMThreadId(PFLT_CALLBACK_DATA Data) {
  return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetThreadId(Data->Thread)));
}
ULONG QMProcessId(PFLT_CALLBACK_DATA Data) {
  return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetProcessId(IoThreadToProcess(Data->Thread))));
}

// ---- Registration ----

FLT_PREOP_CALLBACK_STATUS QMMinifilterPreCreate(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID*);
FLT_POSTOP_CALLBACK_STATUS QMMinifilterPostCreate(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID,
                                                  FLT_POST_OPERATION_FLAGS);
FLT_PREOP_CALLBACK_STATUS QMMinifilterPreCleanup(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID*);
FLT_POSTOP_CALLBACK_STATUS QMMinifilterPostCleanup(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID,
                                                   FLT_POST_OPERATION_FLAGS);
FLT_PREOP_CALLBACK_STATUS QMMinifilterPreQueryInformation(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID*);
FLT_PREOP_CALLBACK_STATUS QMMinifilterPreSetInformation(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID*);
FLT_POSTOP_CALLBACK_STATUS QMMinifilterPostSetInformation(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID,
                                                          FLT_POST_OPERATION_FLAGS);
FLT_PREOP_CALLBACK_STATUS QMMinifilterPreDirectoryControl(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID*);

// Asks for the post-operation without looking at the request. The table below picks between the
// two overloads by the type of the member each one fills.
FLT_PREOP_CALLBACK_STATUS QMMinifilterPassThrough(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID*) {
  return FLT_PREOP_SUCCESS_WITH_CALLBACK;
}
FLT_POSTOP_CALLBACK_STATUS QMMinifilterPassThrough(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID,
                                                   FLT_POST_OPERATION_FLAGS) {
  return FLT_POSTOP_FINISHED_PROCESSING;
}

NTSTATUS QMMinifilterUnload(FLT_FILTER_UNLOAD_FLAGS) {
  DbgPrint("QMMinifilterUnload - OK");
  return STATUS_SUCCESS;
}

// An instance is attached to disk file systems alone. On volumes of other device types none of the
// callbacks run.
NTSTATUS QMMinifilterInstanceSetup(PCFLT_RELATED_OBJECTS, FLT_INSTANCE_SETUP_FLAGS, DEVICE_TYPE VolumeDeviceType,
                                   FLT_FILESYSTEM_TYPE) {
  if (VolumeDeviceType == FILE_DEVICE_DISK_FILE_SYSTEM) {
    DbgPrint("QMMinifilterInstanceSetup - OK \n");
    return STATUS_SUCCESS;
  }
  DbgPrint("QMMinifilterInstanceSetup - Dont attach \n");
  return STATUS_FLT_DO_NOT_ATTACH;
}

// Success permits a requested detach of the filter from a volume.
NTSTATUS QMMinifilterQueryTeardown(PCFLT_RELATED_OBJECTS, FLT_INSTANCE_QUERY_TEARDOWN_FLAGS) {
  DbgPrint("QMMinifilterQueryTeardown - OK");
  return STATUS_SUCCESS;
}

// FltAllocateContext serves only types registered here, so the size must stay that of
// QMMINIFILTER_SH_CONTEXT, the size QMMinifilterCreateSHContext asks for. The end entry closes the
// list.
constexpr FLT_CONTEXT_REGISTRATION QMContexts[] = {
    {FLT_STREAMHANDLE_CONTEXT, 0, nullptr, sizeof(QMMINIFILTER_SH_CONTEXT), QM_TAG_SH_CONTEXT, nullptr, nullptr, nullptr},
    {FLT_CONTEXT_END, 0, nullptr, 0, 0, nullptr, nullptr, nullptr}};

// A pre-operation that returns WITH_CALLBACK needs a post routine in its row. The
// query-information row can do without one because its pre-operation asks for no callback. Each
// post routine that gets a completion context has to free it.
constexpr FLT_OPERATION_REGISTRATION QMCallbacks[] = {
    {IRP_MJ_CREATE, 0, QMMinifilterPreCreate, QMMinifilterPostCreate, nullptr},
    {IRP_MJ_CLEANUP, 0, QMMinifilterPreCleanup, QMMinifilterPostCleanup, nullptr},
    {IRP_MJ_WRITE, 0, QMMinifilterPassThrough, QMMinifilterPassThrough, nullptr},
    {IRP_MJ_READ, 0, QMMinifilterPassThrough, QMMinifilterPassThrough, nullptr},
    {IRP_MJ_QUERY_INFORMATION, 0, QMMinifilterPreQueryInformation, nullptr, nullptr},
    {IRP_MJ_SET_INFORMATION, 0, QMMinifilterPreSetInformation, QMMinifilterPostSetInformation, nullptr},
    {IRP_MJ_DIRECTORY_CONTROL, 0, QMMinifilterPreDirectoryControl, QMMinifilterPassThrough, nullptr},
    {IRP_MJ_OPERATION_END, 0, nullptr, nullptr, nullptr}};

constexpr FLT_REGISTRATION QMFilterRegistration = {
    sizeof(FLT_REGISTRATION), FLT_REGISTRATION_VERSION_0202, 0, QMContexts, QMCallbacks, QMMinifilterUnload,
    QMMinifilterInstanceSetup, QMMinifilterQueryTeardown, nullptr, nullptr, nullptr, nullptr, nullptr};

// ---- Names and folders ----

NTSTATUS QMMinifilterGetFullFileName(PFLT_CALLBACK_DATA Data, PUNICODE_STRING FullName, ULONG Tag) {
  *FullName = {};
  // FullName was emptied first and is filled only once everything has succeeded, so after a
  // failure there is nothing for the caller to free.
  PFLT_FILE_NAME_INFORMATION info = nullptr;
  // The name as opened is tried first and the normalized one is the fallback. Both may come from
  // the name cache.
  NTSTATUS status =
      FltGetFileNameInformation(Data, FLT_FILE_NAME_OPENED | FLT_FILE_NAME_QUERY_ALWAYS_ALLOW_CACHE_LOOKUP, &info);
  if (!NT_SUCCESS(status))
    status = FltGetFileNameInformation(Data, FLT_FILE_NAME_NORMALIZED | FLT_FILE_NAME_QUERY_ALWAYS_ALLOW_CACHE_LOOKUP,
                                       &info);
  if (!NT_SUCCESS(status)) {
    DbgPrint("ERROR: QMMinifilterGetFullFileName: FltGetFileNameInformation %.8X \n", status);
    return STATUS_UNSUCCESSFUL;
  }
  status = FltParseFileNameInformation(info);
  if (!NT_SUCCESS(status)) {
    DbgPrint("ERROR: QMMinifilterGetFullFileName: FltParseFileNameInformation %.8X \n", status);
    FltReleaseFileNameInformation(info);
    return status;
  }
  // The larger of the two lengths is used, so a spare character in the source survives: Length 40
  // and MaximumLength 42 give 42 bytes. An empty name still gets a buffer of one character, which
  // has to be freed like any other.
  const USHORT size = info->Name.MaximumLength > info->Name.Length ? info->Name.MaximumLength : info->Name.Length;
  auto* buffer = static_cast<PWCH>(ExAllocatePoolWithTag(NonPagedPool, size ? size : sizeof(char16_t), Tag));
  if (!buffer) {
    DbgPrint("ERROR: QMMinifilterGetFullFileName: Can't create output buffer \n");
    FltReleaseFileNameInformation(info);
    return STATUS_UNSUCCESSFUL;
  }
  RtlZeroMemory(buffer, size ? size : sizeof(char16_t));
  // MaximumLength has to be set before the copy, because RtlCopyUnicodeString cuts the text to it.
  // It adds a NUL only if there is room, so readers must go by Length.
  FullName->Buffer = buffer;
  FullName->Length = 0;
  FullName->MaximumLength = size;
  RtlCopyUnicodeString(FullName, &info->Name);
  FltReleaseFileNameInformation(info);
  return STATUS_SUCCESS;
}

// Frees with QM_TAG_FULL_NAME, so the name must have been fetched with that tag. An empty name is
// accepted, which lets the callbacks use one exit for all their paths.
void QMFreeFullName(UNICODE_STRING& name) {
  if (name.Buffer) ExFreePoolWithTag(name.Buffer, QM_TAG_FULL_NAME);
  name = {};
}

// A plain prefix test: the folders end in a backslash, so the folder itself is not inside.
BOOLEAN QMMinifilterIsVirtualFolderPath(PCUNICODE_STRING FullName, PCUNICODE_STRING Folder) {
  // An empty folder contains nothing. Without this test a zero-length prefix would match every
  // name.
  if (!FullName || !Folder || FullName->Length == 0 || Folder->Length == 0) return FALSE;
  if (FullName->Length < Folder->Length) return FALSE;
  // The copy shares the buffer and only shortens Length, so just the first characters are
  // compared, ignoring case. With the folder "\Device\X\cloud\" (32 bytes),
  // "\Device\X\CLOUD\a.txt" is inside and "\Device\X\cloudy\a.txt" is not.
  UNICODE_STRING head = *FullName;
  head.Length = Folder->Length;
  return RtlCompareUnicodeString(&head, Folder, TRUE) == 0;
}

// The folder is passed by reference and the lock is held for the whole comparison, because
// QMSetFolder frees the old buffer as soon as it has swapped in the new one.
bool QMInside(PCUNICODE_STRING FullName, const UNICODE_STRING& Folder) {
  std::shared_lock guard(g_QMFolderLock);
  return QMMinifilterIsVirtualFolderPath(FullName, &Folder);
}

// ---- Sending ----

// The reply buffer holds the length of the client's reply data, then the data; the caller frees it.
PVOID QMMinifilterSendMessage(USHORT Kind, const void* Payload, ULONG PayloadSize) {
  // Each failure below returns null, which the callers take as "no answer" and let the request go
  // on. A non-null result belongs to the caller and goes back through QMFreeReply.
  const ULONG messageLength = PayloadSize + static_cast<ULONG>(QMMINIFILTER_NOTIFICATION_OVERHEAD);
  if (messageLength > QMMINIFILTER_MAX_MESSAGE) {
    DbgPrint("ERROR: QMMinifilterSendMessage: SizeNotifyMessage = %u \n", messageLength);
    DbgPrint("ERROR: QMMinifilterSendMessage: SizeNotifyMessage too long \n");
    return nullptr;
  }
  auto* pNotification = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, messageLength, QM_TAG_MESSAGE));
  if (!pNotification) {
    DbgPrint("ERROR: QMMinifilterSendMessage: pNotification == NULL \n");
    return nullptr;
  }
  // The kind fills bytes 0 and 1, the payload size bytes 4 to 7, and the payload starts at 8.
  // Zeroing first keeps the bytes in between from carrying old pool contents to the client.
  RtlZeroMemory(pNotification, messageLength);
  std::memcpy(pNotification, &Kind, sizeof(Kind));
  std::memcpy(pNotification + 4, &PayloadSize, sizeof(PayloadSize));
  RtlCopyMemory(pNotification + 8, Payload, PayloadSize);
  auto* reply = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, QM_REPLY_BUFFER_SIZE, QM_TAG_REPLY));
  if (!reply) {
    ExFreePoolWithTag(pNotification, QM_TAG_MESSAGE);
    return nullptr;
  }
  RtlZeroMemory(reply, QM_REPLY_BUFFER_SIZE);
  // Goes in as the room offered to the client and comes back as the number of bytes that arrived.
  ULONG replyLength = QMMINIFILTER_DRIVER_REPLY_CAPACITY;
  // A client that stops answering must not hold every process that touches the folder for ever.
  LARGE_INTEGER timeout;
  // A negative value is a time relative to now, in units of 100 ns. Five seconds, for example,
  // would be -50,000,000.
  timeout.QuadPart = -QMMINIFILTER_SEND_TIMEOUT_SECONDS * 10'000'000LL;
  DbgPrint("QMMinifilterSendMessage: FltSendMessage \n");
  // The requesting thread waits here until the client replies or the time is up. The port is
  // passed by address, which is why the global stays a plain pointer.
  NTSTATUS status = FltSendMessage(g_QMFilterHandle, &g_QMClientPort, pNotification, messageLength, reply,
                                   &replyLength, &timeout);
  DbgPrint("QMMinifilterSendMessage: FltSendMessage end \n");
  ExFreePoolWithTag(pNotification, QM_TAG_MESSAGE);
  // STATUS_TIMEOUT is a success code and passes NT_SUCCESS, so it needs its own test. Without it,
  // a buffer that no client filled would be read as an answer.
  if (!NT_SUCCESS(status) || status == STATUS_TIMEOUT) {
    DbgPrint("ERROR: QMMinifilterSendMessage: FltSendMessage %X\n", status);
    ExFreePoolWithTag(reply, QM_TAG_REPLY);
    return nullptr;
  }
  // The data length never claims more than arrived.
  ULONG dataLength = 0;
  std::memcpy(&dataLength, reply, sizeof(dataLength));
  // The first four bytes of the reply are the claimed length, and the rest is data. With 10 bytes
  // received and a claim of 100, the claim is cut to 6. With fewer than 4 received it becomes 0.
  // Readers can then rely on the stored length.
  const ULONG arrived = replyLength >= 4 ? replyLength - 4 : 0;
  if (replyLength < 4 || dataLength > arrived) {
    dataLength = replyLength < 4 ? 0 : arrived;
    std::memcpy(reply, &dataLength, sizeof(dataLength));
  }
  return reply;
}

// Accepts null and clears the caller's pointer, so the callbacks can call it whether or not a
// message was sent.
void QMFreeReply(PVOID& reply) {
  if (reply) ExFreePoolWithTag(reply, QM_TAG_REPLY);
  reply = nullptr;
}

// Reads the length that QMMinifilterSendMessage has already cut to what arrived. The reply must
// not be null.
ULONG QMReplyDataLength(PVOID reply) {
  ULONG length = 0;
  std::memcpy(&length, reply, sizeof(length));
  return length;
}
// Points into the reply buffer just after the length, so it is valid until QMFreeReply.
const BYTE* QMReplyData(PVOID reply) { return static_cast<const BYTE*>(reply) + 4; }

// ---- Completion and stream-handle contexts ----

NTSTATUS QMMinifilterCreateCompletionContext(const QMMINIFILTER_COMPLETION_CONTEXT* Source,
                                             QMMINIFILTER_COMPLETION_CONTEXT** Context) {
  // The source must have its Size set. All the makers here start from a zeroed record and fill
  // Size first.
  if (!Source || !Context || Source->Size != sizeof(QMMINIFILTER_COMPLETION_CONTEXT)) return STATUS_INVALID_PARAMETER;
  auto* made = static_cast<QMMINIFILTER_COMPLETION_CONTEXT*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(QMMINIFILTER_COMPLETION_CONTEXT), QM_TAG_COMPLETION_CONTEXT));
  if (!made) {
    DbgPrint("ERROR: QMMinifilterCreateCompletionContext: Memory not allocated \n");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The new record belongs to the caller until it is stored in *CompletionContext. If it is not
  // handed on, the caller has to free it with QM_TAG_COMPLETION_CONTEXT.
  RtlZeroMemory(made, sizeof(*made));
  made->Size = Source->Size;
  RtlCopyMemory(made->Name, Source->Name, sizeof(made->Name));
  made->FlagA = Source->FlagA;
  made->FlagB = Source->FlagB;
  made->FlagC = Source->FlagC;
  *Context = made;
  return STATUS_SUCCESS;
}

NTSTATUS QMMinifilterCopyCompletionContext(QMMINIFILTER_COMPLETION_CONTEXT* Context,
                                           QMMINIFILTER_COMPLETION_CONTEXT* Destination) {
  // On this path the context is not freed, unlike on success. QMTakeCompletionContext relies on
  // that difference to free it exactly once.
  if (!Context || !Destination || Context->Size != sizeof(QMMINIFILTER_COMPLETION_CONTEXT))
    return STATUS_INVALID_PARAMETER;
  RtlZeroMemory(Destination, sizeof(*Destination));
  Destination->Size = Context->Size;
  RtlCopyMemory(Destination->Name, Context->Name, sizeof(Destination->Name));
  Destination->FlagA = Context->FlagA;
  Destination->FlagB = Context->FlagB;
  Destination->FlagC = Context->FlagC;
  // Ownership ends here: after a successful copy, the pointer the pre-operation handed over is no
  // longer valid.
  ExFreePoolWithTag(Context, QM_TAG_COMPLETION_CONTEXT);
  return STATUS_SUCCESS;
}

// Takes what a post-operation needs out of its context; the context is freed whatever it held.
bool QMTakeCompletionContext(PVOID CompletionContext, QMMINIFILTER_COMPLETION_CONTEXT& Taken) {
  auto* context = static_cast<QMMINIFILTER_COMPLETION_CONTEXT*>(CompletionContext);
  // There is nothing to take when no pre-operation handed a record over. On false, Taken has no
  // usable contents and the caller must return without reading it.
  if (!context) return false;
  if (NT_SUCCESS(QMMinifilterCopyCompletionContext(context, &Taken))) return true;
  ExFreePoolWithTag(context, QM_TAG_COMPLETION_CONTEXT);
  return false;
}

NTSTATUS QMMinifilterCreateSHContext(PFLT_INSTANCE Instance, PFILE_OBJECT FileObject,
                                     const QMMINIFILTER_SH_CONTEXT* Source) {
  if (!Instance || !FileObject || !Source || Source->Size != sizeof(QMMINIFILTER_SH_CONTEXT))
    return STATUS_INVALID_PARAMETER;
  PFLT_CONTEXT context = nullptr;
  NTSTATUS status =
      FltAllocateContext(g_QMFilterHandle, FLT_STREAMHANDLE_CONTEXT, sizeof(QMMINIFILTER_SH_CONTEXT), PagedPool, &context);
  // FltAllocateContext returns the context with one reference, which the code below must release
  // on every path.
  if (!NT_SUCCESS(status)) {
    DbgPrint("ERROR: QMMinifilterCreateSHContext: FltAllocateContext %.8X \n", status);
    return status;
  }
  auto* made = static_cast<QMMINIFILTER_SH_CONTEXT*>(context);
  RtlZeroMemory(made, sizeof(*made));
  made->Size = sizeof(QMMINIFILTER_SH_CONTEXT);
  made->DeleteOnClose = Source->DeleteOnClose;
  made->Tracked = Source->Tracked;
  made->ReportCleanups = Source->ReportCleanups;
  PFLT_CONTEXT old = nullptr;
  // A context already on the handle is replaced, and the previous one comes back in old with a
  // reference to drop.
  status = FltSetStreamHandleContext(Instance, FileObject, FLT_SET_CONTEXT_REPLACE_IF_EXISTS, context, &old);
  // Drops the reference from the allocation whatever the result. After success the handle keeps
  // the context alive with its own reference. After a failure this release frees it.
  FltReleaseContext(context);
  if (NT_SUCCESS(status)) {
    if (old) FltReleaseContext(old);
    DbgPrint("QMMinifilterCreateSHContext: Stream context created \n");
  }
  return status;
}

NTSTATUS QMMinifilterGetSHContext(PFLT_INSTANCE Instance, PFILE_OBJECT FileObject, QMMINIFILTER_SH_CONTEXT* Destination) {
  if (!Instance || !FileObject || !Destination) return STATUS_INVALID_PARAMETER;
  PFLT_CONTEXT context = nullptr;
  NTSTATUS status = FltGetStreamHandleContext(Instance, FileObject, &context);
  // A handle that was not given a context in the post-create ends here. For cleanups this is how
  // untracked handles are told apart.
  if (!NT_SUCCESS(status)) return status;
  const auto* held = static_cast<const QMMINIFILTER_SH_CONTEXT*>(context);
  // The fields are copied out so that the reference can be dropped at once. If the size is wrong,
  // Destination is left as it was and an error is returned.
  if (held->Size == sizeof(QMMINIFILTER_SH_CONTEXT)) {
    *Destination = *held;
  } else {
    status = STATUS_INVALID_BUFFER_SIZE;
  }
  FltReleaseContext(context);
  return status;
}

// Decides whether a cleanup is reported. ReportCleanups set gives yes. Tracked with DeleteOnClose
// 1 gives yes, and Tracked with DeleteOnClose 0 gives no. A context of the wrong size counts as
// "do not report" and is not an error.
NTSTATUS QMMinifilterCheckSHContext(PFLT_CALLBACK_DATA, const QMMINIFILTER_SH_CONTEXT* Context, BOOLEAN* Report) {
  if (!Context || !Report) return STATUS_INVALID_PARAMETER;
  *Report = FALSE;
  if (Context->Size != sizeof(QMMINIFILTER_SH_CONTEXT)) return STATUS_SUCCESS;
  *Report = Context->ReportCleanups != 0 || (Context->Tracked != 0 && Context->DeleteOnClose == 1);
  return STATUS_SUCCESS;
}

// ---- Creates ----

FLT_PREOP_CALLBACK_STATUS QMMinifilterPreCreate(PFLT_CALLBACK_DATA Data, PCFLT_RELATED_OBJECTS FltObjects, PVOID* CompletionContext) {
  if (!Data->Iopb || !FltObjects->FileObject) {
    DbgPrint("ERROR: QMMinifilterPreCreate: Data->Iopb == NULL || FltObjects->FileObject == NULL \n");
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  }
  // The test goes by the thread's process and comes before any other work, so the client's own
  // opens cost almost nothing and cannot end in a message to itself.
  if (IoThreadToProcess(Data->Thread) == g_QMClientProcess.load()) return FLT_PREOP_SUCCESS_NO_CALLBACK;
  if (!QMClientConnected() || !QMFolderSet(g_QMVirtualFolder)) return FLT_PREOP_SUCCESS_NO_CALLBACK;
  DbgPrint("QMMinifilterPreCreate: FltObjects->FileObject->FileName = %wZ \n", &FltObjects->FileObject->FileName);

  const auto& create = Data->Iopb->Parameters.Create;
  // The options word holds the create disposition in its top 8 bits and the create options in the
  // lower 24. The client gets it whole.
  const ULONG options = create.Options;
  const ULONG shareAccess = create.ShareAccess;
  const ACCESS_MASK desiredAccess = create.SecurityContext ? create.SecurityContext->DesiredAccess : 0;
  const ULONG fileAttributes = create.FileAttributes;
  // This looks at the attributes the caller passed in, not at what is on disk.
  if (fileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FLT_PREOP_SUCCESS_NO_CALLBACK;

  UNICODE_STRING fullName{};
  NTSTATUS status = QMMinifilterGetFullFileName(Data, &fullName, QM_TAG_FULL_NAME);
  if (!NT_SUCCESS(status)) {
    DbgPrint("ERROR: QMMinifilterPreCreate: QMMinifilterGetFullFileName %.8X \n", status);
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  }
  // The default lets the open go on with no post-operation. Each break below keeps it unless the
  // branch has set something else, and all of them meet at the two free calls after the loop.
  FLT_PREOP_CALLBACK_STATUS answer = FLT_PREOP_SUCCESS_NO_CALLBACK;
  PVOID reply = nullptr;
  do {
    if (!QMInside(&fullName, g_QMVirtualFolder)) break;
    if (Data->Iopb->MajorFunction == IRP_MJ_NETWORK_QUERY_OPEN) {
      DbgPrint("IRP_MJ_NETWORK_QUERY_OPEN \n");
      answer = FLT_PREOP_DISALLOW_FASTIO;
      break;
    }
    // A name of exactly 512 characters (1024 bytes) is still sent; one more character and the open
    // goes on unasked.
    if (fullName.Length > QM_MAX_QUERIED_NAME_BYTES) {
      DbgPrint("ERROR: Filter notification too long \n");
      break;
    }
    auto* query = static_cast<QMMINIFILTER_CREATE_QUERY*>(ExAllocatePool(NonPagedPool, sizeof(QMMINIFILTER_CREATE_QUERY)));
    if (!query) break;
    // A query that could not be filled is not sent. The reply then stays null and is handled like
    // a failed send.
    const bool filled = QMMinifilterFillCreateQuery(*query, QMThreadId(Data), QMProcessId(Data), QMView(&fullName),
                                                    options, shareAccess, desiredAccess, fileAttributes);
    if (filled) {
      DbgPrint("Sending a query for file reparsing %ws \n", query->FileName);
      reply = QMMinifilterSendMessage(QMMINIFILTER_NOTIFY_PRE_CREATE, query, sizeof(*query));
      DbgPrint("QMMinifilterSendMessage - Complete \n");
    }
    // The query can go before the reply is read, because QMMinifilterSendMessage put a copy of it
    // in the message.
    ExFreePool(query);
    if (!reply) {
      DbgPrint("ERROR: FltSendMessage \n");
      break;
    }
    if (QMReplyDataLength(reply) == 0) {
      DbgPrint("Reply buffer is empty \n");
      break;
    }
    // newName is a view into the reply, so the reply must stay allocated until the name has been
    // copied below.
    std::uint32_t flags = 0;
    std::u16string_view newName;
    if (!QMMinifilterReadCreateReply(QMReplyData(reply), QMReplyDataLength(reply), flags, newName)) {
      DbgPrint("Wrong reply buffer format \n");
      break;
    }
    // The order of the tests sets the priority when several flags are given: a new name wins over
    // a refusal, and a refusal wins over tracking.
    if (flags & QMMINIFILTER_REPLY_REPLACE_NAME) {
      if (newName.empty()) {
        DbgPrint("ERROR: Can't initialize NewFileName \n");
        break;
      }
      // One extra character makes room for a NUL. A two-character name takes 6 bytes, with Length
      // 4 and MaximumLength 6.
      const ULONG bytes = static_cast<ULONG>((newName.size() + 1) * sizeof(char16_t));
      auto* pFileNameBuffer = static_cast<PWCH>(ExAllocatePool(NonPagedPool, bytes));
      if (!pFileNameBuffer) {
        DbgPrint("ERROR: Can't allocate pFileNameBuffer \n");
        break;
      }
      // The file object owns its name buffer, so the old one is freed and the new one is left to
      // it. The allocation is done before this point, so running out of memory leaves the original
      // name in place.
      PFILE_OBJECT file = FltObjects->FileObject;
      if (file->FileName.Buffer) ExFreePool(file->FileName.Buffer);
      RtlZeroMemory(pFileNameBuffer, bytes);
      RtlCopyMemory(pFileNameBuffer, newName.data(), newName.size() * sizeof(char16_t));
      file->FileName.Buffer = pFileNameBuffer;
      file->FileName.MaximumLength = static_cast<USHORT>(bytes);
      file->FileName.Length = static_cast<USHORT>(newName.size() * sizeof(char16_t));
      // STATUS_REPARSE with IO_REPARSE makes the I/O manager start the open again with the name
      // now in the file object.
      Data->IoStatus.Status = STATUS_REPARSE;
      Data->IoStatus.Information = IO_REPARSE;
      FltSetCallbackDataDirty(Data);
      DbgPrint("***Congratulations! File Replaced!\n");
      answer = FLT_PREOP_COMPLETE;
      break;
    }
    if (flags & QMMINIFILTER_REPLY_DENY) {
      DbgPrint("***File creation is aborted!\n");
      // The open ends here with access denied and does not reach the file system.
      Data->IoStatus.Status = STATUS_ACCESS_DENIED;
      Data->IoStatus.Information = 0;
      answer = FLT_PREOP_COMPLETE;
      break;
    }
    if (flags & (QMMINIFILTER_REPLY_POST_CREATE | QMMINIFILTER_REPLY_TRACK)) {
      DbgPrint("***Requested tracking file by name!\n");
      QMMINIFILTER_COMPLETION_CONTEXT source{};
      source.Size = sizeof(source);
      // Delete-on-close has to be noted now, while the create options are at hand. It travels
      // through the completion context to the stream-handle context and is used at cleanup.
      source.FlagA = (options & FILE_DELETE_ON_CLOSE) ? 1 : 0;
      source.FlagB = 1;
      QMMINIFILTER_COMPLETION_CONTEXT* context = nullptr;
      status = QMMinifilterCreateCompletionContext(&source, &context);
      if (!NT_SUCCESS(status)) {
        DbgPrint("ERROR: QMMinifilterPreCreate: Can't create completion context \n");
        DbgPrint("ERROR: QMMinifilterPreCreate: QMMinifilterCreateCompletionContext %.8X \n", status);
        break;
      }
      // The context is handed on only together with WITH_CALLBACK, since the post-create is what
      // frees it. In the other case it has to be freed here.
      if (flags & QMMINIFILTER_REPLY_POST_CREATE) {
        *CompletionContext = context;
        answer = FLT_PREOP_SUCCESS_WITH_CALLBACK;
      } else {
        ExFreePoolWithTag(context, QM_TAG_COMPLETION_CONTEXT);
      }
    }
  } while (false);
  QMFreeFullName(fullName);
  QMFreeReply(reply);
  return answer;
}

FLT_POSTOP_CALLBACK_STATUS QMMinifilterPostCreate(PFLT_CALLBACK_DATA Data, PCFLT_RELATED_OBJECTS FltObjects,
                                                  PVOID CompletionContext, FLT_POST_OPERATION_FLAGS) {
  QMMINIFILTER_COMPLETION_CONTEXT taken;
  // The context is taken before any other test, so it is freed on every later return.
  if (!QMTakeCompletionContext(CompletionContext, taken)) return FLT_POSTOP_FINISHED_PROCESSING;
  if (!QMClientConnected() || !QMFolderSet(g_QMTempFolder)) return FLT_POSTOP_FINISHED_PROCESSING;
  // STATUS_REPARSE counts as a success code but means that no file has been opened yet, so it is
  // tested by name.
  if (!NT_SUCCESS(Data->IoStatus.Status) || Data->IoStatus.Status == STATUS_REPARSE) {
    DbgPrint("ERROR: QMMinifilterPostCreate: !NT_SUCCESS( Data->IoStatus.Status ) || Data->IoStatus.Status == STATUS_REPARSE \n");
    return FLT_POSTOP_FINISHED_PROCESSING;
  }
  UNICODE_STRING fullName{};
  NTSTATUS status = QMMinifilterGetFullFileName(Data, &fullName, QM_TAG_FULL_NAME);
  if (!NT_SUCCESS(status)) {
    DbgPrint("ERROR: QMMinifilterPostCreate: QMMinifilterGetFullFileName %.8X \n", status);
    return FLT_POSTOP_FINISHED_PROCESSING;
  }
  PVOID reply = nullptr;
  do {
    // The name is compared with the temp folder here, whereas the pre-create compared it with the
    // virtual folder. Files opened elsewhere are not reported and get no stream-handle context.
    if (!QMInside(&fullName, g_QMTempFolder)) {
      DbgPrint("This file not QM file: %wZ \n", &fullName);
      break;
    }
    auto* notification =
        static_cast<QMMINIFILTER_FILE_NOTIFICATION*>(ExAllocatePool(NonPagedPool, sizeof(QMMINIFILTER_FILE_NOTIFICATION)));
    if (!notification) break;
    DbgPrint("QMMinifilterPostCreate: FltObjects->FileObject->FileName = %wZ \n", &FltObjects->FileObject->FileName);
    if (QMMinifilterFillFileNotification(*notification, QMMINIFILTER_NOTIFY_POST_CREATE, QMThreadId(Data),
                                         QMProcessId(Data), QMView(&fullName), taken.FlagA, taken.FlagB))
      reply = QMMinifilterSendMessage(QMMINIFILTER_NOTIFY_POST_CREATE, notification, notification->Size);
    ExFreePool(notification);
    if (!reply) {
      DbgPrint("ERROR: QMMinifilterPostCreate: FltSendMessage \n");
      break;
    }
    if (QMReplyDataLength(reply) == 0) {
      DbgPrint("ERROR: QMMinifilterPostCreate: Reply buffer is empty \n");
      break;
    }
    std::uint8_t reportCleanups = 0, tracked = 0;
    if (!QMMinifilterReadTrackReply(QMReplyData(reply), QMReplyDataLength(reply), reportCleanups, tracked)) {
      DbgPrint("ERROR: QMMinifilterPostCreate: Wrong reply buffer format \n");
      break;
    }
    // Just the value 1 counts for either answer. If neither is 1, the handle gets no context and
    // its cleanup passes unreported.
    if (reportCleanups == 1 || tracked == 1) {
      DbgPrint("QMMinifilterPostCreate: Create stream context \n");
      // Filled by position: size, delete-on-close from the pre-create, tracked, report-cleanups,
      // reserved. Swapping the two client answers would still compile but would change which
      // cleanups are reported.
      QMMINIFILTER_SH_CONTEXT source{sizeof(QMMINIFILTER_SH_CONTEXT), taken.FlagA, tracked, reportCleanups, 0};
      if (!NT_SUCCESS(QMMinifilterCreateSHContext(FltObjects->Instance, FltObjects->FileObject, &source)))
        DbgPrint("ERROR: QMMinifilterPostCreate: Can't create stream hendle context \n");
      else
        DbgPrint("QMMinifilterPostCreate: Stream context created\n");
    }
  } while (false);
  QMFreeFullName(fullName);
  QMFreeReply(reply);
  return FLT_POSTOP_FINISHED_PROCESSING;
}

// ---- Cleanups ----

FLT_PREOP_CALLBACK_STATUS QMMinifilterPreCleanup(PFLT_CALLBACK_DATA Data, PCFLT_RELATED_OBJECTS FltObjects, PVOID* CompletionContext) {
  if (!QMClientConnected() || !QMFolderSet(g_QMTempFolder)) return FLT_PREOP_SUCCESS_NO_CALLBACK;
  DbgPrint("QMMinifilterPreCleanup: FltObjects->FileObject->FileName = %wZ \n", &FltObjects->FileObject->FileName);
  QMMINIFILTER_SH_CONTEXT handle{};
  // Failing to find a context is the ordinary case here and is not printed as an error.
  if (!NT_SUCCESS(QMMinifilterGetSHContext(FltObjects->Instance, FltObjects->FileObject, &handle)))
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  BOOLEAN report = FALSE;
  if (!NT_SUCCESS(QMMinifilterCheckSHContext(Data, &handle, &report)) || !report) return FLT_PREOP_SUCCESS_NO_CALLBACK;
  QMMINIFILTER_COMPLETION_CONTEXT source{};
  source.Size = sizeof(source);
  // The values are copied into the completion context, so the post-operation does not have to look
  // up the handle's context again.
  source.FlagA = handle.DeleteOnClose;
  source.FlagB = handle.Tracked;
  source.FlagC = handle.ReportCleanups;
  QMMINIFILTER_COMPLETION_CONTEXT* context = nullptr;
  if (!NT_SUCCESS(QMMinifilterCreateCompletionContext(&source, &context))) {
    DbgPrint("ERROR: QMMinifilterPreCleanup: Can't create comletion context \n");
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  }
  DbgPrint("QMMinifilterPreCleanup: Valid \n");
  *CompletionContext = context;
  return FLT_PREOP_SUCCESS_WITH_CALLBACK;
}

FLT_POSTOP_CALLBACK_STATUS QMMinifilterPostCleanup(PFLT_CALLBACK_DATA Data, PCFLT_RELATED_OBJECTS, PVOID CompletionContext,
                                                   FLT_POST_OPERATION_FLAGS) {
  QMMINIFILTER_COMPLETION_CONTEXT taken;
  // From here on the cleanup is only reported; nothing below changes its result.
  if (!QMTakeCompletionContext(CompletionContext, taken)) return FLT_POSTOP_FINISHED_PROCESSING;
  UNICODE_STRING fullName{};
  NTSTATUS status = QMMinifilterGetFullFileName(Data, &fullName, QM_TAG_FULL_NAME);
  if (!NT_SUCCESS(status)) {
    DbgPrint("ERROR: QMMinifilterPostCleanup: QMMinifilterGetFullFileName %.8X \n", status);
    return FLT_POSTOP_FINISHED_PROCESSING;
  }
  PVOID reply = nullptr;
  auto* notification =
      static_cast<QMMINIFILTER_FILE_NOTIFICATION*>(ExAllocatePool(NonPagedPool, sizeof(QMMINIFILTER_FILE_NOTIFICATION)));
  if (notification) {
    // DeleteOnClose and Tracked are sent, while FlagC stays in the driver. The client's answer is
    // waited for, but its contents are not used.
    if (QMMinifilterFillFileNotification(*notification, QMMINIFILTER_NOTIFY_POST_CLEANUP, QMThreadId(Data),
                                         QMProcessId(Data), QMView(&fullName), taken.FlagA, taken.FlagB))
      reply = QMMinifilterSendMessage(QMMINIFILTER_NOTIFY_POST_CLEANUP, notification, notification->Size);
    ExFreePool(notification);
  }
  if (!reply) DbgPrint("ERROR: QMMinifilterPostCleanup: FltSendMessage \n");
  QMFreeFullName(fullName);
  QMFreeReply(reply);
  return FLT_POSTOP_FINISHED_PROCESSING;
}

// ---- Renames ----

FLT_PREOP_CALLBACK_STATUS QMMinifilterPreQueryInformation(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID*) {
  // Asking for no callback agrees with the table, which has no post routine for this request.
  return FLT_PREOP_SUCCESS_NO_CALLBACK;
}

// The destination a rename names, parsed; null when it cannot be had (the failure is printed).
PFLT_FILE_NAME_INFORMATION QMDestinationName(PCFLT_RELATED_OBJECTS FltObjects, const FILE_RENAME_INFORMATION* info,
                                             const char* getError, const char* parseError) {
  PFLT_FILE_NAME_INFORMATION destination = nullptr;
  // The target name comes with a length in bytes and need not end in a NUL. RootDirectory matters
  // when the name is relative to an open directory. On success the caller has to release the
  // result.
  NTSTATUS status = FltGetDestinationFileNameInformation(
      FltObjects->Instance, FltObjects->FileObject, info->RootDirectory, const_cast<PWCH>(info->FileName),
      info->FileNameLength, FLT_FILE_NAME_NORMALIZED | FLT_FILE_NAME_QUERY_ALWAYS_ALLOW_CACHE_LOOKUP, &destination);
  if (!NT_SUCCESS(status)) {
    DbgPrint(getError, status);
    return nullptr;
  }
  status = FltParseFileNameInformation(destination);
  if (!NT_SUCCESS(status)) {
    DbgPrint(parseError, status);
    FltReleaseFileNameInformation(destination);
    return nullptr;
  }
  return destination;
}

FLT_PREOP_CALLBACK_STATUS QMMinifilterPreSetInformation(PFLT_CALLBACK_DATA Data, PCFLT_RELATED_OBJECTS FltObjects,
                                                        PVOID* CompletionContext) {
  // Other kinds of set-information requests leave here before a name is looked up.
  if (!QMClientConnected() || !QMFolderSet(g_QMTempFolder) ||
      Data->Iopb->Parameters.SetFileInformation.FileInformationClass != FileRenameInformation)
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  UNICODE_STRING fullName{};
  NTSTATUS status = QMMinifilterGetFullFileName(Data, &fullName, QM_TAG_FULL_NAME);
  if (!NT_SUCCESS(status)) {
    DbgPrint("ERROR: QMMinifilterPreSetInformation: QMMinifilterGetFullFileName %.8X \n", status);
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  }
  FLT_PREOP_CALLBACK_STATUS answer = FLT_PREOP_SUCCESS_NO_CALLBACK;
  PFLT_FILE_NAME_INFORMATION destination = nullptr;
  PVOID reply = nullptr;
  do {
    // The file's current name decides. A rename from elsewhere into the virtual folder is not
    // reported.
    if (!QMInside(&fullName, g_QMVirtualFolder)) break;
    DbgPrint("QMMinifilterPreSetInformation1: FltObjects->FileObject->FileName = %wZ \n", &FltObjects->FileObject->FileName);
    const auto* info = static_cast<const FILE_RENAME_INFORMATION*>(Data->Iopb->Parameters.SetFileInformation.InfoBuffer);
    if (!info) {
      DbgPrint("ERROR: QMMinifilterPreSetInformation: Parameters.SetFileInformation.InfoBuffer == NULL \n");
      break;
    }
    destination = QMDestinationName(FltObjects, info,
                                    "ERROR: QMMinifilterPreSetInformation: FltGetDestinationFileNameInformation %.8X \n",
                                    "ERROR: QMMinifilterPreSetInformation: FltParseFileNameInformation %.8X \n");
    if (!destination) break;
    auto* rename = static_cast<QMMINIFILTER_RENAME_INFORMATION*>(
        ExAllocatePool(NonPagedPool, sizeof(QMMINIFILTER_RENAME_INFORMATION)));
    if (!rename) {
      DbgPrint("ERROR: QMMinifilterPreSetInformation: Can't create QMMINIFILTER_RENAME_INFORMATION \n");
      break;
    }
    // The last argument tells the two rename messages apart by more than their kind: it is 0 here,
    // and the post-operation sends the context's FlagB, which is 1.
    if (QMMinifilterFillRenameInformation(*rename, QMThreadId(Data), QMProcessId(Data), QMView(&fullName),
                                          QMView(&destination->Name), info->ReplaceIfExists ? 1 : 0, 0))
      reply = QMMinifilterSendMessage(QMMINIFILTER_NOTIFY_PRE_SET_INFORMATION, rename, sizeof(*rename));
    ExFreePool(rename);
    // Without an answer to the first message the second is not sent either, because no context is
    // made for the post-operation. What the answer says is not looked at.
    if (!reply) {
      DbgPrint("ERROR: QMMinifilterPreSetInformation: FltSendMessage \n");
      break;
    }
    DbgPrint("QMMinifilterPreSetInformation: Create completion context \n");
    QMMINIFILTER_COMPLETION_CONTEXT source{};
    source.Size = sizeof(source);
    // The old name is saved now because, once the rename is done, the handle's name is no longer
    // the one it had here.
    RtlCopyMemory(source.Name, fullName.Buffer, fullName.Length);
    source.FlagB = 1;
    source.FlagC = 1;
    QMMINIFILTER_COMPLETION_CONTEXT* context = nullptr;
    if (!NT_SUCCESS(QMMinifilterCreateCompletionContext(&source, &context))) {
      DbgPrint("ERROR: QMMinifilterPreSetInformation: Can't create completion context \n");
      break;
    }
    DbgPrint("QMMinifilterPreSetInformation: Create completion context - OK \n");
    *CompletionContext = context;
    answer = FLT_PREOP_SUCCESS_WITH_CALLBACK;
  } while (false);
  QMFreeFullName(fullName);
  QMFreeReply(reply);
  // Released last, since the message was filled from a view of its name.
  if (destination) FltReleaseFileNameInformation(destination);
  return answer;
}

FLT_POSTOP_CALLBACK_STATUS QMMinifilterPostSetInformation(PFLT_CALLBACK_DATA Data, PCFLT_RELATED_OBJECTS FltObjects,
                                                          PVOID CompletionContext, FLT_POST_OPERATION_FLAGS) {
  QMMINIFILTER_COMPLETION_CONTEXT taken;
  if (!QMTakeCompletionContext(CompletionContext, taken)) return FLT_POSTOP_FINISHED_PROCESSING;
  UNICODE_STRING fullName{};
  // Only whether the name can still be had matters here; the string itself is freed at once. The
  // old name for the message comes from the context.
  NTSTATUS status = QMMinifilterGetFullFileName(Data, &fullName, QM_TAG_FULL_NAME);
  if (!NT_SUCCESS(status)) {
    DbgPrint("ERROR: QMMinifilterPostSetInformation: QMMinifilterGetFullFileName %.8X \n", status);
    return FLT_POSTOP_FINISHED_PROCESSING;
  }
  QMFreeFullName(fullName);
  const auto* info = static_cast<const FILE_RENAME_INFORMATION*>(Data->Iopb->Parameters.SetFileInformation.InfoBuffer);
  if (!info) return FLT_POSTOP_FINISHED_PROCESSING;
  // The pre-operation released its own copy of the destination, so it is looked up again from the
  // same rename request.
  PFLT_FILE_NAME_INFORMATION destination =
      QMDestinationName(FltObjects, info, "ERROR: QMMinifilterPostSetInformation: FltGetDestinationFileNameInformation %.8X \n",
                        "ERROR: QMMinifilterPostSetInformation: FltParseFileNameInformation %.8X \n");
  if (!destination) return FLT_POSTOP_FINISHED_PROCESSING;
  PVOID reply = nullptr;
  auto* rename =
      static_cast<QMMINIFILTER_RENAME_INFORMATION*>(ExAllocatePool(NonPagedPool, sizeof(QMMINIFILTER_RENAME_INFORMATION)));
  if (!rename) {
    DbgPrint("ERROR: QMMinifilterPostSetInformation: Can't create QMMINIFILTER_RENAME_INFORMATION \n");
  } else {
    // Source and destination are the names before and after the rename, in the same order as in
    // the pre-operation's message.
    const std::u16string_view source = QMMinifilterNameOf(taken.Name, QMMINIFILTER_NAME_CHARS);
    if (QMMinifilterFillRenameInformation(*rename, QMThreadId(Data), QMProcessId(Data), source, QMView(&destination->Name),
                                          info->ReplaceIfExists ? 1 : 0, taken.FlagB))
      reply = QMMinifilterSendMessage(QMMINIFILTER_NOTIFY_POST_SET_INFORMATION, rename, sizeof(*rename));
    ExFreePool(rename);
    if (!reply) DbgPrint("ERROR: QMMinifilterPostSetInformation: FltSendMessage \n");
  }
  QMFreeReply(reply);
  FltReleaseFileNameInformation(destination);
  return FLT_POSTOP_FINISHED_PROCESSING;
}

// ---- Directory queries ----

FLT_PREOP_CALLBACK_STATUS QMMinifilterPreDirectoryControl(PFLT_CALLBACK_DATA Data, PCFLT_RELATED_OBJECTS FltObjects, PVOID*) {
  if (!Data->Iopb || !FltObjects->FileObject) {
    DbgPrint("ERROR: QMMinifilterPreDirectoryControl: Data->Iopb == NULL || FltObjects->FileObject == NULL \n");
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  }
  // Other directory requests, such as change notifications, go on without a message.
  if (Data->Iopb->MinorFunction != IRP_MN_QUERY_DIRECTORY) return FLT_PREOP_SUCCESS_NO_CALLBACK;
  if (IoThreadToProcess(Data->Thread) == g_QMClientProcess.load() || !QMClientConnected() ||
      !QMFolderSet(g_QMVirtualFolder))
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  PCUNICODE_STRING pattern = Data->Iopb->Parameters.DirectoryControl.QueryDirectory.FileName;
  // A query without a pattern is let through unreported, because the message has to carry one.
  if (!pattern) {
    DbgPrint("ERROR: QMMinifilterPreDirectoryControl: QueryDirectory.FileName == NULL \n");
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  }
  DbgPrint("QMMinifilterPreDirectoryControl: QueryDirectory.FileName = %wZ \n", pattern);
  if (pattern->Length > QM_MAX_PATTERN_BYTES) {
    DbgPrint("ERROR: QMMinifilterPreDirectoryControl: Buffer too small \n");
    return FLT_PREOP_SUCCESS_NO_CALLBACK;
  }
  UNICODE_STRING fullName{};
  if (!NT_SUCCESS(QMMinifilterGetFullFileName(Data, &fullName, QM_TAG_FULL_NAME))) return FLT_PREOP_SUCCESS_NO_CALLBACK;
  DbgPrint("QMMinifilterPreDirectoryControl: FullFileName = %wZ \n", &fullName);
  PVOID reply = nullptr;
  // The name here is that of the directory being listed. The folder ends in a backslash, so a
  // listing counts only if the opened name runs at least as far as that backslash.
  if (QMInside(&fullName, g_QMVirtualFolder)) {
    auto* query = static_cast<QMMINIFILTER_DIRECTORY_CONTROL*>(ExAllocatePool(NonPagedPool, sizeof(QMMINIFILTER_DIRECTORY_CONTROL)));
    if (!query) {
      DbgPrint("ERROR: QMMinifilterPreDirectoryControl: Can't create QMMINIFILTER_DIRECTORY_CONTROL \n");
    } else {
      if (QMMinifilterFillDirectoryControl(*query, QMThreadId(Data), QMProcessId(Data), QMView(&fullName), QMView(pattern)))
        reply = QMMinifilterSendMessage(QMMINIFILTER_NOTIFY_PRE_DIRECTORY_CONTROL, query, sizeof(*query));
      ExFreePool(query);
      if (!reply) DbgPrint("ERROR: QMMinifilterPreDirectoryControl: FltSendMessage \n");
    }
  }
  // The reply serves only to show that the client answered. The query itself goes on unchanged in
  // every case, though it waits for that answer.
  QMFreeFullName(fullName);
  QMFreeReply(reply);
  return FLT_PREOP_SUCCESS_NO_CALLBACK;
}

// ---- The port ----

// The program file registered for the tray's application class, as a full NT name; empty when the
// class or its server is not registered.
void QMReadRegisteredValue(const char16_t* keyPath, std::u16string& value) {
  // Clearing first makes every failure below look like a missing value: the caller sees an empty
  // string.
  value.clear();
  UNICODE_STRING keyName;
  RtlInitUnicodeString(&keyName, keyPath);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyName, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key = nullptr;
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return;
  // An empty value name stands for the key's default value, where the class entries keep their
  // data.
  UNICODE_STRING valueName{};
  ULONG length = 0;
  // The first call has no buffer and only asks for the size. STATUS_BUFFER_TOO_SMALL is therefore
  // an expected result.
  NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, nullptr, 0, &length);
  if ((NT_SUCCESS(status) || status == STATUS_BUFFER_TOO_SMALL) && length) {
    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePool(PagedPool, length));
    if (info) {
      if (NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, length, &length))) {
        // The data is limited to what was read after the 12-byte header. If 32 bytes came back, at
        // most 20 are used, which is 10 characters.
        const ULONG dataLength = std::min<ULONG>(info->DataLength, length - offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
        value.assign(reinterpret_cast<const char16_t*>(info->Data), dataLength / sizeof(char16_t));
        // The stored text normally includes its NUL, which would otherwise stay in the string and
        // spoil the paths built from it.
        if (auto nul = value.find(u'\0'); nul != std::u16string::npos) value.resize(nul);
      }
      ExFreePool(info);
    }
  }
  ZwClose(key);
}

std::u16string QMRegisteredTrayProgram() {
  std::u16string clsid, server;
  QMReadRegisteredValue(u"\\Registry\\Machine\\Software\\Classes\\Quillmere_Tray.Application\\CLSID", clsid);
  // An unregistered class gives an empty result, and QMMinifilterIsTrayProcess then refuses every
  // process.
  if (clsid.empty()) return {};
  const std::u16string serverKey = u"\\Registry\\Machine\\Software\\Classes\\CLSID\\" + clsid + u"\\LocalServer32";
  QMReadRegisteredValue(serverKey.c_str(), server);
  // The command line's program: quoted, or up to the first blank.
  std::u16string program;
  // For the command line "C:\a b\t.exe" /x with its quotes, the program is C:\a b\t.exe. Without
  // quotes it would end at the first blank, giving C:\a. A missing closing quote takes the rest of
  // the line.
  if (!server.empty() && server.front() == u'"') {
    const auto end = server.find(u'"', 1);
    program = server.substr(1, end == std::u16string::npos ? std::u16string::npos : end - 1);
  } else {
    program = server.substr(0, server.find(u' '));
  }
  // "X:\..." names the same file as the volume's device name followed by the path.
  if (program.size() < 3 || program[1] != u':') return {};
  const char16_t drive[] = {u'\\', u'?', u'?', u'\\', program[0], u':', 0};
  return drive + program.substr(2);
}

// "\??\X:\path" as the volume's device name followed by the path, in an untagged buffer.
NTSTATUS QMDosNameToDeviceName(PCUNICODE_STRING DosName, PUNICODE_STRING DeviceName) {
  constexpr USHORT linkBytes = 6 * sizeof(char16_t);  // "\??\X:"
  if (DosName->Length < linkBytes) return STATUS_OBJECT_NAME_INVALID;
  // Covers the first six characters of the caller's buffer without copying them, which is just the
  // name of the drive's symbolic link.
  UNICODE_STRING linkName{linkBytes, linkBytes, DosName->Buffer};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &linkName, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE link = nullptr;
  NTSTATUS status = ZwOpenSymbolicLinkObject(&link, 0, &attributes);
  if (!NT_SUCCESS(status)) return status;
  char16_t target[260];
  // There is room for 260 characters of target. A longer one makes the query fail, and the
  // conversion with it.
  UNICODE_STRING targetName{0, sizeof(target), target};
  status = ZwQuerySymbolicLinkObject(link, &targetName, nullptr);
  ZwClose(link);
  if (!NT_SUCCESS(status)) return status;
  const ULONG bytes = targetName.Length + (DosName->Length - linkBytes);
  if (bytes > 0xFFFF) return STATUS_OBJECT_NAME_INVALID;
  auto* buffer = static_cast<PWCH>(ExAllocatePool(PagedPool, bytes ? bytes : 1));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  RtlCopyMemory(buffer, target, targetName.Length);
  // Skips the six link characters. No NUL is added, so the result must be read by its Length, and
  // the caller frees it with QMFreeString.
  RtlCopyMemory(reinterpret_cast<UCHAR*>(buffer) + targetName.Length, DosName->Buffer + 6, DosName->Length - linkBytes);
  *DeviceName = {static_cast<USHORT>(bytes), static_cast<USHORT>(bytes), buffer};
  return STATUS_SUCCESS;
}

// Only the tray program, as registered for its application class, may be the client.
bool QMMinifilterIsTrayProcess(PEPROCESS Process) {
  const std::u16string registered = QMRegisteredTrayProgram();
  if (registered.empty()) return false;
  PUNICODE_STRING image = nullptr;
  // The image name is already in device form, which is why the registered path is converted before
  // the two are compared.
  if (!NT_SUCCESS(SeLocateProcessImageName(Process, &image)) || !image) return false;
  UNICODE_STRING expected{};
  // Borrows the characters of registered, which has to live until the conversion is done.
  UNICODE_STRING dosName{static_cast<USHORT>(registered.size() * sizeof(char16_t)),
                         static_cast<USHORT>(registered.size() * sizeof(char16_t)), const_cast<PWCH>(registered.data())};
  bool same = false;
  if (NT_SUCCESS(QMDosNameToDeviceName(&dosName, &expected))) {
    // The whole paths must be equal, apart from case. A failed conversion leaves the answer at
    // false.
    same = RtlCompareUnicodeString(image, &expected, TRUE) == 0;
    QMFreeString(expected);
  }
  // SeLocateProcessImageName allocates the string and leaves it to the caller to free.
  ExFreePool(image);
  return same;
}

NTSTATUS QMMinifilterPortConnect(PFLT_PORT ClientPort, PVOID, PVOID, ULONG, PVOID* ConnectionCookie) {
  // One client at a time, and only the tray: any other process could otherwise read every name
  // opened in the folder and redirect or refuse other processes' opens.
  if (QMClientConnected() || !QMMinifilterIsTrayProcess(PsGetCurrentProcess())) {
    DbgPrint("QMMinifilterPortConnect - Access denied \n");
    return STATUS_ACCESS_DENIED;
  }
  // The routine runs in the connecting process, so the current process is the client. From this
  // store on, the callbacks start sending messages to it.
  std::atomic_ref<PFLT_PORT>(g_QMClientPort).store(ClientPort);
  g_QMClientProcess.store(PsGetCurrentProcess());
  // No per-connection data is needed, as there is one client and its state is in globals. The
  // disconnect routine ignores its argument accordingly.
  if (ConnectionCookie) *ConnectionCookie = nullptr;
  DbgPrint("QMMinifilterPortConnect - OK");
  return STATUS_SUCCESS;
}

void QMMinifilterPortDisconnect(PVOID) {
  // This also sets the global port to null, so the callbacks stop asking and the next client can
  // be admitted. The folders keep their values until a new command or the unload.
  FltCloseClientPort(g_QMFilterHandle, &g_QMClientPort);
  g_QMClientProcess.store(nullptr);
  DbgPrint("QMMinifilterPortDisconnect - OK");
}

NTSTATUS QMSetFolder(UNICODE_STRING& folder, const char* before, const char* after, const UCHAR* message, ULONG length) {
  // The length at offset 4 serves only as a zero test: 0 leaves the folder as it is and still
  // succeeds. A non-zero length followed directly by a NUL does store an empty folder, which turns
  // off the callbacks that depend on it.
  ULONG pathLength = 0;
  std::memcpy(&pathLength, message + 4, sizeof(pathLength));
  if (pathLength == 0) return STATUS_SUCCESS;
  DbgPrint(before, static_cast<unsigned>(folder.Length));
  // The path runs from offset 8 to its NUL, never past the message.
  const ULONG available = (length - 8) / sizeof(char16_t);
  ULONG chars = 0;
  while (chars < available) {
    char16_t c;
    // Copied byte by byte because nothing here guarantees that the message is aligned for
    // char16_t.
    std::memcpy(&c, message + 8 + chars * sizeof(char16_t), sizeof(c));
    if (c == 0) break;
    ++chars;
  }
  const ULONG bytes = (chars + 1) * sizeof(char16_t);
  // The size, NUL included, has to fit the 16-bit MaximumLength.
  if (bytes > 0xFFFF) return STATUS_INVALID_PARAMETER;
  auto* buffer = static_cast<PWCH>(ExAllocatePool(NonPagedPool, bytes));
  if (!buffer) return STATUS_INVALID_PARAMETER;
  // The path is stored as it was sent. The prefix test depends on its closing backslash, which the
  // client has to supply.
  RtlZeroMemory(buffer, bytes);
  RtlCopyMemory(buffer, message + 8, chars * sizeof(char16_t));
  UNICODE_STRING old;
  {
    // The allocation and the copy are done before this, so readers are kept out only for the swap.
    std::unique_lock guard(g_QMFolderLock);
    old = folder;
    folder = {static_cast<USHORT>(chars * sizeof(char16_t)), static_cast<USHORT>(bytes), buffer};
  }
  // No reader can still be using the old buffer: they hold the shared lock while they compare, and
  // the exclusive lock has been held since.
  QMFreeString(old);
  // Printing reads the new buffer, which another command could replace, so it needs the shared
  // lock too.
  std::shared_lock guard(g_QMFolderLock);
  DbgPrint(after, &folder);
  return STATUS_SUCCESS;
}

NTSTATUS QMMinifilterMessageNotify(PVOID, PVOID InputBuffer, ULONG InputBufferLength, PVOID, ULONG, PULONG ReturnOutputBufferLength) {
  // The commands return no data, and the client is told so on every path, including the failures.
  if (ReturnOutputBufferLength) *ReturnOutputBufferLength = 0;
  if (InputBufferLength < QMMINIFILTER_COMMAND_OVERHEAD) {
    DbgPrint("ERROR QMMinifilterMessageNotify: Invalid parameter InputBufferLength \n");
    return STATUS_INVALID_PARAMETER;
  }
  if (!InputBuffer) {
    DbgPrint("ERROR QMMinifilterMessageNotify: Invalid parameter InputBuffer \n");
    return STATUS_INVALID_PARAMETER;
  }
  const auto* message = static_cast<const UCHAR*>(InputBuffer);
  USHORT kind = 0;
  std::memcpy(&kind, message, sizeof(kind));
  // Both commands share one layout and differ only in the folder they replace. Any other kind is
  // refused with an error status and changes nothing.
  switch (kind) {
    case QMMINIFILTER_COMMAND_SET_VIRTUAL_FOLDER:
      return QMSetFolder(g_QMVirtualFolder, "g_QMVirtualFolder.Length = %u \n", "Set QM virtual folder: %wZ \n", message,
                         InputBufferLength);
    case QMMINIFILTER_COMMAND_SET_TEMP_FOLDER:
      return QMSetFolder(g_QMTempFolder, "g_QMTempFolder.Length = %u \n", "Set QM temp folder: %wZ \n", message,
                         InputBufferLength);
    default:
      DbgPrint("ERROR QMMinifilterMessageNotify: Unknown message \n");
      return static_cast<NTSTATUS>(0xC0000702);
  }
}

// ---- Loading and unloading ----

void QMMinifilterReadPortName(PUNICODE_STRING RegistryPath) {
  DbgPrint("Open Registry %wZ\n", RegistryPath);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, RegistryPath, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key = nullptr;
  NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
  DbgPrint("Open Registry - %.8X \n", status);
  // Each failure in this routine leaves g_QMPortName empty and is not reported to DriverEntry
  // other than by the debug output.
  if (!NT_SUCCESS(status)) return;
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, QMMINIFILTER_PORT_NAME_VALUE);
  DbgPrint("Query Port Name %wZ\n", &valueName);
  ULONG length = 0;
  // As in QMReadRegisteredValue, this first call fetches only the size.
  status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, nullptr, 0, &length);
  DbgPrint("Query Port Name result %.8X\n", status);
  if (NT_SUCCESS(status) || status == STATUS_BUFFER_TOO_SMALL) {
    DbgPrint("Port Name value length %u\n", length);
    auto* info = length ? static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePool(PagedPool, length)) : nullptr;
    if (!info) {
      DbgPrint("Allocate buffer Failed \n");
    } else {
      status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, length, &length);
      DbgPrint("Query Port Name result %.8X\n", status);
      if (NT_SUCCESS(status)) {
        // The data up to its NUL, never past what was read.
        const ULONG dataBytes = std::min<ULONG>(info->DataLength, length - offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
        const auto* data = reinterpret_cast<const char16_t*>(info->Data);
        ULONG chars = 0;
        while (chars < dataBytes / sizeof(char16_t) && data[chars]) ++chars;
        // An empty value allocates nothing and leaves the port name unset.
        auto* buffer = chars ? static_cast<PWCH>(ExAllocatePool(PagedPool, (chars + 1) * sizeof(char16_t))) : nullptr;
        if (buffer) {
          RtlCopyMemory(buffer, data, chars * sizeof(char16_t));
          // The NUL is for the %S print that follows. The lengths stored in g_QMPortName do not
          // count it.
          buffer[chars] = 0;
          DbgPrint("Port Name = %S\n", buffer);
          g_QMPortName = {static_cast<USHORT>(chars * sizeof(char16_t)), static_cast<USHORT>(chars * sizeof(char16_t)),
                          buffer};
          DbgPrint("Port Name (UNICODE_STRING)= %wZ \n", &g_QMPortName);
        }
      }
      ExFreePool(info);
    }
  }
  ZwClose(key);
}

// The tray runs as the user logged on at the machine; the system and administrators keep what the
// default descriptor gives them. Other accounts never reach the connect routine: a process of
// theirs running the tray's program must not read or steer the user's opens.
NTSTATUS QMBuildPortDescriptor(PSECURITY_DESCRIPTOR* Descriptor, PACL* Dacl) {
  *Descriptor = nullptr;
  *Dacl = nullptr;
  PSID sids[] = {SeExports->SeInteractiveSid, SeExports->SeLocalSystemSid, SeExports->SeAliasAdminsSid};
  ULONG size = sizeof(ACL);
  // ACCESS_ALLOWED_ACE already contains the first ULONG of the SID, so that is subtracted. An
  // entry takes 8 bytes plus the SID: 20, 20 and 24 bytes for these three accounts. With the
  // 8-byte ACL header the list comes to 72 bytes.
  for (PSID sid : sids) size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(ULONG) + RtlLengthSid(sid);
  auto* dacl = static_cast<PACL>(ExAllocatePool(PagedPool, size));
  if (!dacl) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = RtlCreateAcl(dacl, size, ACL_REVISION);
  // After the first failure the remaining entries are skipped and the status is kept for the
  // checks below.
  for (PSID sid : sids)
    if (NT_SUCCESS(status)) status = RtlAddAccessAllowedAce(dacl, ACL_REVISION, FLT_PORT_ALL_ACCESS, sid);
  if (NT_SUCCESS(status)) status = FltBuildDefaultSecurityDescriptor(Descriptor, FLT_PORT_ALL_ACCESS);
  // The default descriptor's access list is replaced by this one. The descriptor keeps a pointer
  // to dacl and not a copy, so the list must live as long as the descriptor. That is why both are
  // returned.
  if (NT_SUCCESS(status)) status = RtlSetDaclSecurityDescriptor(*Descriptor, TRUE, dacl, FALSE);
  if (!NT_SUCCESS(status)) {
    // A failure may come before or after the descriptor was made, so it is freed only if it
    // exists. The caller then gets two nulls and has nothing to free.
    if (*Descriptor) FltFreeSecurityDescriptor(*Descriptor);
    *Descriptor = nullptr;
    ExFreePool(dacl);
    return status;
  }
  *Dacl = dacl;
  return STATUS_SUCCESS;
}

void DriverUnload(PDRIVER_OBJECT) {
  DbgPrint("DriverUnload");
  // The order matters. Closing the server port first stops new connections, and the port must be
  // gone before the filter is unregistered. Unregistering ends the callbacks, and only then can
  // the strings they read be freed.
  FltCloseCommunicationPort(g_QMServerPort);
  g_QMServerPort = nullptr;
  FltUnregisterFilter(g_QMFilterHandle);
  g_QMFilterHandle = nullptr;
  {
    std::unique_lock guard(g_QMFolderLock);
    QMFreeString(g_QMVirtualFolder);
    QMFreeString(g_QMTempFolder);
  }
  QMFreeString(g_QMPortName);
  DbgPrint("DriverUnload - OK");
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  // The name is read first because the port created below is named by it. Each later failure
  // therefore has to free it.
  QMMinifilterReadPortName(RegistryPath);
  NTSTATUS status = FltRegisterFilter(DriverObject, &QMFilterRegistration, &g_QMFilterHandle);
  DbgPrint("FltRegisterFilter - %.8X \n", status);
  if (!NT_SUCCESS(status)) {
    QMFreeString(g_QMPortName);
    return status;
  }
  DriverObject->DriverUnload = DriverUnload;
  // The port admits the accounts of its descriptor; the connect routine then admits the tray
  // itself, one at a time.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  status = QMBuildPortDescriptor(&descriptor, &dacl);
  if (!NT_SUCCESS(status)) {
    // Every failure path undoes what was done so far, in reverse order, because DriverUnload is
    // not called for a driver whose DriverEntry fails.
    FltUnregisterFilter(g_QMFilterHandle);
    g_QMFilterHandle = nullptr;
    QMFreeString(g_QMPortName);
    return status;
  }
  DbgPrint("FltBuildDefaultSecurityDescriptor - OK \n");
  OBJECT_ATTRIBUTES attributes;
  // The attributes only point to the name and the descriptor, so both have to stay valid until the
  // port has been created.
  InitializeObjectAttributes(&attributes, &g_QMPortName, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, descriptor);
  DbgPrint("Creating communication port with name %wZ \n", &g_QMPortName);
  status = FltCreateCommunicationPort(g_QMFilterHandle, &g_QMServerPort, &attributes, nullptr, QMMinifilterPortConnect,
                                      QMMinifilterPortDisconnect, QMMinifilterMessageNotify, QM_MAX_CONNECTIONS);
  // Neither is needed after the call, whether it succeeded or not. The descriptor goes first
  // because it points to the access list.
  FltFreeSecurityDescriptor(descriptor);
  ExFreePool(dacl);
  if (!NT_SUCCESS(status)) {
    FltUnregisterFilter(g_QMFilterHandle);
    g_QMFilterHandle = nullptr;
    QMFreeString(g_QMPortName);
    return status;
  }
  DbgPrint("FltCreateCommunicationPort - OK");
  // File requests reach the callbacks from here on. The port already exists by then, and until a
  // client has connected and set the folders the callbacks let requests through.
  status = FltStartFiltering(g_QMFilterHandle);
  if (!NT_SUCCESS(status)) {
    FltCloseCommunicationPort(g_QMServerPort);
    g_QMServerPort = nullptr;
    FltUnregisterFilter(g_QMFilterHandle);
    g_QMFilterHandle = nullptr;
    QMFreeString(g_QMPortName);
    return status;
  }
  DbgPrint("FltStartFiltering - OK");
  return STATUS_SUCCESS;
}
