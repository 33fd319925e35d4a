// The client's road through the service, each request laid out by the project's own request
// encoder (endpoint table, request kinds, parameter flags) and sent with plain libcurl.

#include "client/transport/endpoints.h"
#include "client/transport/html_form.h"
#include "client/transport/request_encoding.h"
#include "testing/cloud_emulator/tests/wire.h"

namespace qm_testing::wire {
namespace {

namespace transport = vfs_quillmere::transport;
namespace https = vfs_quillmere::transport::https;

// Parameters as the client builds them: name, value, flag (flagged ones go to the query).
struct param {
  // Not owned: the text must outlive the param. String literals do; the federated test points into
  // parsed form fields and keeps those alive.
  const char* name;
  std::string value;
  bool flag;
};

// send() returns the raw outcome for answers that are not JSON or are meant to fail; ok() builds
// on it for calls that must succeed and hands back the parsed answer. The tests pass numeric
// commands, and the encoder turns each into address, method, headers and body.
class emulator_client_road_test : public emulator_fixture {
 protected:
  // GoogleTest builds a new fixture for each test, so the handle and its open connections last for
  // one test.
  ~emulator_client_road_test() override { curl_easy_cleanup(handle_); }

  // Lays the command out as the client's request opener does and sends it.
  result send(int command, const std::vector<param>& params, const std::string* body = nullptr) {
    transport::request_args args;
    for (const param& p : params) args.push_back(transport::make_text_request_arg(p.name, p.value, p.flag));
    const int kind = https::command_request_kind(command);
    // The encoder is told only the size of the chunk, 0 when there is none; the bytes themselves
    // are attached further down.
    https::request_layout layout = https::layout_request(kind, https::command_url(emulator.base_address(), command),
                                                         args, body ? static_cast<int>(body->size()) : 0);
    result r;
    // The handle still holds options from the previous send(), among them pointers to locals that
    // are gone by now. Resetting drops them, and also a leftover PUT or DELETE, while open
    // connections are kept for reuse.
    curl_easy_reset(handle_);
    curl_easy_setopt(handle_, CURLOPT_URL, layout.url.c_str());
    curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "gzip,deflate");
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &collect_header);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &r);
    curl_slist* headers = nullptr;
    // curl_slist_append starts a new list when given null, and returns the head to use from then
    // on.
    for (const std::string& h : layout.headers) headers = curl_slist_append(headers, h.c_str());
    if (headers) curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
    curl_mime* mime = nullptr;
    switch (layout.body) {
      case https::request_layout::body_json:
      case https::request_layout::body_urlencoded:
        // The explicit length keeps libcurl from measuring the text with strlen, so an empty body
        // is still sent as a POST of zero bytes. CURLOPT_POSTFIELDS does not copy, so layout has
        // to live until the transfer is over.
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(layout.body_text.size()));
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, layout.body_text.c_str());
        break;
      case https::request_layout::body_multipart: {
        mime = curl_mime_init(handle_);
        // Both are needed: the encoder asks for a file part, and the caller has supplied bytes for
        // it.
        if (layout.file_data_part && body) {
          curl_mimepart* part = curl_mime_addpart(mime);
          curl_mime_name(part, https::file_data_part_name);
          curl_mime_filename(part, https::file_data_file_name);
          curl_mime_type(part, https::file_data_content_type);
          // curl_mime_data copies the bytes, and the explicit size lets them contain NUL.
          curl_mime_data(part, body->data(), body->size());
        }
        // The fields go in after the file part, so the service meets the chunk's bytes before the
        // values sent with them.
        for (const auto& [name, value] : layout.form_fields) {
          curl_mimepart* part = curl_mime_addpart(mime);
          curl_mime_name(part, name.c_str());
          curl_mime_data(part, value.data(), value.size());
        }
        curl_easy_setopt(handle_, CURLOPT_MIMEPOST, mime);
        break;
      }
      // With no body option set, libcurl sends a GET unless the method is replaced below.
      case https::request_layout::body_none:
        break;
    }
    // CURLOPT_CUSTOMREQUEST changes only the method word and leaves the body chosen above as it
    // is. GET and POST need no override, since they follow from the body options.
    if (layout.method == "PUT" || layout.method == "DELETE")
      curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, layout.method.c_str());
    // The transport result and the HTTP status are kept apart: a refusal such as 401 still gives
    // CURLE_OK, because CURLOPT_FAILONERROR is not set.
    r.code = curl_easy_perform(handle_);
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &r.status);
    // Freed only after the transfer, because libcurl reads the header list and the parts while it
    // runs. Both calls accept null, so requests without headers or parts need no check.
    curl_slist_free_all(headers);
    curl_mime_free(mime);
    return r;
  }

  // Uses EXPECT because GoogleTest's fatal assertions work only in functions returning void. A
  // failed call is therefore still parsed and the test goes on, with the command number in the
  // message to tell which step broke.
  transport::response_ptr ok(int command, const std::vector<param>& params, const std::string* body = nullptr) {
    result r = send(command, params, body);
    EXPECT_EQ(r.code, CURLE_OK) << "command " << command;
    EXPECT_EQ(r.status, 200) << "command " << command << ": " << r.body;
    return parse(r);
  }


  CURL* handle_ = curl_easy_init();
};

