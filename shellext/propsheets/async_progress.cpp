// One modal progress dialog over the applies of a page's property values.
#include "shellext/propsheets/async_progress.h"

#include <atomic>
#include <string>

#include "shellext/propsheets/sheet_strings.h"
#include "shellutils/shellutils.h"

namespace {

// Counts successful starts over all instances, so one dialog started twice counts twice.
std::atomic<unsigned> g_dialogs_shown{0};
// Null means that the ShellUtils dialog is used.
std::atomic<CAsyncPropertyProgress::dialog_maker> g_default_maker{nullptr};

}  // namespace

unsigned CAsyncPropertyProgress::DialogsShown() { return g_dialogs_shown.load(); }

// Returns the previous maker so that a caller can put it back.
CAsyncPropertyProgress::dialog_maker CAsyncPropertyProgress::SetDefaultDialogMaker(dialog_maker maker) {
  return g_default_maker.exchange(maker);
}

CAsyncPropertyProgress::CAsyncPropertyProgress(dialog_maker maker) : maker_(maker) {}

CAsyncPropertyProgress::~CAsyncPropertyProgress() = default;

// A dialog left from an earlier Start is reused. Otherwise the instance's maker wins, then the
// default one, then ShellUtils. If making fails, nothing is reported here; Stop and SetProgress
// then answer E_UNEXPECTED.
void CAsyncPropertyProgress::Start(HWND owner) {
  if (!dialog) {
    dialog_maker maker = maker_ ? maker_ : g_default_maker.load();
    if (!maker) maker = &ShellUtils::CreateProgressDialog;
    IShellUtilsSimpleProgressDialog* made = nullptr;
    if (FAILED(maker(win::iid_of<IShellUtilsSimpleProgressDialog>(), reinterpret_cast<void**>(&made))) || !made)
      return;
    dialog.Attach(made);
  }
  dialog->SetTitle(sheet_strings::text(sheet_strings::applying_title).c_str());
  dialog->SetLine(1, sheet_strings::text(sheet_strings::applying_line).c_str(), FALSE);
  if (SUCCEEDED(dialog->Start(owner, TRUE))) ++g_dialogs_shown;
}

HRESULT CAsyncPropertyProgress::Stop() {
  if (!dialog) return E_UNEXPECTED;
  // On failure the dialog is kept, so Stop can be called again.
  if (HRESULT hr = dialog->Stop(); FAILED(hr)) return hr;
  dialog.Release();
  return S_OK;
}

HRESULT CAsyncPropertyProgress::SetProgress(unsigned id, unsigned done, unsigned total) {
  // Stored before the dialog check, so values are tracked even with no dialog. It also clears an
  // earlier Finish of the same id.
  entries_.SetAt(id, entry{done, total, FALSE});
  if (!dialog) return E_UNEXPECTED;
  // Never divides by zero, as the entry was just added. With entries at 1 of 4 and 0 of 0, each
  // share is 50 and the sum 12.5 + 50 is shown as 62. A new id shrinks the shares, so the bar can
  // move back.
  const float share = 100.0f / static_cast<float>(entries_.GetCount());
  float percent = 0.0f;
  for (POSITION pos = entries_.GetStartPosition(); pos;) {
    const entry& e = entries_.GetNext(pos)->m_value;
    // A value with nothing to write has written all of it.
    const float fraction = e.total == 0 ? 1.0f : static_cast<float>(e.done) / static_cast<float>(e.total);
    percent += fraction * share;
  }
  return dialog->SetProgress(static_cast<ULONGLONG>(percent), 100);
}

// Only ids already given to SetProgress can finish.
HRESULT CAsyncPropertyProgress::Finish(unsigned id) {
  auto* found = entries_.Lookup(id);
  if (!found) return E_INVALIDARG;
  found->m_value.finished = TRUE;
  return S_OK;
}

// True when there are no entries.
bool CAsyncPropertyProgress::AllFinished() const {
  for (POSITION pos = entries_.GetStartPosition(); pos;)
    if (!entries_.GetNext(pos)->m_value.finished) return false;
  return true;
}
