// One modal progress dialog over the applies of a page's property values: a single bar at the mean
// of the values' completed fractions.
#pragma once

#include "platform/atl/atlcoll.h"
#include "platform/atl/atlbase.h"
#include "shellutils/progress_dialog.h"

class CAsyncPropertyProgress {
 public:
  // Makes the dialog for Start; the process's maker (the shell utilities' one unless a test set
  // another) unless a test hands in its own.
  using dialog_maker = HRESULT (*)(REFIID iid, void** object);
  explicit CAsyncPropertyProgress(dialog_maker maker = nullptr);
  // Sets the maker of every progress made without one of its own (null: the shell utilities'
  // maker again); answers the one set before.
  static dialog_maker SetDefaultDialogMaker(dialog_maker maker);
  virtual ~CAsyncPropertyProgress();
  CAsyncPropertyProgress(const CAsyncPropertyProgress&) = delete;
  CAsyncPropertyProgress& operator=(const CAsyncPropertyProgress&) = delete;

  // Shows the dialog, modal over the owner; nothing when it cannot be made.
  void Start(HWND owner);
  HRESULT Stop();
  // Records the id's report (unfinished again) and moves the bar; E_UNEXPECTED, the report kept,
  // before Start.
  HRESULT SetProgress(unsigned id, unsigned done, unsigned total);
  HRESULT Finish(unsigned id);
  // Whether every recorded id has finished (true for none).
  bool AllFinished() const;
  // Dialogs that Start showed in this process so far (tests see a dialog shown only a moment).
  static unsigned DialogsShown();

  ATL::CComPtr<IShellUtilsSimpleProgressDialog> dialog;

 private:
  struct entry {
    unsigned done = 0;
    unsigned total = 0;
    BOOL finished = FALSE;
  };
  ATL::CAtlMap<unsigned, entry> entries_;
  dialog_maker maker_;
};
