// The cloud folder's operations on its children against the emulator: creation, rename, delete,
// folder move and copy; each is checked on the service and in the cached listings.
#include "client/cloud/directory.h"
#include "client/cloud/exceptions.h"
#include "client/cloud/items.h"
#include "client/cloud/tests/folder_support.h"
#include "client/vfs/local/directory.h"
#include "platform/files/drives.h"
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vfs_quillmere;
using dirs_row = directory_cache_storage_db::record_directories;
using files_row = directory_cache_storage_db::record_files;
using arg_list = std::vector<std::pair<std::string, std::string>>;

// Names are wide text on the client and UTF-8 in the emulator and in the expected values; this
// brings them to the second form for comparing.
std::string utf8(const std::wstring& text) { return utils::wstring_to_utf8(text); }

class FolderOperations : public ::testing::Test, public qm_cloud_test::emulator_account {
 protected:
  FolderOperations() {
    // Work is made directly below the root, whose id is 0. The client object comes from the id and
    // name alone, so no listing of it is cached until a test asks for one.
    work_id = emulator.add_folder(user, "0", "Work");
    work = folder(work_id, "Work");
  }

  boost::shared_ptr<directory> folder(const std::string& id, const std::string& name) {
    return qm_cloud_test::entry_folder(session, id, name);
  }

  // Sorted by byte value, which puts capitals before small letters: Renamed stands ahead of b.txt.
  // Expected lists in the tests have to be written in that order.
  static std::vector<std::string> names(const vfs::item_list& items) {
    auto result = qm_cloud_test::item_names(items);
    std::sort(result.begin(), result.end());
    return result;
  }

  // What the cache lists for the folder; once it is listed, with no request to the service.
  std::vector<std::string> cached(const boost::shared_ptr<directory>& dir) {
    // Noted before the listing is read, since reading a folder for the first time may list it at
    // the service. That first call is also how the tests bring a listing into the cache.
    bool listed = false;
    {
      auto holder = session->get_directory_cache_storage(true);
      listed = holder->is_directory_synced(dir->get_server_id());
    }
    const int lists = emulator.request_count("folder/list.json");
    auto result = names(*dir->get_cached_items());
    if (listed) {
      EXPECT_EQ(emulator.request_count("folder/list.json"), lists) << "the cached listing asked the service";
    }
    return result;
  }

  // What the service lists for the folder (items in the trash left out).
  std::vector<std::string> on_server(const std::string& id) {
    // Asks the emulator directly and not through the client, so it stays true even when the
    // client's cache is wrong.
    std::vector<std::string> result;
    for (const auto& i : emulator.children(user, id)) result.push_back(i.name);
    std::sort(result.begin(), result.end());
    return result;
  }

  // The parameters of the last request with this command, in the order they were built.
  arg_list last_sent(int command) { return qm_cloud_test::last_sent(*session, command); }

  // Gives the first match. The marker for an absent name keeps a parameter that was left out apart
  // from one sent empty, which the checks of folder_description and open_if_exists rely on.
  static std::string value_of(const arg_list& args, const std::string& name) {
    for (const auto& a : args)
      if (a.first == name) return a.second;
    return "<missing>";
  }

  std::string work_id;
  boost::shared_ptr<directory> work;
};

// A host folder mapped as a drive, for items of the local provider.
class local_folder {
 public:
  // Sets up in the order the parts depend on: the host folder, the drive over it, then the
  // directory on that drive. An unset or empty TMPDIR falls back to /tmp.
  local_folder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qm-local-XXXXXX";
    // mkdtemp writes the name it chose over the six X characters in the string itself, so host_
    // can be set from pattern only afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    host_ = pattern;
    drive_ = std::make_unique<win::scoped_drive>(L"M:", host_);
    dir = boost::make_shared<vfs_local::directory>(win::path(L"M:\\"));
  }
  ~local_folder() {
    // Undone in reverse. Without this reset dir would outlive the drive, because it is declared
    // first and members are destroyed from the last to the first.
    dir.reset();
    drive_.reset();
    // With an error_code a folder that cannot be removed is left behind instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }
  boost::shared_ptr<vfs_local::directory> dir;

 private:
  std::string host_;
  std::unique_ptr<win::scoped_drive> drive_;
};

