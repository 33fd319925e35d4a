// Parsing template files into element trees, filling values and rendering pages from the file.
#include "service/html_template/html_template_impl.h"

#include "utils/filesystem/filesystem.h"

#include <boost/algorithm/string/replace.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace html_template_engine {

namespace {

// The template text is read and copied in pieces of this size; it is never held whole.
constexpr std::uint64_t chunk_size = 8096;
// The longest tag, braces included.
constexpr std::size_t max_tag_size = 256;

enum tag_kind : int { tag_variable = 0, tag_block = 1, tag_endblock = 2, tag_if = 3, tag_endif = 4 };
// Tried in this order: the first opening text that agrees with the buffer gives the kind.
constexpr std::array<std::string_view, 5> tag_openings = {"{var%", "{block%", "{endblock%", "{if%", "{endif%"};

struct tag_match {
  int kind = -1;  // -1: no tag can start with the buffer
  bool complete = false;
};

tag_match match_tag(const std::string& buffer) {
  if (buffer.size() > max_tag_size) throw exception("");
  for (int kind = 0; kind < static_cast<int>(tag_openings.size()); ++kind) {
    std::string_view opening = tag_openings[kind];
    std::size_t common = std::min(buffer.size(), opening.size());
    if (std::string_view(buffer).substr(0, common) == opening.substr(0, common))
      return {kind, buffer.size() > 4 && buffer.ends_with("%}")};
  }
  return {};
}

// The text after the first "%" up to the next one (or to the end of the tag), without blanks.
std::string tag_name(const std::string& buffer) {
  std::size_t start = buffer.find('%') + 1;
  std::size_t stop = buffer.find('%', start);
  std::string name = buffer.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
  std::erase_if(name, [](char c) { return c == ' ' || c == '\t'; });
  return name;
}

// "%08x.%08x" of the time and a random number: if-blocks have no name of their own.
std::string generate_ifblock_name() { return utils::filesystem::unique_temp_name("").string(); }

// Copies the template text [from, to) into the output. The file is shared for writing while a
// template is loaded, so it may have shrunk since: then rendering stops instead of waiting for
// bytes that never come.
void copy_source(source_file& source, std::uint64_t from, std::uint64_t to, output_buffer& output) {
  if (to < from) throw exception("The template file changed after loading");
  if (to == from) return;
  source.seek(static_cast<std::int64_t>(from), 0);
  std::vector<char>& piece = output.piece();
  piece.resize(chunk_size);
  for (std::uint64_t left = to - from; left > 0;) {
    long got = source.read(piece.data(), static_cast<long>(std::min(left, chunk_size)));
    if (got <= 0) throw exception("The template file is shorter than when it was loaded");
    output.write(piece.data(), static_cast<std::size_t>(got));
    left -= static_cast<std::uint64_t>(got);
  }
}

}  // namespace

void output_buffer::write(const char* data, std::size_t size) {
  while (size > 0) {
    const std::size_t taken = std::min<std::size_t>(size, chunk_size - pending_.size());
    pending_.append(data, taken);
    data += taken;
    size -= taken;
    if (pending_.size() == chunk_size) flush();
  }
}

void output_buffer::flush() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const long written = file_.write(pending_.data() + done, static_cast<long>(pending_.size() - done));
    if (written <= 0) throw exception("Write file");
    done += static_cast<std::size_t>(written);
  }
  pending_.clear();
}

// --- variables ---

// Quotes are escaped too, so that a value is safe inside an attribute as well as in text. One pass
// gives what replacing "&" first and then each other character would: no replacement brings in a
// character replaced after it.
void html_variable_impl::set_value(const std::string& value) {
  const std::string_view text(value.data(), std::min(value.size(), value.find('\0')));
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  value_ = std::move(escaped);
}

// Each replacement runs over the whole text in turn, so "x&amp;lt;y" comes back as "x<y".
std::string html_variable_impl::get_value() const {
  std::string text = value_;
  boost::replace_all(text, "&amp;", "&");
  boost::replace_all(text, "&lt;", "<");
  boost::replace_all(text, "&gt;", ">");
  boost::replace_all(text, "&quot;", "\"");
  boost::replace_all(text, "&#39;", "'");
  return text;
}

