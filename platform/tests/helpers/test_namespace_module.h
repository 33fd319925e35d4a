// What the test namespace module saw, read by the tests through its exported record.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/windows.h"

// The module's class: {6B1E6A2C-3F0D-4C55-9E0A-7C1D2B3E4F50}.
inline constexpr CLSID k_test_namespace_class = win::guid_from_text("6B1E6A2C-3F0D-4C55-9E0A-7C1D2B3E4F50");
// The module's property-sheet handler: {6B1E6A2C-3F0D-4C55-9E0A-7C1D2B3E4F51}. It writes what it is
// told, one line each, to the file QM_TEST_SHEET_RECORD names.
inline constexpr CLSID k_test_sheet_handler_class = win::guid_from_text("6B1E6A2C-3F0D-4C55-9E0A-7C1D2B3E4F51");
// The byte that opens each of the module's own items (after the size): the name's bytes follow.
inline constexpr BYTE k_test_namespace_marker = 0x77;

struct test_namespace_record {
  int initialize_ex_calls = 0;
  int initialize_calls = 0;
  std::vector<BYTE> initialized_list;  // the last absolute list a folder was given
  IUnknown* site = nullptr;            // the last site set (not held)
  std::wstring parsed_name;            // the last name ParseDisplayName got
  IBindCtx* parsed_bind_context = nullptr;
  long live_objects = 0;
  std::vector<std::pair<UINT, WPARAM>> view_messages;  // what the view callback was sent, in order
  // What the folder's commands were asked: "state <title> slow=<0|1>", "site <title>",
  // "invoke <title> items=<count> data=<items in the selection's data object>".
  std::vector<std::string> command_events;
};

// Exported by the module as "qm_test_namespace_record".
using test_namespace_record_fn = test_namespace_record* (*)();
