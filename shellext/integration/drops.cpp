// The drag source of cloud items, the drop target of a cloud folder and its drop worker.
#include "shellext/integration/drops.h"

#include <cstring>
#include <cwctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/allocators.h"
#include "platform/com/marshal.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/memory.h"
#include "platform/kernel/events.h"
#include "platform/kernel/threads.h"
#include "platform/shell/id_list.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/shell_folder.h"
#include "platform/shell/shell_threads.h"
#include "platform/shell/transfer_formats.h"
#include "platform/ui/messages.h"
#include "shellext/integration/held_values.h"
#include "shellext/integration/operation_model.h"
#include "shellext/integration/operations.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellutils/shellutils.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/text_conversion.h"

namespace {

constexpr UINT k_move_to = 1016;
constexpr UINT k_copy_to = 1017;
// Each pair is a caption and its text. DropOnTrash takes the items pair by default and replaces it
// when exactly one item was dropped, by whether that item is a folder.
constexpr UINT k_delete_file_caption = 1500, k_delete_file_text = 1501;
constexpr UINT k_delete_folder_caption = 1502, k_delete_folder_text = 1503;
constexpr UINT k_delete_items_caption = 1504, k_delete_items_text = 1505;
constexpr SHCONTF k_all_children = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS;
constexpr SFGAOF k_read_only = 0x00040000;  // SFGAO_READONLY

// With no module object the format is registered here by name; Windows hands out the same number
// for the same name, so repeated registration is harmless.
UINT FormatOf(extension_format format) {
  if (const CQuillmereModule* module = quillmere_module()) return module->GetClipboardFormat(format);
  return RegisterClipboardFormatW(k_extension_format_names[static_cast<unsigned>(format)]);
}

// Registered formats lie in 0xC000 to 0xFFFF, so the narrowing to the 16-bit CLIPFORMAT loses
// nothing. The index -1 asks for the whole content rather than one numbered piece.
FORMATETC GlobalFormat(UINT format) {
  return FORMATETC{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// The child IDs of a folder's listing, given back at the end.
struct child_id_array {
  PITEMID_CHILD* ids = nullptr;
  UINT count = 0;
  child_id_array() = default;
  // Copying is ruled out because two holders would free the same IDs twice.
  child_id_array(const child_id_array&) = delete;
  child_id_array& operator=(const child_id_array&) = delete;
  ~child_id_array() {
    // Both the IDs and the array holding them come from the COM task allocator. An unfilled holder
    // has a count of 0 and a null array, which CoTaskMemFree accepts.
    for (UINT i = 0; i < count; ++i) CoTaskMemFree(ids[i]);
    CoTaskMemFree(ids);
  }
  PCUITEMID_CHILD* data() const { return const_cast<PCUITEMID_CHILD*>(ids); }
};

// The drop job: made by Drop, owned and freed by the worker.
struct DropJob {
  DropJob() = default;
  DropJob(const DropJob&) = delete;
  DropJob& operator=(const DropJob&) = delete;
  ~DropJob() {
    // The stream is still set here when the worker did not get to unpack it, for example when its
    // thread could not be started.
    if (dataStream) dataStream->Release();
    if (folder) folder->Release();
  }
  HWND owner = nullptr;
  DWORD effect = DROPEFFECT_NONE;
  IStream* dataStream = nullptr;
  INSEDirectory* folder = nullptr;
  BOOL synchronous = FALSE;
  // Shared with a Drop that waits, so neither side closes the handle under the other.
  std::shared_ptr<void> finished;
};

// Used within the worker's try block, whose handler shows the text to the user; a throw outside
// that block would leave the thread function.
[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

void Announce(LONG event, UINT flags, PCIDLIST_ABSOLUTE list) { SHChangeNotify(event, SHCNF_IDLIST | flags, list, nullptr); }

// The folder's view is told to read the folder again.
void RefreshFolder(INSEItem* folder) {
  nse::held_list<PIDLIST_ABSOLUTE> list;
  // SHCNF_FLUSH makes the call wait until the notification has been delivered. A folder whose ID
  // list cannot be had is skipped silently, as a stale view is no reason to fail the drop.
  if (SUCCEEDED(folder->GetAbsoluteIDList(&list.p))) Announce(SHCNE_UPDATEDIR, SHCNF_FLUSH, list.p);
}

// The cloud items of the data go to the Trash once the user agrees; no answer is a success.
HRESULT DropOnTrash(HWND owner, INSEDirectory* source, const child_id_array& items, INSEOperation* operation) {
  if (items.count == 0) return E_INVALIDARG;
  UINT caption = k_delete_items_caption, text = k_delete_items_text;
  // A single item gets wording for its kind, so it has to be opened first; if that fails nothing
  // is deleted and the user is not asked.
  if (items.count == 1) {
    nse::held<INSEItem> item;
    BOOL isFolder = FALSE;
    if (HRESULT hr = source->GetItem(items.ids[0], IID_INSEItem, item.out()); FAILED(hr)) return hr;
    if (HRESULT hr = item->IsFolder(&isFolder); FAILED(hr)) return hr;
    caption = isFolder ? k_delete_folder_caption : k_delete_file_caption;
    text = isFolder ? k_delete_folder_text : k_delete_file_text;
  }
  if (ShowShellMessageBoxIds(owner, caption, text, 0, items.count) != IDYES) return S_OK;
  const HRESULT hr = operation->Delete(owner, source, items.data(), items.count, TRUE, FALSE);
  // The refresh does not depend on the result, since a failed delete may already have removed some
  // of the items.
  RefreshFolder(source);
  return hr;
}

// Cloud items moved between cloud folders: the source's view hears of each item once every one
// of them was confirmed. After anything less, a failure included, some items may have left before
// it: the source is read again (the target is, after every drop).
void AnnounceMove(HRESULT moved, INSEDirectory* source, const child_id_array& items) {
  // The test is for S_OK itself, not for success: S_FALSE also passes SUCCEEDED but does not
  // confirm every item, so it takes the refresh path too.
  if (moved != S_OK) {
    RefreshFolder(source);
    return;
  }
  nse::held_list<PIDLIST_ABSOLUTE> sourceList;
  if (FAILED(source->GetAbsoluteIDList(&sourceList.p))) return;
  for (UINT i = 0; i < items.count; ++i) {
    // The notification needs an absolute list, so the child ID is appended to the source folder's
    // list. A null result means the allocation failed; that item goes unannounced and the loop
    // carries on.
    PIDLIST_ABSOLUTE whole = ILCombine(sourceList.p, items.ids[i]);
    if (!whole) continue;
    Announce(SHCNE_DELETE, SHCNF_FLUSH | SHCNF_FLUSHNOWAIT, whole);
    ILFree(whole);
  }
}

// The work of a drop: the operation over every child of the data's folder.
HRESULT TransferDroppedData(HWND owner, IDataObject* data, INSEDirectory* target, DWORD effect, BOOL synchronous,
                            bool fromCloud) {
  nse::held<INSEObjectFactory> factory;
  if (HRESULT hr = CreateObjectFactory(factory.put()); FAILED(hr)) return hr;
  // The data object is wrapped as a folder of its own, so cloud items and outside files are listed
  // and handed to the operation in the same way.
  nse::held<INSEDirectory> source;
  if (HRESULT hr = factory->CreateFromDataObject(data, source.put()); FAILED(hr)) return hr;
  // A success code without a folder is turned into a failure before the pointer is used.
  if (!source.p) return E_FAIL;
  nse::held<INSEOperation> operation;
  if (HRESULT hr = factory->CreateOperation(operation.put()); FAILED(hr)) return hr;
  child_id_array items;
  if (HRESULT hr = source->EnumObjects(k_all_children, &items.ids, &items.count); FAILED(hr)) return hr;

  nse::held_text sourceName;
  // The name serves just to choose the flags. Without one DropOperationFlags sees null, treats it
  // as empty and adds no device flag, and the drop goes on.
  if (FAILED(source->GetDisplayNameOf(SHGDN_FORPARSING, &sourceName.p))) sourceName.p = nullptr;
  const UINT flags = nse::DropOperationFlags(synchronous, sourceName.p);

  DWORD targetFlags = 0;
  const bool toTrash = SUCCEEDED(target->GetFolderFlags(&targetFlags)) && nse::IsTrashFolder(targetFlags);
  // This comes before the copy and move branches because ChooseDropEffect answers a move for the
  // Trash; further down, the items would be moved as into an ordinary folder, without the question
  // to the user.
  if (fromCloud && toTrash) return DropOnTrash(owner, source.p, items, operation.p);
  if (fromCloud) {
    if (effect == DROPEFFECT_COPY)
      return operation->Copy(owner, source.p, items.data(), items.count, target, flags, FALSE);
    if (effect != DROPEFFECT_MOVE) return S_OK;
    const HRESULT hr = operation->Move(owner, source.p, items.data(), items.count, target, flags);
    // Must follow the move, whose result decides between one notification per item and a full
    // refresh of the source.
    AnnounceMove(hr, source.p, items);
    return hr;
  }
  // Data from outside is always copied; for a move its source deletes the originals once it reads
  // the result the worker reports back.
  return operation->Copy(owner, source.p, items.data(), items.count, target, flags,
                         effect == DROPEFFECT_MOVE ? TRUE : FALSE);
}

// The effect reported back: a move only when every item arrived (the operation's S_OK); a partial
// success is a copy, so the source keeps what it still has; a failure is none.
DWORD ResultEffect(HRESULT transfer, DWORD effect) {
  // Example: a move that ends with S_FALSE is reported as a copy, while a copy that ends with
  // S_FALSE stays a copy.
  if (FAILED(transfer)) return DROPEFFECT_NONE;
  if (effect == DROPEFFECT_MOVE && transfer != S_OK) return DROPEFFECT_COPY;
  return effect;
}

void ShowDropError(HWND owner, const std::wstring& text) {
  ShowShellMessageBox(owner, text.c_str(), L"Internal error", MB_ICONERROR);
}

}  // namespace

// ---- the drag source ----------------------------------------------------------------------------

HRESULT CDropSourceImpl::Create(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ATL::CComObject<CDropSourceImpl>* made = nullptr;
  if (HRESULT hr = ATL::CComObject<CDropSourceImpl>::CreateInstance(&made); FAILED(hr)) return hr;
  // CreateInstance returns an object with a count of zero. This temporary reference keeps it alive
  // through QueryInterface; if that fails, the Release below destroys the object.
  made->AddRef();
  const HRESULT hr = made->QueryInterface(riid, ppv);
  made->Release();
  return hr;
}

STDMETHODIMP CDropSourceImpl::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
  // Escape is tested first, so pressing it cancels even when the button is released at the same
  // moment.
  if (escapePressed) return DRAGDROP_S_CANCEL;
  if (!(keyState & MK_LBUTTON)) return DRAGDROP_S_DROP;
  return S_OK;
}

// ---- the decisions ------------------------------------------------------------------------------

namespace nse {

// Both bits are required: a folder with just one of them is not taken for the Trash itself.
bool IsTrashFolder(DWORD flags) {
  return (flags & nse_folder_flags::trash) && (flags & nse_folder_flags::virtual_folder);
}

// Works on gathered facts alone and touches no COM object. The order of the tests matters: the
// Trash is settled before the in_trash test, and neither looks at the keys or the allowed effects.
DWORD ChooseDropEffect(const drop_facts& facts, DWORD keyState, DWORD allowed) {
  if (!facts.accepted || !facts.targetFlagsKnown) return DROPEFFECT_NONE;
  if (IsTrashFolder(facts.targetFlags)) return DROPEFFECT_MOVE;
  if (facts.targetFlags & nse_folder_flags::in_trash) return DROPEFFECT_NONE;
  const DWORD s = facts.sourceFlags;
  // Outside data and shared directories default to a copy, other cloud items to a move. The three
  // literals are compared with the whole flag value, so one further bit set in it makes the
  // comparison fail.
  const bool copies = !facts.fromCloud || (s & nse_folder_flags::shared_directory) || s == 0x20001000u ||
                      s == 0x40001000u || s == 0x80001000u;
  DWORD chosen = copies ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
  // Shift reverses the default instead of forcing a move: outside data turns from copy to move,
  // ordinary cloud items from move to copy.
  if (keyState & MK_SHIFT) chosen = chosen == DROPEFFECT_COPY ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
  // When the source does not allow the choice, its own set is used, but that counts only if it is
  // a single effect. With copy chosen (1), allowed 2 gives a move; allowed 6, move and link
  // together, equals neither effect and gives none.
  const DWORD taken = (allowed & chosen) ? chosen : allowed;
  if (taken == DROPEFFECT_COPY) return DROPEFFECT_COPY;
  if (taken == DROPEFFECT_MOVE) return DROPEFFECT_MOVE;
  return DROPEFFECT_NONE;
}

// Recognises the extension's data by its marker block: a CLSID of 16 bytes, then the source
// folder's flags in 4. The flags are zeroed first, so a caller reads 0 for foreign data, for a
// null object and for a block too short to hold them.
bool IsOwnData(IDataObject* data, DWORD* sourceFlags) {
  if (sourceFlags) *sourceFlags = 0;
  if (!data) return false;
  FORMATETC format = GlobalFormat(FormatOf(extension_format::data_object));
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return false;
  bool own = false;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    const SIZE_T size = GlobalSize(medium.hGlobal);
    if (const auto* block = static_cast<const BYTE*>(GlobalLock(medium.hGlobal))) {
      // The size is checked before the comparison because another program may offer a shorter
      // block under this format. An own block of 16 to 19 bytes is still recognised, but leaves
      // the flags at 0.
      own = size >= sizeof(CLSID) && std::memcmp(block, &CLSID_ShellFolderImpl, sizeof(CLSID)) == 0;
      if (own && sourceFlags && size >= sizeof(CLSID) + sizeof(DWORD))
        std::memcpy(sourceFlags, block + sizeof(CLSID), sizeof(DWORD));
      GlobalUnlock(medium.hGlobal);
    }
  }
  // GetData passed the medium to this function, so it is released whatever its type or content
  // turned out to be.
  ReleaseStgMedium(&medium);
  return own;
}

UINT DropOperationFlags(BOOL synchronous, const wchar_t* sourceParsingName) {
  // The wait flag is set either way, modal only for a synchronous drop.
  UINT flags = synchronous ? (nse_copy_flags::modal | nse_copy_flags::wait) : nse_copy_flags::wait;
  std::wstring name = sourceParsingName ? sourceParsingName : L"";
  for (wchar_t& c : name) c = static_cast<wchar_t>(towlower(c));
  if (name.find(L"\\\\?\\usb") != std::wstring::npos) flags |= nse_copy_flags::single_thread;
  return flags;
}

}  // namespace nse

// ---- the drop target ------------------------------------------------------------------------------

CDropTargetImpl::~CDropTargetImpl() {
  // Still set when the target goes away in mid-drag, with neither DragLeave nor Drop to release
  // it.
  if (currentData) currentData->Release();
  if (dragImage) dragImage->Release();
  if (folder) folder->Release();
}

HRESULT CDropTargetImpl::Create(HWND owner, INSEDirectory* folder, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!folder) return E_INVALIDARG;
  IDropTargetHelper* helper = nullptr;
  if (HRESULT hr = CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER,
                                    win::iid_of<IDropTargetHelper>(), reinterpret_cast<void**>(&helper));
      FAILED(hr))
    return hr;
  ATL::CComObject<CDropTargetImpl>* made = nullptr;
  if (HRESULT hr = ATL::CComObject<CDropTargetImpl>::CreateInstance(&made); FAILED(hr)) {
    // Until the assignment below the new object does not own the helper, so this path has to
    // release it; later failures leave that to the destructor.
    helper->Release();
    return hr;
  }
  made->AddRef();
  made->dragImage = helper;
  made->folder = folder;
  folder->AddRef();
  made->owner = owner;
  const HRESULT hr = made->QueryInterface(riid, ppv);
  made->Release();
  return hr;
}

