// Versions of a cloud file against the emulator: the list and its order, the group fetched when
// unknown, removal and what the file then holds, and a version presented as a file of its own.
#include "client/cloud/file_version.h"
#include "client/cloud/tests/file_content.h"
#include "client/cloud/tests/file_support.h"
#include "client/cloud/tests/folder_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using qm_file_content::read_all;
using qm_file_content::upload;

using namespace vfs_quillmere;
using qm_cloud_test::sent_args;
using qm_cloud_test::server_id_of;
using response_ptr = session::response_ptr;

// The numbers by which requests appear in sent_requests and reach an answer hook; they must match
// those the session uses.
constexpr int command_file_info = 41;
constexpr int command_versions = 44;
constexpr int command_remove_version = 45;

// Copies the answer with the named variable last and set to the new value, leaving the given one
// unchanged. A name it lacks is added, and repeated ones become one.
response_ptr with_value(const response_ptr& answer, const std::string& name, const std::string& value) {
  transport::variable_list variables;
  for (const auto& v : answer->get_variables())
    if (v->get_name() != name) variables.push_back(v);
  variables.push_back(boost::make_shared<transport::request_response_variable>(name, value));
  return boost::make_shared<transport::request_response>(answer->get_sections(), variables, "", "", 0);
}

// A version list whose entries carry the given "ID" and "Version" texts, in that order.
response_ptr versions_answer(const std::vector<std::pair<std::string, std::string>>& entries) {
  transport::section_list sections;
  for (const auto& [id, number] : entries) {
    // Only ID and Version differ between the entries; size, dates and owner are equal, so they
    // cannot settle the order in a test that compares it.
    transport::variable_list v;
    auto add = [&v](const std::string& name, const std::string& value) {
      v.push_back(boost::make_shared<transport::request_response_variable>(name, value));
    };
    add("ID", id);
    add("Name", "n.txt");
    add("Version", number);
    add("Size", "1");
    add("DateUploaded", "2");
    add("DateModified", "3");
    add("DirectLink", "d");
    add("Owner", "o");
    sections.push_back(boost::make_shared<transport::request_response_section>("", transport::section_list(), v, "",
                                                                              "", 0));
  }
  // An empty argument gives an answer without sections, which get_versions reports as an empty
  // list and not as a failure.
  return boost::make_shared<transport::request_response>(sections, transport::variable_list(), "", "", 0);
}

// The tests work on files in one listed folder: three_versions gives them a known history, and
// numbers reduces a version list to the texts its order is judged by.
class FileVersions : public ::testing::Test, public qm_cloud_test::listed_folder {
 protected:
  // A file with three versions: "one" (1), "second" (2, time 1600000200), "third!!" (3, 1600000300).
  boost::shared_ptr<vfs_quillmere::file> three_versions(const std::wstring& name) {
    const std::string id = emulator.add_file(user, folder_id, utils::wstring_to_utf8(name), "one");
    auto f = listed(name);
    upload(*f, "second", 1600000200);
    upload(*f, "third!!", 1600000300);
    // Uploading again must not give the file a new id; it is the older contents that are listed
    // under other ids.
    EXPECT_EQ(f->get_server_id(), id);
    return listed(name);
  }

  // Keeps the order of the list and the text form of the numbers, so a wrong order shows up and is
  // not sorted away.
  std::vector<std::string> numbers(const std::list<vfs::file::version_info>& versions) {
    std::vector<std::string> result;
    for (const auto& v : versions) result.push_back(v.Version);
    return result;
  }
};

