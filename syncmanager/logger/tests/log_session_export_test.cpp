// The text export of logged runs over real log files and real output files: header, record
// pages, totals, filters, runs that never ended, and the file's opening modes and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "shellutils/shellutils.h"
#include "syncmanager/logger/binding_log_export.h"
#include "syncmanager/logger/tests/log_session_support.h"
#include "utils/filesystem/file.h"
#include "utils/text_conversion.h"

namespace {

using namespace log_session_test;

// Encloses the totals at the end of an export.
const std::string separator = "##############################\r\n";

// Offset 65 gives 36065 seconds and so 10:01:05; offset 20000 gives 56000 seconds and so 15:33:20.
std::string stamp_of(long long offset) {
  const long long seconds = 36000 + offset;  // 10:00:00 on 07/14/26 plus the offset, within the day
  char text[64];
  std::snprintf(text, sizeof text, "07/14/26 %02lld:%02lld:%02lld", seconds / 3600, seconds % 3600 / 60, seconds % 60);
  return text;
}

// Takes the size text from ShellUtils, so the expectation does not fix its format. The caller owns
// the returned string and frees it with CoTaskMemFree.
std::string size_text(long long size) {
  LPWSTR text = nullptr;
  EXPECT_EQ(ShellUtils::SizeToString(size, 0, 4, 1, &text), S_OK);
  std::string result = utils::wstring_to_utf8(text);
  CoTaskMemFree(text);
  return result;
}

// A session that passes every call to a real one and notes the pages asked for.
class watched_session : public ATL::CComObjectRoot, public ISyncManagerBindingLogSession {
 public:
  BEGIN_COM_MAP(watched_session)
  COM_INTERFACE_ENTRY(ISyncManagerBindingLogSession)
  END_COM_MAP()

  ATL::CComPtr<ISyncManagerBindingLogSession> inner;
  // (offset, rows handed out) of every page request.
  std::vector<std::pair<ULONGLONG, UINT>> pages;

  STDMETHOD(GetRecords)(ULONGLONG offset, UINT count, int filter, LPCWSTR pattern, ULONGLONG* total,
                        IComPtrArray** rows) override {
    const HRESULT hr = inner->GetRecords(offset, count, filter, pattern, total, rows);
    // Rows may be missing after a failed call, and then no page is noted. The result goes back
    // unchanged either way, so the export behaves as with the real session.
    if (rows && *rows) {
      UINT size = 0;
      (*rows)->GetCount(&size);
      // The page size is checked here because the pages list keeps only the offset and the rows
      // handed out, not the number asked for.
      EXPECT_EQ(count, 100u);
      pages.emplace_back(offset, size);
    }
    return hr;
  }
  STDMETHOD(GetId)(LONGLONG* v) override { return inner->GetId(v); }
  STDMETHOD(GetAppVersion)(LPWSTR* v) override { return inner->GetAppVersion(v); }
  STDMETHOD(GetBinding)(ISyncManagerBinding** v) override { return inner->GetBinding(v); }
  STDMETHOD(GetStartTime)(LONGLONG* v) override { return inner->GetStartTime(v); }
  STDMETHOD(GetEndTime)(LONGLONG* v) override { return inner->GetEndTime(v); }
  STDMETHOD(GetUploadedItems)(LONGLONG* v) override { return inner->GetUploadedItems(v); }
  STDMETHOD(GetUploadedSize)(LONGLONG* v) override { return inner->GetUploadedSize(v); }
  STDMETHOD(GetDownloadedItems)(LONGLONG* v) override { return inner->GetDownloadedItems(v); }
  STDMETHOD(GetDownloadedSize)(LONGLONG* v) override { return inner->GetDownloadedSize(v); }
  STDMETHOD(GetCreatedLocalDirs)(LONGLONG* v) override { return inner->GetCreatedLocalDirs(v); }
  STDMETHOD(GetCreatedRemoteDirs)(LONGLONG* v) override { return inner->GetCreatedRemoteDirs(v); }
  STDMETHOD(GetRemovedLocal)(LONGLONG* v) override { return inner->GetRemovedLocal(v); }
  STDMETHOD(GetRemovedRemote)(LONGLONG* v) override { return inner->GetRemovedRemote(v); }
  // Exports this object and does not forward to inner. Only so do the export's page requests pass
  // through GetRecords above; inner would answer its own.
  STDMETHOD(Export)(LPCWSTR path, BOOL append, int filter) override {
    return sync::ExportLoggedSession(*this, path, append, filter);
  }
};

// Fixture for exports of the runs that logged_runs prepares, with a helper to add further runs
// straight into the log's database.
class session_export : public logged_runs {
 protected:
  void SetUp() override {
    logged_runs::SetUp();
    if (HasFatalFailure()) return;
    // The export creates a missing file but no missing folder.
    std::filesystem::create_directories(host("out"));
  }

