// win::path grammar: decomposition, iteration, joins, normal forms and output for every path form.
#include "platform/files/path.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>
#include <vector>

using win::path;

namespace {

// One input and the expected text of each part, compared exactly, so the kind of separator
// matters. The root path has no column because it must always be the root name followed by the
// root directory.
struct decomposition {
  const wchar_t* text;
  const wchar_t* root_name;
  const wchar_t* root_directory;
  const wchar_t* relative_path;
  const wchar_t* parent_path;
  const wchar_t* filename;
  const wchar_t* stem;
  const wchar_t* extension;
};

// Some rows differ from what std::filesystem gives. A trailing separator makes the filename ".",
// as in "C:/dir/sub/" with the parent "C:/dir/sub". ".bashrc" is all extension with an empty stem.
// For "\\?\UNC\srv\share\f" the root name stops at "UNC", so the server and share belong to the
// relative path.
const decomposition k_cases[] = {
    // text                          root name             root dir  relative              parent                       filename    stem      extension
    {L"",                            L"",                  L"",      L"",                  L"",                         L"",        L"",      L""},
    {L"C:",                          L"C:",                L"",      L"",                  L"",                         L"C:",      L"C:",    L""},
    {L"C:\\",                        L"C:",                L"\\",    L"",                  L"C:",                       L"\\",      L"\\",    L""},
    {L"C:\\dir\\file.txt",           L"C:",                L"\\",    L"dir\\file.txt",     L"C:\\dir",                  L"file.txt", L"file",  L".txt"},
    {L"C:/dir/sub/",                 L"C:",                L"/",     L"dir/sub/",          L"C:/dir/sub",               L".",       L".",     L""},
    {L"C:file",                      L"C:",                L"",      L"file",              L"C:",                       L"file",    L"file",  L""},
    {L"dir\\a.tar.gz",               L"",                  L"",      L"dir\\a.tar.gz",     L"dir",                      L"a.tar.gz", L"a.tar", L".gz"},
    {L"name",                        L"",                  L"",      L"name",              L"",                         L"name",    L"name",  L""},
    {L".bashrc",                     L"",                  L"",      L".bashrc",           L"",                         L".bashrc", L"",      L".bashrc"},
    {L"..",                          L"",                  L"",      L"..",                L"",                         L"..",      L"..",    L""},
    {L"\\dir",                       L"",                  L"\\",    L"dir",               L"\\",                       L"dir",     L"dir",   L""},
    {L"/",                           L"",                  L"/",     L"",                  L"",                         L"/",       L"/",     L""},
    {L"\\\\server",                  L"\\\\server",        L"",      L"",                  L"",                         L"\\\\server", L"\\\\server", L""},
    {L"\\\\server\\share",           L"\\\\server",        L"\\",    L"share",             L"\\\\server\\",             L"share",   L"share", L""},
    {L"\\\\server\\share\\d\\f.x",   L"\\\\server",        L"\\",    L"share\\d\\f.x",     L"\\\\server\\share\\d",     L"f.x",     L"f",     L".x"},
    {L"\\\\?\\C:\\x\\y",             L"\\\\?\\C:",         L"\\",    L"x\\y",              L"\\\\?\\C:\\x",             L"y",       L"y",     L""},
    {L"\\\\?\\C:\\",                 L"\\\\?\\C:",         L"\\",    L"",                  L"\\\\?\\C:",                L"\\",      L"\\",    L""},
    {L"\\\\?\\UNC\\srv\\share\\f",   L"\\\\?\\UNC",        L"\\",    L"srv\\share\\f",     L"\\\\?\\UNC\\srv\\share",   L"f",       L"f",     L""},
    {L"\\\\?\\Volume{0a1b2c3d-0000-1111-2222-333344445555}\\dir\\f.db",
     L"\\\\?\\Volume{0a1b2c3d-0000-1111-2222-333344445555}", L"\\", L"dir\\f.db",
     L"\\\\?\\Volume{0a1b2c3d-0000-1111-2222-333344445555}\\dir", L"f.db", L"f", L".db"},
    {L"\\\\?\\Volume{0a1b2c3d-0000-1111-2222-333344445555}\\",
     L"\\\\?\\Volume{0a1b2c3d-0000-1111-2222-333344445555}", L"\\", L"",
     L"\\\\?\\Volume{0a1b2c3d-0000-1111-2222-333344445555}", L"\\", L"\\", L""},
    {L"\\\\.\\C:\\f",                L"\\\\.\\C:",         L"\\",    L"f",                 L"\\\\.\\C:\\",              L"f",       L"f",     L""},
};

// Collects the native text of the elements, so the tests compare exact strings and not path
// objects, whose equality ignores the kind of separator.
std::vector<std::wstring> elements_of(const path& p) {
  std::vector<std::wstring> out;
  for (const auto& element : p) out.push_back(element.native());
  return out;
}

}  // namespace

