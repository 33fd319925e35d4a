// The cloud file's properties against the emulator: the one-time information fetch, the requests
// that change a file and what they write into the directory cache, identity and thumbnails.
#include "client/cloud/tests/file_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace vfs_quillmere;
using files_row = directory_cache_storage_db::record_files;

// Checks a cloud file's properties from three sides: what the object answers, which requests the
// emulator logged, and what the cached row or the stored item holds afterwards. The fixture adds
// one file to the listed folder and keeps its id and its listed object; tests that need control
// over single columns build an object from a row they fill themselves. Tests that count requests
// clear the log first, because the fixture's own listing may already have added to it.
class CloudFile : public ::testing::Test, public qm_cloud_test::listed_folder {
 protected:
  CloudFile() {
    file_id = emulator.add_file(user, folder_id, "notes.txt", "some notes");
    listed_file = listed(L"notes.txt");
  }

  // A file as a short listing row with only these values.
  boost::shared_ptr<vfs_quillmere::file> from_row(const std::function<void(files_row&)>& fill) {
    files_row row;
    // The id is set before `fill` runs, so a test can replace it, as the cache stamp test does.
    // Columns that `fill` leaves alone stay unset.
    row.id.set(file_id);
    fill(row);
    return boost::make_shared<vfs_quillmere::file>(session, row);
  }

  std::string file_id;
  boost::shared_ptr<vfs_quillmere::file> listed_file;
};

TEST_F(CloudFile, AShortRowFetchesTheRestOnceAndStoresItInTheCache) {
  // `listed` only records a failure and still returns null when the file is missing, so the test
  // has to stop here before it uses the pointer.
  ASSERT_TRUE(listed_file);
  emulator.clear_requests();
  const std::string link = listed_file->get_link().get();
  EXPECT_FALSE(link.empty());
  EXPECT_EQ(emulator.request_count("file/info.json"), 1);
  const auto info = requests_to("file/info.json");
  EXPECT_EQ(info[0].args.at("file_id"), file_id);
  // The access folder goes out as "0" although the file lies in Work, whose own id is `folder_id`.
  EXPECT_EQ(info[0].args.at("access_folder_id"), "0");
  // Everything the fetch brought is answered from the object now.
  EXPECT_EQ(listed_file->get_link().get(), link);
  EXPECT_EQ(listed_file->get_description().get(), "");
  EXPECT_FALSE(listed_file->has_password());
  // The answer is ignored on purpose: if this getter caused another fetch, the count below would
  // be 2.
  listed_file->get_direct_link();
  EXPECT_EQ(emulator.request_count("file/info.json"), 1);
  const auto row = cached_row(file_id);
  EXPECT_FALSE(row.short_info.get());
  EXPECT_EQ(row.link.get(), link);
}

TEST_F(CloudFile, TheFetchLeavesTheListingsStreamLinkAndAKnownHashAlone) {
  auto f = from_row([](files_row& row) {
    row.name.set("a/b.txt");
    row.short_info.set(true);
    row.stream_link.set("listed-stream");
    row.hash.set("0123");
  });
  emulator.clear_requests();
  // A hash the row already holds is answered without a request, even though the row is marked
  // short.
  EXPECT_EQ(f->get_hash().get(), "0123");
  EXPECT_EQ(emulator.request_count("file/info.json"), 0);
  // The stream link does cause the fetch although the row has one, and the listed value must
  // survive the answer.
  EXPECT_EQ(f->get_stream_link().get(), "listed-stream");
  EXPECT_EQ(emulator.request_count("file/info.json"), 1);
  // A slash of the service's name is a backslash of the file's.
  EXPECT_EQ(f->get_name().get(), L"a\\b.txt");
  // With true the id ends after the double colon; with false the session id follows, so that form
  // differs from session to session.
  EXPECT_EQ(f->get_id(true).get(), "file:a\\b.txt:" + user_id + "::");
  EXPECT_EQ(f->get_id(false).get(), "file:a\\b.txt:" + user_id + "::" + session->get_session_id());
}

