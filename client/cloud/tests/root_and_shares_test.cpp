// The root folder with its virtual children, the "Shared Folders" container, the sharing users'
// folders and the items inside shares, against the emulator with a second account that shares.
#include "client/cloud/exceptions.h"
#include "client/cloud/items.h"
#include "client/cloud/root_directory.h"
#include "client/cloud/shared_items.h"
#include "client/cloud/tests/folder_support.h"
#include "client/cloud/trash.h"
#include "client/cloud/virtual_directories.h"
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vfs_quillmere;
using dirs_row = directory_cache_storage_db::record_directories;

std::string utf8(const std::wstring& text) { return utils::wstring_to_utf8(text); }

std::vector<std::string> names(const vfs::item_list& items) { return qm_cloud_test::item_names(items); }

// The fixture runs two accounts on one emulator. The inherited session belongs to the signed-in
// account, and the root under test is built on it; owner_session acts for the second account, the
// one that shares. Folders put into the emulator directly appear at the service without the
// signed-in session having listed them, so tests list or refresh before they expect them.
class RootAndShares : public ::testing::Test, public qm_cloud_test::emulator_account {
 protected:
  RootAndShares() {
    qm_testing::account_settings settings;
    settings.user_name = owner;
    settings.password = "pw";
    owner_id = emulator.add_account(settings);
    owner_session->sign_in(emulator.open_session(owner), owner_id, emulator.base_address());
    root = boost::make_shared<root_directory>(session);
  }

  // A folder of the sharing account, shared with the signed-in one.
  std::string share_folder(const std::string& name) {
    // Parent "0" is the top level of an account: the new folder is later found as plain "Team" in
    // the owner's tree.
    const std::string id = emulator.add_folder(owner, "0", name);
    // The share is made by calling sharing() on a folder object of the owner's session, so the
    // signed-in session under test takes no part in it.
    qm_cloud_test::entry_folder(owner_session, id, name)->sharing(user);
    return id;
  }

  // The container, the owner's folder in it, and the share's top folder of that name.
  boost::shared_ptr<vfs::directory> share_root(const std::string& name) {
    // Each call builds a new container and walks down by listing: container, then the folder named
    // like the owner, then the share in it. Tests that count or compare requests clear the log or
    // the sent arguments after this walk.
    auto container = boost::make_shared<shared_folders_container>(session);
    auto users = container->get_items();
    for (const auto& u : *users) {
      if (utf8(u->get_name().get()) != owner) continue;
      auto shares = boost::dynamic_pointer_cast<vfs::directory>(u)->get_items();
      for (const auto& s : *shares)
        if (utf8(s->get_name().get()) == name) return boost::dynamic_pointer_cast<vfs::directory>(s);
    }
    // ADD_FAILURE records the failure without leaving the function, which FAIL could not do here
    // because it returns no value. The caller then gets an empty pointer.
    ADD_FAILURE() << "no share " << name;
    return {};
  }

  // Gives the arguments last sent under a command number on the signed-in session, in sending
  // order and without the session id. What owner_session sends never shows up here.
  qm_cloud_test::sent_args last_sent(int command) { return qm_cloud_test::last_sent(*session, command); }

  // Serves both as the sign-in name of the sharing account and as the name its folder carries
  // inside the container. The default initializer has run before the constructor body uses it.
  const std::string owner = "olga@example.com";
  std::string owner_id;
  boost::shared_ptr<qm_cloud_test::emulator_session> owner_session =
      boost::make_shared<qm_cloud_test::emulator_session>();
  boost::shared_ptr<root_directory> root;
};

