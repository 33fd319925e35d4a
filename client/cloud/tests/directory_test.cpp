// The ordinary cloud folder against the emulator: listing through the directory cache, lookups
// by name and id, property and permission changes, restore and the one-time information fetch.
#include "client/cloud/directory.h"
#include "client/cloud/items.h"
#include "client/cloud/tests/cloud_test_session.h"
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vfs_quillmere;
using dirs_row = directory_cache_storage_db::record_directories;

// Item names are wide strings while the emulator and the cache rows use UTF-8, so comparisons go
// through this.
std::string utf8(const std::wstring& text) { return utils::wstring_to_utf8(text); }

// The answer with one top-level value replaced (or added).
boost::shared_ptr<transport::request_response> with_value(const boost::shared_ptr<transport::request_response>& answer,
                                                          const std::string& name, const std::string& value) {
  // The answer is rebuilt, not edited, so the original object stays as it was. The old value is
  // left out and the new one appended, which also covers a name that was absent before.
  transport::variable_list variables;
  for (const auto& v : answer->get_variables())
    if (v->get_name() != name) variables.push_back(v);
  variables.push_back(boost::make_shared<transport::request_response_variable>(name, value));
  return boost::make_shared<transport::request_response>(answer->get_sections(), variables, answer->get_server_id(),
                                                         answer->get_server_address(), answer->get_server_port());
}

// An entry section with one value replaced (or added).
transport::section_ptr entry_with(const transport::section_ptr& entry, const std::string& name,
                                  const std::string& value) {
  transport::variable_list variables;
  for (const auto& v : entry->get_variables())
    if (v->get_name() != name) variables.push_back(v);
  variables.push_back(boost::make_shared<transport::request_response_variable>(name, value));
  return boost::make_shared<transport::request_response_section>(entry->get_name(), entry->get_sections(), variables,
                                                                 "", "", 0);
}

// The listing with every entry passed through `change`.
session::response_ptr with_entries(const session::response_ptr& answer,
                                   const std::function<transport::section_ptr(const transport::section_ptr&)>& change) {
  // A listing has two levels: named arrays at the top, entries inside them. Array names and the
  // top-level values, such as the DirUpdateTime stamp, are carried over, while the arrays' own
  // variables are not.
  transport::section_list sections;
  for (const auto& array : answer->get_sections()) {
    transport::section_list entries;
    for (const auto& entry : array->get_sections()) entries.push_back(change(entry));
    sections.push_back(boost::make_shared<transport::request_response_section>(array->get_name(), entries,
                                                                              transport::variable_list(), "", "", 0));
  }
  return boost::make_shared<transport::request_response>(sections, answer->get_variables(), "", "", 0);
}

// Gives each test its own emulator account with a folder "Work" under the root "0". The tests
// change the service through the emulator, act through directory objects, then check both the
// request log and the cached rows, which shows where an answer came from.
class CloudFolder : public ::testing::Test, public qm_cloud_test::emulator_account {
 protected:
  CloudFolder() {
    work_id = emulator.add_folder(user, "0", "Work");
    work = folder(work_id, "Work");
  }

  // The folder as a short listing entry of its parent would describe it.
  boost::shared_ptr<directory> folder(const std::string& id, const std::string& name) {
    // Only these four fields are set. Description, link and permissions are missing, so the first
    // question for one of them has to fetch the folder's information.
    dirs_row row;
    row.id.set(id);
    row.name.set(name);
    row.encrypted.set(0);
    row.short_info.set(true);
    return boost::make_shared<directory>(session, row);
  }

  // Returns copies in log order, so a result can still be read after clear_requests has emptied
  // the log.
  std::vector<qm_testing::logged_request> requests_to(const std::string& path) {
    std::vector<qm_testing::logged_request> found;
    for (const auto& r : emulator.requests())
      if (r.path == path) found.push_back(r);
    return found;
  }

  // Keeps the listing's order, so comparisons check the order as well as the content.
  static std::vector<std::string> names(const vfs::item_list& items) {
    std::vector<std::string> result;
    for (const auto& i : items) result.push_back(utf8(i->get_name().get()));
    return result;
  }

  // Reads the stored row under its parent's id, past any directory object, to show what a later
  // object would be built from. It throws item_not_found_exception when there is no such row.
  dirs_row cached_row(const std::string& parent_id, const std::string& name) {
    auto holder = session->get_directory_cache_storage(true);
    return holder->find_directory(user_id, parent_id, vdb::sqlite::make_field_name_node<dirs_row, dirs_row::field_name>(),
                                  vdb::sqlite::make_value(name));
  }

