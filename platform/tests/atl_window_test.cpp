// The window templates: chained maps answering most-derived first, subclassing chains, the pool of
// window procedures running out and being reused, dialogs modal and modeless, reflection to the
// child, superclassing and centring.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/atl/atlwin.h"
#include "platform/tests/ui_test_support.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;

// Each of these private messages is handled by a different set of levels, so the result and the
// trail together show where the search stopped.
constexpr UINT WM_ALL = WM_USER + 1;          // every level handles it
constexpr UINT WM_LOWER_TWO = WM_USER + 2;    // the middle and inner levels
constexpr UINT WM_INNER_ONLY = WM_USER + 3;   // the inner level
constexpr UINT WM_NONE = WM_USER + 4;         // no level: the previous procedure answers
constexpr UINT WM_PASSED_ON = WM_USER + 5;    // the outer level looks and passes it on

// Handlers append to it as they run, so its order is the order of the calls. SetUp empties it, and
// tests clear it again between steps.
std::vector<std::string> g_trail;

// T is the most-derived class, passed down to CWindowImpl. The map has no chain, so a message it
// does not match goes on to the procedure that was installed before.
template <class T>
class InnerLevel : public ATL::CWindowImpl<T> {
 public:
  BEGIN_MSG_MAP(InnerLevel)
    MESSAGE_HANDLER(WM_ALL, OnAny)
    MESSAGE_HANDLER(WM_LOWER_TWO, OnAny)
    MESSAGE_HANDLER(WM_INNER_ONLY, OnAny)
    MESSAGE_HANDLER(WM_PASSED_ON, OnAny)
  END_MSG_MAP()

  LRESULT OnAny(UINT, WPARAM, LPARAM, BOOL&) {
    g_trail.push_back("inner");
    // The three levels return 1, 2 and 3, so the result alone tells which one answered.
    return 1;
  }
};

template <class T, class TBase>
class MiddleLevel : public TBase {
 public:
  // The level's own entries stand before the chain and therefore win; TBase's map is tried only
  // for what they leave unhandled.
  BEGIN_MSG_MAP(MiddleLevel)
    MESSAGE_HANDLER(WM_ALL, OnAny)
    MESSAGE_HANDLER(WM_LOWER_TWO, OnAny)
    CHAIN_MSG_MAP(TBase)
  END_MSG_MAP()

  LRESULT OnAny(UINT, WPARAM, LPARAM, BOOL&) {
    g_trail.push_back("middle");
    return 2;
  }
};

class OuterLevel : public MiddleLevel<OuterLevel, InnerLevel<OuterLevel>> {
 public:
  using Base = MiddleLevel<OuterLevel, InnerLevel<OuterLevel>>;
  BEGIN_MSG_MAP(OuterLevel)
    MESSAGE_HANDLER(WM_ALL, OnAll)
    MESSAGE_HANDLER(WM_PASSED_ON, OnLook)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnAll(UINT, WPARAM, LPARAM, BOOL&) {
    g_trail.push_back("outer");
    return 3;
  }
  // Clearing handled lets the search go on past this entry, and the 99 is dropped. For
  // WM_PASSED_ON the sender gets 1, the inner level's result.
  LRESULT OnLook(UINT, WPARAM, LPARAM, BOOL& handled) {
    g_trail.push_back("outer looked");
    handled = FALSE;
    return 99;
  }
};

struct AtlWindowTest : ::testing::Test {
  void SetUp() override {
    ui_test::clear_log();
    ui_test::answers().clear();
    g_trail.clear();
    // Both counts are taken before the test makes anything. TearDown compares with them, so a test
    // must destroy its windows and end its subclassings.
    windows = win::ui::window_count();
    thunks = ATL::detail::live_thunks();
  }
  void TearDown() override {
    ui_test::answers().clear();
    // Runs after the test body's local objects are gone, so anything still counted here was left
    // behind.
    EXPECT_EQ(win::ui::window_count(), windows);
    EXPECT_EQ(ATL::detail::live_thunks(), thunks);
  }
  std::size_t windows = 0;
  int thunks = 0;
};

// First in the file, so that in a whole run no window exists yet: a superclass may copy a system
// class before the program has made any window.
TEST(AtlWindowClasses, SystemClassesCanBeReadBeforeAnyWindowExists) {
  WNDCLASSEXW wc{};
  // The size field must be filled in before the call, as it tells which form of the structure is
  // passed.
  wc.cbSize = sizeof wc;
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"Button", &wc));
  EXPECT_NE(wc.lpfnWndProc, nullptr);
}