// One long scenario in which the steps depend on their order: the session, folder, file and upload
// identifiers taken from one answer are sent in the next requests. A failure early on therefore
// tends to show up again in later steps.
TEST_F(emulator_client_road_test, SignInListCreateUploadDownloadTrashRestore) {
  // Sign-in and session.
  auto login = ok(2, {{"username", user, false}, {"passwd", password, false}, {"version", "1.7.31.2", false},
                      {"partner_id", "", false}, {"app_name", "Quillmere", false}, {"os_version", "Win32", false}});
  expect_user_info(*login);
  const std::string sid = login->get_value("SessionID");
  expect_user_info(*ok(4, {{"session_id", sid, false}}));
  expect_user_info(*ok(11, {{"session_id", sid, false}}));

  // Listing of the root, then again with its stamp.
  auto root = ok(20, {{"session_id", sid, false}, {"folder_id", "0", false}, {"access_folder_id", "0", true},
                      {"last_request_time", "0", true}, {"encryption_supported", "1", true}});
  // A stamp of 0 asks for the full listing and is answered with type 1. The second request sends
  // back the stamp just received, and with nothing changed in between the answer is type 0.
  EXPECT_EQ(get_response_int(*root, "ResponseType"), 1);
  const std::string stamp = root->get_value("DirUpdateTime");
  auto again = ok(20, {{"session_id", sid, false}, {"folder_id", "0", false}, {"access_folder_id", "0", true},
                       {"last_request_time", stamp, true}, {"encryption_supported", "1", true}});
  EXPECT_EQ(get_response_int(*again, "ResponseType"), 0);

  // A folder with a name that needs escaping in every encoding.
  const std::string name = "Ünïcode \"quoted\" \\ & ? #";
  // The name travels unflagged here, in the request body, and flagged in the search below, in the
  // query, so both encodings have to bring it through intact.
  auto folder = ok(29, {{"session_id", sid, false}, {"folder_id", "0", false}, {"access_folder_id", "0", true},
                        {"folder_sub_parent", "0", false}, {"folder_public_upl", "1", false},
                        {"folder_public_display", "1", false}, {"folder_public_dnl", "1", false},
                        {"folder_name", name, false}, {"folder_description", "line\nbreak", false}});
  expect_folder_entry(*folder);
  EXPECT_EQ(folder->get_value("Name"), name);
  EXPECT_EQ(folder->get_value("Description"), "line\nbreak");
  const std::string folder_id = folder->get_value("FolderID");
  auto found = ok(16, {{"session_id", sid, false}, {"folder_id", "0", false}, {"access_folder_id", "0", true},
                       {"encryption_supported", "1", true}, {"name", name, true}});
  // Exactly one match: the escaped name in the query has to decode to the name that was stored.
  ASSERT_EQ(found->get_section("Folders")->get_sections().size(), 1u);
  expect_folder_entry(*ok(21, {{"session_id", sid, false}, {"folder_id", folder_id, false},
                               {"access_folder_id", "0", true}}));

  // A new file, created and opened at once, uploaded in the first chunk form.
  const std::string data = "first chunk|second chunk";
  // The answer carries both the file's id and an upload location, so chunks can follow without the
  // separate open request used for the overwrite below.
  auto created = ok(38, {{"session_id", sid, false}, {"folder_id", folder_id, false}, {"access_folder_id", "0", true},
                         {"file_name", "notes.txt", false}, {"file_size", std::to_string(data.size()), false},
                         {"file_hash", md5_hex(data), false}});
  const std::string file_id = created->get_value("FileId");
  const std::string temp = created->get_value("TempLocation");
  std::size_t offset = 0;
  // Both slices are 12 bytes long, so they go to offsets 0 and 12 and together make the 24 bytes
  // announced at creation.
  for (const std::string& slice : {std::string("first chunk|"), std::string("second chunk")}) {
    auto written = ok(54,
                      {{"session_id", sid, false}, {"file_id", file_id, false}, {"access_folder_id", "0", true},
                       {"temp_location", temp, true}, {"chunk_offset", std::to_string(offset), true},
                       {"chunk_size", std::to_string(slice.size()), true}},
                      &slice);
    // TotalWritten counts the bytes of this chunk, not of the upload so far: the second answer
    // says 12, not 24.
    EXPECT_EQ(get_response_int64(*written, "TotalWritten"), static_cast<std::int64_t>(slice.size()));
    offset += slice.size();
  }
  // The commit names the size of the whole file. Its file_time comes back as DateModified, which
  // is checked below.
  auto committed = ok(56, {{"session_id", sid, false}, {"file_id", file_id, false}, {"access_folder_id", "0", true},
                           {"file_size", std::to_string(data.size()), false}, {"file_compressed", "0", false},
                           {"temp_location", temp, false}, {"file_hash", md5_hex(data), false},
                           {"file_time", "1650000000", false}});
  expect_file_entry(*committed);
  EXPECT_EQ(get_response_int64(*committed, "DateModified"), 1650000000);

  // The file overwritten through an open request and the second chunk form.
  const std::string data2 = "replaced content";
  // Opening the existing file gives an upload location of its own; the chunk and the commit that
  // follow must use this one, not the one from creation.
  auto opened = ok(53, {{"session_id", sid, false}, {"file_id", file_id, false}, {"access_folder_id", "0", true},
                        {"file_size", std::to_string(data2.size()), false}, {"file_hash", md5_hex(data2), false}});
  const std::string temp2 = opened->get_value("TempLocation");
  // The whole replacement fits into a single chunk at offset 0.
  ok(55,
     {{"session_id", sid, false}, {"file_id", file_id, false}, {"access_folder_id", "0", true},
      {"temp_location", temp2, true}, {"chunk_offset", "0", true}, {"chunk_size", std::to_string(data2.size()), true}},
     &data2);
  // This commit leaves out the hash and the time; the hash reported by the information request
  // further down must still match the new content.
  ok(56, {{"session_id", sid, false}, {"file_id", file_id, false}, {"access_folder_id", "0", true},
          {"file_size", std::to_string(data2.size()), false}, {"file_compressed", "0", false},
          {"temp_location", temp2, false}});
  // Read straight from the emulator's store, so the check does not lean on the download path.
  EXPECT_EQ(emulator.content(user, file_id), data2);

  // Information, a download resumed at an offset, a thumbnail; the session flagged this time.
  auto info = ok(41, {{"session_id", sid, true}, {"file_id", file_id, false}, {"access_folder_id", "0", true}});
  expect_file_entry(*info);
  EXPECT_EQ(info->get_value("FileHash"), md5_hex(data2));
  // The first nine bytes, "replaced ", are skipped, which leaves "content". The answer is the
  // file's bytes and not JSON, so it goes through send() instead of ok().
  result tail = send(57, {{"session_id", sid, true}, {"file_id", file_id, false}, {"access_folder_id", "0", true},
                          {"offset", "9", true}, {"inline", "true", true}});
  EXPECT_EQ(tail.body, "content");
  result thumb = send(59, {{"session_id", sid, true}, {"file_id", file_id, false}});
  EXPECT_EQ(thumb.status, 200);
  EXPECT_FALSE(thumb.body.empty());

  // Rename, trash, list the trash, restore, delete for good.
  auto renamed = ok(46, {{"session_id", sid, false}, {"file_id", file_id, false}, {"access_folder_id", "0", true},
                         {"new_file_name", "renamed.txt", false}});
  EXPECT_EQ(renamed->get_value("Name"), "renamed.txt");
  ok(50, {{"session_id", sid, false}, {"file_id", file_id, false}, {"access_folder_id", "0", true}});
  auto counts = ok(62, {{"session_id", sid, false}, {"count_only", "1", true}});
  EXPECT_EQ(get_response_int(*counts, "FilesCount"), 1);
  auto page = ok(62, {{"session_id", sid, false}, {"last_request_time", "0", true}, {"offset", "0", true}});
  // Fatal on purpose of the next line: front() on an empty list would be undefined.
  ASSERT_EQ(page->get_section("Files")->get_sections().size(), 1u);
  EXPECT_EQ(page->get_section("Files")->get_sections().front()->get_value("FileId"), file_id);
  // The path is made of the folder's name and the file's new name, so it shows the rename and the
  // place the file goes back to.
  EXPECT_EQ(ok(60, {{"session_id", sid, false}, {"file_id", file_id, false}, {"access_folder_id", "0", true}})
                ->get_value("Path"),
            name + "/renamed.txt");
  auto restored = ok(51, {{"session_id", sid, false}, {"file_id", file_id, false}, {"access_folder_id", "0", true}});
  EXPECT_EQ(restored->get_value("ParentID"), folder_id);
  // The file has just been restored, so this removes it from its folder and not from the trash.
  ok(52, {{"session_id", sid, false}, {"file_id", file_id, false}, {"access_folder_id", "0", true}});
  EXPECT_FALSE(emulator.item(user, file_id));

  // The folder through the trash and out for good; then the trash emptied and the session ended.
  ok(25, {{"session_id", sid, false}, {"folder_id", folder_id, false}, {"access_folder_id", "0", true}});
  ok(26, {{"session_id", sid, false}, {"folder_id", folder_id, false}, {"access_folder_id", "0", true}});
  ok(27, {{"session_id", sid, false}, {"folder_id", folder_id, false}, {"access_folder_id", "0", true}});
  ok(61, {{"session_id", sid, false}});
  ok(3, {{"session_id", sid, false}});
  // The sign-out must end the session in the emulator, not merely answer 200.
  EXPECT_FALSE(emulator.session_valid(sid));
}