// If either ID list cannot be had the answer is false, so an unknown origin does not block the
// drop.
bool CDropTargetImpl::FromTargetFolder(IDataObject* data) {
  nse::held_list<PIDLIST_ABSOLUTE> dataFolder, targetList;
  if (FAILED(ShellUtils::GetParentIDListFromObject(data, &dataFolder.p)) || !dataFolder.p) return false;
  if (FAILED(folder->GetAbsoluteIDList(&targetList.p)) || !targetList.p) return false;
  return ILIsEqual(dataFolder.p, targetList.p) != FALSE;
}

// Sets `accepted` for the whole drag; ChosenEffect reads it on each DragOver and at the Drop. It
// is cleared first, so a failure or an early return leaves the data refused.
HRESULT CDropTargetImpl::TestAcceptance(IDataObject* data) {
  accepted = FALSE;
  const bool fromCloud = nse::IsOwnData(data, nullptr);
  SFGAOF attributes = 0;
  if (HRESULT hr = folder->GetAttributes(k_read_only, &attributes); FAILED(hr)) return hr;
  if (attributes & k_read_only) {
    // A read-only folder refuses everything but cloud items dropped on the Trash, where the drop
    // is a delete and not a write into the folder.
    if (!fromCloud) return S_OK;
    DWORD flags = 0;
    if (FAILED(folder->GetFolderFlags(&flags)) || !nse::IsTrashFolder(flags)) return S_OK;
  }
  bool ok = fromCloud;
  if (!ok) {
    FORMATETC paths = GlobalFormat(CF_HDROP);
    FORMATETC descriptors = GlobalFormat(FormatOf(extension_format::file_group_descriptor));
    // Compared with S_OK because QueryGetData may answer S_FALSE, a success code that does not
    // promise the format. Either file paths or virtual file descriptors will do.
    ok = data->QueryGetData(&paths) == S_OK || data->QueryGetData(&descriptors) == S_OK;
  }
  if (!ok) return S_OK;
  accepted = FromTargetFolder(data) ? FALSE : TRUE;
  return S_OK;
}