  // Reads the host's view of the file that out_path names on the test drive.
  std::string output() const { return read_file(host("out/run.log")); }

  // The header of a run that started at `offset` seconds after run_start, with the filter's name.
  std::string header(long long offset, const std::string& filter, const std::string& name = "Photos") const {
    // The header lines carry the start time of the run and not the time of the export, so
    // exporting a run again gives the same text.
    const std::string s = stamp_of(offset) + ": ";
    return s + "API: 2.0 | APP WIN v1.7.31.2\r\n" + s + "Log records filter: " + filter + "\r\n" + s +
           "Type: Backup\r\n" + s + "Scheduling: Manually\r\n" + s + "Filters: None\r\n" + s + "Name: " + name +
           "\r\n" + s + "From: C:\\Photos\r\n" + s + "To: \\Backup\r\n";
  }

  // A run of `records` uploads starting at run_start + offset and ending at the same second.
  ATL::CComPtr<ISyncManagerBindingLogSession> add_run(long long rid, long long offset, int records) {
    // Start and end share one value, so the run has no duration and its export no time line. The
    // counters are stored as zeros even when records follow, which leaves just the processed and
    // failed items in the totals.
    const std::string start = std::to_string(run_start + offset);
    run_sql(log_id, "INSERT INTO binding_sessions (rid, app_version, orig_binding_id, sync_type, source, destination, "
                    "start_time, end_time, uploaded_items, uploaded_size, downloaded_items, downloaded_size, "
                    "created_local_dirs, created_remote_dirs, removed_local, removed_remote) VALUES (" +
                        std::to_string(rid) + ", '1.7.31.2', '{T}', 3, 'C:\\Photos', '/Backup', " + start + ", " +
                        start + ", 0, 0, 0, 0, 0, 0, 0, 0)");
    // The recursive query yields its first row before it tests the limit, so with zero records it
    // would still insert one.
    if (records > 0)
      run_sql(log_id, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                          std::to_string(records) + ") INSERT INTO records (binding_session_id, timestamp, action, "
                          "state, relative_path, size, time_spent, description) SELECT " + std::to_string(rid) +
                          ", " + start + ", 2, 8, 'item' || i, 0, 0, '' FROM n");
    // The index counts from zero and is the row id less one: rid 4 is session 3. New runs
    // therefore have to follow the fixture's own without a gap, as 4, 5 and 6 do.
    return session(static_cast<UINT>(rid - 1));
  }

  ATL::CComPtr<watched_session> watch(ATL::CComPtr<ISyncManagerBindingLogSession> inner) {
    ATL::CComObject<watched_session>* made = nullptr;
    EXPECT_EQ(ATL::CComObject<watched_session>::CreateInstance(&made), S_OK);
    // CreateInstance hands out an object with a reference count of zero. This pointer takes the
    // first reference and so keeps it alive.
    ATL::CComPtr<watched_session> held(made);
    held->inner = std::move(inner);
    return held;
  }