TEST_F(FolderOperations, CreateDirectorySendsItsParametersInOrderAndJoinsTheCachedListing) {
  emulator.add_folder(user, work_id, "Old");
  // Lists the folder first, so the later checks show the new folder joining a listing already
  // cached, not a fresh one from the service.
  EXPECT_EQ(cached(work), (std::vector<std::string>{"Old"}));

  // Of the path only the last part counts: Docs is made directly in Work, and no Deep is created.
  auto made = work->create_directory(win::path(L"Deep\\Docs"), "notes");
  EXPECT_EQ(utf8(made->get_name().get()), "Docs");
  EXPECT_TRUE(boost::dynamic_pointer_cast<directory>(made));
  EXPECT_FALSE(boost::dynamic_pointer_cast<encrypted_directory>(made));
  // Comparing the whole list fixes the order as well as the values. The parent's id goes twice, as
  // folder_id and as folder_sub_parent.
  EXPECT_EQ(last_sent(29), (arg_list{{"folder_id", work_id},
                                     {"access_folder_id", "0"},
                                     {"folder_sub_parent", work_id},
                                     {"folder_public_upl", "1"},
                                     {"folder_public_display", "1"},
                                     {"folder_public_dnl", "1"},
                                     {"folder_name", "Docs"},
                                     {"folder_description", "notes"}}));
  const auto stored = emulator.find(user, "Work/Docs");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->description, "notes");
  EXPECT_EQ(cached(work), (std::vector<std::string>{"Docs", "Old"}));
  EXPECT_EQ(on_server(work_id), (std::vector<std::string>{"Docs", "Old"}));

  // The generic form carries no description.
  work->create_directory(std::wstring(L"Plain"), 0);
  // Empty, not missing: the parameter is still sent when there is no description.
  EXPECT_EQ(value_of(last_sent(29), "folder_description"), "");
  EXPECT_EQ(cached(work), (std::vector<std::string>{"Docs", "Old", "Plain"}));

  // A taken name is the service's refusal; nothing changes.
  try {
    // The service compares names without regard to case, so old clashes with Old.
    work->create_directory(std::wstring(L"old"), 0);
    ADD_FAILURE();
  } catch (const vfs::item_already_exists_exception& e) {
    EXPECT_STREQ(e.what(), "An item with this name already exists");
  }
  EXPECT_EQ(cached(work), (std::vector<std::string>{"Docs", "Old", "Plain"}));
  EXPECT_EQ(on_server(work_id), (std::vector<std::string>{"Docs", "Old", "Plain"}));
}

TEST_F(FolderOperations, ANewFolderInAnUncachedFolderIsReturnedButNotStored) {
  auto made = work->create_directory(std::wstring(L"Fresh"), 0);
  EXPECT_EQ(utf8(made->get_name().get()), "Fresh");
  {
    auto holder = session->get_directory_cache_storage(true);
    // Work was never listed here. Marking it as synced now would make a listing with nothing but
    // Fresh pass for the complete one.
    EXPECT_FALSE(holder->is_directory_synced(work_id));
  }
  // The folder made is a working folder of the service.
  auto inner = boost::dynamic_pointer_cast<directory>(made)->create_directory(std::wstring(L"Inner"), 0);
  EXPECT_TRUE(emulator.find(user, "Work/Fresh/Inner"));
}

