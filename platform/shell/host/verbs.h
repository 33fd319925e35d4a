// What the headless file manager does with items' verbs: the context menu of a selection (the
// shell's default menu with the host's own callback), choosing and invoking its entries, the
// command bar a folder's command provider fills, and an item's details and info tip.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/shell/association_object.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/explorer_command.h"
#include "platform/shell/shell_folder.h"

namespace win::shell::host {

using journal_fn = std::function<void(const std::string& line)>;

// The owner's callback the host hands its default menus, as a namespace's folder hands one: it
// merges "Callback &Open" (1, the default) and "Callback &Share" (2), takes its own commands and,
// when asked to, the standard verbs (else S_FALSE lets the menu act), and keeps what it was sent
// as "<message> <wparam>" (" no-data" added when no data object came).
class owner_callback final : public win::shell::detail::association_object<IContextMenuCB> {
 public:
  STDMETHODIMP CallBack(IShellFolder* psf, HWND owner, IDataObject* data, UINT message, WPARAM wparam,
                        LPARAM lparam) override;

  bool takes_standard = false;
  std::vector<std::string> seen;
};

// One entry of the command bar, as the file manager reads it: a path names it ("2", or "0.1" for
// a sub-command).
struct command_entry {
  std::string path;
  ATL::CComPtr<IExplorerCommand> command;
  EXPCMDFLAGS flags = 0;
  std::wstring title, icon, tooltip;  // empty where the command gives none (and for separators)
  GUID canonical{};
  EXPCMDSTATE state = ECS_ENABLED;
  HRESULT state_answer = S_OK;  // the last GetState answer
  bool asked_again = false;     // the first GetState answered E_PENDING
  bool sited = false;           // the command took the host's site
};

// The command bar of a folder: its provider (CreateViewObject with IExplorerCommandProvider), the
// commands GetCommands lists, each given the site when it answers IObjectWithSite, asked for its
// texts and flags and its state for the selection (E_PENDING: asked again with the ok-to-be-slow
// flag), and the sub-commands of those with ECF_HASSUBCOMMANDS after them.
HRESULT read_command_bar(IShellFolder* folder, HWND owner, IUnknown* site, IShellItemArray* selection,
                         std::vector<command_entry>& entries);

// The host's verb commands, carried out on the host's thread:
// - "menu [--default-only] <item>[\t<item>...]": the default menu of items of the browsed folder,
//   built with the host's callback (which merges "Callback &Open", the default, and "Callback
//   &Share", takes its own commands and, after "callback-takes 1", the standard verbs) through
//   SHCreateDefaultContextMenu, or CDefFolderMenu_Create2 when "shell32.dll" does not export the
//   former; journals "menu-answer <n>" and the tree: "menu-item <depth> <id> <text>[ default][
//   grey][ bitmap]", "menu-separator <depth>", "menu-popup <depth> <text>". Ids start at 1.
//   "menu --own <item>[\t<item>...]" asks the folder itself for the items' menu (GetUIObjectOf),
//   as the file manager does for a namespace's items.
// - "background-menu": the folder's own background menu (CreateViewObject with IContextMenu),
//   sited on the view the browser shows, asked with CMF_NORMAL; journalled as above.
// - "invoke <offset>|<verb>", "show-menu" (the menu opened on the screen; the entry chosen is
//   journalled as "chosen <id>" and invoked), "menu-release", "callback-takes <0|1>",
//   "without <function>" (takes a function out of "shell32.dll").
// - "commands [<item>[\t<item>...]]": the command bar for that selection (none: no array), as
//   "command <path> separator" or "command <path> title=<...> icon=<...> tip=<...> flags=<hex>
//   state=<n>[ pending][ sited]"; "command <path> [<item>...]" invokes one of the last listed.
// - "details <item>": the folder's columns (IShellFolder2::GetDetailsOf) as "column <n> <title> =
//   <text>", the item's properties through its IPropertyStoreFactory as "property {fmtid},<pid> =
//   <text>" (and "store readwrite-besteffort <hresult>"), and its info tip (IQueryInfo) as "infotip
//   <text>" with line feeds as "\n".
class verb_commands {
 public:
  explicit verb_commands(journal_fn journal);
  ~verb_commands();
  verb_commands(const verb_commands&) = delete;
  verb_commands& operator=(const verb_commands&) = delete;

  static bool handles(const std::string& name);
  HRESULT run(const std::string& name, const std::string& argument, IShellFolder* folder, PCIDLIST_ABSOLUTE folder_list,
              HWND window, IUnknown* site);

 private:
  struct impl;
  std::unique_ptr<impl> d_;
};

}  // namespace win::shell::host
