// The cloud file's copy and move against the emulator: the service's state, the cached listings of
// both folders, overwriting, and the answers that send the work back to the client.
#include "client/cloud/directory.h"
#include "client/cloud/exceptions.h"
#include "client/cloud/items.h"
#include "client/cloud/tests/folder_support.h"
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <typeinfo>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace vfs_quillmere;
using dirs_row = directory_cache_storage_db::record_directories;

// Copies and moves files between two folders of an emulated account and compares the folders'
// cached listings with what the service really holds. The fixture creates both folders, cached and
// on_server render the two views as maps from name to id, and equal maps mean that the cache was
// updated correctly. Most tests call cached before the operation, because a listing has to exist
// already for the operation's own changes to it to be seen. Failures are provoked by name clashes,
// a deleted source and injected service errors.
std::string utf8(const std::wstring& text) { return utils::wstring_to_utf8(text); }

template <class T>
std::string server_id(const boost::shared_ptr<T>& i) {
  return qm_cloud_test::server_id_of(i);
}

class FileCopyMove : public ::testing::Test, public qm_cloud_test::emulator_account {
 protected:
  // Both folders are created on the service under the parent "0" before the session gets objects
  // for them, and they start empty, so each test adds its own files.
  FileCopyMove() {
    source_id = emulator.add_folder(user, "0", "Source");
    target_id = emulator.add_folder(user, "0", "Target");
    source = folder(source_id, "Source");
    target = folder(target_id, "Target");
  }

  boost::shared_ptr<directory> folder(const std::string& id, const std::string& name) {
    return qm_cloud_test::entry_folder(session, id, name);
  }

  // Null when the name belongs to something other than a file; the tests ask for files they have
  // just added.
  boost::shared_ptr<file> child(const boost::shared_ptr<directory>& dir, const std::wstring& name) {
    return boost::dynamic_pointer_cast<file>(dir->get_item(name, false));
  }

  // Name to server id, as the folder's cached listing holds them (no request once listed).
  std::map<std::string, std::string> cached(const boost::shared_ptr<directory>& dir) {
    // A map orders entries by name, so two listings compare equal whatever order the rows came in.
    std::map<std::string, std::string> result;
    const auto items = dir->get_cached_items();
    for (const auto& i : *items)
      result[utf8(i->get_name().get())] = server_id(i);
    return result;
  }

  // The service's own view, read straight from the emulator without a request by the session or
  // any use of its cache.
  std::map<std::string, std::string> on_server(const std::string& id) {
    std::map<std::string, std::string> result;
    for (const auto& i : emulator.children(user, id)) result[i.name] = i.id;
    return result;
  }

  std::string source_id, target_id;
  boost::shared_ptr<directory> source, target;
};

TEST_F(FileCopyMove, CopySendsBothSidesAndAddsTheRowToTheDestination) {
  const std::string a = emulator.add_file(user, source_id, "a.txt", "alpha");
  // Lists both folders in advance. Without this the later look at the target would fetch a fresh
  // listing and prove nothing about the row added by the copy.
  cached(source);
  cached(target);
  auto original = child(source, L"a.txt");
  // Forgets the requests made while listing, so that the copy's single request is the one left to
  // examine.
  session->clear_sent();
  emulator.clear_requests();

  auto copy = original->copy(target, false, 0);
  const auto sent = session->sent_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, 40);
  // Compared as an ordered list of pairs because "access_folder_id" occurs twice, once after the
  // source and once before the end of the destination part; a map would keep just one of them.
  EXPECT_EQ(sent[0].args, (std::vector<std::pair<std::string, std::string>>{{"src_file_id", a},
                                                                            {"access_folder_id", "0"},
                                                                            {"dst_folder_id", target_id},
                                                                            {"access_folder_id", "0"},
                                                                            {"move", "false"},
                                                                            {"overwrite_if_exists", "false"}}));
  ASSERT_TRUE(copy);
  EXPECT_TRUE(boost::dynamic_pointer_cast<file>(copy));
  const std::string copy_id = server_id(copy);
  // A copy is a new file with its own id, unlike the move tested below, which keeps the id.
  EXPECT_NE(copy_id, a);
  EXPECT_EQ(copy->get_size(), 5);
  EXPECT_EQ(emulator.content(user, copy_id), "alpha");

  // Cleared again so that the zero count below covers exactly the two cached calls: the new row
  // has to come from the cache and not from another listing.
  emulator.clear_requests();
  EXPECT_EQ(cached(target), (std::map<std::string, std::string>{{"a.txt", copy_id}}));
  EXPECT_EQ(cached(source), (std::map<std::string, std::string>{{"a.txt", a}}));
  EXPECT_EQ(emulator.request_count("folder/list.json"), 0);
  EXPECT_EQ(on_server(target_id), cached(target));
  EXPECT_EQ(on_server(source_id), cached(source));

  // Under a new name.
  auto renamed = original->copy(target, false, std::wstring(L"b.txt"));
  EXPECT_EQ(utf8(renamed->get_name().get()), "b.txt");
  EXPECT_EQ(cached(target).count("b.txt"), 1u);
  EXPECT_EQ(on_server(target_id), cached(target));
}

