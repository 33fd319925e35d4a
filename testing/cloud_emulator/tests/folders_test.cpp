// Folder listing with change stamps, item lookups, create, rename, trash, restore and removal.
#include "testing/cloud_emulator/tests/wire.h"

namespace qm_testing::wire {
namespace {

// Sends requests to the emulated cloud service and checks both the answers and the state left
// behind. Tests put accounts, folders and files directly into `emulator`, act on them through the
// client `c`, then compare the parsed answer with what `emulator` reports. Ids returned while
// seeding go into the requests, and the session and user come from the base fixture. Change stamps
// taken from one answer are compared with later ones or sent back, so the order of requests inside
// a test matters. The helpers return raw results where refusals are checked as well, which lets a
// caller look at the status before parsing.
class emulator_folders_test : public emulator_fixture {
 protected:
  // folder/list.json as the client sends it: session and folder id as segments, the rest flagged.
  result list(const std::string& folder, const std::string& last_request_time) {
    // The stamp is passed as text, so a caller can send "0" to get the full listing or hand back
    // the `DirUpdateTime` of an earlier answer to ask whether anything changed.
    return c.get("folder/list.json/" + session + "/" + folder + "?" +
                 query({{"access_folder_id", "0"},
                        {"last_request_time", last_request_time},
                        {"encryption_supported", "1"}}));
  }
  // Keeps the order of the entries, so comparing the result with a vector checks the sequence as
  // well as the names. `get_value` throws for a value that is not there, so an entry without a
  // name fails the test instead of adding an empty string.
  std::vector<std::string> names(const vfs_quillmere::transport::section_ptr& section) {
    std::vector<std::string> out;
    for (const auto& entry : section->get_sections()) out.push_back(entry->get_value("Name"));
    return out;
  }
  // The parent goes out twice, as `folder_id` and as `folder_sub_parent`. The description is
  // derived from the name, "Child" giving "about Child", so a test can tell that this field
  // reached the stored folder too.
  result create_folder(const std::string& parent, const std::string& name) {
    return c.post("folder.json", {{"session_id", session},
                                  {"folder_id", parent},
                                  {"access_folder_id", "0"},
                                  {"folder_sub_parent", parent},
                                  {"folder_public_upl", "1"},
                                  {"folder_public_display", "1"},
                                  {"folder_public_dnl", "1"},
                                  {"folder_name", name},
                                  {"folder_description", "about " + name}});
  }
  // `offset` counts items to skip, not pages: with a page size of 2, offset 4 answers the fifth
  // item. `last` takes the same role as the stamp in `list`, and the tests pass 0 to get entries.
  result trash_list(int offset, std::int64_t last) {
    return c.get("folder/trashlist.json/" + session + "?" +
                 query({{"last_request_time", std::to_string(last)}, {"offset", std::to_string(offset)}}));
  }

  // GoogleTest builds a new fixture object for each test, so each one has its own client. The
  // initializer runs right after the base class is constructed and before `SetUp`, so the
  // emulator's address has to be known by then.
  client c{emulator.base_address()};
};

TEST_F(emulator_folders_test, ListingAnswersEntriesAndChangeStamps) {
  const std::string docs = emulator.add_folder(user, "0", "Docs");
  // "b.txt" is added before "a.txt" on purpose: the listing is expected in this order, which a
  // listing sorted by name would not give.
  emulator.add_file(user, "0", "b.txt", "bee");
  emulator.add_file(user, "0", "a.txt", "a");

  result r = list("0", "0");
  // Stops the test at a refused request, since everything below reads from the parsed answer. The
  // body is printed on failure because it holds the service's message.
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = parse(r);
  // This stamp is what a client would cache together with the listing. It is sent back twice
  // below, once with nothing changed and once after a folder was created.
  const std::int64_t stamp = get_response_int64(*answer, "DirUpdateTime");
  EXPECT_EQ(get_response_int(*answer, "ResponseType"), 1);
  auto folders = answer->get_section("Folders");
  auto files = answer->get_section("Files");
  EXPECT_EQ(names(folders), std::vector<std::string>{"Docs"});
  EXPECT_EQ(names(files), (std::vector<std::string>{"b.txt", "a.txt"}));
  for (const auto& entry : folders->get_sections()) expect_folder_entry(*entry);
  for (const auto& entry : files->get_sections()) expect_file_entry(*entry);
  EXPECT_EQ(folders->get_sections().front()->get_value("FolderID"), docs);
  // The first file is "b.txt", whose content "bee" is 3 bytes long.
  EXPECT_EQ(get_response_int64(*files->get_sections().front(), "Size"), 3);

  // Unchanged since the stamp the client holds: no entries, and it keeps its cached listing.
  auto same = parse(list("0", std::to_string(stamp)));
  // Type 0 goes with an unchanged folder, type 1 with a full listing. The stamp has to stay equal
  // here, or the client's cached copy would seem outdated although nothing happened.
  EXPECT_EQ(get_response_int(*same, "ResponseType"), 0);
  EXPECT_EQ(get_response_int64(*same, "DirUpdateTime"), stamp);
  EXPECT_TRUE(same->get_section("Files")->get_sections().empty());

  // Any change gives a newer stamp and a full listing again, also while the clock stands still.
  ASSERT_EQ(create_folder("0", "New").status, 200);
  auto changed = parse(list("0", std::to_string(stamp)));
  EXPECT_EQ(get_response_int(*changed, "ResponseType"), 1);
  // The new stamp must be strictly greater. With an equal one, a client holding the old stamp
  // would be told that nothing changed and would never see "New".
  EXPECT_GT(get_response_int64(*changed, "DirUpdateTime"), stamp);
  EXPECT_EQ(names(changed->get_section("Folders")), (std::vector<std::string>{"Docs", "New"}));
}

TEST_F(emulator_folders_test, ListingRefusesWhatIsNoFolderOfTheUser) {
  // A file's id serves as the first bad folder id: it exists and belongs to the user, but it is
  // not a folder.
  const std::string file = emulator.add_file(user, "0", "f.txt", "x");
  account_settings other;
  other.user_name = "eve@example.com";
  other.password = "pw";
  emulator.add_account(other);
  const std::string foreign = emulator.add_folder("eve@example.com", "0", "Private");
  // The three cases are an id of the wrong kind, a folder of another account and an id that does
  // not exist. They get the same status and message, so the answer does not tell that the foreign
  // folder exists.
  for (const std::string& id : {file, foreign, std::string("999999")}) {
    result r = list(id, "0");
    EXPECT_EQ(r.status, 404) << id;
    EXPECT_TRUE(r.flagged_failure());
    EXPECT_EQ(parse(r)->get_section("error")->get_value("message"), "Folder not found");
  }
  // Without a session nothing is listed.
  EXPECT_EQ(c.get("folder/list.json/nosession/0").status, 401);
}

TEST_F(emulator_folders_test, CreateFolderAnswersTheNewFolder) {
  const std::string parent = emulator.add_folder(user, "0", "Parent");
  result r = create_folder(parent, "Child");
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = parse(r);
  expect_folder_entry(*answer);
  // Only the presence of a readable stamp is checked, because reading it would throw otherwise.
  // Its value is not compared with anything here.
  EXPECT_NO_THROW(get_response_int64(*answer, "DirUpdateTime"));
  EXPECT_EQ(answer->get_value("Name"), "Child");
  auto stored = emulator.find(user, "Parent/Child");
  // `stored` is dereferenced below, so the test has to end here if the path leads to nothing.
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->id, answer->get_value("FolderID"));
  EXPECT_EQ(stored->parent_id, parent);
  EXPECT_EQ(stored->description, "about Child");