TEST_F(RootAndShares, AnAccountWithoutSharesListsItsFoldersThenTheTrash) {
  emulator.add_folder(user, "0", "Docs");
  emulator.add_file(user, "0", "top.txt", "t");
  EXPECT_EQ(root->get_directory_type(), 1);
  EXPECT_TRUE(root->is_homefolder());
  EXPECT_FALSE(root->is_share());
  EXPECT_EQ(utf8(root->get_name().get()), "root");
  // The fields are kind, name, user id, server id and session id, parted by colons; passing true
  // leaves the session field empty. The server id field of the root is empty too, although
  // requests list it as folder "0".
  EXPECT_EQ(root->get_id(true).get(), "dir:root:" + user_id + "::");

  // Folder "0" listed by an ordinary folder object: nothing tells yet whether the container shows.
  {
    // A row with id "0" makes a plain folder object for the same service folder that the root
    // stands for. Its listing goes into the session's cache, which the root object reads as well.
    dirs_row row;
    row.id.set(std::string("0"));
    row.name.set(std::string("root"));
    boost::make_shared<directory>(session, row)->refresh();
  }
  // The children of "0" are cached now, yet the root throws rather than return a list that might
  // lack the container. The lookup of the trash is refused as well, although the trash belongs to
  // the root with or without shares.
  EXPECT_THROW(root->get_cached_items(), vfs::item_not_found_exception);
  EXPECT_THROW(root->get_cached_item(win::path(L"Trash")), vfs::item_not_found_exception);
  // Drops the half-known state. Otherwise the next get_cached_items() would throw just as the one
  // above did.
  session->clear_caches();

  // A root never listed in the session lists itself in full, the probe included.
  emulator.clear_requests();
  // With nothing cached, this call is allowed to go to the service: it sends the folder listing
  // first and then the question about sharing users. The order of the result is folders, files,
  // then the virtual trash.
  auto items = root->get_cached_items();
  EXPECT_EQ(names(*items), (std::vector<std::string>{"Docs", "top.txt", "Trash"}));
  EXPECT_TRUE(boost::dynamic_pointer_cast<trash_directory>(items->back()));
  const auto log = emulator.requests();
  // ASSERT stops the test here if the count is wrong, since the lines below index log[0] and
  // log[1].
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, "folder/list.json");
  EXPECT_EQ(log[0].args.at("folder_id"), "0");
  EXPECT_EQ(log[1].path, "sharing/ListSharedUsers.json");
  EXPECT_EQ(last_sent(63), (std::vector<std::pair<std::string, std::string>>{}));
  {
    // The outcome of the probe is on record in the cache storage as the text "0". This is the
    // knowledge that was missing when the root refused above. The block ends the life of the
    // holder before the root is read again.
    auto holder = session->get_directory_cache_storage(true);
    EXPECT_EQ(holder->get_global_variable<std::string>("has_shared_folders"), "0");
  }
  // The cached children come back without a request.
  emulator.clear_requests();
  EXPECT_EQ(names(*root->get_cached_items()), (std::vector<std::string>{"Docs", "top.txt", "Trash"}));
  EXPECT_TRUE(emulator.requests().empty());
  // The container of an account without shares lists nothing.
  EXPECT_TRUE(boost::make_shared<shared_folders_container>(session)->get_items()->empty());
}

