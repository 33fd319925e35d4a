// AutoPlay: what the shell offers when a removable drive or a device arrives (the handlers that
// "...\Explorer\AutoplayHandlers" of the user, then of the machine, lists for the arrival's events)
// and the handler the user chooses,
// run by its program id in its own server or by its verb's command. Linux raises no arrivals:
// tests, and the device layer, call arrive. Link this library whole (its IHWEventHandler proxy
// and stub register themselves).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hw_event_handler.h"

namespace win::shell::autoplay {

// What arrived: a removable drive (its root "E:\") or a device (its interface path).
struct source {
  std::wstring device_id;      // handed to HandleEvent first
  std::wstring alt_device_id;  // and second
  std::wstring path;           // what "%1" of a verb's command becomes: the drive's root, or the device id
};

// One handler offered for an event: its key under "Handlers" and its values.
struct offer {
  std::wstring event;
  std::wstring name;
  std::wstring action;    // indirect strings ("@module,-id") resolved
  std::wstring provider;
  std::wstring icon;      // "DefaultIcon"
  std::wstring prog_id;   // a handler created by program id ...
  std::wstring invoke_prog_id, invoke_verb;  // ... or one whose verb's command runs
  std::wstring init_command_line;  // "InitCmdLine", handed to Initialize
};

struct result {
  std::vector<offer> offers;  // every handler once, in the order of the events, then of their values
  std::wstring chosen;        // the handler run, empty when the user chose none
  std::wstring command;       // a verb handler's command with "%1" replaced
  HRESULT hr = S_FALSE;       // S_FALSE when none was chosen; a failure of the handler's run
};

// The user's choices, taken one per arrival in order (a name not offered, or none left: no choice).
void script_choices(std::vector<std::wstring> handler_names);
// Each arrival, offer, choice and handler call as a line ("autoplay-arrival ...", "autoplay-offer
// ...", "autoplay-chosen ...", "autoplay-initialize <hr>", "autoplay-handle-event <hr>",
// "autoplay-command ...", "autoplay-failed <name> <hr>"); null stops it.
void set_observer(std::function<void(const std::string& line)> observer);

// Reads the offer for the events (names under "EventHandlers", such as "ShowPicturesOnArrival" or
// "WPD\Source\{...}", the user's hive before the machine's), and runs the chosen handler: one with "ProgID" is created as a local server
// (CLSCTX_LOCAL_SERVER) and asked for IHWEventHandler, Initialize("InitCmdLine") and HandleEvent
// (device id, alternative id, event); one with "InvokeProgID" and "InvokeVerb" runs that class's
// verb (ShellExecuteExW with the class, the verb and the path, under the execute policy), its
// command recorded with "%1" replaced. A handler whose server is gone or fails is recorded as
// failed; nothing of it is waited for beyond the activation's own limit.
result arrive(const source& what, const std::vector<std::wstring>& events);

}  // namespace win::shell::autoplay
