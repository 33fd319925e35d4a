// The bytes that cross the minifilter's communication port, both ways: the port name, the client's
// commands, the driver's notifications with their payloads, and the replies; with builders and
// readers that take a length and never read or write past it. Included by the driver and by the
// tray's client.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/filter/fltuser.h"

// Every text is UTF-16LE kept in char16_t, which is only its own byte image on a little-endian host.
static_assert(std::endian::native == std::endian::little);

// The driver service's registry value that holds the port name, and the name the installer writes
// there and the client connects to.
constexpr char16_t QMMINIFILTER_PORT_NAME_VALUE[] = u"QMMinifilterPort";
constexpr wchar_t QMMINIFILTER_PORT_NAME[] = L"\\Quillmere_minifilterPort";

// Neither side hands over more than this in one message, command or reply.
constexpr std::uint32_t QMMINIFILTER_MAX_MESSAGE = 4608;
// A name field: 1025 characters, so at most 1024 and the NUL.
constexpr std::size_t QMMINIFILTER_NAME_CHARS = 1025;

// ---- Commands, client to driver ----

enum QMMINIFILTER_COMMAND_KIND : std::uint16_t {
  QMMINIFILTER_COMMAND_SET_VIRTUAL_FOLDER = 1,
  QMMINIFILTER_COMMAND_SET_TEMP_FOLDER = 2,
};

// 12 + n bytes are sent: the head, n bytes of path with its NUL, 4 zero bytes.
struct QMMINIFILTER_COMMAND {
  std::uint16_t Kind;
  std::uint16_t Reserved;
  std::uint32_t PathLength;  // bytes of Path with its NUL; 0 makes the driver ignore the command
  char16_t Path[(QMMINIFILTER_MAX_MESSAGE - 8) / 2];
};
static_assert(sizeof(QMMINIFILTER_COMMAND) == QMMINIFILTER_MAX_MESSAGE);
static_assert(offsetof(QMMINIFILTER_COMMAND, PathLength) == 4 && offsetof(QMMINIFILTER_COMMAND, Path) == 8);
constexpr std::size_t QMMINIFILTER_COMMAND_OVERHEAD = 12;

// ---- Notifications, driver to client ----

enum QMMINIFILTER_NOTIFY_KIND : std::uint16_t {
  QMMINIFILTER_NOTIFY_PRE_CREATE = 1,
  QMMINIFILTER_NOTIFY_POST_CLEANUP = 8,
  QMMINIFILTER_NOTIFY_PRE_SET_INFORMATION = 11,
  QMMINIFILTER_NOTIFY_POST_SET_INFORMATION = 12,
  QMMINIFILTER_NOTIFY_PRE_DIRECTORY_CONTROL = 13,
  QMMINIFILTER_NOTIFY_POST_CREATE = 16,
};

// payload size + 12 bytes are sent: the head, the payload, 4 zero bytes.
struct QMMINIFILTER_NOTIFICATION {
  std::uint16_t Kind;
  std::uint16_t Reserved;
  std::uint32_t PayloadSize;
  BYTE Payload[QMMINIFILTER_MAX_MESSAGE - 8];
};
static_assert(sizeof(QMMINIFILTER_NOTIFICATION) == QMMINIFILTER_MAX_MESSAGE);
static_assert(offsetof(QMMINIFILTER_NOTIFICATION, PayloadSize) == 4 && offsetof(QMMINIFILTER_NOTIFICATION, Payload) == 8);
constexpr std::size_t QMMINIFILTER_NOTIFICATION_OVERHEAD = 12;