TEST_F(FolderOperations, CreatedFilesSendTheirSizeAndHashAndWaitHiddenUntilUploaded) {
  emulator.add_file(user, work_id, "kept.txt", "k");
  EXPECT_EQ(cached(work), (std::vector<std::string>{"kept.txt"}));
  // Taken before the first creation, as the lower bound for the deletion times checked in the
  // loop.
  const long long before = std::time(nullptr);

  struct creation {
    std::wstring name;
    std::int64_t size;  // < 0: create_file without a size
    std::string sent_name;
    std::string sent_size;
  };
  // A missing size is sent as 0. The last size is 5 GiB plus 7, 5368709127, which does not fit in
  // 32 bits; a cut to 32 bits would send 1073741831. LL on the first factor keeps the product in
  // 64 bits.
  const std::vector<creation> cases = {
      {L"empty.txt", -1, "empty.txt", "0"},
      {L"sub\\two.txt", -1, "two.txt", "0"},
      {L"big.bin", 5LL * 1024 * 1024 * 1024 + 7, "big.bin", "5368709127"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent_name);
    auto f = c.size < 0 ? work->create_file(c.name) : work->create_file(c.name, c.size);
    EXPECT_EQ(utf8(f->get_name().get()), c.sent_name);
    EXPECT_EQ(f->get_open_mode(), 0);
    const auto sent = last_sent(37);
    EXPECT_EQ(value_of(sent, "file_name"), c.sent_name);
    EXPECT_EQ(value_of(sent, "file_size"), c.sent_size);
    EXPECT_EQ(value_of(sent, "file_hash"), "");
    EXPECT_EQ(sent.front().first, "folder_id");
    ASSERT_TRUE(emulator.find(user, "Work/" + c.sent_name));
    // The entry is cached as still being made: present by name, absent from the listing.
    auto row = boost::dynamic_pointer_cast<file>(work->get_cached_item(win::path(c.name).filename()));
    ASSERT_TRUE(row);
    // A new file gets the time of its creation as its deletion time, and that is what keeps it out
    // of the listing checked after the loop.
    EXPECT_GE(row->get_deletion_time(), before);
    EXPECT_LE(row->get_deletion_time(), static_cast<long long>(std::time(nullptr)));
  }
  EXPECT_EQ(cached(work), (std::vector<std::string>{"kept.txt"}));

  // A path ending in a separator names ".", which the service refuses.
  EXPECT_THROW(work->create_file(L"dir\\"), http_error_code_exception);
  // The request did go out; the refusal comes from the service and not from a check in the client.
  EXPECT_EQ(value_of(last_sent(37), "file_name"), ".");
  EXPECT_THROW(work->create_file(L"KEPT.txt"), vfs::item_already_exists_exception);
}

TEST_F(FolderOperations, AFileCreatedWithATimeIsCachedAsTheServiceSentIt) {
  cached(work);
  session->set_answer_hook([](int command, session::response_ptr answer) {
    if (command != 37) return answer;
    // An answer that describes content already there (a service that dedupes by hash).
    transport::variable_list variables;
    for (const auto& v : answer->get_variables())
      if (v->get_name() != "DateModified") variables.push_back(v);
    // Dropped above and added anew, so the answer holds one DateModified with this value.
    variables.push_back(boost::make_shared<transport::request_response_variable>("DateModified", "1650000000"));
    return boost::make_shared<transport::request_response>(answer->get_sections(), variables, "", "", 0);
  });
  auto f = work->create_file(L"dated.txt");
  // Unlike the new files of the test before, one whose answer carries this modification time gets
  // no deletion time, so it shows in the listing at once.
  EXPECT_EQ(f->get_deletion_time(), 0);
  EXPECT_EQ(f->get_modification_time(false), 1650000000);
  EXPECT_EQ(cached(work), (std::vector<std::string>{"dated.txt"}));
}

