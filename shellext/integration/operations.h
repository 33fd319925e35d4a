// Long operations on cloud items: CNSEOperationImpl, the operation thread and its jobs (delete,
// copy and move, download, restore, open and play).
#pragma once

#include <list>
#include <string>

#include <boost/shared_ptr.hpp>

#include "client/vfs/model.h"
#include "platform/atl/atlcom.h"
#include "shellext/integration/operation_model.h"
#include "shellutils/shellutils.h"

// The job of one operation thread. Each interface pointer holds one reference, released with the
// record; the thread owns the record once it has taken it.
struct OperationJob {
  OperationJob() = default;
  OperationJob(const OperationJob&) = delete;
  OperationJob& operator=(const OperationJob&) = delete;
  ~OperationJob();

  HWND owner = nullptr;
  INSEDirectory* folder = nullptr;
  INSEItemArray* items = nullptr;
  IShellUtilsFileAssocHandler* handler = nullptr;
  int mode = 0;
  BOOL toTrash = FALSE;
  BOOL noUserInterface = FALSE;
  INSEDirectory* destination = nullptr;
  BOOL move = FALSE;
  BOOL download = FALSE;
  BOOL modal = FALSE;
  BOOL showAsMove = FALSE;
  BOOL singleThread = FALSE;
};

using OperationJobProc = HRESULT (*)(OperationJob* job);

// Starts the job on a new thread and pumps the calling thread's messages until the thread has
// taken it, then, with `wait`, until it ends: the job's result, or E_PENDING when a WM_QUIT ended
// the wait first (the job goes on by itself; the quit is posted again for the caller's loop).
// Without `wait`, S_OK once the job runs. A thread that cannot start frees the record.
HRESULT QueueOperation(OperationJob* job, OperationJobProc proc, BOOL wait);
// Waits for the handle while dispatching the thread's messages; a WM_QUIT is posted again, sets
// *quit and ends the wait at the next look (WAIT_TIMEOUT). A quit already seen ends it at once.
DWORD WaitWithMessageLoop(HANDLE handle, bool* quit);

HRESULT DeleteItemsJob(OperationJob* job);
HRESULT CopyMoveItemsJob(OperationJob* job);
HRESULT RestoreItemsJob(OperationJob* job);
HRESULT OpenItemsJob(OperationJob* job);

class CNSEOperationImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public INSEOperation {
 public:
  BEGIN_COM_MAP(CNSEOperationImpl)
  COM_INTERFACE_ENTRY(INSEOperation)
  END_COM_MAP()

  STDMETHOD(Open)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count, IUnknown* handler) override;
  STDMETHOD(OpenEx)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count,
                    IUnknown* handler) override;
  STDMETHOD(Delete)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count, BOOL toTrash,
                    BOOL noUserInterface) override;
  STDMETHOD(Copy)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count,
                  INSEDirectory* destination, UINT flags, BOOL showAsMove) override;
  STDMETHOD(Move)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count,
                  INSEDirectory* destination, UINT flags) override;
  STDMETHOD(PlayAllMusic)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count) override;
  STDMETHOD(PlayAllVideo)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count) override;
  STDMETHOD(EmptyTrash)(HWND owner) override;
  STDMETHOD(Restore)(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count) override;

 private:
  // The common steps: the item array, the record filled by `fill`, the thread.
  template <class Fill>
  HRESULT Run(HWND owner, INSEDirectory* folder, PCUITEMID_CHILD* children, UINT count, OperationJobProc proc,
              BOOL wait, Fill fill);
};

// A new operation, asked for INSEOperation.
HRESULT CreateNSEOperation(INSEOperation** operation);

namespace nse {

// The job's error box: the callback's owner window when there is one, else the job's owner; the
// text of the failure, the drive's name as caption, MB_ICONERROR.
void ShowJobError(INSEOperationCB* callback, HWND owner, const std::exception& error);
// A folder's path as the jobs name it (FORPARSING | FORADDRESSBAR); empty when it has none.
std::wstring JobFolderPath(INSEItem* folder);
// The client items of the selection in order, and the size of its files; throws the job texts.
void CollectVfsItems(INSEItemArray* items, vfs::item_list& list, ULONGLONG& totalSize);
// The client folder of an extension folder item; empty for any other object.
boost::shared_ptr<vfs::directory> ClientDirectoryOf(INSEItem* folder);
// Whether the selection counts as several items: more than one, or one folder.
HRESULT SeveralItems(INSEItemArray* items, BOOL* several);

}  // namespace nse