TEST_F(FileCopyMove, MoveTakesTheRowFromTheSourceToTheDestination) {
  const std::string a = emulator.add_file(user, source_id, "a.txt", "alpha");
  const std::string b = emulator.add_file(user, source_id, "b.txt", "beta");
  cached(source);
  cached(target);
  auto moved = child(source, L"a.txt")->move(target, false);
  // The id is unchanged, so the same file now sits in the other folder and was not copied and
  // deleted.
  EXPECT_EQ(server_id(moved), a);
  EXPECT_EQ(cached(source), (std::map<std::string, std::string>{{"b.txt", b}}));
  EXPECT_EQ(cached(target), (std::map<std::string, std::string>{{"a.txt", a}}));
  EXPECT_EQ(on_server(source_id), cached(source));
  EXPECT_EQ(on_server(target_id), cached(target));

  // Into a folder whose listing was never cached: the row only leaves the source.
  const std::string far_id = emulator.add_folder(user, "0", "Far");
  auto again = child(source, L"b.txt")->move(folder(far_id, "Far"), false);
  EXPECT_EQ(utf8(again->get_name().get()), "b.txt");
  EXPECT_TRUE(cached(source).empty());
  auto holder = session->get_directory_cache_storage(true);
  // The target must still count as not listed. Marking it as synced would let the one moved row
  // pass for the folder's complete content.
  EXPECT_FALSE(holder->is_directory_synced(far_id));
}

TEST_F(FileCopyMove, OverwritingDropsTheEntryUnderTheNameTheFileArrivesWith) {
  emulator.add_file(user, source_id, "a.txt", "new content");
  const std::string unrelated = emulator.add_file(user, target_id, "a.txt", "unrelated");
  const std::string old_b = emulator.add_file(user, target_id, "b.txt", "old b");
  cached(source);
  // Confirms that both old entries are cached before the overwrite, otherwise the disappearance of
  // one would mean nothing.
  ASSERT_EQ(cached(target).size(), 2u);

  // Given a new name, the replaced entry is the one of that name; "a.txt" in the target is
  // another file and stays.
  auto copy = child(source, L"a.txt")->copy(target, true, std::wstring(L"b.txt"));
  const std::string copy_id = server_id(copy);
  EXPECT_EQ(cached(target), (std::map<std::string, std::string>{{"a.txt", unrelated}, {"b.txt", copy_id}}));
  EXPECT_EQ(on_server(target_id), cached(target));
  // The replaced file is gone from the service as well, not just from the listing.
  EXPECT_FALSE(emulator.item(user, old_b));
  EXPECT_EQ(emulator.content(user, unrelated), "unrelated");

  // Without a new name, the entry of the file's own name goes.
  auto over = child(source, L"a.txt")->copy(target, true, 0);
  const std::string over_id = server_id(over);
  EXPECT_EQ(cached(target), (std::map<std::string, std::string>{{"a.txt", over_id}, {"b.txt", copy_id}}));
  EXPECT_EQ(on_server(target_id), cached(target));

  // A move that overwrites, and an overwrite where nothing is in the way.
  auto moved = child(source, L"a.txt")->move(target, true);
  EXPECT_TRUE(cached(source).empty());
  EXPECT_EQ(cached(target).at("a.txt"), server_id(moved));
  EXPECT_EQ(on_server(target_id), cached(target));
  emulator.add_file(user, source_id, "c.txt", "c");
  // The file was added behind the session's back after the source had been cached, so the listing
  // is renewed before the file is looked up.
  source->refresh();
  // Overwriting is allowed but no "c.txt" exists in the target: the copy must simply add the row.
  child(source, L"c.txt")->copy(target, true, 0);
  EXPECT_EQ(on_server(target_id), cached(target));
}

