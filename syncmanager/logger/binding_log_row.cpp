// The row object of a logged run: its columns, action text, level and formatted texts.
#include "syncmanager/logger/binding_log_row.h"

#include <algorithm>
#include <string>

#include "platform/com/allocators.h"
#include "syncmanager/engine/task.h"
#include "syncmanager/logger/log_texts.h"
#include "syncmanager/logger/sync_logger_log_file.h"
#include "utils/text_conversion.h"

namespace {

// The record states the logger adds to the task's statuses.
constexpr int state_error = 100;
constexpr int state_warning = 101;
constexpr int state_information = 102;
// These states, like the others of this group, have entries in the table at the end of ActionText,
// where they take precedence over the text of the action.
constexpr int state_filtered = 200;
constexpr int state_blocked = 201;
constexpr int state_not_authorized = 202;
constexpr int state_sleep = 300;
constexpr int state_woke_up = 301;
constexpr int state_paused = 302;
constexpr int state_resumed = 303;

// SHStrDupW allocates with the COM task allocator, so the receiver frees the result with
// CoTaskMemFree.
HRESULT hand_out(const std::wstring& text, LPWSTR* out) { return SHStrDupW(text.c_str(), out); }

// A stored UTF-8 text handed out wide; plain ASCII (the usual path) is widened in place.
HRESULT hand_out_utf8(const std::string& text, LPWSTR* out) {
  // A byte with its high bit set belongs to a multi-byte UTF-8 character, and one is enough to
  // send the whole text through the converter.
  if (std::any_of(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; }))
    return hand_out(utils::utf8_to_wstring(text), out);
  // A stored text stops at its first NUL, as the conversion's does.
  const std::size_t length = std::min(text.size(), std::char_traits<char>::length(text.c_str()));
  // One more element holds the terminator: "abc" needs 4. The COM allocator is used so that the
  // receiver frees both paths' results the same way.
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(wchar_t)));
  if (!copy) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  // Bytes below 0x80 have the same value in UTF-16, so widening each one is the whole conversion.
  for (std::size_t i = 0; i < length; ++i) copy[i] = static_cast<wchar_t>(text[i]);
  copy[length] = L'\0';
  *out = copy;
  return S_OK;
}

}  // namespace

void CSyncManagerBindingLogRowImpl::SetRow(const row_type& row, bool remote_destination) {
  // The values are positional: their order must follow the fields of log_record_values, since two
  // swapped numeric columns would still compile.
  SetValues({row.timestamp.get(), row.action.get(), row.state.get(), row.relative_path.get(), row.size.get(),
             row.time_spent.get(), row.description.get()},
            remote_destination);
}

void CSyncManagerBindingLogRowImpl::SetValues(log_record_values values, bool remote_destination) {
  // The row keeps its own values, so its getters and texts need no database afterwards.
  row_ = std::move(values);
  remote_destination_ = remote_destination ? 1 : 0;
}

STDMETHODIMP CSyncManagerBindingLogRowImpl::GetTimestamp(LONGLONG* timestamp) {
  if (!timestamp) return E_POINTER;
  *timestamp = row_.timestamp;
  return S_OK;
}

STDMETHODIMP CSyncManagerBindingLogRowImpl::GetAction(int* action) {
  if (!action) return E_POINTER;
  *action = row_.action;
  return S_OK;
}

STDMETHODIMP CSyncManagerBindingLogRowImpl::GetState(int* state) {
  if (!state) return E_POINTER;
  *state = row_.state;
  return S_OK;
}

STDMETHODIMP CSyncManagerBindingLogRowImpl::GetRelativePath(LPWSTR* path) {
  if (!path) return E_POINTER;
  // Goes through Text, so the path is the same text that the whole line shows.
  return hand_out(Text(2), path);
}

STDMETHODIMP CSyncManagerBindingLogRowImpl::GetSize(LONGLONG* size) {
  if (!size) return E_POINTER;
  *size = row_.size;
  return S_OK;
}

STDMETHODIMP CSyncManagerBindingLogRowImpl::GetTimeSpent(LONGLONG* milliseconds) {
  if (!milliseconds) return E_POINTER;
  *milliseconds = row_.time_spent;
  return S_OK;
}

STDMETHODIMP CSyncManagerBindingLogRowImpl::GetDescription(LPWSTR* description) {
  if (!description) return E_POINTER;
  return hand_out(Text(3), description);
}

