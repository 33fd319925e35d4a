// The size value's walk against the cloud emulator: totals of files and folders, running totals as
// the walk goes, folders that cannot be listed or lie in the trash, a large tree within ten jobs,
// cancellation and a second computation.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "shellext/propsheets/folder_size.h"
#include "shellext/propsheets/tests/selection_fixture.h"

namespace {

using namespace propsheets_test;
using totals = std::array<ULONGLONG, 3>;

constexpr std::chrono::milliseconds k_quiet{200};

class FolderSize : public Selection {
 protected:
  void TearDown() override {
    if (value_) value_->Release();
    Selection::TearDown();
  }
  // The size value of the selection, recording every vector it publishes.
  void start(const std::wstring& folder, const std::vector<std::wstring>& names) {
    value_ = make_value<CAsyncPropGeneralSize>(3, folder, names, &handler_);
    value_->SetQuietPeriod(k_quiet);
    handler_.on_end = [this](int) {
      PROPVARIANT v;
      if (value_->GetValue(&v) == S_OK) {
        std::lock_guard<std::mutex> guard(seen_lock_);
        seen_.push_back(totals_of(v));
        PropVariantClear(&v);
      }
      return S_OK;
    };
    PROPVARIANT out;
    ASSERT_EQ(value_->GetValue(&out), E_PENDING);
  }
  // A large tree takes a while under the sanitizers.
  totals final_totals(std::chrono::seconds patience = std::chrono::seconds(180)) {
    settle(value_, patience);
    PROPVARIANT v;
    if (value_->GetValue(&v) != S_OK) return {};
    const totals t = totals_of(v);
    PropVariantClear(&v);
    return t;
  }
  std::vector<totals> seen() {
    std::lock_guard<std::mutex> guard(seen_lock_);
    return seen_;
  }
  // The running totals never go down.
  void expect_growing() {
    const auto all = seen();
    for (std::size_t i = 1; i < all.size(); ++i)
      for (int k = 0; k < 3; ++k) EXPECT_GE(all[i][k], all[i - 1][k]) << "publication " << i;
  }

  recording_handler handler_;
  ATL::CComObject<CAsyncPropGeneralSize>* value_ = nullptr;
  std::mutex seen_lock_;
  std::vector<totals> seen_;
};

// One file: its totals at once, the load's end only after the quiet period.
TEST_F(FolderSize, OneFileAtOnceEndingAfterTheQuietPeriod) {
  emulator_.add_file(k_ann, "0", "big.bin", std::string(1000, 'x'));
  sign_in(k_ann);
  const auto began = std::chrono::steady_clock::now();
  start(L"", {L"big.bin"});
  ASSERT_TRUE(handler_.await("end 3"));
  const auto first = std::chrono::steady_clock::now();
  EXPECT_EQ(seen().front(), (totals{1000, 1, 0}));
  EXPECT_EQ(final_totals(), (totals{1000, 1, 0}));
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_GE(ended - began, k_quiet);
  EXPECT_LT(first - began, ended - began);
  // Two publications of the one list, then the load's own end.
  EXPECT_EQ(handler_.events(), (std::vector<std::string>{"begin 3", "end 3", "end 3", "end 3"}));
}

// The walk's selections: each selected folder and every folder below it counts, files by size.
TEST_F(FolderSize, SelectionsCountTheirTrees) {
  const std::string pair = emulator_.add_folder(k_ann, "0", "Pair");
  emulator_.add_file(k_ann, pair, "ten", std::string(10, 'a'));
  emulator_.add_file(k_ann, pair, "twenty", std::string(20, 'b'));
  emulator_.add_folder(k_ann, pair, "Empty");
  const std::string deep = emulator_.add_folder(k_ann, "0", "Deep");
  emulator_.add_file(k_ann, emulator_.add_folder(k_ann, emulator_.add_folder(k_ann, deep, "B"), "C"), "c", "12345");
  emulator_.add_file(k_ann, "0", "loose", std::string(3, 'c'));
  sign_in(k_ann);
  struct row {
    std::vector<std::wstring> names;
    totals expected;
    std::size_t publications;  // at least: two per folder list walked
  };
  const row rows[] = {
      {{L"Pair"}, {30, 2, 2}, 6},
      {{L"Deep"}, {5, 1, 3}, 8},
      {{L"Pair", L"Deep", L"loose"}, {38, 4, 5}, 12},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.names.size());
    handler_.clear();
    {
      std::lock_guard<std::mutex> guard(seen_lock_);
      seen_.clear();
    }
    start(L"", r.names);
    EXPECT_EQ(final_totals(), r.expected);
    EXPECT_GE(seen().size(), r.publications);
    expect_growing();
    EXPECT_EQ(seen().back(), r.expected);
    value_->Release();
    value_ = nullptr;
  }
}

