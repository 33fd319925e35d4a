// The shell utilities' progress dialogs as their callers see them: the operation dialog
// (IShellUtilsProgressDialog) and the simple dialog (IShellUtilsSimpleProgressDialog).
// The order of the methods is the interface: never reorder them.
#pragma once

#include "platform/com/unknown.h"

struct IShellUtilsSimpleProgressDialog : IUnknown {
  // Shows the dialog owned by the window; modeless when `modal` is FALSE.
  STDMETHOD(Start)(HWND owner, BOOL modal) PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(SetProgress)(ULONGLONG done, ULONGLONG total) PURE;
  STDMETHOD(SetTitle)(LPCWSTR title) PURE;
  // Line 1 to 3; a compacted line shortens a long path to fit.
  STDMETHOD(SetLine)(DWORD line, LPCWSTR text, BOOL compact_path) PURE;
  STDMETHOD(HasUserCancelled)(BOOL* cancelled) PURE;
  STDMETHOD(GetWindow)(HWND* window) PURE;
};
QM_DECLARE_IID(IShellUtilsSimpleProgressDialog, "15E1182D-CAC6-456F-B47D-CA1825757DE2");

// The operation dialog: title, animation and lines chosen by the kind of operation (1 copy, 2 move,
// 3 delete, 4 download, 5 upload, 6 restore); the bar runs as a marquee until progress starts.
struct IShellUtilsProgressDialog : IUnknown {
  STDMETHOD(Start)(HWND owner, BOOL modal, int operation) PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(SetSizeProgress)(ULONGLONG bytes_done, ULONGLONG bytes_total) PURE;
  STDMETHOD(SetItemsProgress)(ULONGLONG items_done, ULONGLONG items_total) PURE;
  // The pair the bar shows for the kind; either pointer may be null.
  STDMETHOD(GetProgress)(ULONGLONG* done, ULONGLONG* total) PURE;
  STDMETHOD(SetCurrentItem)(LPCWSTR item, LPCWSTR location) PURE;
  STDMETHOD(SetDestination)(LPCWSTR folder, LPCWSTR name) PURE;
  STDMETHOD(QueryCancel)(BOOL* cancelled) PURE;
  STDMETHOD(IsPaused)(BOOL* paused) PURE;
  STDMETHOD(PauseTimer)() PURE;
  STDMETHOD(ResumeTimer)() PURE;
  STDMETHOD(GetWindow)(HWND* window) PURE;
  STDMETHOD(SetDescription)(LPCWSTR text) PURE;
  STDMETHOD(Initialize)() PURE;
};
QM_DECLARE_IID(IShellUtilsProgressDialog, "FDD4422A-65D5-47F7-A21A-78B1BEFAD8EB");
