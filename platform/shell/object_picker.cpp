// The scripted object picker: its settings, the script's answers and the selection list built in
// one global block.
#include "platform/shell/object_picker.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "platform/core/errors.h"
#include "platform/core/memory.h"
#include "platform/shell/association_object.h"
#include "platform/ui/session/session.h"

namespace {

// Plays the directory object picker from a script: answers queued ahead of time stand in for the
// user, and each completed showing is recorded. A picker object holds only its own settings; the
// answers and records are shared by the whole process and touched under this one lock.
// InvokeDialog takes the oldest answer, packs its items into a global block, puts that block in a
// shell data object and then adds the record. Initialize has to succeed first.
std::mutex& script_lock() {
  static std::mutex m;
  return m;
}
std::deque<win::shell::object_picker_answer>& answers() {
  static std::deque<win::shell::object_picker_answer> a;
  return a;
}
std::vector<win::shell::object_picker_record>& records() {
  static std::vector<win::shell::object_picker_record> r;
  return r;
}

// The list and its texts in one movable block: the items' pointers point into the block.
HGLOBAL selection_block(const std::vector<win::shell::picked_object>& items) {
  // With no items the block still has room for one DS_SELECTION, the array length the struct
  // declares. The texts start right after the last entry.
  const std::size_t head = offsetof(DS_SELECTION_LIST, aDsSelection) + sizeof(DS_SELECTION) * std::max<std::size_t>(items.size(), 1);
  std::size_t texts = 0;
  // The 4 is one terminator for each of an item's texts. Lengths 3, 10, 4 and 0 give 17 + 4 = 21
  // characters, so 42 bytes after the head.
  for (const auto& item : items) texts += item.name.size() + item.path.size() + item.class_name.size() + item.upn.size() + 4;
  // Zeroed memory matters: cFetchedAttributes, pvarFetchedAttributes and flScopeType are not
  // written below and stay 0 or null.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, head + texts * sizeof(wchar_t));
  if (!block) return nullptr;
  auto* base = static_cast<BYTE*>(GlobalLock(block));
  auto* list = reinterpret_cast<DS_SELECTION_LIST*>(base);
  list->cItems = static_cast<ULONG>(items.size());
  auto* text = reinterpret_cast<wchar_t*>(base + head);
  // Copies one text to the write position, ends it, moves on past the terminator and returns where
  // the text began. An empty text yields a pointer to a lone terminator, not null.
  auto put = [&](const std::wstring& value) {
    PWSTR at = text;
    value.copy(text, value.size());
    text[value.size()] = L'\0';
    text += value.size() + 1;
    return at;
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    DS_SELECTION& s = list->aDsSelection[i];
    s.pwzName = put(items[i].name);
    s.pwzADsPath = put(items[i].path);
    s.pwzClass = put(items[i].class_name);
    s.pwzUPN = put(items[i].upn);
  }
  GlobalUnlock(block);
  return block;
}

class object_picker final : public win::shell::detail::association_object<IDsObjectPicker> {
 public:

  STDMETHODIMP Initialize(PDSOP_INIT_INFO info) override {
    if (!info || info->cbSize < sizeof(DSOP_INIT_INFO) || info->cDsScopeInfos == 0 || !info->aDsScopeInfos)
      return E_INVALIDARG;
    std::vector<DSOP_SCOPE_INIT_INFO> scopes;
    for (ULONG i = 0; i < info->cDsScopeInfos; ++i) {
      DSOP_SCOPE_INIT_INFO scope = info->aDsScopeInfos[i];
      // The size must match exactly because the array is stepped by this struct's size; another
      // size would put the second scope at the wrong offset.
      if (scope.cbSize != sizeof(DSOP_SCOPE_INIT_INFO)) return E_INVALIDARG;
      // These strings belong to the caller, while the scopes live on in this object and in the
      // records, so the pointers are not kept.
      scope.pwzDcName = scope.pwzADsPath = nullptr;
      scopes.push_back(scope);
    }
    // Stored only after every scope has passed, so a refused call leaves the earlier settings in
    // force.
    scopes_ = std::move(scopes);
    options_ = info->flOptions;
    initialized_ = true;
    return S_OK;
  }

  STDMETHODIMP InvokeDialog(HWND hwndParent, IDataObject** ppdoSelections) override {
    if (!ppdoSelections) return E_POINTER;
    *ppdoSelections = nullptr;
    // A call refused here or for a null pointer uses up no answer and leaves no record.
    if (!initialized_) return E_UNEXPECTED;
    win::shell::object_picker_record record;
    record.owner = hwndParent;
    record.options = options_;
    record.scopes = scopes_;
    win::shell::object_picker_answer answer{true, {}};
    {
      // The lock covers just the queue; the data object is built without it.
      std::lock_guard guard(script_lock());
      if (!answers().empty()) {
        answer = std::move(answers().front());
        answers().pop_front();
      }
    }
    // A single-choice picker keeps the first item of a longer answer. An answer with no items that
    // isn't cancelled still gives S_OK, with a list whose cItems is 0.
    if (!answer.cancel && !(options_ & DSOP_FLAG_MULTISELECT) && answer.items.size() > 1) answer.items.resize(1);
    HRESULT result = S_FALSE;
    if (!answer.cancel) result = hand_over(answer.items, ppdoSelections);
    // A failure from hand_over is recorded too, not only S_OK and S_FALSE.
    record.result = result;
    std::lock_guard guard(script_lock());
    records().push_back(std::move(record));
    return result;
  }

 private:
  static HRESULT hand_over(const std::vector<win::shell::picked_object>& items, IDataObject** out) {
    IDataObject* data = nullptr;
    HRESULT hr = SHCreateDataObject(nullptr, 0, nullptr, nullptr, IID_IDataObject, reinterpret_cast<void**>(&data));
    if (FAILED(hr)) return hr;
    HGLOBAL block = selection_block(items);
    if (!block) {
      data->Release();
      return E_OUTOFMEMORY;
    }
    FORMATETC format{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_DSOP_DS_SELECTION_LIST)), nullptr, DVASPECT_CONTENT,
                     -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = block;
    // TRUE hands the block to the data object, but only if the call succeeds; after a failure it
    // is still ours to free.
    hr = data->SetData(&format, &medium, TRUE);
    if (FAILED(hr)) {
      GlobalFree(block);
      data->Release();
      return hr;
    }
    *out = data;
    return S_OK;
  }

  bool initialized_ = false;
  ULONG options_ = 0;
  std::vector<DSOP_SCOPE_INIT_INFO> scopes_;
};

}  // namespace

namespace win::shell {

void script_object_picker(std::vector<object_picker_answer> more) {
  std::lock_guard guard(script_lock());
  for (auto& a : more) answers().push_back(std::move(a));
}

// Returns a copy made under the lock, so later showings don't change what the caller holds.
std::vector<object_picker_record> recorded_object_pickers() {
  std::lock_guard guard(script_lock());
  return records();
}

void reset_object_pickers() {
  std::lock_guard guard(script_lock());
  answers().clear();
  records().clear();
}

}  // namespace win::shell

namespace win::com::detail {

HRESULT create_object_picker(IUnknown*, REFIID riid, void** ppv) {
  auto* picker = new (std::nothrow) object_picker();
  if (!picker) return E_OUTOFMEMORY;
  const HRESULT hr = picker->QueryInterface(riid, ppv);
  // Drops the creating reference. After a successful query the caller's reference keeps the
  // object; after a failed one the object goes here.
  picker->Release();
  return hr;
}

}  // namespace win::com::detail