TEST_F(FolderOperations, OpenFileChecksTheModeAndStartsTheUploadFromTheCreationAnswer) {
  emulator.clear_requests();
  try {
    work->open_file(L"r.txt", vfs::file::modeRead, 3, std::string());
    ADD_FAILURE();
  } catch (const vfs::argument_exception& e) {
    EXPECT_STREQ(e.what(), "Wrong file open mode: only modeWrite | modeTruncate is supported");
  }
  EXPECT_TRUE(emulator.requests().empty());

  struct mode_case {
    int mode;
    bool open_if_exists;
  };
  // Modes 2, 4 and 6 are each enough, and all open as modeWrite with modeTruncate. 14 is 6 plus 8,
  // and with the 8 the request carries open_if_exists.
  const std::vector<mode_case> cases = {{2, false}, {4, false}, {6, false}, {14, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // With "open if exists" the file of the last round is taken again.
    const std::wstring name = c.open_if_exists ? L"f2.txt" : L"f" + std::to_wstring(++n) + L".txt";
    // Differs from round to round, so in the last one "content 14" must replace the "content 4"
    // that mode 4 left in f2.txt.
    const std::string content = "content " + std::to_string(c.mode);
    auto f = work->open_file(name, c.mode, static_cast<std::int64_t>(content.size()), std::string());
    EXPECT_EQ(f->get_open_mode(), vfs::file::modeWrite | vfs::file::modeTruncate);
    const auto sent = last_sent(38);
    EXPECT_EQ(value_of(sent, "open_if_exists"), c.open_if_exists ? "1" : "<missing>");
    EXPECT_EQ(value_of(sent, "file_size"), std::to_string(content.size()));
    EXPECT_EQ(f->write(content.data(), static_cast<int>(content.size())), static_cast<int>(content.size()));
    f->close(0, false);
    const auto stored = emulator.find(user, "Work/" + utf8(name));
    ASSERT_TRUE(stored);
    EXPECT_EQ(emulator.content(user, stored->id), content);
  }
  // The answers to the creation requests brought what the uploads needed, for the reopened file
  // too; no separate call to open an upload was made.
  EXPECT_EQ(emulator.request_count("upload/open_file_upload.json"), 0);
  EXPECT_EQ(on_server(work_id), (std::vector<std::string>{"f1.txt", "f2.txt", "f3.txt"}));
  // Mode 6 lacks the 8, so an existing name is refused instead of opened.
  EXPECT_THROW(work->open_file(L"f1.txt", 6, 1, std::string()), vfs::item_already_exists_exception);
}

TEST_F(FolderOperations, DocumentsOfTheFourKindsAreNamedByTheService) {
  cached(work);
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"0", "txt"}, {"1", "doc"}, {"2", "ppt"}, {"3", "xls"}};
  for (const auto& k : kinds) {
    auto f = work->create_file_type(k.first);
    EXPECT_EQ(value_of(last_sent(39), "file_type"), k.second);
    EXPECT_EQ(utf8(f->get_name().get()), "New Document." + k.second);
  }
  // The new-file rule is not applied: documents show in the listing at once.
  EXPECT_EQ(cached(work), (std::vector<std::string>{"New Document.doc", "New Document.ppt", "New Document.txt",
                                                    "New Document.xls"}));
  // The number form takes the same types. New Document.txt exists from the loop, so the service
  // counts on to a free name.
  work->create_file_type(0);
  EXPECT_TRUE(emulator.find(user, "Work/New Document (2).txt"));

  emulator.clear_requests();
  // The type is compared as text, not read as a number: 01 is refused although it equals 1, and so
  // is the extension txt itself.
  for (const std::string bad : {"4", "-1", "", "txt", "01"}) {
    SCOPED_TRACE(bad);
    try {
      work->create_file_type(bad);
      ADD_FAILURE();
    } catch (const vfs::argument_exception& e) {
      EXPECT_STREQ(e.what(), "Wrong type of new file");
    }
  }
  EXPECT_THROW(work->create_file_type(4), vfs::argument_exception);
  EXPECT_TRUE(emulator.requests().empty());
}

