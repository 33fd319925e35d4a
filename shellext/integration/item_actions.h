// Actions the menus and the command bar share: starting an operation over a selection, opening
// items with a handler, emptying the trash after the question, handing paths to the tray's task
// dialog, making a new item and putting it into renaming, and the view a site leads to.
#pragma once

#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "shellext/integration/held_values.h"
#include "shellext/integration/operation_model.h"

struct IShellView2;
struct IShellUtilsFileAssocHandler;
struct IDataObject;

namespace nse {

// The relative lists of a data object's "Shell IDList Array", freed with the holder.
struct selection_lists {
  PIDLIST_RELATIVE* lists = nullptr;
  UINT count = 0;
  selection_lists() = default;
  selection_lists(const selection_lists&) = delete;
  selection_lists& operator=(const selection_lists&) = delete;
  ~selection_lists();
  HRESULT read(IDataObject* data);
  PCUITEMID_CHILD* children() const {
    return const_cast<PCUITEMID_CHILD*>(reinterpret_cast<const PCUITEMID_CHILD*>(lists));
  }
};

// What a command over selected items needs: the shell folder's own item, the selection's lists and
// a new operation.
struct command_start {
  held<INSEDirectory> folder;
  selection_lists selection;
  held<INSEOperation> operation;

  HRESULT begin(IShellFolder* shellFolder, IDataObject* data);
};

// A new operation from a new object factory.
HRESULT CreateOperation(INSEOperation** operation);

// Opens the items of the data object (children of the shell folder) with the handler; S_OK when the
// operation succeeded, else its failure.
HRESULT OpenItemsWithHandler(IShellFolder* shellFolder, HWND owner, IDataObject* data,
                             IShellUtilsFileAssocHandler* handler);

// Asks whether the trash is to be emptied (No by default); with Yes empties it through a new
// operation owned by the window and announces the trash folder again. S_OK after No.
HRESULT EmptyTrashAfterQuestion(HWND owner, INSEDirectory* trash);

// The path the task wizard takes for a cloud item named in the address bar's form: the drive's
// address name at its head (`drive_address`, e.g. "Computer\\<drive>") becomes the drive's display
// name, as the wizard's own pickers write cloud folders; any other name is kept.
std::wstring CloudTaskPath(const std::wstring& address, const std::wstring& drive_address);

// The tray's task dialog for the paths (the flag marks a backup), shown over the owner without
// waiting for it.
HRESULT ShowAddTaskDialog(const std::vector<std::wstring>& paths, BOOL backup, HWND owner);

// A new folder (kind 0) or document (kinds 1 to 4) in the folder with its default name, announced,
// then put into renaming in the view when there is one (SelectItem, or SelectAndPositionItem when
// `position`). Answers the creation's result; *selected (when given) gets the view's answer, or
// E_FAIL without a view.
HRESULT CreateItemForRenaming(INSEDirectory* folder, int kind, IShellView2* view, bool position,
                              HRESULT* selected = nullptr);

// The view a command or menu acts in: the site itself when it is one, else the folder view its
// services offer.
class site_view {
 public:
  site_view() = default;
  site_view(const site_view&) = delete;
  site_view& operator=(const site_view&) = delete;
  ~site_view();

  // E_NOINTERFACE for no site (the view is kept) or a site that leads to no view.
  HRESULT set(IUnknown* site);
  HRESULT get(REFIID riid, void** ppv) const;
  IShellView2* view() const { return view_; }

 private:
  void keep(IShellView2* view);
  IShellView2* view_ = nullptr;
};

// The extension's own module (the one holding this code).
HMODULE OwnModule();

}  // namespace nse
