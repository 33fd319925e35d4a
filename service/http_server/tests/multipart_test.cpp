// Multipart form bodies posted over loopback: how parts split at delimiters, which become arguments
// and which uploaded files, the bodies that get no answer, and that no temporary file outlives its
// request; and the part objects' own rules.
#include "service/http_server/multipart.h"

#include "service/http_server/tests/http_server_test_support.h"
#include "utils/text_conversion.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using qm_test::empty_ok;
using qm_test::HttpServer;
using qm_test::read_all;

using arguments = std::map<std::wstring, std::list<std::wstring>>;
// One uploaded file, as expected by a test row or as seen by the handler. The defaulted comparison
// lets whole maps of files be compared in one check, zero bytes in the content included.
struct file {
  std::wstring content_type;
  std::string content;
  bool operator==(const file&) const = default;
};
using files = std::map<std::wstring, file>;

// "Content-Disposition: form-data; <disposition>", any further header lines, then the content.
std::string part(const std::string& disposition, const std::string& content, const std::string& headers = "") {
  return "Content-Disposition: form-data; " + disposition + "\r\n" + headers + "\r\n" + content;
}

// Bytes of every kind that can begin a delimiter, without the boundary's letter, so no delimiter forms.
std::string noisy_content(std::size_t size) {
  // The seed is fixed and the standard prescribes this generator's numbers, so each run makes the
  // same bytes and a failure can be repeated.
  std::mt19937 random(7);
  const char alphabet[] = {'\r', '\n', '-', 'x', '\0', '\xff'};
  std::string text(size, ' ');
  for (auto& c : text) c = alphabet[random() % sizeof(alphabet)];
  return text;
}

class Multipart : public HttpServer {
 protected:
  // Posts the body and collects what the handler saw: every argument of `names` and every file.
  void post(const std::string& target, const std::string& body, const std::vector<std::wstring>& names) {
    seen_arguments_.clear();
    seen_files_.clear();
    temp_files_inside_ = 0;
    // The handler captures names and the fixture by reference, so it must be removed before post
    // returns, which on_request(nullptr) below does.
    on_request([&](auto request, auto) {
      for (const auto& name : names) {
        try {
          // The right side of an assignment is evaluated before the left, so when get_arguments
          // throws for an absent name no empty entry is made. The map then holds just the names
          // found and can be compared whole.
          seen_arguments_[name] = request->get_arguments(name);
        } catch (const http_server::item_not_found_exception&) {
        }
      }
      for (const auto& [name, uploaded] : request->get_files()) {
        auto stream = uploaded->get_stream();
        stream->seek(0, 0);
        EXPECT_EQ(name, uploaded->get_name());
        seen_files_[name] = {uploaded->get_content_type(), read_all(stream)};
      }
      temp_files_inside_ = qm_test::temp_files().size();
    });
    ASSERT_EQ(empty_ok, qm_test::exchange(port_, multipart_request(target, body)));
    // The next request is received only after the last one's objects are gone.
    on_request(nullptr);
    // An answer alone does not show that the request's objects are gone, so a second exchange is
    // completed before the folder is listed.
    ASSERT_EQ(empty_ok, get("/sync"));
    EXPECT_EQ(std::vector<std::string>{}, qm_test::temp_files()) << "a temporary file outlived its request";
  }

  arguments seen_arguments_;
  files seen_files_;
  std::size_t temp_files_inside_ = 0;
};

