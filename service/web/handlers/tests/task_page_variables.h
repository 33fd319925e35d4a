// The variables of the task-properties page ("info.html") as the handlers fill them: the contract
// between the handlers and the page, shared by the tests of the handlers and of the shipped page.
#pragma once

#include <string>
#include <vector>

namespace task_page {

inline std::vector<std::string> day_variables() {
  std::vector<std::string> names;
  for (const char* suffix : {"", "_stop"})
    for (const char* day : {"sun", "mon", "tue", "wed", "thu", "fri", "sat"})
      for (const char* part : {"", "_value", "_are_same"})
        names.push_back(std::string("schedule_") + day + suffix + part);
  return names;
}

// Every variable of the page, top level; "csrf_token" is the session's form token.
inline std::vector<std::string> info_variables() {
  std::vector<std::string> names = {
      "server_url", "title", "header1", "header2", "csrf_token", "creating_new_task",
      "task_type", "task_types_are_same", "task_from_value", "task_from_are_same", "task_to_value",
      "task_to_are_same", "task_custom_name_value", "task_custom_names_are_same", "task_last_start",
      "task_next_start", "task_id", "task_ids",
      "schedule_types_are_same", "schedule_type", "schedule_start_on_idle_value", "schedule_start_on_idle_unit",
      "schedule_start_on_idle", "schedule_start_on_idle_are_same",
      "schedule_permanent_full_sync_rate_value", "schedule_permanent_full_sync_rate_same",
      "filter_type", "filter_types_are_same", "filter_include_documents", "filter_include_images",
      "filter_include_music", "filter_include_videos", "filter_include_custom", "filter_include_custom_value",
      "filter_include_documents_are_same", "filter_include_images_are_same", "filter_include_music_are_same",
      "filter_include_videos_are_same", "filter_include_custom_are_same", "filter_exclude_temp",
      "filter_exclude_custom", "filter_exclude_custom_value", "filter_exclude_hidden", "filter_exclude_system",
      "filter_exclude_reparse_point", "filter_exclude_newer", "filter_exclude_newer_value",
      "filter_exclude_newer_unit", "filter_exclude_older", "filter_exclude_older_value", "filter_exclude_older_unit",
      "filter_exclude_smaller", "filter_exclude_smaller_value", "filter_exclude_smaller_unit",
      "filter_exclude_bigger", "filter_exclude_bigger_value", "filter_exclude_bigger_unit",
      "filter_exclude_temp_are_same", "filter_exclude_custom_are_same", "filter_exclude_hidden_are_same",
      "filter_exclude_system_are_same", "filter_exclude_reparse_point_are_same", "filter_exclude_newer_are_same",
      "filter_exclude_older_are_same", "filter_exclude_smaller_are_same", "filter_exclude_bigger_are_same",
      "notifications_enabled", "notifications_enabled_are_same", "notification_on_success",
      "notification_on_success_are_same", "notification_on_sww", "notification_on_sww_are_same",
      "notification_on_fail", "notification_on_fail_are_same", "notification_on_stop",
      "notification_on_stop_are_same", "notifications_to_value", "notifications_cc_are_same",
      "notifications_cc_value"};
  for (auto& name : day_variables()) names.push_back(name);
  return names;
}

// A page that shows every variable on a line of its own: "name=value".
inline std::string info_test_page() {
  std::string page = "INFO\n";
  for (const auto& name : info_variables()) page += name + "={var%" + name + "%}\n";
  return page;
}

}  // namespace task_page
