// AutoPlay's offer and the run of the chosen handler.
#include "platform/shell/autoplay/autoplay.h"
#include "platform/devices/folder_devices.h"

#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/atl/atlbase.h"
#include "platform/com/prog_id.h"
#include "platform/shell/association_texts.h"
#include "platform/shell/associations.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/windows.h"

namespace win::shell::autoplay {

namespace {

// Turns one arrival into a list of offered handlers and runs at most one of them. arrive gathers
// handler names event by event from the registry, reads each handler's key into an offer, takes
// the next scripted choice and passes the matching offer to either the COM server path or the
// shell verb path. The choice queue and the observer are shared state guarded by g_lock, while the
// registry is read afresh on each arrival.
constexpr wchar_t k_root[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";

std::mutex g_lock;
std::deque<std::wstring> g_choices;
std::function<void(const std::string&)> g_observer;

// The observer is copied under the lock and called after its release, because g_lock is not
// recursive: an observer calling set_observer or script_choices would otherwise block on its own
// thread.
void tell(const std::string& line) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard guard(g_lock);
    observer = g_observer;
  }
  if (observer) observer(line);
}

std::string narrow(const std::wstring& text) { return win::wide_to_utf8(text); }

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// A missing value comes back as empty text, which arrive relies on to tell a server handler from a
// verb handler. Text starting with "@" is kept as it stands when its lookup fails.
std::wstring value_of(HKEY key, const wchar_t* name) {
  std::wstring text;
  if (!win::read_value_text(key, nullptr, name, text)) return {};
  if (!text.empty() && text[0] == L'@') {
    wchar_t resolved[1024];
    if (SUCCEEDED(SHLoadIndirectString(text.c_str(), resolved, 1024, nullptr))) return resolved;
  }
  return text;
}

// The search resumes behind the inserted path, so a path containing the same mark cannot loop
// forever. With the path "E:\", "play.exe %1" becomes "play.exe E:\".
std::wstring replaced(std::wstring command, const std::wstring& path) {
  for (const wchar_t* mark : {L"%1", L"%L"})
    for (std::size_t at = command.find(mark); at != std::wstring::npos; at = command.find(mark, at + path.size()))
      command.replace(at, 2, path);
  return command;
}

// Per-user registrations first, then the machine's, as the shell reads them.
const HKEY k_hives[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

// The handlers named for one event: the user's values in their order, then the machine's not
// named already.
std::vector<std::wstring> handlers_of(const std::wstring& event) {
  std::vector<std::wstring> names;
  for (HKEY hive : k_hives) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, (std::wstring(k_root) + L"\\EventHandlers\\" + event).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
      continue;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256] = {};
      DWORD chars = 256;
      const LSTATUS status = RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) break;
      const std::wstring found(name, chars);
      bool known = false;
      for (const auto& n : names) known = known || win::equal_ignoring_case(n, found);
      if (!known) names.push_back(found);
    }
    RegCloseKey(key);
  }
  return names;
}

// A handler's key: the user's when the user's hive describes it, else the machine's.
HKEY open_handler(const std::wstring& name) {
  // The first hive that has the key supplies all of the handler's values; the two hives are not
  // merged. The caller closes the returned key.
  for (HKEY hive : k_hives) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, (std::wstring(k_root) + L"\\Handlers\\" + name).c_str(), 0, KEY_READ, &key) ==
        ERROR_SUCCESS)
      return key;
  }
  return nullptr;
}

HRESULT run_local_server(const offer& chosen, const source& what) {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(chosen.prog_id.c_str(), &clsid);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IHWEventHandler> handler;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, win::iid_of<IHWEventHandler>(),
                        reinterpret_cast<void**>(&handler));
  if (FAILED(hr)) return hr;
  hr = handler->Initialize(chosen.init_command_line.c_str());
  tell("autoplay-initialize " + hex(hr));
  if (FAILED(hr)) return hr;
  hr = handler->HandleEvent(what.device_id.c_str(), what.alt_device_id.c_str(), chosen.event.c_str());
  tell("autoplay-handle-event " + hex(hr));
  return hr;
}

