// The process's command line as Windows hands it out (GetCommandLineW) and CharUpperW.
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"

// The program path (a Windows path where the drive table maps it, else the host path) and the
// arguments, each quoted when it is empty or holds a blank or tab. The text stays valid for the
// process's lifetime.
LPWSTR GetCommandLineW();
// The same text in the ANSI code page, which is UTF-8 here; it follows GetCommandLineW (a posed
// line included) and stays valid for the process's lifetime.
LPSTR GetCommandLineA();
// A pointer whose upper bits are 0 is one character to upper-case, returned in the pointer's low
// bits; otherwise the terminated text is upper-cased in place and returned. The layer's fixed case
// table is used, never the locale.
LPWSTR CharUpperW(LPWSTR lpsz);
// Splits a command line by Windows' rules: the program name runs to the next quote when it starts
// with one, else to the first blank or tab (a line starting with blanks has an empty one); after
// it, blanks and tabs outside quotes separate, 2n backslashes before a quote give n backslashes and
// the quote opens or closes a quoted part, 2n+1 give n backslashes and a literal quote, inside a
// quoted part a doubled quote is one literal quote, other backslashes stay. An empty line gives
// the program's path. One LocalAlloc block (pointers and texts) for the caller's LocalFree; null
// with ERROR_INVALID_PARAMETER for a null count pointer.
LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);

namespace win {

// Replaces what GetCommandLineW answers (tests pose as programs started with switches); null gives
// the process's own command line back.
void set_command_line(const std::wstring* command_line);

// What a program's start-up hands wWinMain: the text after the program path (quoted or not) and the
// blanks and tabs that follow it; a pointer into the given text.
LPWSTR command_line_arguments(LPWSTR command_line);

// A Windows command line split into the program and its arguments: blanks and tabs separate,
// double quotes group (and are dropped).
std::vector<std::wstring> split_command_line(const std::wstring& line);

}  // namespace win
