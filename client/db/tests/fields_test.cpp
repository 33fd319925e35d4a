// Typed fields: NULL state, change tracking, copies, and lazy loading through a row cursor.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <boost/lexical_cast.hpp>
#include <sqlite3.h>

#include "client/db/vdb/vdb.h"

namespace {

using namespace vdb;
using namespace vdb::sqlite;

using int_field = field<int, 0, 0, 0>;
using text_field = field<std::string, 1, 64, 0>;
using double_field = field<double, 2, 0, 0>;
using bool_field = field<bool, 3, 0, 0>;
using uint_field = field<unsigned int, 4, 0, 0>;

TEST(field, a_fresh_field_is_null) {
  int_field i;
  text_field t;
  bool_field b;
  double_field d;
  field<blob, 5, 0, 0> bl;
  EXPECT_TRUE(i.is_null());
  // get() gives the type's default value for NULL, so a 0 from it does not tell NULL from a stored
  // zero; is_null() does.
  EXPECT_EQ(i.get(), 0);
  EXPECT_EQ(t.get(), "");
  EXPECT_FALSE(b.get());
  EXPECT_EQ(d.get(), 0.0);
  EXPECT_EQ(bl.get(), blob());
  // NULL differs from every value tried, even from the 0 that get() returns.
  for (int v : {0, 1, -1}) {
    EXPECT_TRUE(i.differs(v));
    EXPECT_FALSE(i.equals(v));
  }
  EXPECT_TRUE(t.differs(""));
  EXPECT_FALSE(t.equals(""));
  EXPECT_FALSE(i.is_modified());
  EXPECT_TRUE(i.is_loaded());  // the first read settles a field without cursor
}

// set(v) on a field in a given state → modified afterwards.
struct set_case {
  const char* label;
  // When true, start_value and start_modified are not used.
  bool start_null;
  double start_value;
  bool start_modified;
  double set_to;
  bool modified;
};

// A set marks the field when the old state was NULL or the values compare unequal, and never
// clears the mark. Hence -0.0 over 0.0 is no change, since they compare equal, while NaN over NaN
// is one, since NaN is unequal to itself.
TEST(field, change_tracking) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const set_case cases[] = {
      {"NULL set to 0", true, 0, false, 0, true},
      {"NULL set to 5", true, 0, false, 5, true},
      {"5 set to 5", false, 5, false, 5, false},
      {"5 set to 6", false, 5, false, 6, true},
      {"modified 5 set to 5", false, 5, true, 5, true},
      {"0 set to -0", false, 0.0, false, -0.0, false},
      {"NaN set to NaN", false, nan, false, nan, true},
      {"1.5 set to NaN", false, 1.5, false, nan, true},
  };
  for (const set_case& c : cases) {
    SCOPED_TRACE(c.label);
    double_field f;
    if (!c.start_null) {
      // This first set goes from NULL to a value, so f is already modified. That suits the
      // "modified 5" row, but the others need an unmodified start.
      f.set(c.start_value);
      if (!c.start_modified) {
        // Bring the field to "loaded, not modified" the way a row does: through a copy.
        double_field settled(f);
        settled.set(c.set_to);
        EXPECT_EQ(settled.is_modified(), c.modified);
        EXPECT_FALSE(settled.is_null());
        // f itself is still modified, so running the checks below on it would give the wrong
        // answer for "5 set to 5".
        continue;
      }
    }
    f.set(c.set_to);
    EXPECT_EQ(f.is_modified(), c.modified);
    EXPECT_FALSE(f.is_null());
  }
}

TEST(field, text_comparison_is_byte_for_byte) {
  text_field t;
  t.set("Name");
  text_field copy(t);
  EXPECT_TRUE(copy.equals("Name"));
  EXPECT_TRUE(copy.differs("name"));
  copy.set("name");
  EXPECT_TRUE(copy.is_modified());
  text_field with_nul(t);
  // The length 6 covers the four letters, the NUL and the x. Without it the string would end at
  // the NUL and equal the stored "Name", leaving the field unmodified.
  with_nul.set(std::string("Name\0x", 6));
  EXPECT_TRUE(with_nul.is_modified());
}

TEST(field, a_copy_is_loaded_detached_and_unmodified) {
  text_field t;
  t.set("x");
  EXPECT_TRUE(t.is_modified());
  text_field copy(t);
  EXPECT_FALSE(copy.is_modified());
  EXPECT_TRUE(copy.is_loaded());
  EXPECT_EQ(copy.get(), "x");
  int_field null_source;
  int_field null_copy(null_source);
  // NULL survives copying and does not turn into the default value 0.
  EXPECT_TRUE(null_copy.is_null());
}