  // Names are unique per folder, ignoring the case of ASCII letters; some names are no names.
  const std::vector<std::pair<std::string, long>> cases = {
      {"child", 409}, {"CHILD", 409}, {"", 400}, {"a/b", 400}, {"..", 400}, {"Child 2", 200}};
  // The cases run in order against the same parent, which already holds "Child" from the request
  // above. A taken name gives 409 and an unusable one 400, while "Child 2" really is created.
  for (const auto& [name, status] : cases) EXPECT_EQ(create_folder(parent, name).status, status) << name;
  // The name is fine here, but the parent does not exist, so the answer is 404 and not 400.
  EXPECT_EQ(create_folder("424242", "x").status, 404);
}

TEST_F(emulator_folders_test, ItemByNameAndById) {
  const std::string docs = emulator.add_folder(user, "0", "Docs");
  const std::string file = emulator.add_file(user, docs, "Report.txt", "r");
  const std::string sub = emulator.add_folder(user, docs, "Sub");
  // Searches directly inside `docs`. The answer is built like a listing, with a section for
  // folders and one for files, so a hit is found in the section of its kind.
  auto by_name = [&](const std::string& name) {
    return parse(c.get("folder/itembyname.json/" + session + "/" + docs + "?" +
                       query({{"access_folder_id", "0"}, {"encryption_supported", "1"}, {"name", name}})));
  };
  // The stored name is "Report.txt". Finding it as "report.TXT" shows that the lookup ignores
  // case, in line with the rule that names differing only in case cannot stand side by side.
  auto found_file = by_name("report.TXT");
  ASSERT_EQ(found_file->get_section("Files")->get_sections().size(), 1u);
  expect_file_entry(*found_file->get_section("Files")->get_sections().front());
  EXPECT_EQ(found_file->get_section("Files")->get_sections().front()->get_value("FileId"), file);
  auto found_folder = by_name("Sub");
  ASSERT_EQ(found_folder->get_section("Folders")->get_sections().size(), 1u);
  EXPECT_EQ(found_folder->get_section("Folders")->get_sections().front()->get_value("FolderID"), sub);
  // A name that matches nothing still gives an answer that can be parsed, with both sections
  // present and empty.
  auto none = by_name("missing name");
  EXPECT_TRUE(none->get_section("Files")->get_sections().empty());
  EXPECT_TRUE(none->get_section("Folders")->get_sections().empty());

  auto folder_info = parse(c.get("folder/info.json/" + session + "/" + docs));
  expect_folder_entry(*folder_info);
  EXPECT_EQ(folder_info->get_value("Name"), "Docs");
  EXPECT_NO_THROW(get_response_int64(*folder_info, "DirUpdateTime"));
  // file/info.json gets the session flagged, in the query.
  auto file_info = parse(c.get("file/info.json/" + file + "?" + query({{"session_id", session}, {"access_folder_id", "0"}})));
  expect_file_entry(*file_info);
  EXPECT_EQ(file_info->get_value("FileHash"), emulator.item(user, file)->hash);
  // `sub` is a valid id, but of a folder. The file request must not answer for it, so the kind of
  // the item counts as well as its id.
  EXPECT_EQ(c.get("file/info.json/" + sub + "?session_id=" + session).status, 404);
}

TEST_F(emulator_folders_test, RenameFoldersAndFiles) {
  const std::string docs = emulator.add_folder(user, "0", "Docs");
  const std::string file = emulator.add_file(user, "0", "old.txt", "o");
  // Nothing is done to this file itself. It only occupies a name, so that a later rename can run
  // into it.
  emulator.add_file(user, "0", "taken.txt", "t");
  auto folder = c.post("folder/rename.json",
                       {{"session_id", session}, {"folder_id", docs}, {"access_folder_id", "0"}, {"folder_name", "Papers"}});
  ASSERT_EQ(folder.status, 200);
  expect_folder_entry(*parse(folder));
  EXPECT_EQ(parse(folder)->get_value("Name"), "Papers");
  // Looks the folder up by its new path, which shows that the rename was stored and not merely
  // echoed in the answer.
  EXPECT_TRUE(emulator.find(user, "Papers"));

  auto renamed = c.post("file/rename.json",
                        {{"session_id", session}, {"file_id", file}, {"access_folder_id", "0"}, {"new_file_name", "new.txt"}});
  ASSERT_EQ(renamed.status, 200);
  expect_file_entry(*parse(renamed));
  EXPECT_NO_THROW(get_response_int64(*parse(renamed), "DirUpdateTime"));
  EXPECT_EQ(emulator.item(user, file)->name, "new.txt");
  // Changing only the case of the own name is allowed; taking a sibling's name is not.
  EXPECT_EQ(c.post("file/rename.json", {{"session_id", session}, {"file_id", file}, {"new_file_name", "NEW.txt"}}).status,
            200);
  // "Taken.TXT" differs from the sibling "taken.txt" only in case, and that is enough for a
  // conflict. The rename just before also changed only the case, but there the name belonged to
  // the file itself.
  EXPECT_EQ(c.post("file/rename.json", {{"session_id", session}, {"file_id", file}, {"new_file_name", "Taken.TXT"}}).status,
            409);
  // The root, id "0", exists but cannot be renamed, so it gets 403 where an unknown folder would
  // get 404.
  EXPECT_EQ(c.post("folder/rename.json", {{"session_id", session}, {"folder_id", "0"}, {"folder_name", "x"}}).status, 403);
}

TEST_F(emulator_folders_test, TrashRestoreAndRemove) {
  const std::string docs = emulator.add_folder(user, "0", "Docs");
  const std::string inner = emulator.add_file(user, docs, "inner.txt", "i");
  const std::string file = emulator.add_file(user, "0", "loose.txt", "l");

  auto trashed = c.post("folder/trash.json", {{"session_id", session}, {"folder_id", docs}, {"access_folder_id", "0"}});
  ASSERT_EQ(trashed.status, 200);
  // Stamp after the first of two trash requests. The file trashed next has to move the trash's
  // stamp beyond it, which is checked once the trash is listed.
  const std::int64_t t1 = get_response_int64(*parse(trashed), "DirUpdateTime");
  ASSERT_EQ(c.post("file/trash.json", {{"session_id", session}, {"file_id", file}, {"access_folder_id", "0"}}).status, 200);
  // Trashed items no longer count as children of the folder they were in, although `item` still
  // finds them by id.
  EXPECT_TRUE(emulator.children(user, "0").empty());
  // Trashing the file a second time gives 404: for this request an item in the trash is no longer
  // there.
  EXPECT_EQ(c.post("file/trash.json", {{"session_id", session}, {"file_id", file}}).status, 404);

  // The trash lists the trashed items, not what lies inside a trashed folder.
  auto listing = parse(trash_list(0, 0));
  const std::int64_t trash_time = get_response_int64(*listing, "DirUpdateTime");
  EXPECT_GT(trash_time, t1);
  ASSERT_EQ(listing->get_section("Folders")->get_sections().size(), 1u);
  ASSERT_EQ(listing->get_section("Files")->get_sections().size(), 1u);
  auto folder_entry = listing->get_section("Folders")->get_sections().front();
  auto file_entry = listing->get_section("Files")->get_sections().front();
  // `get_value` throws for an absent key, so these loops check that the fields are present without
  // fixing their values. Folder and file entries carry different sets of keys, hence the two
  // lists.
  for (const char* key : {"FolderID", "Name", "DateCreated", "DateModified", "DateTrashed", "Shared", "Access"})
    EXPECT_NO_THROW(folder_entry->get_value(key)) << key;
  for (const char* key : {"FileId", "Name", "GroupID", "Size", "Link", "DateModified", "DateTrashed", "Access"})
    EXPECT_NO_THROW(file_entry->get_value(key)) << key;
  EXPECT_GT(get_response_int64(*file_entry, "DateTrashed"), 0);
  // With `count_only` the answer holds numbers in place of entries. "inner.txt" is not counted,
  // since it went into the trash only as part of "Docs": one file, "loose.txt", and one folder.
  auto counts = parse(c.get("folder/trashlist.json/" + session + "?count_only=1"));
  EXPECT_EQ(get_response_int(*counts, "FilesCount"), 1);
  EXPECT_EQ(get_response_int(*counts, "FoldersCount"), 1);

  // A trashed folder can still be listed, and tells where it came from.
  EXPECT_EQ(names(parse(list(docs, "0"))->get_section("Files")), std::vector<std::string>{"inner.txt"});
  EXPECT_EQ(parse(c.get("folder/path.json/" + session + "/" + docs))->get_value("Path"), "Docs");

  auto restored = c.post("folder/restore.json", {{"session_id", session}, {"folder_id", docs}, {"access_folder_id", "0"}});
  ASSERT_EQ(restored.status, 200) << restored.body;
  auto restored_answer = parse(restored);
  expect_folder_entry(*restored_answer);
  EXPECT_EQ(restored_answer->get_value("ParentID"), "0");
  // The root's stamp after the restore is compared with the trash's stamp from before. This works
  // because stamps keep growing across folders and are not counted separately for each.
  EXPECT_GT(get_response_int64(*restored_answer, "DirUpdateTime"), trash_time);
  // The file inside was never restored by a request of its own. It comes back with its folder,
  // under the same id and with its content.
  EXPECT_EQ(emulator.content(user, inner), "i");
  // The folder is live again, so a second restore is refused with 400: the item is there, but not
  // in the trash.
  EXPECT_EQ(c.post("folder/restore.json", {{"session_id", session}, {"folder_id", docs}}).status, 400);

  // Removal for good, from the trash and from a live folder.
  EXPECT_EQ(c.del("file.json/" + session + "/" + file + "?access_folder_id=0").status, 200);
  EXPECT_FALSE(emulator.item(user, file));
  // "Docs" is live at this point, having been restored above. Removing it takes "inner.txt" along
  // and skips the trash, which therefore ends up empty.
  EXPECT_EQ(c.post("folder/remove.json", {{"session_id", session}, {"folder_id", docs}}).status, 200);
  EXPECT_FALSE(emulator.item(user, docs));
  EXPECT_FALSE(emulator.item(user, inner));
  EXPECT_TRUE(emulator.trash(user).empty());
}

TEST_F(emulator_folders_test, RestoreWhereTheFolderIsGoneOrTheNameTaken) {
  const std::string docs = emulator.add_folder(user, "0", "Docs");
  const std::string file = emulator.add_file(user, docs, "a.txt", "1");
  // The order matters: the file goes into the trash on its own before its folder is removed.
  // Trashed separately, it survives the removal, whereas a file still inside would be deleted with
  // the folder.
  ASSERT_EQ(c.post("file/trash.json", {{"session_id", session}, {"file_id", file}}).status, 200);
  ASSERT_EQ(c.post("folder/remove.json", {{"session_id", session}, {"folder_id", docs}}).status, 200);
  // Its folder is gone: the file comes back to the root.
  auto restored = parse(c.post("file/restore.json", {{"session_id", session}, {"file_id", file}}));
  EXPECT_EQ(restored->get_value("ParentID"), "0");
  expect_file_entry(*restored);

  ASSERT_EQ(c.post("file/trash.json", {{"session_id", session}, {"file_id", file}}).status, 200);
  // Occupies the name in the root while "a.txt" lies in the trash. The names differ only in case,
  // so restoring the file now gives a conflict.
  emulator.add_file(user, "0", "A.TXT", "2");
  EXPECT_EQ(c.post("file/restore.json", {{"session_id", session}, {"file_id", file}}).status, 409);
  // The refused restore must leave the file in the trash, neither lost nor half restored.
  EXPECT_TRUE(emulator.item(user, file)->trashed);

  // Its folder is gone: file information still answers, with the trash's stamp.
  ASSERT_EQ(c.post("file/trash.json", {{"session_id", session}, {"file_id", emulator.find(user, "A.TXT")->id}}).status,
            200);
  // Builds the same situation again with a new folder and file: trash the file first, then remove
  // its folder. This time the file is not restored but asked about while its parent no longer
  // exists.
  const std::string lost = emulator.add_folder(user, "0", "Lost");
  const std::string orphan = emulator.add_file(user, lost, "orphan.txt", "o");
  ASSERT_EQ(c.post("file/trash.json", {{"session_id", session}, {"file_id", orphan}}).status, 200);
  ASSERT_EQ(c.post("folder/remove.json", {{"session_id", session}, {"folder_id", lost}}).status, 200);
  result info = c.get("file/info.json/" + orphan + "?session_id=" + session);
  ASSERT_EQ(info.status, 200) << info.body;
  EXPECT_NO_THROW(get_response_int64(*parse(info), "DirUpdateTime"));
}

TEST_F(emulator_folders_test, TrashPagesAndEmptying) {
  // A small page lets five items cover full pages, a partly filled last one and an empty one.
  emulator.set_trash_page_size(2);
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    // Even numbers become folders and odd ones files: items 0, 2 and 4 against 1 and 3. Paging
    // therefore has to run across both kinds.
    const bool folder = i % 2 == 0;
    const std::string name = "item" + std::to_string(i);
    ids.push_back(folder ? emulator.add_folder(user, "0", name) : emulator.add_file(user, "0", name, name));
    const char* path = folder ? "folder/trash.json" : "file/trash.json";
    // Each item is trashed before the next is created, so the trash holds five separate entries.
    // Both the path and the name of the id field depend on the kind of item.
    ASSERT_EQ(c.post(path, {{"session_id", session}, {folder ? "folder_id" : "file_id", ids.back()}}).status, 200);
  }
  // Pages of 2, 2, 1 and 0 items at offsets 0, 2, 4 and 5, all with the same trash stamp.
  std::vector<std::string> seen;
  // -1 marks that no page has been read yet, so the first page only sets the value and the later
  // ones are compared with it. A stamp that moved between pages would mean that the trash changed
  // while being read.
  std::int64_t stamp = -1;
  for (int offset : {0, 2, 4, 5}) {
    auto page = parse(trash_list(offset, 0));
    std::int64_t t = get_response_int64(*page, "DirUpdateTime");
    if (stamp >= 0) {
      EXPECT_EQ(t, stamp);
    }
    stamp = t;
    std::size_t count = 0;
    // The page size limits folders and files together, so the entries of both sections are added
    // up before the count is compared.
    for (const char* section : {"Folders", "Files"}) {
      for (const auto& entry : page->get_section(section)->get_sections()) {
        seen.push_back(entry->get_value("Name"));
        ++count;
      }
    }
    // Offset 4 leaves one of the five items. Offset 5 is exactly the end, where an empty page is
    // expected and not an error, so a client can read on until nothing comes back.
    EXPECT_EQ(count, offset == 4 ? 1u : offset == 5 ? 0u : 2u) << offset;
  }
  EXPECT_EQ(seen.size(), 5u);
  // The pages arrive split into folders and files, so the names are sorted before the first and
  // last are checked.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen.front(), "item0");
  EXPECT_EQ(seen.back(), "item4");

