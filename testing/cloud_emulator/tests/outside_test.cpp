// Requests outside the endpoint table: the API root, the caller-path requests, the update check,
// plain pages; notifications.
#include "client/transport/xml.h"
#include "testing/cloud_emulator/tests/wire.h"

namespace qm_testing::wire {
namespace {

// Sends whole URLs against the emulator's base address and checks the status, headers and body
// that come back. The fixture base supplies the emulator and a session id; raw() makes one libcurl
// transfer per call and returns everything in a result, while the client c sends the requests that
// name an endpoint path. Where the answer cannot show how a request was read, the tests look at
// the emulator's own list of received requests instead. The setup page test stands apart with an
// emulator of its own, because the program to serve is an option given at construction.
class emulator_outside_test : public emulator_fixture {
 protected:
  // A GET or POST of a whole URL below the emulator's address (not below /v1/).
  result raw(const std::string& method, const std::string& path, curl_mime* mime = nullptr) {
    result r;
    CURL* handle = curl_easy_init();
    const std::string url = emulator.base_address() + path;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &collect_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &r);
    // A hung request ends after 20 seconds with an error code instead of blocking the whole run.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 20L);
    if (mime) curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime);
    // CURLOPT_MIMEPOST already makes the transfer a POST, so the method string matters only
    // without a form; anything but "POST" then goes out as libcurl's default GET.
    if (method == "POST" && !mime) {
      // libcurl keeps this pointer without copying the data, which a string literal allows; the
      // size 2 is the length of "{}".
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "{}");
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, 2L);
    }
    // A failed transfer is not asserted here: without a response libcurl reports status 0, so the
    // callers' status checks fail.
    r.code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(handle);
    return r;
  }

  // Initialised after the fixture base is constructed but before SetUp() runs, so the emulator's
  // address must be known by then.
  client c{emulator.base_address()};
};