// Sign-in takes two requests of the same command. The first names only the federation address and
// gets an HTML page; the second sends that page's form fields back and gets the session.
TEST_F(emulator_client_road_test, FederatedSignInThroughTheFormPage) {
  account_settings settings;
  settings.user_name = "fed@example.com";
  settings.password = "unused";
  settings.federation_uri = "https://idp.example.com/adfs/ls/";
  emulator.add_account(settings);
  const std::vector<param> first = {{"adfs_uri", settings.federation_uri, false}, {"version", "1.7.31.2", false},
                                    {"pcid", "PC-1234", false}, {"app_name", "Quillmere", false},
                                    {"os_version", "Win32", false}};
  // The page is HTML, which ok() would try to parse as a service answer.
  result page = send(2, first);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html");
  // The client finds exactly one form and sends its fields back as a sign-in.
  auto forms = transport::https::parse_html_forms(page.body);
  ASSERT_EQ(forms.size(), 1u);
  std::vector<param> fields;  // names point into the form's fields, which outlive them
  // forms must stay unchanged as long as fields is in use, because each name is a bare pointer
  // into it.
  for (const auto& field : forms.front().fields) fields.push_back({field->name.c_str(), field->value, false});
  ASSERT_FALSE(fields.empty());
  auto login = ok(2, fields);
  expect_user_info(*login);
  EXPECT_EQ(login->get_value("UserName"), "fed@example.com");
  EXPECT_TRUE(emulator.session_valid(login->get_value("SessionID")));
  // The form's token serves once.
  EXPECT_EQ(send(2, fields).status, 401);
  // An address that belongs to no account is refused outright, without a form page.
  EXPECT_EQ(send(2, {{"adfs_uri", "https://other.example.com/", false}}).status, 401);
}

// The password alone yields a session that still needs its second factor. The same session id then
// carries through the token request and both attempts at the token.
TEST_F(emulator_client_road_test, SecondFactorRoad) {
  account_settings settings;
  settings.user_name = "tfa@example.com";
  settings.password = "pw";
  settings.second_factor = true;
  settings.token = "424242";
  emulator.add_account(settings);
  auto login = ok(2, {{"username", "tfa@example.com", false}, {"passwd", "pw", false}});
  EXPECT_TRUE(as_bool(*login, "Active2FA"));
  const std::string half_open = login->get_value("SessionID");
  ok(6, {{"session_id", half_open, false}});
  // A wrong token is refused with 403 but does not end the half-open session: the right token is
  // accepted for the same id straight after.
  EXPECT_EQ(send(7, {{"session_id", half_open, false}, {"user_token", "111111", false}}).status, 403);
  EXPECT_TRUE(as_bool(*ok(7, {{"session_id", half_open, false}, {"user_token", "424242", false}}), "result"));
  EXPECT_TRUE(emulator.session_valid(half_open));
}

}  // namespace
}  // namespace qm_testing::wire
