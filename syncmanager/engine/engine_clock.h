// The engine's wall clock in whole seconds since 1970-01-01 UTC, over a source tests can replace.
#pragma once

#include <cstdint>

#include <boost/function.hpp>

#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

// The system's time unless a source is installed.
std::int64_t current_time();

// Replaces the source behind current_time and answers the previous one; an empty source puts the
// system's clock back. Blocked files expire and log identifiers are numbered by this clock, so
// tests can cross an expiry or stay within one second without waiting.
using time_source = boost::function<std::int64_t()>;
time_source set_time_source(time_source source);

}  // namespace quillmere::sync
