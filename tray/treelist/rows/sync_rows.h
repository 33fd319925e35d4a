// The rows of the sync manager window's tree list: one row per sync task over its binding, and one
// child row per item task the engine works on. Rows keep no copies: every cell asks the sync
// manager's objects afresh.
#pragma once

#include <boost/thread/mutex.hpp>
#include <string>

#include "platform/atl/atlbase.h"
#include "syncmanager/api/sync_manager.h"
#include "syncmanager/api/task_object.h"
#include "tray/treelist/tree_list_item.h"

class CTreeListTaskItem;

class CTreeListBindingItem : public CTreeListItemBase {
 public:
  CTreeListBindingItem(ISyncManager* manager, ISyncManagerBinding* binding, int speed_mode, int speed_bits);
  ~CTreeListBindingItem() override;

  HRESULT GetFieldType(int column, int* kind) override;
  HRESULT GetFieldData(int column, FieldDataBase* value) override;
  BOOL GetToolTip(POINT cell_point, int column, ATL::CStringW& text) override;
  HRESULT GetAnimationFrame(int column, int* frame, BOOL advance) override;
  BOOL HasCheckBox() override;
  BOOL IsHidden() override;
  BOOL IsPinned() override;
  BOOL IsShown() override;
  // The task's menu (CSyncBindingContextMenu) over this row, which must be shared.
  HRESULT GetContextMenu(int column, IContextMenu** menu) override;

  // The task commands; a failing call of the task is shown in the error box unless said otherwise.
  BOOL IsRunning();
  BOOL IsPaused();
  BOOL IsSaveAsTask();
  BOOL IsBackupTask();
  BOOL IsMediaBackupTask();
  HRESULT StartSync();
  HRESULT StopSync(BOOL delayed);
  HRESULT Pause(BOOL pause);
  // No box: whether the call succeeded; a null answer is an empty text.
  BOOL GetDetails(tagSyncManagerBindingDetails detail, std::wstring& text);
  HRESULT GetLastProcessingDir(std::wstring& text);
  // The sync manager's task wizard, run modally over the owner's top-level window (mode 0 edits the
  // task, mode 1 exports its settings). No box.
  HRESULT EditTask(HWND owner);
  HRESULT ExportTask(HWND owner);
  HRESULT StartRestore();
  // The maximum simultaneous operations dialog over the active window; the chosen count is stored
  // held to 1 to 100. No box.
  HRESULT SetMaxSimultaneousOperations();

  // Stores both under the row's lock and hands them to every direct item-task row meanwhile.
  void SetSpeedDisplay(int mode, int bits);

  ISyncManagerBinding* binding() const { return binding_; }
  ISyncManager* manager() const { return manager_; }

 private:
  HRESULT RunWizard(HWND owner, int mode);
  void ShowFailure();

  HICON icons_[6] = {};
  int animation_counter_ = 0;
  ISyncManager* manager_ = nullptr;
  ISyncManagerBinding* binding_ = nullptr;
  boost::mutex speed_lock_;
  int speed_mode_ = 0;
  int speed_bits_ = 0;
};

// The sync manager's task wizard for the tasks (mode 0 edits them, mode 1 exports their settings),
// run modally over the owner's top-level window; S_OK once it has ended, whatever its result.
HRESULT RunTaskWizard(ISyncManager* manager, int mode, IComPtrArray* tasks, HWND owner);

class CTreeListTaskItem : public CTreeListItemBase {
 public:
  CTreeListTaskItem(ISyncManagerBinding* binding, ISyncManagerTask* task, int speed_mode, int speed_bits);
  ~CTreeListTaskItem() override;

  HRESULT GetFieldType(int column, int* kind) override;
  HRESULT GetFieldData(int column, FieldDataBase* value) override;
  BOOL GetToolTip(POINT cell_point, int column, ATL::CStringW& text) override;
  HRESULT GetAnimationFrame(int column, int* frame, BOOL advance) override;

  void SetSpeedDisplay(int mode, int bits);

  ISyncManagerBinding* binding() const { return binding_; }
  ISyncManagerTask* task() const { return task_; }

 private:
  HRESULT PathCell(int column, std::wstring& text);

  int animation_counter_ = 0;
  ISyncManagerBinding* binding_ = nullptr;
  ISyncManagerTask* task_ = nullptr;
  boost::mutex speed_lock_;
  int speed_mode_ = 0;
  int speed_bits_ = 0;
};
