// Value type × value → literal, bound form, what SQLite receives, and column types.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sqlite3.h>

#include "client/db/vdb/exceptions.h"
#include "client/db/vdb/sqlite_values.h"

namespace {

using vdb::blob;
using vdb::sql_value_base;
using vdb::sql_variable_list;
using namespace vdb::sqlite;

// The tests check how typed values become SQL: each value node renders as a literal, or as a
// numbered placeholder plus a variable that is bound to a statement later. The main test walks a
// table of nodes and expected texts, and a helper binds each node in a throwaway in-memory
// database to see what SQLite received. Others cover placeholder numbering over a shared list and
// counter, variable lifetime, bind errors, column type names and blob copying. In each binding,
// rendering comes first because it creates the variables, then prepare, bind and step.
enum class sample_enum { zero = 0, three = 3, big = 70000 };
// Unscoped and based on short, so the "plain enum" row covers a negative enumerator that must
// render as "-4".
enum plain_enum : short { negative = -4 };

// T is deduced from the argument, so the literal's suffix or cast picks the node type under test:
// -7L makes a long node, 7u an unsigned one. The null flag is separate from the value, which lets
// a NULL node still carry 42 or "abc".
template <class T>
boost::shared_ptr<sql_value_base> value(T v, bool is_null = false) {
  return boost::make_shared<sqlite_sql_value<T>>(std::move(v), is_null);
}

// What SQLite holds after binding a node's variable: typeof() and quote() of the parameter.
struct bound_value {
  std::string type;
  std::string quoted;
};

// Takes a node through the whole bound path. EXPECT is used rather than ASSERT because gtest's
// fatal assertions need a void function.
bound_value bind_and_read(const boost::shared_ptr<sql_value_base>& node) {
  sql_variable_list variables;
  const std::string placeholder = node->render_bound(variables);
  EXPECT_EQ(placeholder, "?1");
  EXPECT_EQ(variables.size(), 1u);
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_stmt* statement = nullptr;
  // Both columns name ?1, which is one parameter, so the node's single variable fills them both.
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT typeof(?1), quote(?1)", -1, &statement, nullptr), SQLITE_OK);
  for (const auto& variable : variables) variable->bind(statement);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
  // The texts are copied into strings here because SQLite's column pointers die with the statement
  // finalized below.
  bound_value result{reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                     reinterpret_cast<const char*>(sqlite3_column_text(statement, 1))};
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

struct value_case {
  const char* label;
  boost::shared_ptr<sql_value_base> node;
  // A std::string rather than a C string, since the NUL row expects 7 bytes: two quotes around the
  // five of "ab\0cd".
  std::string literal;
  std::string bound_type;  // typeof(?1) after binding
  std::string bound_quote;  // quote(?1) after binding
};

// Literal and bound form can differ for one value. Doubles render with up to 17 significant
// digits, so 0.1 gives 0.10000000000000001 while quote() says 0.1. NaN renders as "nan" but SQLite
// stores it as NULL. Unsigned, short and enum values bind as text, unlike bool, int, long and long
// long. The text with a NUL shows as 'ab' because quote() stops at the NUL, and an empty blob
// renders x'' yet binds NULL.
std::vector<value_case> value_cases() {
  const unsigned char bytes[] = {0x01, 0xAB};
  // Mixes bytes that need a leading zero (0x00) with bytes of 0x80 and above, which would print
  // wrongly if widened as signed chars. The blobs copy these local arrays, so the nodes stay valid
  // after the return.
  const unsigned char all_hex[] = {0x00, 0x7f, 0x80, 0xff, 0x5a};
  return {
      {"bool true", value(true), "1", "integer", "1"},
      {"bool false", value(false), "0", "integer", "0"},
      {"int -5", value(-5), "-5", "integer", "-5"},
      {"int min", value(std::numeric_limits<int>::min()), "-2147483648", "integer", "-2147483648"},
      {"int max", value(std::numeric_limits<int>::max()), "2147483647", "integer", "2147483647"},
      {"int -1", value(-1), "-1", "integer", "-1"},
      {"long -7", value(-7L), "-7", "integer", "-7"},
      {"long long min", value(std::numeric_limits<long long>::min()), "-9223372036854775808", "integer",
       "-9223372036854775808"},
      {"long long max", value(std::numeric_limits<long long>::max()), "9223372036854775807", "integer",
       "9223372036854775807"},
      {"double 0.1", value(0.1), "0.10000000000000001", "real", "0.1"},
      {"double 1e300", value(1e300), "1.0000000000000001e+300", "real", "1.0e+300"},
      {"double 2.0", value(2.0), "2", "real", "2.0"},
      {"double 2.5", value(2.5), "2.5", "real", "2.5"},
      {"double 1e20", value(1e20), "1e+20", "real", "1.0e+20"},
      {"double -0", value(-0.0), "-0", "real", "0.0"},
      {"double inf", value(std::numeric_limits<double>::infinity()), "inf", "real", "Inf"},
      {"double -inf", value(-std::numeric_limits<double>::infinity()), "-inf", "real", "-Inf"},
      {"double nan", value(std::numeric_limits<double>::quiet_NaN()), "nan", "null", "NULL"},
      {"double -nan", value(-std::numeric_limits<double>::quiet_NaN()), "-nan", "null", "NULL"},
      {"string abc", value(std::string("abc")), "'abc'", "text", "'abc'"},
      {"string it's", value(std::string("it's")), "'it''s'", "text", "'it''s'"},
      {"string empty", value(std::string()), "''", "text", "''"},
      {"string with NUL", value(std::string("ab\0cd", 5)), std::string("'ab\0cd'", 7), "text", "'ab'"},
      {"string utf-8", value(std::string("\xc3\xa9t\xc3\xa9")), "'\xc3\xa9t\xc3\xa9'", "text", "'\xc3\xa9t\xc3\xa9'"},
      {"unsigned max", value(std::numeric_limits<unsigned int>::max()), "4294967295", "text", "'4294967295'"},
      {"unsigned 0", value(0u), "0", "text", "'0'"},
      {"unsigned long long max", value(std::numeric_limits<unsigned long long>::max()), "18446744073709551615", "text",
       "'18446744073709551615'"},
      {"short -5", value(static_cast<short>(-5)), "-5", "text", "'-5'"},
      {"short max", value(std::numeric_limits<short>::max()), "32767", "text", "'32767'"},
      {"enum three", value(sample_enum::three), "3", "text", "'3'"},
      {"enum big", value(sample_enum::big), "70000", "text", "'70000'"},
      {"plain enum", value(negative), "-4", "text", "'-4'"},
      {"blob 01ab", value(blob(bytes, 2)), "x'01ab'", "blob", "X'01AB'"},
      {"blob all digits", value(blob(all_hex, 5)), "x'007f80ff5a'", "blob", "X'007F80FF5A'"},
      {"blob empty", value(blob()), "x''", "null", "NULL"},
      // NULL nodes render NULL and bind NULL whatever their value holds.
      {"NULL bool", value(true, true), "NULL", "null", "NULL"},
      {"NULL int", value(42, true), "NULL", "null", "NULL"},
      {"NULL long long", value(42LL, true), "NULL", "null", "NULL"},
      {"NULL double", value(1.5, true), "NULL", "null", "NULL"},
      {"NULL string", value(std::string("abc"), true), "NULL", "null", "NULL"},
      {"NULL empty string", value(std::string(), true), "NULL", "null", "NULL"},
      {"NULL unsigned", value(7u, true), "NULL", "null", "NULL"},
      {"NULL blob", value(blob(bytes, 2), true), "NULL", "null", "NULL"},
      {"NULL short", value(static_cast<short>(3), true), "NULL", "null", "NULL"},
      {"NULL enum", value(sample_enum::three, true), "NULL", "null", "NULL"},
  };
}

TEST(values, literal_bound_form_and_binding) {
  for (const value_case& c : value_cases()) {
    // Adds the row's label to failures, including those raised inside bind_and_read.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.node->render(), c.literal);
    const bound_value bound = bind_and_read(c.node);
    EXPECT_EQ(bound.type, c.bound_type);
    EXPECT_EQ(bound.quoted, c.bound_quote);
  }
}

TEST(values, make_value_is_never_null) {
  EXPECT_FALSE(make_value(std::string())->is_null());
  EXPECT_EQ(make_value(std::string())->render(), "''");
  EXPECT_EQ(make_value(0)->render(), "0");
  EXPECT_EQ(make_value(12LL)->render(), "12");
  EXPECT_EQ(make_value("text")->render(), "'text'");
  EXPECT_TRUE(value(1, true)->is_null());
}

// The caller's counter holds the last number taken: it starts at 0, the first node gets ?1, and
// after three nodes it stands at 3.
TEST(values, numbering_runs_across_a_rendering) {
  auto a = make_value(std::string("id"));
  auto b = make_value(std::string("user"));
  auto c = make_value(5LL);
  sql_variable_list variables;
  int counter = 0;
  EXPECT_EQ(a->render_bound(variables, counter), "?1");
  EXPECT_EQ(b->render_bound(variables, counter), "?2");
  EXPECT_EQ(c->render_bound(variables, counter), "?3");
  EXPECT_EQ(counter, 3);
  ASSERT_EQ(variables.size(), 3u);
  std::vector<int> indexes;
  for (const auto& variable : variables) {
    // index() is read through the concrete variable type, so each entry is tried as a string
    // first. The pointer cast gives null for the long long one, which then goes through the
    // reference cast; any third type would throw std::bad_cast.
    indexes.push_back(dynamic_cast<const sqlite_sql_variable<std::string>*>(variable.get())
                          ? dynamic_cast<const sqlite_sql_variable<std::string>&>(*variable).index()
                          : dynamic_cast<const sqlite_sql_variable<long long>&>(*variable).index());
  }
  EXPECT_EQ(indexes, (std::vector<int>{1, 2, 3}));
  // The same node rendered twice takes two numbers.
  EXPECT_EQ(a->render_bound(variables, counter), "?4");
  // Variables are appended without merging duplicates, so rendering the same node again adds a
  // fourth entry.
  EXPECT_EQ(variables.size(), 4u);
  // A new rendering starts at 1 again; past 9 the numbers keep all their digits.
  sql_variable_list fresh;
  EXPECT_EQ(a->render_bound(fresh), "?1");
  // Starting from 11, the next number is 12, which needs two digits in the placeholder.
  int twelve = 11;
  EXPECT_EQ(a->render_bound(fresh, twelve), "?12");
}

TEST(values, variables_outlive_their_nodes) {
  sql_variable_list variables;
  {
    // The node dies at the end of this block, so the variable must hold the text itself rather
    // than refer to the node.
    auto node = make_value(std::string("kept"));
    node->render_bound(variables);
  }
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT ?1", -1, &statement, nullptr);
  variables.front()->bind(statement);
  // Dropping the variables between bind and step requires the statement to have its own copy of
  // the text; a bind that only lent the pointer would leave step reading freed memory.
  variables.clear();
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "kept");
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST(values, failed_bind_throws_the_code) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT ?1", -1, &statement, nullptr);
  // Index 2 does not exist in a statement whose only parameter is ?1, so SQLite answers
  // SQLITE_RANGE.
  sqlite_sql_variable<int> beyond(2, 5, false);
  try {
    beyond.bind(statement);
    // Without this, a bind that silently succeeded would let the test pass.
    ADD_FAILURE() << "nothing thrown";
  } catch (const vdb::sqlite::sqlite_error_exception& e) {
    EXPECT_EQ(e.code, SQLITE_RANGE);
    EXPECT_STREQ(e.what(), "Database error: sqlite: 2nd parameter to sqlite3_bind out of range");
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// Holds the rendered text rather than the field type, since each field type is a different
// template instance and could not share one array.
struct type_case {
  const char* label;
  std::string rendered;
  std::string expected;
};

// Short and enum columns are INTEGER although their values bind as text; SQLite's integer affinity
// converts numeric text on storing. Flag 1 adds COLLATE NOCASE to TEXT columns only, and the
// length never shows: 260 and 64 both give plain TEXT before the collation.
TEST(values, column_types) {
  const type_case cases[] = {
      {"bool", sqlite_sql_field_type<bool>().render(), "INTEGER"},
      {"int", sqlite_sql_field_type<int>().render(), "INTEGER"},
      {"long", sqlite_sql_field_type<long>().render(), "INTEGER"},
      {"long long", sqlite_sql_field_type<long long>().render(), "INTEGER"},
      {"short", sqlite_sql_field_type<short>().render(), "INTEGER"},
      {"enum", sqlite_sql_field_type<sample_enum>().render(), "INTEGER"},
      {"double", sqlite_sql_field_type<double>().render(), "REAL"},
      {"string", sqlite_sql_field_type<std::string>().render(), "TEXT"},
      {"unsigned int", sqlite_sql_field_type<unsigned int>().render(), "TEXT"},
      {"unsigned long long", sqlite_sql_field_type<unsigned long long>().render(), "TEXT"},
      {"blob", sqlite_sql_field_type<blob>().render(), "TEXT"},
      {"string 260 flags 1", sqlite_sql_field_type<std::string>(260, 1).render(), "TEXT COLLATE NOCASE"},
      {"string 64 flags 0", sqlite_sql_field_type<std::string>(64, 0).render(), "TEXT"},
      {"unsigned flags 1", sqlite_sql_field_type<unsigned int>(0, 1).render(), "TEXT COLLATE NOCASE"},
      {"blob flags 1", sqlite_sql_field_type<blob>(100000, 1).render(), "TEXT COLLATE NOCASE"},
      {"int flags 1", sqlite_sql_field_type<int>(0, 1).render(), "INTEGER"},
      {"double flags 1", sqlite_sql_field_type<double>(0, 1).render(), "REAL"},
  };
  for (const type_case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.rendered, c.expected);
  }
  sqlite_sql_field_type<blob> data(100000, 0);
  // The length is kept on the object even though render() leaves it out.
  EXPECT_EQ(data.max_length(), 100000);
  EXPECT_EQ(data.flags(), 0);
  sql_variable_list variables;
  // A column type has no placeholder form, so bound rendering gives the same text and adds no
  // variable.
  EXPECT_EQ(data.render_bound(variables), "TEXT");
  EXPECT_TRUE(variables.empty());
}

TEST(blob, copies_and_compares) {
  const unsigned char bytes[] = {1, 2, 3};
  blob a(bytes, 3);
  // Differing pointers prove a deep copy, here from the caller's array and below between two
  // blobs.
  EXPECT_NE(a.data(), bytes);
  blob b(a);
  EXPECT_EQ(a, b);
  EXPECT_NE(a.data(), b.data());
  // A zero size with a non-null source still yields null data, which makes it equal to a
  // default-built blob.
  blob empty(bytes, 0);
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty, blob());
  EXPECT_NE(a, empty);
  // Equal leading bytes are not enough: {1, 2} differs from {1, 2, 3} by size.
  blob c(bytes, 2);
  EXPECT_NE(a, c);
  // Assignment replaces a two-byte buffer with a three-byte one, and the next assignment, from an
  // empty blob, must bring the pointer back to null.
  c = a;
  EXPECT_EQ(c, a);
  c = blob();
  EXPECT_EQ(c.data(), nullptr);
}

}  // namespace