// Kind 1.
struct QMMINIFILTER_CREATE_QUERY {
  std::uint32_t Size;  // 2084
  std::uint32_t ThreadId;
  std::uint32_t ProcessId;
  char16_t FileName[QMMINIFILTER_NAME_CHARS];
  std::uint16_t Reserved;
  std::uint32_t CreateOptions;      // the FILE_* options in the low 24 bits, the disposition above
  std::uint32_t CreateDisposition;  // CreateOptions >> 24
  std::uint32_t ShareAccess;
  std::uint32_t DesiredAccess;
  std::uint32_t FileAttributes;
};
static_assert(sizeof(QMMINIFILTER_CREATE_QUERY) == 2084);
static_assert(offsetof(QMMINIFILTER_CREATE_QUERY, ThreadId) == 4 && offsetof(QMMINIFILTER_CREATE_QUERY, ProcessId) == 8 &&
              offsetof(QMMINIFILTER_CREATE_QUERY, FileName) == 12 &&
              offsetof(QMMINIFILTER_CREATE_QUERY, CreateOptions) == 2064 &&
              offsetof(QMMINIFILTER_CREATE_QUERY, CreateDisposition) == 2068 &&
              offsetof(QMMINIFILTER_CREATE_QUERY, ShareAccess) == 2072 &&
              offsetof(QMMINIFILTER_CREATE_QUERY, DesiredAccess) == 2076 &&
              offsetof(QMMINIFILTER_CREATE_QUERY, FileAttributes) == 2080);

// Kinds 16 (all 2068 bytes) and 8 (the first 2064).
struct QMMINIFILTER_FILE_NOTIFICATION {
  std::uint32_t Size;  // 2068 or 2064
  std::uint32_t ThreadId;
  std::uint32_t ProcessId;
  char16_t FileName[QMMINIFILTER_NAME_CHARS];
  std::uint8_t CleanupDeleteOnClose;  // kind 8: the handle was opened delete-on-close; kind 16: 1
  std::uint8_t Tracked;
  std::uint8_t CreateDeleteOnClose;   // kind 16 only: the create asked for delete-on-close
  std::uint8_t Reserved[3];
};
static_assert(sizeof(QMMINIFILTER_FILE_NOTIFICATION) == 2068);
static_assert(offsetof(QMMINIFILTER_FILE_NOTIFICATION, FileName) == 12 &&
              offsetof(QMMINIFILTER_FILE_NOTIFICATION, CleanupDeleteOnClose) == 2062 &&
              offsetof(QMMINIFILTER_FILE_NOTIFICATION, Tracked) == 2063 &&
              offsetof(QMMINIFILTER_FILE_NOTIFICATION, CreateDeleteOnClose) == 2064);

// Kinds 11 and 12.
struct QMMINIFILTER_RENAME_INFORMATION {
  std::uint32_t Size;  // 4116
  std::uint32_t ThreadId;
  std::uint32_t ProcessId;
  char16_t FileName[QMMINIFILTER_NAME_CHARS];
  char16_t DestinationName[QMMINIFILTER_NAME_CHARS];
  std::uint8_t ReplaceIfExists;
  std::uint8_t Tracked;  // 0 before the rename, 1 after it
  std::uint16_t Reserved;
};
static_assert(sizeof(QMMINIFILTER_RENAME_INFORMATION) == 4116);
static_assert(offsetof(QMMINIFILTER_RENAME_INFORMATION, DestinationName) == 2062 &&
              offsetof(QMMINIFILTER_RENAME_INFORMATION, ReplaceIfExists) == 4112 &&
              offsetof(QMMINIFILTER_RENAME_INFORMATION, Tracked) == 4113);

// Kind 13.
struct QMMINIFILTER_DIRECTORY_CONTROL {
  std::uint32_t Size;  // 4116
  std::uint32_t ThreadId;
  std::uint32_t ProcessId;
  char16_t FileName[QMMINIFILTER_NAME_CHARS];
  char16_t Pattern[QMMINIFILTER_NAME_CHARS];
  std::uint32_t Reserved;
};
static_assert(sizeof(QMMINIFILTER_DIRECTORY_CONTROL) == 4116);
static_assert(offsetof(QMMINIFILTER_DIRECTORY_CONTROL, Pattern) == 2062);

