// The texts the run loggers write (numbers in syncmanager/api/resource.h), formatted with the
// product macros.
#pragma once

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/core/types.h"
#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

// The library's text `id` in UTF-8, ready to be a printf format: "%APP_NAME%" expanded, and
// "%DRIVE_NAME%" replaced by the drive's display name with each "%" doubled, so that a name the
// user gave the drive is printed as it is and never reads an argument. Empty without a text.
std::string LoadLogFormat(UINT id);

// A task's folder joined with its item name as the logs show it: a backslash between them unless
// the folder ends with one; an empty item name leaves the folder as it is.
std::string JoinFolderAndItem(const std::string& folder, const std::string& item);

// A size as the logs show it (bytes up to terabytes, fractions on); empty when it cannot be made.
std::string SizeText(long long size);
// A duration of milliseconds as the logs show it, hours always shown; empty when it cannot be made.
std::string DurationText(long long milliseconds, bool show_milliseconds);
// The same two as the user interface shows them, without a trip through UTF-8.
std::wstring SizeTextW(long long size);
std::wstring DurationTextW(long long milliseconds, bool show_milliseconds);
// The same two handed out in task memory (an empty text when they cannot be made): lists ask
// for them for every row they draw.
HRESULT HandOutSizeText(long long size, LPWSTR* text);
HRESULT HandOutDurationText(long long milliseconds, bool show_milliseconds, LPWSTR* text);

// The text `id` formatted with its arguments (narrow strings as "%s", numbers as "%llu").
template <class... Args>
std::string format_log_text(UINT id, const Args&... args) {
  const std::string format = LoadLogFormat(id);
  if (format.empty()) return format;
  [[maybe_unused]] const auto pass = [](const auto& arg) {
    if constexpr (std::is_same_v<std::decay_t<decltype(arg)>, std::string>)
      return arg.c_str();
    else
      return arg;
  };
  const int length = std::snprintf(nullptr, 0, format.c_str(), pass(args)...);
  if (length <= 0) return std::string();
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  std::snprintf(text.data(), text.size(), format.c_str(), pass(args)...);
  return std::string(text.data(), static_cast<std::size_t>(length));
}

}  // namespace quillmere::sync
