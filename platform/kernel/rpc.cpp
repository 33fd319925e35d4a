// UUIDs over getrandom.
#include "platform/kernel/rpc.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

// Makes random UUIDs, turns them into text and frees that text. Creation fills 16 random bytes,
// then stamps version and variant over them, and writes the caller's UUID only once all bytes are
// there. The text is allocated with malloc and belongs to the caller until RpcStringFreeW.
RPC_STATUS UuidCreate(UUID* uuid) {
  if (!uuid) return RPC_S_INVALID_ARG;
  BYTE bytes[16];
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from where it stopped.
  while (filled < sizeof(bytes)) {
    ssize_t got = ::getrandom(bytes + filled, sizeof(bytes) - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return RPC_S_UUID_NO_ADDRESS;
    }
    filled += static_cast<std::size_t>(got);
  }
  // Only the high nibble is replaced: 0xAB becomes 0x4B.
  bytes[6] = static_cast<BYTE>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<BYTE>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // Built high byte first, so the text shows the random bytes in their order on any host.
  uuid->Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
  uuid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  uuid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) uuid->Data4[i] = bytes[8 + i];
  return RPC_S_OK;
}

RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* string_uuid) {
  if (!uuid || !string_uuid) return RPC_S_INVALID_ARG;
  // 32 digits, 4 hyphens and the terminator make 37.
  auto* text = static_cast<wchar_t*>(std::malloc(37 * sizeof(wchar_t)));
  if (!text) return RPC_S_OUT_OF_MEMORY;
  std::swprintf(text, 37, L"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid->Data1, uuid->Data2,
                uuid->Data3, uuid->Data4[0], uuid->Data4[1], uuid->Data4[2], uuid->Data4[3], uuid->Data4[4],
                uuid->Data4[5], uuid->Data4[6], uuid->Data4[7]);
  *string_uuid = text;
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeW(RPC_WSTR* string) {
  if (!string) return RPC_S_INVALID_ARG;
  // Freeing null does nothing, so a second call with the same pointer variable is harmless.
  std::free(*string);
  *string = nullptr;
  return RPC_S_OK;
}
