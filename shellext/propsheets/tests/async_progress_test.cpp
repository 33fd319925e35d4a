// The apply progress: one bar at the mean of the registered values' fractions, the entries kept
// before the dialog exists, finishing and unfinishing, and the dialog's life.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shellext/propsheets/async_progress.h"
#include "shellext/propsheets/sheet_strings.h"

namespace {

// The dialog as the progress drives it: what it was told, in order.
class recording_dialog : public IShellUtilsSimpleProgressDialog {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == win::iid_of<IShellUtilsSimpleProgressDialog>()) {
      *ppv = static_cast<IShellUtilsSimpleProgressDialog*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP Start(HWND owner, BOOL modal) override {
    calls.push_back("start " + std::to_string(reinterpret_cast<std::uintptr_t>(owner)) + (modal ? " modal" : ""));
    return S_OK;
  }
  STDMETHODIMP Stop() override {
    calls.push_back("stop");
    return stop_result;
  }
  STDMETHODIMP SetProgress(ULONGLONG done, ULONGLONG total) override {
    calls.push_back("bar " + std::to_string(done) + "/" + std::to_string(total));
    return S_OK;
  }
  STDMETHODIMP SetTitle(LPCWSTR title) override {
    calls.push_back("title " + narrow(title));
    return S_OK;
  }
  STDMETHODIMP SetLine(DWORD line, LPCWSTR text, BOOL compact) override {
    calls.push_back("line " + std::to_string(line) + " " + narrow(text) + (compact ? " compact" : ""));
    return S_OK;
  }
  STDMETHODIMP HasUserCancelled(BOOL* cancelled) override {
    *cancelled = FALSE;
    return S_OK;
  }
  STDMETHODIMP GetWindow(HWND* window) override {
    *window = nullptr;
    return S_OK;
  }
  static std::string narrow(LPCWSTR text) { return std::string(text, text + std::wcslen(text)); }