  auto emptied = c.del("folder/trash.json/" + session);
  ASSERT_EQ(emptied.status, 200);
  EXPECT_GT(get_response_int64(*parse(emptied), "DirUpdateTime"), stamp);
  EXPECT_TRUE(emulator.trash(user).empty());
  auto counts = parse(c.get("folder/trashlist.json/" + session + "?count_only=1"));
  // Counts cannot be negative, so a sum of 0 means that both are 0.
  EXPECT_EQ(get_response_int(*counts, "FilesCount") + get_response_int(*counts, "FoldersCount"), 0);
}

TEST_F(emulator_folders_test, FolderAndFileProperties) {
  const std::string docs = emulator.add_folder(user, "0", "Docs");
  const std::string file = emulator.add_file(user, docs, "f.txt", "f");
  // Stamp of the root's listing before any change. The root is the folder whose listing contains
  // the row of "Docs", so a change to that row has to be newer than this.
  const std::int64_t listed = get_response_int64(*parse(list("0", "0")), "DirUpdateTime");

  auto described = c.put("folder/foldersettings.json", {{"session_id", session}, {"folder_id", docs},
                                                         {"access_folder_id", "0"}, {"folder_description", "papers"}});
  ASSERT_EQ(described.status, 200) << described.body;
  expect_folder_entry(*parse(described));
  EXPECT_EQ(parse(described)->get_value("Description"), "papers");
  // The answer's stamp is newer than the listing that holds the folder's row.
  EXPECT_GT(get_response_int64(*parse(described), "DirUpdateTime"), listed);

  // This request sends only the public flags and no description. "papers", set by the request
  // before, must still be there afterwards: fields that are not sent stay as they are.
  auto permissions = parse(c.put("folder/foldersettings.json",
                                 {{"session_id", session}, {"folder_id", docs}, {"folder_public_display", "1"},
                                  {"folder_display_subfolders", "0"}, {"folder_public_dnl", "1"},
                                  {"folder_public_upl", "0"}}));
  EXPECT_TRUE(as_bool(*permissions, "PublicContent"));
  EXPECT_FALSE(as_bool(*permissions, "DisplaySubfolders"));
  EXPECT_TRUE(as_bool(*permissions, "PublicDownload"));
  EXPECT_FALSE(as_bool(*permissions, "PublicUpload"));
  EXPECT_EQ(permissions->get_value("Description"), "papers");

  // Sets the folder's access to 2 each time. Only `with_child_files` varies, which decides whether
  // the files inside get the same value.
  auto access = [&](const char* with_children) {
    return parse(c.post("folder/setaccess.json", {{"session_id", session}, {"folder_id", docs},
                                                  {"folder_is_public", "2"}, {"with_child_files", with_children}}));
  };
  // Asks the service anew on each call, so the checks before and after the second access change
  // both see the current state of the file.
  auto file_info = [&] { return parse(c.get("file/info.json/" + file + "?session_id=" + session)); };
  EXPECT_EQ(get_response_int(*access("false"), "Access"), 2);
  // Without the children, the folder has the new access while the file inside keeps 0. Only the
  // call with "true" brings the file to 2.
  EXPECT_EQ(get_response_int(*file_info(), "Access"), 0);
  access("true");
  EXPECT_EQ(get_response_int(*file_info(), "Access"), 2);

  auto file_described = parse(c.put("file/filesettings.json",
                                    {{"session_id", session}, {"file_id", file}, {"file_description", "a note"}}));
  expect_file_entry(*file_described);
  EXPECT_EQ(file_described->get_value("Description"), "a note");
  result protect = c.put("file/filesettings.json", {{"session_id", session}, {"file_id", file}, {"share_user_id", ""},
                                                    {"share_folder_id", ""}, {"file_password", "s3cret"}});
  ASSERT_EQ(protect.status, 200);
  // A value that is not empty tells the client that a password is set. The next check makes sure
  // that the password itself appears nowhere in the answer.
  EXPECT_FALSE(parse(protect)->get_value("Password").empty());
  EXPECT_EQ(protect.body.find("s3cret"), std::string::npos);  // never answered
  // A password that is sent but empty removes the protection, unlike a field that is left out.
  EXPECT_EQ(parse(c.put("file/filesettings.json", {{"session_id", session}, {"file_id", file}, {"file_password", ""}}))
                ->get_value("Password"),
            "");
  EXPECT_EQ(get_response_int(*parse(c.post("file/access.json", {{"session_id", session}, {"file_id", file},
                                                                 {"file_ispublic", "1"}})),
                             "Access"),
            1);

  EXPECT_EQ(get_response_int(*parse(c.get("folder/UserAccessMode.json/" + session + "/" + docs)), "UserAccessMode"), 1);
  EXPECT_EQ(get_response_int(*parse(c.post("get_file_user_access_mode", {{"session_id", session}, {"file_id", file}})),
                             "UserAccessMode"),
            1);
  // "x" is not a number, so the request is refused with 400 and not read as some default access.
  EXPECT_EQ(c.post("file/access.json", {{"session_id", session}, {"file_id", file}, {"file_ispublic", "x"}}).status, 400);
}

