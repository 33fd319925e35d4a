// The library's "Open with" handlers: one over a shell association handler, one over a registry
// association key, and the "Choose default program..." entry; and the items of a data object.
#pragma once

#include <functional>
#include <string>

#include "platform/atl/atlcom.h"
#include "platform/shell/association_texts.h"
#include "platform/shell/associations.h"
#include "platform/shell/execute_command.h"
#include "platform/shell/shell_execute_ex.h"
#include "shellutils/shellutils.h"

namespace shellutils {

// A task-memory text that goes with its holder.
struct task_text {
  LPWSTR text = nullptr;
  task_text() = default;
  task_text(const task_text&) = delete;
  task_text& operator=(const task_text&) = delete;
  ~task_text() { CoTaskMemFree(text); }
};

// Calls `visit` with each item of the data object as a shell item made with its parent folder;
// the first failure (of reading the object, making an item or the visit) ends it. A null object
// gives E_INVALIDARG, an object without items E_FAIL when `need_items` is set.
HRESULT for_each_item(IDataObject* data, bool need_items, const std::function<HRESULT(IShellItem*)>& visit);

// New handlers, each holding a module lock while it lives. A handler from a key closes the key
// when it ends only if it owns it.
HRESULT make_handler_from_key(HKEY key, bool owns_key, IShellUtilsFileAssocHandler** handler);
HRESULT make_handler_from_shell(IAssocHandler* shell_handler, IShellUtilsFileAssocHandler** handler);
HRESULT make_choose_default_handler(IShellUtilsFileAssocHandler** handler);

}  // namespace shellutils
