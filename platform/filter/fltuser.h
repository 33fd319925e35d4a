// The user side of the Filter Manager's communication port: connect, send, overlapped reads of the
// kernel side's messages and replies to them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/errors.h"
#include "platform/core/types.h"
#include "platform/files/file_handle.h"

using NTSTATUS = LONG;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS STATUS_PORT_DISCONNECTED = static_cast<NTSTATUS>(0xC0000037);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120);
constexpr NTSTATUS STATUS_CONNECTION_COUNT_LIMIT = static_cast<NTSTATUS>(0xC0000246);
constexpr NTSTATUS STATUS_FLT_NO_WAITER_FOR_REPLY = static_cast<NTSTATUS>(0xC01C0020);

// A reply for a message nobody waits for (never sent, answered already, the sender gone).
constexpr HRESULT ERROR_FLT_NO_WAITER_FOR_REPLY = static_cast<HRESULT>(0x801F0020);

constexpr HRESULT HRESULT_FROM_NT(NTSTATUS status) { return static_cast<HRESULT>(static_cast<DWORD>(status) | 0x10000000u); }

// Precedes every message a read receives.
struct FILTER_MESSAGE_HEADER {
  ULONG ReplyLength;  // the reply header plus the bytes the sender accepts back
  ULONGLONG MessageId;
};
using PFILTER_MESSAGE_HEADER = FILTER_MESSAGE_HEADER*;
static_assert(sizeof(FILTER_MESSAGE_HEADER) == 16 && offsetof(FILTER_MESSAGE_HEADER, MessageId) == 8);

// Precedes every reply; the bytes after it go to the waiting sender.
struct FILTER_REPLY_HEADER {
  NTSTATUS Status;
  ULONGLONG MessageId;
};
using PFILTER_REPLY_HEADER = FILTER_REPLY_HEADER*;
static_assert(sizeof(FILTER_REPLY_HEADER) == 16 && offsetof(FILTER_REPLY_HEADER, MessageId) == 8);

// Connects to the port "\Name". A port nobody serves gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
// a port whose connections are all taken HRESULT_FROM_WIN32(ERROR_CONNECTION_COUNT_LIMIT). The
// handle is closed with CloseHandle, which disconnects it.
HRESULT FilterConnectCommunicationPort(LPCWSTR lpPortName, DWORD dwOptions, LPCVOID lpContext, WORD wSizeOfContext,
                                       LPSECURITY_ATTRIBUTES lpSecurityAttributes, HANDLE* hPort);

// Sends bytes to the kernel side and waits for its answer. A failure status of the kernel side comes
// back as the HRESULT of its Win32 code (HRESULT_FROM_NT for statuses without one).
HRESULT FilterSendMessage(HANDLE hPort, LPVOID lpInBuffer, DWORD dwInBufferSize, LPVOID lpOutBuffer,
                          DWORD dwOutBufferSize, LPDWORD lpBytesReturned);

// Reads the next message into a buffer that starts with FILTER_MESSAGE_HEADER. With an OVERLAPPED the
// call answers HRESULT_FROM_WIN32(ERROR_IO_PENDING) and the read completes through the completion
// port the handle is bound to; without one it waits. A message larger than the buffer completes the
// read with ERROR_INSUFFICIENT_BUFFER and stays for the next read.
HRESULT FilterGetMessage(HANDLE hPort, PFILTER_MESSAGE_HEADER lpMessageBuffer, DWORD dwMessageBufferSize,
                         LPOVERLAPPED lpOverlapped);

// Answers a message: the bytes after the header go to its sender. More than the sender accepts
// gives HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER); an id nobody waits for
// ERROR_FLT_NO_WAITER_FOR_REPLY.
HRESULT FilterReplyMessage(HANDLE hPort, PFILTER_REPLY_HEADER lpReplyBuffer, DWORD dwReplyBufferSize);