TEST_F(FileVersions, TheListComesNewestFirstWithEveryValueOfTheEntry) {
  auto f = three_versions(L"report.txt");
  // Building the file sent requests of its own; without this the count below would include them.
  session->clear_sent();
  auto versions = f->get_versions();
  ASSERT_EQ(versions->size(), 3u);
  EXPECT_EQ(numbers(*versions), (std::vector<std::string>{"3", "2", "1"}));
  const auto& newest = versions->front();
  EXPECT_EQ(newest.ID, f->get_server_id());
  EXPECT_EQ(newest.Name, "report.txt");
  EXPECT_EQ(newest.Size, 7);
  EXPECT_EQ(newest.DateModified, 1600000300);
  EXPECT_GT(newest.DateUploaded, 0);
  EXPECT_FALSE(newest.DirectLink.empty());
  EXPECT_EQ(newest.Owner.empty(), false);
  EXPECT_EQ(std::next(versions->begin())->Size, 6);
  EXPECT_NE(std::next(versions->begin())->ID, newest.ID);
  // The group was known from the listing: one request, naming only the group.
  const auto sent = session->sent_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, command_versions);
  EXPECT_EQ(sent[0].args, (sent_args{{"file_group_id", f->get_server_id()}}));
}

TEST_F(FileVersions, EqualNumbersKeepTheServicesOrder) {
  auto f = three_versions(L"order.txt");
  struct order_case {
    std::vector<std::pair<std::string, std::string>> answered;
    std::vector<std::string> ids;
  };
  // Order is by number, highest first, and entries with equal numbers stay as answered. So 10
  // comes before 9, which a text comparison would reverse. A text without leading digits counts as
  // 0 and 12abc as 12: in the fourth case a is 12, c is 7 and b is 0. In the third, b and d share
  // 5, then a, c and e share 1.
  const order_case cases[] = {
      {{{"a", "2"}, {"b", "10"}, {"c", "9"}}, {"b", "c", "a"}},
      {{{"a", "x"}, {"b", "3"}}, {"b", "a"}},
      {{{"a", "1"}, {"b", "5"}, {"c", "1"}, {"d", "5"}, {"e", "1"}}, {"b", "d", "a", "c", "e"}},
      {{{"a", "12abc"}, {"b", "" }, {"c", "7"}}, {"a", "c", "b"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // Replaces the version list alone; the request has been answered by then, and answers to other
    // commands pass through as they came.
    session->set_answer_hook([&c](int command, response_ptr answer) {
      return command == command_versions ? versions_answer(c.answered) : answer;
    });
    std::vector<std::string> ids;
    const auto versions = f->get_versions();
    for (const auto& v : *versions) ids.push_back(v.ID);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(FileVersions, AnUnknownGroupIsAskedForFirst) {
  auto listed_file = three_versions(L"group.txt");
  // A row made by hand lets the file start without its group, which a listed file would already
  // have.
  files_row row;
  row.id.set(listed_file->get_server_id());
  row.name.set(std::string("group.txt"));
  row.file_group_id.set(std::string("0"));
  row.short_info.set(false);
  {
    auto f = boost::make_shared<vfs_quillmere::file>(session, row);
    session->clear_sent();
    EXPECT_EQ(f->get_versions()->size(), 3u);
    const auto sent = session->sent_requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, command_file_info);
    // The information must come first, because the version request is addressed by the group it
    // yields.
    EXPECT_EQ(sent[1].command, command_versions);
    EXPECT_EQ(sent[1].args, (sent_args{{"file_group_id", listed_file->get_server_id()}}));
    // The group went into the cached row.
    EXPECT_EQ(cached_row(listed_file->get_server_id()).file_group_id.get(), listed_file->get_server_id());
    // Known now: no second info request.
    session->clear_sent();
    f->get_versions();
    ASSERT_EQ(session->sent_requests().size(), 1u);
  }
  // A service that still does not tell the group: no version request, an empty list.
  for (const char* unknown : {"0", ""}) {
    session->set_answer_hook([unknown](int command, response_ptr answer) {
      return command == command_file_info ? with_value(answer, "GroupID", unknown) : answer;
    });
    // A new object is needed: it starts from the row with group 0, whereas the one above has
    // learned its group. The group stored in the cache by the first part does not spare the
    // information request.
    auto f = boost::make_shared<vfs_quillmere::file>(session, row);
    session->clear_sent();
    EXPECT_TRUE(f->get_versions()->empty());
    const auto sent = session->sent_requests();
    // Exactly one request shows that the unknown value is not passed on as a group id and that the
    // information is not asked for twice.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, command_file_info);
  }
}

// An account administrator may be refused a trashed file's information: no versions, no failure.
// Anyone else gets the refusal.
TEST_F(FileVersions, ARefusedGroupOfATrashedFileGivesNoVersionsOnlyToAnAdministrator) {
  files_row row;
  row.id.set(std::string("gone-1"));
  row.name.set(std::string("gone.txt"));
  row.file_group_id.set(std::string("0"));
  // The deletion time is what makes this a trashed file; the id exists in the row alone, since
  // nothing was added to the emulator.
  row.time_deleted.set(1600000000LL);
  struct refusal_case {
    bool account_user;
    bool admin;
    bool forgiven;
  };
  // Forgiving takes both flags: the second case is an account user who is no administrator, the
  // third has neither flag.
  const refusal_case cases[] = {{true, true, true}, {true, false, false}, {false, false, false}};
  for (const auto& c : cases) {
    session->set_account_user(c.account_user, c.admin);
    qm_testing::fault refused;
    refused.kind = qm_testing::fault_kind::service_error;
    // The fault sits on the information endpoint, so it strikes the first step, before a version
    // request can be made.
    refused.path = "file/info.json";
    refused.http_status = 403;
    refused.message = "Forbidden";
    emulator.add_fault(refused);
    auto f = boost::make_shared<vfs_quillmere::file>(session, row);
    session->clear_sent();
    if (c.forgiven) {
      EXPECT_TRUE(f->get_versions()->empty());
    } else {
      EXPECT_THROW(f->get_versions(), vfs::exception);
    }
    ASSERT_EQ(session->sent_requests().size(), 1u);
    EXPECT_EQ(session->sent_requests()[0].command, command_file_info);
  }
  session->set_account_user(false, false);
}

TEST_F(FileVersions, RemovingTheNewestLeavesTheFileWithTheNextOne) {
  auto f = three_versions(L"shrink.txt");
  const auto versions = f->get_versions();
  session->clear_sent();
  f->remove_file_version(versions->front());
  EXPECT_EQ(qm_cloud_test::last_sent(*session, command_remove_version), (sent_args{{"file_id", versions->front().ID}}));
  // The file must take over the size and time of the version now in front, the six bytes of
  // "second", both in the object and in the cached row.
  EXPECT_EQ(f->get_size(), 6);
  EXPECT_EQ(f->get_modification_time(false), 1600000200);
  // The id is read from the file again, because the removed version had the file's id up to now.
  const auto row = cached_row(f->get_server_id());
  EXPECT_EQ(row.size.get(), 6);
  EXPECT_EQ(row.time_modified.get(), 1600000200);
  EXPECT_EQ(numbers(*f->get_versions()), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(read_all(*f), "second");
}

TEST_F(FileVersions, RemovingAnOlderVersionKeepsTheCurrentContent) {
  auto f = three_versions(L"older.txt");
  const auto versions = f->get_versions();
  // The list is newest first, so back() is version 1. The remaining ones keep their numbers 3 and
  // 2; there is no renumbering.
  f->remove_file_version(versions->back());
  EXPECT_EQ(numbers(*f->get_versions()), (std::vector<std::string>{"3", "2"}));
  EXPECT_EQ(f->get_size(), 7);
  EXPECT_EQ(f->get_modification_time(false), 1600000300);
}

TEST_F(FileVersions, AnEmptyListAfterRemovalLeavesTheFileAsItWas) {
  auto f = three_versions(L"last.txt");
  const auto versions = f->get_versions();
  // Set after the first listing, because the removal needs a real entry to name. From here on a
  // version list comes back empty, leaving no entry to take a size and time from.
  session->set_answer_hook([](int command, response_ptr answer) {
    return command == command_versions ? versions_answer({}) : answer;
  });
  f->remove_file_version(versions->back());
  EXPECT_EQ(f->get_size(), 7);
  EXPECT_EQ(f->get_modification_time(false), 1600000300);
  EXPECT_EQ(cached_row(f->get_server_id()).size.get(), 7);
}

TEST_F(FileVersions, ARefusedRemovalChangesNothing) {
  emulator.add_file(user, folder_id, "single.txt", "only");
  auto f = listed(L"single.txt");
  const auto versions = f->get_versions();
  ASSERT_EQ(versions->size(), 1u);
  // The service does not let go of a file's single version. After the exception the file still has
  // its four bytes and that version.
  EXPECT_THROW(f->remove_file_version(versions->front()), vfs::exception);
  EXPECT_EQ(f->get_size(), 4);
  EXPECT_EQ(f->get_versions()->size(), 1u);
}

// ---- a version as a file ---------------------------------------------------------------------------

TEST_F(FileVersions, AVersionAnswersFromItsEntry) {
  // A hex escape takes in as many hex digits as follow it. Here p, the next backslash and the full
  // stop end the escapes; a letter from a to f in their place would become part of the character.
  auto f = three_versions(L"\xC4pfel \x65e5\x672c.txt");  // "Äpfel 日本.txt"
  const auto versions = f->get_versions();
  // The entry is a reference into the list, so versions has to stay alive as long as it is used.
  const auto& middle = *std::next(versions->begin());
  auto v = f->get_version_file(middle);
  auto version = boost::dynamic_pointer_cast<file_version>(v);
  ASSERT_TRUE(version);
  EXPECT_EQ(v->get_id(false).get(), middle.ID);
  EXPECT_EQ(v->get_id(true).get(), middle.ID);
  EXPECT_EQ(version->get_server_id(), middle.ID);
  // The UTF-8 name of the entry is read as UTF-8.
  EXPECT_EQ(v->get_name().get(), L"\xC4pfel \x65e5\x672c.txt");
  EXPECT_EQ(v->get_size(), 6);
  EXPECT_EQ(v->get_creation_time(), middle.DateUploaded);
  EXPECT_EQ(v->get_modification_time(true), 1600000200);
  EXPECT_EQ(v->get_version(), 2);
  // The plain link is answered with an empty text, not with an exception like the unsupported
  // calls, while both direct links come from the entry.
  EXPECT_EQ(v->get_link().get(), "");
  EXPECT_EQ(v->get_direct_link().get(), middle.DirectLink);
  EXPECT_EQ(v->get_direct_link2().get(), middle.DirectLink);
  EXPECT_EQ(v->get_type(), vfs::item::type_file);
  EXPECT_EQ(v->get_attributes(), 0);
  EXPECT_EQ(version->get_user_id(), user_id);
  EXPECT_EQ(version->get_session(), session);
  // Its requests name the version.
  const auto args = version->make_request_args("src_");
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.front()->name, "src_file_id");
  EXPECT_EQ(args.front()->value, middle.ID);
  // Reading a version downloads that version's content.
  EXPECT_EQ(read_all(*v), "second");
  EXPECT_EQ(read_all(*f->get_version_file(versions->back())), "one");
}

TEST_F(FileVersions, VersionNumbersAreReadAsTheCLibraryReadsThem) {
  auto f = three_versions(L"numbers.txt");
  auto entry = f->get_versions()->front();
  struct number_case {
    std::string text;
    int expected;
  };
  // Leading blanks and a sign are accepted, reading stops at the first other character, and a text
  // without a leading number gives 0. So 12abc is 12, x7 and the empty text are 0, and -5 stays
  // negative.
  const number_case cases[] = {{"3", 3}, {"12abc", 12}, {"", 0}, {"x7", 0}, {"  42", 42}, {"-5", -5}, {"+8", 8}};
  for (const auto& c : cases) {
    entry.Version = c.text;
    EXPECT_EQ(f->get_version_file(entry)->get_version(), c.expected) << c.text;
  }
}

TEST_F(FileVersions, AVersionRefusesEveryChange) {
  auto f = three_versions(L"fixed.txt");
  auto v = f->get_version_file(f->get_versions()->back());
  auto version = boost::dynamic_pointer_cast<file_version>(v);
  ASSERT_TRUE(version);
  // text is the exact message expected; a null text means that the exception type alone is
  // checked.
  struct refusal {
    const char* text;
    std::function<void()> call;
  };
  const refusal refusals[] = {
      {"file_version::set_description(): function not implemented", [&] { v->set_description("d"); }},
      {"file_version::get_thumbnail(): function not implemented", [&] { v->get_thumbnail(); }},
      {"file_version::set_access(): function not implemented", [&] { v->set_access(1); }},
      {"file_version::restore(): function not implemented", [&] { v->restore(); }},
      {"file_version::set_attributes(): function not implemented", [&] { v->set_attributes(1); }},
      {"file_version::get_stream_link(): function not implemented", [&] { v->get_stream_link(); }},
      {"file_version::get_stream_link2(): function not implemented", [&] { v->get_stream_link2(); }},
      {"file_version::get_html_embed(): function not implemented", [&] { v->get_html_embed(); }},
      {"file_version::get_edit_link(): function not implemented", [&] { v->get_edit_link(); }},
      {"file_version::get_price(): function not implemented", [&] { v->get_price(); }},
      {"file_version::set_price(): function not implemented", [&] { v->set_price(1); }},
      {"file_version::has_password(): function not implemented", [&] { v->has_password(); }},
      {"file_version::set_password(): function not implemented", [&] { v->set_password("p"); }},
      {"file_version::get_versions(): function not implemented", [&] { v->get_versions(); }},
      {"file_version::get_version_file(): function not implemented",
       [&] { v->get_version_file(vfs::file::version_info()); }},
      {"file_version::remove_file_version(): function not implemented",
       [&] { v->remove_file_version(vfs::file::version_info()); }},
      {"file_version::get_hash(): function not implemented", [&] { v->get_hash(); }},
      {"file_version::set_name(): function not implemented", [&] { version->set_name(L"x.txt"); }},
      {nullptr, [&] { v->set_modification_time(5); }},
  };
  session->clear_sent();
  emulator.clear_requests();
  for (const auto& r : refusals) {
    // Written out instead of EXPECT_THROW because the message is compared as well. An exception of
    // another type is not caught here and fails the test.
    try {
      r.call();
      ADD_FAILURE() << (r.text ? r.text : "set_modification_time") << " was not refused";
    } catch (const vfs::not_implemented_exception& e) {
      if (r.text) {
        EXPECT_STREQ(e.what(), r.text);
      }
    }
  }
  // Nothing was sent for any of them.
  EXPECT_TRUE(session->sent_requests().empty());
  EXPECT_TRUE(emulator.requests().empty());
}

// A version of a secure folder's file reads through an encrypted file of its own.
TEST_F(FileVersions, AVersionOfAnEncryptedFileIsEncrypted) {
  // Neither id exists in the emulator; the row and the entry alone decide what is built.
  files_row row;
  row.id.set(std::string("secret-1"));
  row.name.set(std::string("secret.doc"));
  row.encrypted.set(1);
  auto source = boost::make_shared<encrypted_file>(session, row);
  vfs::file::version_info entry;
  entry.ID = "secret-v1";
  entry.Name = "secret.doc";
  auto version = boost::dynamic_pointer_cast<file_version>(source->get_version_file(entry));
  ASSERT_TRUE(version);
  // The attribute is the whole value, where a version of a plain file gives 0.
  EXPECT_EQ(version->get_attributes(), vfs::item::attribute_encrypted);
  EXPECT_TRUE(boost::dynamic_pointer_cast<encrypted_file>(version->get_inner_file()));
  // The inner file must carry the version's id; with secret-1 it would stand for the source file.
  EXPECT_EQ(server_id_of(version->get_inner_file()), "secret-v1");
}

TEST_F(FileVersions, OnlyACloudFileHasVersionObjects) {
  auto f = three_versions(L"source.txt");
  // A version is a file of the model but no cloud file.
  auto not_cloud = f->get_version_file(f->get_versions()->front());
  try {
    file_version version(not_cloud, vfs::file::version_info());
    ADD_FAILURE() << "a file that is no cloud file was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Source file should be QM file");
  }
  // A file that is not held by a shared pointer cannot hand itself to a version.
  files_row row;
  row.id.set(f->get_server_id());
  // Built on the stack, so no shared pointer owns it, and Boost throws bad_weak_ptr when one to
  // the object itself is asked for.
  vfs_quillmere::file loose(session, row);
  EXPECT_THROW(loose.get_version_file(vfs::file::version_info()), boost::bad_weak_ptr);
}

}  // namespace