// Two rows show the splitting rule best. In "abc--B\r\n" the opening delimiter needs no line end
// before it, so the file keeps abc and what follows becomes field g. In "v\r\r\n--B" the delimiter
// takes just the last CR and LF, so the value keeps one CR.
TEST_F(Multipart, BodiesSplitIntoArgumentsAndFiles) {
  const std::string noise = noisy_content(3 * 8096 + 123);
  // expected_arguments holds a name's values in order, and expected_files is keyed by the name
  // under which the handler finds the file. With filename before name that key is up.txt, not
  // field.
  struct Case {
    const char* name;
    std::string body;
    arguments expected_arguments;
    files expected_files;
  } cases[] = {
      {"two fields",
       "--B\r\n" + part("name=\"a\"", "1") + "\r\n--B\r\n" + part("name=\"b\"", "x-y") + "\r\n--B--\r\n",
       {{L"a", {L"1"}}, {L"b", {L"x-y"}}},
       {}},
      {"dashes and CRs that start no delimiter stand once",
       "--B\r\n" + part("name=\"a\"", "-\r-x--\r\r\n-") + "\r\n--B--\r\n",
       {{L"a", {L"-\r-x--\r\r\n-"}}},
       {}},
      {"CR CR LF: the first CR is content",
       "--B\r\n" + part("name=\"a\"", "v\r") + "\r\n--B\r\n" + part("name=\"b\"", "w") + "\r\n--B--\r\n",
       {{L"a", {L"v\r"}}, {L"b", {L"w"}}},
       {}},
      {"a first delimiter inside content splits there",
       "--B\r\n" + part("name=\"f\"; filename=\"f.bin\"", "abc--B\r\n" + part("name=\"g\"", "rest")) +
           "\r\n--B--\r\n",
       {{L"g", {L"rest"}}},
       {{L"f", {L"", "abc"}}}},
      {"an empty file input is not filed",
       "--B\r\n" + part("name=\"f\"; filename=\"\"", "", "Content-Type: application/octet-stream\r\n") +
           "\r\n--B\r\n" + part("name=\"a\"", "1") + "\r\n--B--\r\n",
       {{L"a", {L"1"}}},
       {}},
      {"a file name before the name names the field",
       "--B\r\n" + part("filename=\"up.txt\"; name=\"field\"", "text", "Content-Type: text/plain\r\n") +
           "\r\n--B--\r\n",
       {},
       {{L"up.txt", {L"text/plain", "text"}}}},
      {"preamble and bytes after the closing delimiter are ignored",
       "pre-\r\r\n-amble--\r\n--B\r\n" + part("name=\"a\"", "1") + "\r\n--B--\r\nafter\r\n--B\r\n" +
           part("name=\"late\"", "x") + "\r\n--B--\r\n",
       {{L"a", {L"1"}}},
       {}},
      {"a body may begin with a middle delimiter",
       "\r\n--B\r\n" + part("name=\"a\"", "1") + "\r\n--B--\r\n",
       {{L"a", {L"1"}}},
       {}},
      {"query values come first, repeated fields in order",
       "--B\r\n" + part("name=\"q\"", "2") + "\r\n--B\r\n" + part("name=\"q\"", "3") + "\r\n--B--\r\n",
       {{L"q", {L"1", L"2", L"3"}}},
       {}},
      {"the first file of a name wins; content types as sent",
       "--B\r\n" + part("name=\"f\"; filename=\"1\"", "one", "Content-Type: image/png\r\nContent-Type: x\r\n") +
           "\r\n--B\r\n" + part("name=\"f\"; filename=\"2\"", "two") + "\r\n--B\r\n" +
           part("name=\"g\"; filename=\"3\"", "three") + "\r\n--B--\r\n",
       {},
       {{L"f", {L"image/png", "one"}}, {L"g", {L"", "three"}}}},
      {"content across reads, UTF-8 names and values",
       "--B\r\n" + part("name=\"big\"; filename=\"n.bin\"", noise) + "\r\n--B\r\n" +
           part("name=\"\xE2\x82\xAC\"", "\xC3\xA9t\xC3\xA9") + "\r\n--B--\r\n",
       {{L"\u20AC", {L"\u00E9t\u00E9"}}},
       {{L"big", {L"", noise}}}},
      {"a closing delimiter without its line end leaves the last part open, as written",
       "--B\r\n" + part("name=\"a\"", "1") + "\r\n--B--",
       {{L"a", {L"1"}}},
       {}},
  };
  for (const auto& c : cases) {
    const bool with_query = c.expected_arguments.count(L"q") != 0;
    // No row expects late, which would turn up if a part behind the closing delimiter were read.
    // The name g is a field in one row and a file in another, so asking for it also shows that a
    // file is not listed as an argument.
    post(with_query ? "/sync/upload?q=1" : "/sync/upload", c.body, {L"a", L"b", L"g", L"q", L"late", L"\u20AC"});
    EXPECT_EQ(c.expected_arguments, seen_arguments_) << c.name;
    EXPECT_EQ(c.expected_files, seen_files_) << c.name;
    // The body itself and one file per upload lie in the temporary folder while the handler runs.
    EXPECT_EQ(1 + c.expected_files.size(), temp_files_inside_) << c.name;
  }
}