TEST_F(AtlWindowTest, ChainedMapsAnswerMostDerivedFirstAndFallThroughToThePreviousProcedure) {
  HWND hwnd = ui_test::top(L"chain", WS_POPUP);
  // No level returns 77, so that result can only come from the procedure under the subclassing.
  // Returning nullopt leaves the other messages to the usual handling.
  ui_test::answers().push_back([](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_NONE) return 77;
    return std::nullopt;
  });
  OuterLevel object;
  ASSERT_TRUE(object.SubclassWindow(hwnd));
  const struct {
    const char* what;
    UINT message;
    LRESULT result;
    std::vector<std::string> trail;
    bool reached_previous;
  } cases[] = {
      {"handled by all three", WM_ALL, 3, {"outer"}, false},
      {"handled by the two lower", WM_LOWER_TWO, 2, {"middle"}, false},
      {"handled by the innermost", WM_INNER_ONLY, 1, {"inner"}, false},
      {"handled by none", WM_NONE, 77, {}, true},
      {"looked at and passed on", WM_PASSED_ON, 1, {"outer looked", "inner"}, false},
  };
  for (const auto& c : cases) {
    g_trail.clear();
    ui_test::clear_log();
    EXPECT_EQ(SendMessageW(hwnd, c.message, 0, 0), c.result) << c.what;
    EXPECT_EQ(g_trail, c.trail) << c.what;
    // The previous procedure logs what it receives, so an empty list proves that a map kept the
    // message to itself.
    EXPECT_EQ(ui_test::messages({c.message}).size(), c.reached_previous ? 1u : 0u) << c.what;
  }
  EXPECT_EQ(object.UnsubclassWindow(), hwnd);
  // Unsubclassing must put back the very procedure the window had before, not just detach the
  // object.
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&ui_test::logging_proc));
  DestroyWindow(hwnd);
}

// A subclassing that notes the messages it sees under its name and passes them on.
class Noting : public ATL::CWindowImpl<Noting> {
 public:
  explicit Noting(std::string name) : name_(std::move(name)) {}
  BEGIN_MSG_MAP(Noting)
    MESSAGE_HANDLER(WM_ALL, OnNote)
  END_MSG_MAP()
  LRESULT OnNote(UINT, WPARAM, LPARAM, BOOL& handled) {
    // Noting the name and then clearing handled passes the message to the next procedure in the
    // chain, so one message collects the names of all installed objects.
    g_trail.push_back(name_);
    handled = FALSE;
    return 0;
  }
  void OnFinalMessage(HWND hwnd) override {
    g_trail.push_back(name_ + " final " + (hwnd ? "with handle" : "without"));
    final_messages++;
  }
  int final_messages = 0;
  // The procedure address made for this one object. It is what the window holds as its procedure
  // while this object is the outermost subclassing.
  WNDPROC thunk_of() const { return ATL::detail::thunk_procedure(m_thunk); }
  LONG_PTR proc_value() const { return reinterpret_cast<LONG_PTR>(thunk_of()); }

 private:
  std::string name_;
};

TEST_F(AtlWindowTest, TwoSubclassingsOfADialogItemUnwindOnlyInReverse) {
  win::ui::dialog_description description;
  description.style = WS_POPUP | WS_CAPTION;
  description.cx = 100;
  description.cy = 50;
  // The item uses the logging class, so its original procedure records what gets through both
  // subclassings.
  description.items = {win::ui::dialog_item_description{100, ui_test::logging_class(), L"", 7, 7, 50, 14, WS_VISIBLE, 0}};
  HWND parent = win::ui::create_dialog(description, nullptr, nullptr, 0);
  ASSERT_NE(parent, nullptr);
  HWND item = GetDlgItem(parent, 100);
  ASSERT_NE(item, nullptr);
  // Read before any subclassing, as the value that must be back once both objects are removed.
  const auto original = GetWindowLongPtrW(item, GWLP_WNDPROC);
  Noting inner("inner"), outer("outer");
  ASSERT_TRUE(inner.SubclassWindow(item));
  ASSERT_TRUE(outer.SubclassWindow(item));
  EXPECT_FALSE(inner.SubclassWindow(item)) << "an object subclasses one window at a time";
  EXPECT_NE(inner.thunk_of(), outer.thunk_of()) << "each subclassing has its own procedure";
  ui_test::clear_log();
  SendMessageW(item, WM_ALL, 0, 0);
  // The last one installed sees the message first and passes it to the one before it.
  EXPECT_EQ(g_trail, (std::vector<std::string>{"outer", "inner"}));
  EXPECT_EQ(ui_test::messages({WM_ALL}).size(), 1u) << "the original procedure comes last";

  // The procedure values are read while both objects are still installed. The steps run in this
  // order on the same window: inner is refused as long as outer's procedure is the current one,
  // outer then uncovers inner's, and inner uncovers the original. A refusal returns null and
  // changes nothing.
  const struct {
    const char* what;
    Noting* object;
    HWND answer;
    LONG_PTR procedure_after;
  } steps[] = {
      {"the inner one while the outer is installed", &inner, nullptr, outer.proc_value()},
      {"the outer one", &outer, item, inner.proc_value()},
      {"then the inner one", &inner, item, original},
      {"the inner one again", &inner, nullptr, original},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(s.object->UnsubclassWindow(), s.answer) << s.what;
    EXPECT_EQ(GetWindowLongPtrW(item, GWLP_WNDPROC), s.procedure_after) << s.what;
  }
  g_trail.clear();
  SendMessageW(item, WM_ALL, 0, 0);
  EXPECT_TRUE(g_trail.empty());
  DestroyWindow(parent);
  EXPECT_EQ(inner.final_messages + outer.final_messages, 0) << "unsubclassed objects hear nothing of the end";
}

