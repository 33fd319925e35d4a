// The thread locale, one value per thread.
#include "platform/core/thread_locale.h"

namespace {
thread_local LCID t_locale = LOCALE_EN_US;
}  // namespace

LCID GetThreadLocale() { return t_locale; }

BOOL SetThreadLocale(LCID Locale) {
  t_locale = Locale == LOCALE_SYSTEM_DEFAULT || Locale == LOCALE_USER_DEFAULT ? LOCALE_EN_US : Locale;
  return TRUE;
}