// Rows to read from: (i, t, d, b, u) with a NULL row and a bool stored as 2.
class field_on_rows : public ::testing::Test {
 protected:
  void SetUp() override {
    db = boost::make_shared<sqlite_database>(L"", "", true);
    char* error = nullptr;
    // A fatal failure in SetUp keeps the test body from running on a missing table.
    ASSERT_EQ(sqlite3_exec(db->native_handle(),
                           "CREATE TABLE r (i INTEGER, t TEXT, d REAL, b INTEGER, u TEXT);"
                           "INSERT INTO r VALUES (5, 'five', 0.5, 2, '7');"
                           "INSERT INTO r VALUES (NULL, NULL, NULL, NULL, NULL);"
                           "INSERT INTO r VALUES (6, 'six', 1.5, 1, 'abc');",
                           nullptr, nullptr, &error),
              SQLITE_OK)
        << error;
  }
  boost::shared_ptr<sqlite_query_result_cursor> rows() {
    auto fields = make_expression_list<sql_field_name_base>();
    // The order must match the column number in the field types: text_field has 1 and reads t,
    // uint_field has 4 and reads u.
    for (const char* name : {"i", "t", "d", "b", "u"}) fields->add(make_field_name(name));
    // The cursor already stands on the first row. The tests rely on rows arriving in the order
    // they were inserted.
    return db->execute(make_query_select(make_table_name("r"), fields))->get_cursor();
  }
  boost::shared_ptr<sqlite_database> db;
};

TEST_F(field_on_rows, attached_fields_load_once_and_track_changes) {
  auto cursor = rows();
  int_field i;
  i.attach(cursor);
  // Attaching reads nothing; the first access does.
  EXPECT_FALSE(i.is_loaded());
  EXPECT_FALSE(i.is_modified());
  // set() loads the column first so that it has an old value to compare with: 5 against 5 is no
  // change.
  i.set(5);  // the value it holds
  EXPECT_TRUE(i.is_loaded());
  EXPECT_FALSE(i.is_modified());
  i.set(6);
  EXPECT_TRUE(i.is_modified());
  i.set(5);
  EXPECT_TRUE(i.is_modified());  // stays modified

  bool_field b;
  b.attach(cursor);
  EXPECT_FALSE(b.get());  // 2 reads as false
  // The false comes from a stored value, so it must not be taken for NULL.
  EXPECT_FALSE(b.is_null());

  // attach clears modified without writing, and the next read takes the new row.
  cursor->next();
  i.attach(cursor);
  EXPECT_FALSE(i.is_modified());
  EXPECT_TRUE(i.is_null());
  i.set(0);
  EXPECT_TRUE(i.is_modified());  // a NULL column set to 0
}

// Loading is per field, not per row. To get values of one row, read all its fields before calling
// next().
TEST_F(field_on_rows, fields_of_one_cursor_read_the_row_it_stands_on_when_first_needed) {
  auto cursor = rows();
  text_field t;
  double_field d;
  t.attach(cursor);
  d.attach(cursor);
  EXPECT_EQ(t.get(), "five");
  cursor->next();
  cursor->next();
  EXPECT_EQ(d.get(), 1.5);     // loaded now, from row 3
  EXPECT_EQ(t.get(), "five");  // loaded before, never read again
}

TEST_F(field_on_rows, a_cursor_past_its_end_fails_every_read) {
  auto cursor = rows();
  cursor->next();
  cursor->next();
  cursor->next();
  ASSERT_TRUE(cursor->at_end());
  text_field t;
  t.attach(cursor);
  EXPECT_THROW(t.get(), sqlite_out_of_range_exception);
  // A failed load leaves the field unloaded, so later accesses try again and throw again.
  EXPECT_FALSE(t.is_loaded());
  EXPECT_THROW(t.is_null(), sqlite_out_of_range_exception);
  // Even a write throws, because the old value has to be loaded before it.
  EXPECT_THROW(t.set("x"), sqlite_out_of_range_exception);
  EXPECT_FALSE(t.is_modified());  // a set that failed stores nothing
  EXPECT_THROW(make_field_value(t), sqlite_out_of_range_exception);
}

TEST_F(field_on_rows, text_that_is_not_a_number_fails_an_unsigned_field) {
  auto cursor = rows();
  uint_field u;
  u.attach(cursor);
  EXPECT_EQ(u.get(), 7u);
  cursor->next();
  cursor->next();
  // A second field is needed: u has loaded 7 and would not read row 3.
  uint_field bad;
  bad.attach(cursor);
  EXPECT_THROW(bad.get(), boost::bad_lexical_cast);
  EXPECT_FALSE(bad.is_loaded());
  // The cursor stood on the last row, yet the failed conversion moves it to its end, so no other
  // field can load from it.
  EXPECT_TRUE(cursor->at_end());  // the cursor gave its statement up
}

TEST_F(field_on_rows, value_nodes_of_fields) {
  auto cursor = rows();
  cursor->next();  // the NULL row
  text_field t;
  t.attach(cursor);
  // Making the node loads the field but does not mark it as modified.
  auto null_node = make_field_value(t);
  EXPECT_TRUE(null_node->is_null());
  EXPECT_EQ(null_node->render(), "NULL");
  EXPECT_TRUE(t.is_loaded());
  EXPECT_FALSE(t.is_modified());
  text_field fresh;
  EXPECT_EQ(make_field_value(fresh)->render(), "NULL");
  fresh.set("it's");
  // The quote inside the text is doubled, as an SQL literal requires.
  EXPECT_EQ(make_field_value(fresh)->render(), "'it''s'");
  text_field empty;
  empty.set("");
  // An empty string is a value and must not become NULL.
  EXPECT_FALSE(make_field_value(empty)->is_null());
}

}  // namespace
