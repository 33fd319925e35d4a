// The headless file manager: a host that browses the shell namespace as the file manager does
// (folders bound with its site, views, change notifications, extension modules unloaded when they
// may go), driven by commands and telling everything in journal lines.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/core/types.h"

namespace win::shell::host {

// One host per thread: the thread that makes it is its apartment and must pump messages (run, or
// the caller's own loop) for views and notifications to arrive.
class shell_host {
 public:
  using journal_fn = std::function<void(const std::string& line)>;

  // Joins a single-threaded apartment, reads as "explorer.exe" unless QUILLMERE_IMAGE_NAME names
  // the program otherwise, publishes its process object (SHGetInstanceExplorer) and makes its
  // window and browser site.
  explicit shell_host(journal_fn journal);
  // Lets go of views and folders, takes its process object back and waits for every thread that
  // holds it, meanwhile cancelling the questions and progress windows of operations that still run
  // (they end cancelled and clean up after themselves), then leaves the apartment.
  ~shell_host();
  shell_host(const shell_host&) = delete;
  shell_host& operator=(const shell_host&) = delete;

  // Carries out one command line and journals its events, then "ok <command>" or
  // "error <command> <hresult>"; false once the command was "quit".
  bool command(const std::string& line);

  // The host's window (commands and notifications are posted to it).
  HWND window() const;
  // The property sheet the host shows ("properties"), or null.
  HWND sheet() const;
  // Work the host does between messages: a sheet that ended is closed.
  void idle();

  // As a program a person drives: boxes no script answers are shown and wait for an answer, and
  // every question (a modal dialog of any thread of the host) is journalled when it shows,
  // "question <window> <caption>\t<text>\t<button>,<button>...", and when it ends, "answered
  // <window> <button id>". "answer <button>" clicks a button of the frontmost question that has
  // one, by its text as shown (without "&") or its id; "windows" journals the host's windows and
  // their controls. Commands that come while one runs wait for it, except "answer", "windows" and
  // "quit", which cancels the open questions and progress windows so the running one ends first.
  void show_questions();

  // The program: commands from standard input, one per line, carried out on the main thread in
  // order; journal lines to standard output (and with "--journal <file>" appended to that file).
  // Ends after "quit" or the end of the input; the exit code is 0.
  static int run_program(int argc, char** argv);

  struct state;

 private:
  std::unique_ptr<state> s_;
};

}  // namespace win::shell::host
