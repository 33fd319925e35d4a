// The JSON answer of checks, written into a recording response, and the check of e-mail lists.
#include "service/web/handlers/tests/web_test_support.h"

namespace {

using namespace web_test;

// Adds nothing to ComBalance; it gives these tests a suite name of their own.
class JsonResult : public ComBalance {};

// Compares the whole body exactly, so the order of the members and the spaces between them count
// too. A null description leaves the member out, while an empty one is written as "".
TEST_F(JsonResult, TheAnswerIsOneJsonObjectWithTheDescriptionEscapedOnce) {
  struct case_ {
    BOOL result;
    const wchar_t* description;  // nullptr: none
    BOOL in_progress;
    std::string text;
  } cases[] = {
      {FALSE, nullptr, FALSE, R"({"result": false, "inprogress": false})"},
      {TRUE, nullptr, TRUE, R"({"result": true, "inprogress": true})"},
      {TRUE, L"", FALSE, R"({"result": true, "inprogress": false, "description": ""})"},
      {FALSE, L"C:\\Data\\Photos", FALSE, R"({"result": false, "inprogress": false, "description": "C:\\Data\\Photos"})"},
      {FALSE, L"Folder \"x\" exists", TRUE,
       R"({"result": false, "inprogress": true, "description": "Folder \"x\" exists"})"},
      {FALSE, L"\"}, \"result\": true, \"x\": \"", FALSE,
       R"({"result": false, "inprogress": false, "description": "\"}, \"result\": true, \"x\": \""})"},
      {FALSE, L"two\nlines\tand\x01", FALSE,
       R"({"result": false, "inprogress": false, "description": "two\nlines\tand\u0001"})"},
      {TRUE, L"Gr\u00fc\u00dfe", FALSE, "{\"result\": true, \"inprogress\": false, \"description\": \"Gr\xc3\xbc\xc3\x9f" "e\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ATL::CComObject<CRecordingResponse>* response = nullptr;
    auto held = make(response);
    EXPECT_EQ(S_OK, WriteJsonResult(c.result, c.description, c.in_progress, response));
    EXPECT_EQ(response->body, c.text);
    // The announced and the written size are both the byte length of the UTF-8 text, and the body
    // goes out in one write. The first case has 38 bytes, so it expects "begin 0 38" and "write
    // 38"; in the last one the five letters of the description count as 7 bytes.
    EXPECT_EQ(response->calls, (std::vector<std::string>{"header Content-Type: text/plain",
                                                         "begin 0 " + std::to_string(c.text.size()),
                                                         "write " + std::to_string(c.text.size()), "end"}));
  }
  EXPECT_EQ(E_INVALIDARG, WriteJsonResult(TRUE, nullptr, FALSE, nullptr));
}

// Commas, semicolons and spaces all separate addresses, and empty pieces between them are dropped,
// so a list of separators alone is valid and yields nothing.
TEST(EmailList, EveryNonEmptyAddressMustBeValid) {
  struct case_ {
    std::string text;
    bool valid;
    std::vector<std::string> addresses;
  } cases[] = {
      {"", true, {}},
      {";, ;;", true, {}},
      {"a@b.cd", true, {"a@b.cd"}},
      {"a@b.c", true, {"a@b.c"}},
      {"a@b.", false, {}},  // four characters: refused before the pattern is tried
      {"a@.c", false, {}},
      {"user@host", false, {}},
      {"a@b@c.com", false, {}},
      {"one@example.com, two@example.org", true, {"one@example.com", "two@example.org"}},
      {";one@example.com;;two@example.org ", true, {"one@example.com", "two@example.org"}},
      {"one@example.com;bad;two@example.org", false, {"one@example.com"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new list for each case, so that addresses of an earlier case cannot show up in a later
    // one.
    std::vector<std::string> found;
    EXPECT_EQ(CheckEmailList(c.text, found), c.valid);
    EXPECT_EQ(found, c.addresses);
  }
}

}  // namespace