TEST_F(RootAndShares, AnAccountWithSharesEndsWithTrashAndSharedFolders) {
  // The share has to exist before the root is listed, because the listing is what asks the service
  // for sharing users.
  share_folder("Team");
  emulator.add_folder(user, "0", "Docs");
  auto items = root->get_items();
  // The container comes after the trash, so back() is the container here, while in an account
  // without shares back() is the trash.
  EXPECT_EQ(names(*items), (std::vector<std::string>{"Docs", "Trash", "Shared Folders"}));
  auto container = boost::dynamic_pointer_cast<shared_folders_container>(items->back());
  ASSERT_TRUE(container);
  EXPECT_EQ(container->get_directory_type(), 32);
  EXPECT_TRUE(container->is_virtual());
  EXPECT_FALSE(container->is_share());
  EXPECT_FALSE(container->is_homefolder());
  // The third field holds the fixed word "sharedfolders" where the root has the account's id, so
  // the id of the container is the same for every account.
  EXPECT_EQ(container->get_id(true).get(), "dir:Shared Folders:sharedfolders:?sharedfolders?:");
  // The container adds no argument to a request, whatever the prefix; the folder of a sharing
  // user, one level down, adds its sharing id.
  EXPECT_TRUE(container->make_request_args("dst_").empty());

  // Lookups reach the virtual children by name and by id, with or without the session part.
  EXPECT_TRUE(boost::dynamic_pointer_cast<trash_directory>(root->get_cached_item(win::path(L"Trash"))));
  // Names are compared with case: "trash" does not find "Trash".
  EXPECT_THROW(root->get_cached_item(win::path(L"trash")), vfs::item_not_found_exception);
  // Passing false appends the session id as the last field. The lookups below accept this long
  // form and also the short one that ends in a colon.
  const std::string trash_id = boost::make_shared<trash_directory>(session)->get_id(false).get();
  EXPECT_EQ(trash_id, "dir:Trash:" + user_id + ":?trash?:" + session->get_session_id());
  EXPECT_TRUE(boost::dynamic_pointer_cast<trash_directory>(root->get_cached_item_by_id(trash_id)));
  EXPECT_TRUE(boost::dynamic_pointer_cast<trash_directory>(
      root->get_cached_item_by_id("dir:Trash:" + user_id + ":?trash?:")));
  EXPECT_TRUE(boost::dynamic_pointer_cast<shared_folders_container>(root->get_item(L"Shared Folders", false)));
  // The id is well formed and carries the right user id, but no child has that name, so neither
  // the real nor the virtual children match.
  EXPECT_THROW(root->get_cached_item_by_id("dir:Nothing:" + user_id + "::"), vfs::item_not_found_exception);
  EXPECT_TRUE(boost::dynamic_pointer_cast<trash_directory>(root->get_item_by_id(trash_id, false)));
  EXPECT_TRUE(boost::dynamic_pointer_cast<trash_directory>(root->get_item_by_id(trash_id, true)));
  EXPECT_THROW(root->get_item_by_id("dir:Nothing:" + user_id + "::", false), vfs::item_not_found_exception);

  // A folder of the account named "Trash" is found before the virtual one.
  emulator.add_folder(user, "0", "Trash");
  // The new folder went straight into the emulator, so the cached listing does not have it until
  // the root is refreshed.
  root->refresh();
  auto found = root->get_cached_item(win::path(L"Trash"));
  // Two checks are needed: the first shows that the result is not the virtual trash, the second
  // that it is an ordinary folder of the account.
  EXPECT_FALSE(boost::dynamic_pointer_cast<trash_directory>(found));
  EXPECT_TRUE(boost::dynamic_pointer_cast<directory>(found));

  // The last share ending takes the container away at the next refresh.
  auto shares = qm_cloud_test::entry_folder(owner_session, emulator.find(owner, "Team")->id, "Team");
  const auto list = shares->get_sharewith_items(true);
  ASSERT_EQ(list->size(), 1u);
  shares->delete_sharing_with_user(list->front()->sharing_id);
  root->refresh();
  // The first "Trash" is the real folder, listed among the folders, and the second is the virtual
  // one. "Shared Folders" is gone because the refresh asked again instead of relying on the
  // earlier answer.
  EXPECT_EQ(names(*root->get_cached_items()), (std::vector<std::string>{"Docs", "Trash", "Trash"}));
}