TEST_F(FolderOperations, RenameGoesThroughTheChildAndKeepsTheCacheInStep) {
  emulator.add_folder(user, work_id, "Sub");
  emulator.add_file(user, work_id, "a.txt", "a");
  emulator.add_file(user, work_id, "b.txt", "b");
  EXPECT_EQ(cached(work), (std::vector<std::string>{"Sub", "a.txt", "b.txt"}));

  work->rename_item(L"Sub", L"Renamed");
  work->rename_item(work->get_item(L"a.txt", false), L"c.txt");
  EXPECT_EQ(cached(work), (std::vector<std::string>{"Renamed", "b.txt", "c.txt"}));
  EXPECT_EQ(on_server(work_id), (std::vector<std::string>{"Renamed", "b.txt", "c.txt"}));

  // C.TXT clashes with the c.txt made just above, again without regard to case. The failed rename
  // must leave both files in place.
  EXPECT_THROW(work->rename_item(L"b.txt", L"C.TXT"), vfs::item_already_exists_exception);
  EXPECT_EQ(on_server(work_id), (std::vector<std::string>{"Renamed", "b.txt", "c.txt"}));
  try {
    work->rename_item(L"missing.txt", L"x.txt");
    ADD_FAILURE();
  } catch (const vfs::item_not_found_exception& e) {
    EXPECT_STREQ(e.what(), "File system error: item 'missing.txt' not found in directory 'Work'");
  }

  // An item of another provider has to be refused by its type, before its name or id is used in a
  // request.
  local_folder local;
  emulator.clear_requests();
  for (int form = 0; form < 2; ++form) {
    try {
      if (form == 0)
        work->rename_item(local.dir, L"x");
      else
        work->delete_item(local.dir, true);
      ADD_FAILURE();
    } catch (const vfs::argument_exception& e) {
      EXPECT_STREQ(e.what(), "Wrong type of item");
    }
  }
  EXPECT_TRUE(emulator.requests().empty());
}

