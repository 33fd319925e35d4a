// The drag loop played from a script, the drop targets of windows, and the recording drag-image
// helper.
#include "platform/shell/drag_drop.h"

#include <map>
#include <mutex>

#include "platform/atl/atlbase.h"
#include "platform/shell/association_object.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/session/session.h"

namespace {

// The mouse buttons of a key state (MK_LBUTTON, MK_RBUTTON, MK_MBUTTON).
constexpr DWORD k_buttons = 0x0001 | 0x0002 | 0x0010;

// Per thread, so a script set on one thread is not seen by a drag on another.
thread_local std::vector<win::shell::drag_step> t_script;

std::mutex g_targets_lock;
// Each entry owns one reference, added by RegisterDragDrop and given back by RevokeDragDrop; the
// map itself counts nothing.
std::map<HWND, IDropTarget*> g_targets;

std::mutex g_records_lock;
std::vector<std::string> g_records;

void record(std::string line) {
  std::lock_guard<std::mutex> hold(g_records_lock);
  g_records.push_back(std::move(line));
}

// A target named in the step wins over its window; a window without a registration counts as no
// target. The pointer comes back without an added reference, so move_to keeps it in current_.
IDropTarget* target_of(const win::shell::drag_step& step) {
  if (step.target || !step.window) return step.target;
  std::lock_guard<std::mutex> hold(g_targets_lock);
  auto it = g_targets.find(step.window);
  return it == g_targets.end() ? nullptr : it->second;
}

// The drag as the source and targets see it.
class drag {
 public:
  drag(IDataObject* data, IDropSource* source, DWORD allowed) : data_(data), source_(source), allowed_(allowed) {}

  HRESULT play(const std::vector<win::shell::drag_step>& steps, DWORD* effect) {
    *effect = DROPEFFECT_NONE;
    // The step's kind only shapes the question; the source's answer decides. A drop or escape step
    // answered with S_OK is played as a move.
    for (const auto& step : steps) {
      const bool escape = step.kind == win::shell::drag_step::escape;
      // A drop step with keys 0x0009 asks with 0x0008: the left button is gone, the other bit
      // stays. The step itself is unchanged, so Drop still gets 0x0009.
      const DWORD asked_keys = step.kind == win::shell::drag_step::drop ? step.keys & ~k_buttons : step.keys;
      const HRESULT answer = source_->QueryContinueDrag(escape ? TRUE : FALSE, asked_keys);
      if (answer == DRAGDROP_S_CANCEL) return cancel();
      if (answer == DRAGDROP_S_DROP) return drop(step, effect);
      // The target under the cursor is still left, but the source's own error is returned instead
      // of the cancel code.
      if (FAILED(answer)) {
        cancel();
        return answer;
      }
      move(step);
    }
    // The script ran out with the button still down: the user lets go where the cursor is.
    return cancel();
  }

 private:
  HRESULT cancel() {
    if (current_) current_->DragLeave();
    current_.Release();
    return DRAGDROP_S_CANCEL;
  }

  HRESULT drop(const win::shell::drag_step& step, DWORD* effect) {
    // A drop step may name a target that no earlier step moved to; it must get DragEnter before
    // Drop, which also renews last_effect_. Over the same target nothing is sent, and the effect
    // of the last move counts.
    if (target_of(step) != current_) move_to(step);
    if (!current_) return DRAGDROP_S_DROP;
    if (last_effect_ == DROPEFFECT_NONE) {
      // The target refused what is dragged: it is left, not dropped on.
      cancel();
      return DRAGDROP_S_DROP;
    }
    // In and out value: the target sees the allowed effects and overwrites them with its choice.
    // With 1 allowed and 3 chosen, the caller gets 3 & 1 = 1.
    DWORD chosen = allowed_;
    // The local pointer keeps the target alive through the call while current_ is already empty,
    // since a drop ends the hover without DragLeave.
    ATL::CComPtr<IDropTarget> target = current_;
    current_.Release();
    const HRESULT hr = target->Drop(data_, step.keys, step.pt, &chosen);
    // The effect stays DROPEFFECT_NONE, as play set it at the start.
    if (FAILED(hr)) return hr;
    *effect = chosen & allowed_;
    return DRAGDROP_S_DROP;
  }