TEST_F(AtlWindowTest, DestroyingASubclassedChainEndsEveryObjectOnce) {
  HWND hwnd = ui_test::top(L"chain end", WS_POPUP);
  Noting inner("inner"), outer("outer");
  ASSERT_TRUE(inner.SubclassWindow(hwnd));
  ASSERT_TRUE(outer.SubclassWindow(hwnd));
  g_trail.clear();
  DestroyWindow(hwnd);
  // Outer receives WM_NCDESTROY first but calls down to inner before it finishes, so inner's final
  // message comes first.
  EXPECT_EQ(g_trail, (std::vector<std::string>{"inner final with handle", "outer final with handle"}));
  EXPECT_EQ(inner.m_hWnd, nullptr);
  EXPECT_EQ(outer.m_hWnd, nullptr);
  EXPECT_EQ(ui_test::messages({WM_NCDESTROY}).size(), 1u) << "the original procedure still gets WM_NCDESTROY";
}

// A window made by Create whose object deletes itself at the end, as the framework's do.
class SelfOwned : public ATL::CWindowImpl<SelfOwned, ATL::CWindow, ATL::CControlWinTraits> {
 public:
  BEGIN_MSG_MAP(SelfOwned)
    MESSAGE_HANDLER(WM_NCCREATE, OnFirst)
    MESSAGE_HANDLER(WM_CREATE, OnFirst)
  END_MSG_MAP()
  LRESULT OnFirst(UINT message, WPARAM, LPARAM, BOOL& handled) {
    seen.push_back(message);
    handled = FALSE;
    return 0;
  }
  void OnFinalMessage(HWND hwnd) override {
    // Writes to a counter outside the object, because the test reads it after the delete. The
    // pointer must be set before the window ends.
    ++*finals;
    last_final = hwnd;
    delete this;
  }
  std::vector<UINT> seen;
  int* finals = nullptr;
  // Static for the same reason: it outlives the object that sets it.
  static inline HWND last_final = nullptr;
};

TEST_F(AtlWindowTest, TheEightThousandOneHundredNinetyThirdLiveSubclassingFailsAndAFreedSlotIsReused) {
  HWND parent = ui_test::top(L"pool", WS_POPUP);
  HWND target = ui_test::child(parent, 1);
  int finals = 0;
  auto* created = new SelfOwned();
  created->finals = &finals;
  RECT r{0, 0, 10, 10};
  HWND made = created->Create(parent, r);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(created->seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE})) << "the object meets the first message";
  // Kept to recognise this slot's procedure when another object gets it later.
  const LONG_PTR made_procedure = GetWindowLongPtrW(made, GWLP_WNDPROC);

  std::vector<std::unique_ptr<Noting>> objects;
  std::set<LONG_PTR> procedures{made_procedure};
  // Every object subclasses the same window, so one long chain uses up the pool. The unique_ptr
  // keeps each object at a fixed address while the vector grows.
  while (ATL::detail::live_thunks() < ATL::detail::thunk_pool_size) {
    objects.push_back(std::make_unique<Noting>("n"));
    ASSERT_TRUE(objects.back()->SubclassWindow(target)) << objects.size();
    procedures.insert(GetWindowLongPtrW(target, GWLP_WNDPROC));
  }
  // The slots in use at SetUp are not this test's. The rest belong to the created window and the
  // subclassings, each with a different address, so the set has one entry per slot.
  EXPECT_EQ(procedures.size(), static_cast<std::size_t>(ATL::detail::thunk_pool_size - thunks))
      << "every live object has a procedure of its own";

  const struct {
    const char* what;
    std::function<bool()> attempt;
  } refused[] = {
      {"subclassing", [&] {
         Noting extra("extra");
         return extra.SubclassWindow(target) != FALSE;
       }},
      {"creating", [&] {
         Noting extra("extra");
         // Cleared first, so the error code read afterwards was set by this failed Create.
         SetLastError(0);
         const bool made_one = extra.Create(parent, r) != nullptr;
         EXPECT_EQ(GetLastError(), ERROR_OUTOFMEMORY);
         return made_one;
       }},
  };
  for (const auto& c : refused) EXPECT_FALSE(c.attempt()) << c.what << " with the pool used up";

  // From here on the pointer is dangling; only finals and last_final tell what happened.
  EXPECT_TRUE(created->DestroyWindow()) << "the object is gone after this call";
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(SelfOwned::last_final, made);
  Noting reuser("reuser");
  ASSERT_TRUE(reuser.SubclassWindow(target)) << "the slot freed at the final message serves again";
  // The pool had just this one free slot, so the new subclassing must get the same procedure
  // address as the destroyed window had.
  EXPECT_EQ(GetWindowLongPtrW(target, GWLP_WNDPROC), made_procedure);
  EXPECT_EQ(reuser.UnsubclassWindow(), target);
  // Only the outermost subclassing can be removed, so the chain is taken apart from the last
  // object to the first. That is also why reuser goes before it.
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) ASSERT_EQ((*it)->UnsubclassWindow(), target);
  DestroyWindow(parent);
}

