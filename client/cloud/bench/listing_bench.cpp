// Listing benchmark: a 10,000-entry folder answer parsed, stored and turned into items, timed next
// to nlohmann::json parsing the same text, and the memory its answer tree holds.
#include "client/cloud/directory.h"
#include "client/cloud/session.h"
#include "client/transport/json_parser.h"

#include <nlohmann/json.hpp>

#include <malloc.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

// A signed-in session with no service behind it: the listing is stored by hand, so the folder
// reads it from the cache and never sends a request.
class offline_session : public vfs_quillmere::session {
 public:
  // Fills in the ids directly in place of a login, so that code asking for the session or user id
  // finds one.
  offline_session() {
    session_id_ = "S0000001-100";
    user_id_ = "100";
  }
  // Does nothing on purpose: there is no service from which the session could be renewed.
  void update_session() override {}
};

// Entries as the service writes them: every key of the full record, numbers as JSON numbers.
std::string listing_text(int folders, int files) {
  std::string text = R"({"DirUpdateTime":1700000123,"ResponseType":1,"Folders":[)";
  for (int i = 0; i < folders; ++i) {
    // The comma goes before every entry but the first, because JSON allows none after the last
    // one.
    if (i) text += ',';
    // Folder ids start at 1000 and file ids at 100000. With 500 folders and 9500 files they run to
    // 1499 and 109499, so no two entries share an id.
    const std::string n = std::to_string(1000 + i);
    text += R"({"FolderID":")" + n + R"(","Name":"Folder )" + n +
            R"(","DateCreated":1700000000,"DateModified":1700000000,"DateTrashed":0,"Shared":false,"Access":0,)"
            R"("Encrypted":0,"Link":"https://files.example.com/folder/)" + n +
            R"(","Description":"","DisplaySubfolders":true,"PublicContent":true,"PublicDownload":true,"PublicUpload":true})";
  }
  text += R"(],"Files":[)";
  for (int i = 0; i < files; ++i) {
    if (i) text += ',';
    const std::string n = std::to_string(100000 + i);
    const std::string link = "https://files.example.com/file/" + n;
    text += R"({"FileId":")" + n + R"(","Name":"Document )" + n + R"(.txt","Size":)" + std::to_string(1000 + i) +
            R"(,"DateModified":1700000000,"Access":0,"Link":")" + link + R"(","TempStreamingLink":")" + link +
            R"(/stream","StreamingLink":")" + link + R"(/play","DownloadLink":")" + link +
            R"(/get","EditLink":"","GroupID":")" + n +
            R"(","Version":1,"Encrypted":0,"DateTrashed":0,"FileHash":"0123456789abcdef0123456789abcdef",)"
            R"("Description":"","Password":""})";
  }
  return text + "]}";
}

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

// Bytes handed out by malloc, small blocks and mapped ones alike.
std::size_t heap_in_use() {
  // uordblks counts the blocks in use inside malloc's arenas and hblkhd those mapped separately.
  // Large buffers can land in either, so only the sum is a usable measure.
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main() {
  constexpr int folders = 500;
  constexpr int files = 9500;
  constexpr int runs = 5;
  const std::string text = listing_text(folders, files);

  // Each timing keeps the smallest of the five runs; the large starting value lets the first run
  // replace it.
  double reference = 1e9;
  for (int r = 0; r < runs; ++r) {
    const auto start = clock_type::now();
    const auto parsed = nlohmann::json::parse(text);
    reference = std::min(reference, seconds(clock_type::now() - start));
    // Counting the files after the clock has stopped confirms that the whole text was parsed,
    // without adding to the time.
    if (parsed["Files"].size() != static_cast<std::size_t>(files)) return 1;
  }

  double parse = 1e9, store = 1e9, build = 1e9, total = 1e9;
  std::size_t tree_bytes = 0;
  for (int r = 0; r < runs; ++r) {
    auto session = boost::make_shared<offline_session>();
    // The row is made by hand, and its id "0" must match the folder id under which the answer is
    // stored below. Otherwise the folder would not find its children in the cache.
    vfs_quillmere::directory_cache_storage_db::record_directories row;
    row.id.set("0");
    row.name.set("Big");
    row.encrypted.set(0);
    auto folder = boost::make_shared<vfs_quillmere::directory>(session, row);
    session->get_directory_cache_storage(true)->get_last_dir_sync("0");  // opens the cache outside the timing

    // Taken before the clock starts, so that reading the heap figures is not part of the parse
    // time.
    const std::size_t heap_before = heap_in_use();
    const auto t0 = clock_type::now();
    auto answer = vfs_quillmere::transport::json_to_response_section(text, "", "", 0);
    const auto t1 = clock_type::now();
    // The answer is still alive here, so the difference is what its tree holds once the parser has
    // returned, not the peak during parsing. The last run's figure is the one printed.
    tree_bytes = heap_in_use() - heap_before;
    // The folder supplies the two list parsers, so the entries are stored through its own code,
    // with the answer going straight into the cache.
    session->get_directory_cache_storage(true)->update_from_response(
        session->get_user_id(), "0", folder->make_directory_list_parser(), folder->make_file_list_parser(), answer,
        folder->is_short_listing());
    const auto t2 = clock_type::now();
    const auto items = folder->get_cached_items();
    const auto t3 = clock_type::now();
    // All 10000 entries must come back as items; a lost one ends the benchmark with code 1 instead
    // of a flattering time.
    if (items->size() != static_cast<std::size_t>(folders + files)) return 1;
    // The minima are taken separately, so the three steps need not add up to the total. Runs of 2
    // + 3 and 3 + 2 would give minima of 2 and 2 but a total of 5.
    parse = std::min(parse, seconds(t1 - t0));
    store = std::min(store, seconds(t2 - t1));
    build = std::min(build, seconds(t3 - t2));
    total = std::min(total, seconds(t3 - t0));
  }

  std::printf("listing of %d entries, answer text %zu bytes\n", folders + files, text.size());
  std::printf("nlohmann::json parse:             %8.4f s\n", reference);
  std::printf("answer tree (parse):              %8.4f s\n", parse);
  std::printf("store in the directory cache:     %8.4f s\n", store);
  std::printf("children built from the cache:    %8.4f s\n", build);
  // The ratio sets parsing, storing and building together against nlohmann's parse alone. The
  // targets are printed for the reader and do not affect the exit code.
  std::printf("whole listing:                    %8.4f s  = %.2f x nlohmann (target <= 1.5)\n", total,
              total / reference);
  std::printf("answer tree memory:               %zu bytes = %.1f x the text (target <= 10)\n", tree_bytes,
              static_cast<double>(tree_bytes) / static_cast<double>(text.size()));
  return 0;
}