TEST(WinPath, Decomposition) {
  for (const auto& c : k_cases) {
    // Names the row in any failure message, since the checks below are the same for each row.
    SCOPED_TRACE(path(c.text).string());
    path p(c.text);
    EXPECT_EQ(c.root_name, p.root_name().native());
    EXPECT_EQ(c.root_directory, p.root_directory().native());
    EXPECT_EQ(std::wstring(c.root_name) + c.root_directory, p.root_path().native());
    EXPECT_EQ(c.relative_path, p.relative_path().native());
    EXPECT_EQ(c.parent_path, p.parent_path().native());
    EXPECT_EQ(c.filename, p.filename().native());
    EXPECT_EQ(c.stem, p.stem().native());
    EXPECT_EQ(c.extension, p.extension().native());
  }
}

TEST(WinPath, Iteration) {
  using v = std::vector<std::wstring>;
  EXPECT_EQ((v{L"C:", L"\\", L"dir", L"f.txt"}), elements_of(L"C:\\dir\\f.txt"));
  // Repeated separators give no empty element. The root directory comes out as "\" even though the
  // text has "/", whereas root_directory() in the table above keeps the "/" as written.
  EXPECT_EQ((v{L"C:", L"\\", L"dir", L"f.txt"}), elements_of(L"C:/dir//f.txt"));
  EXPECT_EQ((v{L"C:", L"\\"}), elements_of(L"C:\\"));
  EXPECT_EQ((v{L"C:", L"x"}), elements_of(L"C:x"));
  // A trailing separator adds a final "." element, in line with the "." filename in the table.
  EXPECT_EQ((v{L"a", L"b", L"."}), elements_of(L"a\\b\\"));
  EXPECT_EQ((v{L"\\\\server", L"\\", L"share", L"f"}), elements_of(L"\\\\server\\share\\f"));
  EXPECT_EQ((v{L"\\\\?\\C:", L"\\", L"x"}), elements_of(L"\\\\?\\C:\\x"));
  EXPECT_EQ((v{L"\\\\?\\UNC", L"\\", L"srv", L"share"}), elements_of(L"\\\\?\\UNC\\srv\\share"));
  EXPECT_EQ((v{L"\\\\?\\Volume{g}", L"\\", L"d"}), elements_of(L"\\\\?\\Volume{g}\\d"));
  EXPECT_EQ(v{}, elements_of(L""));
  path p(L"C:\\a\\b");
  auto it = p.end();
  // Stepping back from the end must land on the last element, so the iterator has to find element
  // boundaries in both directions.
  --it;
  EXPECT_EQ(L"b", it->native());
  // The four elements are "C:", "\", "a" and "b"; the root directory counts as one of its own.
  EXPECT_EQ(4, std::distance(p.begin(), p.end()));
}