TEST_F(emulator_folders_test, MoveAndCopyFolders) {
  const std::string a = emulator.add_folder(user, "0", "A");
  const std::string b = emulator.add_folder(user, "0", "B");
  const std::string sub = emulator.add_folder(user, a, "Sub");
  const std::string inner = emulator.add_file(user, sub, "in.txt", "inner");
  // A null `recursive` leaves the field out altogether, as the moves do. Copies state it, since it
  // decides whether the folder's content comes along.
  auto move_copy = [&](const std::string& folder, const std::string& dst, const char* move, const char* recursive) {
    // `access_folder_id` appears twice, once after the folder and once after the destination. The
    // fields must therefore stay a list of pairs: a map would drop one of the two.
    fields f = {{"session_id", session}, {"folder_id", folder}, {"access_folder_id", "0"},
                {"dst_folder_id", dst},  {"access_folder_id", "0"}, {"move", move}};
    if (recursive) f.emplace_back("copy_recursive", recursive);
    return c.post("folder/move_copy.json", f);
  };

  result moved = move_copy(sub, b, "true", nullptr);
  ASSERT_EQ(moved.status, 200) << moved.body;
  auto answer = parse(moved);
  expect_folder_entry(*answer);
  EXPECT_EQ(answer->get_value("FolderID"), sub);
  // A move changes two folders, so the answer carries a stamp for the source next to the usual
  // one. A copy leaves the source as it was, and the check on `deep` below expects this value to
  // be absent.
  EXPECT_NO_THROW(get_response_int64(*answer, "DirUpdateTimeSrc"));
  EXPECT_NO_THROW(get_response_int64(*answer, "DirUpdateTime"));
  EXPECT_TRUE(emulator.find(user, "B/Sub/in.txt"));
  EXPECT_FALSE(emulator.find(user, "A/Sub"));

  // This relies on the move above: "Sub" now lies in "B", so moving "B" into it would cut both off
  // from the root in a circle.
  EXPECT_EQ(move_copy(b, sub, "true", nullptr).status, 400);  // into its own subfolder
  EXPECT_EQ(move_copy(b, b, "true", nullptr).status, 400);
  EXPECT_EQ(move_copy("0", a, "true", nullptr).status, 403);

  // The name is free in "A" because "Sub" was moved out of it before. The copy gets an id of its
  // own, and so does each copied item checked below, so that source and copy can change
  // independently.
  result deep = move_copy(sub, a, "false", "true");
  ASSERT_EQ(deep.status, 200) << deep.body;
  const std::string copy = parse(deep)->get_value("FolderID");
  EXPECT_NE(copy, sub);
  EXPECT_THROW(parse(deep)->get_value("DirUpdateTimeSrc"), vfs_quillmere::transport::item_not_found_exception);
  auto copied_file = emulator.find(user, "A/Sub/in.txt");
  ASSERT_TRUE(copied_file);
  EXPECT_NE(copied_file->id, inner);
  EXPECT_EQ(emulator.content(user, copied_file->id), "inner");
  EXPECT_TRUE(emulator.find(user, "B/Sub/in.txt"));  // the source stays

  EXPECT_EQ(move_copy(sub, a, "false", "true").status, 409);  // "Sub" is taken in A now
  const std::string c2 = emulator.add_folder(user, "0", "C");
  // Without recursion only the folder itself is copied. "C/Sub" exists but is empty, although the
  // source holds "in.txt".
  ASSERT_EQ(move_copy(sub, c2, "false", "false").status, 200);
  EXPECT_TRUE(emulator.find(user, "C/Sub"));
  EXPECT_TRUE(emulator.children(user, emulator.find(user, "C/Sub")->id).empty());
}