  std::string work_id;
  // Made from a short row and not yet listed, so the first listing a test asks of it goes to the
  // service.
  boost::shared_ptr<directory> work;
};

TEST_F(CloudFolder, ListsOnceThroughTheCacheFoldersBeforeFiles) {
  emulator.add_file(user, work_id, "b.txt", "bb");
  emulator.add_folder(user, work_id, "Sub");
  emulator.add_file(user, work_id, "a.txt", "a");
  emulator.clear_requests();

  auto items = work->get_cached_items();
  // The folder comes first although it was added between the files. The files keep the order they
  // were added in, b before a, and are not sorted by name.
  EXPECT_EQ(names(*items), (std::vector<std::string>{"Sub", "b.txt", "a.txt"}));
  auto lists = requests_to("folder/list.json");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].args.at("folder_id"), work_id);
  EXPECT_EQ(lists[0].args.at("access_folder_id"), "0");
  // Zero tells the service that nothing has been listed yet.
  EXPECT_EQ(lists[0].args.at("last_request_time"), "0");
  EXPECT_EQ(lists[0].args.at("encryption_supported"), "1");
  auto it = items->begin();
  EXPECT_TRUE(boost::dynamic_pointer_cast<directory>(*it));
  EXPECT_FALSE(boost::dynamic_pointer_cast<encrypted_directory>(*it));
  ++it;
  auto file = boost::dynamic_pointer_cast<vfs::file>(*it);
  ASSERT_TRUE(file);
  EXPECT_TRUE(boost::dynamic_pointer_cast<vfs_quillmere::file>(file));
  EXPECT_FALSE(boost::dynamic_pointer_cast<encrypted_file>(file));
  EXPECT_EQ(file->get_size(), 2);
  EXPECT_EQ(file->get_attributes(), 0);

  // Inside the cache's time nothing goes to the service.
  emulator.clear_requests();
  EXPECT_EQ(names(*work->get_cached_items()), (std::vector<std::string>{"Sub", "b.txt", "a.txt"}));
  EXPECT_EQ(emulator.request_count("folder/list.json"), 0);

  // get_items asks with the stored stamp; an unchanged folder keeps its rows.
  const auto stamp = lists[0].args.at("last_request_time");
  // False means the service reported no change since the stored stamp. The request must carry that
  // stamp and not "0" again.
  EXPECT_FALSE(work->refresh());
  lists = requests_to("folder/list.json");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_NE(lists[0].args.at("last_request_time"), "0");
  EXPECT_EQ(names(*work->get_items()), (std::vector<std::string>{"Sub", "b.txt", "a.txt"}));

  // A change at the service reaches the cache with the next refresh.
  emulator.add_file(user, work_id, "c.txt", "");
  // True reports the change, and the new file joins the rows behind the older ones.
  EXPECT_TRUE(work->refresh());
  EXPECT_EQ(names(*work->get_cached_items()), (std::vector<std::string>{"Sub", "b.txt", "a.txt", "c.txt"}));
}

TEST_F(CloudFolder, SecureEntriesBecomeSecureChildren) {
  // The emulator marks what is made inside a secure folder; the answer's "Encrypted" decides.
  emulator.add_folder(user, work_id, "Plain");
  emulator.add_file(user, work_id, "plain.txt", "x");
  // The hook sees the answer to each command and must hand back those it does not change. Command
  // 20 is the folder listing. It is set before the first listing because the cached rows are made
  // from that answer.
  session->set_answer_hook([](int command, session::response_ptr answer) {
    if (command != 20) return answer;
    return with_entries(answer, [](const transport::section_ptr& entry) { return entry_with(entry, "Encrypted", "1"); });
  });
  auto items = work->get_cached_items();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_TRUE(boost::dynamic_pointer_cast<encrypted_directory>(items->front()));
  EXPECT_TRUE(boost::dynamic_pointer_cast<encrypted_file>(items->back()));
  // The encrypted bit is the whole value; an ordinary file answers 0.
  EXPECT_EQ(items->back()->get_attributes(), vfs::item::attribute_encrypted);
}

