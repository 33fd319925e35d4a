// The clipboard of the session: its open state held by a named mutex every process of the session
// shares (a holder that dies releases it), and a store that renders each block into a file of the
// session's clipboard folder when it is set, so another process reads it back.
#pragma once

#include <memory>

#include "platform/ui/clipboard/clipboard.h"

namespace win::ui::detail {

// Takes the session's clipboard for the calling thread without waiting; false while a thread of
// any process of the session has it. A session that cannot be reached leaves the clipboard to the
// process (true).
bool take_session_clipboard();
// Lets the session's clipboard go (the thread that took it).
void release_session_clipboard();
// The session's store, or null when the session's folder cannot be used.
std::shared_ptr<clipboard_store> make_session_clipboard_store();

}  // namespace win::ui::detail
