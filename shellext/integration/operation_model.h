// The interfaces of long operations on cloud items: the operation (INSEOperation) and its callback
// (INSEOperationCB, INSEOpCBNotificationFilter). Internal to the extension; the order of the
// methods is the interface.
#pragma once

#include "platform/com/unknown.h"
#include "platform/core/types.h"
#include "shellext/namespace/item_model.h"

// Declares the COM contracts of long operations on cloud items: one interface starts them, one
// lets a running job ask and report, and one filters and counts notifications. A caller passes a
// parent folder with an array of child IDs and its length. The job answers through the callback,
// where questions return their answer in an out parameter and progress goes out as pairs of done
// and total. The filter is reached by QueryInterface on the callback object, not created
// separately.
struct INSEOperation : IUnknown {
  STDMETHOD(Open)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count, IUnknown* handler) PURE;
  STDMETHOD(OpenEx)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count, IUnknown* handler) PURE;
  STDMETHOD(Delete)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count, BOOL toTrash,
                    BOOL noUserInterface) PURE;
  STDMETHOD(Copy)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count, INSEDirectory* destination,
                  UINT flags, BOOL showAsMove) PURE;
  STDMETHOD(Move)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count, INSEDirectory* destination,
                  UINT flags) PURE;
  STDMETHOD(PlayAllMusic)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count) PURE;
  STDMETHOD(PlayAllVideo)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count) PURE;
  STDMETHOD(EmptyTrash)(HWND owner) PURE;
  STDMETHOD(Restore)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count) PURE;
};
// QueryInterface matches on this IID, so a change to the methods or their order needs a new one;
// otherwise callers built for the old table would call the wrong slot.
QM_DECLARE_IID(INSEOperation, "F5533507-FBA9-4EA6-AA87-5E305B50BB55");
inline constexpr const IID& IID_INSEOperation = win::iid_of<INSEOperation>();

// Flags of Copy and Move.
namespace nse_copy_flags {
// These are bits to be combined: modal with wait is 3. Without wait the call returns as soon as
// the job's thread has taken over.
constexpr UINT modal = 1;
constexpr UINT wait = 2;
constexpr UINT single_thread = 4;  // Copy only
}  // namespace nse_copy_flags

struct INSEOperationCB : IUnknown {
  STDMETHOD(AskReplace)(int kind, LPCWSTR itemName, LPCWSTR destinationName, BOOL* yes) PURE;
  STDMETHOD(AskOverwrite)(LPCWSTR itemName, LPCWSTR destinationFolderName, FILETIME sourceTime,
                          FILETIME destinationTime, BOOL* yes) PURE;
  STDMETHOD(AskRetry)(int operation, LPCWSTR itemName, LPCWSTR otherName, LPCWSTR errorText, BOOL* retry) PURE;
  STDMETHOD(ShowError)(LPCWSTR text) PURE;
  STDMETHOD(Notify)(int status, int operation, LPCWSTR path, LPCWSTR secondPath) PURE;
  // The restore job polls this before each item and treats a failed call as a failure of the whole
  // job.
  STDMETHOD(HasUserCancelled)(BOOL* cancelled) PURE;
  STDMETHOD(IsPaused)(BOOL* paused) PURE;
  STDMETHOD(SetCurrentItem)(LPCWSTR path, LPCWSTR destination) PURE;
  STDMETHOD(SetItemsProgress)(ULONGLONG done, ULONGLONG total) PURE;
  STDMETHOD(SetSizeProgress)(ULONGLONG done, ULONGLONG total) PURE;
  STDMETHOD(SetCachingProgress)(ULONGLONG done, ULONGLONG total) PURE;
  STDMETHOD(SetHashProgress)(ULONGLONG done, ULONGLONG total) PURE;
  STDMETHOD(GetOwnerWindow)(HWND* window) PURE;
  STDMETHOD(AskKey)(int operation, LPCWSTR itemName, LPCWSTR folderName, LPCWSTR errorText, LPWSTR* key) PURE;
  STDMETHOD(AskNewKey)(int operation, LPCWSTR itemName, LPCWSTR folderName, LPCWSTR errorText, LPWSTR* key) PURE;
  STDMETHOD(PauseTimer)() PURE;
  STDMETHOD(ResumeTimer)() PURE;
};
QM_DECLARE_IID(INSEOperationCB, "D9556694-CAA3-4F2C-BD3F-22A4AD6E7D69");
inline constexpr const IID& IID_INSEOperationCB = win::iid_of<INSEOperationCB>();

// The delete and copy/move jobs set folder, status and operations, then enable the filter, all
// before the client call. Afterwards they compare GetCount with the number of selected items to
// choose their result.
struct INSEOpCBNotificationFilter : IUnknown {
  STDMETHOD(AddStatus)(int status) PURE;
  STDMETHOD(AddOperation)(int operation) PURE;
  STDMETHOD(SetFolder)(LPCWSTR folder) PURE;
  STDMETHOD(GetCount)(int* count) PURE;
  STDMETHOD(Enable)(BOOL enable) PURE;
};
QM_DECLARE_IID(INSEOpCBNotificationFilter, "94B65FA2-FACE-4BA5-8726-824BCB0E8307");
inline constexpr const IID& IID_INSEOpCBNotificationFilter = win::iid_of<INSEOpCBNotificationFilter>();

// The progress kinds of the operation dialog.
namespace nse_progress_kind {
// The kind selects what is shown, not what is done: a Copy with showAsMove uses moving and still
// copies.
constexpr int copying = 1;
constexpr int moving = 2;
constexpr int deleting = 3;
constexpr int downloading = 4;
constexpr int uploading = 5;
constexpr int restoring = 6;
}  // namespace nse_progress_kind