TEST_F(emulator_folders_test, MoveAndCopyFiles) {
  const std::string a = emulator.add_folder(user, "0", "A");
  const std::string b = emulator.add_folder(user, "0", "B");
  const std::string file = emulator.add_file(user, a, "f.txt", "content");
  // Same name as the file in "A" but different content and id, so the test can tell which of the
  // two is left after an overwrite.
  const std::string old = emulator.add_file(user, b, "f.txt", "older");
  // The source is always `file`. A null `new_name` leaves the field out, and the file then keeps
  // its name at the destination.
  auto move_copy = [&](const std::string& dst, const char* move, const char* overwrite, const char* new_name) {
    fields f = {{"session_id", session}, {"src_file_id", file}, {"access_folder_id", "0"}, {"dst_folder_id", dst},
                {"access_folder_id", "0"},   {"move", move},        {"overwrite_if_exists", overwrite}};
    if (new_name) f.emplace_back("new_file_name", new_name);
    return c.post("file/move_copy.json", f);
  };

  EXPECT_EQ(move_copy(b, "false", "false", nullptr).status, 409);
  // Refused even with overwriting allowed: the file that would have to make way is the source
  // itself.
  EXPECT_EQ(move_copy(a, "false", "true", nullptr).status, 409);  // onto itself
  // The new name is what makes a copy within the same folder possible, since "f.txt" is taken
  // there by the source.
  result copied = move_copy(a, "false", "false", "g.txt");
  ASSERT_EQ(copied.status, 200) << copied.body;
  expect_file_entry(*parse(copied));
  EXPECT_EQ(parse(copied)->get_value("Name"), "g.txt");
  EXPECT_EQ(emulator.content(user, parse(copied)->get_value("FileId")), "content");

  // The moved file keeps its own id and takes the place of the older one, whose id is gone
  // afterwards. A client that cached the id of "A/f.txt" can therefore go on using it.
  result moved = move_copy(b, "true", "true", nullptr);
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(parse(moved)->get_value("FileId"), file);
  EXPECT_NO_THROW(get_response_int64(*parse(moved), "DirUpdateTimeSrc"));
  EXPECT_FALSE(emulator.item(user, old));  // overwritten
  EXPECT_EQ(emulator.find(user, "B/f.txt")->id, file);
  EXPECT_FALSE(emulator.find(user, "A/f.txt"));
  // `old` was a file and has just been overwritten, so as a destination it names nothing.
  EXPECT_EQ(move_copy(old, "true", "false", nullptr).status, 404);  // no such folder
}

