// The sync engine's own failures: one small tree under std::exception, each class carrying only
// its message text, so that hosts can catch one kind or everything of the engine at once.
#pragma once

#include <exception>
#include <string>

#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

class sync_exception : public std::exception {
 public:
  // The text is copied: a message formatted just before the throw may be a temporary.
  explicit sync_exception(const char* message) : message_(message ? message : "") {}
  explicit sync_exception(const std::string& message) : message_(message) {}
  sync_exception(const sync_exception&) = default;
  sync_exception& operator=(const sync_exception&) = default;
  ~sync_exception() override = default;

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

#define QM_SYNC_EXCEPTION(name)                                         \
  class name : public sync_exception {                                  \
   public:                                                              \
    explicit name(const char* message) : sync_exception(message) {}     \
    explicit name(const std::string& message) : sync_exception(message) {} \
  }

// An argument the engine cannot use, an unsupported operation, a task that is gone.
QM_SYNC_EXCEPTION(runtime_exception);
// The version row of the task database cannot be used.
QM_SYNC_EXCEPTION(db_migration_exception);
// A file on one side and a folder on the other at the same path.
QM_SYNC_EXCEPTION(uncomparable_items_exception);
// A task executor handed a second item task while it still works on one.
QM_SYNC_EXCEPTION(task_executor_busy_exception);
// A task asked to stop without force while its sync runs: "Synchronization is in progress".
QM_SYNC_EXCEPTION(binding_busy_exception);
// An error that ends the whole run.
QM_SYNC_EXCEPTION(critical_exception);

#undef QM_SYNC_EXCEPTION

}  // namespace quillmere::sync
