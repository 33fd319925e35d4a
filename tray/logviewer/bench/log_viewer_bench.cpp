// Log viewer benchmark: a run of 100,000 records opened in the viewer and every row drawn, page by
// page through its cache, next to reading the same records from the log database in one query.
// Also the rows' texts and pictures alone (what the list asks the viewer for), without the painting.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/files/drives.h"
#include "platform/ui/image/gdiplus.h"
#include "syncmanager/logger/binding_log.h"
#include "syncmanager/logger/logger_services.h"
#include "syncmanager/logger/task_log_database.h"
#include "tray/logviewer/log_db_viewer.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int kRecords = 100000;
constexpr int kRounds = 3;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// This thread's processor time: on a machine shared with other work it counts what the code
// costs, not the time it waited for a processor.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void exec(sqlite3* db, const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// The reference: every record of the run in one query, each column read as the list shows it.
double one_query(const std::string& file, std::size_t& characters, double& processor) {
  const auto start = clock_type::now();
  const double started = thread_seconds();
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT timestamp, action, state, relative_path, size, time_spent, description FROM records "
                     "WHERE binding_session_id = 1 ORDER BY rid",
                     -1, &statement, nullptr);
  characters = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int column = 0; column < 7; ++column) {
      const unsigned char* text = sqlite3_column_text(statement, column);
      characters += text ? std::char_traits<char>::length(reinterpret_cast<const char*>(text)) : 0;
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  processor = thread_seconds() - started;
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  // --texts-only leaves the painting out (it takes minutes; the texts a few seconds).
  const bool texts_only_run = argc > 1 && std::string(argv[1]) == "--texts-only";
  const std::string root = (std::filesystem::temp_directory_path() / "qm-log-viewer-bench").string();
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  win::scoped_drive drive(L"B:", root);
  sync::SetUserSettingsDirectoryProvider([] { return win::path(L"B:\\"); });
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR gdiplus = 0;
  GdiplusStartup(&gdiplus, &input, nullptr);
  {
    if (!sync::OpenTaskLogDatabase("bench")) return 1;
    sqlite3* db = nullptr;
    sqlite3_open((root + "/task_log_bench.db3").c_str(), &db);
    exec(db, "INSERT INTO binding_sessions (rid, app_version, orig_binding_id, sync_type, sync_mode, source, "
             "destination, name, start_time, end_time, to_quillmere, result) VALUES (1, '1.7.31.2', '{T}', 3, 0, "
             "'C:\\Photos', '/Backup', '', 1784037600, 1784041200, 1, 1)");
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRecords) +
                 ") INSERT INTO records (binding_session_id, timestamp, action, state, relative_path, size, "
                 "time_spent, description) SELECT 1, 1784037600 + i / 30, 2, 8, 'photos\\2024\\img_' || i || '.jpg', "
                 "2500000, 1250, '' FROM n");
    sqlite3_close(db);
  }
  ATL::CComObject<CSyncManagerBindingLogImpl>* made = nullptr;
  ATL::CComObject<CSyncManagerBindingLogImpl>::CreateInstance(&made);
  ATL::CComPtr<ISyncManagerBindingLog> log(made);
  made->SetLogId("bench");
  made->SetDatabase(sync::OpenTaskLogDatabase("bench"));

  int drawn = 0, texts = 0;
  double drawing = 0, texts_only = 0, opening = 0, reference = 0, texts_processor = 0, reference_processor = 0;
  std::size_t characters = 0;
  {
    CLogDBViewer viewer(log, L"Photos");
    auto start = clock_type::now();
    HWND window = viewer.Create(nullptr);
    opening = seconds_since(start);
    if (!window || ::SendMessageW(viewer.records_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0) != kRecords) return 2;
    HWND list = viewer.records_list.m_hWnd;
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    ::SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
    HDC screen = ::GetDC(list);
    HDC target = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, row.right - row.left, row.bottom - row.top);
    HGDIOBJ previous = ::SelectObject(target, bitmap);
    start = clock_type::now();
    for (int i = 0; i < (texts_only_run ? 0 : kRecords); ++i) {
      DRAWITEMSTRUCT item{};
      item.CtlType = ODT_LISTVIEW;
      item.CtlID = logviewer::IDC_RECORDS_LIST;
      item.itemID = static_cast<UINT>(i);
      item.itemAction = ODA_DRAWENTIRE;
      item.hwndItem = list;
      item.hDC = target;
      item.rcItem = RECT{0, 0, row.right - row.left, row.bottom - row.top};
      viewer.records_list.DrawRow(item);
      ++drawn;
    }
    drawing = seconds_since(start);
    ::SelectObject(target, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(target);
    ::ReleaseDC(list, screen);
    // The texts and the event's picture alone, each round from a fresh cache, in turns with the
    // query so that both see the same load; the best round of each counts.
    std::wstring text;
    int image = -1;
    for (int round = 0; round < kRounds; ++round) {
      viewer.LoadSessionRecords(0);
      texts = 0;
      start = clock_type::now();
      const double started = thread_seconds();
      for (int i = 0; i < kRecords; ++i)
        for (int column = 0; column < 6; ++column)
          if (SUCCEEDED(viewer.GetRecordDisplay(i, column, text, column == 1 ? &image : nullptr))) ++texts;
      const double took = seconds_since(start), took_processor = thread_seconds() - started;
      texts_only = round == 0 ? took : std::min(texts_only, took);
      texts_processor = round == 0 ? took_processor : std::min(texts_processor, took_processor);
      double query_processor = 0;
      const double query = one_query(root + "/task_log_bench.db3", characters, query_processor);
      reference = round == 0 ? query : std::min(reference, query);
      reference_processor = round == 0 ? query_processor : std::min(reference_processor, query_processor);
    }
    ::DestroyWindow(window);
  }
  std::printf("opening a run of %d records: %.3f s\n", kRecords, opening);
  std::printf("drawing every row (%d rows): %.3f s; one query reading the same records: %.3f s; ratio %.2f\n", drawn,
              drawing, reference, reference > 0 ? drawing / reference : 0.0);
  std::printf("the rows' texts and pictures alone (%d cells, best of %d rounds): %.3f s against %.3f s; ratio %.2f\n",
              texts, kRounds, texts_only, reference, reference > 0 ? texts_only / reference : 0.0);
  std::printf("  the same in processor time: %.3f s against %.3f s; ratio %.2f\n", texts_processor, reference_processor,
              reference_processor > 0 ? texts_processor / reference_processor : 0.0);
  log.Release();
  GdiplusShutdown(gdiplus);
  sync::SetUserSettingsDirectoryProvider({});
  std::filesystem::remove_all(root);
  return 0;
}