// Refusal must also undo work already done: in the fourth body the file f is complete before the
// part without Content-Disposition is met, and its data must still be gone at the end.
TEST_F(Multipart, FaultyBodiesAreAnsweredBadRequestAndLeaveNoTemporaryFile) {
  const char* bodies[] = {
      // no Content-Disposition
      "--B\r\nContent-Type: text/plain\r\n\r\n1\r\n--B--\r\n",
      // a name without its quote
      "--B\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--B--\r\n",
      // an empty field name
      "--B\r\nContent-Disposition: form-data; name=\"\"\r\n\r\n1\r\n--B--\r\n",
      // a file after a part without Content-Disposition: the request fails as a whole
      "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\ndata\r\n--B\r\n"
      "Content-Length: 1\r\n\r\n1\r\n--B--\r\n",
  };
  int before = handled();
  for (const char* body : bodies) EXPECT_EQ(qm_test::bad_request, qm_test::exchange(port_, multipart_request("/sync", body))) << body;
  EXPECT_EQ(qm_test::bad_request,
            qm_test::exchange(port_, multipart_request("/sync", "--B\r\n", "multipart/form-data; charset=x")))
      << "no boundary";
  EXPECT_EQ(before, handled()) << "none reaches the handler";
  // A good request shows that the server still answers and, as in post, lets the last request's
  // objects go before the folder is listed.
  EXPECT_EQ(empty_ok, get("/sync"));
  EXPECT_EQ(std::vector<std::string>{}, qm_test::temp_files());
}

// Tests the part object without a server: first how header texts are read, then one file part
// taken through parse_headers, write and finish, after which both write and finish must throw.
TEST(MultipartItem, PartsEndOnceAndTakeNoContentAfterwards) {
  // An empty error means that parsing must succeed. The rows fix literal matching: the header name
  // is case-sensitive and needs the space after its colon, the first of two such headers counts,
  // and filename="a" alone also supplies the name a. A name without its closing quote ends at the
  // line end.
  struct Case {
    std::string headers;
    std::string error;
    std::string name;
    bool is_file;
  } cases[] = {
      {"Content-Disposition: form-data; name=\"a\"\r\n\r\n", "", "a", false},
      {"Content-Disposition: form-data; name=\"a\r\n\r\n", "", "a", false},
      {"content-disposition: form-data; name=\"a\"\r\n\r\n", "Header not found", "", false},
      {"Content-Disposition:form-data; name=\"a\"\r\n\r\n", "Header not found", "", false},
      {"Content-Disposition: form-data; filename=\"a\"\r\n\r\n", "", "a", true},
      {"Content-Disposition: form-data; filename=a\r\n\r\n", "Wrong header Content-Disposition", "", false},
      {"Content-Disposition: x: name=\"cut\"\r\n\r\n", "Wrong header Content-Disposition", "", false},
      {"Content-Disposition: name=\"first\"\r\nContent-Disposition: name=\"second\"\r\n\r\n", "", "first", false},
  };
  for (const auto& c : cases) {
    http_server::multipart_formdata_item item;
    std::string error;
    try {
      item.parse_headers(c.headers);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(c.error, error) << c.headers;
    if (!error.empty()) continue;
    EXPECT_EQ(c.name, item.name()) << c.headers;
    EXPECT_EQ(c.is_file, item.is_file()) << c.headers;
  }

  http_server::multipart_formdata_item file;
  file.parse_headers("Content-Disposition: form-data; name=\"f\"; filename=\"f\"\r\n\r\n");
  EXPECT_EQ(nullptr, file.content_stream());
  file.write("", 0);
  EXPECT_EQ(nullptr, file.content_stream()) << "the stream comes with the first byte";
  file.write("abc", 3);
  ASSERT_NE(nullptr, file.content_stream());
  EXPECT_EQ(3u, file.written());
  file.finish();
  // Three bytes were written, so without the rewind the position would still be 3, at the end of
  // the content.
  EXPECT_EQ(0u, file.content_stream()->get_pos()) << "a finished file is rewound";
  EXPECT_EQ("abc", read_all(file.content_stream()));
  std::vector<std::string> errors;
  // The plus sign turns each lambda into a plain function pointer, giving both the one type that a
  // braced list needs. A step that does not throw leaves errors short, so the comparison below
  // fails.
  for (auto step : {+[](http_server::multipart_formdata_item& i) { i.finish(); },
                    +[](http_server::multipart_formdata_item& i) { i.write("x", 1); }}) {
    try {
      step(file);
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  }
  EXPECT_EQ((std::vector<std::string>{"Writting already ended", "Write attempted after write ended"}), errors);

  http_server::multipart_formdata_parser parser;
  try {
    parser.parse(nullptr, "B");
    // Reached only if the null stream was accepted; an exception of another type is not caught
    // here and fails the test too.
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("Invalid stream pointer", e.what());
  }
}

}  // namespace
