// Result-code texts and the exception classes.
#include <gtest/gtest.h>

#include <functional>

#include "client/db/vdb/exceptions.h"

namespace {

using namespace vdb::sqlite;

// Pins the text given to each listed result code, the wording and inheritance of the exception
// classes, and which class each call site throws for a code. A row pairs a code with the bare text
// expected from sqlite_error_text; the parameterized test adds the "Database error: " prefix
// before comparing it with what(). The later tests build or throw the exceptions directly, then
// call the throw_ functions and check both the class caught and its message. The same code can end
// in different classes depending on the site.
struct code_case {
  // The low eight bits hold the primary code: 2067 is 8 * 256 + 19, so without a text of its own
  // it takes the one for 19. A code may appear in one row only, because the test name is built
  // from it and gtest rejects duplicate names.
  int code;
  const char* text;
};

// Every named extended code and primary code, plus the codes that fall back.
const code_case code_cases[] = {
    {0, "Unknown error"},
    {1, "sqlite: Generic error"},
    {2, "sqlite: Internal logic error in SQLite"},
    {3, "sqlite: Access permission denied"},
    {4, "sqlite: Callback routine requested an abort"},
    {5, "sqlite: The database file is locked"},
    {6, "sqlite: A table in the database is locked"},
    {7, "sqlite: A malloc() failed"},
    {8, "sqlite: Attempt to write a readonly database"},
    {9, "sqlite: Operation terminated by sqlite3_interrupt()"},
    {10, "sqlite: Some kind of disk I/O error occurred"},
    {11, "sqlite: The database disk image is malformed"},
    {12, "sqlite: Unknown opcode in sqlite3_file_control()"},
    {13, "sqlite: Insertion failed because database is full. Check if there is enough free disk space"},
    {14, "sqlite: Unable to open the database file"},
    {15, "sqlite: Database lock protocol error"},
    {16, "sqlite: SQLITE_EMPTY"},
    {17, "sqlite: The database schema changed"},
    {18, "sqlite: String or BLOB exceeds size limit"},
    {19, "sqlite: Abort due to constraint violation"},
    {20, "sqlite: Data type mismatch"},
    {21, "sqlite: Library used incorrectly"},
    {22, "sqlite: Uses OS features not supported on host"},
    {23, "sqlite: Authorization denied"},
    {24, "sqlite: SQLITE_FORMAT"},
    {25, "sqlite: 2nd parameter to sqlite3_bind out of range"},
    {26, "sqlite: File opened that is not a database file"},
    {27, "Unknown error"},
    {28, "Unknown error"},
    {100, "Unknown error"},
    {101, "Unknown error"},
    {255, "Unknown error"},
    {-1, "Unknown error"},
    {261, "SQLITE_BUSY_RECOVERY"},
    {262, "SQLITE_LOCKED_SHAREDCACHE"},
    {264, "SQLITE_READONLY_RECOVERY"},
    {266, "SQLITE_IOERR_READ"},
    {267, "SQLITE_CORRUPT_VTAB"},
    {270, "SQLITE_CANTOPEN_NOTEMPDIR"},
    {520, "SQLITE_READONLY_CANTLOCK"},
    {522, "SQLITE_IOERR_SHORT_READ"},
    {778, "SQLITE_IOERR_WRITE"},
    {1034, "SQLITE_IOERR_FSYNC"},
    {1290, "SQLITE_IOERR_DIR_FSYNC"},
    {1546, "SQLITE_IOERR_TRUNCATE"},
    {1802, "SQLITE_IOERR_FSTAT"},
    {2058, "SQLITE_IOERR_UNLOCK"},
    {2314, "SQLITE_IOERR_RDLOCK"},
    {2570, "SQLITE_IOERR_DELETE"},
    {2826, "SQLITE_IOERR_BLOCKED"},
    {3082, "SQLITE_IOERR_NOMEM"},
    {3338, "SQLITE_IOERR_ACCESS"},
    {3594, "SQLITE_IOERR_CHECKRESERVEDLOCK"},
    {3850, "SQLITE_IOERR_LOCK"},
    {4106, "SQLITE_IOERR_CLOSE"},
    {4362, "SQLITE_IOERR_DIR_CLOSE"},
    {4618, "SQLITE_IOERR_SHMOPEN"},
    {4874, "SQLITE_IOERR_SHMSIZE"},
    {5130, "SQLITE_IOERR_SHMLOCK"},
    {5386, "SQLITE_IOERR_SHMMAP"},
    {5642, "SQLITE_IOERR_SEEK"},
    // Extended codes without a name of their own fall back to their primary code.
    {2067, "sqlite: Abort due to constraint violation"},  // SQLITE_CONSTRAINT_UNIQUE
    {517, "sqlite: The database file is locked"},         // SQLITE_BUSY_SNAPSHOT
    {1544, "sqlite: Attempt to write a readonly database"},  // SQLITE_READONLY_DIRECTORY
    {5898, "sqlite: Some kind of disk I/O error occurred"},  // SQLITE_IOERR_DELETE_NOENT
    {1000, "Unknown error"},                                 // primary 232
};

class result_code_text : public ::testing::TestWithParam<code_case> {};

// Runs once per table row. For 266 the function must give "SQLITE_IOERR_READ" and the exception
// "Database error: SQLITE_IOERR_READ", while its code member keeps the full 266 and not the
// primary 10.
TEST_P(result_code_text, text_and_error_message) {
  const code_case& c = GetParam();
  EXPECT_EQ(sqlite_error_text(c.code), c.text);
  sqlite_error_exception e(c.code);
  EXPECT_EQ(e.code, c.code);
  // Both sides are std::string so that the characters are compared; two char pointers would be
  // compared by address.
  EXPECT_EQ(std::string(e.what()), std::string("Database error: ") + c.text);
}

// Named by code so that test names stay the same from run to run.
INSTANTIATE_TEST_SUITE_P(all_codes, result_code_text, ::testing::ValuesIn(code_cases),
                         [](const ::testing::TestParamInfo<code_case>& info) {
                           const int code = info.param.code;
                           // gtest allows only letters, digits and underscores here, so the minus
                           // sign is spelled out: -1 becomes code_minus_1.
                           return code < 0 ? "code_minus_" + std::to_string(-code) : "code_" + std::to_string(code);
                         });

TEST(exceptions, fixed_texts) {
  // The temporary exception lives until the comparison is done. Keeping the what() pointer in a
  // variable and comparing it in a later statement would use it after its exception is gone.
  EXPECT_STREQ(sqlite_cache_exception().what(), "Cache exception");
  EXPECT_STREQ(sqlite_out_of_range_exception().what(), "Out of range");
  EXPECT_STREQ(sqlite_not_a_database_exception().what(), "File is not a database");
  EXPECT_STREQ(sqlite_constraint_exception().what(), "Database constraint violation");
  EXPECT_STREQ(sqlite_corrupted_exception().what(), "Database is corrupted");
  // The constructor argument replaces the default text. This is the wording that the prepare and
  // reset sites must produce, while the open site uses the default one.
  EXPECT_STREQ(sqlite_corrupted_exception(corrupted_or_disk_full).what(), "The database is corrupted or disk is full");
  EXPECT_STREQ(sqlite_open_exception("").what(), "Can't open database ''");
  EXPECT_STREQ(sqlite_open_exception("/tmp/x/cache.db3").what(), "Can't open database '/tmp/x/cache.db3'");
  EXPECT_STREQ(sqlite_exception("any text").what(), "any text");
}

TEST(exceptions, interface_kinds_keep_the_standard_text) {
  // The wording of std::exception::what() is up to the standard library, so the expected text is
  // taken from it instead of being spelled out.
  EXPECT_STREQ(vdb::database_exception().what(), std::exception().what());
  EXPECT_STREQ(vdb::constraint_exception().what(), std::exception().what());
}

// Copies matter because throwing an object or catching it by value may copy it, and the handler
// must still see the same code and message.
TEST(exceptions, copies_keep_message_and_code) {
  sqlite_error_exception original(266);
  sqlite_error_exception copy(original);
  EXPECT_EQ(copy.code, 266);
  EXPECT_STREQ(copy.what(), "Database error: SQLITE_IOERR_READ");
  sqlite_open_exception open_original("p.db3");
  sqlite_open_exception open_copy(open_original);
  EXPECT_STREQ(open_copy.what(), "Can't open database 'p.db3'");
  sqlite_corrupted_exception corrupted_copy{sqlite_corrupted_exception("m")};
  EXPECT_STREQ(corrupted_copy.what(), "m");
}

template <class Thrown, class Caught>
bool caught_as() {
  // Throws a default-constructed Thrown and reports whether a handler for Caught takes it. A
  // handler matches the class itself or an unambiguous public base, so a base inherited twice
  // without virtual inheritance would also give false.
  try {
    throw Thrown();
  } catch (const Caught&) {
    return true;
  } catch (...) {
    // Turns a mismatch into false; otherwise the exception would escape and end the test before
    // the remaining checks.
    return false;
  }
}

TEST(exceptions, class_hierarchy) {
  // The extra parentheses keep the macro from splitting the template arguments at their comma.
  EXPECT_TRUE((caught_as<sqlite_constraint_exception, vdb::constraint_exception>()));
  EXPECT_TRUE((caught_as<sqlite_constraint_exception, vdb::database_exception>()));
  EXPECT_TRUE((caught_as<sqlite_not_a_database_exception, vdb::not_a_database_exception>()));
  EXPECT_TRUE((caught_as<sqlite_corrupted_exception, vdb::database_corrupted_exception>()));
  EXPECT_TRUE((caught_as<sqlite_corrupted_exception, std::exception>()));
  EXPECT_TRUE((caught_as<sqlite_out_of_range_exception, sqlite_exception>()));
  EXPECT_TRUE((caught_as<sqlite_out_of_range_exception, vdb::database_exception>()));
  // An out-of-range error is a database_exception but none of the four specific kinds below, so
  // handlers for those let it pass.
  EXPECT_FALSE((caught_as<sqlite_out_of_range_exception, vdb::database_open_exception>()));
  EXPECT_FALSE((caught_as<sqlite_out_of_range_exception, vdb::not_a_database_exception>()));
  EXPECT_FALSE((caught_as<sqlite_out_of_range_exception, vdb::database_corrupted_exception>()));
  EXPECT_FALSE((caught_as<sqlite_out_of_range_exception, vdb::constraint_exception>()));
  EXPECT_TRUE((caught_as<sqlite_cache_exception, sqlite_exception>()));
  // A handler for sqlite_exception does not see constraint violations. Code that wants both has to
  // catch vdb::database_exception.
  EXPECT_FALSE((caught_as<sqlite_constraint_exception, sqlite_exception>()));

  bool open_caught = false;
  try {
    // Thrown by hand because caught_as passes no constructor arguments, and this class is given a
    // path.
    throw sqlite_open_exception("x");
  } catch (const vdb::database_open_exception&) {
    open_caught = true;
  }
  EXPECT_TRUE(open_caught);
  bool error_caught = false;
  try {
    throw sqlite_error_exception(5);
  } catch (const sqlite_exception& e) {
    // Read through the base reference, what() must still give the text built for code 5.
    error_caught = std::string(e.what()) == "Database error: sqlite: The database file is locked";
  }
  EXPECT_TRUE(error_caught);
}

// The translation of result codes, site by site.
template <class Expected>
::testing::AssertionResult throws_as(const std::function<void()>& f, const char* text) {
  // The Expected handler has to come first, since std::exception would also take these classes. It
  // accepts classes derived from Expected too, so callers should name the most specific class they
  // mean.
  try {
    f();
  } catch (const Expected& e) {
    // The right class with the wrong text is still a failure, and the message shows the text that
    // came.
    if (std::string(e.what()) == text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "text was " << e.what();
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "other exception: " << e.what();
  }
  // Reached only when f returned normally, as both handlers return.
  return ::testing::AssertionFailure() << "nothing thrown";
}

TEST(exceptions, translation_by_site) {
  // At the open site 11, 14, 19 and 26 have classes of their own, and 5 falls through to the
  // general error with its code text. Of these messages only the one for 14 contains the path.
  EXPECT_TRUE(throws_as<sqlite_corrupted_exception>([] { throw_open_error(11, "p"); }, "Database is corrupted"));
  EXPECT_TRUE(throws_as<sqlite_open_exception>([] { throw_open_error(14, "p"); }, "Can't open database 'p'"));
  EXPECT_TRUE(throws_as<sqlite_constraint_exception>([] { throw_open_error(19, "p"); }, "Database constraint violation"));
  EXPECT_TRUE(throws_as<sqlite_not_a_database_exception>([] { throw_open_error(26, "p"); }, "File is not a database"));
  EXPECT_TRUE(throws_as<sqlite_error_exception>([] { throw_open_error(5, "p"); },
                                                "Database error: sqlite: The database file is locked"));

  // Prepare and reset must translate alike, so one set of checks runs over both function pointers.
  for (auto site : {&throw_prepare_error, &throw_reset_error}) {
    EXPECT_TRUE(throws_as<sqlite_corrupted_exception>([site] { site(11); }, "The database is corrupted or disk is full"));
    // Unlike at the open site, 14 has no class of its own here and arrives as a general error.
    EXPECT_TRUE(throws_as<sqlite_error_exception>([site] { site(14); },
                                                  "Database error: sqlite: Unable to open the database file"));
    EXPECT_TRUE(throws_as<sqlite_constraint_exception>([site] { site(19); }, "Database constraint violation"));
    EXPECT_TRUE(throws_as<sqlite_not_a_database_exception>([site] { site(26); }, "File is not a database"));
    EXPECT_TRUE(throws_as<sqlite_error_exception>([site] { site(6); },
                                                  "Database error: sqlite: A table in the database is locked"));
  }

  // Binding does no special translation: even 11, 14, 19 and 26, which other sites turn into
  // specific classes, must arrive as sqlite_error_exception with the code intact.
  for (int code : {11, 14, 19, 26, 25}) {
    try {
      throw_bind_error(code);
      // Without this a call that returned normally would pass unnoticed. An exception of another
      // class leaves the loop and fails the test.
      ADD_FAILURE() << "nothing thrown";
    } catch (const sqlite_error_exception& e) {
      EXPECT_EQ(e.code, code);
    }
  }
}

}  // namespace
