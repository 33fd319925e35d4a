// The shell's progress dialog (CLSID_ProgressDialog): IProgressDialog, IActionProgressDialog,
// IActionProgress and IOleWindow over a real dialog that runs on a thread of its own, so it stays
// drivable while the caller's thread is busy.
#pragma once

#include "platform/com/unknown.h"
#include "platform/core/types.h"
#include "platform/ui/dialog/dialog.h"

constexpr DWORD PROGDLG_NORMAL = 0x00000000;
constexpr DWORD PROGDLG_MODAL = 0x00000001;
constexpr DWORD PROGDLG_AUTOTIME = 0x00000002;
constexpr DWORD PROGDLG_NOTIME = 0x00000004;
constexpr DWORD PROGDLG_NOMINIMIZE = 0x00000008;
constexpr DWORD PROGDLG_NOPROGRESSBAR = 0x00000010;
constexpr DWORD PROGDLG_MARQUEEPROGRESS = 0x00000020;
constexpr DWORD PROGDLG_NOCANCEL = 0x00000040;
constexpr DWORD PDTIMER_RESET = 0x00000001;
constexpr DWORD PDTIMER_PAUSE = 0x00000002;
constexpr DWORD PDTIMER_RESUME = 0x00000003;

using SPINITF = DWORD;
constexpr SPINITF SPINITF_NORMAL = 0x00000000;
constexpr SPINITF SPINITF_MODAL = 0x00000001;
constexpr SPINITF SPINITF_NOMINIMIZE = 0x00000008;
using SPBEGINF = DWORD;
constexpr SPBEGINF SPBEGINF_NORMAL = 0x00000000;
constexpr SPBEGINF SPBEGINF_AUTOTIME = 0x00000002;
constexpr SPBEGINF SPBEGINF_NOPROGRESSBAR = 0x00000010;
constexpr SPBEGINF SPBEGINF_MARQUEEPROGRESS = 0x00000020;
constexpr SPBEGINF SPBEGINF_NOCANCELBUTTON = 0x00000040;
using SPACTION = int;
// The actions whose animation the dialog may show; the layer's dialog shows none and keeps the value.
constexpr SPACTION SPACTION_NONE = 0;
constexpr SPACTION SPACTION_MOVING = 1;
constexpr SPACTION SPACTION_COPYING = 2;
constexpr SPACTION SPACTION_DOWNLOADING = 5;
constexpr SPACTION SPACTION_UPLOADING = 8;
constexpr SPACTION SPACTION_DELETING = 10;
using SPTEXT = int;
constexpr SPTEXT SPTEXT_ACTIONDESCRIPTION = 1;
constexpr SPTEXT SPTEXT_ACTIONDETAIL = 2;

struct IOleWindow : IUnknown {
  STDMETHOD(GetWindow)(HWND* phwnd) PURE;
  STDMETHOD(ContextSensitiveHelp)(BOOL fEnterMode) PURE;
};
QM_DECLARE_IID(IOleWindow, "00000114-0000-0000-C000-000000000046");

struct IProgressDialog : IUnknown {
  STDMETHOD(StartProgressDialog)(HWND hwndParent, IUnknown* punkEnableModless, DWORD dwFlags, LPCVOID pvResevered) PURE;
  STDMETHOD(StopProgressDialog)() PURE;
  STDMETHOD(SetTitle)(PCWSTR pwzTitle) PURE;
  STDMETHOD(SetAnimation)(HINSTANCE hInstAnimation, UINT idAnimation) PURE;
  STDMETHOD_(BOOL, HasUserCancelled)() PURE;
  STDMETHOD(SetProgress)(DWORD dwCompleted, DWORD dwTotal) PURE;
  STDMETHOD(SetProgress64)(ULONGLONG ullCompleted, ULONGLONG ullTotal) PURE;
  STDMETHOD(SetLine)(DWORD dwLineNum, PCWSTR pwzString, BOOL fCompactPath, LPCVOID pvResevered) PURE;
  STDMETHOD(SetCancelMsg)(PCWSTR pwzCancelMsg, LPCVOID pvResevered) PURE;
  STDMETHOD(Timer)(DWORD dwTimerAction, LPCVOID pvResevered) PURE;
};
QM_DECLARE_IID(IProgressDialog, "EBBC7C04-315E-11D2-B62F-006097DF5BD4");

struct IActionProgressDialog : IUnknown {
  STDMETHOD(Initialize)(SPINITF flags, LPCWSTR pszTitle, LPCWSTR pszCancel) PURE;
  STDMETHOD(Stop)() PURE;
};
QM_DECLARE_IID(IActionProgressDialog, "49FF1172-EADC-446D-9285-156453A6431C");

struct IActionProgress : IUnknown {
  STDMETHOD(Begin)(SPACTION action, SPBEGINF flags) PURE;
  STDMETHOD(UpdateProgress)(ULONGLONG ulCompleted, ULONGLONG ulTotal) PURE;
  STDMETHOD(UpdateText)(SPTEXT sptext, LPCWSTR pszText, BOOL fMayCompact) PURE;
  STDMETHOD(QueryCancel)(BOOL* pfCancelled) PURE;
  STDMETHOD(ResetCancel)() PURE;
  STDMETHOD(End)() PURE;
};
QM_DECLARE_IID(IActionProgress, "49FF1173-EADC-446D-9285-156453A6431C");

inline constexpr CLSID CLSID_ProgressDialog = win::guid_from_text("F8383852-FCD3-11D1-A6B9-006097DF5BD4");

// The dialog's controls, for the driver: three text lines, the bar, the time line and Cancel.
constexpr int IDC_PROGRESS_LINE1 = 0x3001;
constexpr int IDC_PROGRESS_LINE2 = 0x3002;
constexpr int IDC_PROGRESS_LINE3 = 0x3003;
constexpr int IDC_PROGRESS_BAR = 0x3004;

namespace win::shell {

// How a line is cut to its width when the caller allows compacting a path. The layer's own cuts it
// with DrawTextW's DT_PATH_ELLIPSIS in the dialog font; with none set the line keeps its text.
using path_compactor = std::wstring (*)(const std::wstring& text, int width_pixels);
void set_path_compactor(path_compactor compactor);

}  // namespace win::shell

namespace win::com::detail {

HRESULT create_progress_dialog(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace win::com::detail