  // Enters, leaves or moves over the step's target; the effect is what the target allows now.
  void move_to(const win::shell::drag_step& step) {
    IDropTarget* target = target_of(step);
    if (target != current_) {
      // The old target is left before the new one is entered, so no two targets are hovered at
      // once.
      if (current_) current_->DragLeave();
      current_ = target;
      if (target) {
        DWORD effect = allowed_;
        // A target that fails DragEnter is not kept as current: it gets no DragLeave, and a later
        // step over it tries DragEnter again.
        if (FAILED(target->DragEnter(data_, step.keys, step.pt, &effect))) {
          current_.Release();
          effect = DROPEFFECT_NONE;
        }
        last_effect_ = effect & allowed_;
      } else {
        last_effect_ = DROPEFFECT_NONE;
      }
    } else if (current_) {
      DWORD effect = allowed_;
      // A failing DragOver keeps the target current but clears the effect, so a drop right after
      // it becomes a DragLeave.
      last_effect_ = SUCCEEDED(current_->DragOver(step.keys, step.pt, &effect)) ? effect & allowed_ : DROPEFFECT_NONE;
    }
  }

  void move(const win::shell::drag_step& step) {
    move_to(step);
    source_->GiveFeedback(last_effect_);
  }

  // Borrowed from the caller of DoDragDrop, whose stack frame holds this object; no reference is
  // added.
  IDataObject* data_;
  IDropSource* source_;
  DWORD allowed_;
  ATL::CComPtr<IDropTarget> current_;
  DWORD last_effect_ = DROPEFFECT_NONE;
};

// Gives an empty string when there is no object, no such format or a block too small, and tell
// then records no description line.
std::string description_of(IDataObject* data) {
  if (!data) return {};
  FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_DROPDESCRIPTION)), nullptr,
                   DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (data->GetData(&format, &medium) != S_OK) return {};
  std::string line;
  // The size check keeps the copy below from reading past a shorter block.
  if (medium.tymed == TYMED_HGLOBAL && GlobalSize(medium.hGlobal) >= sizeof(DROPDESCRIPTION)) {
    DROPDESCRIPTION description;
    std::memcpy(&description, GlobalLock(medium.hGlobal), sizeof description);
    GlobalUnlock(medium.hGlobal);
    line = "description " + std::to_string(static_cast<int>(description.type)) + " " +
           win::wide_to_utf8(win::shell::utf16_field(description.szMessage)) + "|" +
           win::wide_to_utf8(win::shell::utf16_field(description.szInsert));
  }
  // Needed for whatever medium GetData delivered, also one the check above turned down.
  ReleaseStgMedium(&medium);
  return line;
}

// The drag-image helper: it draws nothing here, it tells the test what it was given.
class drag_drop_helper final
    : public win::shell::detail::association_object<IDragSourceHelper2, IDropTargetHelper> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // IDragSourceHelper is only a base of the listed IDragSourceHelper2, so its id is answered
    // here; other ids go to the base class.
    if (ppv && riid == win::iid_of<IDragSourceHelper>()) {
      *ppv = static_cast<IDragSourceHelper*>(static_cast<IDragSourceHelper2*>(this));
      AddRef();
      return S_OK;
    }
    return association_object::QueryInterface(riid, ppv);
  }
  STDMETHODIMP InitializeFromBitmap(SHDRAGIMAGE* image, IDataObject* data) override {
    if (!image || !data) return E_INVALIDARG;
    record("source bitmap " + std::to_string(image->sizeDragImage.cx) + "x" + std::to_string(image->sizeDragImage.cy) +
           " offset " + std::to_string(image->ptOffset.x) + "," + std::to_string(image->ptOffset.y));
    // Ownership of the bitmap passes only on this path; after E_INVALIDARG the caller still has
    // it.
    if (image->hbmpDragImage) DeleteObject(reinterpret_cast<HGDIOBJ>(image->hbmpDragImage));
    data_ = data;
    return S_OK;
  }
  STDMETHODIMP InitializeFromWindow(HWND, POINT*, IDataObject* data) override {
    if (!data) return E_INVALIDARG;
    record("source window");
    data_ = data;
    return S_OK;
  }
  STDMETHODIMP SetFlags(DWORD flags) override {
    record("source flags " + std::to_string(flags));
    return S_OK;
  }
  STDMETHODIMP DragEnter(HWND, IDataObject* data, POINT*, DWORD effect) override {
    data_ = data;
    return tell("target enter " + std::to_string(effect));
  }
  STDMETHODIMP DragLeave() override {
    // Told before the release, because tell reads the description from data_.
    HRESULT hr = tell("target leave");
    data_.Release();
    return hr;
  }
  STDMETHODIMP DragOver(POINT*, DWORD effect) override { return tell("target over " + std::to_string(effect)); }
  STDMETHODIMP Drop(IDataObject* data, POINT*, DWORD effect) override {
    // With a null argument the object from DragEnter stays in use for the description.
    if (data) data_ = data;
    HRESULT hr = tell("target drop " + std::to_string(effect));
    data_.Release();
    return hr;
  }
  STDMETHODIMP Show(BOOL show) override { return tell(std::string("target show ") + (show ? "1" : "0")); }

 private:
  HRESULT tell(std::string line) {
    record(std::move(line));
    std::string description = description_of(data_);
    if (!description.empty()) record(std::move(description));
    return S_OK;
  }
  ATL::CComPtr<IDataObject> data_;
};

}  // namespace