// ---- dialogs

constexpr int IDD_ASK = 150;
// No description is stored under this id, so the reader reports a missing template.
constexpr int IDD_MISSING = 151;
constexpr int IDC_TEXT = 152;
constexpr int IDC_CHOICES = 200;

// DLGINIT records: control id, message, byte count, bytes; a zero id ends them.
std::vector<BYTE> dlginit(std::initializer_list<std::tuple<WORD, WORD, std::string, DWORD>> records, bool end = true) {
  std::vector<BYTE> out;
  // Writes the low byte first: 0x0403 in two bytes becomes 03 04.
  const auto put = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
  };
  for (const auto& [control, message, text, claimed] : records) {
    put(control, 2);
    put(message, 2);
    // The byte count includes the closing zero, so "Daily" gives 6 and the whole record takes 2 +
    // 2 + 4 + 6 = 14 bytes. A non-zero claimed value replaces the true count, to build a record
    // that lies about its length.
    put(claimed ? claimed : text.size() + 1, 4);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  }
  if (end) put(0, 2);
  return out;
}

// The second number is the id that ExecuteDlgInit is called with. The test sees 0x0403 arrive as
// CB_ADDSTRING and 0x0401 as LB_ADDSTRING, while 0x1234 is passed over. "Cut" claims 100 bytes but
// has 4, and no end record follows it.
const win::resource_table g_dialog_init{
    {240, 150, dlginit({{IDC_CHOICES, 0x0403, "Daily", 0}, {IDC_CHOICES, 0x0403, "Weekly", 0},
                        {IDC_CHOICES, 0x1234, "ext", 0}, {IDC_CHOICES, 0x0401, "Off", 0}})},
    {240, 153, dlginit({{IDC_CHOICES, 0x0403, "First", 0}, {IDC_CHOICES, 0x0403, "Cut", 100}}, false)},
    {240, 155, dlginit({{IDC_CHOICES, 0x0403, "Bad", 0}, {IDC_CHOICES, 0x0403, "After", 0}})},
    {240, 156, dlginit({{IDC_CHOICES, 0x0403, "Gr\xc3\xbc\xc3\x9f", 0}})},
};

// Kept in a function so that the dialog reader, which captures nothing, can reach it. Entries stay
// from one test to the next; SetUp writes IDD_ASK afresh each time.
std::map<std::uintptr_t, win::ui::dialog_description>& templates() {
  static std::map<std::uintptr_t, win::ui::dialog_description> all;
  return all;
}

struct AtlDialogTest : AtlWindowTest {
  void SetUp() override {
    AtlWindowTest::SetUp();
    win::ui::dialog_description d;
    d.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    d.cx = 200;
    d.cy = 100;
    d.caption = L"Ask";
    d.items = {win::ui::dialog_item_description{IDC_TEXT, L"Static", L"Question", 7, 7, 150, 20, WS_VISIBLE, 0},
               win::ui::dialog_item_description{IDC_CHOICES, ui_test::logging_class(), L"", 7, 30, 150, 20, WS_VISIBLE, 0}};
    templates()[IDD_ASK] = d;
    // Dialog templates are looked up in the map instead of in a module's resources. The reader in
    // place before is kept so that TearDown can put it back.
    previous = win::ui::set_dialog_reader([](HINSTANCE, LPCWSTR name, LPCDLGTEMPLATEW, win::ui::dialog_description& out,
                                             DWORD& error) {
      // An integer resource id travels as the pointer value of the name, so the pointer itself is
      // the key.
      auto found = templates().find(reinterpret_cast<std::uintptr_t>(name));
      if (found == templates().end()) {
        error = ERROR_RESOURCE_NAME_NOT_FOUND;
        return false;
      }
      out = found->second;
      return true;
    });
  }
  void TearDown() override {
    // Handlers may refer to locals of the finished test, so they are dropped before anything else
    // runs.
    win::ui::clear_dialog_idle_handlers();
    win::ui::set_dialog_reader(previous);
    AtlWindowTest::TearDown();
  }
  win::ui::dialog_reader previous;
  driver::strict_policy policy;
};

