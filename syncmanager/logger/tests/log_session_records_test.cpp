// The session objects of logged runs over a real log file: counters, record filters, name
// patterns, pages, row texts and levels, and a log that cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/com/shell_message_box.h"
#include "syncmanager/logger/binding_log.h"
#include "syncmanager/logger/binding_log_row.h"
#include "syncmanager/logger/tests/log_session_support.h"

namespace {

using namespace log_session_test;

// Asks the sessions of the seeded log for their counters, records and row texts and compares the
// answers with the seed. A test takes a session by index and calls GetRecords, where a count of 0
// asks for the number of matches and a larger count for a page of rows. Rows are identified by
// rid, which the fixture works out from their timestamps. A page also needs a task object from the
// fixture's factory, so tests steer that factory through refuse_objects and direction_fails and
// read objects_made and last_task. Some tests call the row class directly and need no records.
class session_records : public logged_runs {};

// The counters come from the run's own row and are not added up from its records: run 1 stores 2
// uploads of 1500 bytes, while its records hold one finished upload of 900 bytes.
TEST_F(session_records, getters_answer_the_runs_row_and_zero_for_null) {
  auto run = session(0);
  LONGLONG value = -1;
  struct {
    HRESULT (ISyncManagerBindingLogSession::*getter)(LONGLONG*);
    LONGLONG first, second;
  } cases[] = {
      {&ISyncManagerBindingLogSession::GetId, 1, 2},
      {&ISyncManagerBindingLogSession::GetStartTime, run_start, run_start + 7200},
      {&ISyncManagerBindingLogSession::GetEndTime, run_start + 65, 0},
      {&ISyncManagerBindingLogSession::GetUploadedItems, 2, 0},
      {&ISyncManagerBindingLogSession::GetUploadedSize, 1500, 0},
      {&ISyncManagerBindingLogSession::GetDownloadedItems, 1, 0},
      {&ISyncManagerBindingLogSession::GetDownloadedSize, 300, 0},
      {&ISyncManagerBindingLogSession::GetCreatedLocalDirs, 1, 0},
      {&ISyncManagerBindingLogSession::GetCreatedRemoteDirs, 0, 0},
      {&ISyncManagerBindingLogSession::GetRemovedLocal, 4, 0},
      {&ISyncManagerBindingLogSession::GetRemovedRemote, 2, 0},
  };
  auto second = session(1);
  // One variable serves all calls on purpose. When run 2 is asked, it still holds run 1's number,
  // so a getter that left the output untouched for a NULL column would fail wherever that number
  // is not 0.
  for (const auto& c : cases) {
    EXPECT_EQ((run.p->*c.getter)(&value), S_OK);
    EXPECT_EQ(value, c.first);
    EXPECT_EQ((second.p->*c.getter)(&value), S_OK);
    EXPECT_EQ(value, c.second) << "a NULL column answers 0";
    EXPECT_EQ((run.p->*c.getter)(nullptr), E_POINTER);
  }
  LPWSTR version = nullptr;
  ASSERT_EQ(run->GetAppVersion(&version), S_OK);
  EXPECT_STREQ(version, L"1.7.31.2");
  // The text is task memory owned by the caller; the fixture's teardown compares the live block
  // count and would report it as a leak.
  CoTaskMemFree(version);
  EXPECT_EQ(run->GetAppVersion(nullptr), E_POINTER);
}

// The filters overlap and leave gaps. Rid 4, a finished comparison, passes filters 1 and 3, and
// the canceled comparison 18 passes 3 and 5. Rid 6 with state 4 and rid 14 with state 300 pass
// only filter 0, although their texts read as a warning and as information.
TEST_F(session_records, each_filter_counts_and_pages_only_its_records_of_the_run) {
  const std::map<int, std::vector<long long>> expected = {
      {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
      {1, {1, 2, 4, 15, 16, 17}},
      {2, {3, 5, 7}},
      {3, {4, 10, 11, 12, 18}},
      {4, {8}},
      {5, {13, 18}},
      {6, {9}},
  };
  auto run = session(0);
  for (const auto& [filter, rids] : expected) {
    // Starts at a number no filter yields, so a count that is not written shows up.
    ULONGLONG total = 99;
    EXPECT_EQ(run->GetRecords(0, 0, filter, nullptr, &total, nullptr), S_OK);
    EXPECT_EQ(total, rids.size()) << "filter " << filter;
    EXPECT_EQ(page_rids(run, 0, 100, filter, nullptr), rids) << "filter " << filter;
  }
  EXPECT_EQ(objects_made, 7) << "a count makes no task object; each page makes one";
}

// The star and question mark act as LIKE's percent and underscore, which also work when typed
// directly. The whole text must match, ignoring case: DOC* finds doc1.txt but not blocked.doc. In
// the first case rid 16 matches by its path alpha_b1c and rid 17 by its description aXbYc. An
// empty or null pattern restricts nothing, and quotes in a pattern are plain characters to look
// for.
TEST_F(session_records, a_pattern_matches_path_or_description_as_a_bound_like) {
  struct {
    const wchar_t* pattern;
    int filter;
    std::vector<long long> rids;
  } cases[] = {
      {L"a*b?c", 0, {16, 17}},
      {L"DOC*", 0, {15}},
      {L"%.jpg", 0, {1, 2, 3, 6}},
      {L"_own.jpg", 0, {2}},
      {L"*.jpg", 2, {3}},
      {L"", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
      {nullptr, 4, {8}},
      {L"it's", 0, {}},
      {L"' OR 1=1 --", 0, {}},
      {L"x'); DROP TABLE records; --", 0, {}},
  };
  auto run = session(0);
  // Each pattern goes through both modes, so the count and the page have to agree on what matches.
  for (const auto& c : cases) {
    EXPECT_EQ(page_rids(run, 0, 100, c.filter, c.pattern), c.rids) << (c.pattern ? c.pattern : L"(null)");
    ULONGLONG total = 0;
    EXPECT_EQ(run->GetRecords(0, 0, c.filter, c.pattern, &total, nullptr), S_OK);
    EXPECT_EQ(total, c.rids.size());
  }
  EXPECT_EQ(query(log_id, "SELECT COUNT(*) FROM records")[0][0], std::to_string(18 + 2 + 250)) << "the table is intact";
}

// Offsets count matching rows from 0, so offset 40 in this run begins at rid 21 + 40 = 61. The
// page at 240 is short because only 10 of the 250 rows are left.
TEST_F(session_records, pages_are_stretches_of_the_matching_rows_in_logging_order) {
  auto run = session(2);  // 250 records, rids 21 to 270
  // A first value above the last gives an empty list, which is how range(1, 0) stands for an empty
  // page.
  auto range = [](long long first, long long last) {
    std::vector<long long> rids;
    for (long long rid = first; rid <= last; ++rid) rids.push_back(rid);
    return rids;
  };
  EXPECT_EQ(page_rids(run, 0, 20, 0, nullptr), range(21, 40));
  EXPECT_EQ(page_rids(run, 40, 20, 0, nullptr), range(61, 80)) << "rows 41 to 60";
  EXPECT_EQ(page_rids(run, 240, 20, 0, nullptr), range(261, 270));
  EXPECT_EQ(page_rids(run, 250, 20, 0, nullptr), range(1, 0)) << "past the end: empty, S_OK";
  EXPECT_EQ(page_rids(run, 1000000, 20, 0, nullptr), range(1, 0));

  ULONGLONG total = 0;
  ATL::CComPtr<IComPtrArray> rows;
  // Only 20 rows remain from offset 230, so a page of up to 50 reports 20.
  ASSERT_EQ(run->GetRecords(230, 50, 0, nullptr, &total, &rows), S_OK);
  EXPECT_EQ(total, 20u) << "page mode stores the page's row count, not the match count";
  EXPECT_EQ(run->GetRecords(0, 20, 0, nullptr, nullptr, nullptr), E_POINTER) << "page mode without a place for rows";
}

// Walking page by page must not make the database skip the earlier rows again. The session
// remembers where its last page ended and asks for larger rids, which the traced statement texts
// prove.
TEST_F(session_records, the_page_after_the_last_one_continues_after_its_last_rid) {
  auto run = session(2);  // 250 records, rids 21 to 270
  // Created after the session was fetched, so the statement that listed the sessions is not among
  // those counted below.
  vdb_test::statement_trace trace(browser_connection());
  std::vector<long long> walked;
  // Offsets 0 to 240 give 13 pages, twelve of 20 rows and a last one of 10.
  for (ULONGLONG offset = 0; offset < 260; offset += 20) {
    const auto page = page_rids(run, offset, 20, 0, nullptr);
    walked.insert(walked.end(), page.begin(), page.end());
  }
  std::vector<long long> all(250);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<long long>(21 + i);
  EXPECT_EQ(walked, all);
  const auto selects = trace.starting_with("SELECT");
  // One SELECT per page: no separate count or lookup of the last rid is allowed.
  ASSERT_EQ(selects.size(), 13u);
  EXPECT_EQ(selects[0].find("rid >"), std::string::npos) << selects[0];
  EXPECT_NE(selects[0].find("ORDER BY rid LIMIT 20"), std::string::npos) << selects[0];
  for (std::size_t i = 1; i < selects.size(); ++i) {
    EXPECT_NE(selects[i].find("rid > ?"), std::string::npos) << selects[i];
    EXPECT_NE(selects[i].find("ORDER BY rid LIMIT 20"), std::string::npos) << "no offset to skip: " << selects[i];
  }
  // The rid is a bound parameter, so the text does not change from page to page.
  EXPECT_EQ(selects[1], selects[12]) << "one statement text serves every following page";

  // A jump, another filter or another pattern counts the page off from the start again.
  struct jump_case {
    ULONGLONG offset;
    int filter;
    const wchar_t* pattern;
    std::vector<long long> rids;
    const char* limit;
  };
  const jump_case jumps[] = {
      {40, 0, nullptr, {61, 62, 63, 64, 65}, "LIMIT 40,5"},
      {45, 0, L"bulk1*", {145, 146, 147, 148, 149}, "LIMIT 45,5"},  // bulk100 to bulk199
      {50, 1, nullptr, {71, 72, 73, 74, 75}, "LIMIT 50,5"},
  };
  // Only the first case jumps by its offset. The second starts at 45, just where 40 + 5 ended, but
  // brings a pattern; the third starts at 50, where 45 + 5 ended, but changes filter and pattern.
  // Each must count from the start, as the last rid belongs to another set of matches. With bulk1*
  // the first match is rid 100, so offset 45 lands on 145.
  for (const auto& jump : jumps) {
    trace.clear();
    EXPECT_EQ(page_rids(run, jump.offset, 5, jump.filter, jump.pattern), jump.rids) << jump.limit;
    const auto statements = trace.starting_with("SELECT");
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_EQ(statements[0].find("rid >"), std::string::npos) << statements[0];
    EXPECT_NE(statements[0].find(jump.limit), std::string::npos) << statements[0];
  }
  // The page after a jump follows on from it.
  trace.clear();
  // Offset 55 is 50 + 5 with the same filter and pattern as the last jump, so the page can
  // continue after rid 75.
  EXPECT_EQ(page_rids(run, 55, 5, 1, nullptr), (std::vector<long long>{76, 77, 78, 79, 80}));
  ASSERT_EQ(trace.starting_with("SELECT").size(), 1u);
  EXPECT_NE(trace.starting_with("SELECT")[0].find("rid > ?"), std::string::npos);
}

// Both records hold action 2 and state 8, so the difference in text and level can only come from
// the destination, which the page learns through the task object's GetDirection.
TEST_F(session_records, actions_read_by_the_runs_destination_side) {
  auto cloud = session(0);  // destination "/Backup"
  auto local = session(1);  // destination "D:\\Backup"
  auto first_row = [&](ATL::CComPtr<ISyncManagerBindingLogSession>& run, const wchar_t* pattern) {
    return row_at(run, 0, 0, pattern);
  };
  EXPECT_EQ(action_of(first_row(cloud, L"up.jpg")), (std::pair<std::wstring, int>{L"Uploaded", 0}));
  EXPECT_EQ(action_of(first_row(local, L"up2.jpg")), (std::pair<std::wstring, int>{L"Downloaded", 1}));
}

// The formatter is called without a log or a session. Action 2 toward the remote side reads as an
// upload at level 0 and toward a local one as a download at level 1; action 3 is the reverse.
// State 7 turns the text into a failure at level 4. States such as 6 and 200 decide the text
// whatever the action is, and the unmatched pair 10 and 8 gives an empty text at level 6.
TEST_F(session_records, the_action_text_and_level_follow_state_then_action_then_state_table) {
  struct {
    int action, state;
    bool remote;
    std::wstring text;
    int level;
  } cases[] = {
      {2, 8, true, L"Uploaded", 0},
      {2, 8, false, L"Downloaded", 1},
      {12, 8, true, L"Uploaded", 0},
      {2, 7, true, L"Upload failed", 4},
      {2, 7, false, L"Download failed", 4},
      {3, 8, true, L"Downloaded", 1},
      {3, 7, false, L"Upload failed", 4},
      {1, 8, true, L"Skipped", 8},
      {1, 7, false, L"Comparison failed", 4},
      {4, 8, true, L"Removed from Quillmere", 2},
      {8, 7, false, L"Removing from local drive failed", 4},
      {5, 8, true, L"Removed from local drive", 2},
      {9, 7, false, L"Removing from Quillmere failed", 4},
      {6, 8, true, L"Created on Quillmere", 3},
      {13, 8, false, L"Created on local drive", 3},
      {7, 8, true, L"Created on local drive", 3},
      {7, 7, false, L"Creation on Quillmere failed", 4},
      {2, 6, true, L"Canceled", 11},
      {0, 6, true, L"Canceled", 11},
      {2, 4, true, L"Warning", 5},
      {2, 200, true, L"Skipped by filter", 10},
      {0, 201, true, L"Blocked", 7},
      {0, 202, true, L"Skipped because not authorized", 9},
      {0, 100, true, L"Error", 4},
      {3, 101, true, L"Warning", 5},
      {0, 102, true, L"Information", 6},
      {0, 300, true, L"Computer sleep", 6},
      {0, 301, true, L"Computer woke up", 6},
      {0, 302, true, L"Paused", 6},
      {0, 303, true, L"Resumed", 6},
      {10, 8, true, L"", 6},
  };
  for (const auto& c : cases) {
    CSyncManagerBindingLogRowImpl::row_type row;
    row.action.set(c.action);
    row.state.set(c.state);
    // Minus one is no valid level here, so a path that forgets to set the output fails.
    int level = -1;
    EXPECT_EQ(CSyncManagerBindingLogRowImpl::FormatActionText(row, c.remote, level), c.text)
        << "action " << c.action << ", state " << c.state;
    EXPECT_EQ(level, c.level) << "action " << c.action << ", state " << c.state;
  }
}

// Stored text is UTF-8. The second case mixes sequences of two, three and four bytes, and the last
// carries a zero byte inside its 9 bytes, at which the shown text ends.
TEST_F(session_records, stored_paths_and_descriptions_come_out_wide_whatever_their_characters) {
  struct {
    std::string stored;
    std::wstring shown;
  } cases[] = {
      {"photos\\img_1.jpg", L"photos\\img_1.jpg"},
      {"Fotos\\\xC3\x89t\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x93\xB7.jpg", L"Fotos\\\u00C9t\u00E9 \u2192 \U0001F4F7.jpg"},
      {"", L""},
      {std::string("cut\0after", 9), L"cut"},
  };
  for (const auto& c : cases) {
    ATL::CComObject<CSyncManagerBindingLogRowImpl>* made = nullptr;
    ASSERT_EQ(ATL::CComObject<CSyncManagerBindingLogRowImpl>::CreateInstance(&made), S_OK);
    // CreateInstance returns an object with no references; this pointer takes the first one and
    // keeps the object alive while made is used.
    ATL::CComPtr<ISyncManagerBindingLogRow> row(made);
    // The same text serves as path and description, so one value checks both conversions.
    made->SetValues(log_record_values{1784037600, 2, 8, c.stored, 900, 0, c.stored}, true);
    EXPECT_EQ(text_of(row, 2), c.shown);
    EXPECT_EQ(text_of(row, 3), c.shown);
    LPWSTR path = nullptr;
    ASSERT_EQ(row->GetRelativePath(&path), S_OK);
    EXPECT_EQ(std::wstring(path), c.shown);
    CoTaskMemFree(path);
    // The whole line puts the description before the path, so the text appears twice in a row.
    // Empty parts are left out together with their separators, which leaves nothing to search for.
    if (!c.shown.empty()) { EXPECT_NE(text_of(row, 6).find(L": " + c.shown + L": " + c.shown), std::wstring::npos); }
  }
}

// Kind 6 joins the other kinds as time, action, description and path, then duration and size
// behind bars, dropping the empty ones. For bad.jpg the stored size of 10 is not shown because the
// upload failed. Durations are milliseconds, so 1500 reads 0:00:01.500, and zero sizes and
// durations give empty texts.
TEST_F(session_records, row_texts_and_the_whole_line) {
  auto run = session(0);
  auto stamp = [](int rid) { return L"07/14/26 10:00:" + std::wstring(rid < 10 ? L"0" : L"") + std::to_wstring(rid); };
  struct {
    const wchar_t* pattern;
    std::vector<std::wstring> texts;  // kinds 0 to 6
  } cases[] = {
      {L"up.jpg",
       {stamp(1), L"Uploaded", L"up.jpg", L"", L"900 bytes", L"0:00:01.500",
        stamp(1) + L": Uploaded: up.jpg | 0:00:01.500 | 900 bytes"}},
      {L"bad.jpg",
       {stamp(3), L"Upload failed", L"bad.jpg", L"Disk is full", L"", L"0:00:00.200",
        stamp(3) + L": Upload failed: Disk is full: bad.jpg | 0:00:00.200"}},
      {L"same.txt", {stamp(4), L"Skipped", L"same.txt", L"", L"", L"", stamp(4) + L": Skipped: same.txt"}},
      {L"multi",
       {stamp(7), L"Error", L"multi", L"line one\r\nline two", L"", L"", stamp(7) + L": Error: line one\r\nline two: multi"}},
  };
  for (const auto& c : cases) {
    auto row = row_at(run, 0, 0, c.pattern);
    ASSERT_TRUE(row) << c.pattern;
    for (int kind = 0; kind <= 6; ++kind) EXPECT_EQ(text_of(row, kind), c.texts[kind]) << c.pattern << " kind " << kind;
  }
  // The line of a record with neither path nor description.
  auto sleep = row_at(run, 0, 0, nullptr, 13);
  // Index 13 counts from 0 in the unfiltered page, so this is rid 14, stamped 14 seconds after the
  // start.
  ASSERT_TRUE(sleep);
  EXPECT_EQ(text_of(sleep, 6), stamp(14) + L": Computer sleep");

  auto row = row_at(run, 0, 0, L"up.jpg");
  LPWSTR text = nullptr;
  // An unknown kind fails without touching the output, which the null check below relies on.
  EXPECT_EQ(row->GetText(7, &text), E_NOTIMPL);
  EXPECT_EQ(row->GetText(-1, &text), E_NOTIMPL);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(row->GetText(7, nullptr), E_POINTER) << "the output is checked before the kind";
  LONGLONG number = 0;
  int small = 0;
  EXPECT_EQ(row->GetTimestamp(&number), S_OK);
  EXPECT_EQ(number, run_start + 1);
  EXPECT_EQ(row->GetSize(&number), S_OK);
  EXPECT_EQ(number, 900);
  EXPECT_EQ(row->GetTimeSpent(&number), S_OK);
  EXPECT_EQ(number, 1500);
  EXPECT_EQ(row->GetAction(&small), S_OK);
  EXPECT_EQ(small, 2);
  EXPECT_EQ(row->GetState(&small), S_OK);
  EXPECT_EQ(small, 8);
  EXPECT_EQ(row->GetLevel(&small), S_OK);
  // The variable still held 8 from the state, so the 0 was really written.
  EXPECT_EQ(small, 0);
  EXPECT_EQ(row->GetTimestamp(nullptr), E_POINTER);
  EXPECT_EQ(row->GetLevel(nullptr), E_POINTER);
  EXPECT_EQ(row->GetRelativePath(nullptr), E_POINTER);
  EXPECT_EQ(row->GetDescription(nullptr), E_POINTER);
}

// The browser goes first, while the session still exists, and the session follows at the end of
// the scope. Only the row is held afterwards, and its texts must not depend on either of them.
TEST_F(session_records, rows_stay_readable_after_the_session_and_the_browser_are_gone) {
  ATL::CComPtr<ISyncManagerBindingLogRow> row;
  {
    auto run = session(0);
    row = row_at(run, 0, 0, L"bad.jpg");
    release_browser();
  }
  ASSERT_TRUE(row);
  EXPECT_EQ(text_of(row, 3), L"Disk is full");
  EXPECT_EQ(text_of(row, 2), L"bad.jpg");
}

// The session is fetched before the table is dropped, so the failure comes from reading records.
// Counting and paging each show their own box.
TEST_F(session_records, an_unreadable_log_shows_its_reason_and_fails) {
  auto run = session(0);
  win::reset_message_boxes();
  // Dropped over a second connection to the same file, so the browser's open connection meets the
  // missing table only at its next query.
  run_sql(log_id, "DROP TABLE records");
  ULONGLONG total = 0;
  ATL::CComPtr<IComPtrArray> rows;
  EXPECT_EQ(run->GetRecords(0, 0, 0, nullptr, &total, nullptr), E_FAIL);
  EXPECT_EQ(run->GetRecords(0, 20, 0, nullptr, nullptr, &rows), E_FAIL);
  EXPECT_FALSE(rows);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  // A reverse search limited to position 0 is a test for the beginning of the text.
  EXPECT_EQ(boxes[0].text.rfind(L"Log records cannot be read: ", 0), 0u) << std::string(boxes[0].text.begin(), boxes[0].text.end());
  EXPECT_NE(boxes[0].text.find(L"records"), std::wstring::npos) << "the database's reason is shown";
  EXPECT_EQ(boxes[0].style & MB_ICONERROR, MB_ICONERROR);
  EXPECT_EQ(boxes[0].caption, L"Quillmere");
  EXPECT_EQ(objects_made, 0) << "the failure comes before the task object";
}

// A page needs the task object for the direction of its texts. The factory's error and then
// GetDirection's error come back unchanged, and no rows are handed out.
TEST_F(session_records, a_task_object_that_cannot_be_made_or_asked_ends_the_page) {
  auto run = session(0);
  win::reset_message_boxes();
  ATL::CComPtr<IComPtrArray> rows;
  refuse_objects = true;
  EXPECT_EQ(run->GetRecords(0, 20, 0, nullptr, nullptr, &rows), E_OUTOFMEMORY);
  EXPECT_FALSE(rows);
  // The factory has to work again, or the second call would never reach GetDirection.
  refuse_objects = false;
  direction_fails = true;
  EXPECT_EQ(run->GetRecords(0, 20, 0, nullptr, nullptr, &rows), E_UNEXPECTED);
  EXPECT_FALSE(rows);
  EXPECT_TRUE(win::recorded_message_boxes().empty()) << "no box for the task object's failures";
}

// The factory receives a binding filled from the run's row: its id is the stored orig_binding_id
// and its target the stored destination.
TEST_F(session_records, the_task_object_is_made_over_the_logged_run) {
  auto run = session(0);
  ATL::CComPtr<ISyncManagerBinding> binding;
  ASSERT_EQ(run->GetBinding(&binding), S_OK);
  ASSERT_TRUE(last_task);
  EXPECT_EQ(last_task->get_id(), "{T}");
  EXPECT_EQ(last_task->get_dst_path().wstring(), L"/Backup");
  EXPECT_EQ(run->GetBinding(nullptr), E_POINTER);
}

}  // namespace