std::uint64_t html_variable_impl::_save(const html_element_position& at, source_file&, output_buffer& output) {
  output.write(value_.data(), value_.size());
  return at.close_end;
}

// --- nodes ---

std::shared_ptr<html_block_instances> html_node_impl::block(const std::string& name) {
  auto found = blocks_.find(name);
  if (found == blocks_.end()) throw item_not_found_exception("Block not found");
  return found->second;
}

std::shared_ptr<html_variable> html_node_impl::variable(const std::string& name) {
  auto found = variables_.find(name);
  if (found == variables_.end()) throw item_not_found_exception("Variable not found");
  return found->second;
}

std::shared_ptr<html_variable_impl> html_node_impl::find_or_add_variable(const std::string& name) {
  auto& slot = variables_[name];
  if (!slot) slot = std::make_shared<html_variable_impl>(name);
  return slot;
}

std::shared_ptr<html_variable_impl> html_node_impl::find_variable(const std::string& name) const {
  auto found = variables_.find(name);
  return found == variables_.end() ? nullptr : found->second;
}

html_element_impl& html_node_impl::find_element(const std::string& name) const {
  if (auto found = variables_.find(name); found != variables_.end()) return *found->second;
  if (auto found = blocks_.find(name); found != blocks_.end()) return *found->second;
  throw item_not_found_exception("Block not found");
}

std::uint64_t html_node_impl::_load(std::uint64_t offset, source_file& source) {
  scan_state_ = 0;
  tag_buffer_.clear();
  std::vector<char> chunk(chunk_size);
  std::uint64_t position = offset;
  source.seek(static_cast<std::int64_t>(offset), 0);
  for (;;) {
    long got = source.read(chunk.data(), static_cast<long>(chunk.size()));
    if (got <= 0) return position;
    bool child_loaded = false;
    for (long i = 0; i < got && !child_loaded; ++i) {
      const char byte = chunk[static_cast<std::size_t>(i)];
      const std::uint64_t at = position + static_cast<std::uint64_t>(i);
      if (scan_state_ == 0) {
        if (byte == '{') {
          tag_buffer_.assign(1, byte);
          tag_begin_ = at;
          scan_state_ = 1;
        }
        continue;
      }
      // The byte that breaks a candidate is not looked at again: "{{var%" is text.
      tag_buffer_.push_back(byte);
      const tag_match match = match_tag(tag_buffer_);
      if (match.kind < 0 || match.complete) scan_state_ = 0;
      if (!match.complete) {
        if (match.kind < 0) tag_buffer_.clear();
        continue;
      }
      std::string name = tag_name(tag_buffer_);
      tag_buffer_.clear();
      std::uint64_t resume_at = 0;
      switch (handle_tag(match.kind, std::move(name), tag_begin_, at + 1, source, resume_at)) {
        case scan_result::go_on:
          break;
        case scan_result::closed:
          return at + 1;
        case scan_result::child_loaded:
          // The child read on by itself: the rest of this chunk is stale.
          position = resume_at;
          source.seek(static_cast<std::int64_t>(resume_at), 0);
          child_loaded = true;
          break;
      }
    }
    if (!child_loaded) position += static_cast<std::uint64_t>(got);
  }
}

