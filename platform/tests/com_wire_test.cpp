// Frames between processes: every argument type written and read back, error objects reaching the
// caller's thread, headers, and malformed bytes refused without leaving anything allocated.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/wire.h"
#include "platform/tests/com_remote_test_support.h"
#include "platform/tests/com_test_support.h"
#include "platform/windows.h"

namespace {

using namespace win::com::wire;
using bytes = std::vector<std::uint8_t>;

using ComWire = ComBalance;

// Checks the wire format in both directions: values go through a writer into a frame, and a reader
// takes them back from the bytes behind the header. The make helper covers frames that must
// succeed, while tests of writer failures call finish themselves. Header and malformed-value tests
// use handwritten bytes to pin down offsets, limits and refusals. Errors are sticky in both
// classes, so they may surface only at finish, failed or complete. The ComBalance fixture adds a
// leak check to each test, which matters most where reading stops halfway.
const IID k_some_iid = win::guid_from_text("11223344-5566-7788-99aa-bbccddeeff00");

// The frame a writer made, and a reader over its values.
struct made_frame {
  bytes frame;
  // Needs a finished frame, since the subtraction would wrap around for one shorter than a header.
  // The reader gets a pointer into this object, so keep the made_frame alive while reading.
  reader body() const { return reader(frame.data() + k_header_size, frame.size() - k_header_size); }
  bytes values() const { return bytes(frame.begin() + k_header_size, frame.end()); }
};

// Accepts anything callable with a writer, both capturing lambdas and the plain function pointers
// in the tables. It expects finish to succeed, so it does not suit frames that should fail.
template <typename Fill>
made_frame make(Fill fill) {
  writer out(frame_header{});
  fill(out);
  made_frame made;
  EXPECT_EQ(S_OK, out.finish(&made.frame));
  return made;
}

// Keeps null apart from empty by returning no value for null, and uses the stored length so that
// embedded zeros survive the comparison.
std::optional<std::wstring> text_of(BSTR text) {
  if (!text) return std::nullopt;
  return std::wstring(text, SysStringLen(text));
}

TEST_F(ComWire, IntegersTravelLittleEndianAtTheirWidth) {
  struct row {
    const char* name;
    // A plain function pointer is enough because none of the lambdas in the table captures
    // anything.
    void (*put)(writer&);
    bytes expected;
  };
  const row rows[] = {
      {"i8", [](writer& w) { w.put(std::int8_t{-2}); }, {0xFE}},
      {"u16", [](writer& w) { w.put(std::uint16_t{0x1234}); }, {0x34, 0x12}},
      {"long", [](writer& w) { w.put(LONG{-1}); }, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"ulong", [](writer& w) { w.put(ULONG{0x80000001}); }, {0x01, 0x00, 0x00, 0x80}},
      {"LONG_PTR", [](writer& w) { w.put(LONG_PTR{0x1122334455667788}); },
       {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {"negative LONG_PTR", [](writer& w) { w.put(LONG_PTR{-2}); }, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& r : rows) {
    made_frame made = make(r.put);
    EXPECT_EQ(made.values(), r.expected) << r.name;
  }
  // Values of different widths share one frame here, so a reader that consumed the wrong number of
  // bytes for one would garble the next.
  made_frame all = make([](writer& w) {
    w.put(std::int8_t{-2});
    w.put(LONG_PTR{0x1122334455667788});
    w.put(LONG_PTR{-2});
  });
  reader in = all.body();
  std::int8_t small = 0;
  LONG_PTR wide = 0, negative = 0;
  // The operands run from left to right, which matches the order in which the values were written.
  EXPECT_TRUE(in.get(&small) && in.get(&wide) && in.get(&negative));
  EXPECT_EQ(small, -2);
  EXPECT_EQ(wide, 0x1122334455667788);
  EXPECT_EQ(negative, -2);
  // Holds only when no read failed and no bytes remain.
  EXPECT_TRUE(in.complete());
}

TEST_F(ComWire, TextsKeepNullEmptyZerosAndSurrogatePairs) {
  struct row {
    const char* name;
    std::optional<std::wstring> text;
    // Counts UTF-16 units: x, a surrogate pair and y make 1 + 2 + 1 = 4. Null has a reserved
    // count, which keeps it distinct from the 0 of an empty text.
    std::uint32_t units;  // as counted on the wire
  };
  const row rows[] = {
      {"null", std::nullopt, k_null_count},
      {"empty", std::wstring(), 0},
      {"plain", std::wstring(L"Quillmere"), 9},
      {"embedded zero", std::wstring(L"a\0b", 3), 3},
      {"beyond the plane", std::wstring(L"x\U0001F600y"), 4},
      {"4 KiB", std::wstring(4096, L'q'), 4096},
  };
  for (const auto& r : rows) {
    BSTR sent = r.text ? SysAllocStringLen(r.text->data(), static_cast<UINT>(r.text->size())) : nullptr;
    made_frame made = make([&](writer& w) { w.put_bstr(sent); });
    // Freed before the frame is read, so the frame has to carry its own copy of the text.
    SysFreeString(sent);
    // A separate reader looks at the leading count alone, so the reader below still starts at the
    // first byte.
    reader count_only = made.body();
    std::uint32_t units = 0;
    EXPECT_TRUE(count_only.get(&units));
    EXPECT_EQ(units, r.units) << r.name;

    reader in = made.body();
    // The bogus start value makes the null row meaningful, as the reader has to store null itself.
    BSTR got = reinterpret_cast<BSTR>(1);
    EXPECT_TRUE(in.get_bstr(&got)) << r.name;
    EXPECT_TRUE(in.complete()) << r.name;
    EXPECT_EQ(text_of(got), r.text) << r.name;
    SysFreeString(got);

    if (r.text && r.text->find(L'\0') != std::wstring::npos) continue;  // a zero-terminated text ends there
    made_frame as_text = make([&](writer& w) { w.put_text(r.text ? r.text->c_str() : nullptr); });
    reader text_in = as_text.body();
    LPWSTR got_text = reinterpret_cast<LPWSTR>(1);
    EXPECT_TRUE(text_in.get_text(&got_text)) << r.name;
    EXPECT_EQ(got_text ? std::optional<std::wstring>(got_text) : std::nullopt, r.text) << r.name;
    // Texts come back in task memory and BSTRs in their own allocator, so each needs its matching
    // free call.
    CoTaskMemFree(got_text);
  }
}

TEST_F(ComWire, BstrArraysKeepTheirLowerBoundAndElements) {
  struct row {
    const char* name;
    bool null;
    LONG lower;
    std::vector<std::optional<std::wstring>> elements;
  };
  const row rows[] = {
      {"null", true, 0, {}},
      {"empty from 0", false, 0, {}},
      {"from 0", false, 0, {L"one", std::nullopt, L""}},
      {"from 5", false, 5, {L"five", L"six"}},
      {"negative bound", false, -3, {L"x"}},
  };
  for (const auto& r : rows) {
    SAFEARRAY* sent = nullptr;
    if (!r.null) {
      // With no elements this still creates an array, which must arrive as an empty array and not
      // as null.
      sent = SafeArrayCreateVector(VT_BSTR, r.lower, static_cast<ULONG>(r.elements.size()));
      ASSERT_NE(sent, nullptr);
      for (std::size_t i = 0; i < r.elements.size(); ++i) {
        // Indexes count from the lower bound: with a bound of 5, the second element is at 6.
        LONG index = r.lower + static_cast<LONG>(i);
        BSTR element = r.elements[i] ? SysAllocString(r.elements[i]->c_str()) : nullptr;
        EXPECT_EQ(S_OK, SafeArrayPutElement(sent, &index, element));
        // The array stores its own copy of the string, so the local one is still ours to free.
        SysFreeString(element);
      }
    }
    made_frame made = make([&](writer& w) { w.put_bstr_array(sent); });
    SafeArrayDestroy(sent);

    reader in = made.body();
    SAFEARRAY* got = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_TRUE(in.get_bstr_array(&got)) << r.name;
    EXPECT_TRUE(in.complete()) << r.name;
    if (r.null) {
      EXPECT_EQ(got, nullptr);
      // Nothing to destroy here, because a null array has no bounds or elements.
      continue;
    }
    ASSERT_NE(got, nullptr) << r.name;
    VARTYPE vt = VT_EMPTY;
    LONG lower = 0, upper = 0;
    EXPECT_EQ(S_OK, SafeArrayGetVartype(got, &vt));
    EXPECT_EQ(vt, VT_BSTR);
    EXPECT_EQ(S_OK, SafeArrayGetLBound(got, 1, &lower));
    EXPECT_EQ(S_OK, SafeArrayGetUBound(got, 1, &upper));
    EXPECT_EQ(lower, r.lower) << r.name;
    // The upper bound is inclusive: two elements from 5 end at 6, and an empty array from 0 ends
    // at -1, so the loop below does not run.
    EXPECT_EQ(upper, r.lower + static_cast<LONG>(r.elements.size()) - 1) << r.name;
    for (LONG i = lower; i <= upper; ++i) {
      BSTR element = nullptr;
      EXPECT_EQ(S_OK, SafeArrayGetElement(got, &i, &element));
      EXPECT_EQ(text_of(element), r.elements[static_cast<std::size_t>(i - lower)]) << r.name << " at " << i;
      // SafeArrayGetElement hands out a copy, which is freed separately from the array.
      SysFreeString(element);
    }
    SafeArrayDestroy(got);
  }
}

TEST_F(ComWire, AnArrayOfAnotherTypeOrAFrameTooLargeFailsTheWriter) {
  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, 2);
  writer of_numbers(frame_header{});
  of_numbers.put_bstr_array(numbers);
  SafeArrayDestroy(numbers);
  // Filled beforehand to prove that a failed finish empties the caller's buffer. The put call
  // reports nothing itself, and the failure shows up only in finish.
  bytes frame{1, 2, 3};
  EXPECT_EQ(RPC_X_BAD_STUB_DATA, of_numbers.finish(&frame));
  EXPECT_TRUE(frame.empty());

  // Half the limit in UTF-16 units, plus what is already in the frame, does not fit.
  BSTR huge = SysAllocStringLen(nullptr, k_frame_limit / 2);
  writer too_large(frame_header{});
  too_large.put_bstr(huge);
  SysFreeString(huge);
  EXPECT_EQ(RPC_X_BAD_STUB_DATA, too_large.finish(&frame));


  // Characters beyond the plane take two units each: the check counts units, not characters.
  std::wstring pairs(k_frame_limit / 4, L'\U0001F600');
  writer of_pairs(frame_header{});
  of_pairs.put_text(pairs.c_str());
  EXPECT_EQ(RPC_X_BAD_STUB_DATA, of_pairs.finish(&frame));
}

TEST_F(ComWire, InterfacesTravelAsObjectIdAndIid) {
  made_frame made = make([](writer& w) {
    // Object id 0 stands for a null interface, and the IID passed with it is not kept.
    w.put_interface(0, k_some_iid);
    w.put_interface(0x0102030405060708, k_some_iid);
  });
  reader in = made.body();
  // Both variables start with values that differ from the expected ones, so the first read must
  // overwrite them.
  std::uint64_t id = 9;
  IID iid = k_some_iid;
  EXPECT_TRUE(in.get_interface(&id, &iid));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(iid, GUID{}) << "a null interface carries no IID";
  EXPECT_TRUE(in.get_interface(&id, &iid));
  EXPECT_EQ(id, 0x0102030405060708u);
  EXPECT_EQ(iid, k_some_iid);
  EXPECT_TRUE(in.complete());
}

TEST_F(ComWire, TheCalleesErrorObjectIsInstalledOnTheCallersThread) {
  made_frame made;
  // The error is raised on another thread because error objects are kept per thread. The frame is
  // then the only way for it to reach the thread that reads.
  std::thread callee([&] {
    qm_test::posed_error::set(k_some_iid, L"Quillmere.Tray", L"The account is signed out.", 42);
    made = make([](writer& w) { w.put_thread_error(); });
    IErrorInfo* left = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, &left)) << "the reply takes the callee's error object";
  });
  callee.join();

  reader in = made.body();
  // Rebuilds the error object from the frame and installs it on the current thread, where
  // GetErrorInfo picks it up below.
  EXPECT_TRUE(in.get_thread_error());
  EXPECT_TRUE(in.complete());
  IErrorInfo* got = nullptr;
  ASSERT_EQ(S_OK, GetErrorInfo(0, &got));
  GUID guid{};
  // The help file starts as a bogus pointer so that the null expected for it must really be
  // written.
  BSTR source = nullptr, description = nullptr, help = reinterpret_cast<BSTR>(1);
  DWORD context = 0;
  EXPECT_EQ(S_OK, got->GetGUID(&guid));
  EXPECT_EQ(S_OK, got->GetSource(&source));
  EXPECT_EQ(S_OK, got->GetDescription(&description));
  EXPECT_EQ(S_OK, got->GetHelpFile(&help));
  EXPECT_EQ(S_OK, got->GetHelpContext(&context));
  EXPECT_EQ(guid, k_some_iid);
  EXPECT_EQ(text_of(source), std::wstring(L"Quillmere.Tray"));
  EXPECT_EQ(text_of(description), std::wstring(L"The account is signed out."));
  EXPECT_EQ(help, nullptr);
  EXPECT_EQ(context, 42u);
  SysFreeString(source);
  SysFreeString(description);
  got->Release();

  // A reply without an error object clears what the caller's thread held.
  made_frame none = make([](writer& w) { w.put_thread_error(); });
  // Plants an old error first, to show that the empty reply removes it instead of merely adding
  // none.
  qm_test::posed_error::set(k_some_iid, L"stale", L"stale", 1);
  reader none_in = none.body();
  EXPECT_TRUE(none_in.get_thread_error());
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &got));
  EXPECT_EQ(got, nullptr);
}

