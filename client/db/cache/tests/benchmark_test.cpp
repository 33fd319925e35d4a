// Timings of the directory cache: storing a 10,000-entry listing answer and looking items up by
// name and reading a folder's stamp. Reports the figures; the bounds are loose enough for debug
// builds on a busy machine.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <iostream>

#include <boost/make_shared.hpp>

#include "client/db/cache/directory_cache_storage.h"
#include "client/db/cache/tests/cache_test_support.h"
#include "client/transport/json_parser.h"

namespace {

using namespace vfs_quillmere;
using files_row = directory_cache_storage_db::record_files;
using clock_type = std::chrono::steady_clock;

// Elapsed wall time as fractional seconds. The steady clock does not jump when the system time is
// set, so a difference taken over a long run stays valid.
double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// CPU seconds of the calling thread: on a busy machine the wall clock says more about the others.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Builds the answer text by hand: entry i has the id "id<i>" and the name "file <i>.txt", which
// lets the lookups below work out the expected id from the number alone. The DirUpdateTime of 1000
// is the folder stamp that the last loop adds up.
std::string big_listing(int files) {
  std::string json = R"({"ResponseType":1,"DirUpdateTime":"1000","Folders":[],"Files":[)";
  for (int i = 0; i < files; ++i) {
    // The comma goes before each entry but the first, so the array stays valid JSON for no
    // entries, one entry or many.
    if (i) json += ",";
    json += R"({"FileId":"id)" + std::to_string(i) + R"(","Name":"file )" + std::to_string(i) +
            R"(.txt","Size":12345,"DateModified":1600000000,"Access":1,"Link":"https://example.invalid/l",)"
            R"("TempStreamingLink":"","StreamingLink":"","DownloadLink":"https://example.invalid/d","GroupID":"g",)"
            R"("Version":"1","FileHash":"0123456789abcdef0123456789abcdef"})";
  }
  return json + "]}";
}

TEST(directory_cache_benchmark, store_a_large_listing_and_look_items_up) {
  constexpr int entries = 10'000;
  // As the session keeps it: a private temporary database.
  auto storage = boost::make_shared<directory_cache_storage>(L"");
  directory_cache_storage_proxy proxy(storage);
  // The text is parsed before the clock starts, so store_seconds covers the cache's work and not
  // the JSON parser's.
  auto answer = transport::json_to_response_section(big_listing(entries), "", "", 0);

  auto start = clock_type::now();
  proxy.update_from_response("u", "root", boost::make_shared<directory_list_parser>(),
                             boost::make_shared<file_list_parser>(), answer, true);
  const double store_seconds = seconds_since(start);
  // Checked after the time is taken, so the count query is not part of it. ASSERT ends the test
  // here, because lookup figures over an incomplete listing would mean nothing.
  ASSERT_EQ(proxy.get_files("u", "root").count(), static_cast<unsigned long long>(entries));

  constexpr int lookups = 20'000;
  auto name = vdb::sqlite::make_field_name_node<files_row, files_row::field_name>();
  start = clock_type::now();
  const double cpu_start = thread_cpu_seconds();
  for (int i = 0; i < lookups; ++i) {
    // 7919 is prime and shares no factor with 10,000, so n jumps about (0, 7919, 5838, ...) and
    // visits each entry once before it repeats. The 20,000 lookups therefore hit each entry twice.
    // The largest product, 19,999 * 7919 = 158,372,081, fits an int.
    const int n = (i * 7919) % entries;
    // The name is asked for in capitals while the listing stores it in small letters, so the
    // figure is for the lookup that ignores case.
    auto found = proxy.find_file("u", "root", name, vdb::sqlite::make_value("FILE " + std::to_string(n) + ".TXT"));
    if (found.id.get() != "id" + std::to_string(n)) FAIL() << "wrong row for " << n;
  }
  const double lookup_rate = lookups / seconds_since(start);
  const double lookup_cpu_rate = lookups / (thread_cpu_seconds() - cpu_start);

  start = clock_type::now();
  long long sum = 0;
  for (int i = 0; i < lookups; ++i) sum += proxy.get_last_dir_sync("root");
  const double stamp_rate = lookups / seconds_since(start);
  // Each read must give the listing's stamp of 1000, 20,000,000 in total. Using the sum also keeps
  // the reads from being dropped as unused work.
  EXPECT_EQ(sum, 1000LL * lookups);

  std::cout << "store of a " << entries << "-entry listing: " << store_seconds << " s\n"
            << "lookups by name: " << static_cast<long long>(lookup_rate) << "/s ("
            << static_cast<long long>(lookup_cpu_rate) << "/s of CPU time)\n"
            << "folder stamp reads: " << static_cast<long long>(stamp_rate) << "/s\n";
  ::testing::Test::RecordProperty("store_seconds", std::to_string(store_seconds));
  ::testing::Test::RecordProperty("lookups_per_second", std::to_string(static_cast<long long>(lookup_rate)));
  EXPECT_LT(store_seconds, 30.0);
  // The bound is on wall time: the 20,000 lookups have to finish in under 20 seconds.
  EXPECT_GT(lookup_rate, 1000.0);
}

}  // namespace