TEST_F(CloudFolder, LookupsByNameUseTheCacheAndAskTheServiceOnlyOnAMiss) {
  const std::string sub = emulator.add_folder(user, work_id, "Reports");
  emulator.add_file(user, work_id, "Notes.txt", "n");
  emulator.add_file(user, work_id, "\xC3\x84pfel.txt", "n");  // "Äpfel.txt"
  // Fills the cache first, so that the lookups below have a listed folder to search and need no
  // request.
  work->get_cached_items();
  emulator.clear_requests();

  struct name_case {
    std::wstring asked;
    const char* found;  // nullptr: not found
  };
  // A match gives back the stored spelling, not the one asked for. The two spellings with an
  // umlaut differ only in a letter outside ASCII, and that is enough for a miss.
  const name_case cases[] = {{L"reports", "Reports"},
                             {L"NOTES.TXT", "Notes.txt"},
                             {L"\u00c4pfel.txt", "\xC3\x84pfel.txt"},
                             {L"\u00e4pfel.txt", nullptr},  // only ASCII letters ignore their case
                             {L"missing", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.asked));
    if (c.found) {
      EXPECT_EQ(utf8(work->get_cached_item(c.asked)->get_name().get()), c.found);
    } else {
      try {
        work->get_cached_item(c.asked);
        ADD_FAILURE() << "found";
      } catch (const vfs::item_not_found_exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "File system error: item '" + utf8(c.asked) + "' not found in directory 'Work'");
      }
    }
  }
  // Not even the misses asked the service: in a listed folder get_cached_item takes the cache's
  // answer as final.
  EXPECT_TRUE(emulator.requests().empty());
  EXPECT_EQ(boost::dynamic_pointer_cast<directory>(work->get_item(L"REPORTS", false))->get_server_id(), sub);
  EXPECT_TRUE(emulator.requests().empty());

  // Made at the service after the listing: one item-by-name request finds it, the cache stays.
  emulator.add_file(user, work_id, "Late.txt", "late");
  // get_item goes one step further than get_cached_item and asks for this single name. The service
  // ignores the case too, and its spelling becomes the item's name.
  auto late = work->get_item(L"late.txt", false);
  EXPECT_EQ(utf8(late->get_name().get()), "Late.txt");
  auto asked = requests_to("folder/itembyname.json");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].args.at("name"), "late.txt");
  EXPECT_EQ(asked[0].args.at("encryption_supported"), "1");
  EXPECT_EQ(emulator.request_count("folder/list.json"), 0);
  // The item just found was not added to the cache, so the cached lookup still misses until the
  // next listing.
  EXPECT_THROW(work->get_cached_item(L"Late.txt"), vfs::item_not_found_exception);

  emulator.clear_requests();
  EXPECT_THROW(work->get_item(L"nowhere", false), vfs::item_not_found_exception);
  EXPECT_EQ(emulator.request_count("folder/itembyname.json"), 1);
}

TEST_F(CloudFolder, AnUnlistedFolderRefreshesOnceBeforeAMiss) {
  emulator.add_file(user, work_id, "one.txt", "1");
  // The folder was never listed, so an empty cache proves nothing: the lookup lists once, searches
  // again and only then gives up.
  EXPECT_THROW(work->get_cached_item(L"two.txt"), vfs::item_not_found_exception);
  EXPECT_EQ(emulator.request_count("folder/list.json"), 1);
  emulator.clear_requests();
  // That listing stored every row, so another name is now answered without a request.
  EXPECT_EQ(utf8(work->get_cached_item(L"one.txt")->get_name().get()), "one.txt");
  EXPECT_TRUE(emulator.requests().empty());
}

