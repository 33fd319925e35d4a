// Windows path grammar over wide text: decomposition, iteration, joins, normal forms and output.
#include "platform/files/path.h"

#include "platform/core/text.h"

#include <functional>
#include <istream>
#include <ostream>

namespace win {
namespace {

using size_type = std::wstring::size_type;

// Splits wide Windows paths into root name, root directory and names, and builds joins, normal
// forms, comparison, hashing and quoted stream text on that split. A path stores only its text, so
// the queries rescan it through find_root_directory_start, whose two results bound the later
// steps: names begin after them and backward scans stop at them. stem and extension work on what
// filename returns. elements() turns the same split into a list that iteration, comparison,
// relative paths and hashing share, so those agree on which paths are equal.
bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Finds the root name and root directory: returns the position of the root directory separator
// (the size when there is none) and sets `root_name_size`.
size_type find_root_directory_start(const std::wstring& s, size_type& root_name_size) {
  // For "C:\x" this sets the root name size to 2 and returns 2; for "C:x" the size is also 2 but
  // the return is 3, the text size, meaning no root directory. "\\server\share" gives 8 and 8, and
  // "\\?\C:\x" gives 6 and 6.
  const size_type size = s.size();
  root_name_size = 0;
  if (size == 0) return 0;
  bool parsing_root_name = false;
  size_type pos = 0;
  if (is_sep(s[0])) {
    if (size >= 2 && is_sep(s[1])) {
      // Two separators alone are a root name without a root directory, so the returned position
      // equals the size.
      if (size == 2) {
        root_name_size = 2;
        return 2;
      }
      if (size >= 4 && (s[2] == L'?' || s[2] == L'.') && is_sep(s[3])) {
        // "\\?\" and "\\.\" prefixes: the root name runs on to the next separator, or is a drive.
        parsing_root_name = true;
        pos = 4;
      } else if (is_sep(s[2])) {
        return 0;  // three separators: a root directory with redundant separators
      } else {
        // "\\server": the root name is the server part.
        pos = 2;
        while (pos < size && !is_sep(s[pos])) ++pos;
        root_name_size = pos;
        return pos;
      }
    } else if (size >= 4 && s[1] == L'?' && s[2] == L'?' && is_sep(s[3])) {
      parsing_root_name = true;  // "\??\"
      pos = 4;
    } else {
      return 0;
    }
  }
  // pos is 0 here, or 4 after a prefix that needed at least four characters, so the unsigned
  // subtraction cannot wrap.
  if (size - pos >= 2 && is_letter(s[pos]) && s[pos + 1] == L':') {
    pos += 2;
    root_name_size = pos;
    if (pos < size && is_sep(s[pos])) return pos;
    return size;
  }
  // Without a prefix or a drive the text is a plain relative path: the root name stays empty and
  // the size reports no root directory.
  if (!parsing_root_name) return size;
  while (pos < size && !is_sep(s[pos])) ++pos;
  root_name_size = pos;
  return pos;
}

// Whether the separator at `pos` belongs to the root directory (only separators lie between it
// and the root directory's position).
bool is_root_separator(const std::wstring& s, size_type root_dir_pos, size_type pos) {
  while (pos > root_dir_pos && is_sep(s[pos - 1])) --pos;
  return pos == root_dir_pos;
}

// Counts the characters between end_pos and the separator before it, without stepping back into
// the root name: "C:x" gives 1 although no separator precedes the "x". Text that ends in a
// separator gives 0.
size_type find_filename_size(const std::wstring& s, size_type root_name_size, size_type end_pos) {
  size_type pos = end_pos;
  while (pos > root_name_size) {
    --pos;
    if (is_sep(s[pos])) {
      ++pos;
      break;
    }
  }
  return end_pos - pos;
}

void append_separator_if_needed(std::wstring& s) {
  if (!s.empty() && s.back() != L':' && !is_sep(s.back())) s.push_back(path::preferred_separator);
}

}  // namespace

path::path(const char* text) : text_(utf8_to_wide(text ? text : "")) {}
path::path(const std::string& text) : text_(utf8_to_wide(text)) {}
path::path(std::string_view text) : text_(utf8_to_wide(text)) {}

path& path::operator/=(const path& other) {
  // Returning early keeps an empty operand from adding a trailing separator.
  if (other.empty()) return *this;
  if (this == &other) {
    // Appending a path to itself needs a copy, because the separator would otherwise change the
    // operand before it is read: "a" would become "a\a\" instead of "a\a".
    path copy(other);
    return *this /= copy;
  }
  // front() is valid because the empty operand has already returned. The operand's root is not
  // examined, so a rooted one extends this path rather than replacing it: "a" / "\b" is "a\b".
  if (!is_sep(other.text_.front())) append_separator_if_needed(text_);
  text_ += other.text_;
  return *this;
}

path& path::make_preferred() {
  for (auto& c : text_)
    if (c == L'/') c = L'\\';
  return *this;
}

// Leaves no trailing separator except that of a root directory: "a\b" becomes "a", while "C:\b"
// becomes "C:\".
path& path::remove_filename() {
  text_ = parent_path().text_;
  return *this;
}

// Drops one separator at most, and does not spare the root directory: "C:\" becomes "C:".
path& path::remove_trailing_separator() {
  if (!text_.empty() && is_sep(text_.back())) text_.pop_back();
  return *this;
}

path& path::replace_extension(const path& new_extension) {
  // The extension is a suffix of the text whenever it is not empty, so its length tells how much
  // to cut. "a.tar.gz" with "zip" loses ".gz" and becomes "a.tar.zip"; an empty replacement just
  // removes the extension.
  text_.erase(text_.size() - extension().text_.size());
  if (!new_extension.empty()) {
    if (new_extension.text_.front() != dot) text_.push_back(dot);
    text_ += new_extension.text_;
  }
  return *this;
}

path& path::replace_filename(const path& new_filename) {
  remove_filename();
  return *this /= new_filename;
}

std::string path::string() const { return wide_to_utf8(text_); }
std::string path::generic_string() const { return wide_to_utf8(generic_wstring()); }
std::wstring path::generic_wstring() const {
  std::wstring out = text_;
  for (auto& c : out)
    if (c == L'\\') c = L'/';
  return out;
}

path path::root_name() const {
  size_type root_name_size = 0;
  find_root_directory_start(text_, root_name_size);
  return path(text_.substr(0, root_name_size));
}

path path::root_directory() const {
  size_type root_name_size = 0;
  size_type root_dir = find_root_directory_start(text_, root_name_size);
  // The separator is returned as written, so "C:/x" gives "/" here, whereas elements() reports the
  // root directory as "\".
  if (root_dir < text_.size()) return path(text_.substr(root_dir, 1));
  return path();
}

// Takes one separator from root_directory, so redundant ones after the root name are left out:
// "C:\\\x" gives "C:\".
path path::root_path() const {
  path result = root_name();
  result.text_ += root_directory().text_;
  return result;
}

path path::relative_path() const {
  size_type root_name_size = 0;
  size_type root_dir = find_root_directory_start(text_, root_name_size);
  // With no root directory the rest starts right after the root name, so "C:x" gives "x".
  // Otherwise the loop below also skips redundant separators.
  size_type start = root_name_size;
  if (root_dir < text_.size()) {
    start = root_dir + 1;
    while (start < text_.size() && is_sep(text_[start])) ++start;
  }
  return path(text_.substr(start));
}

// Cuts the filename, then walks back over the separators before it. Repeated calls shorten the
// path down to empty: "C:\a" gives "C:\", then "C:", then "".
path path::parent_path() const {
  const size_type size = text_.size();
  size_type root_name_size = 0;
  size_type root_dir = find_root_directory_start(text_, root_name_size);
  size_type filename_size = find_filename_size(text_, root_name_size, size);
  size_type end_pos = size - filename_size;
  while (true) {
    if (end_pos <= root_name_size) {
      // The root name stays as the parent of a filename.
      if (filename_size == 0) end_pos = 0;
      break;
    }
    --end_pos;
    if (!is_sep(text_[end_pos])) {
      // The step back landed on the last character of the parent's name, so it is taken back to
      // keep that character: "a\\b" ends as "a".
      ++end_pos;
      break;
    }
    if (end_pos == root_dir) {
      // The root directory stays as the parent of a filename.
      end_pos += filename_size > 0;
      break;
    }
  }
  return path(text_.substr(0, end_pos));
}

// A path that is only a root has itself or its separator as filename: "C:" gives "C:" and "C:\"
// gives "\". "C:\a\" gives ".", because its last separator follows a name and is not part of the
// root.
path path::filename() const {
  const size_type size = text_.size();
  size_type root_name_size = 0;
  size_type root_dir = find_root_directory_start(text_, root_name_size);
  if (root_dir < size && is_sep(text_[size - 1]) && is_root_separator(text_, root_dir, size - 1))
    return path(text_.substr(root_dir, 1));
  if (root_name_size == size) return path(text_);
  size_type filename_size = find_filename_size(text_, root_name_size, size);
  size_type pos = size - filename_size;
  // Both checks on the separator matter: a zero filename size alone would also match an empty rest
  // after the root name.
  if (filename_size == 0 && pos > root_name_size && is_sep(text_[pos - 1]) &&
      !is_root_separator(text_, root_dir, pos - 1))
    return path(L".");
  return path(text_.substr(pos, filename_size));
}

// Splits at the last dot, as extension does, so the two results joined give the filename back:
// "a.tar.gz" is "a.tar" and ".gz". A leading dot counts too, so ".cfg" has an empty stem and
// ".cfg" as its extension.
path path::stem() const {
  path name = filename();
  if (name.text_ == L"." || name.text_ == L"..") return name;
  size_type pos = name.text_.rfind(dot);
  return pos == std::wstring::npos ? name : path(name.text_.substr(0, pos));
}

path path::extension() const {
  path name = filename();
  if (name.text_ == L"." || name.text_ == L"..") return path();
  size_type pos = name.text_.rfind(dot);
  return pos == std::wstring::npos ? path() : path(name.text_.substr(pos));
}

// Builds the list behind iteration and comparison: "C:/a//b/" becomes "C:", "\", "a", "b", ".".
// Runs of separators collapse, and the root directory is stored as "\" whichever separator was
// written.
std::vector<path> path::elements() const {
  std::vector<path> out;
  const size_type size = text_.size();
  size_type root_name_size = 0;
  size_type root_dir = find_root_directory_start(text_, root_name_size);
  size_type pos = 0;
  if (root_name_size > 0) {
    out.emplace_back(text_.substr(0, root_name_size));
    pos = root_name_size;
  }
  if (root_dir < size) {
    out.emplace_back(std::wstring(1, preferred_separator));
    pos = root_dir + 1;
  }
  bool had_name = false;
  while (pos < size) {
    bool skipped = false;
    while (pos < size && is_sep(text_[pos])) {
      ++pos;
      skipped = true;
    }
    if (pos == size) {
      // had_name keeps redundant root separators from counting as a trailing one: "C:\\" yields
      // "C:" and "\" without a final ".".
      if (skipped && had_name) out.emplace_back(L".");
      break;
    }
    size_type end = pos;
    while (end < size && !is_sep(text_[end])) ++end;
    out.emplace_back(text_.substr(pos, end - pos));
    had_name = true;
    pos = end;
  }
  return out;
}

// The iterator holds a snapshot of the elements, shared by its copies, so later changes to the
// path do not show in it. begin and end build separate lists, which is why equality looks at the
// owner and the index, and iterators of two equal paths still differ.
path::iterator path::begin() const {
  iterator it;
  it.owner_ = this;
  it.elements_ = std::make_shared<const std::vector<path>>(elements());
  it.index_ = 0;
  return it;
}

path::iterator path::end() const {
  iterator it;
  it.owner_ = this;
  it.elements_ = std::make_shared<const std::vector<path>>(elements());
  it.index_ = it.elements_->size();
  return it;
}

// Comparing elements instead of text makes "a/b" equal to "a\b". It also puts "a\b" before "a.b",
// since the element "a" is a prefix of "a.b", although "." sorts before "\" as a character. When
// one list is a prefix of the other, the shorter one comes first.
int path::compare(const path& other) const noexcept {
  if (text_ == other.text_) return 0;
  std::vector<path> a = elements(), b = other.elements();
  size_type n = a.size() < b.size() ? a.size() : b.size();
  for (size_type i = 0; i < n; ++i) {
    int c = a[i].text_.compare(b[i].text_);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Rebuilds the path name by name, so "a/./b/../c" becomes "a\c". An "a/.." that cancels out
// becomes ".", and a trailing separator turns into a final ".", as in "a\b\.".
path path::lexically_normal() const {
  const std::wstring& s = text_;
  const size_type size = s.size();
  size_type root_name_size = 0;
  size_type root_dir = find_root_directory_start(s, root_name_size);
  path normal(s.substr(0, root_name_size));
  for (auto& c : normal.text_)
    if (c == L'/') c = L'\\';
  // This size is valid as an index in both s and normal, because the root name keeps its length
  // and at most one separator follows it.
  size_type root_path_size = root_name_size;
  if (root_dir < size) {
    root_path_size = root_dir + 1;
    normal.text_.push_back(preferred_separator);
  }
  size_type i = root_path_size;
  while (i < size && is_sep(s[i])) ++i;
  // A path that is only a root, or empty, returns here and so gains no ".".
  if (i >= size) return normal;

  bool last_was_dot = false;
  bool trailing_separator = false;
  while (true) {
    const size_type start = i;
    while (i < size && !is_sep(s[i])) ++i;
    const size_type len = i - start;
    if (len == 1 && s[start] == dot) {
      last_was_dot = true;
    } else {
      last_was_dot = false;
      bool handled = false;
      // When nothing follows the root, ".." has nothing to remove and is kept as a name: "C:\.."
      // stays as it is, and so does "..\a".
      if (len == 2 && s[start] == dot && s[start + 1] == dot && normal.text_.size() > root_path_size) {
        // ".." removes the previous element unless that is itself "..".
        const size_type normal_size = normal.text_.size();
        size_type fn = find_filename_size(normal.text_, root_path_size, normal_size);
        size_type pos = normal_size - fn;
        // Testing fn first ensures that two characters exist at pos before they are read. A kept
        // ".." is not cancelled, so "..\.." keeps both.
        if (fn != 2 || normal.text_[pos] != dot || normal.text_[pos + 1] != dot) {
          // The separator before the removed name goes too, unless it belongs to the root: "a\b"
          // shrinks to "a", but "C:\a" to "C:\".
          if (pos > root_path_size && is_sep(normal.text_[pos - 1])) --pos;
          normal.text_.erase(pos);
          handled = true;
        }
      }
      if (!handled) {
        append_separator_if_needed(normal.text_);
        normal.text_.append(s, start, len);
      }
    }
    if (i == size) break;
    while (i < size && is_sep(s[i])) ++i;
    if (i == size) {
      trailing_separator = true;
      break;
    }
  }
  if (trailing_separator || normal.empty() || last_was_dot) {
    append_separator_if_needed(normal.text_);
    normal.text_.push_back(dot);
  }
  return normal;
}

// Drops the common leading elements, climbs once for each name left in base, then appends what is
// left of this path. "C:\a\b\c" against "C:\a\d\e" shares three elements and gives "..\..\b\c".
path path::lexically_relative(const path& base) const {
  std::vector<path> a = elements(), b = base.elements();
  size_type i = 0;
  while (i < a.size() && i < b.size() && a[i].text_ == b[i].text_) ++i;
  // Without a common first element there is no relative form, and the empty path reports that. Two
  // empty paths pass on to the next line and give ".".
  if (i == 0 && !(a.empty() && b.empty())) return path();
  if (i == a.size() && i == b.size()) return path(L".");
  std::ptrdiff_t n = 0;
  for (size_type j = i; j < b.size(); ++j) {
    // A ".." in the rest of base cancels one climb: from "a\b\.." to "a\c" the count is 0 and the
    // result is "c". A negative count means base leaves the common part through a folder whose
    // name is unknown, so the result is empty.
    if (b[j].text_ == L"..")
      --n;
    else if (!b[j].text_.empty() && b[j].text_ != L".")
      ++n;
  }
  if (n < 0) return path();
  if (n == 0 && (i == a.size() || a[i].empty())) return path(L".");
  path result;
  for (; n > 0; --n) result /= path(L"..");
  for (; i < a.size(); ++i) result /= a[i];
  return result;
}

path path::lexically_proximate(const path& base) const {
  path relative = lexically_relative(base);
  return relative.empty() ? *this : relative;
}

// Hashes the elements rather than the text, because paths that compare equal, such as "a/b" and
// "a\b", must have the same hash. Mixing in the shifted seed makes the order of the elements
// count.
std::size_t hash_value(const path& p) noexcept {
  std::size_t seed = 0;
  for (const path& element : p) seed ^= std::hash<std::wstring>()(element.native()) + 0x9e3779b9 + (seed << 6) + (seed >> 2);
  return seed;
}

namespace {

template <class Char, class Text>
void write_quoted(std::basic_ostream<Char>& out, const Text& text) {
  // Gathers the whole text before one write, so a field width set on the stream applies to the
  // quoted path and not to its first character. A name a&b is written as "a&&b".
  std::basic_string<Char> quoted;
  quoted.push_back(Char('"'));
  for (auto c : text) {
    if (c == Char('"') || c == Char('&')) quoted.push_back(Char('&'));
    quoted.push_back(c);
  }
  quoted.push_back(Char('"'));
  out << quoted;
}

template <class Char>
std::basic_string<Char> read_quoted(std::basic_istream<Char>& in) {
  std::basic_string<Char> text;
  Char c{};
  // Skips leading white space by default. If nothing can be read, the result is empty and the
  // extraction operators still assign it to the path, with the stream left in its failed state.
  if (!(in >> c)) return text;
  if (c != Char('"')) {
    // Text without an opening quote is read as a single word, so it ends at the first white space.
    in.putback(c);
    in >> text;
    return text;
  }
  // get does not skip white space, so blanks inside the quotes survive. An "&" makes the next
  // character literal, which undoes write_quoted.
  while (in.get(c)) {
    if (c == Char('&')) {
      if (!in.get(c)) break;
    } else if (c == Char('"')) {
      break;
    }
    text.push_back(c);
  }
  return text;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const path& p) {
  write_quoted(out, p.string());
  return out;
}

std::wostream& operator<<(std::wostream& out, const path& p) {
  write_quoted(out, p.native());
  return out;
}

std::istream& operator>>(std::istream& in, path& p) {
  p = path(read_quoted(in));
  return in;
}

std::wistream& operator>>(std::wistream& in, path& p) {
  p = path(read_quoted(in));
  return in;
}

}  // namespace win
