// Drag and drop: DoDragDrop playing a script of the user's moves through IDropSource and the
// targets' IDropTarget, the asynchronous-operation interface of data objects, and the drag-image
// helper (CLSID_DragDropHelper), which records what it is shown.
#pragma once

#include <string>
#include <vector>

#include "platform/shell/bind_context.h"
#include "platform/shell/transfer_formats.h"
#include "platform/ui/core/ui_types.h"

struct HBITMAP__;

constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;
constexpr HRESULT DRAGDROP_E_NOTREGISTERED = static_cast<HRESULT>(0x80040100);
constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101);
constexpr HRESULT DRAGDROP_E_INVALIDHWND = static_cast<HRESULT>(0x80040102);

// The Alt key in a drag's key state (the mouse buttons, Shift and Control have their MK_ values).
constexpr DWORD MK_ALT = 0x0020;

struct IDropSource : IUnknown {
  // DRAGDROP_S_DROP to drop, DRAGDROP_S_CANCEL to give up, S_OK to go on.
  STDMETHOD(QueryContinueDrag)(BOOL fEscapePressed, DWORD grfKeyState) PURE;
  STDMETHOD(GiveFeedback)(DWORD dwEffect) PURE;
};
QM_DECLARE_IID(IDropSource, "00000121-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IDropSource = win::iid_of<IDropSource>();

// A data object whose drop may finish after Drop has returned: the target calls StartOperation
// before the work and EndOperation with its result after it.
struct IAsyncOperation : IUnknown {
  STDMETHOD(SetAsyncMode)(BOOL fDoOpAsync) PURE;
  STDMETHOD(GetAsyncMode)(BOOL* pfIsOpAsync) PURE;
  STDMETHOD(StartOperation)(IBindCtx* pbcReserved) PURE;
  STDMETHOD(InOperation)(BOOL* pfInAsyncOp) PURE;
  STDMETHOD(EndOperation)(HRESULT hResult, IBindCtx* pbcReserved, DWORD dwEffects) PURE;
};
QM_DECLARE_IID(IAsyncOperation, "3D8B0590-F691-11d2-8EA9-006097DF5BD4");
using IDataObjectAsyncCapability = IAsyncOperation;

// Plays the calling thread's drag script (win::shell::set_drag_script) as the user's moves. Each
// step first asks the source QueryContinueDrag with the step's Escape and its keys without the
// mouse buttons when the step lets the button go; DRAGDROP_S_CANCEL ends with DragLeave of the
// target under the cursor, DRAGDROP_S_DROP with that target's Drop (the step's keys as they were
// while dragging, the allowed effects in, the target's choice out, limited to the allowed ones).
// S_OK moves: a new target gets DragEnter (the old one DragLeave), the same one DragOver, and the
// source GiveFeedback with the effect. Answers DRAGDROP_S_DROP or DRAGDROP_S_CANCEL with
// *pdwEffect, DROPEFFECT_NONE for a cancel or a drop over no target; a target whose last answer
// was DROPEFFECT_NONE gets DragLeave instead of Drop (DRAGDROP_S_DROP, DROPEFFECT_NONE); a
// failing Drop's HRESULT. A script that ends with the button down is a cancel.
// Without a script the user presses Escape at once. E_INVALIDARG for a null argument.
HRESULT DoDragDrop(IDataObject* pDataObj, IDropSource* pDropSource, DWORD dwOKEffects, DWORD* pdwEffect);

// Drop targets of windows, which a script may name by window. RegisterDragDrop holds a reference
// until RevokeDragDrop; DRAGDROP_E_INVALIDHWND for no window, DRAGDROP_E_ALREADYREGISTERED for a
// second registration, DRAGDROP_E_NOTREGISTERED for revoking none.
HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* pDropTarget);
HRESULT RevokeDragDrop(HWND hwnd);

// The drag image a source gives the helper.
struct SHDRAGIMAGE {
  SIZE sizeDragImage;
  POINT ptOffset;
  HBITMAP__* hbmpDragImage;
  COLORREF crColorKey;
};

struct IDragSourceHelper : IUnknown {
  // Takes the bitmap (the helper deletes it).
  STDMETHOD(InitializeFromBitmap)(SHDRAGIMAGE* pshdi, IDataObject* pDataObject) PURE;
  STDMETHOD(InitializeFromWindow)(HWND hwnd, POINT* ppt, IDataObject* pDataObject) PURE;
};
QM_DECLARE_IID(IDragSourceHelper, "DE5BF786-477A-11D2-839D-00C04FD918D0");

constexpr DWORD DSH_ALLOWDROPDESCRIPTIONTEXT = 0x0001;
struct IDragSourceHelper2 : IDragSourceHelper {
  STDMETHOD(SetFlags)(DWORD dwFlags) PURE;
};
QM_DECLARE_IID(IDragSourceHelper2, "83E07D0D-0C5F-4163-BF1A-60B274051E40");

struct IDropTargetHelper : IUnknown {
  STDMETHOD(DragEnter)(HWND hwndTarget, IDataObject* pDataObject, POINT* ppt, DWORD dwEffect) PURE;
  STDMETHOD(DragLeave)() PURE;
  STDMETHOD(DragOver)(POINT* ppt, DWORD dwEffect) PURE;
  STDMETHOD(Drop)(IDataObject* pDataObject, POINT* ppt, DWORD dwEffect) PURE;
  STDMETHOD(Show)(BOOL fShow) PURE;
};
QM_DECLARE_IID(IDropTargetHelper, "4657278B-411B-11D2-839A-00C04FD918D0");

inline constexpr CLSID CLSID_DragDropHelper = win::guid_from_text("4657278A-411B-11D2-839A-00C04FD918D0");

namespace win::shell {

// One move of the user's drag. The target is the drop target under the cursor after the move (null:
// none; a window registered with RegisterDragDrop may be named instead).
struct drag_step {
  enum kind_t { move, drop, escape } kind = move;
  IDropTarget* target = nullptr;
  HWND window = nullptr;
  DWORD keys = 0x0001;  // MK_LBUTTON
  POINTL pt{0, 0};
};

// The script the calling thread's next DoDragDrop plays (the script holds no references: its
// targets must outlive the drag).
void set_drag_script(std::vector<drag_step> steps);

// What the drag-image helpers of the process were shown, one line each ("source bitmap 32x16
// offset 4,5", "source window", "source flags 1", "target enter 1", "target over 2", "target leave",
// "target drop 2", "target show 0", and "description <type> <message>|<insert>" after each target
// call when the data object holds a "DropDescription").
std::vector<std::string> drag_image_records();
void reset_drag_image_records();

namespace detail {
HRESULT create_drag_drop_helper(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace detail

}  // namespace win::shell