TEST_F(emulator_folders_test, SharingWithOtherUsers) {
  account_settings friend_account;
  friend_account.user_name = "friend@example.com";
  friend_account.password = "pw";
  emulator.add_account(friend_account);
  const std::string docs = emulator.add_folder(user, "0", "Docs");
  auto share_with = [&](const std::string& name) {
    return c.post("sharing.json", {{"session_id", session}, {"folder_id", docs}, {"access_folder_id", "0"},
                                   {"username", name}, {"sharemode", "0"}});
  };
  // Fetches the list anew on each call, so the same helper shows the state before the share, after
  // the mode change and after its end.
  auto users = [&] {
    return parse(c.get("sharing/listusers.json/" + session + "/" + docs + "?access_folder_id=0"))
        ->get_section("ShareWithUser");
  };
  EXPECT_TRUE(users()->get_sections().empty());

  // The name is sent with a capital letter, while the answer gives it as the account was created.
  // User names are thus matched without regard to case, and the stored spelling is the one
  // reported.
  result shared = share_with("Friend@example.com");
  ASSERT_EQ(shared.status, 200) << shared.body;
  auto answer = parse(shared);
  const std::string sharing_id = answer->get_value("SharingID");
  EXPECT_EQ(answer->get_value("Name"), "friend@example.com");
  EXPECT_EQ(get_response_int(*answer, "ShareMode"), 0);
  EXPECT_NO_THROW(get_response_int64(*answer, "DirUpdateTime"));
  EXPECT_TRUE(as_bool(*parse(c.get("folder/info.json/" + session + "/" + docs)), "Shared"));
  // Three refusals with different reasons: the folder is already shared with this user (409),
  // there is no such account (404), and the owner cannot share with himself (400).
  EXPECT_EQ(share_with("friend@example.com").status, 409);
  EXPECT_EQ(share_with("stranger@example.com").status, 404);
  EXPECT_EQ(share_with(user).status, 400);

  ASSERT_EQ(c.put("sharing/setmode.json", {{"session_id", session}, {"folder_id", docs}, {"access_folder_id", "0"},
                                            {"sharing_id", sharing_id}, {"sharemode", "1"}})
                .status,
            200);
  ASSERT_EQ(users()->get_sections().size(), 1u);
  EXPECT_EQ(users()->get_sections().front()->get_value("SharingID"), sharing_id);
  EXPECT_EQ(get_response_int(*users()->get_sections().front(), "ShareMode"), 1);

  // Only the owner ends a share.
  const std::string other = emulator.open_session("friend@example.com");
  // The friend takes part in this share and still gets 404, as if the id did not exist. The
  // owner's request right after it succeeds, so the refusal has left the share in place.
  EXPECT_EQ(c.del("sharing.json/" + other + "/" + sharing_id).status, 404);
  EXPECT_EQ(c.del("sharing.json/" + session + "/" + sharing_id).status, 200);
  EXPECT_TRUE(users()->get_sections().empty());
  EXPECT_FALSE(as_bool(*parse(c.get("folder/info.json/" + session + "/" + docs)), "Shared"));
  // The share is gone, so ending it a second time gives 404 and not another success.
  EXPECT_EQ(c.del("sharing.json/" + session + "/" + sharing_id).status, 404);
}

