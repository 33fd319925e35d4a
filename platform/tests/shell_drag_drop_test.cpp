// Drags played from scripts against a recording source and target: the order of their calls, the
// keys and effects each sees, the answers of DoDragDrop, a drop handed to a worker thread, and the
// drag-image helper's records.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/windows.h"

namespace {

using calls = std::vector<std::string>;

// Logs each call as a line of text, so a test can compare the whole sequence in one go. The
// fixture holds the object as a plain member, so AddRef and Release give fixed numbers and nothing
// ever deletes it.
struct recording_source : IDropSource {
  calls seen;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IDropSource ? static_cast<IDropSource*>(this) : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // The usual source: Escape cancels, letting the left button go drops.
  STDMETHODIMP QueryContinueDrag(BOOL escape, DWORD keys) override {
    // Both values are logged as numbers: "continue 0 5" means no Escape, with MK_LBUTTON (1) and
    // MK_SHIFT (4) held.
    seen.push_back("continue " + std::to_string(escape) + " " + std::to_string(keys));
    // Escape is tested before the button, so a step with both Escape and a released button counts
    // as a cancel.
    if (escape) return DRAGDROP_S_CANCEL;
    return (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
  }
  STDMETHODIMP GiveFeedback(DWORD effect) override {
    seen.push_back("feedback " + std::to_string(effect));
    return DRAGDROP_S_USEDEFAULTCURSORS;
  }
};

// A target that moves with Shift and copies otherwise, or answers as told.
struct recording_target : IDropTarget {
  calls seen;
  // Starts at 1 for the fixture's own hold. A loop that pairs its AddRef and Release calls brings
  // it back to 1; reaching 0 would delete nothing.
  long refs = 1;
  DWORD over_answer = ~0u;  // ~0: by the keys
  DWORD drop_answer = ~0u;
  // Filled by Drop when hand_over is set. CoGetInterfaceAndReleaseStream uses the stream up, so it
  // can be read once only.
  IStream* handed = nullptr;  // the data object for the drop worker, when asked to hand it over
  bool hand_over = false;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IDropTarget ? static_cast<IDropTarget*>(this) : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // A told answer is returned without masking, so a test can name an effect the source never
  // allowed. Otherwise the keys choose: keys 5 with allowed 3 gives 3 & 2 = 2, a move, and keys 1
  // gives 3 & 1 = 1, a copy. If the wanted effect is not allowed the result is 0, no effect.
  DWORD choose(DWORD keys, DWORD allowed, DWORD answer) {
    if (answer != ~0u) return answer;
    return (keys & MK_SHIFT) ? (allowed & DROPEFFECT_MOVE) : (allowed & DROPEFFECT_COPY);
  }
  STDMETHODIMP DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
    // The effect is logged before it is overwritten, because on entry it holds what the source
    // allows and on return what the target chose. "enter 1 3 at 1" reads as keys 1, allowed
    // effects 3, x 1.
    seen.push_back("enter " + std::to_string(keys) + " " + std::to_string(*effect) + " at " + std::to_string(pt.x) +
                   (data ? "" : " no data"));
    *effect = choose(keys, *effect, over_answer);
    return S_OK;
  }
  STDMETHODIMP DragOver(DWORD keys, POINTL, DWORD* effect) override {
    seen.push_back("over " + std::to_string(keys) + " " + std::to_string(*effect));
    *effect = choose(keys, *effect, over_answer);
    return S_OK;
  }
  STDMETHODIMP DragLeave() override {
    seen.push_back("leave");
    return S_OK;
  }
  STDMETHODIMP Drop(IDataObject* data, DWORD keys, POINTL, DWORD* effect) override {
    seen.push_back("drop " + std::to_string(keys) + " " + std::to_string(*effect));
    *effect = choose(keys, *effect, drop_answer);
    if (hand_over) {
      // Marshalling happens inside the call, on the thread that owns the data object. The worker
      // must not use this raw pointer itself, as it belongs to another apartment.
      EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDataObject, data, &handed), S_OK);
    }
    return S_OK;
  }
};

class DragDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(SHCreateDataObject(nullptr, 0, nullptr, nullptr, IID_IDataObject, reinterpret_cast<void**>(&data_)), S_OK);
    FORMATETC drop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{TYMED_HGLOBAL, {win::shell::make_drop_files({L"C:\\dragged.txt"})}, nullptr};
    // TRUE gives the memory block to the data object once the call succeeds, so the test must not
    // free it.
    ASSERT_EQ(data_->SetData(&drop, &medium, TRUE), S_OK);
  }
  void TearDown() override {
    // The pointer is released by hand because its destructor runs only after TearDown, when the
    // apartment would already be closed.
    data_.Release();
    CoUninitialize();
  }
  // Only x can be set, since the recording target logs no other coordinate.
  win::shell::drag_step step(win::shell::drag_step::kind_t kind, IDropTarget* target, DWORD keys, LONG x = 0) {
    win::shell::drag_step s;
    s.kind = kind;
    s.target = target;
    s.keys = keys;
    s.pt = POINTL{x, 0};
    return s;
  }

  ATL::CComPtr<IDataObject> data_;
  recording_source source_;
  // gtest builds a new fixture for each test, so both logs start empty and the answers start at
  // "by the keys".
  recording_target target_;
};

