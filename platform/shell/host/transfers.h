// The host's data transfers: the copy engine that moves items through the folders' transfer
// sources and destinations, the clipboard's copy, cut and paste, drops of data objects and the
// scripted drag of items, each telling what it does in journal lines.
#pragma once

#include <functional>
#include <string>

#include "platform/shell/drag_drop.h"
#include "platform/shell/transfer.h"

namespace win::shell::host {

using journal_fn = std::function<void(const std::string& line)>;

enum class transfer_kind { copy, move };

struct transfer_request {
  transfer_kind kind = transfer_kind::copy;
  IShellItem* item = nullptr;                // what goes
  IShellFolder* source_folder = nullptr;     // its folder (null: bound through the item's parent)
  IShellItem* destination = nullptr;         // the folder it goes into
  IShellFolder* destination_folder = nullptr;  // null: bound through the destination item
};

// Carries one item (a folder with everything below it) into the destination folder.
// The source is the source folder's ITransferSource (CreateViewObject); a folder without one, of
// the file system, is copied and moved by the file API. The destination is the destination
// folder's ITransferDestination (CreateItem, then the new item's stream resource), else its
// file-system path. The engine's sink is advised to both (and told the states and the progress);
// a move first asks MoveItem, and on its refusal copies and then calls RemoveItem with 0x200 for
// every item copied, innermost first. Files are copied by the source stream's CopyTo into the new
// stream, asked again until the size is reached or it gives nothing; folders (OpenItem answering
// S_FALSE) are made, entered (EnterFolder with the source folder), walked through their
// IShellFolder and left (LeaveFolder). The answer is the first failure; Unadvise's answer is only
// journalled.
HRESULT transfer(const transfer_request& request, const journal_fn& journal);

// What a target does with dropped data: the paths of its CF_HDROP (else the items of its "Shell
// IDList Array") are carried into the destination, moved for DROPEFFECT_MOVE. A data object with
// IAsyncOperation in asynchronous mode is told StartOperation before and EndOperation (result and
// effect) after. A move sets "Performed DropEffect" and "Paste Succeeded" on the data object.
HRESULT drop_data(IDataObject* data, IShellItem* destination, DWORD effect, const journal_fn& journal);

// The host's data commands, arguments separated by '|':
// "transfer copy|move <item>|<folder>", "copy <item>|…", "cut <item>|…", "paste <folder>",
// "drop-files <folder>|<path>|…" (CF_HDROP let go over the folder's own drop target when it has
// one, else carried by drop_data), "drag [--keys=<n>] [--effects=<n>] [--on-item] <item>|…|<folder>"
// (a drag played over the folder's own drop target, its view's or with --on-item its parent's for
// it, else the host's: enter, over and drop, by default with Shift from the over on; the items'
// data is the host's for file-system items, else their folder's data object; after a folder's
// target the source reads "Performed DropEffect" and "Paste Succeeded" and, for a finished move,
// deletes the dropped paths still there), "clipboard" (what OleGetClipboard gives: whose object,
// its formats and items). false: not one of them.
bool is_transfer_command(const std::string& name);
// `owner` is the file manager's window, which the folders' drop targets are made for.
HRESULT transfer_command(const std::string& name, const std::string& argument, const journal_fn& journal,
                         HWND owner = nullptr);

}  // namespace win::shell::host