TEST_F(ComWire, HeadersOutsideTheirRulesAreRefused) {
  frame_header sent;
  sent.length = 100;
  sent.kind = op::reply;
  sent.method = 7;
  sent.call_id = 0x1122334455667788;
  sent.object_id = 3;
  sent.iid = k_some_iid;
  std::uint8_t good[k_header_size];
  put_header(good, sent);
  frame_header got;
  // The rows below change single fields of this header, so they mean nothing unless the unpatched
  // one is accepted.
  ASSERT_TRUE(parse_header(good, &got));
  EXPECT_EQ(got.length, 100u);
  EXPECT_EQ(got.kind, op::reply);
  EXPECT_EQ(got.method, 7u);
  EXPECT_EQ(got.call_id, 0x1122334455667788u);
  EXPECT_EQ(got.object_id, 3u);
  EXPECT_EQ(got.iid, k_some_iid);

  struct row {
    const char* name;
    std::size_t at;
    std::vector<std::uint8_t> patch;
    bool accepted;
  };
  // Lengths are little endian and include the 44-byte header, so 43 is refused and 44 accepted.
  // The bytes 0, 0, 0, 1 read as 16,777,216, the largest length allowed, and one more is refused.
  // Operation codes 0 and 10 lie just outside the accepted range.
  const row rows[] = {
      {"shorter than a header", 0, {43, 0, 0, 0}, false},
      {"exactly a header", 0, {44, 0, 0, 0}, true},
      {"at the limit", 0, {0, 0, 0, 1}, true},
      {"past the limit", 0, {1, 0, 0, 1}, false},
      {"op 0", 4, {0}, false},
      {"op create", 4, {1}, true},
      {"op take_handle", 4, {7}, true},
      {"op release_marshal", 4, {9}, true},
      {"unknown op", 4, {10}, false},
      {"flags", 5, {1}, false},
      {"reserved", 7, {1}, false},
  };
  for (const auto& r : rows) {
    std::uint8_t patched[k_header_size];
    // Starts each row from the good header, so one patch cannot influence the next.
    std::memcpy(patched, good, k_header_size);
    std::memcpy(patched + r.at, r.patch.data(), r.patch.size());
    EXPECT_EQ(parse_header(patched, &got), r.accepted) << r.name;
  }
}

