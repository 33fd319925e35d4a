// The page base over a recording page: the dirty test by flag and snapshot, the interfaces a page
// answers, a task's sub-object, and the multiple-values markers with their place, tip and click.
#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "syncmanager/api/com_ptr_array.h"
#include "syncmanager/wizard/task_wizard/tests/task_wizard_test_pages.h"

namespace {

using namespace task_wizard_test;

// A page activated in a top-level window of a pumping thread, as the frame activates it.
struct hosted_page {
  // Windows belong to the thread that creates them, so creating, changing and destroying them goes
  // through this thread. It is declared first and therefore destroyed last, after the page
  // reference is gone.
  driver::ui_thread thread;
  HWND host = nullptr;
  // Borrowed access to the test fields; held keeps the object alive.
  RecordingPage* page = nullptr;
  ATL::CComPtr<IPropertyPage> held;

  explicit hosted_page(bool dirty) {
    held = RecordingPage::make("page", nullptr, IDS_TITLE_FIRST, &page);
    // The flag is set before activation, so it is there from the page's first use.
    page->m_bDirty = dirty ? TRUE : FALSE;
    thread.run([&] {
      host = ui_test::top(L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
      return 0;
    });
  }
  ~hosted_page() {
    // The page is deactivated before its host is destroyed. Both run on the owning thread, because
    // DestroyWindow fails from any other. A page that was never activated also passes through
    // here.
    thread.run([&] {
      held->Deactivate();
      ::DestroyWindow(host);
      return 0;
    });
  }
  void activate() {
    thread.run([&] {
      // The area has to contain the point (350, 150), which the tooltip test clicks.
      RECT rect{0, 0, 400, 200};
      EXPECT_EQ(held->Activate(host, &rect, TRUE), S_OK);
      return held->Show(SW_SHOW);
    });
  }
  void set_text(const wchar_t* text) {
    thread.run([&] { return ::SetDlgItemTextW(page->m_hWnd, IDC_PAGE_EDIT, text); });
  }
  HRESULT dirty() {
    // The result travels through the thread as an LRESULT and is narrowed back, which keeps S_OK
    // and S_FALSE apart.
    return static_cast<HRESULT>(thread.run([&] { return static_cast<LRESULT>(held->IsPageDirty()); }));
  }
};

// S_OK means dirty and S_FALSE means clean. A set flag wins whatever the controls hold; without
// it, the current values are compared with those from the first showing, so an undone change
// counts as clean.
TEST(WizardPages, DirtyByFlagOrByTheFirstSnapshot) {
  enum class change { none_never_shown, changed, changed_and_undone, left_and_shown_again_undone };
  const struct {
    bool flag;
    change what;
    HRESULT expected;
  } cases[] = {
      {true, change::none_never_shown, S_OK},       {true, change::changed, S_OK},
      {true, change::changed_and_undone, S_OK},     {false, change::none_never_shown, S_FALSE},
      {false, change::changed, S_OK},               {false, change::changed_and_undone, S_FALSE},
      {false, change::left_and_shown_again_undone, S_FALSE},
  };
  for (const auto& c : cases) {
    hosted_page hosted(c.flag);
    // A page that is never shown has no window and reports no control values, so only its flag can
    // make it dirty.
    if (c.what != change::none_never_shown) {
      hosted.activate();
      hosted.set_text(L"changed");
      if (c.what == change::changed_and_undone) hosted.set_text(L"");
      if (c.what == change::left_and_shown_again_undone) {
        // Leaving and coming back takes no new snapshot: the value it had at first still counts.
        hosted.thread.run([&] { return hosted.held->Show(SW_HIDE); });
        hosted.thread.run([&] { return hosted.held->Show(SW_SHOW); });
        hosted.set_text(L"");
      }
    }
    EXPECT_EQ(hosted.dirty(), c.expected) << "flag " << c.flag << " case " << static_cast<int>(c.what);
  }
}

TEST(WizardPages, OnlyThePageInterfacesAreAnswered) {
  ATL::CComPtr<IPropertyPage> page = RecordingPage::make("page", nullptr, IDS_TITLE_FIRST);
  const struct {
    IID iid;
    HRESULT expected;
  } cases[] = {
      {win::iid_of<IUnknown>(), S_OK},
      {win::iid_of<IPropertyPage>(), S_OK},
      {win::iid_of<IWizardPage>(), S_OK},
      {win::iid_of<ISyncTaskPropertiesArray>(), E_NOINTERFACE},
      {win::iid_of<IComPtrArray>(), E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    // Starting from a non-null junk value proves that a refused query really clears the pointer.
    IUnknown* out = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(page->QueryInterface(c.iid, reinterpret_cast<void**>(&out)), c.expected);
    // A successful query added a reference, which is given back here.
    if (SUCCEEDED(c.expected)) {
      out->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  // Going to the other interface and back must end at the same pointer.
  ATL::CComPtr<IWizardPage> wizard_page;
  ASSERT_EQ(page.QueryInterface(&wizard_page), S_OK);
  ATL::CComPtr<IPropertyPage> back;
  ASSERT_EQ(wizard_page.QueryInterface(&back), S_OK);
  EXPECT_EQ(back.p, page.p);
  // COM identity requires that a query for IUnknown gives the same pointer whichever interface of
  // the object is asked.
  ATL::CComPtr<IUnknown> one, other;
  page.QueryInterface(&one);
  wizard_page.QueryInterface(&other);
  EXPECT_EQ(one.p, other.p);
}

// With two tasks, index 1 is the last valid one and index 2 already fails the range check. An
// object that is no task array is told apart by E_NOINTERFACE.
TEST(WizardPages, ATaskSubObjectByIndex) {
  ATL::CComPtr<ISyncTaskPropertiesArray> two;
  ASSERT_EQ(CreateSyncTaskPropertiesArrayFromPaths({L"C:\\one", L"C:\\two"}, 0, &two), S_OK);
  ATL::CComObject<CComPtrArrayImpl>* other = nullptr;
  ASSERT_EQ(ATL::CComObject<CComPtrArrayImpl>::CreateInstance(&other), S_OK);
  ATL::CComPtr<IUnknown> not_tasks(static_cast<IComPtrArray*>(other));
  const struct {
    const char* what;
    IUnknown* object;
    int index;
    HRESULT expected;
  } cases[] = {
      {"the second task", two, 1, S_OK},
      {"past the end", two, 2, E_FAIL},
      {"no task array", not_tasks, 0, E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    RecordingPage* page = nullptr;
    ATL::CComPtr<IPropertyPage> held = RecordingPage::make("page", nullptr, IDS_TITLE_FIRST, &page);
    IUnknown* objects[] = {c.object};
    // The page is never activated: reaching a task needs only the objects, not a window.
    ASSERT_EQ(held->SetObjects(1, objects), S_OK);
    ATL::CComPtr<ISyncTaskTypeProperty> type;
    EXPECT_EQ(page->GetTaskProperty(c.index, win::iid_of<ISyncTaskTypeProperty>(), reinterpret_cast<void**>(&type)),
              c.expected)
        << c.what;
    // The output must be filled exactly when the call succeeds.
    EXPECT_EQ(type != nullptr, SUCCEEDED(c.expected)) << c.what;
  }
}

// The relays the page's tooltip window was sent, read through a subclassing of it.
std::mutex g_relay_lock;
std::vector<MSG> g_relays;
// The tooltip's own procedure, saved when it is subclassed. Each message is forwarded to it, so
// the tooltip keeps working while it is watched.
WNDPROC g_tooltip_proc = nullptr;
LRESULT record_relays(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == TTM_RELAYEVENT && lParam) {
    std::lock_guard<std::mutex> guard(g_relay_lock);
    // The message is copied because the sender's MSG is a local variable that is valid only during
    // the send.
    g_relays.push_back(*reinterpret_cast<const MSG*>(lParam));
  }
  return ::CallWindowProcW(g_tooltip_proc, hwnd, message, wParam, lParam);
}

TEST(WizardPages, APageStaysAControlParentAndItsMouseReachesItsTooltip) {
  driver::strict_policy policy;
  hosted_page hosted(false);
  hosted.activate();
  RecordingPage& page = *hosted.page;
  const HWND window = page.m_hWnd;

  // Whatever extended style the page is given, it keeps WS_EX_CONTROLPARENT; its other style is
  // taken as given.
  const LONG style = ::GetWindowLongW(window, GWL_STYLE);
  ::SetWindowLongW(window, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
  // The page's WM_STYLECHANGING handler adds the bit before the style is applied: 0x80 is
  // requested and 0x10080 is stored.
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(window, GWL_EXSTYLE)), WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT);
  ::SetWindowLongW(window, GWL_STYLE, style & ~static_cast<LONG>(WS_TABSTOP));
  EXPECT_EQ(::GetWindowLongW(window, GWL_STYLE), style & ~static_cast<LONG>(WS_TABSTOP));
  const struct {
    int index;
    LRESULT result;
  } answers[] = {{GWL_EXSTYLE, 0}, {GWL_STYLE, 1}};
  // Sending the message directly shows the handler's own answers: 0 with the bit added for the
  // extended style, 1 with the structure untouched for the normal style.
  for (const auto& a : answers) {
    STYLESTRUCT change{0, 0};
    EXPECT_EQ(::SendMessageW(window, WM_STYLECHANGING, static_cast<WPARAM>(static_cast<LONG_PTR>(a.index)),
                             reinterpret_cast<LPARAM>(&change)),
              a.result)
        << a.index;
    EXPECT_EQ(change.styleNew, a.index == GWL_EXSTYLE ? WS_EX_CONTROLPARENT : 0u) << a.index;
  }

  // The page's own mouse messages go to its tooltip window as the page's, each button alike.
  HWND edit = ::GetDlgItem(window, IDC_PAGE_EDIT);
  // The first AddToolTip call creates the tooltip window, so it can only be subclassed afterwards,
  // and on the thread that owns it.
  hosted.thread.run([&] {
    page.AddToolTip(edit, L"The folder");
    g_tooltip_proc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(page.m_hToolTip, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&record_relays)));
    return 0;
  });
  ASSERT_NE(g_tooltip_proc, nullptr);
  const POINT away{350, 150};  // a place of the page with no control
  // Mouse messages carry client coordinates packed this way, so the relayed lParam can be compared
  // directly.
  const LPARAM at = MAKELPARAM(away.x, away.y);
  // Each click should give three relays: a move, a press carrying the button's flag, and a release
  // with no flag left.
  const struct {
    const char* what;
    void (*press)(HWND, POINT);
    std::vector<std::pair<UINT, WPARAM>> relayed;
  } presses[] = {
      {"left", driver::click_at, {{WM_MOUSEMOVE, 0}, {WM_LBUTTONDOWN, MK_LBUTTON}, {WM_LBUTTONUP, 0}}},
      {"right", driver::right_click_at, {{WM_MOUSEMOVE, 0}, {WM_RBUTTONDOWN, MK_RBUTTON}, {WM_RBUTTONUP, 0}}},
      {"middle", driver::middle_click_at, {{WM_MOUSEMOVE, 0}, {WM_MBUTTONDOWN, MK_MBUTTON}, {WM_MBUTTONUP, 0}}},
  };
  for (const auto& p : presses) {
    {
      std::lock_guard<std::mutex> guard(g_relay_lock);
      g_relays.clear();
    }
    p.press(window, away);
    // Relays are recorded on the page's thread, so the test waits until at least the expected
    // number has arrived.
    ASSERT_TRUE(driver::wait_until([&] {
      std::lock_guard<std::mutex> guard(g_relay_lock);
      return g_relays.size() >= p.relayed.size();
    })) << p.what;
    // One more round trip through the page's thread gives a surplus relay a chance to appear
    // before the exact count is checked.
    hosted.thread.run([] { return 0; });
    std::lock_guard<std::mutex> guard(g_relay_lock);
    // This has to be an assertion that stops the test, because the loop below indexes the expected
    // list by the recorded count.
    ASSERT_EQ(g_relays.size(), p.relayed.size()) << p.what;
    for (std::size_t i = 0; i < g_relays.size(); ++i) {
      EXPECT_EQ(g_relays[i].hwnd, window) << p.what << " " << i;
      EXPECT_EQ(g_relays[i].message, p.relayed[i].first) << p.what << " " << i;
      EXPECT_EQ(g_relays[i].wParam, p.relayed[i].second) << p.what << " " << i;
      EXPECT_EQ(g_relays[i].lParam, at) << p.what << " " << i;
      EXPECT_EQ(g_relays[i].time, 0u) << "no time nor point is given";
    }
  }
  // The original procedure goes back before the page and its tooltip are torn down.
  hosted.thread.run([&] {
    ::SetWindowLongPtrW(page.m_hToolTip, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_tooltip_proc));
    return 0;
  });
}

TEST(WizardPages, MarkersStandCentredOverTheirControlAndClickAsTheirCommand) {
  driver::strict_policy policy;
  for (UINT dpi : {96u, 144u}) {
    // The DPI is set before the page is created, so the dialog is laid out with it. It is restored
    // only after the inner scope has destroyed the page.
    const UINT previous = win::ui::set_dpi(dpi);
    {
      hosted_page hosted(false);
      hosted.activate();
      RecordingPage& page = *hosted.page;
      HWND edit = ::GetDlgItem(page.m_hWnd, IDC_PAGE_EDIT);
      // Hiding a marker never shown answers false and leaves the control as it is.
      EXPECT_FALSE(hosted.thread.run([&] { return page.HideMultipleValuesMarker(IDC_PAGE_EDIT); }));
      EXPECT_TRUE(::IsWindowVisible(edit));
      EXPECT_FALSE(hosted.thread.run([&] { return page.ShowMultipleValuesMarker(4242); })) << "no such control";
      // Shown twice, the marker exists once.
      EXPECT_TRUE(hosted.thread.run([&] { return page.ShowMultipleValuesMarker(IDC_PAGE_EDIT); }));
      EXPECT_TRUE(hosted.thread.run([&] { return page.ShowMultipleValuesMarker(IDC_PAGE_EDIT); }));
      // The second call finds the entry by control id and shows the same marker again.
      EXPECT_EQ(page.m_markers.size(), 1u);
      // The marker's id is the control's id plus the offset: 1036 + 10000 = 11036.
      HWND marker = ::GetDlgItem(page.m_hWnd, IDC_PAGE_EDIT + 10000);
      ASSERT_NE(marker, nullptr);
      // The map alone would not reveal a stray second window, so the page's children are counted
      // by id as well.
      int markers = 0;
      for (HWND child = ::GetWindow(page.m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        markers += ::GetDlgCtrlID(child) == IDC_PAGE_EDIT + 10000 ? 1 : 0;
      EXPECT_EQ(markers, 1);
      EXPECT_EQ(driver::text(marker), L"Multiple values");
      EXPECT_TRUE(::IsWindowVisible(marker));
      EXPECT_FALSE(::IsWindowVisible(edit));
      // The tip is added only when a marker is created, so the second showing must not add another
      // tool.
      EXPECT_EQ(::SendMessageW(page.m_hToolTip, TTM_GETTOOLCOUNT, 0, 0), 1);

      // One line of the GUI font high, centred on the edit, as wide as its text.
      HDC screen = ::GetDC(nullptr);
      // The expected size is measured with the same stock font that MarkerRectangle uses. The old
      // font is selected back before the screen's context is released.
      HGDIOBJ old = ::SelectObject(screen, ::GetStockObject(DEFAULT_GUI_FONT));
      TEXTMETRICW metrics{};
      ::GetTextMetricsW(screen, &metrics);
      SIZE extent{};
      ::GetTextExtentPoint32W(screen, L"Multiple values", 15, &extent);
      ::SelectObject(screen, old);
      ::ReleaseDC(nullptr, screen);
      const RECT control = client_rect_of(edit), placed = client_rect_of(marker);
      EXPECT_EQ(placed.bottom - placed.top, metrics.tmHeight) << dpi;
      EXPECT_EQ(placed.top, control.top + ((control.bottom - control.top) - metrics.tmHeight) / 2) << dpi;
      EXPECT_EQ(placed.left, control.left) << dpi;
      // MarkerRectangle keeps the control's full width, so this checks that the marker window
      // shrinks to its text.
      EXPECT_EQ(placed.right - placed.left, extent.cx) << dpi;
      // If the control were no taller than the line, the check of the top edge could pass without
      // any centring.
      EXPECT_GT(control.bottom - control.top, metrics.tmHeight) << dpi;

      // The user clicks what is drawn: the link's place is measured when the marker paints.
      hosted.thread.run([&] { return ::UpdateWindow(marker); });
      driver::click(marker);
      EXPECT_TRUE(driver::wait_until([&] {
        // The command list is filled on the page's thread, so it is read there too.
        return hosted.thread.run([&] {
          for (int id : page.commands)
            if (id == 11036) return TRUE;
          return FALSE;
        }) != FALSE;
      }));

      // Disabling affects only the marker window; the marker can still be hidden afterwards.
      EXPECT_TRUE(hosted.thread.run([&] { return page.EnableMultipleValuesMarker(IDC_PAGE_EDIT, false); }));
      EXPECT_FALSE(::IsWindowEnabled(marker));
      EXPECT_TRUE(hosted.thread.run([&] { return page.HideMultipleValuesMarker(IDC_PAGE_EDIT); }));
      EXPECT_FALSE(::IsWindowVisible(marker));
      EXPECT_TRUE(::IsWindowVisible(edit));
      // Hiding keeps the entry and its window for the next showing, so only this flag and the
      // window's visibility change.
      EXPECT_FALSE(page.m_markers.at(IDC_PAGE_EDIT).marker->m_bVisible);
    }
    win::ui::set_dpi(previous);
  }
}

}  // namespace
