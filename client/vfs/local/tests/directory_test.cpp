// Local directories on a mapped drive: listing, lookup, creation, renames, removal, moves, copies.
#include "client/vfs/local/directory.h"

#include "client/vfs/exceptions.h"
#include "client/vfs/local/exceptions.h"
#include "client/vfs/local/file.h"
#include "local_test_support.h"
#include "platform/files/attributes.h"
#include "platform/files/recycle_bin.h"
#include "platform/core/errors.h"
#include "utils/filesystem/filesystem.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Fixture for folders on drive L:. Tests prepare and check the disk through helpers such as
// make_folder, write, read, exists and host, which take a path relative to the drive, while the
// object under test is given the drive path itself.
class LocalDirectory : public local_test::LocalDrive {
 protected:
  // Each call builds a new object from the path, so two calls with the same name share no object
  // state. Construction throws when the folder is missing, so a test has to make the folder first.
  boost::shared_ptr<vfs_local::directory> dir(const std::wstring& relative) {
    return boost::make_shared<vfs_local::directory>(win::path(L"L:\\" + relative));
  }
};

TEST_F(LocalDirectory, ConstructionOfAMissingFolderFailsWithTheLocalText) {
  try {
    // The constructor itself must throw; FAIL() is reached only if the object could be made. The
    // text carries the whole path, not just the last name.
    dir(L"missing\\deeper");
    FAIL();
  } catch (const vfs_local::item_not_found_exception& e) {
    EXPECT_STREQ("Local item not found: L:\\missing\\deeper", e.what());
  }
}

TEST_F(LocalDirectory, DescribesItself) {
  make_folder("Über ordner");
  // The folder is made through a narrow name and opened through a wide one, so the test also
  // covers the conversion of a letter outside ASCII.
  auto d = dir(L"\u00dcber ordner");
  EXPECT_EQ(L"\u00dcber ordner", d->get_name().get());
  // C3 9C is the UTF-8 form of U+00DC. The literal is split because a hex escape takes in every
  // hex digit that follows: the "be" of "ber" would otherwise become part of the escape.
  EXPECT_EQ("\xc3\x9c" "ber ordner", d->get_id(true).get());
  EXPECT_EQ(d->get_id(true).get(), d->get_id(false).get());
  EXPECT_EQ("L:\\\xc3\x9c" "ber ordner", d->get_link().get());
  EXPECT_EQ(1, d->get_type());
  EXPECT_EQ(1, d->get_access());
  EXPECT_EQ("", d->get_description().get());
  EXPECT_EQ(0, d->get_deletion_time());
  // A folder accepts restore() without doing harm or throwing; the local file class refuses the
  // same call as not implemented.
  EXPECT_NO_THROW(d->restore());
  // The folder has no entries at this point and the answer is still false, so is_empty() cannot be
  // used to find out whether a folder has content. Use get_items() for that.
  EXPECT_FALSE(d->is_empty());
  EXPECT_FALSE(d->is_homefolder());
  EXPECT_FALSE(d->is_share());
  EXPECT_TRUE(d->is_versioning_supported());
  EXPECT_FALSE(d->is_virtual());
  EXPECT_EQ(0, d->get_permissions());
  EXPECT_EQ(0, d->get_directory_type());
  EXPECT_EQ(win::path(L"L:\\\u00dcber ordner"), d->get_path());
}

TEST_F(LocalDirectory, ModificationTimeIsTheCreationTime) {
  make_folder("t");
  auto d = dir(L"t");
  // Taken from the disk before the write time is moved, so that both getters are compared with a
  // value they did not supply themselves.
  std::int64_t created = utils::filesystem::get_directory_creation_time(win::path(L"L:\\t"));
  // A later write inside changes the folder's own write time, not what the model answers.
  fs::last_write_time(host("t"), fs::file_time_type::clock::now() + std::chrono::hours(48));
  EXPECT_EQ(created, d->get_creation_time());
  EXPECT_EQ(created, d->get_modification_time(true));
  // Allows five seconds between making the folder and this check. The write time set above lies 48
  // hours ahead, so an answer taken from it could not pass.
  EXPECT_LE(std::abs(created - static_cast<std::int64_t>(std::time(nullptr))), 5);
}

