// The command line rebuilt from the host's argument vector, quoted as Windows programs see it.
#include "platform/kernel/command_line.h"

#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/memory.h"
#include "platform/files/special_folders.h"
#include "platform/core/text.h"
#include "platform/files/drives.h"

namespace {

// Builds the process's command line from its argument vector, or from a posed text, and takes
// command lines apart again. The getters return pointers into stored copies, and g_lock guards
// those stores and the override. The splitting functions use no shared state and differ in their
// quoting rules, so one cannot stand in for another.
std::mutex g_lock;
// Every text ever handed out stays alive, as callers keep the pointer for the process's lifetime.
std::vector<std::wstring>& texts() {
  static auto* all = new std::vector<std::wstring>();
  return *all;
}
const std::wstring* g_override = nullptr;

// An empty argument becomes a pair of quotes, since it would otherwise vanish between two
// separators.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t") == std::wstring::npos) return argument;
  return L"\"" + argument + L"\"";
}

std::wstring own_command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::wstring line;
  std::size_t start = 0;
  bool first = true;
  // Each argument ends with a NUL, so two in a row mean an empty argument: the bytes a, NUL, NUL,
  // b, NUL become a "" b. Text without a final NUL runs to the end of the data.
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    const std::string argument = raw.substr(start, end - start);
    std::wstring text = win::utf8_to_wide(argument);
    if (first) {
      if (auto windows = win::try_from_host_path(argument)) text = windows->wstring();
    } else {
      line += L' ';
    }
    line += quoted(text);
    first = false;
    start = end + 1;
  }
  return line;
}

}  // namespace

LPWSTR GetCommandLineW() {
  std::lock_guard guard(g_lock);
  if (g_override) {
    // Repeated calls under one override reuse the last copy instead of storing another.
    if (texts().empty() || texts().back() != *g_override) texts().push_back(*g_override);
    return texts().back().data();
  }
  // Built once, on the first call without an override, and found by index because posed lines may
  // be stored before or after it.
  static std::size_t own = [] {
    texts().push_back(own_command_line());
    return texts().size() - 1;
  }();
  return texts()[own].data();
}

LPSTR GetCommandLineA() {
  // This call must come before the lock below: it takes g_lock itself, and the mutex is not
  // recursive.
  const std::wstring wide = GetCommandLineW();
  std::lock_guard guard(g_lock);
  static auto* narrow = new std::deque<std::string>();  // texts never move once handed out
  if (narrow->empty() || narrow->back() != win::wide_to_utf8(wide)) narrow->push_back(win::wide_to_utf8(wide));
  return narrow->back().data();
}

LPWSTR CharUpperW(LPWSTR lpsz) {
  const auto value = reinterpret_cast<std::uintptr_t>(lpsz);
  // A value below 0x10000 is a character, not an address: 0x61 comes back as 0x41. Null also ends
  // here, so the loop below never reads through it.
  if ((value >> 16) == 0) return reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(win::upcase(static_cast<wchar_t>(value))));
  for (wchar_t* c = lpsz; *c; ++c) *c = win::upcase(*c);
  return lpsz;
}

namespace {

std::vector<std::wstring> split_arguments(const std::wstring& line) {
  std::vector<std::wstring> args;
  std::size_t i = 0;
  // The program name: no escapes, a quote only groups.
  std::wstring program;
  // Without a closing quote the name takes the rest of the line. Text right after the closing
  // quote starts the first argument, even with no blank between.
  if (i < line.size() && line[i] == L'"') {
    ++i;
    while (i < line.size() && line[i] != L'"') program += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t') program += line[i++];
  }
  args.push_back(program);
  for (;;) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= line.size()) break;
    std::wstring arg;
    bool quoted = false;
    while (i < line.size()) {
      const wchar_t c = line[i];
      if (!quoted && (c == L' ' || c == L'\t')) break;
      if (c == L'\\') {
        std::size_t count = 0;
        while (i < line.size() && line[i] == L'\\') ++count, ++i;
        // Three backslashes and a quote give one backslash and a literal quote. Two give one
        // backslash and leave the quote for the next round, where it opens or closes a quoted
        // part.
        if (i < line.size() && line[i] == L'"') {
          arg.append(count / 2, L'\\');
          if (count % 2) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(count, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        // The quoted part goes on after a doubled quote, so "a""b" gives the single argument a"b.
        if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          arg += L'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg += c;
      ++i;
    }
    // Pushed even when empty, so a lone "" counts as an argument.
    args.push_back(arg);
  }
  return args;
}

}  // namespace

LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
  if (!pNumArgs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> args;
  if (!lpCmdLine || !*lpCmdLine) {
    wchar_t module[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    args.emplace_back(module, length);
  } else {
    args = split_arguments(lpCmdLine);
  }
  // The block holds the pointers and a closing null, then the terminated texts. For a and bc that
  // is 3 pointers and 5 characters. The pointers come first, so both parts are aligned.
  std::size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (const auto& arg : args) bytes += (arg.size() + 1) * sizeof(wchar_t);
  auto* block = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, bytes));
  if (!block) return nullptr;
  auto* text = reinterpret_cast<wchar_t*>(block + args.size() + 1);
  for (std::size_t n = 0; n < args.size(); ++n) {
    block[n] = text;
    text = std::copy(args[n].begin(), args[n].end(), text);
    *text++ = L'\0';
  }
  block[args.size()] = nullptr;
  *pNumArgs = static_cast<int>(args.size());
  return block;
}

namespace win {

void set_command_line(const std::wstring* command_line) {
  std::lock_guard guard(g_lock);
  static std::wstring kept;
  if (command_line) {
    // Copied, so the caller's string need not outlive this call.
    kept = *command_line;
    g_override = &kept;
  } else {
    g_override = nullptr;
  }
}

// Quotes only toggle here and backslashes mean nothing special. Without arguments the result
// points at the terminating null.
LPWSTR command_line_arguments(LPWSTR command_line) {
  if (!command_line) return command_line;
  LPWSTR p = command_line;
  bool quoted = false;
  for (; *p; ++p) {
    if (*p == L'"') {
      quoted = !quoted;
    } else if (!quoted && (*p == L' ' || *p == L'\t')) {
      break;
    }
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

// Unlike split_arguments, this treats the program like the other parts and keeps backslashes as
// they are. "a b"c gives a bc, and an empty line gives no parts at all.
std::vector<std::wstring> split_command_line(const std::wstring& line) {
  std::vector<std::wstring> args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= line.size()) break;
    std::wstring arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
      if (line[i] == L'"') {
        quoted = !quoted;
      } else {
        arg += line[i];
      }
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace win