TEST_F(CloudFile, EmptyColumnsGiveZerosAndEmptyTexts) {
  // Only the id is set, so the getters below must turn unset columns into zeros and empty texts
  // instead of failing.
  auto f = from_row([](files_row&) {});
  EXPECT_EQ(f->get_size(), 0);
  EXPECT_EQ(f->get_price(), 0.0);
  EXPECT_EQ(f->get_access_time(), 0);
  EXPECT_EQ(f->get_deletion_time(), 0);
  EXPECT_EQ(f->get_direct_link().get(), "");
  EXPECT_EQ(f->get_attributes(), 0);
  EXPECT_EQ(f->get_type(), vfs::item::type_file);
  EXPECT_EQ(f->get_creation_time(), 0);
  EXPECT_THROW(f->set_attributes(1), vfs::not_implemented_exception);
  // Caught by hand because the message is checked as well as the type; ADD_FAILURE reports a call
  // that returns normally.
  try {
    f->set_modification_time(5);
    ADD_FAILURE();
  } catch (const vfs::not_implemented_exception& e) {
    EXPECT_STREQ(e.what(), "function set_modification_time was deprecated");
  }
}

TEST_F(CloudFile, AFreshFileAsksForItsTimeOnlyWhenItsRowKnowsNothing) {
  emulator.clear_requests();
  // One known column, here the size, is enough to stop the fetch: the time is answered as 0
  // although the service knows a real one.
  auto known = from_row([](files_row& row) { row.size.set(10LL); });
  EXPECT_EQ(known->get_modification_time(true), 0);
  EXPECT_EQ(emulator.request_count("file/info.json"), 0);
  auto fresh = from_row([](files_row&) {});
  const auto stored = emulator.item(user, file_id);
  // With nothing but the id the same call does fetch. That single answer also supplies the size,
  // so the getters after it add no request.
  EXPECT_EQ(fresh->get_modification_time(true), stored->modified);
  EXPECT_EQ(emulator.request_count("file/info.json"), 1);
  EXPECT_EQ(fresh->get_size(), stored->size);
  EXPECT_EQ(fresh->get_modification_time(false), stored->modified);
  EXPECT_EQ(emulator.request_count("file/info.json"), 1);
}

TEST_F(CloudFile, EachChangeIsOneRequestWhoseAnswerReachesTheFileAndItsCachedRow) {
  ASSERT_TRUE(listed_file);
  // One change with its expected effect: `change` must send exactly one request to `path`, then
  // `check` compares the object with the row read back from the cache.
  struct change_case {
    const char* name;
    const char* path;
    std::function<void(vfs_quillmere::file&)> change;
    std::function<void(vfs_quillmere::file&, const files_row&)> check;
  };
  const change_case cases[] = {
      {"description", "file/filesettings.json", [](vfs_quillmere::file& f) { f.set_description("minutes"); },
       [](vfs_quillmere::file& f, const files_row& row) {
         EXPECT_EQ(f.get_description().get(), "minutes");
         EXPECT_EQ(row.description.get(), "minutes");
       }},
      {"access", "file/access.json", [](vfs_quillmere::file& f) { f.set_access(1); },
       [](vfs_quillmere::file& f, const files_row& row) {
         EXPECT_EQ(f.get_access(), 1);
         EXPECT_EQ(row.access.get(), 1);
       }},
      {"password", "file/filesettings.json", [](vfs_quillmere::file& f) { f.set_password("hunter2"); },
       [](vfs_quillmere::file& f, const files_row& row) {
         EXPECT_TRUE(f.has_password());
         EXPECT_TRUE(row.has_password.get());
       }},
      {"rename", "file/rename.json", [](vfs_quillmere::file& f) { f.set_name(L"renamed.txt"); },
       [](vfs_quillmere::file& f, const files_row& row) {
         EXPECT_EQ(f.get_name().get(), L"renamed.txt");
         EXPECT_EQ(row.name.get(), "renamed.txt");
       }},
  };
  // The cases run in order on the same file and their effects add up, so the service's name and
  // description are checked once after the loop. Rename comes last, and the fetch check that
  // follows the loop depends on its answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long long before = cached_row(file_id).time.get();
    emulator.clear_requests();
    c.change(*listed_file);
    const auto sent = requests_to(c.path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args.at("file_id"), file_id);
    const auto row = cached_row(file_id);
    // The stamp must grow strictly, so even two changes in quick succession may not end up with
    // the same time.
    EXPECT_GT(row.time.get(), before);
    c.check(*listed_file, row);
  }
  EXPECT_EQ(emulator.item(user, file_id)->name, "renamed.txt");
  EXPECT_EQ(emulator.item(user, file_id)->description, "minutes");
  // The rename answer is a listing entry: the full information is fetched again.
  emulator.clear_requests();
  listed_file->get_link();
  EXPECT_EQ(emulator.request_count("file/info.json"), 1);
  // The price is not the service's to change.
  listed_file->set_price(3.5);
  EXPECT_EQ(listed_file->get_price(), 0.0);
  EXPECT_EQ(listed_file->get_user_access_mode(), 1);
}