TEST_F(RootAndShares, SharesAreReachedThroughTheOwnersFolderAndCarryTheirSharingId) {
  // Two shares of one owner make it possible to tell the sharing id of a share from that of its
  // neighbour and from that of the user folder. Sub and Deep are not shared themselves; they are
  // reached only through Team.
  const std::string team_id = share_folder("Team");
  const std::string design_id = share_folder("Design");
  const std::string sub_id = emulator.add_folder(owner, team_id, "Sub");
  const std::string deep_id = emulator.add_folder(owner, sub_id, "Deep");
  emulator.add_file(owner, deep_id, "plan.txt", "plan");
  emulator.add_file(owner, team_id, "notes.txt", "notes");

  auto container = boost::make_shared<shared_folders_container>(session);
  auto users = container->get_items();
  // Two shares still give one entry, since the container lists sharing users and not shares.
  ASSERT_EQ(users->size(), 1u);
  auto olga = boost::dynamic_pointer_cast<shared_user_directory>(users->front());
  ASSERT_TRUE(olga);
  EXPECT_EQ(utf8(olga->get_name().get()), owner);
  EXPECT_EQ(olga->get_directory_type(), 64);
  EXPECT_TRUE(olga->is_virtual());
  const std::string user_sharing = olga->get_server_id();
  // For this folder the server id is the sharing id of the user, and the third field is the fixed
  // word "shareduser".
  EXPECT_EQ(olga->get_id(true).get(), "dir:" + owner + ":shareduser:" + user_sharing + ":");
  // The prefix is put in front of the argument name: "src_" and "sharing_id" give
  // "src_sharing_id". Moves and copies use this to tell the source side from the destination side.
  const auto src = olga->make_request_args("src_");
  ASSERT_EQ(src.size(), 1u);
  EXPECT_EQ(src.front()->name, "src_sharing_id");
  EXPECT_EQ(src.front()->value, user_sharing);

  // Forgets what was sent for the container's listing, so that the arguments checked next can only
  // come from olga's own listing.
  session->clear_sent();
  auto tops = olga->get_items();
  // The session puts its id in front; the folder sends only the sharing id.
  EXPECT_EQ(last_sent(64), (std::vector<std::pair<std::string, std::string>>{{"sharing_id", user_sharing}}));
  // The shares come in the order in which they were made; sorted by name, Design would be first.
  // The casts of front() and back() below rely on this order.
  EXPECT_EQ(names(*tops), (std::vector<std::string>{"Team", "Design"}));
  auto team = boost::dynamic_pointer_cast<shared_directory_root>(tops->front());
  auto design = boost::dynamic_pointer_cast<shared_directory_root>(tops->back());
  ASSERT_TRUE(team && design);
  // Each share root carries the sharing id of its own share, not the user folder's.
  EXPECT_NE(team->get_sharing_id(), design->get_sharing_id());
  EXPECT_NE(team->get_sharing_id(), user_sharing);
  EXPECT_EQ(team->get_directory_type(), 256);
  EXPECT_TRUE(team->is_virtual());
  // is_share() is false even for the top folder of a share, so it can't be used to recognise one;
  // the type number or the class can.
  EXPECT_FALSE(team->is_share());
  EXPECT_FALSE(team->is_versioning_supported());
  // The sharing id stands in for the user id. That is why it fills the third field of the item id
  // in the next check, where items of the account itself have the account's id.
  EXPECT_EQ(team->get_user_id(), team->get_sharing_id());
  EXPECT_EQ(team->get_id(true).get(), "dir:Team:" + team->get_sharing_id() + ":" + team_id + ":");

  emulator.clear_requests();
  auto inside = team->get_items();
  EXPECT_EQ(names(*inside), (std::vector<std::string>{"Sub", "notes.txt"}));
  auto listing = emulator.requests();
  // One listing costs one request, and that request names both the folder and the share it is
  // reached through.
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].args.at("folder_id"), team_id);
  EXPECT_EQ(listing[0].args.at("sharing_id"), team->get_sharing_id());
  auto sub = boost::dynamic_pointer_cast<shared_directory>(inside->front());
  ASSERT_TRUE(sub);
  // Only the top folder of a share is a shared_directory_root. Sub, one level below, is a plain
  // shared_directory with type 512 instead of 256, and it is not virtual.
  EXPECT_FALSE(boost::dynamic_pointer_cast<shared_directory_root>(inside->front()));
  EXPECT_EQ(sub->get_directory_type(), 512);
  EXPECT_FALSE(sub->is_virtual());
  auto notes = boost::dynamic_pointer_cast<shared_file>(inside->back());
  ASSERT_TRUE(notes);
  // Files follow the same id scheme with "file" as the kind, and the sharing id again takes the
  // place of the user id.
  EXPECT_EQ(notes->get_id(true).get(), "file:notes.txt:" + team->get_sharing_id() + ":" +
                                           emulator.find(owner, "Team/notes.txt")->id + ":");
  // Two levels down the same sharing id goes along.
  auto deep = boost::dynamic_pointer_cast<shared_directory>(sub->get_items()->front());
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->get_sharing_id(), team->get_sharing_id());
  auto plan = boost::dynamic_pointer_cast<shared_file>(deep->get_items()->front());
  ASSERT_TRUE(plan);
  // Reading goes through the share.
  char buffer[16] = {};
  plan->open(vfs::file::modeRead, 0, std::string(), nullptr);
  // The buffer is larger than the content, so read() returns 4 for "plan". The string is built
  // from that count and does not depend on a terminating zero.
  const int read = plan->read(buffer, sizeof buffer);
  plan->close(0, false);
  EXPECT_EQ(std::string(buffer, read), "plan");

  // What is made inside a share belongs to its owner.
  auto made = deep->create_directory(std::wstring(L"Made"), 0);
  EXPECT_TRUE(boost::dynamic_pointer_cast<shared_directory>(made));
  EXPECT_TRUE(emulator.find(owner, "Team/Sub/Deep/Made"));
  // The new folder is in the cached listing without a refresh, and it stands before the file that
  // was there first, since folders precede files.
  EXPECT_EQ(names(*deep->get_cached_items()), (std::vector<std::string>{"Made", "plan.txt"}));
}