// The payload size each kind carries; 0 for a kind that is never sent.
constexpr std::uint32_t QMMinifilterPayloadSize(std::uint16_t kind) {
  switch (kind) {
    case QMMINIFILTER_NOTIFY_PRE_CREATE:
      return sizeof(QMMINIFILTER_CREATE_QUERY);
    case QMMINIFILTER_NOTIFY_POST_CREATE:
      return sizeof(QMMINIFILTER_FILE_NOTIFICATION);
    case QMMINIFILTER_NOTIFY_POST_CLEANUP:
      return offsetof(QMMINIFILTER_FILE_NOTIFICATION, CreateDeleteOnClose);
    case QMMINIFILTER_NOTIFY_PRE_SET_INFORMATION:
    case QMMINIFILTER_NOTIFY_POST_SET_INFORMATION:
      return sizeof(QMMINIFILTER_RENAME_INFORMATION);
    case QMMINIFILTER_NOTIFY_PRE_DIRECTORY_CONTROL:
      return sizeof(QMMINIFILTER_DIRECTORY_CONTROL);
    default:
      return 0;
  }
}

// ---- Replies, client to driver ----

// What the client hands to FilterReplyMessage: 25 + n bytes, the last 5 zero.
struct QMMINIFILTER_REPLY {
  FILTER_REPLY_HEADER ReplyHeader;  // status 0 and the notification's message id
  std::uint32_t DataLength;         // 0 is the empty reply
  BYTE Data[QMMINIFILTER_MAX_MESSAGE - 25];
  BYTE Trailer[5];
};
static_assert(sizeof(QMMINIFILTER_REPLY) == QMMINIFILTER_MAX_MESSAGE);
static_assert(offsetof(QMMINIFILTER_REPLY, ReplyHeader) + offsetof(FILTER_REPLY_HEADER, MessageId) == 8 &&
              offsetof(QMMINIFILTER_REPLY, DataLength) == 16 && offsetof(QMMINIFILTER_REPLY, Data) == 20);
constexpr std::size_t QMMINIFILTER_REPLY_OVERHEAD = 25;
constexpr std::uint32_t QMMINIFILTER_MAX_REPLY_DATA = QMMINIFILTER_MAX_MESSAGE - QMMINIFILTER_REPLY_OVERHEAD;
// The driver's reply buffer: what follows the reply header, the data length at 0, the data at 4.
constexpr std::uint32_t QMMINIFILTER_DRIVER_REPLY_CAPACITY = QMMINIFILTER_MAX_MESSAGE;

// Reply data to kind 1.
struct QMMINIFILTER_CREATE_REPLY {
  std::uint32_t Size;  // 2060
  char16_t NewFileName[QMMINIFILTER_NAME_CHARS];
  std::uint16_t Reserved;
  std::uint32_t Flags;
};
static_assert(sizeof(QMMINIFILTER_CREATE_REPLY) == 2060);
static_assert(offsetof(QMMINIFILTER_CREATE_REPLY, NewFileName) == 4 && offsetof(QMMINIFILTER_CREATE_REPLY, Flags) == 2056);

constexpr std::uint32_t QMMINIFILTER_REPLY_POST_CREATE = 0x1;
constexpr std::uint32_t QMMINIFILTER_REPLY_REPLACE_NAME = 0x2;
constexpr std::uint32_t QMMINIFILTER_REPLY_DENY = 0x4;
constexpr std::uint32_t QMMINIFILTER_REPLY_TRACK = 0x8;
// The client writes at most this many characters of a new name, its NUL included.
constexpr std::size_t QMMINIFILTER_NEW_NAME_CHARS = 1024;

// Reply data to kind 16.
struct QMMINIFILTER_TRACK_REPLY {
  std::uint32_t Size;  // 2056
  BYTE Reserved[2050];
  std::uint8_t ReportCleanups;
  std::uint8_t Tracked;
};
static_assert(sizeof(QMMINIFILTER_TRACK_REPLY) == 2056);
static_assert(offsetof(QMMINIFILTER_TRACK_REPLY, ReportCleanups) == 2054 && offsetof(QMMINIFILTER_TRACK_REPLY, Tracked) == 2055);

