// The headless file manager's property sheets: the host's own "General" page and the pages of the
// property-sheet handlers registered for the item's classes, in one real sheet.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/shell/shell_folder.h"

namespace win::shell::host {

// The sheet commands, carried out on the host's thread:
// - "properties <item>[\t<item>...]": the items of the browsed folder (the first names the sheet
//   and gives the classes and the General page; the data object holds them all); its classes' handlers under
//   "ShellEx\PropertySheetHandlers" (files: "*", the type, "AllFileSystemObjects"; folders:
//   "Folder", "Directory", "AllFileSystemObjects"; a namespace root: "CLSID\{...}" and the key its
//   "ProgID" names), each created in-process, initialised (the folder's list, a data object with
//   the item's ID list array and, for a file-system item, CF_HDROP, the class key) and asked to
//   AddPages through the host's callback; a handler that fails or throws in either call is skipped
//   ("sheet-handler <name> skipped unregistered|initialize|add-pages|throw <hresult>", else
//   "sheet-handler <name> added <pages>"; "sheet-page-refused <name>" for each page the callback
//   refused). The sheet is modeless, captioned "<name> Properties", the host's "General" page
//   first: "sheet-shown <window> pages <n>". Handlers live until the sheet is closed.
// - "sheet-limit <n>": the callback takes at most n pages in all (General included) from then on;
//   -1 takes every page.
// - "sheet-close": closes the sheet (ended or not) with its pages, then lets go of the handlers
//   ("sheet-handler <name> released", "sheet-closed"). A sheet that ended by OK or Cancel is closed
//   so whenever the host next looks (each command, and idle()).
// The host's General page journals "sheet-general apply" on PSN_APPLY.
class sheet_commands {
 public:
  using journal_fn = std::function<void(const std::string& line)>;

  explicit sheet_commands(journal_fn journal);
  ~sheet_commands();
  sheet_commands(const sheet_commands&) = delete;
  sheet_commands& operator=(const sheet_commands&) = delete;

  static bool handles(const std::string& name);
  HRESULT run(const std::string& name, const std::string& argument, IShellFolder* folder, PCIDLIST_ABSOLUTE folder_list,
              HWND owner);
  // Closes a sheet that has ended.
  void idle();
  // The open sheet's window, or null.
  HWND sheet() const;

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace win::shell::host