TEST_F(FolderOperations, DeleteChoosesTheEndpointByKindAndTrashFlag) {
  struct deletion {
    bool folder;
    bool to_trash;
    std::string path;
    std::string method;
  };
  // Folders use POST for both ways. For a file the trash has an endpoint of its own, while final
  // removal is a DELETE on file.json.
  const std::vector<deletion> cases = {{true, true, "folder/trash.json", "POST"},
                                       {true, false, "folder/remove.json", "POST"},
                                       {false, true, "file/trash.json", "POST"},
                                       {false, false, "file.json", "DELETE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string name = c.folder ? "victim" : "victim.txt";
    const std::string id =
        c.folder ? emulator.add_folder(user, work_id, name) : emulator.add_file(user, work_id, name, "v");
    emulator.add_file(user, work_id, "stays.txt", "s");
    // The two items were added behind the client's back, so from the second round on the cached
    // listing does not know them until it is refreshed.
    work->refresh();
    EXPECT_EQ(cached(work), (std::vector<std::string>{"stays.txt", name}));

    emulator.clear_requests();
    work->delete_item(utils::utf8_to_wstring(name), c.to_trash);
    const auto log = emulator.requests();
    // One request also means that finding the child by its name was done from the cache.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, c.path);
    EXPECT_EQ(log[0].method, c.method);
    // The child's own id goes, not this folder's.
    EXPECT_EQ(log[0].args.at(c.folder ? "folder_id" : "file_id"), id);
    EXPECT_EQ(cached(work), (std::vector<std::string>{"stays.txt"}));
    EXPECT_EQ(on_server(work_id), (std::vector<std::string>{"stays.txt"}));
    const auto trash = emulator.trash(user);
    const bool trashed = std::any_of(trash.begin(), trash.end(), [&](const auto& i) { return i.id == id; });
    EXPECT_EQ(trashed, c.to_trash);
    // An item in the trash can still be found by its id; one removed for good cannot.
    EXPECT_EQ(emulator.item(user, id).has_value(), c.to_trash);

    // Clean up for the next round.
    emulator.clear_requests();
    // Every round adds stays.txt again and expects to find nothing else from the rounds before.
    work->delete_item(L"stays.txt", false);
  }

  try {
    work->delete_item(L"nothing", true);
    ADD_FAILURE();
  } catch (const vfs::item_not_found_exception& e) {
    EXPECT_STREQ(e.what(), "File system error: item 'nothing' not found in directory 'Work'");
  }
  // An item the service no longer has: its refusal comes through, the cache keeps what it had.
  const std::string gone = emulator.add_file(user, work_id, "gone.txt", "g");
  work->refresh();
  auto stale = work->get_item(L"gone.txt", false);
  // Removes it for good, while stale keeps the id; the second call therefore reaches the service
  // with an id it no longer has.
  work->delete_item(stale, false);
  EXPECT_THROW(work->delete_item(stale, false), vfs::item_not_found_exception);
  EXPECT_FALSE(emulator.item(user, gone));
}

TEST_F(FolderOperations, MoveTakesTheFolderOutOfTheSourceListingIntoTheDestination) {
  const std::string target_id = emulator.add_folder(user, "0", "Target");
  const std::string moving_id = emulator.add_folder(user, work_id, "Moving");
  emulator.add_file(user, moving_id, "inside.txt", "i");
  emulator.add_folder(user, work_id, "Staying");
  auto target = folder(target_id, "Target");
  // Both listings are cached before the move, so the later checks show that the move itself
  // updated them.
  EXPECT_EQ(cached(work), (std::vector<std::string>{"Moving", "Staying"}));
  EXPECT_EQ(cached(target), (std::vector<std::string>{}));

  auto moving = boost::dynamic_pointer_cast<directory>(work->get_item(L"Moving", false));
  ASSERT_TRUE(moving);
  auto moved = moving->move(target);
  // access_folder_id appears twice, once after each folder it belongs to. arg_list is a list of
  // pairs and no map, so repeats and order survive the comparison.
  EXPECT_EQ(last_sent(30), (arg_list{{"folder_id", moving_id},
                                     {"access_folder_id", "0"},
                                     {"dst_folder_id", target_id},
                                     {"access_folder_id", "0"},
                                     {"move", "true"}}));
  EXPECT_EQ(utf8(moved->get_name().get()), "Moving");
  // A move keeps the folder's id, where a copy gets a new one.
  EXPECT_EQ(boost::dynamic_pointer_cast<directory>(moved)->get_server_id(), moving_id);
  EXPECT_EQ(cached(work), (std::vector<std::string>{"Staying"}));
  EXPECT_EQ(cached(target), (std::vector<std::string>{"Moving"}));
  EXPECT_EQ(on_server(work_id), (std::vector<std::string>{"Staying"}));
  EXPECT_EQ(on_server(target_id), (std::vector<std::string>{"Moving"}));
  EXPECT_EQ(names(*moved->get_items()), (std::vector<std::string>{"inside.txt"}));

  // Into a folder whose listing was never cached: the source listing still loses it.
  const std::string far_id = emulator.add_folder(user, "0", "Far");
  auto far = folder(far_id, "Far");
  auto staying = boost::dynamic_pointer_cast<directory>(work->get_item(L"Staying", false));
  auto again = staying->move(far);
  EXPECT_EQ(utf8(again->get_name().get()), "Staying");
  EXPECT_EQ(cached(work), (std::vector<std::string>{}));
  {
    auto holder = session->get_directory_cache_storage(true);
    // Far must stay unsynced: with Staying stored as its whole listing, anything else in it would
    // be hidden.
    EXPECT_FALSE(holder->is_directory_synced(far_id));
  }
  EXPECT_EQ(on_server(far_id), (std::vector<std::string>{"Staying"}));
}

TEST_F(FolderOperations, CopyLeavesTheSourceAndTakesTheContentOnlyWhenRecursive) {
  const std::string source_id = emulator.add_folder(user, work_id, "Source");
  emulator.add_file(user, source_id, "x.txt", "x");
  const std::string target_id = emulator.add_folder(user, "0", "Target");
  auto target = folder(target_id, "Target");
  EXPECT_EQ(cached(work), (std::vector<std::string>{"Source"}));
  EXPECT_EQ(cached(target), (std::vector<std::string>{}));
  auto source = boost::dynamic_pointer_cast<directory>(work->get_item(L"Source", false));

  auto deep = source->copy(target, true);
  EXPECT_EQ(value_of(last_sent(30), "move"), "false");
  EXPECT_EQ(value_of(last_sent(30), "copy_recursive"), "true");
  EXPECT_NE(boost::dynamic_pointer_cast<directory>(deep)->get_server_id(), source_id);
  EXPECT_EQ(names(*deep->get_items()), (std::vector<std::string>{"x.txt"}));
  EXPECT_EQ(cached(work), (std::vector<std::string>{"Source"}));
  EXPECT_EQ(cached(target), (std::vector<std::string>{"Source"}));

  const std::string other_id = emulator.add_folder(user, "0", "Other");
  // A different destination, because Target already holds a folder named Source and would refuse a
  // second one.
  auto shallow = source->copy(folder(other_id, "Other"), false);
  EXPECT_EQ(value_of(last_sent(30), "copy_recursive"), "false");
  EXPECT_EQ(names(*shallow->get_items()), (std::vector<std::string>{}));
  EXPECT_EQ(on_server(source_id), (std::vector<std::string>{"x.txt"}));

  // A second copy into the same place clashes; the service's text comes through.
  try {
    source->copy(target, true);
    ADD_FAILURE();
  } catch (const vfs::item_already_exists_exception& e) {
    EXPECT_STREQ(e.what(), "An item with this name already exists");
  }
  EXPECT_EQ(cached(target), (std::vector<std::string>{"Source"}));
}

TEST_F(FolderOperations, MovesAndCopiesTheServiceRefusesChangeNothing) {
  const std::string child_id = emulator.add_folder(user, work_id, "Child");
  auto child = folder(child_id, "Child");
  const std::string bin_id = emulator.add_folder(user, "0", "Bin");
  auto bin = folder(bin_id, "Bin");
  auto root = folder("0", "root");
  // bin still holds the id of the trashed folder, which is how the trash can be offered as a
  // destination below.
  root->delete_item(std::wstring(L"Bin"), true);
  EXPECT_EQ(cached(work), (std::vector<std::string>{"Child"}));

  // Below itself, the root, and into the trash: each refused by the service with its status.
  struct refusal {
    std::string what;
    std::function<void()> call;
    int status;
  };
  // Child lies inside Work, so the first case would put Work below itself. The lambdas run in the
  // loop, where an exception of another type is not caught and fails the test.
  const std::vector<refusal> cases = {
      {"into itself", [&] { work->move(child); }, 400},
      {"the root", [&] { root->move(work); }, 403},
      {"into the trash", [&] { work->copy(bin, true); }, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE();
    } catch (const http_error_code_exception& e) {
      EXPECT_EQ(e.get_code(), c.status);
    }
  }
  EXPECT_EQ(cached(work), (std::vector<std::string>{"Child"}));
  EXPECT_EQ(on_server(work_id), (std::vector<std::string>{"Child"}));
  EXPECT_TRUE(emulator.find(user, "Work"));
}

TEST_F(FolderOperations, OnlyOrdinaryCloudFoldersAreDestinations) {
  emulator.add_file(user, work_id, "f.txt", "f");
  auto a_file = boost::dynamic_pointer_cast<vfs::file>(work->get_item(L"f.txt", false));
  ASSERT_TRUE(a_file);
  local_folder local;
  const std::string other_id = emulator.add_folder(user, "0", "Other");
  auto other = folder(other_id, "Other");
  emulator.clear_requests();

  // An empty pointer has to end in the same exception as a folder of another provider, not in a
  // crash.
  const std::vector<std::pair<std::string, boost::shared_ptr<vfs::directory>>> destinations = {
      {"local", local.dir}, {"none", boost::shared_ptr<vfs::directory>()}};
  for (const auto& d : destinations) {
    SCOPED_TRACE(d.first);
    // Move and copy of a folder and copy of a file are three separate entry points, and each has
    // to refuse the destination before sending anything.
    for (int op = 0; op < 3; ++op) {
      try {
        if (op == 0) other->move(d.second);
        if (op == 1) other->copy(d.second, true);
        if (op == 2) a_file->copy(d.second, false, 0);
        ADD_FAILURE();
      } catch (const vfs::argument_exception& e) {
        EXPECT_STREQ(e.what(), "Wrong type of destination item");
      }
    }
  }
  EXPECT_TRUE(emulator.requests().empty());
}

}  // namespace
