// The interfaces a copy engine moves items between namespaces through: transfer sources and
// destinations of folders, their advise sinks, an item's resources (its content streams), and the
// related items a folder binds a child to.
#pragma once

#include "platform/shell/shell_folder.h"
#include "platform/shell/shell_item.h"

// Sets out the contracts between a copy engine and the folders it moves items between. The engine
// registers a sink with a source or destination through Advise, then asks the source to open,
// move, rename or remove items and the destination to create them. Content itself passes through
// the resources of an item, listed by an enumerator and opened or created one by one. Progress,
// questions and failures go back through the sink, whose HRESULT is the answer.
struct IPropertyChangeArray;

// Flags of a transfer; the values are the engine's and a source's shared vocabulary.
using TRANSFER_SOURCE_FLAGS = DWORD;
constexpr TRANSFER_SOURCE_FLAGS TSF_NORMAL = 0;
// Zero, the same as TSF_NORMAL, so it cannot be tested with a mask: failing on an existing name is
// what remains when neither TSF_RENAME_EXIST nor TSF_OVERWRITE_EXIST is set.
constexpr TRANSFER_SOURCE_FLAGS TSF_FAIL_EXIST = 0;
constexpr TRANSFER_SOURCE_FLAGS TSF_RENAME_EXIST = 0x1;
// From here on the values are single bits that combine: overwriting while keeping the write time
// is 0x2 | 0x20 = 0x22.
constexpr TRANSFER_SOURCE_FLAGS TSF_OVERWRITE_EXIST = 0x2;
constexpr TRANSFER_SOURCE_FLAGS TSF_ALLOW_DECRYPTION = 0x4;
constexpr TRANSFER_SOURCE_FLAGS TSF_NO_SECURITY = 0x8;
constexpr TRANSFER_SOURCE_FLAGS TSF_COPY_CREATION_TIME = 0x10;
constexpr TRANSFER_SOURCE_FLAGS TSF_COPY_WRITE_TIME = 0x20;
constexpr TRANSFER_SOURCE_FLAGS TSF_USE_FULL_ACCESS = 0x40;
constexpr TRANSFER_SOURCE_FLAGS TSF_DELETE_RECYCLE_IF_POSSIBLE = 0x80;
constexpr TRANSFER_SOURCE_FLAGS TSF_COPY_HARD_LINK = 0x100;
constexpr TRANSFER_SOURCE_FLAGS TSF_COPY_LOCALIZED_NAME = 0x200;
constexpr TRANSFER_SOURCE_FLAGS TSF_MOVE_AS_COPY_DELETE = 0x400;
constexpr TRANSFER_SOURCE_FLAGS TSF_SUSPEND_SHELLEVENTS = 0x800;

using TRANSFER_ADVISE_STATE = DWORD;
constexpr TRANSFER_ADVISE_STATE TS_NONE = 0;
// The states after TS_NONE are bits too, so performing with an unknown total is 1 | 4 = 5.
constexpr TRANSFER_ADVISE_STATE TS_PERFORMING = 1;
constexpr TRANSFER_ADVISE_STATE TS_PREPARING = 2;
constexpr TRANSFER_ADVISE_STATE TS_INDETERMINATE = 4;

struct ITransferAdviseSink : IUnknown {
  // Sizes are 64-bit, so a transfer past 4 GB does not wrap; the file and folder counts are plain
  // ints.
  STDMETHOD(UpdateProgress)(ULONGLONG ullSizeCurrent, ULONGLONG ullSizeTotal, int nFilesCurrent, int nFilesTotal,
                            int nFoldersCurrent, int nFoldersTotal) PURE;
  STDMETHOD(UpdateTransferState)(TRANSFER_ADVISE_STATE ts) PURE;
  // The target is named by its parent and a name, and there is no out parameter: the decision
  // comes back as the HRESULT.
  STDMETHOD(ConfirmOverwrite)(IShellItem* psiSource, IShellItem* psiDestParent, LPCWSTR pszName) PURE;
  STDMETHOD(ConfirmEncryptionLoss)(IShellItem* psiSource) PURE;
  // pszRename is a buffer of cchRename units that the sink may fill with another name to try, so
  // the caller must supply writable memory.
  STDMETHOD(FileFailure)(IShellItem* psi, LPCWSTR pszItem, HRESULT hrError, LPWSTR pszRename, ULONG cchRename) PURE;
  STDMETHOD(SubStreamFailure)(IShellItem* psi, LPCWSTR pszStreamName, HRESULT hrError) PURE;
  STDMETHOD(PropertyFailure)(IShellItem* psi, const PROPERTYKEY* pkey, HRESULT hrError) PURE;
};
QM_DECLARE_IID(ITransferAdviseSink, "d594d0d8-8da7-457b-b3b4-ce5dbaac0b88");

