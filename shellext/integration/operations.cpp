// The operation thread, the waits of its caller and the delete, copy/move, download and restore jobs.
#include "shellext/integration/operations.h"

#include <atomic>

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "client/vfs/algorithms/item_lists.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/exceptions.h"
#include "platform/atl/atlbase.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/kernel/threads.h"
#include "platform/shell/explorer_command.h"
#include "platform/ui/messages.h"
#include "shellext/integration/held_values.h"
#include "shellext/integration/operation_callbacks.h"
#include "shellext/integration/vfs_algorithm_controller.h"
#include "shellext/namespace/directory_item.h"
#include "shellext/namespace/file_item.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/quillmere_module.h"
#include "traybinding/tray_binding.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/text_conversion.h"

namespace {

// Runs operations on selected cloud items on a thread of their own while the calling thread keeps
// handling its messages. CNSEOperationImpl::Run turns the selection into an item array and a job
// record, and QueueOperation hands that record to a new thread and waits as asked. Each job then
// creates its callback, translates the extension's items into client items and calls the client.
// Results travel back as the thread's exit code: S_OK, 2 when fewer items were confirmed than
// selected, E_ABORT for a cancel, or a failure. Emptying the trash is the exception and runs
// directly on the calling thread.
constexpr SHGDNF k_folder_path_flags = SHGDN_FORPARSING | SHGDN_FORADDRESSBAR;

// The start record: a heap block shared by the caller and the thread, so that a caller whose wait
// a WM_QUIT ended never leaves the thread reading freed memory. The last of the two frees it.
struct OperationStart {
  // Signalled by the thread once it has copied the job and the procedure out of this block.
  HANDLE started = nullptr;
  OperationJobProc proc = nullptr;
  OperationJob* job = nullptr;
  std::atomic<int> holders{2};
};

// fetch_sub returns the count before the subtraction: the first caller sees 2 and leaves, the
// second sees 1 and frees. Either side may come last, so neither may touch the block after its own
// call.
void ReleaseStart(OperationStart* start) {
  if (start->holders.fetch_sub(1) != 1) return;
  CloseHandle(start->started);
  delete start;
}

// Takes the job, signals the starter, runs the procedure and deletes the job. A null job gives
// E_FAIL and a null procedure S_OK.
DWORD OperationThreadProc(void* parameter) {
  auto* start = static_cast<OperationStart*>(parameter);
  const HRESULT apartment = CoInitialize(nullptr);
  IUnknown* explorer = nullptr;
  // Holds a reference on the host process so that it does not shut down while the job is still
  // running; it is released only after the job is gone.
  if (FAILED(SHGetInstanceExplorer(&explorer))) explorer = nullptr;
  // Both values are copied to locals before the signal, because the block may be freed once this
  // thread has given up its share.
  OperationJob* job = start->job;
  const OperationJobProc proc = start->proc;
  start->job = nullptr;
  SetEvent(start->started);
  ReleaseStart(start);
  HRESULT result = E_FAIL;
  if (job) result = proc ? proc(job) : S_OK;
  // The record's destructor releases COM interfaces, so it has to run before CoUninitialize closes
  // the apartment.
  delete job;
  if (explorer) explorer->Release();
  // S_FALSE also counts as success and needs its matching CoUninitialize; only a failed
  // CoInitialize must not be balanced.
  if (SUCCEEDED(apartment)) CoUninitialize();
  return static_cast<DWORD>(result);
}

std::string Utf8(const std::wstring& text) { return utils::wstring_to_utf8(text); }

// Inside a job body the text reaches the user through the error box of RunJob.
[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

// Adds a backslash only where none is there: "C:\A" and "b.txt" give "C:\A\b.txt", and so does
// "C:\A\" with the same name. An empty folder gives the bare name.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L"\\" + name;
}

// The folder's path for a job that needs one: its ID list and its name must both be had, else
// the job fails with its text.
std::wstring NamedFolderPath(INSEDirectory* folder, const char* failure) {
  // The list is fetched only as a check; the returned path comes from the display name alone.
  nse::held_list<PIDLIST_ABSOLUTE> folder_list;
  if (FAILED(folder->GetAbsoluteIDList(&folder_list.p))) Fail(failure);
  nse::held_text name;
  if (FAILED(folder->GetDisplayNameOf(k_folder_path_flags, &name.p)) || !name.p) Fail(failure);
  return name.str();
}

// The job's common ending: cancels quietly, other failures in the error box.
template <class Body>
HRESULT RunJob(OperationJob* job, INSEOperationCB** callback, Body body) {
  // The callback comes as the address of the holder's pointer because the body creates it later.
  // The handler below reads it at the time of the failure: null if creation itself failed, else
  // the live callback whose window should own the box.
  try {
    // Stands before the general handler so that a cancel ends with E_ABORT and no error box.
    return body();
  } catch (const vfs::algorithm_cancel_exception&) {
    return E_ABORT;
  } catch (const std::exception& e) {
    nse::ShowJobError(*callback, job->owner, e);
    return E_FAIL;
  }
}

}  // namespace

