// The RPC run time's UUID functions.
#pragma once

#include "platform/core/guid.h"
#include "platform/core/types.h"

using RPC_STATUS = LONG;
using RPC_WSTR = wchar_t*;

constexpr RPC_STATUS RPC_S_OK = 0;
constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;
constexpr RPC_STATUS RPC_S_UUID_LOCAL_ONLY = 1824;
constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;

// A new random (version 4) UUID from the system's secure random source.
RPC_STATUS UuidCreate(UUID* uuid);
// The 36-character lower-case text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", freed with RpcStringFreeW.
RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* string_uuid);
// Frees a text of the RPC run time and sets the pointer to null.
RPC_STATUS RpcStringFreeW(RPC_WSTR* string);