TEST_F(LocalDirectory, AttributesCarryTheModelsFlags) {
  make_folder("plain");
  make_folder("target");
  EXPECT_EQ(0x28, dir(L"plain")->get_attributes());
  // The link is itself listed as a folder and keeps the base value 0x28; being a symbolic link is
  // what adds 0x40.
  fs::create_directory_symlink(host("target"), host("link"));
  auto link = dir(L"link");
  utils::filesystem::set_hidden(win::path(L"L:\\link"), true);
  utils::filesystem::set_readonly(win::path(L"L:\\link"), true);
  // set_hidden gives the 2 and set_readonly the 1, so the sum is 0x28 + 2 + 1 + 0x40 = 0x6b. Both
  // were set after the object was made, so the answer comes from the disk and not from
  // construction.
  EXPECT_EQ(0x28 | 2 | 1 | 0x40, link->get_attributes());
}

TEST_F(LocalDirectory, SetAttributesOnlyAdds) {
  make_folder("h");
  auto d = dir(L"h");
  d->set_attributes(2);
  EXPECT_EQ(0x28 | 2, d->get_attributes());
  // Zero clears nothing on a folder. The local file class differs here: its set_attributes(0)
  // takes the earlier flags away.
  d->set_attributes(0);
  EXPECT_EQ(0x28 | 2, d->get_attributes());
  // The 2 from the first call survives although it is not passed again, and 0x08 is already within
  // 0x28, so the result is 0x28 + 1 + 2 + 4 = 0x2f.
  d->set_attributes(1 | 4 | 0x08);
  EXPECT_EQ(0x28 | 1 | 2 | 4, d->get_attributes());
}

TEST_F(LocalDirectory, ListsFoldersAsDirectoriesAndTheRestAsFiles) {
  make_folder("l/sub");
  write("l/a.txt", "aaa");
  write("l/b.bin", "");
  // The result is kept in a local for the length of the loop. Before C++23 a range-for over
  // *dir(L"l")->get_items() would not keep the returned temporary alive.
  auto items = dir(L"l")->get_items();
  // Pairs of name and type go into a set, so the comparison does not depend on the order in which
  // the listing gives the entries.
  std::set<std::pair<std::wstring, int>> seen;
  for (const auto& item : *items) {
    seen.emplace(item->get_name().get(), item->get_type());
    // The type number and the concrete class have to agree, because callers may choose by one and
    // then cast to the other.
    if (item->get_type() == 1) {
      EXPECT_TRUE(boost::dynamic_pointer_cast<vfs_local::directory>(item));
    } else {
      EXPECT_TRUE(boost::dynamic_pointer_cast<vfs_local::file>(item));
    }
  }
  EXPECT_EQ((std::set<std::pair<std::wstring, int>>{{L"sub", 1}, {L"a.txt", 2}, {L"b.bin", 2}}), seen);
  make_folder("empty");
  // A folder without entries gives an empty container, not a null pointer.
  EXPECT_TRUE(dir(L"empty")->get_items()->empty());
}

