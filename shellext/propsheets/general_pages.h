// The General pages of the item sheet: the page of files (with the price edit), the page of
// folders and mixed selections, and what both share (the row layout, the loaded values, the apply
// behind one progress dialog).
#pragma once

#include <set>
#include <utility>
#include <vector>

#include "platform/com/propvariant.h"
#include "platform/kernel/events.h"
#include "shellext/propsheets/async_progress.h"
#include "shellext/propsheets/item_page.h"

namespace general_page {

// Dialogs and controls of the page of files.
constexpr WORD IDD_FILE = 550;
enum : int {
  IDC_FILE_ICON = 551, IDC_FILE_NAME = 553, IDC_FILE_LINE1 = 554, IDC_FILE_TYPE = 555, IDC_FILE_LOCATION = 556,
  IDC_FILE_SIZE = 557, IDC_FILE_LINE2 = 558, IDC_FILE_DATE_LABEL = 559, IDC_FILE_DATE = 560, IDC_FILE_LINE3 = 567,
  IDC_FILE_DESC_LABEL = 568, IDC_FILE_DESC = 569, IDC_FILE_PRICE_LABEL = 571, IDC_FILE_FREE = 572,
  IDC_FILE_PRICED = 573, IDC_FILE_PRICE = 574, IDC_FILE_DELETED = 576, IDC_FILE_DELETED_LABEL = 927,
  IDC_FILE_PASSWORD = 946, IDC_FILE_PASSWORD_LABEL = 947,
};
// Dialogs and controls of the page of folders.
constexpr WORD IDD_FOLDER = 600;
enum : int {
  IDC_FOLDER_ICON = 601, IDC_FOLDER_NAME = 602, IDC_FOLDER_LINE1 = 603, IDC_FOLDER_TYPE = 604,
  IDC_FOLDER_LOCATION = 605, IDC_FOLDER_SIZE = 606, IDC_FOLDER_LINE3 = 607, IDC_FOLDER_DESC_LABEL = 613,
  IDC_FOLDER_DESC = 614, IDC_FOLDER_CREATED_LABEL = 615, IDC_FOLDER_CREATED = 616, IDC_FOLDER_LINE2 = 619,
  IDC_FOLDER_CONTAINS_LABEL = 620, IDC_FOLDER_CONTAINS = 621, IDC_FOLDER_DELETED_LABEL = 622,
  IDC_FOLDER_DELETED = 623, IDC_FOLDER_SIZE_LABEL = 953, IDC_FOLDER_LOCATION_LABEL = 954,
};

// Sent by the page to itself when a worker saw the user cancel the apply progress: the cancel runs
// on the page's thread, which holds no lock while it waits for the workers.
constexpr UINT WM_CANCEL_APPLY = WM_USER + 501;

// The size text: "%s (%s)" of the best unit with a decimal and the bytes; empty when either fails.
std::wstring SizeText(ULONGLONG bytes);
// Moves each control of the dialog up by the pixels, keeping its size and left edge.
void MoveUp(HWND dialog, std::initializer_list<int> ids, int pixels);
void Hide(HWND dialog, std::initializer_list<int> ids);
void Enable(HWND dialog, std::initializer_list<int> ids, bool enable);
// Read-only without border, tab stop or client edge (or the reverse).
void SetNameReadOnly(HWND edit, bool read_only);
// Waits for the event while serving this thread's messages.
void WaitServingMessages(HANDLE event);
// A value's text; empty when it is not one.
std::wstring TextOf(const PROPVARIANT& value);

}  // namespace general_page

// The edit of a price: digits and one separator ("." or ",") with at most two decimals.
class CEditCurrency : public ATL::CWindowImpl<CEditCurrency, ATL::CWindow, ATL::CControlWinTraits> {
 public:
  BEGIN_MSG_MAP(CEditCurrency)
    MESSAGE_HANDLER(WM_CHAR, OnChar)
  END_MSG_MAP()

  void OnFinalMessage(HWND) override {}

  void SetValue(double value);
  double GetValue();
  // Whether the character may go to the edit with the text and the selection as they are.
  static bool Accepts(const std::wstring& text, int selection_start, int selection_end, wchar_t character);
  // The text as a number, "." or "," as the separator; 0 when it is none.
  static double Parse(const std::wstring& text);

  LRESULT OnChar(UINT, WPARAM wParam, LPARAM, BOOL& handled);
};

// What both General pages share. T provides ShowLoading(id) and ShowValue(id, value), and calls
// LoadInto for each value it asks.
template <class T>
class CGeneralPageBase : public CItemValuePage<T> {
 public:
  using PageBase = CItemValuePage<T>;