// The folder and source flags are read anew on each call, while `accepted` dates from DragEnter.
// With null data the source counts as foreign.
DWORD CDropTargetImpl::ChosenEffect(IDataObject* data, DWORD keyState, DWORD allowed) {
  nse::drop_facts facts;
  facts.accepted = accepted != FALSE;
  facts.targetFlagsKnown = SUCCEEDED(folder->GetFolderFlags(&facts.targetFlags));
  facts.fromCloud = nse::IsOwnData(data, &facts.sourceFlags);
  return nse::ChooseDropEffect(facts, keyState, allowed);
}

HRESULT CDropTargetImpl::SetDropDescription(IDataObject* data, DWORD effect) {
  if (!data) return E_INVALIDARG;
  nse::held_text name;
  // The description is just the text beside the cursor, so a folder without a name goes without it
  // and the drag continues.
  if (FAILED(folder->GetDisplayName(&name.p))) return S_OK;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPDESCRIPTION));
  if (!block) return E_OUTOFMEMORY;
  auto* description = static_cast<DROPDESCRIPTION*>(GlobalLock(block));
  if (!description) {
    GlobalFree(block);
    return E_OUTOFMEMORY;
  }
  std::wstring message;
  if (effect == DROPEFFECT_COPY) {
    description->type = DROPIMAGE_COPY;
    message = LoadStringExpanded(k_copy_to);
  } else if (effect == DROPEFFECT_MOVE) {
    description->type = DROPIMAGE_MOVE;
    message = LoadStringExpanded(k_move_to);
  } else {
    // The message stays empty here, and the zeroed block already holds a terminated string.
    description->type = DROPIMAGE_INVALID;
  }
  win::shell::set_utf16_field(description->szMessage, message);
  // The shell puts this text where the message has its %1 placeholder.
  win::shell::set_utf16_field(description->szInsert, name.str());
  GlobalUnlock(block);
  FORMATETC format = GlobalFormat(FormatOf(extension_format::drop_description));
  STGMEDIUM medium{TYMED_HGLOBAL, {block}, nullptr};
  // TRUE gives the block to the data object if the call succeeds. After a failure it still belongs
  // to this method, hence the GlobalFree below.
  const HRESULT hr = data->SetData(&format, &medium, TRUE);
  if (FAILED(hr)) GlobalFree(block);
  return hr;
}