TEST_F(CloudFolder, LookupsByIdMatchTheSessionPart) {
  emulator.add_folder(user, work_id, "Reports");
  emulator.add_file(user, work_id, "Notes.txt", "n");
  auto items = work->get_cached_items();
  const std::string dir_id = items->front()->get_id(false).get();
  const std::string file_id = items->back()->get_id(true).get();
  // An id is made of kind, name, user id, an empty part and the session id, joined by colons.
  // get_id(false) fills in the session, get_id(true) leaves the last part empty.
  EXPECT_EQ(dir_id, "dir:Reports:" + user_id + "::" + session->get_session_id());
  EXPECT_EQ(file_id, "file:Notes.txt:" + user_id + "::");
  emulator.clear_requests();

  // Both forms are accepted here, the one with this session's id and the one with an empty session
  // part.
  EXPECT_EQ(utf8(work->get_item_by_id(dir_id, false)->get_name().get()), "Reports");
  EXPECT_EQ(utf8(work->get_item_by_id(file_id, false)->get_name().get()), "Notes.txt");
  EXPECT_TRUE(emulator.requests().empty());

  // Another session's id, and an id that does not split into five parts, are never found, and
  // the service is not asked.
  for (const std::string& id : {"dir:Reports:" + user_id + "::S0000000-1", std::string("file:a:b:c:d:e"),
                                std::string("file:Notes.txt")}) {
    SCOPED_TRACE(id);
    try {
      work->get_item_by_id(id, false);
      ADD_FAILURE() << "found";
    } catch (const vfs::item_not_found_exception& e) {
      EXPECT_EQ(std::string(e.what()), "File system error: item '" + id + "' not found in directory 'Work'");
    }
    EXPECT_TRUE(emulator.requests().empty());
  }

  // An id of this session for an item the cache lacks asks for the listing once.
  emulator.add_file(user, work_id, "Later.txt", "l");
  // Unlike a miss by name, a miss by id refreshes the whole listing and does not send an
  // item-by-name request.
  EXPECT_EQ(utf8(work->get_item_by_id("file:Later.txt:" + user_id + "::", false)->get_name().get()), "Later.txt");
  EXPECT_EQ(emulator.request_count("folder/list.json"), 1);
}

// A service that stamps its listings 0 or less leaves the folder unlisted after every refresh:
// each lookup still asks at most once.
TEST_F(CloudFolder, ListingsStampedZeroOrLessRefreshOncePerLookup) {
  emulator.add_file(user, work_id, "here.txt", "h");
  // The second pass runs on the rows left by the first, so it also shows that storing the same
  // listing again makes no duplicates.
  for (const char* stamp : {"0", "-5"}) {
    SCOPED_TRACE(stamp);
    session->set_answer_hook([stamp](int command, session::response_ptr answer) {
      return command == 20 ? with_value(answer, "DirUpdateTime", stamp) : answer;
    });
    // Each entry pairs a lookup with the number of listings it may cause. The folder still counts
    // as unlisted after its own refresh, so a lookup that checked that state again would ask a
    // second time.
    struct lookup {
      const char* what;
      std::function<void()> run;
      int listings;
    };
    const std::string id = "file:gone.txt:" + user_id + "::";
    const lookup lookups[] = {
        {"cached by name", [&] { work->get_cached_item(L"gone.txt"); }, 1},
        {"cached by id", [&] { work->get_cached_item_by_id(id); }, 1},
        {"by id", [&] { work->get_item_by_id(id, false); }, 1},
        {"by id, asking", [&] { work->get_item_by_id(id, true); }, 1},
        {"by name", [&] { work->get_item(L"gone.txt", false); }, 1},
    };
    for (const auto& l : lookups) {
      SCOPED_TRACE(l.what);
      emulator.clear_requests();
      EXPECT_THROW(l.run(), vfs::item_not_found_exception);
      EXPECT_EQ(emulator.request_count("folder/list.json"), l.listings);
    }
    // The rows of those answers were stored all the same.
    emulator.clear_requests();
    // A row that is found is enough, whatever the stamp says; only a miss looks at whether the
    // folder was listed.
    EXPECT_EQ(utf8(work->get_cached_item(L"here.txt")->get_name().get()), "here.txt");
    EXPECT_EQ(emulator.request_count("folder/list.json"), 0);
    EXPECT_EQ(work->get_cached_items()->size(), 1u);
    // The full listing does depend on the stamp, so get_cached_items asks again although the row
    // is there.
    EXPECT_EQ(emulator.request_count("folder/list.json"), 1);
  }
}

TEST_F(CloudFolder, TrashedFilesAreHiddenFromTheListingButFoundByName) {
  emulator.add_file(user, work_id, "kept.txt", "k");
  emulator.add_file(user, work_id, "binned.txt", "b");
  session->set_answer_hook([](int command, session::response_ptr answer) {
    if (command != 20) return answer;
    // Only binned.txt gets a trash date; the other entry is passed on as it came.
    return with_entries(answer, [](const transport::section_ptr& entry) {
      return entry->get_value("Name") == "binned.txt" ? entry_with(entry, "DateTrashed", "1700000100") : entry;
    });
  });
  EXPECT_EQ(names(*work->get_cached_items()), (std::vector<std::string>{"kept.txt"}));
  emulator.clear_requests();
  // The row is in the cache with its date. Leaving it out happens when the listing is built, not
  // when it is stored, so a lookup by name still reaches it.
  auto binned = work->get_cached_item(L"binned.txt");
  EXPECT_EQ(binned->get_deletion_time(), 1700000100);
  EXPECT_TRUE(emulator.requests().empty());
}