  CGeneralPageBase() { m_hApplyDone = ::CreateEventW(nullptr, TRUE, TRUE, nullptr); }
  ~CGeneralPageBase() override {
    if (m_hApplyDone) ::CloseHandle(m_hApplyDone);
  }

  BEGIN_MSG_MAP(CGeneralPageBase)
    MESSAGE_HANDLER(item_sheet::WM_VALUE_EVENT, OnValueEvent)
    MESSAGE_HANDLER(general_page::WM_CANCEL_APPLY, OnCancelApply)
    CHAIN_MSG_MAP(PageBase)
  END_MSG_MAP()

  // Asks for the value and shows it when it is there; a value shown is one the page may write.
  // One still to come is shown as loading at once: its worker's begin event may come much later,
  // and until then the page's controls would stand editable over nothing loaded.
  void LoadInto(int id) {
    PROPVARIANT v;
    PropVariantInit(&v);
    const HRESULT hr = this->GetValue(id, &v);
    if (hr == S_OK) {
      m_loaded.insert(id);
      static_cast<T*>(this)->ShowValue(id, v);
    } else if (hr == E_PENDING) {
      static_cast<T*>(this)->ShowLoading(id);
    }
    PropVariantClear(&v);
  }
  bool Loaded(int id) const { return m_loaded.count(id) != 0; }

  // The values of the chosen ids are written behind the progress dialog; answers when all ended or
  // the user cancelled: S_OK, or the first failure a page noted (NoteApplyFailure) or an apply
  // that could not start, when the sheet's Apply stays enabled. `progress_for_nothing` shows the
  // dialog a moment even with nothing chosen.
  HRESULT ApplyChosen(const std::vector<std::pair<int, ATL::CComPtr<IAsyncProperty>>>& chosen,
                      bool progress_for_nothing) {
    if (chosen.empty() && !progress_for_nothing) return S_OK;
    {
      boost::recursive_mutex::scoped_lock hold(this->m_handlerLock);
      for (const auto& entry : chosen) m_progress.SetProgress(static_cast<unsigned>(entry.first), 0, 1);
      m_cancelled = false;
      m_applying = !chosen.empty();
      m_applyFailure = S_OK;
      m_applyingIds.clear();
      for (const auto& entry : chosen) m_applyingIds.insert(entry.first);
    }
    if (!chosen.empty()) ::ResetEvent(m_hApplyDone);
    m_progress.Start(ProgressOwner());
    if (chosen.empty()) {
      m_progress.Stop();
      return S_OK;
    }
    for (const auto& entry : chosen) {
      ++m_appliesStarted;
      if (HRESULT hr = entry.second->Apply(); FAILED(hr)) {
        // An apply that cannot start (its value still busy) sends no event: it ends here.
        boost::recursive_mutex::scoped_lock hold(this->m_handlerLock);
        NoteApplyFailure(entry.first, hr);
        EndApplyOf(entry.first);
      }
    }
    general_page::WaitServingMessages(m_hApplyDone);
    HRESULT failure = S_OK;
    {
      boost::recursive_mutex::scoped_lock hold(this->m_handlerLock);
      failure = m_applyFailure;
    }
    if (FAILED(failure)) return failure;
    this->NotifySheet(false);
    return S_OK;
  }

  // Applies started by ApplyChosen and applies cancelled by the user so far (for tests).
  unsigned AppliesStarted() const { return m_appliesStarted; }
  unsigned AppliesCancelled() const { return m_appliesCancelled; }

  CAsyncPropertyProgress m_progress;
  HANDLE m_hApplyDone = nullptr;
  bool m_bEditable = true;

 protected:
  HWND ProgressOwner() { return this->m_hWndSheet ? this->m_hWndSheet : static_cast<T*>(this)->m_hWnd; }

  HRESULT ApplyBegan(int) override { return CheckCancelled(); }
  HRESULT ApplyProgressed(int id, unsigned done, unsigned total) override {
    if (HRESULT hr = CheckCancelled(); hr != S_OK) return hr;
    return m_progress.SetProgress(static_cast<unsigned>(id), done, total);
  }
  // Only the user's cancel keeps an apply from ending here: without a dialog (none could be made)
  // the apply still ends when its values have.
  HRESULT ApplyEnded(int id) override {
    if (!m_applying) return S_OK;
    if (m_progress.dialog) {
      if (HRESULT hr = CheckCancelled(); hr != S_OK) return hr;
    }
    EndApplyOf(id);
    return S_OK;
  }