STDMETHODIMP CDropTargetImpl::DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) {
  if (!data || !effect) return E_POINTER;
  // The new reference is taken before the old one is dropped, as both may be the same object.
  data->AddRef();
  if (currentData) currentData->Release();
  currentData = data;
  POINT at{point.x, point.y};
  if (owner) dragImage->DragEnter(owner, data, &at, *effect);
  if (HRESULT hr = TestAcceptance(data); FAILED(hr)) return hr;
  *effect = ChosenEffect(data, keyState, *effect);
  SetDropDescription(data, *effect);
  return S_OK;
}

STDMETHODIMP CDropTargetImpl::DragOver(DWORD keyState, POINTL point, DWORD* effect) {
  if (!effect) return E_POINTER;
  POINT at{point.x, point.y};
  dragImage->DragOver(&at, *effect);
  *effect = ChosenEffect(currentData, keyState, *effect);
  if (currentData) SetDropDescription(currentData, *effect);
  return S_OK;
}

STDMETHODIMP CDropTargetImpl::DragLeave() {
  dragImage->DragLeave();
  if (currentData) {
    // The description lives in the data object, which travels on to other targets, so this
    // folder's text is withdrawn before the reference goes.
    SetDropDescription(currentData, DROPEFFECT_NONE);
    currentData->Release();
    currentData = nullptr;
  }
  accepted = FALSE;
  return S_OK;
}