// One outstanding receive of the client: its OVERLAPPED, then what FilterGetMessage fills.
struct QMMINIFILTER_MESSAGE_UM {
  OVERLAPPED Overlapped;
  FILTER_MESSAGE_HEADER Header;
  std::uint16_t Kind;
  std::uint16_t Reserved;
  std::uint32_t PayloadSize;
  BYTE Payload[QMMINIFILTER_MAX_MESSAGE - 8];
};
static_assert(sizeof(QMMINIFILTER_MESSAGE_UM) == 32 + 16 + QMMINIFILTER_MAX_MESSAGE);
static_assert(offsetof(QMMINIFILTER_MESSAGE_UM, Header) == 32 &&
              offsetof(QMMINIFILTER_MESSAGE_UM, Header) + offsetof(FILTER_MESSAGE_HEADER, MessageId) == 40 &&
              offsetof(QMMINIFILTER_MESSAGE_UM, Kind) == 48 && offsetof(QMMINIFILTER_MESSAGE_UM, PayloadSize) == 52 &&
              offsetof(QMMINIFILTER_MESSAGE_UM, Payload) == 56);
// The bytes of a receive that FilterGetMessage may fill: the header and the notification.
constexpr std::uint32_t QMMINIFILTER_RECEIVE_AREA = sizeof(QMMINIFILTER_MESSAGE_UM) - offsetof(QMMINIFILTER_MESSAGE_UM, Header);

// ---- Builders and readers ----