  // Under the handler lock: the id's apply has ended; the last one stops the progress and ends the
  // wait.
  void EndApplyOf(int id) {
    if (!m_applying) return;
    m_progress.Finish(static_cast<unsigned>(id));
    if (m_progress.AllFinished()) {
      m_applying = false;
      m_progress.Stop();
      ::SetEvent(m_hApplyDone);
    }
  }
  // Under the handler lock: a value of the running apply failed; the first failure is kept. A
  // failure of another value (a load that failed meanwhile) is none of the apply's.
  void NoteApplyFailure(int id, HRESULT hr) {
    if (m_applying && m_applyingIds.count(id) && SUCCEEDED(m_applyFailure)) m_applyFailure = hr;
  }

  // Under the handler lock: E_UNEXPECTED without a dialog; once the user cancelled, the page's
  // thread is asked to cancel all work (once) and the worker told to stop.
  HRESULT CheckCancelled() {
    if (!m_progress.dialog) return m_cancelled ? E_ABORT : E_UNEXPECTED;
    BOOL cancelled = FALSE;
    m_progress.dialog->HasUserCancelled(&cancelled);
    if (!cancelled) return S_OK;
    if (!m_cancelled) {
      m_cancelled = true;
      ::PostMessageW(this->m_eventTarget.load(), general_page::WM_CANCEL_APPLY, 0, 0);
    }
    return E_ABORT;
  }

  LRESULT OnValueEvent(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
    T* page = static_cast<T*>(this);
    if (!page->m_hWnd) return 0;
    const int id = static_cast<int>(lParam);
    if (wParam == item_sheet::k_value_load_begin) {
      page->ShowLoading(id);
    } else if (wParam == item_sheet::k_value_load_end) {
      LoadInto(id);
    }
    return 0;
  }

  LRESULT OnCancelApply(UINT, WPARAM, LPARAM, BOOL&) {
    ATL::CComPtr<IAsyncPropertiesList> list = this->ValueList();
    if (!list || FAILED(list->CancelAll())) return 0;
    ++m_appliesCancelled;
    boost::recursive_mutex::scoped_lock hold(this->m_handlerLock);
    m_applying = false;
    m_progress.Stop();
    ::SetEvent(m_hApplyDone);
    return 0;
  }

  std::set<int> m_loaded;
  bool m_cancelled = false;
  bool m_applying = false;
  HRESULT m_applyFailure = S_OK;
  std::set<int> m_applyingIds;
  unsigned m_appliesStarted = 0;
  unsigned m_appliesCancelled = 0;
};

class CPropertiesGeneralFileDlg : public CGeneralPageBase<CPropertiesGeneralFileDlg> {
 public:
  enum { IDD = general_page::IDD_FILE };
  using Base = CGeneralPageBase<CPropertiesGeneralFileDlg>;

  CPropertiesGeneralFileDlg() { m_dwTitleID = item_sheet::TitleStringOf(item_sheet::general_files); }

  QM_ITEM_VALUE_PAGE_COM_MAP(CPropertiesGeneralFileDlg)
  BEGIN_MSG_MAP(CPropertiesGeneralFileDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  STDMETHOD(Apply)() override;
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override;

  void ShowLoading(int id);
  HRESULT ShowValue(int id, const PROPVARIANT& value);

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  // EN_CHANGE of the name, description and price while focused; the price radio buttons.
  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);

  CEditCurrency m_price;

 private:
  // The price as the controls hold it: -1 with no radio checked, 0 for "Free", else the edit's.
  double PriceOfControls();
  bool m_multiple = false;
  bool m_deleted = false;
};

class CPropertiesGeneralFolderDlg : public CGeneralPageBase<CPropertiesGeneralFolderDlg> {
 public:
  enum { IDD = general_page::IDD_FOLDER };
  using Base = CGeneralPageBase<CPropertiesGeneralFolderDlg>;

  CPropertiesGeneralFolderDlg() { m_dwTitleID = item_sheet::TitleStringOf(item_sheet::general_folders); }

  QM_ITEM_VALUE_PAGE_COM_MAP(CPropertiesGeneralFolderDlg)
  BEGIN_MSG_MAP(CPropertiesGeneralFolderDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  STDMETHOD(Apply)() override;
  HRESULT GetControlValues(Common::UI::CControlValueMap& values) override;

  void ShowLoading(int id);
  HRESULT ShowValue(int id, const PROPVARIANT& value);

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  // EN_CHANGE of the name and description while focused.
  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);

 private:
  bool m_multiple = false;
  bool m_deleted = false;
};