TEST_F(emulator_folders_test, SharesOfferedByOtherUsers) {
  account_settings owner_account;
  owner_account.user_name = "owner@example.com";
  owner_account.password = "pw";
  // The account's id is kept because the service names the sharing user by "U" followed by it, and
  // that combined id is used to list the folders this user shares.
  const std::string owner_id = emulator.add_account(owner_account);
  const std::string owner_session = emulator.open_session("owner@example.com");
  const std::string team = emulator.add_folder("owner@example.com", "0", "Team");
  const std::string inner = emulator.add_folder("owner@example.com", team, "Inner");
  const std::string plan = emulator.add_file("owner@example.com", inner, "plan.txt", "the plan");
  // Belongs to the same owner but lies outside the shared folder. It is requested below with a
  // valid sharing id to show that the share reaches no further than "Team".
  const std::string hidden = emulator.add_folder("owner@example.com", "0", "Hidden");
  result shared = c.post("sharing.json", {{"session_id", owner_session}, {"folder_id", team}, {"username", user},
                                          {"sharemode", "1"}});
  ASSERT_EQ(shared.status, 200) << shared.body;
  const std::string sharing_id = parse(shared)->get_value("SharingID");

  // The container lists the sharing user, the user's folder lists the share.
  auto users = parse(c.get("sharing/ListSharedUsers.json/" + session));
  ASSERT_EQ(users->get_section("SharedUsers")->get_sections().size(), 1u);
  auto sharing_user = users->get_section("SharedUsers")->get_sections().front();
  EXPECT_EQ(sharing_user->get_value("Name"), "owner@example.com");
  EXPECT_EQ(sharing_user->get_value("SharingID"), "U" + owner_id);
  auto folders = parse(c.get("sharing/ListSharedFolders.json/" + session + "/U" + owner_id));
  EXPECT_NO_THROW(get_response_int64(*folders, "DirUpdateTime"));
  ASSERT_EQ(folders->get_section("SharedFolders")->get_sections().size(), 1u);
  auto root = folders->get_section("SharedFolders")->get_sections().front();
  expect_folder_entry(*root);
  EXPECT_EQ(root->get_value("FolderID"), team);
  EXPECT_EQ(root->get_value("SharingID"), sharing_id);

  // Everything below the shared folder answers requests that carry the sharing id.
  const std::string through = "?sharing_id=" + sharing_id;
  EXPECT_EQ(list(team, "0").status, 404);  // without it: refused
  auto listed = parse(c.get("folder/list.json/" + session + "/" + team + through));
  EXPECT_EQ(names(listed->get_section("Folders")), std::vector<std::string>{"Inner"});
  EXPECT_EQ(c.get("download/file.json/" + plan + through + "&session_id=" + session).body, "the plan");
  // The guest creates a folder two levels below the root of the share. "Inner" was never shared
  // itself, so access has to be found by going up to "Team".
  result made = c.post("folder.json", {{"session_id", session}, {"folder_id", inner}, {"folder_sub_parent", inner},
                                       {"folder_name", "Mine"}, {"sharing_id", sharing_id}});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_TRUE(emulator.find("owner@example.com", "Team/Inner/Mine"));  // it belongs to the owner
  // A copy out of the share into the account's own root names the share as the source's.
  result copied = c.post("file/move_copy.json", {{"session_id", session}, {"src_file_id", plan},
                                                 {"src_sharing_id", sharing_id}, {"dst_folder_id", "0"},
                                                 {"move", "false"}, {"overwrite_if_exists", "false"}});
  ASSERT_EQ(copied.status, 200) << copied.body;
  const std::string copy_id = parse(copied)->get_value("FileId");
  // The copy is found in the account's own tree, and the download after it needs no sharing id any
  // more.
  EXPECT_EQ(emulator.find(user, "plan.txt")->id, copy_id);
  EXPECT_EQ(c.get("download/file.json/" + copy_id + "?session_id=" + session).body, "the plan");  // the account's own
  // Nothing outside the shared folder, and nothing through someone else's share.
  EXPECT_EQ(c.get("folder/list.json/" + session + "/" + hidden + through).status, 404);
  EXPECT_EQ(c.get("folder/list.json/" + owner_session + "/" + team + through).status, 200);  // the owner's own
  account_settings third;
  third.user_name = "third@example.com";
  third.password = "pw";
  emulator.add_account(third);
  const std::string third_session = emulator.open_session("third@example.com");
  // The sharing id alone opens nothing: a third account that sends the right id is refused,
  // because the share was made for another user.
  EXPECT_EQ(c.get("folder/list.json/" + third_session + "/" + team + through).status, 404);
  EXPECT_EQ(c.get("sharing/ListSharedFolders.json/" + third_session + "/U" + owner_id).status, 404);

  // A share that ends closes the way in.
  ASSERT_EQ(c.del("sharing.json/" + owner_session + "/" + sharing_id).status, 200);
  // The same request succeeded while the share existed. Access is thus checked on each request,
  // and a session that is already open does not keep it.
  EXPECT_EQ(c.get("folder/list.json/" + session + "/" + team + through).status, 404);
  EXPECT_TRUE(parse(c.get("sharing/ListSharedUsers.json/" + session))->get_section("SharedUsers")->get_sections().empty());
}