// A dialog whose buttons are made at WM_INITDIALOG and which ends with the id of the one clicked.
template <int Template>
class AskDialog : public ATL::CAxDialogImpl<AskDialog<Template>> {
 public:
  // The base reads the template id from this enum, so every id needs an instantiation of its own.
  enum { IDD = Template };
  using Base = ATL::CAxDialogImpl<AskDialog<Template>>;
  BEGIN_MSG_MAP(AskDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnButton)
    COMMAND_ID_HANDLER(IDCANCEL, OnButton)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM param, BOOL& handled) {
    // Stays 0 when the map is never reached, which the tests use to tell that WM_INITDIALOG did
    // not get this far.
    init_param = param;
    const int ids[] = {IDOK, IDCANCEL};
    int x = 10;
    for (int id : ids) {
      CreateWindowExW(0, L"Button", id == IDOK ? L"OK" : L"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, x, 120, 90, 23,
                      this->m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
      x += 95;
    }
    handled = FALSE;  // the base's map makes the hosted controls
    return TRUE;
  }
  LRESULT OnButton(WORD, WORD id, HWND, BOOL&) {
    // The id of the clicked button becomes the result of DoModal.
    this->EndDialog(id);
    return 0;
  }
  // Stands in for making real hosted controls: it notes the id it was asked for and returns the
  // answer the test has set. A failing answer stops the dialog.
  HRESULT CreateActiveXControls(UINT id) override {
    controls_made_for = id;
    return controls_answer;
  }
  void OnFinalMessage(HWND) override { ++finals; }

  LPARAM init_param = 0;
  UINT controls_made_for = 0;
  HRESULT controls_answer = S_OK;
  int finals = 0;
};

TEST_F(AtlDialogTest, DoModalAnswersTheEndDialogValueOrMinusOne) {
  // An empty act means that no idle handler is installed, because those dialogs fail before they
  // could wait for input. A missing template makes no window, hence no final message either.
  const struct {
    const char* what;
    bool missing;
    HRESULT controls;
    std::function<void(HWND)> act;
    INT_PTR result;
    int finals;
  } cases[] = {
      {"the OK button made at WM_INITDIALOG, clicked", false, S_OK, [](HWND d) { driver::click(GetDlgItem(d, IDOK)); },
       IDOK, 1},
      {"Cancel, clicked", false, S_OK, [](HWND d) { driver::click(GetDlgItem(d, IDCANCEL)); }, IDCANCEL, 1},
      {"EndDialog with a value", false, S_OK, [](HWND d) { EndDialog(d, 4711); }, 4711, 1},
      {"hosted controls that cannot be made", false, E_FAIL, {}, -1, 1},
      {"a missing template", true, S_OK, {}, -1, 0},
  };
  for (const auto& c : cases) {
    // The handler acts from inside the modal loop, since DoModal does not return before the dialog
    // ends. It refers to the current case, so it is cleared at the end of each round.
    if (c.act) win::ui::add_dialog_idle_handler([&](HWND d) {
        c.act(d);
        return true;
      });
    INT_PTR result = 0;
    int finals = 0;
    UINT made_for = 0;
    if (c.missing) {
      AskDialog<IDD_MISSING> dialog;
      result = dialog.DoModal(nullptr, 5);
      finals = dialog.finals;
    } else {
      AskDialog<IDD_ASK> dialog;
      dialog.controls_answer = c.controls;
      result = dialog.DoModal(nullptr, 5);
      finals = dialog.finals;
      made_for = dialog.controls_made_for;
      // With a failing answer the dialog ends before the message map sees WM_INITDIALOG, so the
      // parameter 5 never arrives and the field stays 0.
      EXPECT_EQ(dialog.init_param, SUCCEEDED(c.controls) ? 5 : 0) << c.what << ": the maps run after the hosted controls";
      EXPECT_EQ(dialog.m_hWnd, nullptr) << c.what;
    }
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(finals, c.finals) << c.what;
    if (!c.missing) {
      EXPECT_EQ(made_for, static_cast<UINT>(IDD_ASK)) << c.what;
    }
    // Every way out of DoModal, including both failures, must give the procedure slot back.
    EXPECT_EQ(ATL::detail::live_thunks(), thunks) << c.what;
    win::ui::clear_dialog_idle_handlers();
  }
}