TEST(WinPath, Joins) {
  EXPECT_EQ(L"C:\\dir\\file", (path(L"C:\\dir") / L"file").native());
  EXPECT_EQ(L"C:\\dir\\file", (path(L"C:\\dir\\") / L"file").native());
  // No separator is added after a bare drive, because "C:\file" would mean the drive's root and
  // not its current folder.
  EXPECT_EQ(L"C:file", (path(L"C:") / L"file").native());
  EXPECT_EQ(L"C:\\file", (path(L"C:\\") / L"file").native());
  // A right side that starts with a separator is still appended, with a single separator between,
  // where std::filesystem would drop "dir".
  EXPECT_EQ(L"dir\\sub", (path(L"dir") / L"\\sub").native());
  EXPECT_EQ(L"\\\\server\\share\\x", (path(L"\\\\server\\share") / L"x").native());
  EXPECT_EQ(L"x", (path() / L"x").native());
  // Joining an empty path leaves the left side as it is and adds no trailing separator.
  EXPECT_EQ(L"C:\\dir", (path(L"C:\\dir") / path()).native());
  path p(L"a");
  // The right side is the object being changed, so the append must not read its text after
  // altering it.
  p /= p;
  EXPECT_EQ(L"a\\a", p.native());
  path q(L"C:\\x");
  // Plain text is added to the end with no separator, unlike "/=".
  q += L".tmp";
  EXPECT_EQ(L"C:\\x.tmp", q.native());
}

TEST(WinPath, ExtensionAndFilenameChanges) {
  EXPECT_EQ(L"C:\\a\\f.db", path(L"C:\\a\\f.txt").replace_extension(L".db").native());
  // The dot is supplied when missing, so "db" and ".db" give the same result, and an empty
  // argument removes the extension together with its dot.
  EXPECT_EQ(L"C:\\a\\f.db", path(L"C:\\a\\f.txt").replace_extension(L"db").native());
  EXPECT_EQ(L"C:\\a\\f", path(L"C:\\a\\f.txt").replace_extension().native());
  EXPECT_EQ(L"f.tmp", path(L"f").replace_extension(L"tmp").native());
  // The separator before the filename goes too, leaving "C:\a" and not "C:\a\".
  EXPECT_EQ(L"C:\\a", path(L"C:\\a\\f.txt").remove_filename().native());
  EXPECT_EQ(L"C:\\a\\g", path(L"C:\\a\\f.txt").replace_filename(L"g").native());
  EXPECT_EQ(L"C:\\a\\b", path(L"C:/a/b").make_preferred().native());
  EXPECT_EQ("C:/a/b", path(L"C:\\a\\b").generic_string());
}

TEST(WinPath, Comparison) {
  // Equality works on elements, so the kind of separator and repeated separators make no
  // difference.
  EXPECT_EQ(path(L"C:\\a\\b"), path(L"C:/a/b"));
  EXPECT_EQ(path(L"a\\\\b"), path(L"a\\b"));
  EXPECT_NE(path(L"C:\\A"), path(L"C:\\a"));  // case-sensitive, as element comparison is
  EXPECT_LT(path(L"C:\\a"), path(L"C:\\b"));
  // When one path is the beginning of the other, the shorter one sorts first.
  EXPECT_LT(path(L"C:\\a"), path(L"C:\\a\\b"));
  // The left side has the extra "." element from its trailing separator, so the two differ.
  EXPECT_NE(path(L"a\\b\\"), path(L"a\\b"));
  std::unordered_set<path> set{path(L"C:\\a\\b")};
  // Equal paths must have equal hashes, so the hash cannot be taken from the raw text: "C:/a//b"
  // has to find "C:\a\b".
  EXPECT_EQ(1u, set.count(path(L"C:/a//b")));
}

