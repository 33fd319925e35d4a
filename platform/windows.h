// The platform layer's umbrella header: the Win32 subset the system's code calls.
#pragma once

#include "platform/core/types.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/handle.h"
#include "platform/core/memory.h"
#include "platform/core/guid.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/process.h"
#include "platform/kernel/rpc.h"
#include "platform/registry/registry.h"
