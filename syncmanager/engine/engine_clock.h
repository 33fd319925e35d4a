// The engine's wall clock in whole seconds since 1970-01-01 UTC and the sleeps of its background
// threads, over a source and a sleeper tests can replace.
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

// Sleeps the calling thread for the seconds: an interruption point of the thread library, so a
// stop interrupts it. The system's sleep unless a sleeper is installed.
void sleep_seconds(std::int64_t seconds);

// Replaces the sleeper behind sleep_seconds and answers the previous one; an empty sleeper puts the
// system's sleep back. Tests wait on their own clock with it, so no test waits in real time; a
// sleeper must stay an interruption point.
using sleeper = boost::function<void(std::int64_t seconds)>;
sleeper set_sleeper(sleeper sleep);

}  // namespace quillmere::sync