using ds = win::shell::drag_step;
constexpr DWORD k_left = MK_LBUTTON;
// MK_LBUTTON is 1 and MK_SHIFT is 4, so this shows up as 5 in the logs.
constexpr DWORD k_shift = MK_LBUTTON | MK_SHIFT;
// Copy is 1 and move is 2, so the allowed effects show up as 3.
constexpr DWORD k_copy_move = DROPEFFECT_COPY | DROPEFFECT_MOVE;

TEST_F(DragDrop, EnterOverLeaveReenterAndDropGiveTheDocumentedOrder) {
  win::shell::set_drag_script({step(ds::move, &target_, k_left, 1), step(ds::move, &target_, k_shift, 2),
                               step(ds::move, nullptr, k_shift, 3), step(ds::move, &target_, k_shift, 4),
                               step(ds::drop, &target_, k_shift, 4)});
  // 99 is no answer the loop should give, so the check below fails if DoDragDrop leaves the
  // variable alone.
  DWORD effect = 99;
  EXPECT_EQ(DoDragDrop(data_, &source_, k_copy_move, &effect), DRAGDROP_S_DROP);
  EXPECT_EQ(effect, DROPEFFECT_MOVE) << "the source learns what the target did";
  // A move to a new target enters it, a second move over the same one becomes DragOver, and a move
  // to null makes the old target leave. The drop follows the second enter directly, with no
  // DragOver between them.
  EXPECT_EQ(target_.seen, (calls{"enter 1 3 at 1", "over 5 3", "leave", "enter 5 3 at 4", "drop 5 3"}))
      << "Drop sees the keys held while dragging and every allowed effect";
  // For each move the source is asked to continue first and then told the chosen effect: 1 for
  // copy, 2 for move, 0 over nothing. The drop step takes the left button out of the keys, 5 - 1 =
  // 4, which makes the source answer drop, and no feedback follows.
  EXPECT_EQ(source_.seen, (calls{"continue 0 1", "feedback 1", "continue 0 5", "feedback 2", "continue 0 5",
                                 "feedback 0", "continue 0 5", "feedback 2", "continue 0 4"}))
      << "the source sees the button let go";
  EXPECT_EQ(target_.refs, 1) << "the loop keeps no reference to the target";
}

TEST_F(DragDrop, EscapeCancelsWithALeaveAndNoEffect) {
  win::shell::set_drag_script({step(ds::move, &target_, k_left), step(ds::escape, &target_, k_left)});
  DWORD effect = 99;
  EXPECT_EQ(DoDragDrop(data_, &source_, k_copy_move, &effect), DRAGDROP_S_CANCEL);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  // The target was entered, so a cancel must still tell it the drag is over; it gets DragLeave and
  // no Drop.
  EXPECT_EQ(target_.seen, (calls{"enter 1 3 at 0", "leave"}));
  EXPECT_EQ(source_.seen.back(), "continue 1 1");

  // No script at all: the user pressed Escape before anything.
  source_.seen.clear();
  // The first call used up the script, so this one runs with none and must end by itself rather
  // than wait for steps.
  EXPECT_EQ(DoDragDrop(data_, &source_, k_copy_move, &effect), DRAGDROP_S_CANCEL);
  EXPECT_EQ(source_.seen, (calls{"continue 1 1"}));
}

// Each row is one way for a finished drop to do nothing. The third answers link (4), which shares
// no bit with the allowed 3, so the source must be told 0 instead of 4. In the second the target
// refuses while hovered, so letting go sends DragLeave and Drop is never called.
TEST_F(DragDrop, TargetsThatRefuseLeaveTheSourceWithNoEffect) {
  struct row {
    const char* what;
    DWORD over_answer;
    DWORD drop_answer;
    calls target_calls;
  };
  const row rows[] = {
      {"refused on drop", ~0u, DROPEFFECT_NONE, {"enter 1 3 at 0", "drop 1 3"}},
      {"refused while over it", DROPEFFECT_NONE, ~0u, {"enter 1 3 at 0", "leave"}},
      {"an effect that was not allowed", ~0u, DROPEFFECT_LINK, {"enter 1 3 at 0", "drop 1 3"}},
  };
  for (const auto& r : rows) {
    recording_target target;
    target.over_answer = r.over_answer;
    target.drop_answer = r.drop_answer;
    win::shell::set_drag_script({step(ds::move, &target, k_left), step(ds::drop, &target, k_left)});
    DWORD effect = 99;
    // The return value says only that the button was let go over something or nothing; whether
    // data moved is told by the effect alone.
    EXPECT_EQ(DoDragDrop(data_, &source_, k_copy_move, &effect), DRAGDROP_S_DROP) << r.what;
    EXPECT_EQ(effect, DROPEFFECT_NONE) << r.what;
    EXPECT_EQ(target.seen, r.target_calls) << r.what;
  }
  win::shell::set_drag_script({step(ds::move, nullptr, k_left), step(ds::drop, nullptr, k_left)});
  DWORD effect = 99;
  EXPECT_EQ(DoDragDrop(data_, &source_, k_copy_move, &effect), DRAGDROP_S_DROP) << "a drop over nothing";
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_EQ(DoDragDrop(nullptr, &source_, k_copy_move, &effect), E_INVALIDARG);
}

