// Structured storage: byte arrays (ILockBytes, on global memory), and storages of named streams and
// storages (IStorage) kept as a tree in memory and saved into their byte array or file in the
// layer's own format when committed or released.
#pragma once

#include "platform/com/storage_modes.h"
#include "platform/com/stream.h"

constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050);
constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057);
constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FB);
constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FC);
// The object is in use by an operation under way (a value being saved or loaded).
constexpr HRESULT STG_E_INUSE = static_cast<HRESULT>(0x80030100);


constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_LOCKBYTES = 3;
constexpr DWORD STGC_DEFAULT = 0;

using SNB = OLECHAR**;

// Bytes addressed by offset, under a storage.
struct ILockBytes : IUnknown {
  STDMETHOD(ReadAt)(ULARGE_INTEGER ulOffset, void* pv, ULONG cb, ULONG* pcbRead) PURE;
  STDMETHOD(WriteAt)(ULARGE_INTEGER ulOffset, const void* pv, ULONG cb, ULONG* pcbWritten) PURE;
  STDMETHOD(Flush)() PURE;
  STDMETHOD(SetSize)(ULARGE_INTEGER cb) PURE;
  STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
  STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) PURE;
};
QM_DECLARE_IID(ILockBytes, "0000000a-0000-0000-c000-000000000046");

struct IEnumSTATSTG : IUnknown {
  STDMETHOD(Next)(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumSTATSTG** ppenum) PURE;
};
QM_DECLARE_IID(IEnumSTATSTG, "0000000d-0000-0000-c000-000000000046");

struct IStorage : IUnknown {
  STDMETHOD(CreateStream)(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                          IStream** ppstm) PURE;
  STDMETHOD(OpenStream)(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                        IStream** ppstm) PURE;
  STDMETHOD(CreateStorage)(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                           IStorage** ppstg) PURE;
  STDMETHOD(OpenStorage)(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                         DWORD reserved, IStorage** ppstg) PURE;
  STDMETHOD(CopyTo)(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) PURE;
  STDMETHOD(MoveElementTo)(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
                           DWORD grfFlags) PURE;
  STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
  STDMETHOD(Revert)() PURE;
  STDMETHOD(EnumElements)(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) PURE;
  STDMETHOD(DestroyElement)(const OLECHAR* pwcsName) PURE;
  STDMETHOD(RenameElement)(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) PURE;
  STDMETHOD(SetElementTimes)(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime,
                             const FILETIME* pmtime) PURE;
  STDMETHOD(SetClass)(REFCLSID clsid) PURE;
  STDMETHOD(SetStateBits)(DWORD grfStateBits, DWORD grfMask) PURE;
  STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) PURE;
};
QM_DECLARE_IID(IStorage, "0000000b-0000-0000-c000-000000000046");
inline constexpr const IID& IID_IStorage = win::iid_of<IStorage>();

// Byte arrays over a movable global block (null makes an empty one), freed with the last release
// under fDeleteOnRelease. Writes past the end grow the block.
HRESULT CreateILockBytesOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, ILockBytes** pplkbyt);
// The block under byte arrays of CreateILockBytesOnHGlobal; E_INVALIDARG for others.
HRESULT GetHGlobalFromILockBytes(ILockBytes* plkbyt, HGLOBAL* phglobal);

// A new, empty storage over the bytes, written there by Commit and when its last reference goes.
// Element names are 1 to 31 characters without '\', '/', ':' or '!' (STG_E_INVALIDNAME);
// CreateStream and CreateStorage of a name that exists need STGM_CREATE (which replaces the
// element), else STG_E_FILEALREADYEXISTS; an absent name to open is STG_E_FILENOTFOUND. Changes are
// direct: Revert does nothing, and sub-storages commit through their root.
HRESULT StgCreateDocfileOnILockBytes(ILockBytes* plkbyt, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen);
// The storage saved in the bytes; STG_E_INVALIDHEADER when they hold none (or one cut short).
HRESULT StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                   DWORD reserved, IStorage** ppstgOpen);
// A new storage saved in the file (a unique file of the temporary folder for a null name).
// Without STGM_CREATE an existing file gives STG_E_FILEALREADYEXISTS. With STGM_DELETEONRELEASE the
// file is deleted when the last reference goes.
HRESULT StgCreateDocfile(const WCHAR* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen);