TEST_F(CloudFolder, PropertyChangesReachTheServiceAndTheCachedRow) {
  const std::string sub_id = emulator.add_folder(user, work_id, "Sub");
  // Lists the parent first, because the setters below are checked against the row that this
  // listing stores for Sub.
  work->get_cached_items();
  auto sub = boost::dynamic_pointer_cast<directory>(work->get_cached_item(L"Sub"));
  ASSERT_TRUE(sub);
  emulator.clear_requests();

  // One call must show in three places: the request sent, the emulator's item and the cached row.
  sub->set_description("quarterly");
  auto sent = requests_to("folder/foldersettings.json");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].args.at("folder_id"), sub_id);
  EXPECT_EQ(sent[0].args.at("folder_description"), "quarterly");
  EXPECT_EQ(emulator.item(user, sub_id)->description, "quarterly");
  EXPECT_EQ(cached_row(work_id, "Sub").description.get(), "quarterly");

  sub->set_access(3);
  sent = requests_to("folder/setaccess.json");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].args.at("folder_is_public"), "3");
  // The change covers the folder itself and is not passed down to its files.
  EXPECT_EQ(sent[0].args.at("with_child_files"), "false");
  EXPECT_EQ(sub->get_access(), 3);
  EXPECT_EQ(cached_row(work_id, "Sub").access.get(), 3);

  // The four expected strings stand for the bits 1, 2, 4 and 8, in the order of these fields.
  struct permission_case {
    int flags;
    const char* display;
    const char* subfolders;
    const char* download;
    const char* upload;
  };
  // 5 is 1 + 4, so display and download are on; 10 is 2 + 8, the other two. The last case adds bit
  // 16, which belongs to no permission.
  for (const auto& c : {permission_case{5, "1", "0", "1", "0"}, permission_case{10, "0", "1", "0", "1"},
                        permission_case{0, "0", "0", "0", "0"}, permission_case{15 | 16, "1", "1", "1", "1"}}) {
    SCOPED_TRACE(c.flags);
    emulator.clear_requests();
    sub->set_permissions(c.flags);
    sent = requests_to("folder/foldersettings.json");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args.at("folder_public_display"), c.display);
    EXPECT_EQ(sent[0].args.at("folder_display_subfolders"), c.subfolders);
    EXPECT_EQ(sent[0].args.at("folder_public_dnl"), c.download);
    EXPECT_EQ(sent[0].args.at("folder_public_upl"), c.upload);
    // Bits above 15 are dropped: 31 is read back as 15.
    EXPECT_EQ(sub->get_permissions(), c.flags & 15);
    const auto row = cached_row(work_id, "Sub");
    EXPECT_EQ(row.display_content.get(), (c.flags & 1) != 0);
    EXPECT_EQ(row.display_subfolders.get(), (c.flags & 2) != 0);
    EXPECT_EQ(row.enable_download.get(), (c.flags & 4) != 0);
    EXPECT_EQ(row.enable_upload.get(), (c.flags & 8) != 0);
  }
  // Reading the permissions back after setting them costs no information request.
  EXPECT_EQ(emulator.request_count("folder/info.json"), 0);

  emulator.clear_requests();
  // The access mode has a request of its own and is not taken from the row.
  EXPECT_EQ(sub->get_user_access_mode(), 1);
  EXPECT_EQ(emulator.request_count("folder/UserAccessMode.json"), 1);
}

TEST_F(CloudFolder, PermissionsAreWhatTheServiceAnswered) {
  work->get_description();  // no longer short: get_permissions answers the members
  // Command 35 is the settings change. The hook makes the service refuse two of the four
  // permissions, once as "False" and once as "0", and both spellings must count as off.
  session->set_answer_hook([](int command, session::response_ptr answer) {
    return command == 35 ? with_value(with_value(answer, "PublicUpload", "False"), "PublicContent", "0") : answer;
  });
  work->set_permissions(15);
  // 15 was asked for; without upload (8) and content display (1) the object must report 6 and not
  // its own request.
  EXPECT_EQ(work->get_permissions(), 2 | 4);
}

