// Marshalling interface pointers into packets (CoMarshalInterface and its kin), handing them to
// other threads through streams, and the process's global interface table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/stream.h"
#include "platform/com/unknown.h"

// What the packet is for.
constexpr DWORD MSHLFLAGS_NORMAL = 0;
constexpr DWORD MSHLFLAGS_TABLESTRONG = 1;
constexpr DWORD MSHLFLAGS_TABLEWEAK = 2;
constexpr DWORD MSHLFLAGS_NOPING = 4;

// Where the packet is going.
constexpr DWORD MSHCTX_LOCAL = 0;
constexpr DWORD MSHCTX_NOSHAREDMEM = 1;
constexpr DWORD MSHCTX_DIFFERENTMACHINE = 2;
constexpr DWORD MSHCTX_INPROC = 3;

// The null identifier: "the packet's own interface" to CoUnmarshalInterface.
inline constexpr IID IID_NULL{};

constexpr HRESULT CO_E_OBJNOTCONNECTED = static_cast<HRESULT>(0x800401FD);
constexpr HRESULT RPC_E_INVALID_OBJREF = static_cast<HRESULT>(0x8001011D);

// Writes a packet for the object's riid interface at the stream's position, leaving the position
// after it. MSHLFLAGS_NORMAL packets are unmarshalled once; MSHLFLAGS_TABLESTRONG packets any
// number of times until CoReleaseMarshalData. Either holds a reference to the object until then.
// The packet names this process. E_INVALIDARG for a
// null stream or object, another flag or MSHCTX_DIFFERENTMACHINE; the object's QueryInterface
// failure; the stream's write failure (nothing is then left marshalled).
HRESULT CoMarshalInterface(LPSTREAM pStm, REFIID riid, LPUNKNOWN pUnk, DWORD dwDestContext, LPVOID pvDestContext,
                           DWORD mshlflags);
// Reads a packet at the stream's position (leaving the position after it) and gives the object's
// riid interface (IID_NULL: the packet's own): the object itself. CO_E_OBJNOTCONNECTED for a
// NORMAL packet already unmarshalled, a released packet, or a packet of another process;
// RPC_E_INVALID_OBJREF for bytes that are no packet.
HRESULT CoUnmarshalInterface(LPSTREAM pStm, REFIID riid, LPVOID* ppv);
// Ends a packet that was not (NORMAL) or is no longer (TABLESTRONG) to be unmarshalled, releasing
// the reference it held. CO_E_OBJNOTCONNECTED when it has already ended.
HRESULT CoReleaseMarshalData(LPSTREAM pStm);
// A new stream over global memory holding a NORMAL in-process packet of the object, positioned at
// its start, for another thread of this process.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN pUnk, LPSTREAM* ppStm);
// Unmarshals the packet at the stream's start and releases the stream, whether or not that
// succeeded.
HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid, LPVOID* ppv);

// The process's table of interfaces any of its threads may fetch by cookie. CoCreateInstance of
// CLSID_StdGlobalInterfaceTable gives the one table of the process each time.
struct IGlobalInterfaceTable : IUnknown {
  // Holds a reference to the object's riid interface under a new cookie (never 0, never reused).
  STDMETHOD(RegisterInterfaceInGlobal)(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) PURE;
  // Drops the table's reference; E_INVALIDARG for a cookie not (or no longer) registered.
  STDMETHOD(RevokeInterfaceFromGlobal)(DWORD dwCookie) PURE;
  // The registered object's riid interface (a new reference); E_INVALIDARG for an unknown cookie.
  STDMETHOD(GetInterfaceFromGlobal)(DWORD dwCookie, REFIID riid, void** ppv) PURE;
};
QM_DECLARE_IID(IGlobalInterfaceTable, "00000146-0000-0000-c000-000000000046");
inline constexpr const IID& IID_IGlobalInterfaceTable = win::iid_of<IGlobalInterfaceTable>();
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = win::guid_from_text("00000323-0000-0000-c000-000000000046");

namespace win::com {

// Packets of this process not yet ended (for tests).
std::size_t live_marshal_entries();

namespace detail {

// Ends an entry of this process's table, releasing its reference; false when it has ended.
bool end_marshal_entry(std::uint64_t id);
// The riid interface of an entry, which a NORMAL packet's entry leaves the table for.
HRESULT claim_marshal_entry(std::uint64_t id, REFIID riid, void** ppv);
HRESULT create_global_interface_table(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace detail

}  // namespace win::com