namespace qm_port_messages_detail {

inline std::uint32_t read_u32(const BYTE* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

}  // namespace qm_port_messages_detail

// Copies a name and its NUL into a name field of `chars` characters (zeroed first); false when it
// does not fit, and the field is left zeroed: such a name is not sent.
inline bool QMMinifilterCopyName(char16_t* field, std::size_t chars, std::u16string_view name) {
  std::memset(field, 0, chars * sizeof(char16_t));
  if (name.size() + 1 > chars) return false;
  // An empty view may have no data at all, which memcpy must not be given.
  if (!name.empty()) std::memcpy(field, name.data(), name.size() * sizeof(char16_t));
  return true;
}

// The name in a field, up to its NUL or the field's end.
inline std::u16string_view QMMinifilterNameOf(const char16_t* field, std::size_t chars) {
  std::size_t n = 0;
  while (n < chars && field[n] != u'\0') ++n;
  return {field, n};
}

// A command of `kind` with `path` (an empty path makes the length 0) into `out`; the bytes to send,
// or 0 when it would exceed `capacity` or 4608 bytes.
inline std::size_t QMMinifilterBuildCommand(std::uint16_t kind, std::u16string_view path, void* out, std::size_t capacity) {
  const std::size_t n = path.empty() ? 0 : (path.size() + 1) * sizeof(char16_t);
  const std::size_t total = QMMINIFILTER_COMMAND_OVERHEAD + n;
  if (total > QMMINIFILTER_MAX_MESSAGE || total > capacity) return 0;
  auto* bytes = static_cast<BYTE*>(out);
  std::memset(bytes, 0, total);
  std::memcpy(bytes, &kind, 2);
  const auto length = static_cast<std::uint32_t>(n);
  std::memcpy(bytes + 4, &length, 4);
  if (n) std::memcpy(bytes + 8, path.data(), n - sizeof(char16_t));
  return total;
}

struct QMMINIFILTER_COMMAND_VIEW {
  std::uint16_t Kind = 0;
  std::uint32_t PathLength = 0;
  std::u16string_view Path;  // up to its NUL, within the command
};

// A received command: false for fewer than 12 or more than 4608 bytes and for a path length that
// runs past the command.
inline bool QMMinifilterReadCommand(const void* bytes, std::size_t length, QMMINIFILTER_COMMAND_VIEW& out) {
  if (!bytes || length < QMMINIFILTER_COMMAND_OVERHEAD || length > QMMINIFILTER_MAX_MESSAGE) return false;
  const auto* at = static_cast<const BYTE*>(bytes);
  std::memcpy(&out.Kind, at, 2);
  out.PathLength = qm_port_messages_detail::read_u32(at + 4);
  if (out.PathLength > length - 8) return false;
  // The path is read in place only when it is aligned as char16_t; commands arrive in buffers that are.
  const std::size_t chars = out.PathLength / sizeof(char16_t);
  out.Path = QMMinifilterNameOf(reinterpret_cast<const char16_t*>(at + 8), chars);
  return true;
}

// A notification of `kind` around a payload whose first u32 is its size; the bytes to send, or 0
// when the notification would exceed `capacity` or 4608 bytes.
inline std::size_t QMMinifilterBuildNotification(std::uint16_t kind, const void* payload, std::uint32_t payloadSize,
                                                 void* out, std::size_t capacity) {
  const std::size_t total = QMMINIFILTER_NOTIFICATION_OVERHEAD + std::size_t{payloadSize};
  if (total > QMMINIFILTER_MAX_MESSAGE || total > capacity) return 0;
  auto* bytes = static_cast<BYTE*>(out);
  std::memset(bytes, 0, total);
  std::memcpy(bytes, &kind, 2);
  std::memcpy(bytes + 4, &payloadSize, 4);
  if (payloadSize) std::memcpy(bytes + 8, payload, payloadSize);
  return total;
}

struct QMMINIFILTER_NOTIFICATION_VIEW {
  std::uint16_t Kind = 0;
  std::uint32_t PayloadSize = 0;
  const BYTE* Payload = nullptr;
};

// A received notification: false for fewer than 12 or more than 4608 bytes, for a kind that is
// never sent, and for a payload whose size (in the head or its own first field) is not its kind's.
// The client answers such a notification with the empty reply.
inline bool QMMinifilterReadNotification(const void* bytes, std::size_t length, QMMINIFILTER_NOTIFICATION_VIEW& out) {
  if (!bytes || length < QMMINIFILTER_NOTIFICATION_OVERHEAD || length > QMMINIFILTER_MAX_MESSAGE) return false;
  const auto* at = static_cast<const BYTE*>(bytes);
  std::memcpy(&out.Kind, at, 2);
  out.PayloadSize = qm_port_messages_detail::read_u32(at + 4);
  const std::uint32_t expected = QMMinifilterPayloadSize(out.Kind);
  if (expected == 0 || out.PayloadSize != expected || out.PayloadSize > length - QMMINIFILTER_NOTIFICATION_OVERHEAD)
    return false;
  if (qm_port_messages_detail::read_u32(at + 8) != expected) return false;
  out.Payload = at + 8;
  return true;
}

// The reply block for message `id` carrying `dataLength` bytes of `data` (none: the empty reply);
// the bytes to hand to FilterReplyMessage, or 0 when the data exceeds 4583 bytes or `capacity`.
inline std::size_t QMMinifilterBuildReply(ULONGLONG id, const void* data, std::size_t dataLength, void* out,
                                          std::size_t capacity) {
  if (!data) dataLength = 0;
  const std::size_t total = QMMINIFILTER_REPLY_OVERHEAD + dataLength;
  if (dataLength > QMMINIFILTER_MAX_REPLY_DATA || total > capacity) return 0;
  auto* bytes = static_cast<BYTE*>(out);
  std::memset(bytes, 0, total);
  std::memcpy(bytes + offsetof(FILTER_REPLY_HEADER, MessageId), &id, sizeof(id));
  const auto length = static_cast<std::uint32_t>(dataLength);
  std::memcpy(bytes + 16, &length, 4);
  if (dataLength) std::memcpy(bytes + 20, data, dataLength);
  return total;
}

// The driver's view of a reply: `length` bytes received after the reply header. False for fewer
// than 4 bytes and for a data length beyond what arrived or beyond 4583 bytes; an empty reply is
// read (DataLength 0).
inline bool QMMinifilterReadReply(const void* bytes, std::size_t length, const BYTE*& data, std::uint32_t& dataLength) {
  if (!bytes || length < 4) return false;
  const auto* at = static_cast<const BYTE*>(bytes);
  dataLength = qm_port_messages_detail::read_u32(at);
  if (dataLength > QMMINIFILTER_MAX_REPLY_DATA || dataLength > length - 4) return false;
  data = at + 4;
  return true;
}

// What the driver does with a create, by the reply's flags: the first set of 0x2, 0x4, 0x1 wins;
// 0x8 alone changes nothing.
enum class QMMINIFILTER_CREATE_VERDICT { GoOn, ReplaceName, Deny, TrackWithPostCreate };

inline QMMINIFILTER_CREATE_VERDICT QMMinifilterCreateVerdict(std::uint32_t flags) {
  if (flags & QMMINIFILTER_REPLY_REPLACE_NAME) return QMMINIFILTER_CREATE_VERDICT::ReplaceName;
  if (flags & QMMINIFILTER_REPLY_DENY) return QMMINIFILTER_CREATE_VERDICT::Deny;
  if (flags & QMMINIFILTER_REPLY_POST_CREATE) return QMMINIFILTER_CREATE_VERDICT::TrackWithPostCreate;
  return QMMINIFILTER_CREATE_VERDICT::GoOn;
}

// The create reply with `flags` and, for 0x2, the new name (at most 1023 characters); false when the
// name does not fit.
inline bool QMMinifilterBuildCreateReply(std::uint32_t flags, std::u16string_view newName, QMMINIFILTER_CREATE_REPLY& out) {
  std::memset(&out, 0, sizeof(out));
  out.Size = sizeof(QMMINIFILTER_CREATE_REPLY);
  out.Flags = flags;
  return QMMinifilterCopyName(out.NewFileName, QMMINIFILTER_NEW_NAME_CHARS, newName);
}

// Reply data to kind 1 as the driver takes it: false when fewer than 2060 bytes arrived or the size
// field is not 2060 (the create then goes on unchanged).
inline bool QMMinifilterReadCreateReply(const BYTE* data, std::uint32_t dataLength, std::uint32_t& flags,
                                        std::u16string_view& newName) {
  if (!data || dataLength < sizeof(QMMINIFILTER_CREATE_REPLY)) return false;
  if (qm_port_messages_detail::read_u32(data) != sizeof(QMMINIFILTER_CREATE_REPLY)) return false;
  flags = qm_port_messages_detail::read_u32(data + offsetof(QMMINIFILTER_CREATE_REPLY, Flags));
  newName = QMMinifilterNameOf(reinterpret_cast<const char16_t*>(data + offsetof(QMMINIFILTER_CREATE_REPLY, NewFileName)),
                               QMMINIFILTER_NAME_CHARS);
  return true;
}

inline void QMMinifilterBuildTrackReply(std::uint8_t reportCleanups, std::uint8_t tracked, QMMINIFILTER_TRACK_REPLY& out) {
  std::memset(&out, 0, sizeof(out));
  out.Size = sizeof(QMMINIFILTER_TRACK_REPLY);
  out.ReportCleanups = reportCleanups;
  out.Tracked = tracked;
}

// Reply data to kind 16 as the driver takes it: false when fewer than 2056 bytes arrived or the
// size field is not 2056.
inline bool QMMinifilterReadTrackReply(const BYTE* data, std::uint32_t dataLength, std::uint8_t& reportCleanups,
                                       std::uint8_t& tracked) {
  if (!data || dataLength < sizeof(QMMINIFILTER_TRACK_REPLY)) return false;
  if (qm_port_messages_detail::read_u32(data) != sizeof(QMMINIFILTER_TRACK_REPLY)) return false;
  reportCleanups = data[offsetof(QMMINIFILTER_TRACK_REPLY, ReportCleanups)];
  tracked = data[offsetof(QMMINIFILTER_TRACK_REPLY, Tracked)];
  return true;
}

// Payloads filled from their values (zeroed first); false when a name does not fit its field, and
// such a payload is not sent.
inline bool QMMinifilterFillCreateQuery(QMMINIFILTER_CREATE_QUERY& out, std::uint32_t threadId, std::uint32_t processId,
                                        std::u16string_view fileName, std::uint32_t createOptions,
                                        std::uint32_t shareAccess, std::uint32_t desiredAccess,
                                        std::uint32_t fileAttributes) {
  std::memset(&out, 0, sizeof(out));
  out.Size = sizeof(out);
  out.ThreadId = threadId;
  out.ProcessId = processId;
  out.CreateOptions = createOptions;
  out.CreateDisposition = createOptions >> 24;
  out.ShareAccess = shareAccess;
  out.DesiredAccess = desiredAccess;
  out.FileAttributes = fileAttributes;
  return QMMinifilterCopyName(out.FileName, QMMINIFILTER_NAME_CHARS, fileName);
}

// Kind 16 after a tracked create, or kind 8 after a reported cleanup; the payload size is the kind's.
inline bool QMMinifilterFillFileNotification(QMMINIFILTER_FILE_NOTIFICATION& out, std::uint16_t kind,
                                             std::uint32_t threadId, std::uint32_t processId,
                                             std::u16string_view fileName, std::uint8_t deleteOnClose,
                                             std::uint8_t tracked) {
  std::memset(&out, 0, sizeof(out));
  out.Size = QMMinifilterPayloadSize(kind);
  out.ThreadId = threadId;
  out.ProcessId = processId;
  out.Tracked = tracked;
  if (kind == QMMINIFILTER_NOTIFY_POST_CREATE) {
    out.CleanupDeleteOnClose = 1;
    out.CreateDeleteOnClose = deleteOnClose;
  } else {
    out.CleanupDeleteOnClose = deleteOnClose;
  }
  return QMMinifilterCopyName(out.FileName, QMMINIFILTER_NAME_CHARS, fileName);
}

inline bool QMMinifilterFillRenameInformation(QMMINIFILTER_RENAME_INFORMATION& out, std::uint32_t threadId,
                                              std::uint32_t processId, std::u16string_view fileName,
                                              std::u16string_view destinationName, std::uint8_t replaceIfExists,
                                              std::uint8_t tracked) {
  std::memset(&out, 0, sizeof(out));
  out.Size = sizeof(out);
  out.ThreadId = threadId;
  out.ProcessId = processId;
  out.ReplaceIfExists = replaceIfExists;
  out.Tracked = tracked;
  const bool fits = QMMinifilterCopyName(out.FileName, QMMINIFILTER_NAME_CHARS, fileName) &&
                    QMMinifilterCopyName(out.DestinationName, QMMINIFILTER_NAME_CHARS, destinationName);
  if (!fits) std::memset(&out, 0, sizeof(out));
  return fits;
}

inline bool QMMinifilterFillDirectoryControl(QMMINIFILTER_DIRECTORY_CONTROL& out, std::uint32_t threadId,
                                             std::uint32_t processId, std::u16string_view directoryName,
                                             std::u16string_view pattern) {
  std::memset(&out, 0, sizeof(out));
  out.Size = sizeof(out);
  out.ThreadId = threadId;
  out.ProcessId = processId;
  const bool fits = QMMinifilterCopyName(out.FileName, QMMINIFILTER_NAME_CHARS, directoryName) &&
                    QMMinifilterCopyName(out.Pattern, QMMINIFILTER_NAME_CHARS, pattern);
  if (!fits) std::memset(&out, 0, sizeof(out));
  return fits;
}