html_node_impl::scan_result html_node_impl::handle_tag(int kind, std::string name, std::uint64_t begin,
                                                       std::uint64_t end, source_file& source,
                                                       std::uint64_t& resume_at) {
  switch (kind) {
    case tag_variable: {
      find_or_add_variable(name);
      children_.push_back(std::make_shared<html_element_position>(html_element_position{name, begin, begin, end, end}));
      return scan_result::go_on;
    }
    case tag_block: {
      if (blocks_.contains(name)) throw item_already_exists_exception("Block already exist");
      auto block = std::make_shared<html_block_impl>(name);
      add_child_block(block, begin, end);
      resume_at = block->_load(end, source);
      return scan_result::child_loaded;
    }
    case tag_if: {
      std::string generated;
      do generated = generate_ifblock_name();
      while (blocks_.contains(generated));
      auto block = std::make_shared<html_ifblock_impl>(generated);
      block->parse_expression(name, *this);
      add_child_block(block, begin, end);
      resume_at = block->_load(end, source);
      return scan_result::child_loaded;
    }
    default: {
      // Any closing tag closes the element being parsed, whatever its kind or name.
      auto own = position_.lock();
      if (!own) throw exception("Can't get element position");
      own->close_begin = begin;
      own->close_end = end;
      return scan_result::closed;
    }
  }
}

void html_node_impl::add_child_block(const std::shared_ptr<html_block_impl>& block, std::uint64_t begin,
                                     std::uint64_t end) {
  auto position = std::make_shared<html_element_position>(html_element_position{block->name(), begin, end, 0, 0});
  children_.push_back(position);
  block->position_ = position;
  blocks_.emplace(block->name(), std::make_shared<html_block_instances_impl>(block->name(), block));
}

std::uint64_t html_node_impl::_save(const html_element_position& at, source_file& source, output_buffer& output) {
  std::uint64_t current = at.open_end;
  for (const auto& child : children_) {
    html_element_impl& element = find_element(child->name);
    html_element_position where = *child;
    // A block whose closing tag never came runs to the end of the file.
    if (where.close_begin < where.open_end) {
      const auto size = static_cast<std::uint64_t>(source.get_size());
      where.close_begin = where.close_end = std::max(size, where.open_end);
    }
    copy_source(source, current, where.open_begin, output);
    current = element._save(where, source, output);
  }
  copy_source(source, current, at.close_begin, output);
  return at.close_end;
}

// --- blocks ---

std::shared_ptr<html_block_impl> html_block_impl::clone(html_node_impl* parent) const {
  auto copy = std::make_shared<html_block_impl>(name());
  copy_to(*copy, parent);
  return copy;
}

void html_block_impl::copy_to(html_block_impl& target, html_node_impl*) const {
  for (const auto& child : children_) target.children_.push_back(std::make_shared<html_element_position>(*child));
  target.position_ = position_;
  // Variables first: an if-block cloned below binds to the new instance's variables.
  for (const auto& [name, variable] : variables_) target.variables_[name] = std::make_shared<html_variable_impl>(name);
  for (const auto& [name, list] : blocks_)
    target.blocks_[name] = std::make_shared<html_block_instances_impl>(name, list->first()->clone(&target));
  target.hidden_ = false;
}

std::uint64_t html_block_impl::_save(const html_element_position& at, source_file& source, output_buffer& output) {
  if (hidden_) return at.close_end;
  return html_node_impl::_save(at, source, output);
}

// --- if-blocks ---

void html_ifblock_impl::parse_expression(const std::string& expression, html_node_impl& parent) {
  if (expression.empty()) throw std::invalid_argument("Invalid expression");
  static constexpr std::pair<std::string_view, int> operators[] = {
      {"!=", not_equal}, {"=", equal}, {">", greater}, {"<", less}};
  std::string left;
  std::string right;
  bool split = false;
  for (const auto& [text, op] : operators) {
    const auto at = expression.find(text);
    if (at == std::string::npos) continue;
    op_ = op;
    left = expression.substr(0, at);
    right = expression.substr(at + text.size());
    split = true;
    break;
  }
  if (!split) {
    op_ = expression.front() == '!' ? empty : not_empty;
    left = op_ == empty ? expression.substr(1) : expression;
  }
  if (left.empty()) throw std::out_of_range("Empty left operand in the expression");
  bind(left, parent, left_literal_, left_variable_);
  if (!right.empty()) bind(right, parent, right_literal_, right_variable_);
}

void html_ifblock_impl::bind(const std::string& operand, html_node_impl& parent, std::string& literal,
                             std::weak_ptr<html_variable_impl>& variable) {
  if (operand.front() == '"' && operand.back() == '"')
    literal = operand.size() >= 2 ? operand.substr(1, operand.size() - 2) : std::string();
  else
    variable = parent.find_or_add_variable(operand);
}