TEST_F(RootAndShares, MovesAndCopiesNameTheShareOnEachSide) {
  const std::string team_id = share_folder("Team");
  const std::string out_id = emulator.add_folder(owner, team_id, "Outbound");
  emulator.add_file(owner, team_id, "report.txt", "r");
  const std::string mine_id = emulator.add_folder(user, "0", "Mine");
  auto mine = qm_cloud_test::entry_folder(session, mine_id, "Mine");
  auto team = boost::dynamic_pointer_cast<shared_directory_root>(share_root("Team"));
  ASSERT_TRUE(team);
  const std::string sharing = team->get_sharing_id();
  // Both folders are listed before anything moves, so both are cached. The cached reads after the
  // move can then show that it updated the source and the destination alike.
  EXPECT_EQ(names(*team->get_items()), (std::vector<std::string>{"Outbound", "report.txt"}));
  EXPECT_TRUE(mine->get_items()->empty());

  // Out of the share: the source's sharing id travels as "src_sharing_id" before the destination.
  auto outbound = boost::dynamic_pointer_cast<directory>(team->get_item(L"Outbound", false));
  ASSERT_TRUE(outbound);
  auto moved = outbound->move(mine);
  // The arguments are compared as a list of pairs because order matters and "access_folder_id"
  // occurs twice, once after each folder id; a map would lose both facts.
  EXPECT_EQ(last_sent(30), (std::vector<std::pair<std::string, std::string>>{{"folder_id", out_id},
                                                                              {"access_folder_id", "0"},
                                                                              {"src_sharing_id", sharing},
                                                                              {"dst_folder_id", mine_id},
                                                                              {"access_folder_id", "0"},
                                                                              {"move", "true"}}));
  // The destination decides the class of the result: the folder left the share, so it comes back
  // as an ordinary one.
  EXPECT_FALSE(boost::dynamic_pointer_cast<shared_directory>(moved));
  EXPECT_TRUE(emulator.find(user, "Mine/Outbound"));
  EXPECT_EQ(names(*team->get_cached_items()), (std::vector<std::string>{"report.txt"}));
  EXPECT_EQ(names(*mine->get_cached_items()), (std::vector<std::string>{"Outbound"}));

  // Into the share: the destination names it with "dst_sharing_id", and its factory makes the result.
  auto back = boost::dynamic_pointer_cast<directory>(moved)->copy(team, true);
  // The source lies in the user's own account now, so no "src_sharing_id" is sent and
  // "dst_folder_id" moves up from index 3, where the move had it, to index 2. "dst_sharing_id"
  // follows at index 4.
  EXPECT_EQ(last_sent(30).at(2), (std::pair<std::string, std::string>{"dst_folder_id", team_id}));
  EXPECT_EQ(last_sent(30).at(4), (std::pair<std::string, std::string>{"dst_sharing_id", sharing}));
  EXPECT_TRUE(boost::dynamic_pointer_cast<shared_directory>(back));
  EXPECT_TRUE(emulator.find(owner, "Team/Outbound"));
  auto report = boost::dynamic_pointer_cast<file>(team->get_item(L"report.txt", false));
  ASSERT_TRUE(report);
  auto copied = report->copy(mine, false, 0);
  // A file copy goes out under command 40 instead of 30, but the sharing id of the source has the
  // same place, index 2.
  EXPECT_EQ(last_sent(40).at(2), (std::pair<std::string, std::string>{"src_sharing_id", sharing}));
  EXPECT_FALSE(boost::dynamic_pointer_cast<shared_file>(copied));
  EXPECT_TRUE(emulator.find(user, "Mine/report.txt"));
}