TEST_F(AtlDialogTest, AModelessDialogLivesUntilDestroyed) {
  AskDialog<IDD_ASK> dialog;
  HWND owner = ui_test::top(L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND hwnd = dialog.Create(owner, 9);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(dialog.m_hWnd, hwnd);
  EXPECT_EQ(dialog.init_param, 9);
  EXPECT_NE(GetDlgItem(hwnd, IDOK), nullptr);
  EXPECT_TRUE(IsWindowEnabled(owner)) << "a modeless dialog leaves its owner enabled";
  // A handled WM_COMMAND answers through DWLP_MSGRESULT; EndDialog hides a modeless dialog.
  ShowWindow(hwnd, SW_SHOW);
  // Reaches OnButton and so EndDialog, which for a modeless dialog only hides the window. Window
  // and object stay connected until DestroyWindow sends the final message.
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(dialog.finals, 0);
  EXPECT_TRUE(dialog.DestroyWindow());
  EXPECT_EQ(dialog.finals, 1);
  EXPECT_EQ(dialog.m_hWnd, nullptr);
  AskDialog<IDD_MISSING> missing;
  EXPECT_EQ(missing.Create(owner), nullptr);
  DestroyWindow(owner);
}

TEST_F(AtlDialogTest, DialogInitDataFillsTheControlsAtInitDialog) {
  std::vector<std::pair<UINT, std::wstring>> added;
  // Plays the part of the list control: it records each added string and returns the index it
  // would have, or an error for "Bad". Other messages are left to the usual handling.
  ui_test::answers().push_back([&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
    if (message != CB_ADDSTRING && message != LB_ADDSTRING) return std::nullopt;
    const std::wstring text = reinterpret_cast<LPCWSTR>(lParam);
    added.emplace_back(message, text);
    return text == L"Bad" ? CB_ERR : static_cast<LRESULT>(added.size() - 1);
  });
  AskDialog<IDD_ASK> dialog;
  // Creating the dialog runs the records stored under its own template id, 150, with no call from
  // the test.
  ASSERT_NE(dialog.Create(nullptr), nullptr);
  EXPECT_EQ(added, (std::vector<std::pair<UINT, std::wstring>>{
                       {CB_ADDSTRING, L"Daily"}, {CB_ADDSTRING, L"Weekly"}, {LB_ADDSTRING, L"Off"}}))
      << "the additions in order; other records are passed over";
  // The records before a broken one still take effect, and a refused string does not stop the ones
  // after it, though both make the result FALSE. Having no data at all counts as success.
  const struct {
    const char* what;
    int id;
    BOOL result;
    std::vector<std::wstring> texts;
  } cases[] = {
      {"a record running past the end", 153, FALSE, {L"First"}},
      {"no data for the id", 154, TRUE, {}},
      {"a string the control refuses", 155, FALSE, {L"Bad", L"After"}},
      {"text in the ANSI code page", 156, TRUE, {L"Gr\u00fc\u00df"}},
  };
  for (const auto& c : cases) {
    added.clear();
    // The call needs the live dialog window, whose control receives the strings; the id only picks
    // the data and need not be the dialog's own.
    EXPECT_EQ(dialog.ExecuteDlgInit(c.id), c.result) << c.what;
    std::vector<std::wstring> texts;
    for (const auto& [message, text] : added) texts.push_back(text);
    EXPECT_EQ(texts, c.texts) << c.what;
  }
  dialog.DestroyWindow();
}

// ---- reflection

class ReflectingParent : public ATL::CWindowImpl<ReflectingParent, ATL::CWindow, ATL::CFrameWinTraits> {
 public:
  // The map handles nothing itself. It sends notifications back to the child they concern and
  // returns the child's result to the sender.
  BEGIN_MSG_MAP(ReflectingParent)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()
};

// The OCM_ messages are the ordinary ones with 0x2000 added, so WM_NOTIFY, 0x004E, arrives as
// 0x204E. A separate number keeps the child from mixing them up with messages from its own
// children.
class ReflectedChild : public ATL::CWindowImpl<ReflectedChild> {
 public:
  BEGIN_MSG_MAP(ReflectedChild)
    MESSAGE_HANDLER(OCM_NOTIFY, OnReflected)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflected)
    MESSAGE_HANDLER(OCM_CTLCOLORSTATIC, OnReflected)
    MESSAGE_HANDLER(OCM_DRAWITEM, OnReflected)
    MESSAGE_HANDLER(OCM_MEASUREITEM, OnReflected)
    MESSAGE_HANDLER(OCM_COMPAREITEM, OnReflected)
  END_MSG_MAP()
  LRESULT OnReflected(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    got.push_back(ui_test::logged{m_hWnd, message, wParam, lParam});
    // Default processing would not give this value, so finding it at the sender shows that the
    // child's result travelled back through the parent.
    return 0x2A;
  }
  std::vector<ui_test::logged> got;
};

