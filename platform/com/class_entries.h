// Local-server classes between processes: the entries running servers publish for their class
// objects, and the activator's search for a live one, which starts the registered program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/com/unknown.h"

constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005);

namespace win::com {

// What a live entry tells an activator about the server of a class.
struct class_entry {
  DWORD pid = 0;
  bool elevated = false;
  std::uint64_t started = 0;  // when the entry was written, in nanoseconds of the real-time clock
  std::string port;           // the socket its COM port listens on
};

// An activator's own refusal, asked before any server is looked for: no process here runs with
// another account's token or integrity, so a test poses a server the caller may not reach (an
// elevated one: HRESULT_FROM_WIN32(ERROR_ELEVATION_REQUIRED)) by answering a failure for its class.
// A success answer lets the activation go on; null removes the hook. Process-wide.
void set_activation_refusal_hook(std::function<HRESULT(REFCLSID clsid)> hook);

namespace detail {

// Publishes this process as the server of the class: the file com\classes\{CLSID} in the kernel
// objects' Local folder, written under a temporary name and renamed in, and held locked for as long
// as it stands, so that the lock tells readers the publisher lives. A second publication of the
// same class by this process is counted, not written again. false when the folder cannot be used.
bool publish_class_entry(REFCLSID clsid);
// Takes one publication back; the last removes the file, unless another process's entry has
// replaced it since.
void withdraw_class_entry(REFCLSID clsid);

// A live entry of the class; an entry whose publisher has died is removed by whoever meets it.
bool find_class_entry(REFCLSID clsid, class_entry* entry);

// The server of a local-server class: a live entry, else, with the class's launch lock held (so
// that simultaneous activators start one server), the program of HKCR CLSID\{CLSID}\LocalServer32
// started with " -Embedding", awaited until its entry appears. REGDB_E_CLASSNOTREG without the
// key, the program's start error as an HRESULT, CO_E_SERVER_EXEC_FAILURE when it ends or lets the
// launch time-out (QUILLMERE_COM_LAUNCH_TIMEOUT_MS, 30 s by default) pass without an entry, and
// HRESULT_FROM_WIN32(ERROR_ELEVATION_REQUIRED) for an elevated server met by a caller that is not.
HRESULT locate_local_server(REFCLSID clsid, class_entry* entry);

}  // namespace detail

}  // namespace win::com