TEST_F(emulator_outside_test, ApiRootTakesWhatItIsSent) {
  // The POST of the empty endpoint path: its URL ends in /v1/.
  result r = c.post("", {{"session_id", session}, {"anything", "1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(as_bool(*parse(r), "result"));
  // back() is the latest request, so it is read before another one is sent.
  EXPECT_EQ(emulator.requests().back().args.at("anything"), "1");
  // Other methods of the root are no endpoint.
  EXPECT_EQ(c.get("").status, 404);
}

TEST_F(emulator_outside_test, CallerPathRequests) {
  // The raw GET: the caller's path and a query, "?" even without parameters.
  result get = raw("GET", "/v1?session_id=" + session + "&x=%41");
  ASSERT_EQ(get.status, 200) << get.body;
  EXPECT_TRUE(as_bool(*parse(get), "result"));
  EXPECT_EQ(emulator.requests().back().args.at("x"), "A");
  EXPECT_EQ(raw("GET", "/v1?").status, 200);

  // The document request: an XML document as "file_data" of a form, answered in tags.
  const std::string document = "<?xml version=\"1.0\" encoding=\"utf-8\"?><check><version>1.7.31.2</version></check>";
  CURL* mime_owner = curl_easy_init();
  curl_mime* mime = curl_mime_init(mime_owner);
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "file_data");
  curl_mime_filename(part, "file.data");
  curl_mime_type(part, "binary/octet-stream");
  curl_mime_data(part, document.data(), document.size());
  part = curl_mime_addpart(mime);
  curl_mime_name(part, "submit");
  curl_mime_data(part, "send", CURL_ZERO_TERMINATED);
  result posted = raw("POST", "/v1", mime);
  // Setting CURLOPT_MIMEPOST does not hand over ownership, so the form is freed here, after raw()
  // is done with it and before the handle it was made from.
  curl_mime_free(mime);
  curl_easy_cleanup(mime_owner);
  ASSERT_EQ(posted.status, 200) << posted.body;
  auto answer = vfs_quillmere::transport::https::parse_xml_answer(posted.body, "", "127.0.0.1", 0);
  EXPECT_EQ(answer->get_value("result"), "true");
  // "document" repeats the name of the root element that was sent, which shows that the XML was
  // really parsed.
  EXPECT_EQ(answer->get_value("document"), "check");
  // A form without a document is refused as the service refuses.
  result empty = raw("POST", "/v1");
  // raw() without a form posts the body "{}", so no "file_data" part arrives.
  EXPECT_EQ(empty.status, 400);
  EXPECT_TRUE(empty.flagged_failure());
}

TEST_F(emulator_outside_test, UpdateCheckAnswersTheVersion) {
  for (const char* os : {"Win64", "Win32"}) {
    result r = raw("GET", std::string("/qm_update.php?fnc=version&os=") + os);
    ASSERT_EQ(r.status, 200);
    // The whole body is compared, so an XML declaration or a trailing newline would fail the test.
    EXPECT_EQ(r.body, "<Result><Version>1.7.31.2</Version></Result>");
  }
  EXPECT_EQ(raw("GET", "/qm_update.php?fnc=version&os=Arm").status, 404);
}

TEST_F(emulator_outside_test, PathsOutsideTheApiAreUnknownEndpoints) {
  // These include near misses: "/v1x" only shares its beginning with the API root, and
  // "/qm_update.php" lacks the query that the update check needs.
  for (const char* path : {"/", "/v2/session/info.json", "/link/1000", "/v1x", "/qm_update.php"}) {
    result r = raw("GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(r.flagged_failure()) << path;
    EXPECT_EQ(parse(r)->get_section("error")->get_value("message"), "Unknown endpoint") << path;
  }
}

TEST_F(emulator_outside_test, PlainPagesRedirectsAndErrorPages) {
  // The page repeats the alphabet up to the requested length: 30 bytes are its 26 letters and then
  // "abcd".
  result bytes = raw("GET", "/pages/bytes/30");
  ASSERT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.body, "abcdefghijklmnopqrstuvwxyzabcd");
  EXPECT_EQ(raw("GET", "/pages/bytes/0").body, "");
  // Each redirect names the next step of the chain, the last one the page itself.
  result first = raw("GET", "/pages/redirect/3/bytes/5");
  EXPECT_EQ(first.status, 302);
  EXPECT_EQ(first.headers["location"], emulator.base_address() + "/pages/redirect/2/bytes/5");
  EXPECT_EQ(raw("GET", "/pages/redirect/1/bytes/5").headers["location"], emulator.base_address() + "/pages/bytes/5");
  // Error pages are a web server's, not the service's failure answers.
  for (int status : {400, 404, 500, 503}) {
    result page = raw("GET", "/pages/status/" + std::to_string(status));
    EXPECT_EQ(page.status, status);
    EXPECT_FALSE(page.flagged_failure());
    EXPECT_NE(page.body.find("Error " + std::to_string(status)), std::string::npos);
  }
  // Not a number, negative, no steps left, no target page, a status below 100, an unknown name.
  // The setup program's page is unknown here too; it is served in the next test, where the option
  // names a file.
  for (const char* path : {"/pages/bytes/x", "/pages/bytes/-1", "/pages/redirect/0/bytes/1", "/pages/redirect/2",
                           "/pages/status/99", "/pages/other", "/pages/", "/pages/setup.exe"}) {
    EXPECT_EQ(raw("GET", path).status, 404) << path;
  }
  EXPECT_EQ(raw("POST", "/pages/bytes/3").status, 404);
}

TEST(EmulatorSetupPage, AnswersTheSetupProgramsBytesAsTheyAreOnDisk) {
  const std::string program = ::testing::TempDir() + "emulator-setup-program.bin";
  std::string bytes(70000, '\0');
  // 7 has no common factor with 256, so the bytes run through all 256 values before repeating (0,
  // 7, ... 252, 3, ...). Zeros and line ends are among them, so handling the file as text or as a
  // C string would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  {
    std::FILE* out = std::fopen(program.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  emulator_options options;
  options.setup_program = program;
  cloud_emulator emulator(options);
  emulator.start();
  std::string body;
  // raw() belongs to the fixture, which this plain TEST does not use, so the transfer is set up by
  // hand.
  CURL* handle = curl_easy_init();
  const std::string url = emulator.base_address() + "/pages/setup.exe";
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 20L);
  ASSERT_EQ(curl_easy_perform(handle), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(handle);
  EXPECT_EQ(status, 200);
  // Compared as a bool so that a mismatch prints the size and not 70000 binary bytes.
  EXPECT_TRUE(body == bytes) << "the program's bytes, binary zeros included; got " << body.size() << " bytes";
  // The emulator stops before its file is removed.
  emulator.stop();
  std::remove(program.c_str());
}

TEST_F(emulator_outside_test, NotificationsAsSeeded) {
  auto none = parse(c.get("users/notifications.json/" + session + "?app_version=1.7.31.2&app_name=Quillmere"));
  EXPECT_TRUE(none->get_sections().empty());
  emulator.add_notification({1, "Update", "A new version is out", "https://example.com/new"});
  // The quotes must be escaped in the JSON answer and come back unchanged; the empty URL must
  // still be readable as an item.
  emulator.add_notification({0, "Plain \"quoted\"", "Text", ""});
  auto seeded = parse(c.get("users/notifications.json/" + session));
  const auto& entries = seeded->get_section("Notification")->get_sections();
  ASSERT_EQ(entries.size(), 2u);
  // Notifications are listed in the order they were added, so front() is "Update" and back() the
  // quoted one.
  EXPECT_EQ(get_response_int(*entries.front(), "Type"), 1);
  EXPECT_EQ(entries.front()->get_value("Title"), "Update");
  EXPECT_EQ(entries.front()->get_value("Text"), "A new version is out");
  EXPECT_EQ(entries.front()->get_value("URL"), "https://example.com/new");
  EXPECT_EQ(entries.back()->get_value("Title"), "Plain \"quoted\"");
  EXPECT_EQ(entries.back()->get_value("URL"), "");
  emulator.clear_notifications();
  EXPECT_TRUE(parse(c.get("users/notifications.json/" + session))->get_sections().empty());
  EXPECT_EQ(c.get("users/notifications.json/nosuchsession").status, 401);
}

}  // namespace
}  // namespace qm_testing::wire
