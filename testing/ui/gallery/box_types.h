// The message box types the gallery's box scenes go through: every button set and every icon.
#pragma once

#include "platform/windows.h"

namespace qm_testing::ui {

struct named_flag {
  const char* name;
  UINT flag;
};

inline constexpr named_flag box_button_sets[] = {
    {"ok", MB_OK},
    {"okcancel", MB_OKCANCEL},
    {"abortretryignore", MB_ABORTRETRYIGNORE},
    {"yesnocancel", MB_YESNOCANCEL},
    {"yesno", MB_YESNO},
    {"retrycancel", MB_RETRYCANCEL},
    {"canceltrycontinue", MB_CANCELTRYCONTINUE},
};

inline constexpr named_flag box_icons[] = {
    {"noicon", 0},
    {"hand", MB_ICONHAND},
    {"question", MB_ICONQUESTION},
    {"exclamation", MB_ICONEXCLAMATION},
    {"asterisk", MB_ICONASTERISK},
};

}  // namespace qm_testing::ui
