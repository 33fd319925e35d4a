// The byte layouts exchanged with the minifilter driver through its port: the receive buffer, the
// commands, the reply block and the post-create answer; little endian, names UTF-16LE.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/filter/fltuser.h"

// The port name the driver's installation stores and the client connects to.
constexpr wchar_t QMMINIFILTER_PORT_NAME[] = L"\\Quillmere_minifilterPort";

// What FilterGetMessage may fill: the header and the message.
constexpr DWORD QMMINIFILTER_MESSAGE_AREA = 4608;
// The largest command and reply handed to the port.
constexpr DWORD QMMINIFILTER_MAX_COMMAND = 4608;
constexpr DWORD QMMINIFILTER_MAX_REPLY = 4608;

enum QMMINIFILTER_COMMAND_KIND : std::uint16_t { QMMINIFILTER_VIRTUAL_FOLDER = 1, QMMINIFILTER_TEMP_FOLDER = 2 };

// One outstanding read: its OVERLAPPED, then the area the port fills.
struct QMMINIFILTER_MESSAGE_UM {
  OVERLAPPED Overlapped;
  FILTER_MESSAGE_HEADER Header;
  std::uint16_t Kind;
  std::uint16_t Reserved;
  std::uint32_t PayloadSize;
  BYTE Payload[QMMINIFILTER_MESSAGE_AREA - sizeof(FILTER_MESSAGE_HEADER) - 8];
};
static_assert(sizeof(QMMINIFILTER_MESSAGE_UM) == 32 + 4608);
static_assert(offsetof(QMMINIFILTER_MESSAGE_UM, Header) == 32);
static_assert(offsetof(QMMINIFILTER_MESSAGE_UM, Header) + offsetof(FILTER_MESSAGE_HEADER, MessageId) == 40);
static_assert(offsetof(QMMINIFILTER_MESSAGE_UM, Kind) == 48);
static_assert(offsetof(QMMINIFILTER_MESSAGE_UM, PayloadSize) == 52);
static_assert(offsetof(QMMINIFILTER_MESSAGE_UM, Payload) == 56);

// Offsets of the command handed to FilterSendMessage: kind, n, then n bytes of the path.
constexpr std::size_t QMMINIFILTER_COMMAND_KIND_OFFSET = 0;
constexpr std::size_t QMMINIFILTER_COMMAND_LENGTH_OFFSET = 4;
constexpr std::size_t QMMINIFILTER_COMMAND_PATH_OFFSET = 8;
// Bytes of a command besides its path: the 8-byte head and 4 trailing bytes.
constexpr std::size_t QMMINIFILTER_COMMAND_OVERHEAD = 12;

// The reply block: the port's reply header, the data length L, the data, 5 trailing bytes.
constexpr std::size_t QMMINIFILTER_REPLY_LENGTH_OFFSET = 16;
constexpr std::size_t QMMINIFILTER_REPLY_DATA_OFFSET = 20;
constexpr std::size_t QMMINIFILTER_REPLY_OVERHEAD = 25;

// Message kinds and the payload sizes some of them must have.
constexpr std::uint16_t QMMINIFILTER_CREATE_QUERY = 1;
constexpr std::uint16_t QMMINIFILTER_CLEANUP_FILE_LEGACY = 7;
constexpr std::uint16_t QMMINIFILTER_CLEANUP_FILE = 8;
constexpr std::uint16_t QMMINIFILTER_RENAME_INFORMATION = 12;
constexpr std::uint16_t QMMINIFILTER_DIRECTORY_CONTROL = 13;
constexpr std::uint16_t QMMINIFILTER_POST_CREATE = 16;
constexpr std::uint32_t QMMINIFILTER_FILE_NOTIFICATION_SIZE = 2064;
constexpr std::uint32_t QMMINIFILTER_POST_CREATE_SIZE = 2068;
// A file notification's name starts 12 bytes into its payload.
constexpr std::size_t QMMINIFILTER_FILE_NAME_OFFSET = 12;

// The answer to a post-create notification: u32 2056, zeros, byte 2054 = 1, byte 2055 = the
// payload's tracking flag (payload byte 2063).
constexpr std::uint32_t QMMINIFILTER_POST_CREATE_REPLY_SIZE = 2056;
constexpr std::size_t QMMINIFILTER_POST_CREATE_TRACKING_IN = 2063;