// Items made from a listing answer what the listing read until they change the file themselves;
// an item made from its path reads the disk each time.
TEST_F(LocalDirectory, ListedItemsAnswerWhatTheListingRead) {
  make_folder("s/sub");
  write("s/a.txt", "aaa");
  // Remembered so that the file can later be given a time exactly 48 hours after this one,
  // whatever the clock says during the test.
  const auto old_time = fs::last_write_time(host("s/a.txt"));
  auto items = dir(L"s")->get_items();
  ASSERT_EQ(2u, items->size());
  boost::shared_ptr<vfs::file> listed;
  boost::shared_ptr<vfs::directory> listed_folder;
  for (const auto& item : *items) {
    // The casts go to the model's interfaces. The folder holds one file and one subfolder, so each
    // pointer is filled once, in whichever order they come.
    if (auto f = boost::dynamic_pointer_cast<vfs::file>(item)) listed = f;
    if (auto d = boost::dynamic_pointer_cast<vfs::directory>(item)) listed_folder = d;
  }
  ASSERT_TRUE(listed && listed_folder);
  const std::int64_t listed_time = listed->get_modification_time(true);
  const std::int64_t folder_created = listed_folder->get_creation_time();

  // Changed behind the items' backs.
  write("s/a.txt", "bbbbbb");
  // The rewrite above stamped the file with the current time, too close to the old one to tell
  // them apart. This puts it 48 * 3600 = 172800 seconds ahead.
  fs::last_write_time(host("s/a.txt"), old_time + std::chrono::hours(48));
  utils::filesystem::set_hidden(win::path(L"L:\\s\\a.txt"), true);
  utils::filesystem::set_hidden(win::path(L"L:\\s\\sub"), true);

  auto by_path = boost::make_shared<vfs_local::file>(win::path(L"L:\\s\\a.txt"));
  // Both rows concern the same file on disk. The listed item still gives the old size 3, old time
  // and plain 0x20, while the one built from the path gives size 6, the shifted time and the
  // hidden flag.
  struct row {
    const char* what;
    boost::shared_ptr<vfs::file> item;
    std::int64_t size;
    std::int64_t time;
    int attributes;
  } rows[] = {
      {"listed", listed, 3, listed_time, 0x20},
      {"by path", by_path, 6, listed_time + 48 * 3600, 0x20 | 2},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(L"a.txt", r.item->get_name().get()) << r.what;
    EXPECT_EQ(r.size, r.item->get_size()) << r.what;
    EXPECT_EQ(r.time, r.item->get_modification_time(true)) << r.what;
    EXPECT_EQ(r.time, r.item->get_modification_time(false)) << r.what;
    EXPECT_EQ(r.attributes, r.item->get_attributes()) << r.what;
  }
  EXPECT_EQ(L"sub", listed_folder->get_name().get());
  EXPECT_EQ(0x28, listed_folder->get_attributes());
  EXPECT_EQ(folder_created, listed_folder->get_modification_time(false));
  // A second object for the same folder, built from its path, sees the hidden flag that the listed
  // one just left out.
  EXPECT_EQ(0x28 | 2, dir(L"s\\sub")->get_attributes());

  // Once the item itself writes, it reads the disk again.
  listed->set_modification_time(1700000000);
  EXPECT_EQ(1700000000, listed->get_modification_time(false));
  // The size was not touched by the call above, yet it changes from 3 to 6: one write by the item
  // drops everything it kept from the listing, not only the value written.
  EXPECT_EQ(6, listed->get_size());
  EXPECT_EQ(0x20 | 2, listed->get_attributes());
  listed_folder->set_attributes(1);
  // The 2 was set behind the item's back and the 1 by the item, so set_attributes added to what is
  // on disk and not to the listed value 0x28.
  EXPECT_EQ(0x28 | 2 | 1, listed_folder->get_attributes());

  // An entry removed after the listing still names itself; reading the disk for it fails.
  fs::remove(host("s/a.txt"));
  auto again = dir(L"s")->get_items();
  EXPECT_EQ(1u, again->size());
  // This throws because the item went back to reading the disk when it set its time above. The
  // missing file shows up at the first question that needs it.
  EXPECT_THROW(listed->get_size(), vfs_local::item_not_found_exception);
}

TEST_F(LocalDirectory, FindsChildrenByNameAndById) {
  make_folder("p/sub");
  write("p/f.txt");
  auto d = dir(L"p");
  EXPECT_EQ(1, d->get_item(L"sub", false)->get_type());
  EXPECT_EQ(2, d->get_item(L"f.txt", true)->get_type());
  try {
    d->get_item(L"nothing", false);
    FAIL();
  } catch (const vfs::item_not_found_exception& e) {
    // The handler takes the model's base class, and typeid on the reference gives the dynamic
    // type, so this checks that exactly the local class was thrown.
    EXPECT_EQ(typeid(vfs_local::item_not_found_exception), typeid(e));
  }
  EXPECT_EQ(L"f.txt", d->get_item_by_id("f.txt", false)->get_name().get());
  EXPECT_EQ(1, d->get_item_by_id("sub", false)->get_type());
  // Only direct children count.
  write("p/sub/deep.txt");
  try {
    d->get_item_by_id("deep.txt", false);
    FAIL();
  } catch (const vfs::item_not_found_exception& e) {
    // A look-up by id fails with the plain default text, without a path.
    EXPECT_STREQ("Item not found", e.what());
  }
}