TEST_F(CloudFolder, FullInformationIsFetchedOnceAndStaysInTheCache) {
  const std::string sub_id = emulator.add_folder(user, work_id, "Sub");
  work->get_cached_items();
  // Sub now comes from a cached short row, which has the link but not yet the description or the
  // permissions.
  auto sub = boost::dynamic_pointer_cast<directory>(work->get_cached_item(L"Sub"));
  // The information answer carries the folder's own stamp, which must be newer than the
  // parent's listing for the cached row to take it.
  emulator.add_file(user, sub_id, "inside.txt", "i");
  emulator.clear_requests();
  // The short listing entry already carries the link: no request for it.
  EXPECT_FALSE(sub->get_link().get().empty());
  EXPECT_EQ(emulator.request_count("folder/info.json"), 0);

  // The first of these three questions fetches the information, and the other two are answered
  // from the same object, so the count stays at one.
  EXPECT_EQ(sub->get_description().get(), "");
  EXPECT_EQ(sub->get_permissions(), 15);
  EXPECT_EQ(sub->get_description().get(), "");
  EXPECT_EQ(emulator.request_count("folder/info.json"), 1);
  // The fetched values went into the row too, which no longer counts as short.
  EXPECT_FALSE(cached_row(work_id, "Sub").short_info.get());

  // A folder made later from the updated row knows it all.
  auto again = work->get_cached_item(L"Sub");
  // This is a second object, so its answers can only come from the row and not from what the first
  // one remembers.
  again->get_description();
  boost::dynamic_pointer_cast<directory>(again)->get_permissions();
  EXPECT_EQ(emulator.request_count("folder/info.json"), 1);

  // A short entry without a link fetches it.
  auto bare = folder(work_id, "Work");
  emulator.clear_requests();
  EXPECT_FALSE(bare->get_link().get().empty());
  EXPECT_EQ(emulator.request_count("folder/info.json"), 1);
  // The link is kept after the fetch, and asking again sends nothing.
  bare->get_link();
  EXPECT_EQ(emulator.request_count("folder/info.json"), 1);
}

TEST_F(CloudFolder, RenameKeepsTheNameTheServiceAnswered) {
  emulator.add_folder(user, work_id, "Old");
  work->get_cached_items();
  auto old = boost::dynamic_pointer_cast<directory>(work->get_cached_item(L"Old"));
  // Command 24 is the rename. The answered name differs from the one sent and contains a slash, so
  // the checks below can tell the two names apart.
  session->set_answer_hook([](int command, session::response_ptr answer) {
    return command == 24 ? with_value(answer, "Name", "Answered/Name") : answer;
  });
  // Only the last component of the path is sent; drive and folder are dropped.
  old->set_name(win::path(L"X:\\somewhere\\New"));
  auto sent = requests_to("folder/rename.json");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].args.at("folder_name"), "New");
  // A slash cannot stand in a local name, so the object shows a backslash in its place. The cached
  // row keeps the service's spelling and is found under that.
  EXPECT_EQ(old->get_name().get(), L"Answered\\Name");
  EXPECT_EQ(cached_row(work_id, "Answered/Name").id.get(), old->get_server_id());
  EXPECT_EQ(old->get_id(true).get(), "dir:Answered\\Name:" + user_id + "::");
}

TEST_F(CloudFolder, RestorePutsTheFolderBackUnderAListedParent) {
  const std::string sub_id = emulator.add_folder(user, work_id, "Sub");
  work->get_cached_items();
  auto sub = boost::dynamic_pointer_cast<directory>(work->get_cached_item(L"Sub"));
  // Command 25 is sent straight through the session, so the cache does not learn of it until the
  // refresh, which then removes the row.
  session->request(25, sub->make_request_args(""), false);  // to the trash
  EXPECT_TRUE(work->refresh());
  EXPECT_THROW(work->get_cached_item(L"Sub"), vfs::item_not_found_exception);

  emulator.clear_requests();
  sub->restore();
  EXPECT_EQ(emulator.request_count("folder/restore.json"), 1);
  EXPECT_FALSE(emulator.item(user, sub_id)->trashed);
  // restore has put the row back itself, so the lookup succeeds without a new listing.
  EXPECT_EQ(boost::dynamic_pointer_cast<directory>(work->get_cached_item(L"Sub"))->get_server_id(), sub_id);
  EXPECT_EQ(emulator.request_count("folder/list.json"), 0);

  // A parent never listed in this session gets nothing stored.
  const std::string inner_parent = emulator.add_folder(user, work_id, "Parent");
  const std::string inner_id = emulator.add_folder(user, inner_parent, "Inner");
  // Built by the fixture's helper because Parent is never listed here and the cache has no row for
  // Inner.
  auto inner = folder(inner_id, "Inner");
  session->request(25, inner->make_request_args(""), false);
  inner->restore();
  auto holder = session->get_directory_cache_storage(true);
  // Restoring must neither mark the parent as listed nor leave a single row under it, where it
  // could be taken for part of a listing.
  EXPECT_FALSE(holder->is_directory_synced(inner_parent));
  EXPECT_THROW(holder->find_directory(user_id, inner_parent,
                                      vdb::sqlite::make_field_name_node<dirs_row, dirs_row::field_name>(),
                                      vdb::sqlite::make_value(std::string("Inner"))),
               vfs::item_not_found_exception);
}

