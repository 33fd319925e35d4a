// The COM port of a process: the socket its local-server classes are reached on, the connections
// that carry frames to and from other processes, and running incoming calls in their apartment.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/unknown.h"
#include "platform/kernel/handle_duplication.h"

namespace win::com::remote {

// A call to a server that has ended, or whose port cannot be reached.
constexpr HRESULT k_server_unavailable = static_cast<HRESULT>(0x800706BA);
// A call on a connection the server turned away: it serves as many as it may.
constexpr HRESULT k_server_too_busy = static_cast<HRESULT>(0x800706BB);

// This process's port, opened (and served by a thread of its own) at the first call: a Unix socket
// in the kernel objects' Local folder that only processes of the same account may use. Empty when
// it cannot be opened.
std::string own_port();

// Makes an object of the class in the server process listening at `port` (a CREATE) and gives its
// proxy for the IID. RPC_S_SERVER_UNAVAILABLE when the port cannot be reached; the server's
// HRESULT otherwise.
HRESULT create_remote(const std::string& port, DWORD pid, REFCLSID clsid, REFIID riid, void** ppv);

// The class object of a class served by the process listening at `port`, for the IID
// (IClassFactory or IUnknown): each CreateInstance is a CREATE there. Aggregation across
// processes is refused with CLASS_E_NOAGGREGATION.
HRESULT remote_class_object(const std::string& port, DWORD pid, REFCLSID clsid, REFIID riid, void** ppv);

// The object of an entry of the marshalling table of the process listening at `port` (a packet it
// marshalled), as the proxy of the IID; and ending such an entry. CO_E_OBJNOTCONNECTED when the
// process cannot be reached or the entry has ended.
HRESULT unmarshal_remote(const std::string& port, DWORD pid, std::uint64_t entry, REFIID riid, void** ppv);
HRESULT release_remote_marshal(const std::string& port, DWORD pid, std::uint64_t entry);

// The other halves of DuplicateHandle between processes, through the port of process `pid`:
// opening the described object there as a handle of its own (its value), and describing (and, with
// close, closing) a handle of its own. A Win32 error: ERROR_INVALID_HANDLE when the process has no
// port or has ended, else the error that process met.
DWORD open_handle_in(DWORD pid, const win::kernel::handle_description& description, std::uint64_t* value);
DWORD take_handle_from(DWORD pid, std::uint64_t value, bool close, win::kernel::handle_description* description);

// How many objects this process's connections hold for peers (for tests).
std::size_t exported_objects();

}  // namespace win::com::remote
