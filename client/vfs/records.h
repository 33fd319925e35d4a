// Plain records that cross the vfs::client interface: connection settings, account and quota data.
#pragma once

#include <cstdint>
#include <string>

// The connection and proxy records, which the settings store fills.
#include "utils/settings/connection_records.h"

namespace vfs {

// Account information. The first two members are the account-user and admin-mode flags.
struct user_info {
  bool is_account_user = false;
  bool admin_mode = false;
  std::string user_key;
  std::string user_name;
  std::string user_lang;
  int level = 0;
  std::string plan;
  std::string drive_name;
  bool versioning_known = false;  // the answer carried the versioning entry
  bool versioning = false;
  int uploads_per_second = 0;
  int downloads_per_second = 0;
};

struct user_info_ex : user_info {
  std::string email;
  std::string phone;
  std::string first_name;
  std::string last_name;
  std::string company_name;
  std::int64_t user_since = 0;
};

// Quota in bytes.
struct storage_info {
  std::int64_t max_storage = 0;
  std::int64_t storage_used = 0;
};

// One server notification.
struct notification {
  int type = 0;
  std::string title;
  std::string text;
  std::string url;
};

// The report of one finished sync task run.
struct task_status_info {
  int status = 0;
  bool to_account_owner = false;
  std::string name;
  std::string source;
  std::string destination;
  std::int64_t completed_items = 0;
  std::int64_t failed_items = 0;
  std::int64_t uploaded_items = 0;
  std::int64_t uploaded_size = 0;
  std::int64_t downloaded_items = 0;
  std::int64_t downloaded_size = 0;
  std::int64_t created_local_dirs = 0;
  std::int64_t created_remote_dirs = 0;
  std::int64_t removed_local_items = 0;
  std::int64_t removed_remote_items = 0;
  std::int64_t skipped_items = 0;
  std::int64_t other_errors = 0;
  std::int64_t warnings = 0;
  std::string last_error;
  std::string emails;  // where the service mails the report
};

}  // namespace vfs