STDMETHODIMP CSyncManagerBindingLogRowImpl::GetLevel(int* level) {
  if (!level) return E_POINTER;
  // Only the level is wanted. The returned text is a literal, so dropping it costs no allocation
  // and leaves nothing to free.
  ActionText(row_.action, row_.state, remote_destination_ != 0, *level);
  return S_OK;
}

STDMETHODIMP CSyncManagerBindingLogRowImpl::GetText(int kind, LPWSTR* text) {
  if (!text) return E_POINTER;
  // An unknown kind is refused before anything is written to the output.
  if (kind < 0 || kind > 6) return E_NOTIMPL;
  // Lists ask for every cell they draw: the texts that need no assembling are made straight in
  // the memory handed out.
  switch (kind) {
    case 1: {
      int level = 0;
      // The literal must be copied, because the caller will free what it receives.
      return SHStrDupW(ActionText(row_.action, row_.state, remote_destination_ != 0, level), text);
    }
    case 2:
      return hand_out_utf8(row_.relative_path, text);
    case 3:
      return hand_out_utf8(row_.description, text);
    case 4:
      // A row without a size to show gives an allocated empty string, not null, so the caller
      // handles every cell alike.
      return ShowsSize() ? sync::HandOutSizeText(row_.size, text) : SHStrDupW(L"", text);
    case 5:
      // A time of 0 counts as nothing to show and gives an empty cell, not a zero duration.
      return row_.time_spent != 0 ? sync::HandOutDurationText(row_.time_spent, true, text) : SHStrDupW(L"", text);
    default:
      // After the range check only kinds 0 and 6 arrive here, the stamp and the whole line.
      return hand_out(Text(kind), text);
  }
}

// Builds the texts as strings so that kind 6 can join them. Kinds 1 to 5 are also made in GetText
// by the direct path, so a change to one of them must be made in both places.
std::wstring CSyncManagerBindingLogRowImpl::Text(int kind) const {
  const log_record_values& row = row_;
  switch (kind) {
    case 0:
      return CSyncLoggerLogFile::stamp_wide(row.timestamp);
    case 1: {
      int level = 0;
      return FormatActionText(row.action, row.state, remote_destination_ != 0, level);
    }
    case 2:
      return utils::utf8_to_wstring(row.relative_path);
    case 3:
      return utils::utf8_to_wstring(row.description);
    case 4:
      return ShowsSize() ? sync::SizeTextW(row.size) : std::wstring();
    case 5: {
      if (row.time_spent == 0) return {};
      return sync::DurationTextW(row.time_spent, true);
    }
    case 6: {
      // The stamp and the action text are put in without a test, so an action with no text leaves
      // its separator behind.
      std::wstring line = Text(0) + L": " + Text(1);
      // The description comes before the path, and an empty part adds no separator. An upload of
      // a.txt without a description reads "<stamp>: Uploaded: a.txt".
      for (int part : {3, 2}) {
        const std::wstring text = Text(part);
        if (!text.empty()) line += L": " + text;
      }
      // Time spent comes before the size, each after " | ". For a row with no time spent, only the
      // size is added.
      for (int part : {5, 4}) {
        const std::wstring text = Text(part);
        if (!text.empty()) line += L" | " + text;
      }
      return line;
    }
    default:
      return {};
  }
}

bool CSyncManagerBindingLogRowImpl::ShowsSize() const {
  const int action = row_.action;
  // Size is shown for these file transfers unless they failed. The test looks at failure alone, so
  // a canceled upload still shows its size.
  return row_.state != sync::failed && (action == sync::copy_file_to_destination || action == sync::copy_file_to_source ||
                                        action == sync::move_file_to_destination);
}

std::wstring CSyncManagerBindingLogRowImpl::FormatActionText(const row_type& row, bool remote, int& level) {
  return FormatActionText(row.action.get(), row.state.get(), remote, level);
}

std::wstring CSyncManagerBindingLogRowImpl::FormatActionText(int action, int state, bool remote, int& level) {
  // Copies the literal into a string for callers that want to own the text; `level` is set on the
  // way.
  return ActionText(action, state, remote, level);
}