TEST_F(CloudFolder, ItemAnswersOfTheBase) {
  dirs_row row;
  // Only id and name are set, so the answers below must manage without the other fields of the
  // row.
  row.id.set("77");
  row.name.set("a/b");
  auto odd = boost::make_shared<directory>(session, row);
  // The name is converted once for display, and the ids are built from the converted form.
  EXPECT_EQ(odd->get_name().get(), L"a\\b");
  EXPECT_EQ(odd->get_id(true).get(), "dir:a\\b:" + user_id + "::");
  EXPECT_EQ(odd->get_id(false).get(), "dir:a\\b:" + user_id + "::" + session->get_session_id());
  EXPECT_EQ(odd->get_type(), vfs::item::type_directory);
  EXPECT_EQ(odd->get_attributes(), vfs::item::attribute_directory);
  EXPECT_FALSE(odd->is_empty());
  EXPECT_FALSE(odd->is_virtual());
  EXPECT_EQ(odd->get_directory_type(), 0);
  EXPECT_TRUE(odd->is_short_listing());
  EXPECT_EQ(odd->get_list_command(), 20);
  try {
    odd->get_thumbnail();
    ADD_FAILURE();
  } catch (const vfs::not_implemented_exception& e) {
    EXPECT_STREQ(e.what(), "function get_thumbnail() for directories is not implemented.");
  }
  try {
    odd->set_attributes(1);
    ADD_FAILURE();
  } catch (const vfs::not_implemented_exception& e) {
    EXPECT_STREQ(e.what(), "directory_base::set_attributes(): Operation not implemented");
  }
  // The prefix goes on the folder's own id only, which lets one request name two folders;
  // access_folder_id keeps its plain name.
  const auto args = odd->make_request_args("dst_");
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args.front()->name, "dst_folder_id");
  EXPECT_EQ(args.front()->value, "77");
  EXPECT_FALSE(args.front()->flag);
  EXPECT_EQ(args.front()->kind, transport::request_arg::kind_text);
  EXPECT_EQ(args.back()->name, "access_folder_id");
  EXPECT_EQ(args.back()->value, "0");
  EXPECT_TRUE(args.back()->flag);
  EXPECT_EQ(args.back()->kind, transport::request_arg::kind_number);
  // The same object changes its answer with the session, so versioning is looked up at each call
  // and not remembered.
  session->set_versioning(true);
  EXPECT_TRUE(odd->is_versioning_supported());
  session->set_versioning(false);
  EXPECT_FALSE(odd->is_versioning_supported());
  // Everything above was answered from the row and the session, without a request.
  EXPECT_TRUE(emulator.requests().empty());
}

TEST_F(CloudFolder, GetLastRequestTimeIsTheStampOfTheParentListing) {
  emulator.add_folder(user, work_id, "Sub");
  // Nothing has listed the root that holds Work, so there is no stamp to give.
  EXPECT_EQ(work->get_last_request_time(), 0);
  work->get_cached_items();
  auto sub = boost::dynamic_pointer_cast<directory>(work->get_cached_item(L"Sub"));
  const long long stamp = session->get_directory_cache_storage(true)->get_last_dir_sync(work_id);
  EXPECT_GT(stamp, 0);
  // The stamp belongs to the listing of Work, in which Sub appeared; Sub itself has not been
  // listed.
  EXPECT_EQ(sub->get_last_request_time(), stamp);
}

}  // namespace
