// The class library's wide string, CStringT over wchar_t, with the members the system's code uses.
#pragma once

#include <cwchar>
#include <functional>
#include <string>

namespace ATL {

template <typename T>
class ChTraitsCRT {};

template <typename T, class Traits = ChTraitsCRT<T>>
class StrTraitATL {};

// A counted text that may hold NULs inside, like the class library's; its buffer always ends with one.
template <typename BaseType, class StringTraits>
class CStringT {
 public:
  using XCHAR = BaseType;
  using PXSTR = BaseType*;
  using PCXSTR = const BaseType*;

  CStringT() = default;
  CStringT(PCXSTR text) : text_(text ? text : L"") {}  // NOLINT: converts as the class library's does
  CStringT(PCXSTR text, int length) : text_(text && length > 0 ? std::wstring(text, length) : std::wstring()) {}
  CStringT(XCHAR ch, int repeat = 1) : text_(repeat > 0 ? repeat : 0, ch) {}

  CStringT& operator=(PCXSTR text) {
    text_ = text ? text : L"";
    return *this;
  }
  CStringT& operator+=(const CStringT& other) {
    text_ += other.text_;
    return *this;
  }
  CStringT& operator+=(PCXSTR text) {
    if (text) text_ += text;
    return *this;
  }
  CStringT& operator+=(XCHAR ch) {
    text_ += ch;
    return *this;
  }
  friend CStringT operator+(const CStringT& a, const CStringT& b) {
    CStringT sum(a);
    sum += b;
    return sum;
  }
  friend CStringT operator+(const CStringT& a, PCXSTR b) {
    CStringT sum(a);
    sum += b;
    return sum;
  }

  operator PCXSTR() const noexcept { return text_.c_str(); }  // NOLINT: the class library's conversion
  PCXSTR GetString() const noexcept { return text_.c_str(); }
  int GetLength() const noexcept { return static_cast<int>(text_.size()); }
  bool IsEmpty() const noexcept { return text_.empty(); }
  void Empty() noexcept { text_.clear(); }
  XCHAR GetAt(int index) const { return text_.at(static_cast<std::size_t>(index)); }

  // A writable buffer of at least `min_length` characters (and the current length), kept until
  // ReleaseBuffer, which sets the length: the given one, or up to the first NUL for -1.
  PXSTR GetBuffer(int min_length = 0) {
    if (min_length > GetLength()) text_.resize(static_cast<std::size_t>(min_length));
    return text_.data();
  }
  PXSTR GetBufferSetLength(int length) {
    text_.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return text_.data();
  }
  void ReleaseBuffer(int new_length = -1) {
    if (new_length < 0) new_length = static_cast<int>(std::wcslen(text_.c_str()));
    if (static_cast<std::size_t>(new_length) < text_.size()) text_.resize(static_cast<std::size_t>(new_length));
  }

  // Ordinal comparison of the characters, as wcscmp.
  int Compare(PCXSTR other) const { return std::wcscmp(text_.c_str(), other ? other : L""); }

  friend bool operator==(const CStringT& a, const CStringT& b) { return a.text_ == b.text_; }
  friend bool operator==(const CStringT& a, PCXSTR b) { return a.text_ == (b ? b : L""); }
  friend bool operator!=(const CStringT& a, const CStringT& b) { return !(a == b); }
  friend bool operator!=(const CStringT& a, PCXSTR b) { return !(a == b); }
  friend bool operator<(const CStringT& a, const CStringT& b) { return a.text_ < b.text_; }

 private:
  std::wstring text_;
};

using CStringW = CStringT<wchar_t, StrTraitATL<wchar_t, ChTraitsCRT<wchar_t>>>;
using CAtlStringW = CStringW;

}  // namespace ATL