// Pointers that an operation does not use stay null, hence the checks: a deletion has neither
// handler nor destination.
OperationJob::~OperationJob() {
  if (folder) folder->Release();
  if (items) items->Release();
  if (handler) handler->Release();
  if (destination) destination->Release();
}

DWORD WaitWithMessageLoop(HANDLE handle, bool* quit) {
  for (;;) {
    // Waits in slices of one millisecond and empties the message queue between them, so windows of
    // this thread stay responsive. Any result but a timeout, a failed wait included, goes straight
    // back to the caller.
    const DWORD waited = WaitForSingleObject(handle, 1);
    if (waited != WAIT_TIMEOUT) return waited;
    // Tested after the wait, so a handle that is already signalled still counts as reached even
    // when a quit has been seen.
    if (*quit) return WAIT_TIMEOUT;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Left for the caller's own loop, with its exit code.
        PostMessageW(nullptr, WM_QUIT, msg.wParam, 0);
        *quit = true;
        // Leaves only the inner loop. Peeking on would fetch the WM_QUIT just posted again,
        // without end; the outer loop looks at the handle once more and then returns.
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

// Takes ownership of the job on every path, failures included, so the caller must not touch the
// record after this call.
HRESULT QueueOperation(OperationJob* job, OperationJobProc proc, BOOL wait) {
  HANDLE started = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!started) {
    // Read before the record is deleted, since the releases in its destructor could overwrite the
    // thread's last error. The same order holds below when the thread cannot be created.
    const DWORD error = GetLastError();
    delete job;
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  auto* start = new OperationStart();
  start->started = started;
  start->proc = proc;
  start->job = job;
  HANDLE thread = CreateThread(nullptr, 0, OperationThreadProc, start, 0, nullptr);
  // No second holder exists here, so the block is freed directly; a single ReleaseStart would only
  // bring the count from 2 to 1 and free nothing.
  if (!thread) {
    const DWORD error = GetLastError();
    delete job;
    CloseHandle(started);
    delete start;
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  bool quit = false;
  // The result is not needed: if a quit ended the wait, the thread still has its own share of the
  // start block and its event.
  WaitWithMessageLoop(started, &quit);
  ReleaseStart(start);
  HRESULT result = S_OK;
  if (wait) {
    // The quit flag is shared with the first wait. If a quit was seen there, this call looks at
    // the thread just once and, if it is still running, the result is E_PENDING.
    if (WaitWithMessageLoop(thread, &quit) == WAIT_OBJECT_0) {
      DWORD code = 0;
      // The exit code is the job's HRESULT cast to DWORD and back, so a job's 2 arrives here as 2,
      // which is a success code.
      result = GetExitCodeThread(thread, &code) ? static_cast<HRESULT>(code) : E_FAIL;
    } else {
      result = E_PENDING;
    }
  }
  // Closing the handle does not stop the thread; a job that was not waited for runs on.
  CloseHandle(thread);
  return result;
}

namespace nse {

void ShowJobError(INSEOperationCB* callback, HWND owner, const std::exception& error) {
  HWND box_owner = owner;
  // A window reported by the callback replaces the job's owner; without a callback, or when its
  // call fails, the owner stays.
  if (HWND window = nullptr; callback && SUCCEEDED(callback->GetOwnerWindow(&window))) box_owner = window;
  const std::wstring text = utils::utf8_to_wstring(error.what());
  const std::wstring caption = GetNamespaceDisplayName();
  ShowShellMessageBox(box_owner, text.c_str(), caption.c_str(), MB_ICONERROR);
}

// Unlike NamedFolderPath this never fails the job: a null folder or a missing name gives an empty
// path. The name is a COM allocation, freed here after it has been copied.
std::wstring JobFolderPath(INSEItem* folder) {
  LPWSTR name = nullptr;
  if (!folder || FAILED(folder->GetDisplayNameOf(k_folder_path_flags, &name)) || !name) return std::wstring();
  std::wstring path = name;
  CoTaskMemFree(name);
  return path;
}

boost::shared_ptr<vfs::directory> ClientDirectoryOf(INSEItem* folder) {
  // The cast reaches the implementing class, so it succeeds only for the extension's own folder
  // objects. A null folder also ends in the empty result, which callers must test.
  auto* object = dynamic_cast<CNSEDirectoryImpl*>(folder);
  if (!object) return {};
  return object->GetClientItem();
}

// Appends to the list without clearing it, but restarts the total at 0. A folder is added as one
// entry and its contents are not measured: a folder with files of 100 and 50 bytes gives three
// entries and a total of 150.
void CollectVfsItems(INSEItemArray* items, vfs::item_list& list, ULONGLONG& totalSize) {
  totalSize = 0;
  UINT count = 0;
  if (!items || FAILED(items->GetCount(&count))) Fail("Internal error while collecting of items");
  for (UINT i = 0; i < count; ++i) {
    nse::held<INSEItem> item;
    BOOL folder = FALSE;
    if (FAILED(items->GetAt(i, IID_INSEItem, item.out())) || FAILED(item->IsFolder(&folder)))
      Fail("Internal error while collecting of items");
    if (folder) {
      auto* object = dynamic_cast<CNSEDirectoryImpl*>(item.p);
      if (!object || !object->GetClientItem()) Fail("Invalid argument");
      list.push_back(object->GetClientItem());
    } else {
      auto* object = dynamic_cast<CNSEFileImpl*>(item.p);
      if (!object || !object->GetClientItem()) Fail("Invalid argument");
      list.push_back(object->GetClientItem());
      totalSize += static_cast<ULONGLONG>(object->GetClientItem()->get_size());
    }
  }
}

// An empty selection gives FALSE, and so does one file. One folder gives TRUE because it can stand
// for many items. The jobs check the array for null before they call this.
HRESULT SeveralItems(INSEItemArray* items, BOOL* several) {
  *several = FALSE;
  UINT count = 0;
  if (HRESULT hr = items->GetCount(&count); FAILED(hr)) return hr;
  if (count > 1) {
    *several = TRUE;
    return S_OK;
  }
  if (count == 1) {
    nse::held<INSEItem> item;
    if (HRESULT hr = items->GetAt(0, IID_INSEItem, item.out()); FAILED(hr)) return hr;
    BOOL folder = FALSE;
    if (HRESULT hr = item->IsFolder(&folder); FAILED(hr)) return hr;
    *several = folder;
  }
  return S_OK;
}

}  // namespace nse

// Deletes the selection, to the trash or for good depending on toTrash, and judges the outcome by
// the notifications counted rather than by the client call returning.
HRESULT DeleteItemsJob(OperationJob* job) {
  if (!job || !job->items) return E_INVALIDARG;
  BOOL several = FALSE;
  if (HRESULT hr = nse::SeveralItems(job->items, &several); FAILED(hr)) return hr;
  // Declared outside the body so that it outlives an exception there and can still supply the
  // window for the error box.
  nse::held<INSEOperationCB> callback;
  return RunJob(job, &callback.p, [&]() -> HRESULT {
    constexpr const char* k_failed = "Internal error while deleting";
    if (FAILED(CreateOperationCB<CNSEDeleteOperationCBImpl>(job->owner, TRUE, job->noUserInterface, several,
                                                            nse_progress_kind::deleting, callback.put())))
      Fail(k_failed);
    const std::wstring folder_path = NamedFolderPath(job->folder, k_failed);
    nse::held<INSEOpCBNotificationFilter> filter;
    if (FAILED(callback->QueryInterface(IID_INSEOpCBNotificationFilter, filter.out()))) Fail(k_failed);
    // The filter is complete and enabled before the client starts, so the count read at the end
    // can cover the whole deletion.
    filter->SetFolder(folder_path.c_str());
    filter->AddStatus(0);
    for (int operation : {2, 14, 15, 3}) filter->AddOperation(operation);
    filter->Enable(TRUE);
    vfs::item_list list;
    ULONGLONG total = 0;
    nse::CollectVfsItems(job->items, list, total);
    const auto parent = nse::ClientDirectoryOf(job->folder);
    // The parent is empty when the folder is not one of the extension's own objects; the client
    // calls below need it.
    if (!parent) Fail(k_failed);
    auto controller = boost::make_shared<CVfsAlgorithmController>(folder_path.c_str(), nullptr, callback.p);
    if (job->toTrash) {
      vfs::move_items_to_trash(list, parent, controller);
    } else {
      vfs::delete_items(list, parent, controller);
    }
    int confirmed = 0;
    filter->GetCount(&confirmed);
    // With 5 items and 4 confirmations the result is 2, with 5 it is S_OK. As 2 passes SUCCEEDED,
    // a caller that needs to know that everything was deleted must compare with S_OK.
    return confirmed < static_cast<int>(list.size()) ? static_cast<HRESULT>(2) : S_OK;
  });
}

namespace {

// The files of the list with their local paths in the download folder.
std::vector<std::pair<boost::shared_ptr<vfs::item>, std::wstring>> DownloadedFiles(const vfs::item_list& list,
                                                                                   const std::wstring& folder) {
  std::vector<std::pair<boost::shared_ptr<vfs::item>, std::wstring>> files;
  // Only files selected directly are listed; folders are skipped, so the check and the blocking in
  // DownloadItems apply to those files alone.
  for (const auto& item : list)
    if (item->get_type() == vfs::item::type_file) files.emplace_back(item, JoinPath(folder, item->get_name().get()));
  return files;
}

// Copies into the local folder while the tray's synchronisation leaves the files alone.
HRESULT DownloadItems(const vfs::item_list& list, const boost::shared_ptr<vfs::directory>& target,
                      const std::wstring& target_path, const boost::shared_ptr<CVfsAlgorithmController>& controller) {
  // Without the tray application or its synchronizer nothing is downloaded. Their error is
  // returned, not thrown, so RunJob shows no box for it.
  nse::held<IQMTrayApplication> app;
  if (HRESULT hr = GetTrayApplication(app.put()); FAILED(hr)) return hr;
  nse::held<ISynchronizer> synchronizer;
  if (HRESULT hr = app->GetSynchronizer(synchronizer.put()); FAILED(hr)) return hr;
  const auto files = DownloadedFiles(list, target_path);
  // After each retry the check starts again with the first file, so one that began to synchronise
  // while the question was open is noticed too. The loop ends only after a full pass without a
  // file in progress.
  for (bool again = true; again;) {
    again = false;
    for (const auto& [file, path] : files) {
      ATL::CComBSTR bstr(path.c_str());
      // Only S_OK means in progress; S_FALSE and error codes both let the file pass.
      if (synchronizer->IsFileSyncInProgress(bstr, TRUE) != S_OK) continue;
      std::exception_ptr error;
      // Thrown and caught on the spot because ask_retry takes an exception_ptr, which
      // current_exception provides inside the handler.
      try {
        throw std::runtime_error(Utf8(LoadStringExpanded(nse_operation_strings::file_in_sync)));
      } catch (...) {
        error = std::current_exception();
      }
      // A cancel leaves through the controller's exception.
      if (!controller->ask_retry(0, error, file, target)) return E_FAIL;
      again = true;
      break;
    }
  }
  // All files are blocked before the first one is copied, and every way out below has to unblock
  // them again.
  for (const auto& entry : files) {
    ATL::CComBSTR bstr(entry.second.c_str());
    synchronizer->BlockFileForSync(bstr, 1800, TRUE);
  }
  const auto unblock = [&] {
    for (const auto& entry : files) {
      ATL::CComBSTR bstr(entry.second.c_str());
      synchronizer->UnblockFileForSync(bstr, TRUE);
    }
  };
  try {
    vfs::copy_items(list, target, controller, 4);
  } catch (...) {
    // Catches everything, the cancel exception included, so the files are released before RunJob
    // turns the exception into a result.
    unblock();
    throw;
  }
  unblock();
  return S_OK;
}

}  // namespace

// One job serves copy, move and download. The download flag chooses the callback and the last
// stage, while move chooses between the two client calls.
HRESULT CopyMoveItemsJob(OperationJob* job) {
  if (!job || !job->items) return E_INVALIDARG;
  BOOL several = FALSE;
  if (HRESULT hr = nse::SeveralItems(job->items, &several); FAILED(hr)) return hr;
  nse::held<INSEOperationCB> callback;
  return RunJob(job, &callback.p, [&]() -> HRESULT {
    if (!job->download) {
      // The condition groups as (move or showAsMove), so a copy shown as a move gets the moving
      // dialog while copy_items still runs below.
      const int kind = job->move || job->showAsMove ? nse_progress_kind::moving : nse_progress_kind::copying;
      if (FAILED(CreateOperationCB<CNSEDropOperationCBImpl>(job->owner, job->modal, FALSE, several, kind,
                                                            callback.put())))
        Fail("Internal error while transfer operation: Creating callback object for drop operation failed.");
    } else if (FAILED(CreateDownloadOperationCB(job->owner, job->modal, several, callback.put()))) {
      Fail("Internal error while transfer operation: Creating callback object for download operation failed.");
    }
    // The list is not used later; fetching it proves that a destination was given and can be
    // identified before any work starts.
    nse::held_list<PIDLIST_ABSOLUTE> destination_list;
    if (!job->destination || FAILED(job->destination->GetAbsoluteIDList(&destination_list.p)))
      Fail("Internal error while transfer operation: Getting parent PIDL of destination file failed.");
    const std::wstring source_path = nse::JobFolderPath(job->folder);
    const std::wstring destination_path = nse::JobFolderPath(job->destination);
    nse::held<INSEOpCBNotificationFilter> filter;
    if (FAILED(callback->QueryInterface(IID_INSEOpCBNotificationFilter, filter.out())))
      Fail("Internal error while transfer operation: : Getting notification filter object failed.");
    // A download leaves the filter unset and disabled, as it returns before the confirmations are
    // counted.
    if (!job->download) {
      filter->SetFolder(source_path.c_str());
      filter->AddStatus(0);
      // The client announces a file it transferred on the server, copied or moved, with 1.
      if (job->move) {
        // The first four are the operations a deletion listens for; a move adds 1 to them.
        for (int operation : {2, 14, 15, 3, 1}) filter->AddOperation(operation);
      } else {
        for (int operation : {0, 12, 1}) filter->AddOperation(operation);
      }
      filter->Enable(TRUE);
    }
    vfs::item_list list;
    ULONGLONG total = 0;
    nse::CollectVfsItems(job->items, list, total);
    // Only move_items uses the source, but a copy or download also fails here when the folder is
    // not one of the extension's own.
    const auto source = nse::ClientDirectoryOf(job->folder);
    if (!source) Fail("Internal error while transfer operation: Getting source parent directory failed.");
    const auto target = nse::ClientDirectoryOf(job->destination);
    if (!target) Fail("Internal error while transfer operation: Getting destination directory failed.");
    auto controller =
        boost::make_shared<CVfsAlgorithmController>(source_path.c_str(), destination_path.c_str(), callback.p);
    // Its own result is final: a download never yields 2.
    if (job->download) return DownloadItems(list, target, destination_path, controller);
    if (job->move) {
      vfs::move_items(list, source, target, controller, 4);
    } else {
      // The single_thread flag turns the last argument from 4 into 1; a move always passes 4.
      vfs::copy_items(list, target, controller, job->singleThread ? 1 : 4);
    }
    int confirmed = 0;
    filter->GetCount(&confirmed);
    // S_OK only when every item was confirmed, as for deletions.
    return confirmed < static_cast<int>(list.size()) ? static_cast<HRESULT>(2) : S_OK;
  });
}

// Restores item by item in its own loop, without a controller, so it has to poll for a cancel and
// report the progress itself.
HRESULT RestoreItemsJob(OperationJob* job) {
  if (!job || !job->items) return E_INVALIDARG;
  BOOL several = FALSE;
  if (HRESULT hr = nse::SeveralItems(job->items, &several); FAILED(hr)) return hr;
  nse::held<INSEOperationCB> callback;
  return RunJob(job, &callback.p, [&]() -> HRESULT {
    constexpr const char* k_failed = "Internal error while restoring";
    if (FAILED(CreateOperationCB<CNSERestoreOperationCBImpl>(job->owner, TRUE, FALSE, several,
                                                             nse_progress_kind::restoring, callback.put())))
      Fail(k_failed);
    const std::wstring folder_path = NamedFolderPath(job->folder, k_failed);
    vfs::item_list list;
    ULONGLONG total = 0;
    nse::CollectVfsItems(job->items, list, total);
    if (!nse::ClientDirectoryOf(job->folder)) Fail(k_failed);
    // The dialog gets its totals before the first item, starting from zero.
    callback->SetCurrentItem(folder_path.c_str(), nullptr);
    callback->SetSizeProgress(0, total);
    callback->SetItemsProgress(0, list.size());
    ULONGLONG done_bytes = 0, done_items = 0;
    for (const auto& item : list) {
      BOOL cancelled = FALSE;
      // A cancel takes effect between items only; those already restored stay restored.
      if (FAILED(callback->HasUserCancelled(&cancelled))) Fail(k_failed);
      // A cancel is the user's: reported as such, not as a finished restore.
      if (cancelled) return E_ABORT;
      callback->SetCurrentItem(JoinPath(folder_path, item->get_name().get()).c_str(), nullptr);
      if (item->get_type() == vfs::item::type_file) {
        // The size is added before the restore but reported after it. Files of 100 and 50 bytes
        // report 100 of 150, then 150 of 150. Folders add no bytes, just as in the total, so the
        // sum ends at the total.
        if (auto* file = dynamic_cast<vfs::file*>(item.get())) done_bytes += static_cast<ULONGLONG>(file->get_size());
      }
      // An exception here ends the loop, and RunJob shows it; later items are not tried.
      item->restore();
      callback->SetSizeProgress(done_bytes, total);
      callback->SetItemsProgress(++done_items, list.size());
    }
    return S_OK;
  });
}

// ---- the operation object ----------------------------------------------------------------------

template <class Fill>
HRESULT CNSEOperationImpl::Run(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count,
                               OperationJobProc proc, BOOL wait, Fill fill) {
  if (!folder) return E_INVALIDARG;
  // Keeps the folder alive until Run returns, even if a message dispatched during the wait makes
  // the caller drop its own reference.
  ATL::CComPtr<INSEDirectory> keep(folder);
  ATL::CComObject<CNSEItemArrayImpl>* array = nullptr;
  HRESULT hr = ATL::CComObject<CNSEItemArrayImpl>::CreateInstance(&array);
  if (FAILED(hr)) return hr;
  // CreateInstance returns the object with a count of zero, so this first reference must be taken
  // before the array is used.
  array->AddRef();
  hr = array->AddFromIDLists(folder, children, count, TRUE);
  if (FAILED(hr)) {
    array->Release();
    return hr;
  }
  auto* job = new OperationJob();
  job->owner = owner;
  job->folder = folder;
  folder->AddRef();
  job->items = array;  // the array's reference goes to the record
  // Runs once the record already owns folder and items, so that on failure deleting the record
  // releases everything taken so far.
  if (hr = fill(*job); FAILED(hr)) {
    delete job;
    return hr;
  }
  return QueueOperation(job, proc, wait);
}

namespace {

// A missing handler is accepted and leaves the field null. Otherwise QueryInterface adds the
// reference that the record's destructor releases; an object without this interface stops the
// operation before a thread is started.
HRESULT TakeHandler(IUnknown* handler, OperationJob& job) {
  if (!handler) return S_OK;
  return handler->QueryInterface(IID_IShellUtilsFileAssocHandler, reinterpret_cast<void**>(&job.handler));
}

}  // namespace

STDMETHODIMP CNSEOperationImpl::Open(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count,
                                     IUnknown* handler) {
  // Open insists on a handler, whereas OpenEx accepts null; apart from that the two differ only in
  // the mode they give to OpenItemsJob.
  if (!handler) return E_INVALIDARG;
  return Run(owner, folder, children, count, OpenItemsJob, TRUE, [&](OperationJob& job) {
    job.mode = 12;
    return TakeHandler(handler, job);
  });
}

STDMETHODIMP CNSEOperationImpl::OpenEx(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count,
                                       IUnknown* handler) {
  return Run(owner, folder, children, count, OpenItemsJob, TRUE, [&](OperationJob& job) {
    job.mode = 3;
    return TakeHandler(handler, job);
  });
}

STDMETHODIMP CNSEOperationImpl::Delete(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count,
                                       BOOL toTrash, BOOL noUserInterface) {
  return Run(owner, folder, children, count, DeleteItemsJob, TRUE, [&](OperationJob& job) {
    job.toTrash = toTrash;
    job.noUserInterface = noUserInterface;
    return S_OK;
  });
}

STDMETHODIMP CNSEOperationImpl::Copy(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count,
                                     INSEDirectory* destination, UINT flags, BOOL showAsMove) {
  // With flags 3 (modal and wait) the call returns the job's result; with flags 0 it returns S_OK
  // once the thread has the job, and later failures appear only in the job's error box.
  return Run(owner, folder, children, count, CopyMoveItemsJob, (flags & nse_copy_flags::wait) ? TRUE : FALSE,
             [&](OperationJob& job) {
               // A null destination is not refused here: the job itself fails on it and shows its
               // text. The added reference belongs to the record.
               job.destination = destination;
               if (destination) destination->AddRef();
               job.modal = (flags & nse_copy_flags::modal) ? TRUE : FALSE;
               job.showAsMove = showAsMove;
               job.singleThread = (flags & nse_copy_flags::single_thread) ? TRUE : FALSE;
               return S_OK;
             });
}

STDMETHODIMP CNSEOperationImpl::Move(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count,
                                     INSEDirectory* destination, UINT flags) {
  return Run(owner, folder, children, count, CopyMoveItemsJob, (flags & nse_copy_flags::wait) ? TRUE : FALSE,
             [&](OperationJob& job) {
               job.destination = destination;
               if (destination) destination->AddRef();
               job.move = TRUE;
               // The single_thread bit is not read for a move.
               job.modal = (flags & nse_copy_flags::modal) ? TRUE : FALSE;
               return S_OK;
             });
}

STDMETHODIMP CNSEOperationImpl::PlayAllMusic(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count) {
  // No handler is set, so the field stays null; the mode alone tells OpenItemsJob which request
  // this is.
  return Run(owner, folder, children, count, OpenItemsJob, TRUE, [](OperationJob& job) {
    job.mode = 1;
    return S_OK;
  });
}

STDMETHODIMP CNSEOperationImpl::PlayAllVideo(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count) {
  return Run(owner, folder, children, count, OpenItemsJob, TRUE, [](OperationJob& job) {
    job.mode = 2;
    return S_OK;
  });
}

STDMETHODIMP CNSEOperationImpl::EmptyTrash(HWND owner) {
  try {
    // Blocks the caller until the client returns, with no thread, record or callback; a failure is
    // shown over the given owner window.
    CQuillmereModule::client()->empty_trash();
    return S_OK;
  } catch (const std::exception& e) {
    nse::ShowJobError(nullptr, owner, e);
    return E_FAIL;
  }
}

STDMETHODIMP CNSEOperationImpl::Restore(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count) {
  return Run(owner, folder, children, count, RestoreItemsJob, TRUE, [](OperationJob&) { return S_OK; });
}

// The output is set to null first, so it is defined when creation fails.
HRESULT CreateNSEOperation(INSEOperation** operation) {
  if (!operation) return E_POINTER;
  *operation = nullptr;
  ATL::CComObject<CNSEOperationImpl>* object = nullptr;
  HRESULT hr = ATL::CComObject<CNSEOperationImpl>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->AddRef();
  hr = object->QueryInterface(IID_INSEOperation, reinterpret_cast<void**>(operation));
  // Drops the temporary reference: after a successful query the caller holds the only one, and
  // after a failed query the object is destroyed here.
  object->Release();
  return hr;
}
