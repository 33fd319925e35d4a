// The other process of the single-instance dialog tests: shows a single-instance dialog with the
// key it is given and takes line commands on standard input, answering on standard output.
//
//   global_dialog_peer <key>
//
// It prints "ready <dialog> <id>" once the dialog is marked, then answers:
//   end <value>             ends the dialog with the value; "ended <value>" when its loop returns,
//                           and the process ends
//   stop / resume           its dialog thread waits without taking messages ("stopped"), and goes
//                           on ("resumed")
//   stop-at-bring           the same, from inside the handling of the next bring-to-front message,
//                           so its sender is kept waiting ("armed")
//   received                what reached the dialog: "received <count> <wParam> flashes <count>
//                           <flags> <count> <timeout> <own>" (the bring-to-front messages, the last
//                           one's wParam, the recorded flashes and the last one's settings, 1 when
//                           it flashed the dialog)
//   decoy <kind> <key> <id> a window made on the dialog's thread ("decoy <window>"): top (a
//                           top-level window with the properties and a marker with the key's
//                           text), child (the same as a child of the dialog), dead (a top-level
//                           window whose marker property names a destroyed window), small (top,
//                           with the id's mutex and a 4-byte block), closing (top, losing both
//                           properties as it is asked to come forward, as a dialog that closes)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/ui/resources/dialog_template.h"
#include "platform/windows.h"
#include "utils/ui/global_dialog.h"
#include "utils/ui/ui_window.h"

namespace {

constexpr WORD IDD_GLOBAL_PEER = 400;
constexpr UINT k_run = WM_APP + 1;
constexpr UINT k_stop = WM_APP + 2;

std::mutex g_out_lock;
// Set on the dialog thread, read by the command reader.
std::atomic<HWND> g_dialog{nullptr};
HANDLE g_resume = nullptr;
int g_brings = 0;
WPARAM g_last_bring = 0;
bool g_stop_at_bring = false;

void say(const std::string& line) {
  std::lock_guard guard(g_out_lock);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

std::string hex(const void* value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(value)));
  return text;
}

win::ui::dialog_template peer_dialog() {
  win::ui::dialog_template d;
  d.style = DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  d.cx = 160;
  d.cy = 60;
  d.caption = L"Global peer";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  d.controls = {{IDOK, L"Button", L"OK", 100, 40, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, {}}};
  return d;
}

const win::resource_table g_resources{win::ui::dialog_resource(IDD_GLOBAL_PEER, peer_dialog())};

class PeerDialog
    : public Common::UI::CGlobalDialog<PeerDialog, Common::UI::CUIDialog<PeerDialog>> {
 public:
  enum { IDD = IDD_GLOBAL_PEER };
  using Base = Common::UI::CGlobalDialog<PeerDialog, Common::UI::CUIDialog<PeerDialog>>;
  explicit PeerDialog(std::wstring key) : Base(std::move(key)) {}

  BEGIN_MSG_MAP(PeerDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(Common::UI::WM_UI_BRING_TO_FRONT, OnBring)
    MESSAGE_HANDLER(k_run, OnRun)
    MESSAGE_HANDLER(k_stop, OnStop)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    Base::OnInitDialog(message, wParam, lParam, handled);
    g_dialog = m_hWnd;
    say("ready " + hex(m_hWnd) + " " + std::to_string(m_nDialogId));
    handled = FALSE;
    return TRUE;
  }
  LRESULT OnBring(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    ++g_brings;
    g_last_bring = wParam;
    if (g_stop_at_bring) {
      g_stop_at_bring = false;
      Stop();
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnRun(UINT, WPARAM, LPARAM lParam, BOOL&) {
    auto* work = reinterpret_cast<std::function<std::string()>*>(lParam);
    say((*work)());
    return 0;
  }
  LRESULT OnStop(UINT, WPARAM, LPARAM, BOOL&) {
    Stop();
    return 0;
  }
  static void Stop() {
    say("stopped");
    ::WaitForSingleObject(g_resume, INFINITE);
    say("resumed");
  }
};

// A static window holding the properties of a dialog with the key and id, top-level or a child.
HWND make_marked_window(HWND parent, const std::wstring& key, int id) {
  HWND window = ::CreateWindowExW(0, L"Static", L"decoy", parent ? WS_CHILD : WS_POPUP, 0, 0, 20, 20, parent,
                                  nullptr, nullptr, nullptr);
  HWND marker = ::CreateWindowExW(0, L"Static", key.c_str(), WS_CHILD, 0, 0, 1, 1, window, nullptr, nullptr, nullptr);
  ::SetPropW(window, Common::UI::k_global_dialog_marker_prop, marker);
  ::SetPropW(window, Common::UI::k_global_dialog_id_prop, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(id)));
  return window;
}

// A "closing" decoy: asked to come forward, it takes its marks off, as a dialog that closes just
// then.
WNDPROC g_static_proc = nullptr;
LRESULT closing_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == Common::UI::WM_UI_BRING_TO_FRONT) {
    ::RemovePropW(window, Common::UI::k_global_dialog_marker_prop);
    ::RemovePropW(window, Common::UI::k_global_dialog_id_prop);
  }
  return ::CallWindowProcW(g_static_proc, window, message, wParam, lParam);
}