// The look-up without exceptions answers as get_item does, and null where get_item throws "not
// found"; a folder that went away gives null too, and other failures still throw.
TEST_F(LocalDirectory, FindItemAnswersNullForMissingNames) {
  make_folder("q/sub");
  write("q/f.txt");
  auto d = dir(L"q");
  ASSERT_TRUE(d->find_item(L"sub"));
  EXPECT_EQ(1, d->find_item(L"sub")->get_type());
  ASSERT_TRUE(d->find_item(L"f.txt"));
  EXPECT_EQ(2, d->find_item(L"f.txt")->get_type());
  EXPECT_EQ(L"f.txt", d->find_item(L"f.txt")->get_name().get());
  EXPECT_FALSE(d->find_item(L"nothing"));
  // The two nested names differ in what is missing: here the parent exists and only the last part
  // does not, below the parent is missing as well. Both count as not found.
  EXPECT_FALSE(d->find_item(L"sub\\nothing"));
  EXPECT_FALSE(d->find_item(L"missing\\nothing"));
  // Removed after the object was made: its children are missing, not an error.
  auto gone = dir(L"q/sub");
  fs::remove_all(host("q/sub"));
  EXPECT_FALSE(gone->find_item(L"x.txt"));
  // Windows does not allow | in a file name, so this is a failure of another kind than "not
  // found". It must throw from both look-ups and not be turned into null.
  EXPECT_ANY_THROW(d->get_item(L"bad|name", false));
  EXPECT_ANY_THROW(d->find_item(L"bad|name"));
}

TEST_F(LocalDirectory, RenamesWithoutReplacing) {
  make_folder("r");
  write("r/a.txt", "A");
  write("r/b.txt", "B");
  auto d = dir(L"r");
  d->rename_item(L"a.txt", L"c.txt");
  EXPECT_FALSE(exists("r/a.txt"));
  EXPECT_EQ("A", read("r/c.txt"));
  // The refused rename leaves both files in place: b.txt keeps its content, and c.txt can still be
  // looked up and renamed below.
  EXPECT_THROW(d->rename_item(L"c.txt", L"b.txt"), vfs::item_already_exists_exception);
  EXPECT_EQ("B", read("r/b.txt"));
  // The overload that takes an item does the same as the one that takes a name.
  d->rename_item(d->get_item(L"c.txt", false), L"d.txt");
  EXPECT_EQ("A", read("r/d.txt"));
  EXPECT_THROW(d->rename_item(L"none.txt", L"x.txt"), vfs::item_not_found_exception);
}

TEST_F(LocalDirectory, DeletesForGoodOrIntoTheRecycleBin) {
  make_folder("d/tree/deeper");
  write("d/tree/deeper/x.txt");
  write("d/one.txt");
  write("d/two.txt");
  auto d = dir(L"d");
  d->delete_item(L"tree", false);
  EXPECT_FALSE(exists("d/tree"));
  // The second argument chooses the recycle bin. Either way the entry is gone from its folder, so
  // the bin has to be searched to tell the two apart.
  d->delete_item(d->get_item(L"one.txt", false), true);
  EXPECT_FALSE(exists("d/one.txt"));
  // The bin keeps a removed file's content under a name that starts with $R. Searching backwards
  // from position 0 makes rfind a plain test of the prefix.
  bool recycled = false;
  for (const auto& entry : fs::directory_iterator(win::recycle_folder(L"L:\\")))
    if (entry.path().filename().string().rfind("$R", 0) == 0) recycled = true;
  EXPECT_TRUE(recycled);
  EXPECT_THROW(d->delete_item(L"missing", false), vfs::item_not_found_exception);
}

