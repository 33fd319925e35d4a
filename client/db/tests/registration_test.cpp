// Once-per-process registration of columns, indexes and tables: from several threads at once,
// and again after a registration failed.
#include <gtest/gtest.h>

#include <latch>
#include <new>
#include <thread>

#include "client/db/vdb/vdb.h"

namespace {

using namespace vdb;

// Declares a three-table schema, lets many threads construct its objects at the same moment, and
// then checks that each column, index and table was registered once and in order. Registration
// happens as a side effect of construction, and the lists it fills are static, so they outlive the
// objects and are shared by the whole process. A second record type throws in the middle of its
// first construction to show what stays registered and what the next construction completes. That
// test needs its record type not to have been constructed before.
struct race_db : database<race_db> {
  struct record_first : record<record_first> {
    static std::string table_name() { return "first"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(a, std::string, 1, 64, 0);
    VDB_FIELD(b, int, 2, 0, 0);
    VDB_FIELD(c, double, 3, 0, 0);
    VDB_FIELD(d, bool, 4, 0, 0);
    VDB_FIELD(e, std::string, 5, 260, 1);
    VDB_INDEX(primary_key, 0, rid);
    VDB_INDEX(unique_ab, 1, a, b);
    // The keys run against the column order, so the expected (e, d, c) shows that an index keeps
    // its own order.
    VDB_INDEX(unique_edc, 1, e, d, c);
  };
  struct record_second : record<record_second> {
    static std::string table_name() { return "second"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(x, unsigned int, 1, 0, 0);
    // Both unsigned int and blob become TEXT columns, and the length 100000 doesn't appear in the
    // CREATE text.
    VDB_FIELD(y, blob, 2, 100000, 0);
    VDB_INDEX(primary_key, 0, rid);
  };
  // Without an index the list of indexes must stay empty and the CREATE text must carry no
  // constraint.
  struct record_third : record<record_third> {
    static std::string table_name() { return "third"; }
    VDB_FIELD(z, std::string, 0, 0, 0);
  };
  VDB_TABLE(first, record_first);
  VDB_TABLE(second, record_second);
  VDB_TABLE(third, record_third);

  // The body runs after the table members are constructed, so they exist when open creates the
  // tables. The empty directory gives each object a temporary database of its own, so inserts from
  // different threads don't meet.
  race_db() : database(L"") { open(true, true, "race_db"); }
};

template <class List>
std::vector<std::string> rendered(const List& list) {
  std::vector<std::string> texts;
  for (const auto& item : list) texts.push_back(item->get_signature()->render());
  return texts;
}

TEST(registration, several_threads_register_each_site_once_in_declaration_order) {
  constexpr int thread_count = 16;
  // The latch holds every thread until all 16 have arrived, so that the first constructions
  // overlap instead of running one after another.
  std::latch start(thread_count);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < thread_count; ++t) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      try {
        // Of the 16 threads, six take this branch and five each of the others. Some build the
        // whole schema while others build just records, in differing orders.
        if (t % 3 == 0) {
          race_db db;
          db.first.insert(race_db::record_first());
        } else if (t % 3 == 1) {
          // The second record is built before the first here, yet the tables must still be listed
          // as first, second, third.
          race_db::record_second second;
          race_db::record_first first;
        } else {
          race_db::record_first first;
          race_db::record_third third;
        }
      } catch (const std::exception&) {
        // An exception that left the thread function would end the process, so it is counted and
        // checked after the join.
        ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);

