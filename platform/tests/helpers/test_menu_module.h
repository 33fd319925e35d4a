// The context-menu handlers of the menu tests, and what they saw, read through the module's
// exported record (and, for a host in another process, the lines of the file named by
// QM_TEST_MENU_RECORD).
#pragma once

#include <string>
#include <vector>

#include "platform/windows.h"

// Two handlers that add items, and four that misbehave.
inline constexpr CLSID k_menu_handler_a = win::guid_from_text("D1A0A001-5C3E-4E0B-9A61-3B2F1C0E7A01");
inline constexpr CLSID k_menu_handler_b = win::guid_from_text("D1A0A002-5C3E-4E0B-9A61-3B2F1C0E7A02");
inline constexpr CLSID k_menu_handler_fails_init = win::guid_from_text("D1A0A003-5C3E-4E0B-9A61-3B2F1C0E7A03");
inline constexpr CLSID k_menu_handler_fails_query = win::guid_from_text("D1A0A004-5C3E-4E0B-9A61-3B2F1C0E7A04");
inline constexpr CLSID k_menu_handler_greedy = win::guid_from_text("D1A0A005-5C3E-4E0B-9A61-3B2F1C0E7A05");
inline constexpr CLSID k_menu_handler_overclaims = win::guid_from_text("D1A0A006-5C3E-4E0B-9A61-3B2F1C0E7A06");

struct test_menu_record {
  // "<handler> init folder=<folder's parsing name> files=<CF_HDROP paths, '|'> items=<count> key=<default
  // value>", "<handler> query index=<n> first=<n> last=<n> flags=<hex>", "<handler> invoke <offset>" or
  // "<handler> invoke verb <text>", "<handler> released".
  std::vector<std::string> events;
  long live_objects = 0;
};

// Exported by the module as "qm_test_menu_record".
using test_menu_record_fn = test_menu_record* (*)();