STDMETHODIMP CDropTargetImpl::Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) {
  if (!data || !effect) return E_POINTER;
  POINT at{point.x, point.y};
  dragImage->Drop(data, &at, *effect);
  if (currentData) {
    currentData->Release();
    currentData = nullptr;
  }
  // Relies on the `accepted` left by DragEnter; a Drop without an accepted DragEnter before it
  // ends with no effect. The incoming value of the effect is needed here, so it is overwritten
  // only afterwards.
  const DWORD chosen = ChosenEffect(data, keyState, *effect);
  // The source never deletes anything itself: the worker reports the result in the data.
  *effect = DROPEFFECT_NONE;
  if (chosen == DROPEFFECT_NONE) return S_OK;
  if (FromTargetFolder(data)) return E_FAIL;

  BOOL asynchronous = FALSE;
  nse::held<IAsyncOperation> async;
  if (SUCCEEDED(data->QueryInterface(win::iid_of<IAsyncOperation>(), async.out())) && async.p) {
    // A source without the interface, or one that does not report its mode, is served
    // synchronously.
    if (FAILED(async->GetAsyncMode(&asynchronous))) asynchronous = FALSE;
  }
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event) return HRESULT_FROM_WIN32(GetLastError());
  std::shared_ptr<void> finished(event, [](void* h) { CloseHandle(h); });
  auto job = std::make_unique<DropJob>();
  // The data belongs to this thread's apartment, so the worker cannot use the raw pointer; the
  // stream carries a marshalled reference it can unpack once.
  if (HRESULT hr = CoMarshalInterThreadInterfaceInStream(IID_IDataObject, data, &job->dataStream); FAILED(hr))
    return hr;
  job->owner = owner;
  job->effect = chosen;
  job->folder = folder;
  folder->AddRef();
  job->synchronous = asynchronous ? FALSE : TRUE;
  job->finished = finished;
  // Copied out before the hand-over: once the thread runs it may delete the job at any moment, so
  // the job must not be read after SHCreateThread succeeds.
  const BOOL synchronous = job->synchronous;
  DropJob* handed = job.release();
  if (!SHCreateThread(DoDropThread, handed, CTF_PROCESS_REF, nullptr)) {
    // Without a thread nobody else frees the job, so ownership comes back here.
    delete handed;
    return E_FAIL;
  }
  if (synchronous) {
    bool quit = false;
    // The wait has to pump messages, because the worker's calls on the data object are delivered
    // to this thread; a plain wait would deadlock both.
    WaitWithMessageLoop(finished.get(), &quit);
  }
  return S_OK;
}

