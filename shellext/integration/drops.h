// Dragging into and out of cloud folders: the drag source of cloud items, the drop target of a
// folder (acceptance, the effect under the cursor, the drop description) and the worker thread
// that turns a drop into a copy, move or delete operation.
#pragma once

#include "platform/atl/atlcom.h"
#include "platform/shell/drag_drop.h"
#include "shellext/namespace/item_model.h"

class CDropSourceImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IDropSource {
 public:
  BEGIN_COM_MAP(CDropSourceImpl)
  COM_INTERFACE_ENTRY(IDropSource)
  END_COM_MAP()

  // A new source, answering riid.
  static HRESULT Create(REFIID riid, void** ppv);

  STDMETHOD(QueryContinueDrag)(BOOL escapePressed, DWORD keyState) override;
  STDMETHOD(GiveFeedback)(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

namespace nse {

// What decides the effect of a drag over a folder.
struct drop_facts {
  bool accepted = false;
  bool targetFlagsKnown = false;  // the target's folder flags could be had
  DWORD targetFlags = 0;
  bool fromCloud = false;  // the data carries the extension's own items
  DWORD sourceFlags = 0;   // the folder flags those items came with
};

// The effect a drop would have: DROPEFFECT_COPY, DROPEFFECT_MOVE or DROPEFFECT_NONE.
DWORD ChooseDropEffect(const drop_facts& facts, DWORD keyState, DWORD allowed);
// Whether the folder flags are those of the cloud Trash.
bool IsTrashFolder(DWORD flags);
// Whether the data carries the extension's own items; their folder's flags when it does.
bool IsOwnData(IDataObject* data, DWORD* sourceFlags);
// The operation flags of a drop's copy or move: modal only for a synchronous drop, always waited
// for, and single-threaded when the source's parsing name is that of a portable device.
UINT DropOperationFlags(BOOL synchronous, const wchar_t* sourceParsingName);

}  // namespace nse

class CDropTargetImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IDropTarget {
 public:
  BEGIN_COM_MAP(CDropTargetImpl)
  COM_INTERFACE_ENTRY(IDropTarget)
  END_COM_MAP()

  virtual ~CDropTargetImpl();
  // A new target over the folder, answering riid; fails with the drag-image service's failure.
  static HRESULT Create(HWND owner, INSEDirectory* folder, REFIID riid, void** ppv);

  STDMETHOD(DragEnter)(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;
  STDMETHOD(DragOver)(DWORD keyState, POINTL point, DWORD* effect) override;
  STDMETHOD(DragLeave)() override;
  STDMETHOD(Drop)(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;

  // The drop worker's body: the job record is its parameter, which it frees.
  static DWORD DoDropThread(void* parameter);

 private:
  // The acceptance test of a drag entering with this data: sets `accepted`.
  HRESULT TestAcceptance(IDataObject* data);
  // Whether the data's items come from the target folder itself; false when either list is missing.
  bool FromTargetFolder(IDataObject* data);
  DWORD ChosenEffect(IDataObject* data, DWORD keyState, DWORD allowed);
  HRESULT SetDropDescription(IDataObject* data, DWORD effect);

  IDataObject* currentData = nullptr;
  IDropTargetHelper* dragImage = nullptr;
  INSEDirectory* folder = nullptr;
  HWND owner = nullptr;
  BOOL accepted = FALSE;
};