HRESULT DoDragDrop(IDataObject* pDataObj, IDropSource* pDropSource, DWORD dwOKEffects, DWORD* pdwEffect) {
  if (!pDataObj || !pDropSource || !pdwEffect) return E_INVALIDARG;
  // Taken out before playing, so a script serves one drag, and a callback may set the next one
  // without disturbing this loop.
  std::vector<win::shell::drag_step> steps = std::move(t_script);
  t_script.clear();
  // The source is still asked; if it answers S_OK to the Escape, the script runs out and the
  // result is a cancel all the same.
  if (steps.empty()) steps.push_back(win::shell::drag_step{win::shell::drag_step::escape});
  drag playing(pDataObj, pDropSource, dwOKEffects);
  return playing.play(steps, pdwEffect);
}

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* pDropTarget) {
  if (!pDropTarget) return E_INVALIDARG;
  if (!hwnd || !IsWindow(hwnd)) return DRAGDROP_E_INVALIDHWND;
  std::lock_guard<std::mutex> hold(g_targets_lock);
  // Checked before AddRef, so a refused second registration leaves the first in place and no
  // reference behind.
  if (g_targets.count(hwnd)) return DRAGDROP_E_ALREADYREGISTERED;
  pDropTarget->AddRef();
  g_targets[hwnd] = pDropTarget;
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
  IDropTarget* target = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_targets_lock);
    auto it = g_targets.find(hwnd);
    if (it == g_targets.end()) return hwnd ? DRAGDROP_E_NOTREGISTERED : DRAGDROP_E_INVALIDHWND;
    target = it->second;
    g_targets.erase(it);
  }
  // Outside the lock: the last Release can run the target's destructor, which would deadlock on
  // this non-recursive mutex if it registered or revoked a window.
  target->Release();
  return S_OK;
}

namespace win::shell {

// Replaces a script not yet played; an empty one brings back the immediate Escape.
void set_drag_script(std::vector<drag_step> steps) { t_script = std::move(steps); }

std::vector<std::string> drag_image_records() {
  std::lock_guard<std::mutex> hold(g_records_lock);
  return g_records;
}

void reset_drag_image_records() {
  std::lock_guard<std::mutex> hold(g_records_lock);
  g_records.clear();
}

namespace detail {

HRESULT create_drag_drop_helper(IUnknown*, REFIID riid, void** ppv) {
  auto* helper = new (std::nothrow) drag_drop_helper;
  if (!helper) return E_OUTOFMEMORY;
  HRESULT hr = helper->QueryInterface(riid, ppv);
  // Gives back the creation reference: after success the caller's reference remains, after a
  // failed QueryInterface the helper is destroyed.
  helper->Release();
  return hr;
}

}  // namespace detail

}  // namespace win::shell