DWORD CDropTargetImpl::DoDropThread(void* parameter) {
  auto* job = static_cast<DropJob*>(parameter);
  const HRESULT apartment = CoInitialize(nullptr);
  IDataObject* data = nullptr;
  try {
    IStream* stream = job->dataStream;
    // CoGetInterfaceAndReleaseStream releases the stream even when it fails. Clearing the field
    // first keeps the job's destructor from releasing it again.
    job->dataStream = nullptr;
    if (!stream || FAILED(CoGetInterfaceAndReleaseStream(stream, IID_IDataObject, reinterpret_cast<void**>(&data))))
      Fail("Unable to extract data object from the stream");
    if (!data) Fail("Wrong data object");
    if (!job->folder) Fail("Wrong nse directory object");
    nse::held<IAsyncOperation> async;
    if (!job->synchronous) {
      if (FAILED(data->QueryInterface(win::iid_of<IAsyncOperation>(), async.out())) || !async.p)
        Fail("Data object doesn't support async operations.");
      BOOL mode = FALSE;
      if (FAILED(async->GetAsyncMode(&mode)) || !mode) Fail("Unable to start async operation - not supported");
      // Must come before the data is read: it tells the source that extraction goes on after Drop
      // has returned. EndOperation below closes it with the result.
      if (FAILED(async->StartOperation(nullptr))) Fail("Unable to start async operation");
    }
    const bool own = nse::IsOwnData(data, nullptr);
    const HRESULT transfer = TransferDroppedData(job->owner, data, job->folder, job->effect, job->synchronous, own);
    const DWORD result = ResultEffect(transfer, job->effect);
    // Outside sources learn the outcome from these two values. Cloud data needs no such report,
    // since Move or Delete has already dealt with the originals.
    if (!own) {
      ShellUtils::SetDataObjectDWORD(data, static_cast<CLIPFORMAT>(FormatOf(extension_format::performed_drop_effect)),
                                     result);
      ShellUtils::SetDataObjectDWORD(data, static_cast<CLIPFORMAT>(FormatOf(extension_format::paste_succeeded)), result);
    }
    RefreshFolder(job->folder);
    // Comes after the values are stored, so the source finds them in place when it hears of the
    // end.
    if (async.p && FAILED(async->EndOperation(transfer, nullptr, result))) Fail("Unable to end async operation");
  } catch (const std::exception& e) {
    ShowDropError(job->owner, utils::utf8_to_wstring(e.what()));
  } catch (...) {
    ShowDropError(job->owner, L"Unknown error in CDropTargetImpl::_DoDropThread()");
  }
  // The order of the clean-up matters: the proxy goes while COM is still initialised and before a
  // waiting Drop is let go, and the event is set before the job holding it is deleted.
  if (data) data->Release();
  SetEvent(job->finished.get());
  delete job;
  // S_FALSE, for a thread already initialised, also needs its matching CoUninitialize, so any
  // success code counts.
  if (SUCCEEDED(apartment)) CoUninitialize();
  return 0;
}