TEST_F(RootAndShares, EncryptedEntriesInsideAShareArePlainSharedItems) {
  const std::string team_id = share_folder("Team");
  emulator.add_folder(owner, team_id, "Locked");
  emulator.add_file(owner, team_id, "locked.bin", "x");
  // The hook makes the service's answer claim that each entry is encrypted. It must be set before
  // share_root() lists anything. Answers to commands other than 20 are handed on as they came, so
  // the walk to the share is not disturbed.
  session->set_answer_hook([](int command, session::response_ptr answer) {
    if (command != 20) return answer;
    transport::section_list arrays;
    // An answer is nested: its sections are arrays, and the sections of an array are the entries.
    // The hook builds new objects on all three levels and carries over the names, the nested
    // sections of the entries and the variables of the answer.
    for (const auto& array : answer->get_sections()) {
      transport::section_list entries;
      for (const auto& entry : array->get_sections()) {
        transport::variable_list variables;
        // An "Encrypted" value already present is left out first, so each entry ends up with
        // exactly one, the "1" added after the loop.
        for (const auto& v : entry->get_variables())
          if (v->get_name() != "Encrypted") variables.push_back(v);
        variables.push_back(boost::make_shared<transport::request_response_variable>("Encrypted", "1"));
        entries.push_back(boost::make_shared<transport::request_response_section>(entry->get_name(),
                                                                                  entry->get_sections(), variables,
                                                                                  "", "", 0));
      }
      arrays.push_back(boost::make_shared<transport::request_response_section>(array->get_name(), entries,
                                                                              transport::variable_list(), "", "", 0));
    }
    return boost::make_shared<transport::request_response>(arrays, answer->get_variables(), "", "", 0);
  });
  auto items = share_root("Team")->get_items();
  ASSERT_EQ(items->size(), 2u);
  // Inside a share the mark is ignored when objects are made: both the folder and the file get the
  // shared classes, not the encrypted ones.
  EXPECT_TRUE(boost::dynamic_pointer_cast<shared_directory>(items->front()));
  EXPECT_FALSE(boost::dynamic_pointer_cast<encrypted_directory>(items->front()));
  EXPECT_TRUE(boost::dynamic_pointer_cast<shared_file>(items->back()));
  EXPECT_FALSE(boost::dynamic_pointer_cast<encrypted_file>(items->back()));
}