  long refs = 0;
  HRESULT stop_result = S_OK;
  std::vector<std::string> calls;
};

recording_dialog* g_dialog = nullptr;
HRESULT make_recording(REFIID iid, void** out) {
  if (!g_dialog) return E_OUTOFMEMORY;
  return g_dialog->QueryInterface(iid, out);
}

class ApplyProgress : public ::testing::Test {
 protected:
  void SetUp() override { g_dialog = &dialog_; }
  void TearDown() override { g_dialog = nullptr; }
  recording_dialog dialog_;
};

// The bar is the mean of done/total over the registered ids, whatever their order or number.
TEST_F(ApplyProgress, BarIsTheMeanOfTheFractions) {
  struct row {
    std::vector<std::pair<unsigned, unsigned>> reports;  // per id 1, 2, ...: done, total
    std::string bar;
  };
  const row rows[] = {
      {{{1, 2}, {0, 4}}, "bar 25/100"},
      {{{3, 3}, {0, 1}}, "bar 50/100"},
      {{{1, 3}}, "bar 33/100"},
      {{{1, 3}, {2, 3}, {3, 3}}, "bar 66/100"},  // single precision: 66.66 truncated
      {{{0, 5}, {0, 5}, {0, 5}, {0, 5}}, "bar 0/100"},
      {{{7, 7}, {9, 9}}, "bar 100/100"},
  };
  for (const row& r : rows) {
    CAsyncPropertyProgress progress(&make_recording);
    // Before the dialog exists the reports are only kept.
    for (unsigned id = 0; id < r.reports.size(); ++id)
      EXPECT_EQ(progress.SetProgress(id + 1, 0, r.reports[id].second), E_UNEXPECTED);
    progress.Start(reinterpret_cast<HWND>(0x42));
    dialog_.calls.clear();
    for (unsigned id = 0; id < r.reports.size(); ++id)
      EXPECT_EQ(progress.SetProgress(id + 1, r.reports[id].first, r.reports[id].second), S_OK);
    EXPECT_EQ(dialog_.calls.back(), r.bar);
    EXPECT_EQ(progress.Stop(), S_OK);
  }
  EXPECT_EQ(dialog_.refs, 0);
}

// Start shows the titled dialog modal over the owner; Stop closes and lets it go; a failing Stop
// keeps it; without a dialog Stop answers E_UNEXPECTED.
TEST_F(ApplyProgress, StartAndStop) {
  CAsyncPropertyProgress progress(&make_recording);
  EXPECT_EQ(progress.Stop(), E_UNEXPECTED);
  progress.Start(reinterpret_cast<HWND>(0x42));
  EXPECT_EQ(dialog_.calls, (std::vector<std::string>{"title Applying properties...", "line 1 Applying properties...",
                                                    "start 66 modal"}));
  EXPECT_EQ(dialog_.refs, 1);
  dialog_.stop_result = E_FAIL;
  EXPECT_EQ(progress.Stop(), E_FAIL);
  EXPECT_TRUE(progress.dialog);
  dialog_.stop_result = S_OK;
  EXPECT_EQ(progress.Stop(), S_OK);
  EXPECT_FALSE(progress.dialog);
  EXPECT_EQ(dialog_.refs, 0);
  // A dialog that cannot be made: Start shows nothing and reports are only kept.
  g_dialog = nullptr;
  CAsyncPropertyProgress without(&make_recording);
  without.Start(nullptr);
  EXPECT_FALSE(without.dialog);
  EXPECT_EQ(without.SetProgress(1, 1, 2), E_UNEXPECTED);
  EXPECT_EQ(without.Stop(), E_UNEXPECTED);
}

// Finish marks an id; a later report of that id makes it unfinished again; unknown ids are
// refused; the page stops the dialog once all have finished.
TEST_F(ApplyProgress, FinishedIdsAndTheEnd) {
  CAsyncPropertyProgress progress(&make_recording);
  EXPECT_EQ(progress.Finish(9), E_INVALIDARG);
  progress.SetProgress(9, 0, 3);
  progress.SetProgress(11, 0, 1);
  progress.Start(nullptr);
  EXPECT_EQ(progress.SetProgress(9, 3, 3), S_OK);
  EXPECT_EQ(progress.SetProgress(11, 0, 1), S_OK);
  EXPECT_EQ(dialog_.calls.back(), "bar 50/100");
  EXPECT_EQ(progress.Finish(9), S_OK);
  EXPECT_FALSE(progress.AllFinished());
  EXPECT_EQ(progress.Finish(12), E_INVALIDARG);
  EXPECT_EQ(progress.SetProgress(11, 1, 1), S_OK);
  EXPECT_EQ(dialog_.calls.back(), "bar 100/100") << "a finished id keeps its last fraction";
  EXPECT_EQ(progress.Finish(11), S_OK);
  EXPECT_TRUE(progress.AllFinished());
  EXPECT_EQ(progress.SetProgress(9, 1, 3), S_OK);
  EXPECT_FALSE(progress.AllFinished()) << "a new report of a finished id makes it unfinished";
  EXPECT_EQ(dialog_.calls.back(), "bar 66/100");
  EXPECT_EQ(progress.Finish(9), S_OK);
  EXPECT_TRUE(progress.AllFinished());
  EXPECT_EQ(progress.Stop(), S_OK);
}

// The texts come from the extension's string table.
TEST(SheetStrings, TextsAndFormats) {
  EXPECT_EQ(sheet_strings::text(sheet_strings::unknown), L"Unknown");
  EXPECT_EQ(sheet_strings::format(sheet_strings::files_and_folders, 3, 2), L"3 Files, 2 Folders");
  EXPECT_EQ(sheet_strings::format(sheet_strings::all_of_type, L"Text Document"), L"All of type Text Document");
  EXPECT_EQ(sheet_strings::format(sheet_strings::all_in, L"100% \\Docs"), L"All in 100% \\Docs");
}

}  // namespace
