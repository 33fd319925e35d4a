// The process port between the directory and the window core: a Unix-domain socket per process,
// its frames, and what the directory tells the port about slots.
#pragma once

#include <cstdint>
#include <string>

namespace win::ui::session {

// Frames are a size (of what follows the header) and a kind, then the body; nothing larger than
// this is read, so a peer cannot make the port allocate more.
constexpr std::uint32_t k_frame_limit = 64 * 1024;
// The longest text a frame carries (in characters); WM_GETTEXT asks for at most this plus one.
constexpr std::uint32_t k_text_limit = 15000;

enum frame_kind : std::uint32_t { k_query = 1, k_send = 2, k_post = 3, k_activate = 4, k_drive = 5 };

// A send's body may end with a word of flags (older senders leave it out); its answer may end with
// a word that is 1 when the message was not run (the error word says why).
constexpr std::uint32_t k_send_abort_if_hung = 1;

struct frame_header {
  std::uint32_t size;
  std::uint32_t kind;
};

// The socket of a slot in a session folder.
std::string port_path(const std::string& folder, unsigned slot);
// The port of a held slot and its process id; empty for a free slot.
std::string port_path_of_slot(unsigned slot, std::uint32_t* pid);
// The slot a live process holds; -1 when it has none (it never made a window, or it is gone).
int slot_of_process(std::uint32_t pid);
// Whether the slot's process lives; a dead one is purged.
bool slot_alive(unsigned slot);

// Binds and listens at the path (any stale file replaced); -1 on failure.
int open_port(const std::string& path);
// Serves the port until stop_fd becomes readable; closes the listener.
void serve_port(int listener, int stop_fd);

}  // namespace win::ui::session