HRESULT run_verb(const offer& chosen, const source& what, std::wstring& command) {
  wchar_t text[2048];
  DWORD chars = 2048;
  // This lookup only feeds the recorded command, since ShellExecuteExW is given the class and
  // verb, not this text. Its failure still stops the run, as when the command does not fit the
  // 2048 characters.
  HRESULT hr = AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_COMMAND, chosen.invoke_prog_id.c_str(), chosen.invoke_verb.c_str(),
                                 text, &chars);
  if (FAILED(hr)) return hr;
  command = replaced(text, what.path);
  tell("autoplay-command " + narrow(chosen.name) + " " + narrow(command));
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof(execute);
  // SEE_MASK_CLASSNAME makes lpClass decide the association instead of the path's own type, and
  // SEE_MASK_FLAG_NO_UI keeps a failure from opening an error box.
  execute.fMask = SEE_MASK_CLASSNAME | SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = chosen.invoke_verb.c_str();
  execute.lpFile = what.path.c_str();
  execute.lpClass = chosen.invoke_prog_id.c_str();
  execute.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&execute) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

}  // namespace

void script_choices(std::vector<std::wstring> handler_names) {
  std::lock_guard guard(g_lock);
  g_choices.assign(handler_names.begin(), handler_names.end());
}

void set_observer(std::function<void(const std::string& line)> observer) {
  std::lock_guard guard(g_lock);
  g_observer = std::move(observer);
}

result arrive(const source& what, const std::vector<std::wstring>& events) {
  result out;
  std::string event_list;
  for (const auto& e : events) event_list += (event_list.empty() ? "" : ",") + narrow(e);
  tell("autoplay-arrival " + narrow(what.path) + " " + narrow(what.device_id) + " events " + event_list);
  for (const auto& event : events) {
    for (const auto& name : handlers_of(event)) {
      bool known = false;
      for (const auto& o : out.offers) known = known || win::equal_ignoring_case(o.name, name);
      // A handler listed under several events is offered once, with the first event that named it,
      // and that event is what HandleEvent later receives.
      if (known) continue;
      HKEY key = open_handler(name);
      if (!key) {
        tell("autoplay-missing " + narrow(name));
        continue;
      }
      offer o;
      o.event = event;
      o.name = name;
      o.action = value_of(key, L"Action");
      o.provider = value_of(key, L"Provider");
      o.icon = value_of(key, L"DefaultIcon");
      o.prog_id = value_of(key, L"ProgID");
      o.invoke_prog_id = value_of(key, L"InvokeProgID");
      o.invoke_verb = value_of(key, L"InvokeVerb");
      o.init_command_line = value_of(key, L"InitCmdLine");
      RegCloseKey(key);
      tell("autoplay-offer " + narrow(event) + " " + narrow(name) + " action=" + narrow(o.action) + " provider=" +
           narrow(o.provider));
      out.offers.push_back(std::move(o));
    }
  }
  std::wstring choice;
  {
    std::lock_guard guard(g_lock);
    // One choice is used up per arrival even when nothing was offered or the name matches no
    // offer.
    if (!g_choices.empty()) {
      choice = g_choices.front();
      g_choices.pop_front();
    }
  }
  // Points into out.offers, which must not grow from here on or the pointer would dangle.
  const offer* chosen = nullptr;
  for (const auto& o : out.offers)
    if (!choice.empty() && win::equal_ignoring_case(o.name, choice)) chosen = &o;
  if (!chosen) {
    tell("autoplay-chosen none");
    return out;
  }
  out.chosen = chosen->name;
  tell("autoplay-chosen " + narrow(chosen->name));
  // ProgID wins when a handler also has the verb values; a handler with neither route complete
  // ends as REGDB_E_CLASSNOTREG.
  if (!chosen->prog_id.empty())
    out.hr = run_local_server(*chosen, what);
  else if (!chosen->invoke_prog_id.empty() && !chosen->invoke_verb.empty())
    out.hr = run_verb(*chosen, what, out.command);
  else
    out.hr = REGDB_E_CLASSNOTREG;
  if (FAILED(out.hr)) tell("autoplay-failed " + narrow(chosen->name) + " " + hex(out.hr));
  return out;
}

namespace {
// Devices attached in a program that links AutoPlay raise their events here.
const bool g_devices_raise_here = [] {
  // Registration happens during static initialisation, and the bool only gives it a place to run.
  // The queue and observer are defined earlier in the same file, so they are constructed first.
  // arrive's result is dropped, leaving the observer as the way to see the outcome.
  win::devices::detail::set_arrival_handler([](const std::wstring& id, const std::vector<std::wstring>& events) {
    source what;
    what.device_id = id;
    what.alt_device_id = id;
    what.path = id;
    arrive(what, events);
  });
  return true;
}();
}  // namespace

}  // namespace win::shell::autoplay