TEST_F(DragDrop, TheDropWorkerGetsTheDataObjectThroughAStream) {
  target_.hand_over = true;
  win::shell::set_drag_script({step(ds::move, &target_, k_left), step(ds::drop, &target_, k_left)});
  DWORD effect = 0;
  ASSERT_EQ(DoDragDrop(data_, &source_, k_copy_move, &effect), DRAGDROP_S_DROP);
  ASSERT_NE(target_.handed, nullptr);
  // Written by the worker and read after join, which is what orders the two accesses without a
  // lock.
  std::wstring path;
  std::thread worker([&] {
    // COM is set up per thread, so the worker opens its own apartment before it can unmarshal
    // anything.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IDataObject* data = nullptr;
    if (CoGetInterfaceAndReleaseStream(target_.handed, IID_IDataObject, reinterpret_cast<void**>(&data)) == S_OK) {
      FORMATETC drop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
      STGMEDIUM medium{};
      if (data->GetData(&drop, &medium) == S_OK) {
        wchar_t buffer[MAX_PATH];
        // DragQueryFileW returns the number of characters copied. On 0 the path stays empty and
        // the final comparison fails.
        if (DragQueryFileW(medium.hGlobal, 0, buffer, MAX_PATH)) path = buffer;
        // GetData makes the caller the owner of the medium, so it has to be released here.
        ReleaseStgMedium(&medium);
      }
      // The interface goes before CoUninitialize closes the apartment it was unmarshalled into.
      data->Release();
    }
    CoUninitialize();
  });
  worker.join();
  EXPECT_EQ(path, L"C:\\dragged.txt");
}

TEST_F(DragDrop, TheDragImageHelperRecordsImagesAndDropDescriptions) {
  // The records outlive a single test, so leftovers from an earlier one would break the exact list
  // compared at the end.
  win::shell::reset_drag_image_records();
  ATL::CComPtr<IDragSourceHelper> source_helper;
  ASSERT_EQ(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<IDragSourceHelper>(),
                             reinterpret_cast<void**>(&source_helper)),
            S_OK);
  ATL::CComPtr<IDragSourceHelper2> flags;
  ASSERT_EQ(source_helper->QueryInterface(&flags), S_OK);
  EXPECT_EQ(flags->SetFlags(DSH_ALLOWDROPDESCRIPTIONTEXT), S_OK);
  // A 32 by 16 image with the cursor at 4,5, no bitmap and no colour key; the size and offset are
  // what the record shows.
  SHDRAGIMAGE image{{32, 16}, {4, 5}, nullptr, 0};
  EXPECT_EQ(source_helper->InitializeFromBitmap(&image, data_), S_OK);

  DROPDESCRIPTION description{};
  description.type = DROPIMAGE_COPY;
  win::shell::set_utf16_field(description.szMessage, L"Copy to %1");
  win::shell::set_utf16_field(description.szInsert, L"Cloud");
  // A data object carries this format in global memory, so the struct is copied into a movable
  // block, which must be unlocked again before it is handed over.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof description);
  std::memcpy(GlobalLock(block), &description, sizeof description);
  GlobalUnlock(block);
  FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_DROPDESCRIPTION)), nullptr, DVASPECT_CONTENT,
                   -1, TYMED_HGLOBAL};
  STGMEDIUM medium{TYMED_HGLOBAL, {block}, nullptr};
  // As in SetUp, TRUE passes the block to the data object, so there is no GlobalFree.
  ASSERT_EQ(data_->SetData(&format, &medium, TRUE), S_OK);

  ATL::CComPtr<IDropTargetHelper> target_helper;
  ASSERT_EQ(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<IDropTargetHelper>(),
                             reinterpret_cast<void**>(&target_helper)),
            S_OK);
  POINT pt{1, 2};
  EXPECT_EQ(target_helper->DragEnter(nullptr, data_, &pt, DROPEFFECT_COPY), S_OK);
  EXPECT_EQ(target_helper->DragOver(&pt, DROPEFFECT_MOVE), S_OK);
  EXPECT_EQ(target_helper->Drop(data_, &pt, DROPEFFECT_MOVE), S_OK);
  // Each target call is followed by the description read from the data object. It stays at type 1
  // (copy) while the effect changes to 2 (move), so it does not follow the effect. DragOver takes
  // no data object, so the helper has to remember the one from DragEnter.
  EXPECT_EQ(win::shell::drag_image_records(),
            (calls{"source flags 1", "source bitmap 32x16 offset 4,5", "target enter 1", "description 1 Copy to %1|Cloud",
                   "target over 2", "description 1 Copy to %1|Cloud", "target drop 2",
                   "description 1 Copy to %1|Cloud"}));
}

}  // namespace