  const std::wstring out_path = L"L:\\out\\run.log";
};

// The smallest complete export. Processed and failed items are written even at zero, while the
// other counters and the time spent are left out.
TEST_F(session_export, an_empty_run_of_no_duration_gives_header_status_and_zero_totals) {
  auto run = add_run(4, 20000, 0);
  ASSERT_EQ(run->Export(out_path.c_str(), FALSE, 0), S_OK);
  const std::string end = stamp_of(20000) + ": ";
  EXPECT_EQ(output(), header(20000, "All") + separator + end + "Status: Succeeded\r\n" + end +
                          "Total processed items: 0\r\n" + end + "Total failed items: 0\r\n" + separator);
}

// Reading ends with the first page of fewer than 100 rows. Exactly 100 records therefore take a
// second, empty page, 250 end with the page of 50, and an empty run still asks once.
TEST_F(session_export, records_are_read_in_pages_of_one_hundred) {
  struct {
    long long rid;
    int records;
    std::vector<std::pair<ULONGLONG, UINT>> pages;
  } cases[] = {
      {4, 0, {{0, 0}}},
      {5, 100, {{0, 100}, {100, 0}}},
      {6, 250, {{0, 100}, {100, 100}, {200, 50}}},
  };
  for (const auto& c : cases) {
    // The row id is added to the offset too, so each run starts at its own second, in the order of
    // the ids.
    auto run = watch(add_run(c.rid, 20000 + c.rid, c.records));
    ASSERT_EQ(run->Export(out_path.c_str(), FALSE, 0), S_OK);
    EXPECT_EQ(run->pages, c.pages) << c.records << " records";
    const std::string text = output();
    // The stored counters are zero here, so this number can only come from the records that the
    // export went through.
    EXPECT_NE(text.find(": Total processed items: " + std::to_string(c.records) + "\r\n"), std::string::npos);
    if (c.records) {
      const std::string last = ": Uploaded: item" + std::to_string(c.records) + " | 0 bytes\r\n";
      EXPECT_NE(text.find(last), std::string::npos);
    }
  }
}

// Filter 2 lets three records through, and the processed and failed items count just these. The
// uploads, removals and other totals come from the stored run and still cover all of it.
TEST_F(session_export, a_filter_writes_only_its_records_and_counts_them) {
  details[0] = L"Photos\r\nTrip";
  auto run = session(0);
  ASSERT_EQ(run->Export(out_path.c_str(), FALSE, 2), S_OK);
  // The run ended 65 seconds after its start. That gives the stamp 10:01:05 on the totals and the
  // time spent of 0:01:05.
  const std::string end = stamp_of(65) + ": ";
  const std::string expected =
      header(0, "Failed", "Photos Trip") + stamp_of(3) + ": Upload failed: Disk is full: bad.jpg | 0:00:00.200\r\n" +
      stamp_of(5) + ": Comparison failed: Locked: cmp.txt\r\n" + stamp_of(7) +
      ": Error: line one\r\nline two: multi\r\n" + separator + end + "Status: Succeeded\r\n" + end +
      "Total processed items: 3\r\n" + end + "Total failed items: 3\r\n" + end + "Total uploaded items: 2 (" +
      size_text(1500) + ")\r\n" + end + "Total downloaded items: 1 (300 bytes)\r\n" + end +
      "Total created local directories: 1\r\n" + end + "Total removed local items: 4\r\n" + end +
      "Total removed remote items: 2\r\n" + end + "Total skipped items: 5\r\n" + end + "Total warnings: 1\r\n" + end +
      "Total time spent: 0:01:05\r\n" + separator;
  EXPECT_EQ(output(), expected) << "the name's line break is a space, the description's stays";
  EXPECT_EQ(output().find("\xEF\xBB\xBF"), std::string::npos);
}

// Without an end time the stamp is empty and the lines of the totals begin with ": ". A duration
// cannot be worked out either, so that line is missing.
TEST_F(session_export, a_run_that_never_ended_has_unstamped_totals_and_no_time) {
  auto run = session(1);
  details[8] = L"Failed";
  ASSERT_EQ(run->Export(out_path.c_str(), FALSE, 0), S_OK);
  const std::string text = output();
  const std::string footer = separator + ": Status: Failed\r\n: Total processed items: 2\r\n: Total failed items: 0\r\n" +
                             ": Total warnings: 1\r\n" + separator;
  ASSERT_GE(text.size(), footer.size());
  // Only the tail is compared, since the header and the records come before it and are not the
  // subject here.
  EXPECT_EQ(text.substr(text.size() - footer.size()), footer);
  EXPECT_EQ(text.find("Total time spent"), std::string::npos);
}

// The steps build on each other: once holds the earlier text and one export, and the later
// expectations are cut from it.
TEST_F(session_export, append_keeps_the_file_and_no_append_replaces_it) {
  auto run = add_run(4, 20000, 0);
  write_file(host("out/run.log"), "earlier content\r\n");
  ASSERT_EQ(run->Export(out_path.c_str(), TRUE, 0), S_OK);
  const std::string once = output();
  EXPECT_EQ(once.rfind("earlier content\r\n", 0), 0u);
  ASSERT_EQ(run->Export(out_path.c_str(), TRUE, 0), S_OK);
  // A second append adds exactly the same bytes, since nothing in the export depends on the
  // current time.
  EXPECT_EQ(output(), once + once.substr(std::string("earlier content\r\n").size()));
  ASSERT_EQ(run->Export(out_path.c_str(), FALSE, 0), S_OK);
  EXPECT_EQ(output(), once.substr(std::string("earlier content\r\n").size()));

  std::filesystem::remove(host("out/run.log"));
  EXPECT_EQ(run->Export(out_path.c_str(), TRUE, 0), S_OK) << "a missing file is created, also to append";
  EXPECT_EQ(output(), once.substr(std::string("earlier content\r\n").size()));
}

TEST_F(session_export, a_file_that_cannot_be_opened_fails_the_export) {
  auto run = add_run(4, 20000, 0);
  EXPECT_EQ(run->Export(L"L:\\missing\\run.log", FALSE, 0), E_FAIL);
  EXPECT_FALSE(std::filesystem::exists(host("missing")));

  // The content is there to show that a failed export leaves the file alone.
  write_file(host("out/run.log"), "held\r\n");
  {
    // Another export writing the file holds it unshared.
    utils::filesystem::file other;
    other.open(win::path(out_path), utils::filesystem::file_write);
    EXPECT_EQ(run->Export(out_path.c_str(), TRUE, 0), E_FAIL);
    // Replacing fails at the opening too, so the file is not emptied, as the check after the block
    // confirms.
    EXPECT_EQ(run->Export(out_path.c_str(), FALSE, 0), E_FAIL);
    other.close(false);
  }
  EXPECT_EQ(output(), "held\r\n");
}

// The answer of the failing call is returned as it is, E_OUTOFMEMORY for the object and E_FAIL for
// a detail. No line about the failure is written into the file.
TEST_F(session_export, a_failing_question_ends_the_export_with_its_answer) {
  auto run = session(0);
  refuse_objects = true;
  EXPECT_EQ(run->Export(out_path.c_str(), FALSE, 0), E_OUTOFMEMORY);
  EXPECT_EQ(output(), "") << "the file is opened first and left empty";
  refuse_objects = false;
  // Question 6 asks for the filters, so the output ends after the schedule line. This export
  // replaces the empty file that the first one left.
  failing_details = {6};
  EXPECT_EQ(run->Export(out_path.c_str(), FALSE, 0), E_FAIL);
  const std::string s = stamp_of(0) + ": ";
  EXPECT_EQ(output(), s + "API: 2.0 | APP WIN v1.7.31.2\r\n" + s + "Log records filter: All\r\n" + s +
                          "Type: Backup\r\n" + s + "Scheduling: Manually\r\n")
      << "what was written before the failure stays";
}

TEST_F(session_export, an_item_name_joins_both_folders) {
  details[11] = L"Trip";
  details[2] = L"D:\\Backup\\";
  auto run = add_run(4, 20000, 0);
  ASSERT_EQ(run->Export(out_path.c_str(), FALSE, 0), S_OK);
  const std::string s = stamp_of(20000) + ": ";
  EXPECT_NE(output().find(s + "From: C:\\Photos\\Trip\r\n" + s + "To: D:\\Backup\\Trip\r\n"), std::string::npos);
}

}  // namespace