TEST_F(AtlWindowTest, NotificationsAndCommandsFromAChildComeBackToItReflected) {
  ReflectingParent parent;
  ASSERT_NE(parent.Create(nullptr, nullptr, L"parent", WS_POPUP), nullptr);
  HWND child = ui_test::child(parent, 7);
  ReflectedChild reflected;
  ASSERT_TRUE(reflected.SubclassWindow(child));
  NMHDR header{child, 7, 0xFFFFFFF4u};
  DRAWITEMSTRUCT drawn{};
  drawn.CtlType = ODT_LISTVIEW;
  drawn.hwndItem = child;
  // A menu item belongs to no child window, so the parent has nobody to reflect this message to.
  DRAWITEMSTRUCT menu_drawn{};
  menu_drawn.CtlType = ODT_MENU;
  // This structure has no window handle, and its control id is left at zero here. Only the 7 in
  // wParam leads to the child.
  MEASUREITEMSTRUCT measured{};
  measured.CtlType = ODT_COMBOBOX;
  COMPAREITEMSTRUCT compared{};
  compared.CtlType = ODT_COMBOBOX;
  compared.hwndItem = child;
  const struct {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    UINT reflected_as;  // 0: not reflected
    LRESULT result;
  } cases[] = {
      {"WM_NOTIFY", WM_NOTIFY, 7, reinterpret_cast<LPARAM>(&header), 0x204E, 0x2A},
      {"WM_COMMAND from the child", WM_COMMAND, MAKEWPARAM(7, BN_CLICKED), reinterpret_cast<LPARAM>(child), 0x2111, 0x2A},
      {"WM_COMMAND from a menu", WM_COMMAND, MAKEWPARAM(40001, 0), 0, 0, 0},
      {"WM_CTLCOLORSTATIC", 0x0138, 0x1234, reinterpret_cast<LPARAM>(child), 0x2138, 0x2A},
      {"WM_DRAWITEM from the child", WM_DRAWITEM, 7, reinterpret_cast<LPARAM>(&drawn), 0x202B, 0x2A},
      {"WM_DRAWITEM for a menu", WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&menu_drawn), 0, 0},
      {"WM_MEASUREITEM by the child's id", WM_MEASUREITEM, 7, reinterpret_cast<LPARAM>(&measured), 0x202C, 0x2A},
      {"WM_COMPAREITEM from the child", WM_COMPAREITEM, 7, reinterpret_cast<LPARAM>(&compared), 0x2039, 0x2A},
  };
  for (const auto& c : cases) {
    reflected.got.clear();
    // The message goes to the parent, as a real control would send it; the child gets it only by
    // reflection.
    EXPECT_EQ(SendMessageW(parent, c.message, c.wParam, c.lParam), c.result) << c.what;
    if (!c.reflected_as) {
      EXPECT_TRUE(reflected.got.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(reflected.got.size(), 1u) << c.what;
    EXPECT_EQ(reflected.got[0].message, c.reflected_as) << c.what;
    EXPECT_EQ(reflected.got[0].wParam, c.wParam) << c.what;
    EXPECT_EQ(reflected.got[0].lParam, c.lParam) << c.what;
  }
  // The child is given back first, so its destruction along with the parent no longer runs through
  // the reflected object.
  EXPECT_EQ(reflected.UnsubclassWindow(), child);
  parent.DestroyWindow();
}

// ---- window classes

class CheckBoxLike : public ATL::CWindowImpl<CheckBoxLike> {
 public:
  // Registers a class of this name copied from Button. Messages the map leaves alone go to the
  // button's own procedure.
  DECLARE_WND_SUPERCLASS(L"QuillmereTestCheck", L"Button")
  BEGIN_MSG_MAP(CheckBoxLike)
    MESSAGE_HANDLER(WM_ALL, OnAll)
  END_MSG_MAP()
  LRESULT OnAll(UINT, WPARAM, LPARAM, BOOL&) { return 5; }
};

// PlainA and PlainB are alike except for their type, which is enough for each to get a window
// class of its own.
class PlainA : public ATL::CWindowImpl<PlainA> {
 public:
  BEGIN_MSG_MAP(PlainA)
  END_MSG_MAP()
};
class PlainB : public ATL::CWindowImpl<PlainB> {
 public:
  BEGIN_MSG_MAP(PlainB)
  END_MSG_MAP()
};

// The buffer starts zeroed, so a failed call gives an empty string; names longer than 63
// characters are cut.
std::wstring class_of(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

TEST_F(AtlWindowTest, EachTemplateHasItsClassAndASuperclassKeepsTheSystemBehaviour) {
  HWND parent = ui_test::top(L"classes", WS_POPUP);
  CheckBoxLike check;
  RECT r{0, 0, 80, 20};
  ASSERT_NE(check.Create(parent, r, L"Check", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX), nullptr);
  EXPECT_EQ(class_of(check), L"QuillmereTestCheck");
  // The class's own map answers first, with a value of its own.
  EXPECT_EQ(check.SendMessage(WM_ALL), 5);
  check.SendMessage(BM_SETCHECK, BST_CHECKED);
  EXPECT_EQ(check.SendMessage(BM_GETCHECK), BST_CHECKED) << "unhandled messages reach the button's procedure";
  wchar_t text[16] = {};
  check.GetWindowText(text, 16);
  EXPECT_STREQ(text, L"Check");

  PlainA a1, a2;
  PlainB b;
  ASSERT_NE(a1.Create(parent, r), nullptr);
  ASSERT_NE(a2.Create(parent, r), nullptr);
  ASSERT_NE(b.Create(parent, r), nullptr);
  // Two objects of one type share the registered class; the other type must not.
  EXPECT_EQ(class_of(a1), class_of(a2));
  EXPECT_NE(class_of(a1), class_of(b));
  // Create was given no style, so these bits come from the traits.
  EXPECT_EQ(a1.GetStyle() & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE) << "the control traits' styles";
  // Takes the child windows down with it. The objects live on the stack and remain, with their
  // handles reset to null.
  DestroyWindow(parent);
  EXPECT_EQ(check.m_hWnd, nullptr);
  EXPECT_EQ(a1.m_hWnd, nullptr);
}

TEST_F(AtlDialogTest, AControlOfAWindowTemplateClassInADialogLeavesTheDialogItsObject) {
  {
    // A dialog template can name only a class that is already registered, so one window is made
    // and destroyed first.
    CheckBoxLike registers;  // the class exists from its first Create on
    RECT r{0, 0, 10, 10};
    ASSERT_NE(registers.Create(ui_test::top(L"holder", WS_POPUP), r), nullptr);
    // The parent is the holder window, and destroying it takes the child along.
    DestroyWindow(registers.GetParent());
  }
  constexpr int IDD_WITH_TEMPLATE_CONTROL = 157;
  win::ui::dialog_description d = templates()[IDD_ASK];
  d.items.push_back(win::ui::dialog_item_description{300, L"QuillmereTestCheck", L"Made by the dialog", 7, 60, 100, 14,
                                                     WS_VISIBLE, 0});
  templates()[IDD_WITH_TEMPLATE_CONTROL] = d;
  HWND item = nullptr;
  // Runs while the modal loop is idle, when all controls exist: it notes the control's handle and
  // then ends the dialog.
  win::ui::add_dialog_idle_handler([&](HWND dialog) {
    item = GetDlgItem(dialog, 300);
    EndDialog(dialog, 3);
    return true;
  });
  AskDialog<IDD_WITH_TEMPLATE_CONTROL> dialog;
  EXPECT_EQ(dialog.DoModal(nullptr, 5), 3);
  // The dialog makes its controls during its own creation. Had the control's window procedure
  // taken the object waiting for the dialog, this field would still be 0.
  EXPECT_EQ(dialog.init_param, 5) << "the dialog's object got WM_INITDIALOG";
  EXPECT_NE(item, nullptr);
  EXPECT_EQ(dialog.finals, 1);
}

// ---- centring

TEST_F(AtlWindowTest, CenterWindowUsesTheOwnerElseTheWorkArea) {
  // The dialog is 300x200. In the work area that gives (1920 - 300) / 2 = 810 and (1040 - 200) / 2
  // = 420. The visible owner is centred at (300, 250), which gives (150, 150). The corner owner
  // would give (1700, 850), which is moved back to 1920 - 300 = 1620 and 1040 - 200 = 840.
  const struct {
    const char* what;
    RECT owner;  // empty: no owner
    bool owner_visible;
    POINT expected;
  } cases[] = {
      {"no owner: the 1920x1040 work area", {}, false, {810, 420}},
      {"a visible owner", {100, 100, 500, 400}, true, {150, 150}},
      {"a hidden owner: the work area", {100, 100, 500, 400}, false, {810, 420}},
      {"an owner near the corner: kept inside the work area", {1800, 900, 1900, 1000}, true, {1620, 840}},
  };
  for (const auto& c : cases) {
    HWND owner = nullptr;
    // A zero right edge marks a case without an owner, so a case that wants one needs a non-zero
    // value there.
    if (c.owner.right) {
      owner = CreateWindowExW(0, ui_test::logging_class(), L"owner", WS_POPUP | (c.owner_visible ? WS_VISIBLE : 0),
                              c.owner.left, c.owner.top, c.owner.right - c.owner.left, c.owner.bottom - c.owner.top,
                              nullptr, nullptr, nullptr, nullptr);
    }
    HWND dialog = CreateWindowExW(0, ui_test::logging_class(), L"dialog", WS_POPUP, 0, 0, 300, 200, owner, nullptr,
                                  nullptr, nullptr);
    ATL::CWindow window(dialog);
    EXPECT_TRUE(window.CenterWindow()) << c.what;
    RECT placed{};
    window.GetWindowRect(&placed);
    EXPECT_EQ(placed.left, c.expected.x) << c.what;
    EXPECT_EQ(placed.top, c.expected.y) << c.what;
    EXPECT_EQ(placed.right - placed.left, 300) << c.what;
    // The dialog goes first, because destroying an owner also destroys the windows it owns.
    DestroyWindow(dialog);
    if (owner) DestroyWindow(owner);
  }
  HWND parent = CreateWindowExW(0, ui_test::logging_class(), L"parent", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
  // A 100x50 child in a 400x300 client area lands at (400 - 100) / 2 = 150 and (300 - 50) / 2 =
  // 125. The parent is a popup without a frame at the screen's origin, so the screen coordinates
  // read below equal client coordinates.
  ATL::CWindow child(ui_test::child(parent, 3, 0, 0, 100, 50));
  EXPECT_TRUE(child.CenterWindow());
  RECT placed{};
  child.GetWindowRect(&placed);
  EXPECT_EQ(placed.left, 150) << "a child is centred in its parent's client area";
  EXPECT_EQ(placed.top, 125);
  DestroyWindow(parent);
}

}  // namespace