std::string html_ifblock_impl::operand_value(const std::weak_ptr<html_variable_impl>& variable,
                                             const std::string& literal) {
  if (auto bound = variable.lock()) return bound->get_value();
  return literal;
}

// Byte-wise throughout: no numbers, no case folding ("9" is greater than "10").
bool html_ifblock_impl::condition() const {
  const std::string left = operand_value(left_variable_, left_literal_);
  const std::string right = operand_value(right_variable_, right_literal_);
  auto compare = [&] {
    const std::size_t common = std::min(left.size(), right.size());
    const int bytes = common ? std::memcmp(left.data(), right.data(), common) : 0;
    if (bytes != 0) return bytes;
    return left.size() < right.size() ? -1 : left.size() > right.size() ? 1 : 0;
  };
  switch (op_) {
    case empty: return left.empty();
    case not_equal: return left != right;
    case equal: return left == right;
    case greater: return compare() > 0;
    case less: return compare() < 0;
    default: return !left.empty();
  }
}

std::shared_ptr<html_block_impl> html_ifblock_impl::clone(html_node_impl* parent) const {
  auto copy = std::make_shared<html_ifblock_impl>(name());
  copy_to(*copy, parent);
  return copy;
}

void html_ifblock_impl::copy_to(html_block_impl& target, html_node_impl* parent) const {
  html_block_impl::copy_to(target, parent);
  auto& copy = static_cast<html_ifblock_impl&>(target);
  copy.op_ = op_;
  copy.left_literal_ = left_literal_;
  copy.right_literal_ = right_literal_;
  // A copy made for another node tests that node's variables; one appended beside the original
  // (no parent given) tests the same ones.
  auto rebind = [&](const std::weak_ptr<html_variable_impl>& from, std::weak_ptr<html_variable_impl>& to) {
    auto bound = from.lock();
    if (!bound || !parent) {
      to = from;
      return;
    }
    to = parent->find_variable(bound->name());
  };
  rebind(left_variable_, copy.left_variable_);
  rebind(right_variable_, copy.right_variable_);
}

std::uint64_t html_ifblock_impl::_save(const html_element_position& at, source_file& source, output_buffer& output) {
  hidden_ = !condition();
  return html_block_impl::_save(at, source, output);
}

// --- instance lists ---

std::shared_ptr<html_block> html_block_instances_impl::add() {
  auto instance = instances_.front()->clone(nullptr);
  instances_.push_back(instance);
  return instance;
}

std::shared_ptr<html_block> html_block_instances_impl::get(std::size_t index) const {
  if (index >= instances_.size()) throw std::out_of_range("Block instance index out of range");
  return instances_[index];
}

std::uint64_t html_block_instances_impl::_save(const html_element_position& at, source_file& source,
                                               output_buffer& output) {
  for (const auto& instance : instances_) instance->_save(at, source, output);
  return at.close_end;
}

// --- templates ---

void html_template_impl::load(const win::path& path) {
  source_ = std::make_shared<source_file>();
  source_->open(path, utils::filesystem::file_read);
  _load(0, *source_);
}

void html_template_impl::render(const win::path& output) {
  source_file out;
  out.open(output, utils::filesystem::file_write | utils::filesystem::file_truncate | utils::filesystem::file_create);
  output_buffer buffered(out);
  try {
    const auto size = static_cast<std::uint64_t>(source_->get_size());
    _save(html_element_position{name(), 0, 0, size, size}, *source_, buffered);
    buffered.flush();
  } catch (...) {
    // What was rendered stays: the caller owns (and deletes) the output file.
    try {
      buffered.flush();
      out.close();
    } catch (...) {
    }
    throw;
  }
  out.close();
}

std::shared_ptr<html_template> load_template(const win::path& path) {
  auto loaded = std::make_shared<html_template_impl>();
  loaded->load(path);
  return loaded;
}

}  // namespace html_template_engine
