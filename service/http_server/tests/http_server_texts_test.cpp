// The HTTP server library's pure functions: server URLs, content types, error texts, splitting and
// URL decoding.
#include "service/http_server/http_server.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Checks the library's pure functions against fixed tables and literals, with no server or socket.
// The tests are independent and share no state. Several of the functions explain results seen over
// the wire: the URL built from an address and a port, the splitting and decoding behind query
// arguments, and the error texts that exceptions carry. The expected values pin exact behaviour,
// odd cases included, so a change in any of them is a change callers can see.
TEST(MakeServerUrl, ThePortArgumentWinsAndNothingIsAdded) {
  struct Case {
    std::string address;
    int port;
    std::string url;
  } cases[] = {
      {"http://host/sync", 53333, "http://host:53333/sync"},
      {"http://host", 53333, "http://host:53333"},
      {"https://host:8080/a?b=c", 80, "https://host:80/a"},
      {"http://127.0.0.1:1/x/y/", 2, "http://127.0.0.1:2/x/y/"},
      {"http://+/sync", 0, "http://+:0/sync"},
      {"host/sync", 53333, "://:53333"},
      {"HTTP://host/sync", 53333, "://:53333"},
      {"", 1, "://:1"},
      {"see http://inner/p", 7, "http://inner:7/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.url, http_server::make_server_url(c.address, c.port)) << c.address;
}

// Leading dots are dropped and case is ignored, but what remains must equal a known extension as a
// whole.
TEST(MimeTypeByExtension, EveryExtensionInAnyCaseWithLeadingDots) {
  const std::pair<const char*, const char*> table[] = {
      {"avi", "video/x-msvideo"},
      {"bmp", "image/bmp"},
      {"css", "text/css"},
      {"js", "application/x-javascript js"},
      {"doc", "application/msword"},
      {"docm", "application/vnd.ms-word.document.macroEnabled.12"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"dotm", "application/vnd.ms-word.template.macroEnabled.12"},
      {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
      {"exe", "application/octet-stream"},
      {"gif", "image/gif"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"log", "text/plain;charset=utf-8"},
      {"mov", "video/quicktime"},
      {"mpe", "video/mpeg"},
      {"mpeg", "video/mpeg"},
      {"mpg", "video/mpeg"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"msi", "application/x-msi"},
      {"pdf", "application/pdf"},
      {"php", "application/x-httpd-php"},
      {"png", "image/png"},
      {"potm", "application/vnd.ms-powerpoint.template.macroEnabled.12"},
      {"potx", "application/vnd.openxmlformats-officedocument.presentationml.template"},
      {"ppam", "application/vnd.ms-powerpoint.addin.macroEnabled.12"},
      {"pps", "application/vnd.ms-powerpoint"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"ppsm", "application/vnd.ms-powerpoint.slideshow.macroEnabled.12"},
      {"ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
      {"pptm", "application/vnd.ms-powerpoint.presentation.macroEnabled.12"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"oga", "audio/ogg"},
      {"ogg", "audio/ogg"},
      {"ogv", "video/ogg"},
      {"ogx", "application/ogg"},
      {"qt", "video/quicktime"},
      {"rar", "application/x-rar"},
      {"scr", "application/octet-stream"},
      {"swf", "application/x-shockwave-flash swf"},
      {"txt", "text/plain;charset=utf-8"},
      {"torrent", "application/x-bittorrent"},
      {"webm", "video/webm"},
      {"wma", "audio/mpeg"},
      {"wmv", "video/x-ms-wmv"},
      {"xlam", "application/vnd.ms-excel.addin.macroEnabled.12"},
      {"xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.12"},
      {"xls", "application/msexcel x-excel"},
      {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xltm", "application/vnd.ms-excel.template.macroEnabled.12"},
      {"xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template"},
      {"xml", "text/xml"},
      {"xsl", "text/xml"},
      {"zip", "application/zip x-zip"},
  };
  // Guards this table against a lost or added row; it doesn't count the entries the library has.
  EXPECT_EQ(58u, std::size(table));
  for (const auto& [extension, type] : table) {
    std::string ext = extension;
    std::string upper = ext;
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string mixed = ext;
    mixed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[0])));
    // For "jpg" the five forms are "jpg", "JPG", "Jpg", ".jpg" and "...JPG".
    for (const std::string& form : {ext, upper, mixed, "." + ext, "..." + upper})
      EXPECT_EQ(type, http_server::mime_type_by_extension(form)) << form;
  }
  // Only leading dots go, so ".tar.gz" is looked up as "tar.gz" and not as "gz". "ht" and "htmlx"
  // show that neither a prefix nor a longer word matches, and "png " that spaces are kept. The
  // fallback is the same type that "exe" has in the table.
  for (const char* unknown : {"json", "", ".", "...", ".tar.gz", "htmlx", "ht", "png "})
    EXPECT_EQ("application/octet-stream", http_server::mime_type_by_extension(unknown)) << unknown;
}

TEST(FormatErrorMessage, CodeZeroKnownAndUnknownCodes) {
  // Code 0 adds nothing, not even a line break.
  EXPECT_EQ("Can't register URL", http_server::format_error_message("Can't register URL", 0));
  // A known code adds the system's text with its own line end, while the unknown codes below end
  // without one.
  EXPECT_EQ("Can't register URL\nError: The parameter is incorrect.\r\n",
            http_server::format_error_message("Can't register URL", 87));
  EXPECT_EQ("x\nError: Unknown error 0000DEAD", http_server::format_error_message("x", 0xDEAD));
  // An unknown code is printed as eight upper-case hexadecimal digits. It is padded with zeros
  // when short, as DEAD is, and treated as unsigned when its top bit is set.
  EXPECT_EQ("x\nError: Unknown error A0001234", http_server::format_error_message("x", 0xA0001234));
  http_server::system_error_exception error("Can't receive request", 995);
  // The exception's text is built by the same rule, so the check holds whatever text the system
  // has for code 995.
  EXPECT_STREQ(http_server::format_error_message("Can't receive request", 995).c_str(), error.what());
  EXPECT_STREQ("Http server has been terminated", http_server::operation_aborted_exception().what());
}

// There is always one piece more than there are separators: "&&" gives three empty pieces, and the
// empty text gives one.
TEST(Split, KeepsEmptyPieces) {
  using pieces = std::vector<std::string>;
  EXPECT_EQ((pieces{"a=1", "a=2", "b"}), http_server::split("a=1&a=2&b", "&"));
  EXPECT_EQ((pieces{"", "", ""}), http_server::split("&&", "&"));
  EXPECT_EQ((pieces{""}), http_server::split("", "&"));
  EXPECT_EQ((pieces{"abc"}), http_server::split("abc", "&"));
  // The separator may be longer than one character, and one at the very end leaves an empty last
  // piece.
  EXPECT_EQ((pieces{"a", "b", ""}), http_server::split("a--b--", "--"));
}

TEST(UrlDecode, PlusEscapesAndUtf8) {
  EXPECT_EQ(L"a b&c", http_server::url_decode("a+b%26c"));
  // The three escapes are bytes of a single UTF-8 character, so they have to be joined before
  // conversion.
  EXPECT_EQ(L"\u20AC", http_server::url_decode("%E2%82%AC"));
  EXPECT_EQ(L"", http_server::url_decode(""));
  EXPECT_EQ(L"100%", http_server::url_decode("100%"));
  // A percent sign without two hexadecimal digits after it is kept as it stands and raises no
  // error.
  EXPECT_EQ(L"%zz", http_server::url_decode("%zz"));
  // A plus that comes from an escape stays a plus, so the change of "+" to a space must not run
  // after the escapes are decoded.
  EXPECT_EQ(L"a+b", http_server::url_decode("a%2Bb"));
}

}  // namespace
