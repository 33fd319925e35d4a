// win::path: a Windows path (drive, UNC, "\\?\" and volume forms) with the interface of a filesystem path.
#pragma once

#include <compare>
#include <cstddef>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace win {

// Holds wide text with Windows grammar: "\" and "/" both separate; root names are "C:",
// "\\server", "\\?\C:", "\\?\UNC", "\\?\Volume{GUID}", "\\.\C:"; the root directory is the separator
// after the root name. Decomposition, appending and comparison behave as Boost.Filesystem's v3
// path does on Windows: "C:" / "x" is "C:x", a trailing separator yields a "." filename, and
// comparison is element-wise and case-sensitive. Narrow text is UTF-8.
class path {
 public:
  using value_type = wchar_t;
  using string_type = std::wstring;
  static constexpr wchar_t preferred_separator = L'\\';
  static constexpr wchar_t separator = L'/';
  static constexpr wchar_t dot = L'.';

  path() = default;
  path(const path&) = default;
  path(path&&) noexcept = default;
  path& operator=(const path&) = default;
  path& operator=(path&&) noexcept = default;

  path(const wchar_t* text) : text_(text ? text : L"") {}
  path(const std::wstring& text) : text_(text) {}
  path(std::wstring&& text) noexcept : text_(std::move(text)) {}
  path(std::wstring_view text) : text_(text) {}
  path(const char* text);         // UTF-8
  path(const std::string& text);  // UTF-8
  path(std::string_view text);    // UTF-8
  template <class It>
  path(It first, It last) {
    assign(first, last);
  }

  path& operator=(const wchar_t* text) { return *this = path(text); }
  path& operator=(const std::wstring& text) { return *this = path(text); }
  path& operator=(const char* text) { return *this = path(text); }
  path& operator=(const std::string& text) { return *this = path(text); }

  template <class It>
  path& assign(It first, It last) {
    using char_type = typename std::iterator_traits<It>::value_type;
    std::basic_string<char_type> text(first, last);
    return *this = path(text);
  }

  // Appends with a separator unless this path is empty, ends with a separator or a colon, or the
  // appended path starts with a separator.
  path& operator/=(const path& other);
  path& append(const path& other) { return *this /= other; }
  // Appends the text as is.
  path& operator+=(const path& other) {
    text_ += other.text_;
    return *this;
  }
  path& concat(const path& other) { return *this += other; }

  void clear() noexcept { text_.clear(); }
  void swap(path& other) noexcept { text_.swap(other.text_); }
  path& make_preferred();  // "/" becomes "\"
  path& remove_filename();
  path& remove_trailing_separator();
  path& replace_extension(const path& new_extension = path());
  path& replace_filename(const path& new_filename);

  const std::wstring& native() const noexcept { return text_; }
  const wchar_t* c_str() const noexcept { return text_.c_str(); }
  operator std::wstring() const { return text_; }
  std::string string() const;  // UTF-8
  const std::wstring& wstring() const noexcept { return text_; }
  std::string generic_string() const;  // UTF-8 with "/" separators
  std::wstring generic_wstring() const;

  int compare(const path& other) const noexcept;

  path root_name() const;
  path root_directory() const;
  path root_path() const;
  path relative_path() const;
  path parent_path() const;
  path filename() const;
  path stem() const;
  path extension() const;

  bool empty() const noexcept { return text_.empty(); }
  bool has_root_name() const { return !root_name().empty(); }
  bool has_root_directory() const { return !root_directory().empty(); }
  bool has_root_path() const { return !root_path().empty(); }
  bool has_relative_path() const { return !relative_path().empty(); }
  bool has_parent_path() const { return !parent_path().empty(); }
  bool has_filename() const { return !filename().empty(); }
  bool has_stem() const { return !stem().empty(); }
  bool has_extension() const { return !extension().empty(); }
  bool is_absolute() const { return has_root_name() && has_root_directory(); }
  bool is_relative() const { return !is_absolute(); }

  path lexically_normal() const;
  path lexically_relative(const path& base) const;
  path lexically_proximate(const path& base) const;

  // Bidirectional iteration over the elements: root name, root directory ("\"), then the names;
  // a trailing separator gives a final ".".
  class iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = path;
    using difference_type = std::ptrdiff_t;
    using pointer = const path*;
    using reference = const path&;

    iterator() = default;
    reference operator*() const { return (*elements_)[index_]; }
    pointer operator->() const { return &(*elements_)[index_]; }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++index_;
      return old;
    }
    iterator& operator--() {
      --index_;
      return *this;
    }
    iterator operator--(int) {
      iterator old = *this;
      --index_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.owner_ == b.owner_ && a.index_ == b.index_;
    }

   private:
    friend class path;
    const path* owner_ = nullptr;
    std::shared_ptr<const std::vector<path>> elements_;
    std::size_t index_ = 0;
  };
  using const_iterator = iterator;
  iterator begin() const;
  iterator end() const;

 private:
  std::vector<path> elements() const;
  std::wstring text_;
};

inline path operator/(const path& a, const path& b) {
  path result(a);
  result /= b;
  return result;
}
inline bool operator==(const path& a, const path& b) { return a.compare(b) == 0; }
inline std::strong_ordering operator<=>(const path& a, const path& b) { return a.compare(b) <=> 0; }
inline void swap(path& a, path& b) noexcept { a.swap(b); }
std::size_t hash_value(const path& p) noexcept;

// Written as Boost writes paths: in double quotes, with '&' escaping quotes and ampersands.
std::ostream& operator<<(std::ostream& out, const path& p);
std::wostream& operator<<(std::wostream& out, const path& p);
std::istream& operator>>(std::istream& in, path& p);
std::wistream& operator>>(std::wistream& in, path& p);

}  // namespace win

template <>
struct std::hash<win::path> {
  std::size_t operator()(const win::path& p) const noexcept { return win::hash_value(p); }
};