struct ITransferSource : IUnknown {
  // The cookie written here is what Unadvise takes to end this registration; keep it as long as
  // the sink is registered.
  STDMETHOD(Advise)(ITransferAdviseSink* psink, DWORD* pdwCookie) PURE;
  STDMETHOD(Unadvise)(DWORD dwCookie) PURE;
  STDMETHOD(SetProperties)(IPropertyChangeArray* pproparray) PURE;
  // S_FALSE for a folder: nothing is opened, the engine walks it.
  STDMETHOD(OpenItem)(IShellItem* psi, TRANSFER_SOURCE_FLAGS flags, REFIID riid, void** ppv) PURE;
  // The destination is a parent folder and a name, because the item does not exist there yet;
  // ppsiNew receives the item as it is after the move.
  STDMETHOD(MoveItem)(IShellItem* psi, IShellItem* psiParentDst, LPCWSTR pszNameDst, TRANSFER_SOURCE_FLAGS flags,
                      IShellItem** ppsiNew) PURE;
  STDMETHOD(RecycleItem)(IShellItem* psiSource, IShellItem* psiParentDest, TRANSFER_SOURCE_FLAGS flags,
                         IShellItem** ppsiNewDest) PURE;
  STDMETHOD(RemoveItem)(IShellItem* psiSource, TRANSFER_SOURCE_FLAGS flags) PURE;
  STDMETHOD(RenameItem)(IShellItem* psiSource, LPCWSTR pszNewName, TRANSFER_SOURCE_FLAGS flags,
                        IShellItem** ppsiNewDest) PURE;
  STDMETHOD(LinkItem)(IShellItem* psiSource, IShellItem* psiParentDest, LPCWSTR pszNewName,
                      TRANSFER_SOURCE_FLAGS flags, IShellItem** ppsiNewDest) PURE;
  STDMETHOD(ApplyPropertiesToItem)(IShellItem* psiSource, IShellItem** ppsiNew) PURE;
  // The name comes back as a new string for the caller to free, not in a caller's buffer.
  STDMETHOD(GetDefaultDestinationName)(IShellItem* psiSource, IShellItem* psiParentDest,
                                       LPWSTR* ppszDestinationName) PURE;
  // Paired with LeaveFolder for the same folder, around the work done inside it.
  STDMETHOD(EnterFolder)(IShellItem* psiChildFolderDest) PURE;
  STDMETHOD(LeaveFolder)(IShellItem* psiChildFolderDest) PURE;
};
QM_DECLARE_IID(ITransferSource, "00adb003-bde9-45c6-8e29-d09f9353e108");

struct ITransferDestination : IUnknown {
  STDMETHOD(Advise)(ITransferAdviseSink* psink, DWORD* pdwCookie) PURE;
  STDMETHOD(Unadvise)(DWORD dwCookie) PURE;
  // One call can give two interfaces, each with its own IID: the new item, and the resources
  // through which its content is written.
  STDMETHOD(CreateItem)(LPCWSTR pszName, DWORD dwAttributes, ULONGLONG ullSize, TRANSFER_SOURCE_FLAGS flags,
                        REFIID riidItem, void** ppvItem, REFIID riidResources, void** ppvResources) PURE;
};
QM_DECLARE_IID(ITransferDestination, "48addd32-3ca5-4124-abe3-b5a72531b207");

// One resource of an item: its type and, for some types, a name in UTF-16 (260 units).
struct SHELL_ITEM_RESOURCE {
  GUID guidType;
  char16_t szName[260];
};
// 16 bytes of GUID and 260 units of two bytes: 16 + 520 = 536. char16_t keeps the unit at two
// bytes even where wchar_t is wider.
static_assert(sizeof(SHELL_ITEM_RESOURCE) == 536);

// The item's main content as a stream.
inline constexpr GUID ResourceTypeStream = win::guid_from_text("4F74D1CF-680C-4EA3-8020-4BDA6792DA3C");

struct IEnumResources : IUnknown {
  // May deliver fewer than celt records; pceltFetched tells how many entries of psir are filled.
  STDMETHOD(Next)(ULONG celt, SHELL_ITEM_RESOURCE* psir, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumResources** ppenumr) PURE;
};
QM_DECLARE_IID(IEnumResources, "2dd81fe3-a83c-4da9-a330-47249d345ba1");

struct IShellItemResources : IUnknown {
  STDMETHOD(GetAttributes)(DWORD* pdwAttributes) PURE;
  STDMETHOD(GetSize)(ULONGLONG* pullSize) PURE;
  STDMETHOD(GetTimes)(FILETIME* pftCreation, FILETIME* pftWrite, FILETIME* pftAccess) PURE;
  STDMETHOD(SetTimes)(const FILETIME* pftCreation, const FILETIME* pftWrite, const FILETIME* pftAccess) PURE;
  STDMETHOD(GetResourceDescription)(const SHELL_ITEM_RESOURCE* pcsir, LPWSTR* ppszDescription) PURE;
  STDMETHOD(EnumResources)(IEnumResources** ppenumr) PURE;
  STDMETHOD(SupportsResource)(const SHELL_ITEM_RESOURCE* pcsir) PURE;
  // The record chooses the resource and riid the interface to it, such as a stream for
  // ResourceTypeStream.
  STDMETHOD(OpenResource)(const SHELL_ITEM_RESOURCE* pcsir, REFIID riid, void** ppv) PURE;
  STDMETHOD(CreateResource)(const SHELL_ITEM_RESOURCE* pcsir, REFIID riid, void** ppv) PURE;
  STDMETHOD(MarkForDelete)() PURE;
};
QM_DECLARE_IID(IShellItemResources, "ff5693be-2ce0-4d48-b5c5-40817d1acdb9");

// An item related to another one (the folder binds a child to it).
struct IRelatedItem : IUnknown {
  STDMETHOD(GetItemIDList)(PIDLIST_ABSOLUTE* ppidl) PURE;
  STDMETHOD(GetItem)(IShellItem** ppsi) PURE;
};
QM_DECLARE_IID(IRelatedItem, "a73ce67a-8ab1-44f1-8d43-d2fcbf6b1cd0");

// Adds no method: the vtable is that of IRelatedItem, and the separate IID alone tells which
// related item is asked for.
struct ITransferMediumItem : IRelatedItem {};
QM_DECLARE_IID(ITransferMediumItem, "77f295d5-2d6f-4e19-b8ae-322f3e721ab5");

struct IPreviewItem : IRelatedItem {};
QM_DECLARE_IID(IPreviewItem, "36149969-0a8f-49c8-8b00-4aecb20222fb");
