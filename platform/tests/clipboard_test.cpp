// The clipboard within one process: one thread has it open at a time, calls that need it open fail
// without, and a block handed to it is its own from then on, freed when replaced or emptied.
#include <gtest/gtest.h>

#include <thread>

#include "platform/tests/control_test_support.h"

namespace {

// Exercises the clipboard through the Win32 calls a program would make, counting live movable
// blocks to see who owns memory. The fixture empties the clipboard and records that count as a
// baseline, and the tests compare later counts with it. Blocks come from text_block, which leaves
// them with the caller until SetClipboardData accepts them, and text_of reads them back. The last
// test swaps in its own store, to see which operations reach it and that the clipboard reads back
// from it.
std::wstring text_of(HANDLE block) {
  std::wstring out = static_cast<const wchar_t*>(GlobalLock(block));
  GlobalUnlock(block);
  return out;
}

// Allocates room for the terminating null too, so L"x" takes two wchar_t. The caller must free the
// block unless the clipboard accepts it. Passing GMEM_FIXED gives a block the clipboard is
// expected to refuse.
HGLOBAL text_block(const std::wstring& text, UINT flags = GMEM_MOVEABLE) {
  HGLOBAL block = GlobalAlloc(flags, (text.size() + 1) * sizeof(wchar_t));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(GlobalLock(block)));
  GlobalUnlock(block);
  return block;
}

struct ClipboardTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    // Counted only after emptying: a block left from earlier would otherwise be in the baseline,
    // and freeing it later would put the count one below what the tests expect.
    blocks = win::live_movable_blocks();
  }
  std::size_t blocks = 0;
};

TEST_F(ClipboardTest, OneThreadHasItOpenAtATime) {
  HWND window = ui_test::top(L"owner");
  ASSERT_TRUE(OpenClipboard(window));
  EXPECT_TRUE(OpenClipboard(window)) << "the thread that has it open may open it again";
  // Tries to open from a fresh thread, because the opening belongs to a thread. The last error is
  // per thread as well, so it is read inside the thread, and the join comes before the results are
  // used.
  const auto other = [] {
    SetLastError(0);
    BOOL opened = FALSE;
    DWORD error = 0;
    std::thread([&] {
      opened = OpenClipboard(nullptr);
      error = GetLastError();
      if (opened) CloseClipboard();
    }).join();
    return std::make_pair(opened, error);
  };
  EXPECT_EQ(other(), std::make_pair(FALSE, DWORD{ERROR_ACCESS_DENIED})) << "a second open while one is open fails";
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_EQ(GetClipboardOwner(), window) << "the window that emptied it owns it";
  // One close is enough after two opens by the same thread: repeated opens are not counted, as the
  // next attempt from another thread shows.
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(other().first, TRUE) << "once closed another thread may open it";
  DestroyWindow(window);
}

TEST_F(ClipboardTest, CallsThatNeedItOpenFailWithout) {
  HGLOBAL block = text_block(L"x");
  const struct {
    const char* what;
    std::function<bool()> call;
  } calls[] = {
      {"EmptyClipboard", [] { return EmptyClipboard() != FALSE; }},
      {"SetClipboardData", [&] { return SetClipboardData(CF_UNICODETEXT, block) != nullptr; }},
      {"GetClipboardData", [] { return GetClipboardData(CF_UNICODETEXT) != nullptr; }},
      {"CloseClipboard", [] { return CloseClipboard() != FALSE; }},
  };
  for (const auto& c : calls) {
    // Cleared before each call so that a code left by the previous row cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN) << c.what;
  }
  EXPECT_EQ(win::live_movable_blocks(), blocks + 1) << "the refused block is still the caller's";
  GlobalFree(block);
}

TEST_F(ClipboardTest, AHandedBlockBelongsToTheClipboard) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL first = text_block(L"first");
  EXPECT_EQ(win::live_movable_blocks(), blocks + 1);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, first), first);
  EXPECT_EQ(win::live_movable_blocks(), blocks + 1) << "the clipboard holds it; the caller must not free it";
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), first);
  EXPECT_EQ(text_of(GetClipboardData(CF_UNICODETEXT)), L"first");

  // Both blocks are live until the hand-over; storing the second under the same format frees the
  // first, which brings the count back to baseline plus one.
  HGLOBAL second = text_block(L"second");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, second), second);
  EXPECT_EQ(win::live_movable_blocks(), blocks + 1) << "the block it replaced was freed";
  EXPECT_EQ(text_of(GetClipboardData(CF_UNICODETEXT)), L"second");

  // A missing format gives null without setting an error, so the zero set here must still be there
  // afterwards.
  SetLastError(0);
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr) << "a format it does not hold";
  EXPECT_EQ(GetLastError(), 0u);
  HGLOBAL fixed = text_block(L"fixed", GMEM_FIXED);
  const struct {
    const char* what;
    HANDLE block;
  } refused[] = {{"fixed memory for text", fixed}, {"no block", nullptr}};
  for (const auto& r : refused) {
    SetLastError(0);
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, r.block), nullptr) << r.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << r.what;
  }
  // The refused call did not take the block, so it is still the test's to free.
  GlobalFree(fixed);
  EXPECT_TRUE(CloseClipboard());

  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT)) << "asked while closed";
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(win::live_movable_blocks(), blocks) << "emptying freed the clipboard's block";
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
}

// A store that notes what the clipboard asks of it.
class noting_store : public win::ui::clipboard_store {
 public:
  // The store owns the blocks put into it, so emptying must free them as well as forget the
  // handles.
  void empty() override {
    calls.push_back("empty");
    for (auto& [format, block] : held) GlobalFree(block);
    held.clear();
  }
  void put(UINT format, HGLOBAL memory) override {
    calls.push_back("put " + std::to_string(format));
    held[format] = memory;
  }
  HGLOBAL get(UINT format) const override {
    auto found = held.find(format);
    return found == held.end() ? nullptr : found->second;
  }
  std::vector<UINT> formats() const override { return {}; }
  std::vector<std::string> calls;
  std::map<UINT, HGLOBAL> held;
};

TEST_F(ClipboardTest, TheStoreCanBeReplaced) {
  auto store = std::make_shared<noting_store>();
  // The previous store is kept and put back at the end, so later tests do not run against this
  // one.
  auto previous = win::ui::set_clipboard_store(store);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  SetClipboardData(CF_UNICODETEXT, text_block(L"kept"));
  CloseClipboard();
  // CF_UNICODETEXT is 13. The list is compared before the second EmptyClipboard, which would add
  // another "empty".
  EXPECT_EQ(store->calls, (std::vector<std::string>{"empty", "put 13"}));
  EXPECT_EQ(control_test::clipboard_text(), L"kept");
  // Emptied while the noting store is still installed: its map holds bare handles and would not
  // free the block on destruction.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  win::ui::set_clipboard_store(previous);
  EXPECT_EQ(win::live_movable_blocks(), blocks);
}

}  // namespace