  std::vector<std::string> tables;
  for (const auto& info : race_db::tables()) tables.push_back(info->get_name()->render());
  // A table registered by two threads would show up twice in this comparison, and one that was
  // missed would be absent.
  EXPECT_EQ(tables, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(rendered(race_db::record_first::fields()),
            (std::vector<std::string>{"rid INTEGER", "a TEXT", "b INTEGER", "c REAL", "d INTEGER",
                                      "e TEXT COLLATE NOCASE"}));
  EXPECT_EQ(rendered(race_db::record_first::indexes()),
            (std::vector<std::string>{"CONSTRAINT primary_key PRIMARY KEY (rid)", "CONSTRAINT unique_ab UNIQUE (a, b)",
                                      "CONSTRAINT unique_edc UNIQUE (e, d, c)"}));
  EXPECT_EQ(rendered(race_db::record_first::index_unique_edc::fields()),
            (std::vector<std::string>{"e TEXT COLLATE NOCASE", "d INTEGER", "c REAL"}));
  EXPECT_EQ(rendered(race_db::record_second::fields()), (std::vector<std::string>{"rid INTEGER", "x TEXT", "y TEXT"}));
  EXPECT_EQ(race_db::record_third::fields().size(), 1u);
  EXPECT_TRUE(race_db::record_third::indexes().empty());

  // One more schema object after the race must not lengthen the table list read below.
  race_db db;
  std::vector<std::string> creates;
  for (const auto& info : race_db::tables()) {
    creates.push_back(sqlite::make_query_create_table_if_not_exists(info->get_signature())->render());
  }
  EXPECT_EQ(creates,
            (std::vector<std::string>{
                "CREATE TABLE IF NOT EXISTS first (rid INTEGER, a TEXT, b INTEGER, c REAL, d INTEGER, e TEXT COLLATE "
                "NOCASE, CONSTRAINT primary_key PRIMARY KEY (rid), CONSTRAINT unique_ab UNIQUE (a, b), CONSTRAINT "
                "unique_edc UNIQUE (e, d, c))",
                "CREATE TABLE IF NOT EXISTS second (rid INTEGER, x TEXT, y TEXT, CONSTRAINT primary_key PRIMARY KEY "
                "(rid))",
                "CREATE TABLE IF NOT EXISTS third (z TEXT)"}));
}

// A row class written without the macros, whose second column fails to register once.
bool fail_next_registration = false;

struct record_flaky : record<record_flaky> {
  static std::string table_name() { return "flaky"; }
  struct field_a : field<int, 0, 0, 0> {
    static std::string name() { return "a"; }
  };
  struct field_b : field<int, 1, 0, 0> {
    static std::string name() {
      if (fail_next_registration) {
        // The flag is cleared before the throw, so exactly one call fails and the retry gets its
        // name.
        fail_next_registration = false;
        throw std::bad_alloc();
      }
      return "b";
    }
  };
  field_a a;
  [[no_unique_address]] field_registrar<record_flaky, field_a, &record_flaky::a> a_registration;
  field_b b;
  // Members are constructed in declaration order, so a failure at column b comes after a is
  // registered and before primary_key is reached.
  [[no_unique_address]] field_registrar<record_flaky, field_b, &record_flaky::b> b_registration;
  struct index_primary_key : index<record_flaky, index_primary_key, 0, &record_flaky::a> {
    static std::string name() { return "primary_key"; }
  };
  index_primary_key primary_key;
};

TEST(registration, a_failed_registration_is_tried_again_by_the_next_construction) {
  // This works only while no earlier code in the process has constructed record_flaky; once b is
  // registered, its construction would no longer throw.
  fail_next_registration = true;
  EXPECT_THROW(record_flaky(), std::bad_alloc);
  EXPECT_EQ(record_flaky::fields().size(), 1u);  // a stays registered, b is not
  EXPECT_TRUE(record_flaky::indexes().empty());
  // The retry must add b and the index without adding a a second time, so the list reads a, b and
  // not a, a, b.
  record_flaky second;
  EXPECT_EQ(rendered(record_flaky::fields()), (std::vector<std::string>{"a INTEGER", "b INTEGER"}));
  EXPECT_EQ(rendered(record_flaky::indexes()), (std::vector<std::string>{"CONSTRAINT primary_key PRIMARY KEY (a)"}));
  record_flaky third;
  EXPECT_EQ(record_flaky::fields().size(), 2u);
}

}  // namespace
