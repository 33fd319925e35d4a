// The listing parsers on entries with missing and odd values: one table of cases per entry kind,
// each entry written as JSON text and read through the project's answer parser.
#include "client/db/cache/listing_parsers.h"
#include "client/transport/json_parser.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <functional>
#include <string>

namespace {

using namespace vfs_quillmere;
using files_row = directory_cache_storage_db::record_files;
using dirs_row = directory_cache_storage_db::record_directories;

// Members without the enclosing braces, so a case can append more keys or cut some off before
// entry() closes the object. Version, Encrypted, DateTrashed and some others are absent on
// purpose: the short form must do without them.
const std::string full_file =
    R"("FileId":"7","Name":"a.txt","Size":"12","DateModified":"5","Access":"1","Link":"l","TempStreamingLink":"t",)"
    R"("StreamingLink":"s","DownloadLink":"d","GroupID":"g")";
const std::string full_folder =
    R"("FolderID":"9","Name":"F","DateCreated":"3","DateModified":"4","Shared":"True","Access":"2")";

// Sends the text through the real JSON parser, so the cases cover the way values arrive from an
// answer. "srv" is the server id that reappears in the message for a missing key.
transport::section_ptr entry(const std::string& members) {
  return transport::json_to_response_section("{" + members + "}", "srv", "", 0);
}

// The three ways a parse can end: a row, a required key that is absent, or a value that can't be
// converted to a number.
enum class outcome { parsed, missing_key, bad_value };

// Row is named by the caller and Parser is deduced. Just the two expected exceptions are turned
// into outcomes; any other escapes and fails the test. check must not be empty, because calling an
// empty std::function throws.
template <class Row, class Parser>
outcome parse(const Parser& parser, const std::string& members, bool short_info,
              const std::function<void(const Row&)>& check) {
  try {
    // The section made by entry() is released at the end of this statement, while check reads the
    // row afterwards. The row must therefore hold its own copies of the texts.
    auto row = parser.parse(*entry(members), short_info);
    check(*row);
    return outcome::parsed;
  } catch (const transport::item_not_found_exception&) {
    return outcome::missing_key;
  } catch (const boost::bad_lexical_cast&) {
    return outcome::bad_value;
  }
}

TEST(ListingParsers, FileEntriesTakeTheDefaultsOfMissingAndOddValues) {
  struct file_case {
    const char* what;
    std::string members;
    bool short_info;
    outcome expected;
    std::function<void(const files_row&)> check;
  };
  // The size cases cut full_file at "DateModified", which drops FileId, Name and Size, and then
  // add these three back, so no key occurs twice. "+42" is read as 42, while " 42" and "4.2" are
  // errors. Odd values aren't treated alike: an empty Version gives 0 but "v2" fails, whereas a
  // DateTrashed of "soon" quietly becomes 0.
  const file_case cases[] = {
      {"optional keys missing", full_file, true, outcome::parsed,
       [](const files_row& r) {
         EXPECT_EQ(r.edit_link.get(), "");
         // Empty and null are different results: a missing edit link is stored as an empty text,
         // while the columns of the long form, checked below, stay null in the short form.
         EXPECT_FALSE(r.edit_link.is_null());
         EXPECT_EQ(r.version.get(), 0);
         // A file without the Encrypted key gets -1, which keeps "not told" apart from 0. Folders
         // get 0 in the same case.
         EXPECT_EQ(r.encrypted.get(), -1);
         EXPECT_EQ(r.time_deleted.get(), 0);
         EXPECT_EQ(r.hash.get(), "");
         EXPECT_TRUE(r.short_info.get());
         EXPECT_TRUE(r.description.is_null());
         EXPECT_TRUE(r.price.is_null());
         EXPECT_TRUE(r.has_password.is_null());
         EXPECT_TRUE(r.html_embed.is_null());
         EXPECT_TRUE(r.time_accessed.is_null());
       }},
      {"one download link fills both columns", full_file, true, outcome::parsed,
       [](const files_row& r) {
         // DownloadLink goes into both direct columns, but the streaming columns have separate
         // sources: TempStreamingLink fills stream_link and StreamingLink fills stream_link2.
         EXPECT_EQ(r.direct_link.get(), "d");
         EXPECT_EQ(r.direct_link2.get(), "d");
         EXPECT_EQ(r.stream_link.get(), "t");
         EXPECT_EQ(r.stream_link2.get(), "s");
       }},
      {"empty version", full_file + R"(,"Version":"")", true, outcome::parsed,
       [](const files_row& r) { EXPECT_EQ(r.version.get(), 0); }},
      {"version that is no number", full_file + R"(,"Version":"v2")", true, outcome::bad_value, nullptr},
      {"trash time that is no number", full_file + R"(,"DateTrashed":"soon")", true, outcome::parsed,
       [](const files_row& r) { EXPECT_EQ(r.time_deleted.get(), 0); }},
      {"trash time", full_file + R"(,"DateTrashed":1700000000)", true, outcome::parsed,
       [](const files_row& r) { EXPECT_EQ(r.time_deleted.get(), 1700000000); }},
      {"size with a plus sign", R"("Size":"+42",)" + full_file.substr(full_file.find("\"DateModified\"")) +
           R"(,"FileId":"1","Name":"n")", true, outcome::parsed,
       [](const files_row& r) { EXPECT_EQ(r.size.get(), 42); }},
      {"size with a space", R"("Size":" 42",)" + full_file.substr(full_file.find("\"DateModified\"")) +
           R"(,"FileId":"1","Name":"n")", true, outcome::bad_value, nullptr},
      {"size with a fraction", R"("Size":"4.2",)" + full_file.substr(full_file.find("\"DateModified\"")) +
           R"(,"FileId":"1","Name":"n")", true, outcome::bad_value, nullptr},
      {"long form with an empty password", full_file + R"(,"Description":"x","Password":"")", false, outcome::parsed,
       [](const files_row& r) {
         // The Password key must be present in the long form, and an empty value means no
         // password. Price is optional there: without the key it is 0.0, not null as in the short
         // form.
         EXPECT_FALSE(r.has_password.get());
         EXPECT_EQ(r.price.get(), 0.0);
         EXPECT_EQ(r.description.get(), "x");
       }},
      {"long form with a password", full_file + R"(,"Description":"","Password":"1")", false, outcome::parsed,
       [](const files_row& r) { EXPECT_TRUE(r.has_password.get()); }},
      {"long form without a password", full_file + R"(,"Description":"")", false, outcome::missing_key, nullptr},
      {"no group", full_file.substr(0, full_file.find(",\"GroupID\"")), true, outcome::missing_key, nullptr},
      {"encrypted", full_file + R"(,"Encrypted":"1")", true, outcome::parsed,
       [](const files_row& r) { EXPECT_EQ(r.encrypted.get(), 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases that expect an error have no check; a lambda that does nothing stands in for it, so a
    // parse that wrongly succeeds shows up as a wrong outcome and not as an exception.
    EXPECT_EQ(parse<files_row>(file_list_parser(), c.members, c.short_info, c.check ? c.check : [](const files_row&) {}),
              c.expected);
  }
}

TEST(ListingParsers, FolderEntriesTakeTheDefaultsOfMissingAndOddValues) {
  struct folder_case {
    const char* what;
    std::string members;
    bool short_info;
    outcome expected;
    std::function<void(const dirs_row&)> check;
  };
  // PublicUpload stands last, so cutting the text at that key removes it alone and leaves the
  // other long-form keys in place for the missing-key case.
  const std::string long_keys =
      R"(,"Description":"d","DisplaySubfolders":"0","PublicContent":"FALSE","PublicDownload":"yes","PublicUpload":"")";
  const folder_case cases[] = {
      {"optional keys missing", full_folder, true, outcome::parsed,
       [](const dirs_row& r) {
         // A folder without the Encrypted key counts as not encrypted, and the column is set
         // rather than null.
         EXPECT_EQ(r.encrypted.get(), 0);
         EXPECT_FALSE(r.encrypted.is_null());
         EXPECT_EQ(r.link.get(), "");
         EXPECT_EQ(r.time_deleted.get(), 0);
         EXPECT_FALSE(r.is_homefolder.get());
         EXPECT_TRUE(r.is_share.get());
         EXPECT_TRUE(r.description.is_null());
         EXPECT_TRUE(r.sharing_id.is_null());
       }},
      {"trash time that is no number", full_folder + R"(,"DateTrashed":"x")", true, outcome::parsed,
       [](const dirs_row& r) { EXPECT_EQ(r.time_deleted.get(), 0); }},
      {"long form: only False and 0 are false", full_folder + long_keys, false, outcome::parsed,
       [](const dirs_row& r) {
         // The inputs are "0", "FALSE", "yes" and an empty text, in the order of these four
         // checks. PublicContent ends up in display_content, and the empty PublicUpload reads as
         // true.
         EXPECT_FALSE(r.display_subfolders.get());
         EXPECT_FALSE(r.display_content.get());
         EXPECT_TRUE(r.enable_download.get());
         EXPECT_TRUE(r.enable_upload.get());
         EXPECT_FALSE(r.short_info.get());
       }},
      {"long form without PublicUpload", full_folder + long_keys.substr(0, long_keys.find(",\"PublicUpload\"")), false,
       outcome::missing_key, nullptr},
      {"creation time that is no number", R"("FolderID":"9","Name":"F","DateCreated":"x","DateModified":"4",)"
                                          R"("Shared":"0","Access":"2")",
       true, outcome::bad_value, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse<dirs_row>(directory_list_parser(), c.members, c.short_info, c.check ? c.check : [](const dirs_row&) {}),
              c.expected);
  }
  // The word is matched without regard to case. Shared is put last in the entry so that each value
  // can be inserted before the closing quote.
  for (const char* shared : {"False", "false", "FALSE", "0"}) {
    auto row = directory_list_parser().parse(
        *entry(R"("FolderID":"9","Name":"F","DateCreated":"3","DateModified":"4","Access":"2","Shared":")" +
               std::string(shared) + "\""),
        true);
    EXPECT_FALSE(row->is_share.get()) << shared;
  }
  // Everything else is true, even an empty text and "no". "00" shows that the value is compared as
  // text: read as a number it would be 0 and thus false.
  for (const char* shared : {"True", "", "1", "no", "00"}) {
    auto row = directory_list_parser().parse(
        *entry(R"("FolderID":"9","Name":"F","DateCreated":"3","DateModified":"4","Access":"2","Shared":")" +
               std::string(shared) + "\""),
        true);
    EXPECT_TRUE(row->is_share.get()) << shared;
  }
}

TEST(ListingParsers, AMissingKeyIsNamedInTheMessage) {
  try {
    // All long-form keys but PublicUpload are present, so the message can name just that one. The
    // long form has to be asked for, since the short form accepts folder entries without these
    // keys.
    directory_list_parser().parse(*entry(full_folder + R"(,"Description":"","DisplaySubfolders":"1",)"
                                                       R"("PublicContent":"1","PublicDownload":"1")"),
                                  false);
    FAIL() << "parsed";
  } catch (const transport::item_not_found_exception& e) {
    // The server id on the second line is the one entry() passed in, so it travels with the parsed
    // section up to the parser's error. The lines are separated by CR LF.
    EXPECT_EQ(std::string(e.what()), "Wrong response format: item 'PublicUpload' not found\r\nServer ID: srv");
  }
}

}  // namespace