std::string make_decoy(const std::string& kind, const std::wstring& key, int id) {
  HWND window = nullptr;
  if (kind == "top" || kind == "small") window = make_marked_window(nullptr, key, id);
  if (kind == "closing") {
    window = make_marked_window(nullptr, key, id);
    g_static_proc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&closing_window_proc)));
  }
  if (kind == "child") window = make_marked_window(g_dialog, key, id);
  if (kind == "dead") {
    window = make_marked_window(nullptr, key, id);
    HWND gone = ::CreateWindowExW(0, L"Static", key.c_str(), WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ::DestroyWindow(gone);
    ::SetPropW(window, Common::UI::k_global_dialog_marker_prop, gone);
  }
  if (kind == "small") {
    // Kept open for the life of the process.
    ::CreateMutexW(nullptr, FALSE, Common::UI::MakeGlobalDialogObjectName(id, Common::UI::k_global_dialog_mutex_prefix).c_str());
    ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4,
                         Common::UI::MakeGlobalDialogObjectName(id, Common::UI::k_global_dialog_block_prefix).c_str());
  }
  return window ? "decoy " + hex(window) : "decoy none";
}

void serve_commands() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::function<std::string()> work;
    if (command == "end") {
      long value = 0;
      words >> value;
      work = [value] {
        ::EndDialog(g_dialog, value);
        return std::string("ending");
      };
    } else if (command == "stop") {
      ::PostMessageW(g_dialog, k_stop, 0, 0);
      continue;
    } else if (command == "stop-at-bring") {
      work = [] {
        g_stop_at_bring = true;
        return std::string("armed");
      };
    } else if (command == "resume") {
      ::SetEvent(g_resume);
      continue;
    } else if (command == "received") {
      work = [] {
        const auto flashes = win::ui::recorded_flashes();
        std::ostringstream out;
        out << "received " << g_brings << " " << g_last_bring << " flashes " << flashes.size();
        if (!flashes.empty()) {
          const auto& last = flashes.back();
          out << " " << last.flags << " " << last.count << " " << last.timeout << " " << (last.hwnd == g_dialog ? 1 : 0);
        }
        return out.str();
      };
    } else if (command == "decoy") {
      std::string kind, key;
      int id = 0;
      words >> kind >> key >> id;
      work = [kind, key, id] { return make_decoy(kind, std::wstring(key.begin(), key.end()), id); };
    } else {
      say("unknown " + command);
      continue;
    }
    ::SendMessageW(g_dialog, k_run, 0, reinterpret_cast<LPARAM>(&work));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string key = argv[1];
  g_resume = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  PeerDialog dialog(std::wstring(key.begin(), key.end()));
  std::thread(serve_commands).detach();
  const INT_PTR result = dialog.DoModal(nullptr);
  say("ended " + std::to_string(result));
  std::_Exit(0);
}