TEST_F(LocalDirectory, ReadOnlyFilesDoNotStopADeletion) {
  // The first round removes the whole tree, so it is made anew for the second.
  for (bool to_trash : {false, true}) {
    SCOPED_TRACE(to_trash ? "trash" : "for good");
    make_folder("ro/tree/deeper");
    write("ro/tree/deeper/x.txt");
    write("ro/one.txt");
    // Windows refuses to delete a file that has the read-only attribute. This one sits two levels
    // below the deleted folder, so handling only the top entry would not be enough.
    ASSERT_TRUE(::SetFileAttributesW(L"L:\\ro\\tree\\deeper\\x.txt", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesW(L"L:\\ro\\one.txt", FILE_ATTRIBUTE_READONLY));
    auto d = dir(L"ro");
    d->delete_item(L"tree", to_trash);
    d->delete_item(L"one.txt", to_trash);
    EXPECT_FALSE(exists("ro/tree"));
    EXPECT_FALSE(exists("ro/one.txt"));
  }
}

TEST_F(LocalDirectory, ARefusedRecycleDeletesForGood) {
  make_folder("d/tree");
  write("d/tree/x.txt");
  auto d = dir(L"d");
  // Makes the bin refuse the item. The caller still asked for a deletion, so delete_item must go
  // on and remove the tree without reporting the refusal.
  win::set_recycle_bin_failure(ERROR_ACCESS_DENIED);
  d->delete_item(L"tree", true);
  // Cleared straight after the call so that the forced failure does not reach other deletions.
  win::set_recycle_bin_failure(0);
  EXPECT_FALSE(exists("d/tree"));
}

TEST_F(LocalDirectory, CreateFileCutsOrExtendsAndStampsNow) {
  make_folder("c");
  write("c/big.bin", std::string(5000, 'x'));
  // An age of 30 days makes the later check within five seconds pass only if create_file stamped
  // the file with the current time.
  fs::last_write_time(host("c/big.bin"), fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
  auto d = dir(L"c");
  auto f = d->create_file(L"big.bin", 1000);
  // Cutting keeps the start of the old content: 5000 bytes become the first 1000. The next call
  // extends the same file from 1000 to 3000.
  EXPECT_EQ(std::string(1000, 'x'), read("c/big.bin"));
  EXPECT_EQ(1000, f->get_size());
  EXPECT_LE(std::abs(f->get_modification_time(false) - static_cast<std::int64_t>(std::time(nullptr))), 5);
  auto grown = d->create_file(L"big.bin", 3000);
  EXPECT_EQ(3000u, fs::file_size(host("c/big.bin")));
  EXPECT_EQ(3000, grown->get_size());
  auto fresh = d->create_file(L"new.txt");
  EXPECT_EQ(0u, fs::file_size(host("c/new.txt")));
  EXPECT_EQ(L"new.txt", fresh->get_name().get());
  // create_file gives back an item without an open stream; open_file is the call that returns one
  // ready for writing.
  EXPECT_EQ(0, fresh->get_open_mode());
}

TEST_F(LocalDirectory, OpenFileCreatesAndWrites) {
  make_folder("o");
  auto f = dir(L"o")->open_file(L"w.txt", 6, 5, "hash");
  // The stream is already open in the mode asked for, so writing can begin without a call to
  // open().
  EXPECT_EQ(6, f->get_open_mode());
  EXPECT_EQ(5, f->write("hello", 5));
  // The content is read only after the close, because a new file shows under its name once it is
  // closed.
  f->close(0, false);
  EXPECT_EQ("hello", read("o/w.txt"));
}

TEST_F(LocalDirectory, CreateDirectoryAcceptsAnExistingFolder) {
  make_folder("m/exists");
  auto d = dir(L"m");
  auto created = d->create_directory(L"new", 0);
  EXPECT_TRUE(fs::is_directory(host("m/new")));
  EXPECT_EQ(L"new", created->get_name().get());
  // An existing folder is returned as the result instead of being a conflict, unlike open_file,
  // which throws for a name already taken.
  EXPECT_EQ(L"exists", d->create_directory(L"exists", 7)->get_name().get());
}

TEST_F(LocalDirectory, MovesIntoAnotherFolder) {
  make_folder("src/moved/inner");
  write("src/moved/inner/f.txt", "F");
  make_folder("dst");
  auto moving = dir(L"src\\moved");
  auto moved = moving->move(dir(L"dst"));
  EXPECT_EQ("F", read("dst/moved/inner/f.txt"));
  EXPECT_FALSE(exists("src/moved"));
  // The source object is not redirected: it keeps the old path, where nothing is left. Work on the
  // moved folder has to go on through the returned item.
  EXPECT_EQ(win::path(L"L:\\src\\moved"), moving->get_path());
  EXPECT_EQ(win::path(L"L:\\dst\\moved"), boost::dynamic_pointer_cast<vfs_local::directory>(moved)->get_path());
  // Makes a second folder of the same name, so that dst\moved is taken. The move must then refuse
  // and not merge the two.
  make_folder("src/moved");
  EXPECT_THROW(dir(L"src\\moved")->move(dir(L"dst")), vfs::item_already_exists_exception);
}

TEST_F(LocalDirectory, CopiesWithOrWithoutSubfolders) {
  make_folder("src/c/sub");
  write("src/c/top.txt", "T");
  write("src/c/sub/low.txt", "L");
  make_folder("flat");
  make_folder("deep");
  auto flat = dir(L"src\\c")->copy(dir(L"flat"), false);
  EXPECT_EQ("T", read("flat/c/top.txt"));
  // Without subfolders only the files directly in the folder are copied, so low.txt stays out
  // while top.txt arrives.
  EXPECT_FALSE(exists("flat/c/sub/low.txt"));
  EXPECT_EQ(L"c", flat->get_name().get());
  dir(L"src\\c")->copy(dir(L"deep"), true);
  EXPECT_EQ("L", read("deep/c/sub/low.txt"));
  EXPECT_EQ("T", read("src/c/top.txt"));
  try {
    // deep\c is there from the copy above, so the same call now meets its own earlier result and
    // must refuse.
    dir(L"src\\c")->copy(dir(L"deep"), true);
    FAIL();
  } catch (const vfs::exception& e) {
    // The handler is wide and the cast does the check, so that a wrong kind of failure is reported
    // with its type and text.
    EXPECT_TRUE(dynamic_cast<const vfs::item_already_exists_exception*>(&e)) << typeid(e).name() << ": " << e.what();
  }
}

TEST_F(LocalDirectory, RefusesDestinationsOfOtherProviders) {
  make_folder("s");
  auto d = dir(L"s");
  try {
    d->move(boost::shared_ptr<vfs::directory>());
    FAIL();
  } catch (const vfs::argument_exception& e) {
    EXPECT_STREQ("vfs_local::move(dst_dir): Invalid argument", e.what());
  }
  try {
    d->copy(boost::shared_ptr<vfs::directory>(), true);
    FAIL();
  } catch (const vfs::argument_exception& e) {
    EXPECT_STREQ("vfs_local::copy(dst_dir): Invalid argument", e.what());
  }
  // Both refusals come before anything on disk is changed, so the source folder is still there.
  EXPECT_TRUE(exists("s"));
}

TEST_F(LocalDirectory, RefusesCloudOperationsWithTheirTexts) {
  make_folder("n");
  auto d = dir(L"n");
  struct refusal {
    std::function<void()> call;
    const char* text;
  };
  // The texts are compared in full and do not follow one pattern: some name the parameters, and
  // create_file_type carries the vfs_local prefix.
  std::vector<refusal> cases = {
      {[&] { d->set_description("x"); }, "directory::set_description(): Operation not implemented"},
      {[&] { d->get_thumbnail(); }, "directory::get_thumbnail(): Operation not implemented"},
      {[&] { d->set_access(1); }, "directory::set_access(): Operation not implemented"},
      {[&] { d->get_user_access_mode(); }, "directory::get_user_access_mode(): Operation not implemented"},
      {[&] { d->set_permissions(1); }, "directory::set_permissions(): Operation not implemented"},
      {[&] { d->create_file_type("doc"); }, "vfs_local::directory::create_file_type(): Operation not implemented"},
      {[&] { d->sharing("u"); }, "directory::sharing(sharewithuser_id): Operation not implemented"},
      {[&] { d->set_share_mode("u", 1); },
       "directory::set_share_mode(sharewithuser_id, share_mode): Operation not implemented"},
      {[&] { d->delete_sharing_with_user("u"); }, "directory::delete_sharing_with_user(): Operation not implemented"},
      {[&] { d->get_sharewith_items(true); }, "directory::get_sharewith_items(): Operation not implemented"},
      {[&] { d->set_access_with_child_files(1); },
       "directory::set_access_with_child_files(access): Operation not implemented"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // ADD_FAILURE reports and goes on, whereas FAIL would end the test at the first operation
      // that answered and hide the rest.
      ADD_FAILURE() << "answered: " << c.text;
    } catch (const vfs::not_implemented_exception& e) {
      EXPECT_STREQ(c.text, e.what());
    }
  }
}

TEST_F(LocalDirectory, RootIsTheDriveList) {
  // The root has no path of its own; its children are the drives, each an ordinary local
  // directory.
  vfs_local::local_root_directory root;
  EXPECT_EQ("dir_root", root.get_id(true).get());
  EXPECT_EQ(1, root.get_directory_type());
  EXPECT_TRUE(root.is_virtual());
  EXPECT_FALSE(root.is_versioning_supported());
  std::set<std::wstring> paths;
  auto drives = root.get_items();
  for (const auto& child : *drives) {
    auto d = boost::dynamic_pointer_cast<vfs_local::directory>(child);
    // Stops the test here, since the next line uses the pointer.
    ASSERT_TRUE(d);
    paths.insert(d->get_path().wstring());
  }
  // Only the two drives expected are looked for, so other drives do not upset the test. The count
  // is printed to help when one is missing.
  EXPECT_TRUE(paths.count(L"L:\\")) << paths.size();
  EXPECT_TRUE(paths.count(L"C:\\"));
}

}  // namespace
