// The tray's command line: its parser, the nine commands (those that act on the running tray go
// through its application object), the run-as-administrator switch and the commands' error texts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/windows.h"

// A parsed command line: switch names and their arguments as narrow texts, looked up byte by byte,
// so names are case-sensitive. A switch that occurs twice keeps its first occurrence.
class CParseCommandLine {
 public:
  using command_map = std::map<std::string, std::vector<std::string>>;

  CParseCommandLine() = default;
  // Parses a whole command line (program path included).
  explicit CParseCommandLine(LPCSTR commandLine) { Parse(commandLine, m_commands); }
  virtual ~CParseCommandLine() = default;

  // Fills the map from a whole command line; the program path is skipped. Words before the first
  // switch become its first arguments; empty tokens are dropped.
  void Parse(LPCSTR commandLine, command_map& commands);

  bool HasCommand(const std::string& name) const { return m_commands.count(name) != 0; }
  // Both throw a std::exception "command not found" for a switch that is absent.
  std::size_t GetArgumentCount(const std::string& name) const;
  std::string GetArgument(const std::string& name, std::size_t index) const;

  const command_map& Commands() const { return m_commands; }

 private:
  command_map m_commands;
};

// Runs the commands of this process's own command line (GetCommandLineA) in their fixed order:
// Login, OpenShell, SyncFrom, StartTaskManually, EnableElevation, DisableElevation, HideRoot,
// UnhideRoot, Close. The first failure ends it with that command's result.
HRESULT ExecuteCommandLine();
// What the last Close of this process's commands came to: S_OK when it closed the running tray or
// none was asked, else the failure (said on standard error when it came).
HRESULT CloseCommandResult();

// The compatibility layer "~ RUNASADMIN" of the tray executable, machine value first, then the
// user's; DisableElevation counts a value that does not exist as removed.
HRESULT EnableElevation();
HRESULT DisableElevation();

// The text a command's error shows for a result: the system's text without its final line break;
// "IDispatch error #n" for 0x80040201-0x8004FFFF; otherwise "Unknown error 0x...".
std::wstring CommandErrorText(HRESULT hr);
