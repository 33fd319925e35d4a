// The engine's callback into its host: task events, and the logger and question handler a run
// asks for.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "syncmanager/engine/binding.h"

namespace quillmere::sync {

class ui_feedback {
 public:
  // Event codes of notify.
  static constexpr int event_database_restored = 0;
  static constexpr int event_binding_added = 1;
  static constexpr int event_binding_removed = 2;
  static constexpr int event_state_changed = 3;
  static constexpr int event_message = 4;
  static constexpr int event_task_added = 5;
  static constexpr int event_task_removed = 6;
  static constexpr int event_task_progress = 7;

  virtual ~ui_feedback();
  // `state` is the task's engine state when the event happened.
  virtual void notify(int event, int state, boost::shared_ptr<binding> task, boost::shared_ptr<sync::task> item_task,
                      const std::wstring& text) = 0;                                                        // 1
  virtual boost::shared_ptr<logger> create_logger(boost::shared_ptr<binding> task) = 0;                    // 2
  virtual boost::shared_ptr<user_interaction_handler> get_user_interaction_handler(
      boost::shared_ptr<binding> task) = 0;                                                                 // 3
};

}  // namespace quillmere::sync