TEST_F(emulator_folders_test, SecureFolders) {
  const std::string vault = emulator.add_folder(user, "0", "Vault");
  const std::string block(372, 'a');
  const std::string digest(64, 'b');
  // Step 0 asks for the data stored when the folder was set up, and step 1 in `prove` sends a hash
  // to be compared. Both use the same path, one with GET and the other with POST.
  auto challenge = [&] {
    return c.get("securefolders/auth.json/" + session + "/" + vault + "?" + query({{"access_folder_id", "0"}, {"step", "0"}}));
  };
  auto prove = [&](const std::string& hash) {
    return c.post("securefolders/auth.json", {{"session_id", session}, {"folder_id", vault}, {"access_folder_id", "0"},
                                              {"step", "1"}, {"hash", hash}});
  };
  // The folder exists, but it has not been made secure, so there is no data to hand out. The
  // refused setup that follows must not change that.
  EXPECT_EQ(challenge().status, 404);  // nothing set up yet
  EXPECT_EQ(c.post("securefolders/init.json", {{"session_id", session}, {"folder_id", vault}, {"data", block},
                                               {"hash", "short"}})
                .status,
            400);
  result init = c.post("securefolders/init.json", {{"session_id", session}, {"folder_id", vault},
                                                   {"access_folder_id", "0"}, {"data", block}, {"hash", digest}});
  ASSERT_EQ(init.status, 200) << init.body;
  EXPECT_EQ(get_response_int(*parse(c.get("folder/info.json/" + session + "/" + vault)), "Encrypted"), 1);

  result data = challenge();
  ASSERT_EQ(data.status, 200);
  // The block comes back exactly as it was sent at setup.
  EXPECT_EQ(parse(data)->get_value("Data"), block);
  // As long as the right digest but different in content, so the refusal comes from the comparison
  // and not from the check of the form that "short" failed.
  result wrong = prove(std::string(64, 'c'));
  EXPECT_EQ(wrong.status, 403);
  EXPECT_TRUE(wrong.flagged_failure());
  EXPECT_EQ(prove(digest).status, 200);

  // What is made inside a secure folder is secure as well.
  emulator.add_folder(user, vault, "Inner");
  emulator.add_file(user, vault, "secret.bin", "enciphered bytes");
  auto listing = parse(list(vault, "0"));
  EXPECT_EQ(get_response_int(*listing->get_section("Folders")->get_sections().front(), "Encrypted"), 1);
  EXPECT_EQ(get_response_int(*listing->get_section("Files")->get_sections().front(), "Encrypted"), 1);
  // "Vault" is the only folder in the root, so the first entry is the secure folder itself, seen
  // from the listing that contains it.
  EXPECT_EQ(get_response_int(*parse(list("0", "0"))->get_section("Folders")->get_sections().front(), "Encrypted"), 1);
}

TEST_F(emulator_folders_test, AccountUsersReachGrantedFolders) {
  account_settings boss;
  boss.user_name = "boss@example.com";
  boss.password = "pw";
  emulator.add_account(boss);
  account_settings worker;
  worker.user_name = "worker@example.com";
  worker.password = "pw";
  worker.is_account_user = true;
  emulator.add_account(worker);
  const std::string projects = emulator.add_folder("boss@example.com", "0", "Projects");
  const std::string plan = emulator.add_file("boss@example.com", projects, "plan.txt", "plan");
  // Belongs to the same owner but is never granted. It has to be missing from the worker's root
  // and stay closed when asked for by id.
  const std::string payroll = emulator.add_folder("boss@example.com", "0", "Payroll");
  emulator.grant_access("worker@example.com", "boss@example.com", projects);
  const std::string ws = emulator.open_session("worker@example.com");
  const std::string boss_session = emulator.open_session("boss@example.com");

  // The worker has no folders of his own. His root shows the granted folder of the other account
  // as if it lay there, and nothing else of that account.
  auto root = parse(c.get("folder/list.json/" + ws + "/0?last_request_time=0"));
  EXPECT_EQ(names(root->get_section("Folders")), std::vector<std::string>{"Projects"});
  // Kept as text because it only goes back into a later query.
  const std::string stamp = root->get_value("DirUpdateTime");
  const std::string through = "?access_dir_id=" + projects;
  auto inside = parse(c.get("folder/list.json/" + ws + "/" + projects + through));
  EXPECT_EQ(names(inside->get_section("Files")), std::vector<std::string>{"plan.txt"});
  EXPECT_EQ(c.get("download/file.json/" + plan + through + "&session_id=" + ws).body, "plan");
  EXPECT_EQ(c.get("folder/list.json/" + ws + "/" + projects).status, 404);  // without the access id
  // The access id is chosen by the client, so naming a folder there is not enough: without a grant
  // for "Payroll" the request is refused.
  EXPECT_EQ(c.get("folder/list.json/" + ws + "/" + payroll + "?access_dir_id=" + payroll).status, 404);

  // A rename by the owner is a change of the account user's root listing.
  ASSERT_EQ(c.post("folder/rename.json", {{"session_id", boss_session}, {"folder_id", projects}, {"folder_name", "Work"}})
                .status,
            200);
  auto again = parse(c.get("folder/list.json/" + ws + "/0?last_request_time=" + stamp));
  // The rename happened in the owner's tree, yet the worker's old stamp must count as outdated.
  // Otherwise his client would go on showing "Projects".
  EXPECT_EQ(get_response_int(*again, "ResponseType"), 1);
  EXPECT_EQ(names(again->get_section("Folders")), std::vector<std::string>{"Work"});
}

TEST_F(emulator_folders_test, NobodySharesFoldersYet) {
  // The root's refresh: the listing of "0", then the users who share folders with the account.
  ASSERT_EQ(list("0", "0").status, 200);
  result r = c.get("sharing/ListSharedUsers.json/" + session);
  ASSERT_EQ(r.status, 200) << r.body;
  auto users = parse(r);
  // Even an empty list carries a usable stamp and counts as a full answer, so the client can treat
  // it like any other listing.
  EXPECT_GT(get_response_int64(*users, "DirUpdateTime"), 0);
  EXPECT_EQ(get_response_int(*users, "ResponseType"), 1);
  EXPECT_TRUE(users->get_section("SharedUsers")->get_sections().empty());
  // An id that names no sharing user gives 404, unlike the list of users above, which is simply
  // empty.
  EXPECT_EQ(c.get("sharing/ListSharedFolders.json/" + session + "/someone").status, 404);
}

TEST_F(emulator_folders_test, OriginalPathOfTrashedFiles) {
  const std::string a = emulator.add_folder(user, "0", "A");
  const std::string b = emulator.add_folder(user, a, "B");
  const std::string file = emulator.add_file(user, b, "c.txt", "c");
  ASSERT_EQ(c.post("file/trash.json", {{"session_id", session}, {"file_id", file}}).status, 200);
  // The path leads from the root to the file, without a leading slash and with the file's own name
  // at the end. It is still known while the file lies in the trash, so a client can show where a
  // restore would put it.
  EXPECT_EQ(parse(c.get("file/path.json/" + session + "/" + file))->get_value("Path"), "A/B/c.txt");
}

}  // namespace
}  // namespace qm_testing::wire