// Lists ask for the level of every row they draw, so the text is looked up, not made.
const wchar_t* CSyncManagerBindingLogRowImpl::ActionText(int action, int state, bool remote, int& level) {
  // Checked before the action, so a canceled upload reads "Canceled" and not "Uploaded".
  if (state == sync::cancelled) {
    level = log_row_canceled;
    return L"Canceled";
  }
  // Returns early like cancellation: whatever the action was, the row reads as a warning.
  if (state == sync::finished_with_warning) {
    level = log_row_warning;
    return L"Warning";
  }
  const bool failed = state == sync::failed;
  const wchar_t* text = L"";
  // Together with the empty text, this is the result for an action without a case below whose
  // state is not in the table either.
  level = log_row_information;
  // The texts of an action: done at the cloud side and at the local side, failed likewise, and
  // which of them the run's destination picks.
  auto pick = [&](const wchar_t* done_remote, const wchar_t* done_local, const wchar_t* failed_remote,
                  const wchar_t* failed_local, int done_level_remote, int done_level_local) {
    // The failed texts differ by side but share one level. A failed copy_file_to_destination with
    // a remote destination gives "Upload failed" and log_row_failed.
    if (failed) {
      text = remote ? failed_remote : failed_local;
      level = log_row_failed;
    } else {
      text = remote ? done_remote : done_local;
      level = remote ? done_level_remote : done_level_local;
    }
  };
  switch (action) {
    // A comparison that did not fail moved nothing, so it reads "Skipped" whichever side is the
    // destination.
    case sync::compare:
      pick(L"Skipped", L"Skipped", L"Comparison failed", L"Comparison failed", log_row_skipped, log_row_skipped);
      break;
    case sync::copy_file_to_destination:
    case sync::move_file_to_destination:
      pick(L"Uploaded", L"Downloaded", L"Upload failed", L"Download failed", log_row_uploaded, log_row_downloaded);
      break;
    // The direction is reversed, so the texts and levels swap sides: with a remote destination,
    // copying to the source is a download.
    case sync::copy_file_to_source:
      pick(L"Downloaded", L"Uploaded", L"Download failed", L"Upload failed", log_row_downloaded, log_row_uploaded);
      break;
    case sync::delete_file_at_destination:
    case sync::delete_folder_at_destination:
      pick(L"Removed from Quillmere", L"Removed from local drive", L"Removing from Quillmere failed",
           L"Removing from local drive failed", log_row_removed, log_row_removed);
      break;
    // The source lies opposite the destination, so a remote destination means the removal was on
    // the local drive.
    case sync::delete_file_at_source:
    case sync::delete_folder_at_source:
      pick(L"Removed from local drive", L"Removed from Quillmere", L"Removing from local drive failed",
           L"Removing from Quillmere failed", log_row_removed, log_row_removed);
      break;
    // Moving a folder to the destination is reported as a creation there, with the same texts and
    // level.
    case sync::create_folder_at_destination:
    case sync::move_folder_to_destination:
      pick(L"Created on Quillmere", L"Created on local drive", L"Creation on Quillmere failed",
           L"Creation on local drive failed", log_row_created, log_row_created);
      break;
    case sync::create_folder_at_source:
      pick(L"Created on local drive", L"Created on Quillmere", L"Creation on local drive failed",
           L"Creation on Quillmere failed", log_row_created, log_row_created);
      break;
    // Records that carry no file action get their text from the state table below.
    default:
      break;
  }
  static const struct {
    int state;
    const wchar_t* text;
    int level;
  } by_state[] = {
      {state_sleep, L"Computer sleep", log_row_information},
      {state_woke_up, L"Computer woke up", log_row_information},
      {state_paused, L"Paused", log_row_information},
      {state_resumed, L"Resumed", log_row_information},
      {state_filtered, L"Skipped by filter", log_row_filtered},
      {state_blocked, L"Blocked", log_row_blocked},
      {state_not_authorized, L"Skipped because not authorized", log_row_not_authorized},
      {state_error, L"Error", log_row_failed},
      {state_warning, L"Warning", log_row_warning},
      {state_information, L"Information", log_row_information},
  };
  // Runs after the switch so that a listed state replaces the action's result:
  // copy_file_to_destination with state 201 reads "Blocked", not "Uploaded". Both text and level
  // come from the entry.
  for (const auto& entry : by_state) {
    if (entry.state == state) {
      level = entry.level;
      return entry.text;
    }
  }
  // States not in the table keep what the action chose. Every returned text is a literal, so the
  // pointer stays valid after the row is gone.
  return text;
}