TEST_F(RootAndShares, VirtualFoldersRefuseChangesWithTheirQuotedName) {
  share_folder("Team");
  auto container = boost::make_shared<shared_folders_container>(session);
  auto olga = boost::dynamic_pointer_cast<vfs::directory>(container->get_items()->front());
  auto trash = boost::make_shared<trash_directory>(session);
  // A target for the move and copy cases. The lambdas hold it by reference, which works because
  // the table lives in the same scope.
  auto some_folder = root;
  struct refusal {
    std::string what;
    std::function<void(vfs::directory&)> call;
    std::string text;  // %1% stands for the quoted name
  };
  // Two kinds of refusal are covered. Changes a user would ask for name the folder in the message,
  // and the five ways of creating something share the "Upload" text. The others name the method
  // instead and contain no folder name.
  const std::vector<refusal> cases = {
      {"rename", [](vfs::directory& d) { d.rename_item(L"a", L"b"); }, "Rename operation in folder %1% is not permitted."},
      {"delete", [](vfs::directory& d) { d.delete_item(L"a", true); }, "Delete operation in folder %1% is not permitted."},
      {"create file", [](vfs::directory& d) { d.create_file(L"a"); }, "Upload into folder %1% is not permitted."},
      {"create sized", [](vfs::directory& d) { d.create_file(L"a", 3); }, "Upload into folder %1% is not permitted."},
      {"open file", [](vfs::directory& d) { d.open_file(L"a", 6, 1, ""); }, "Upload into folder %1% is not permitted."},
      {"document", [](vfs::directory& d) { d.create_file_type("0"); }, "Upload into folder %1% is not permitted."},
      {"folder", [](vfs::directory& d) { d.create_directory(L"a", 0); }, "Upload into folder %1% is not permitted."},
      {"move", [&](vfs::directory& d) { d.move(some_folder); }, "Move operation for folder %1% is not permitted."},
      {"copy", [&](vfs::directory& d) { d.copy(some_folder, true); }, "Copy operation for folder %1% is not permitted."},
      {"description", [](vfs::directory& d) { d.set_description("x"); },
       "virtual_directory::set_description(): Operation not implemented"},
      {"access", [](vfs::directory& d) { d.set_access(1); }, "virtual_directory::set_access(): Operation not implemented"},
      {"restore", [](vfs::directory& d) { d.restore(); }, "virtual_directory::restore(): Operation not implemented"},
      {"sharing", [](vfs::directory& d) { d.sharing("x"); }, "virtual_directory::sharing(): Operation not implemented"},
      {"share list", [](vfs::directory& d) { d.get_sharewith_items(false); },
       "virtual_directory::get_sharewith_items(): Operation not implemented"},
      {"child access", [](vfs::directory& d) { d.set_access_with_child_files(1); },
       "virtual_directory::set_access_with_child_files(): Operation not implemented"},
  };
  // The first part of each pair is the folder name already in quotes, exactly as it has to appear
  // in the message.
  const std::vector<std::pair<std::string, boost::shared_ptr<vfs::directory>>> folders = {
      {"\"Shared Folders\"", container}, {"\"" + owner + "\"", olga}};
  // Listing the container has already sent requests. Clearing them here lets the check after the
  // loops prove that no refusal reached the service.
  emulator.clear_requests();
  for (const auto& f : folders) {
    for (const auto& c : cases) {
      SCOPED_TRACE(f.first + " " + c.what);
      std::string expected = c.text;
      // For the container, "Upload into folder %1% is not permitted." becomes "Upload into folder
      // "Shared Folders" is not permitted." Texts without the placeholder give npos and are
      // compared unchanged.
      const auto at = expected.find("%1%");
      if (at != std::string::npos) expected.replace(at, 3, f.first);
      try {
        c.call(*f.second);
        // Reached only when the operation went through. The failure is recorded and the loop goes
        // on, so one run reports all cases that pass wrongly, each labelled by the trace.
        ADD_FAILURE();
      } catch (const vfs::not_implemented_exception& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
    }
    // Reading is not refused: the setters above throw, while the getters answer with an empty
    // description and access 0.
    EXPECT_EQ(f.second->get_description().get(), "");
    EXPECT_EQ(f.second->get_access(), 0);
    EXPECT_FALSE(f.second->is_versioning_supported());
  }
  EXPECT_TRUE(emulator.requests().empty());
  // The trash refuses the same way but deletes its own items.
  try {
    // The trash is checked outside the table because the table expects delete_item() to be
    // refused, which does not hold for it.
    trash->create_directory(L"a", 0);
    ADD_FAILURE();
  } catch (const vfs::not_implemented_exception& e) {
    EXPECT_STREQ(e.what(), "Upload into folder \"Trash\" is not permitted.");
  }
  try {
    trash->set_name(L"x");
    ADD_FAILURE();
  } catch (const vfs::not_implemented_exception& e) {
    EXPECT_STREQ(e.what(), "virtual_directory::set_name(): Operation not implemented");
  }
}

}  // namespace