TEST_F(ComWire, MalformedValuesFailTheReaderAndLeaveNothingAllocated) {
  enum class what { bstr, text, array, error, word };
  struct row {
    const char* name;
    what value;
    bytes body;
  };
  // A text is a 32-bit unit count followed by two bytes per unit: a count of 3 needs 6 bytes, but
  // only 4 follow. An array is a 16-bit element type, a 32-bit lower bound, a 32-bit count and
  // then its texts. A lower bound of 0x7FFFFFFF with two elements fails because the second index
  // would not fit a LONG.
  const row rows[] = {
      {"count cut short", what::bstr, {3, 0}},
      {"count past the frame", what::bstr, {3, 0, 0, 0, 'a', 0, 'b', 0}},
      {"huge count", what::bstr, {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}},
      {"text count past the frame", what::text, {2, 0, 0, 0, 'a', 0}},
      {"array of another type", what::array, {3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
      {"array count past the frame", what::array, {8, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}},
      {"array element cut short", what::array, {8, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 5, 0, 0, 0}},
      {"array bound past a LONG", what::array, {8, 0, 0xFF, 0xFF, 0xFF, 0x7F, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"error of unknown form", what::error, {2}},
      {"error cut after its source", what::error, [] {
         // Form 1, a 16-byte zero GUID and the source "S" are readable, then a description count
         // of 9 has nothing behind it. The source already read must be released on this path.
         bytes b{1};
         b.insert(b.end(), 16, 0);
         b.insert(b.end(), {1, 0, 0, 0, 'S', 0, 9, 0, 0, 0});
         return b;
       }()},
      {"bytes left over", what::word, {1, 0, 0, 0, 9}},
  };
  for (const auto& r : rows) {
    reader in(r.body.data(), r.body.size());
    switch (r.value) {
      case what::bstr: {
        BSTR got = reinterpret_cast<BSTR>(1);
        EXPECT_FALSE(in.get_bstr(&got)) << r.name;
        EXPECT_EQ(got, nullptr) << r.name;
        break;
      }
      case what::text: {
        LPWSTR got = reinterpret_cast<LPWSTR>(1);
        EXPECT_FALSE(in.get_text(&got)) << r.name;
        EXPECT_EQ(got, nullptr) << r.name;
        break;
      }
      case what::array: {
        // In the row with a cut element, the first text is read before the second one fails, so
        // both the partly filled array and that text have to be freed.
        SAFEARRAY* got = reinterpret_cast<SAFEARRAY*>(1);
        EXPECT_FALSE(in.get_bstr_array(&got)) << r.name;
        EXPECT_EQ(got, nullptr) << r.name;
        break;
      }
      case what::error: {
        EXPECT_FALSE(in.get_thread_error()) << r.name;
        IErrorInfo* got = nullptr;
        // A broken error record must not leave a half-built error object on the reading thread.
        EXPECT_EQ(S_FALSE, GetErrorInfo(0, &got)) << r.name;
        break;
      }
      case what::word: {
        std::uint32_t got = 0;
        // This read succeeds, as the four bytes are whole. The row fails only in complete, because
        // a fifth byte is left over.
        EXPECT_TRUE(in.get(&got)) << r.name;
        break;
      }
    }
    EXPECT_FALSE(in.complete()) << r.name;
    std::uint8_t after = 0;
    // The row with a leftover byte is skipped here: its reader has not failed and could still
    // deliver that byte.
    if (in.failed()) {
      EXPECT_FALSE(in.get(&after)) << r.name << ": a failed reader stays failed";
    }
  }
}

}  // namespace