TEST_F(FileCopyMove, ClashesAndRefusalsLeaveBothListings) {
  emulator.add_file(user, source_id, "a.txt", "a");
  emulator.add_file(user, target_id, "a.txt", "other");
  emulator.add_folder(user, target_id, "dir");
  cached(source);
  const auto before = cached(target);
  auto a = child(source, L"a.txt");

  struct refusal {
    std::string what;
    std::function<void()> call;
  };
  // The cases run in turn on the same two folders, so each depends on the one before having
  // changed nothing. Allowing an overwrite helps neither against a folder of that name nor when
  // the file would replace itself.
  const std::vector<refusal> cases = {
      {"file of that name", [&] { a->copy(target, false, 0); }},
      {"folder of that name, even overwriting", [&] { a->copy(target, true, std::wstring(L"dir")); }},
      {"move onto a file", [&] { a->move(target, false); }},
      {"copy onto itself", [&] { a->copy(source, true, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      // Reached when the call did not throw. It records the failure but goes on, so the listings
      // are still compared.
      ADD_FAILURE();
    } catch (const vfs::item_already_exists_exception& e) {
      EXPECT_STREQ(e.what(), "An item with this name already exists");
    }
    // The target must match the snapshot taken before the first refusal, ids included, so
    // replacing an entry under the same name would be noticed too.
    EXPECT_EQ(cached(target), before);
    EXPECT_EQ(cached(source).size(), 1u);
  }

  // A file the service no longer has.
  emulator.clear_requests();
  auto stale = child(source, L"a.txt");
  // The object is fetched before the deletion and still refers to the removed file afterwards,
  // which is the state the next line needs.
  source->delete_item(stale, false);
  // The new name is free in the target, where "a.txt" is taken, so the failure has to come from
  // the missing source and not from a clash.
  EXPECT_THROW(stale->copy(target, false, std::wstring(L"z.txt")), vfs::item_not_found_exception);
  EXPECT_EQ(cached(target), before);
}

TEST_F(FileCopyMove, AServiceThatCannotCopyHandsTheWorkToTheClient) {
  emulator.add_file(user, source_id, "a.txt", "a");
  cached(target);
  auto a = child(source, L"a.txt");
  // Makes the copy and move request fail with status 422 and a message of its own, the answer that
  // is to be turned into a request for client-side work.
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::service_error;
  f.path = "file/move_copy.json";
  f.http_status = 422;
  f.message = "Copy it yourself";
  emulator.add_fault(f);
  try {
    a->copy(target, false, 0);
    ADD_FAILURE();
  } catch (const vfs::required_clientside_implementation& e) {
    // The text joins the server's name, the status and the service's message, so the cause remains
    // visible after the change of exception type.
    EXPECT_STREQ(e.what(), "Server emu-1 : 422 Copy it yourself");
    // Caught by the general kind, the object must also be the cloud module's own class.
    EXPECT_TRUE(dynamic_cast<const required_clientside_implementation*>(&e));
  }
  // Another status stays what it is.
  f.http_status = 418;
  f.message = "teapot";
  // The same fault is added again with the new status and message, still aimed at the same request
  // path.
  emulator.add_fault(f);
  try {
    a->move(target, false);
    ADD_FAILURE();
  } catch (const http_error_code_exception& e) {
    // Status 418 arrives as an ordinary status failure with its code kept; it must not ask the
    // client to do the move.
    EXPECT_EQ(e.get_code(), 418);
  }
  // Neither failed attempt may leave a row in the cached listing or a file on the service.
  EXPECT_TRUE(cached(target).empty());
  EXPECT_TRUE(on_server(target_id).empty());
}

}  // namespace