TEST(WinPath, Predicates) {
  EXPECT_TRUE(path(L"C:\\x").is_absolute());
  // Absolute needs both a root name and a root directory. "C:x" lacks the directory and "\x" lacks
  // the name.
  EXPECT_FALSE(path(L"C:x").is_absolute());
  EXPECT_FALSE(path(L"\\x").is_absolute());
  EXPECT_TRUE(path(L"\\\\server\\share").is_absolute());
  EXPECT_TRUE(path(L"\\\\?\\C:\\").is_absolute());
  EXPECT_TRUE(path(L"x").is_relative());
  EXPECT_TRUE(path(L"C:\\a.b").has_extension());
  EXPECT_FALSE(path(L"C:\\").has_relative_path());
  EXPECT_TRUE(path().empty());
}

TEST(WinPath, LexicallyNormal) {
  EXPECT_EQ(L"C:\\a\\c", path(L"C:/a/./b/../c").lexically_normal().native());
  // After ".." cancels "b", the trailing separators still count as a final ".", so the result is
  // "a\." and not "a". In the next line everything cancels, and "." stands for the empty result.
  EXPECT_EQ(L"a\\.", path(L"a/b/..//").lexically_normal().native());
  EXPECT_EQ(L".", path(L"a/..").lexically_normal().native());
  // A leading ".." has nothing before it to cancel, so it stays; only the separator changes.
  EXPECT_EQ(L"..\\x", path(L"../x").lexically_normal().native());
  EXPECT_EQ(L"\\\\server\\share\\x", path(L"\\\\server\\share\\y\\..\\x").lexically_normal().native());
  EXPECT_EQ(L"C:\\", path(L"C:\\").lexically_normal().native());
  EXPECT_EQ(L"", path().lexically_normal().native());
}

TEST(WinPath, LexicallyRelative) {
  EXPECT_EQ(L"c\\d", path(L"C:\\a\\b\\c\\d").lexically_relative(L"C:\\a\\b").native());
  // The common part is "C:\a". The base has two more elements, "b" and "c", which give two ".."
  // steps, and then "x" follows.
  EXPECT_EQ(L"..\\..\\x", path(L"C:\\a\\x").lexically_relative(L"C:\\a\\b\\c").native());
  EXPECT_EQ(L".", path(L"C:\\a").lexically_relative(L"C:\\a").native());
  // Paths with different root names have no relative form, so the result is empty;
  // lexically_proximate then returns the original path instead.
  EXPECT_EQ(L"", path(L"C:\\a").lexically_relative(L"D:\\a").native());
  EXPECT_EQ(L"C:\\a", path(L"C:\\a").lexically_proximate(L"D:\\a").native());
}

TEST(WinPath, NarrowTextIsUtf8) {
  // The literal is split before "e" because a hex escape takes every hex digit that follows, so
  // "\x9Fe" would be read as one number. The bytes C3 BC and C3 9F are U+00FC and U+00DF.
  path p("C:\\Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(L"C:\\Gr\u00FC\u00DFe", p.native());
  EXPECT_EQ("C:\\Gr\xC3\xBC\xC3\x9F" "e", p.string());
  // The byte FF cannot occur in UTF-8, so it becomes one replacement character.
  EXPECT_EQ(L"\uFFFD", path("\xFF").native());  // invalid UTF-8 never fails
}

// Inside the quotes each quote and each ampersand gets an "&" before it, so "b" in quotes becomes
// &"b&" and a lone & becomes &&. Reading the text back must undo exactly that, and must not stop
// at the spaces or at the escaped quotes.
TEST(WinPath, StreamsQuotedWithAmpersandEscapes) {
  std::ostringstream out;
  out << path(L"C:\\a \"b\" & c");
  EXPECT_EQ("\"C:\\a &\"b&\" && c\"", out.str());
  std::wostringstream wout;
  wout << path(L"C:\\x");
  EXPECT_EQ(L"\"C:\\x\"", wout.str());
  std::istringstream in(out.str());
  path back;
  in >> back;
  EXPECT_EQ(L"C:\\a \"b\" & c", back.native());
}
