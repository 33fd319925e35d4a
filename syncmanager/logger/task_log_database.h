// Where the task logs lie and the opening of one task's log database with its first rows.
#pragma once

#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "platform/files/path.h"
#include "syncmanager/logger/log_db.h"
#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

// The retention settings a new log receives (parameter, value): prune by age, at most five days,
// at most ten runs when pruning by number.
inline constexpr int log_setting_retention_mode = 0;
inline constexpr int log_setting_max_age = 1;
inline constexpr int log_setting_max_sessions = 2;
inline constexpr long long log_default_retention_mode = 1;
inline constexpr long long log_default_max_age = 432000;
inline constexpr long long log_default_max_sessions = 10;
// The version row a new log receives.
inline constexpr long long log_version_rid = 1;
inline constexpr const char* log_current_version = "1.7.31.2";
// A log's file is this prefix, the log id and ".db3".
inline constexpr const char* task_log_prefix = "task_log_";

// Gives the signed-in user's settings folder, or an empty path when there is none. The library
// that owns the cloud client installs it; tests point it at a temporary folder.
using user_settings_directory_provider = std::function<win::path()>;

// Replaces the provider and returns the one it replaces; an empty provider means "no folder".
user_settings_directory_provider SetUserSettingsDirectoryProvider(user_settings_directory_provider provider);

// The folder of the task logs: the provider's answer, an empty path without a provider. Only asks;
// never creates the folder. What the provider throws passes on.
win::path GetUserSettingsDirectory();

// Opens the log database "task_log_" + log id + ".db3" in the user settings folder on a connection
// of its own, creating the folder, the file and its tables when missing, and gives a new log its
// settings and version rows. Any failure (no settings folder, a file that is no database or is
// damaged, a locked file) gives an empty pointer and leaves the file as it was.
boost::shared_ptr<SyncLoggerLogDb_db> OpenTaskLogDatabase(const std::string& log_id);

}  // namespace quillmere::sync