TEST_F(CloudFile, ARestoredFileReturnsToItsFoldersCachedListing) {
  ASSERT_TRUE(listed_file);
  // The file is trashed through the session, not through one of its own methods, so the refresh
  // has to notice the change, answer true and drop the file from the listing.
  session->request(50, listed_file->make_request_args(std::string()), false);  // to the trash
  EXPECT_TRUE(folder->refresh());
  EXPECT_THROW(folder->get_cached_item(L"notes.txt"), vfs::item_not_found_exception);

  emulator.clear_requests();
  listed_file->restore();
  EXPECT_EQ(emulator.request_count("file/restore.json"), 1);
  EXPECT_FALSE(emulator.item(user, file_id)->trashed);
  auto back = boost::dynamic_pointer_cast<vfs_quillmere::file>(folder->get_cached_item(L"notes.txt"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get_server_id(), file_id);
  // No listing request was sent, so the restore itself must have put the file back into the
  // folder's cached rows.
  EXPECT_EQ(emulator.request_count("folder/list.json"), 0);
}

TEST_F(CloudFile, AForbiddenFetchIsForgivenOnlyForATrashedFileOfAnAdministrator) {
  // Forgiveness needs a deletion time other than 0, an account user and admin mode together. The
  // second and third cases each lack one of these, and the last lacks both user flags.
  struct forgive_case {
    const char* name;
    long long deleted;
    bool account_user;
    bool admin;
    bool forgiven;
  };
  const forgive_case cases[] = {
      {"trashed, administrator", 1700000000, true, true, true},
      {"not trashed, administrator", 0, true, true, false},
      {"trashed, account user without admin mode", 1700000000, true, false, false},
      {"trashed, account owner", 1700000000, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session->set_account_user(c.account_user, c.admin);
    qm_testing::fault forbidden;
    forbidden.kind = qm_testing::fault_kind::service_error;
    forbidden.path = "file/info.json";
    forbidden.http_status = 403;
    forbidden.message = "Forbidden";
    // Two refusals leave one for the second getter, should it fetch again. Unused ones are cleared
    // at the end of each round so that they cannot reach the next case.
    forbidden.times = 2;
    emulator.add_fault(forbidden);
    auto f = from_row([&](files_row& row) {
      row.short_info.set(true);
      row.link.set("listed");
      row.time_deleted.set(c.deleted);
    });
    if (c.forgiven) {
      // A forgiven fetch falls back on the row: the listed link is answered, and the time, which
      // was never set, is 0.
      EXPECT_EQ(f->get_link().get(), "listed");
      EXPECT_EQ(f->get_modification_time(true), 0);
    } else {
      EXPECT_THROW(f->get_link(), vfs::server_side_execution_exception);
    }
    emulator.clear_faults();
  }
  session->set_account_user(false, false);
}

TEST_F(CloudFile, AThumbnailIsLoadedOnceAndThenServedFromTheCache) {
  ASSERT_TRUE(listed_file);
  emulator.set_thumbnail(file_id, "PNGBYTES");
  emulator.clear_requests();
  auto first = listed_file->get_thumbnail();
  ASSERT_TRUE(first);
  // The string is built from pointer and size, so the check needs no terminating zero after the
  // image bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->data.get()), first->size), "PNGBYTES");
  auto second = listed_file->get_thumbnail();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second->data.get()), second->size), "PNGBYTES");
  EXPECT_EQ(emulator.request_count("file/thumb.json"), 1);
}

TEST_F(CloudFile, TheCacheStampIsTheRowsTime) {
  ASSERT_TRUE(listed_file);
  EXPECT_EQ(listed_file->get_last_request_time(), cached_row(file_id).time.get());
  EXPECT_GT(listed_file->get_last_request_time(), 0);
  // This id replaces the one `from_row` has set. Without a cached row the stamp is 0, which the
  // check above keeps apart from the stamp of a listed file.
  auto unknown = from_row([](files_row& row) { row.id.set("no-such-file"); });
  EXPECT_EQ(unknown->get_last_request_time(), 0);
}

}  // namespace