// A folder whose listing fails counts as a folder without contents; the rest goes on.
TEST_F(FolderSize, UnlistableFolderCountsEmpty) {
  const std::string outer = emulator_.add_folder(k_ann, "0", "Outer");
  emulator_.add_file(k_ann, outer, "five", "12345");
  emulator_.add_file(k_ann, emulator_.add_folder(k_ann, outer, "Locked"), "seven", "1234567");
  sign_in(k_ann);
  held<INSEItem> warm(at(L"Outer"));  // the root is listed before the fault
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::service_error;
  f.path = "folder/list.json";
  f.http_status = 403;
  f.skip = 1;  // Outer's own listing goes through
  f.times = 1000;
  emulator_.add_fault(f);
  start(L"", {L"Outer"});
  EXPECT_EQ(final_totals(), (totals{5, 1, 2}));
  emulator_.clear_faults();
}

// A trashed folder (its flags carry 0x100) counts, but what it holds is not walked.
TEST_F(FolderSize, TrashedFolderIsCountedNotDescended) {
  prepare_account();
  std::string old;
  for (const auto& item : emulator_.trash(k_ann))
    if (item.name == "Old") old = item.id;
  ASSERT_FALSE(old.empty());
  start(L"Trash", {L"Old"});
  EXPECT_EQ(final_totals(), (totals{0, 0, 1}));
  for (const auto& request : emulator_.requests()) {
    const auto folder = request.args.find("folder_id");
    EXPECT_FALSE(request.path == "folder/list.json" && folder != request.args.end() && folder->second == old);
  }
}

// Two thousand folders: the totals are exact, never more than ten jobs were outstanding, and the
// emulator never served more than the ten workers and the load thread at once.
TEST_F(FolderSize, LargeTreeWithinTenJobs) {
  const std::string top = emulator_.add_folder(k_ann, "0", "Tree");
  for (int i = 0; i < 40; ++i) {
    const std::string middle = emulator_.add_folder(k_ann, top, "m" + std::to_string(i));
    emulator_.add_file(k_ann, middle, "f", std::string(static_cast<std::size_t>(i + 1), 'z'));
    for (int j = 0; j < 49; ++j) emulator_.add_folder(k_ann, middle, "l" + std::to_string(j));
  }
  sign_in(k_ann);
  emulator_.reset_peak_in_flight();
  start(L"", {L"Tree"});
  EXPECT_EQ(final_totals(), (totals{820, 40, 2001}));
  EXPECT_LE(value_->PeakOutstandingJobs(), CAsyncPropGeneralSize::workers);
  EXPECT_GE(value_->PeakOutstandingJobs(), 2) << "folders are listed in parallel";
  EXPECT_LE(emulator_.peak_in_flight(), CAsyncPropGeneralSize::workers + 1);
  expect_growing();
}

// Cancel in the middle of the walk returns once the jobs under way and the load thread have
// ended; nothing is heard after it, and the totals reached so far stay.
TEST_F(FolderSize, CancelInTheMiddle) {
  const std::string top = emulator_.add_folder(k_ann, "0", "Slow");
  for (int i = 0; i < 30; ++i)
    emulator_.add_file(k_ann, emulator_.add_folder(k_ann, top, "s" + std::to_string(i)), "f", "x");
  sign_in(k_ann);
  held<INSEItem> warm(at(L"Slow"));
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::delay;
  f.path = "folder/list.json";
  f.wait = std::chrono::milliseconds(60);
  f.times = 1000;
  emulator_.add_fault(f);
  start(L"", {L"Slow"});
  ASSERT_TRUE(handler_.await("end 3", 3));  // the selection's two publications and one more
  EXPECT_EQ(value_->Cancel(), S_OK);
  EXPECT_FALSE(value_->Running());
  const auto heard = handler_.events();
  const auto partial = seen().back();
  EXPECT_LT(partial[1], 30u) << "cancelled before the end";
  emulator_.clear_faults();
  emulator_.release_waits();
  value_->Release();
  value_ = nullptr;
  EXPECT_EQ(handler_.events(), heard);
}

// A second computation after Reset starts from nothing and ends with the same totals.
TEST_F(FolderSize, SecondComputationAfterResetEnds) {
  const std::string pair = emulator_.add_folder(k_ann, "0", "Pair");
  emulator_.add_file(k_ann, pair, "ten", std::string(10, 'a'));
  emulator_.add_file(k_ann, pair, "twenty", std::string(20, 'b'));
  emulator_.add_folder(k_ann, pair, "Empty");
  sign_in(k_ann);
  start(L"", {L"Pair"});
  EXPECT_EQ(final_totals(), (totals{30, 2, 2}));
  ASSERT_EQ(value_->Reset(), S_OK);
  {
    std::lock_guard<std::mutex> guard(seen_lock_);
    seen_.clear();
  }
  PROPVARIANT out;
  ASSERT_EQ(value_->GetValue(&out), E_PENDING);
  EXPECT_EQ(final_totals(), (totals{30, 2, 2}));
  EXPECT_EQ(seen().front(), (totals{0, 0, 1})) << "counted afresh";
  EXPECT_EQ(value_->ThreadsStarted(), 2u);
}

}  // namespace
