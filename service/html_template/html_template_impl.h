// The element tree behind the template interfaces: parsing a template file and rendering it.
#pragma once

#include "service/html_template/html_template.h"
#include "utils/filesystem/file.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace html_template_engine {

// Where one element occurrence lies in the template file. The close offsets stay 0 until the
// closing tag is seen; for a variable the open offsets are both its "{" and the close offsets both
// just past its "}".
struct html_element_position {
  std::string name;
  std::uint64_t open_begin = 0;
  std::uint64_t open_end = 0;
  std::uint64_t close_begin = 0;
  std::uint64_t close_end = 0;
};

using source_file = utils::filesystem::file;

// The rendered page on its way to the output file, written in pieces of at most 8096 bytes so a
// row of short texts and values does not cost one write each; also lends the one piece buffer
// through which template text is copied.
class output_buffer {
 public:
  explicit output_buffer(source_file& file) : file_(file) {}
  void write(const char* data, std::size_t size);
  void flush();
  std::vector<char>& piece() { return piece_; }

 private:
  source_file& file_;
  std::string pending_;
  std::vector<char> piece_;
};

class html_element_impl {
 public:
  explicit html_element_impl(std::string name) : name_(std::move(name)) {}
  virtual ~html_element_impl() = default;
  std::string name() const { return name_; }
  // Writes the element whose occurrence is `at` and returns the source offset just past it.
  virtual std::uint64_t _save(const html_element_position& at, source_file& source, output_buffer& output) = 0;

 private:
  std::string name_;
};

class html_variable_impl : public html_variable, public html_element_impl {
 public:
  explicit html_variable_impl(std::string name) : html_element_impl(std::move(name)) {}
  std::string name() const override { return html_element_impl::name(); }
  std::string get_value() const override;
  void set_value(const std::string& value) override;
  std::uint64_t _save(const html_element_position& at, source_file& source, output_buffer& output) override;

 private:
  std::string value_;  // escaped
};

class html_block_impl;
class html_block_instances_impl;

class html_node_impl : public virtual html_node, public html_element_impl {
 public:
  explicit html_node_impl(std::string name) : html_element_impl(std::move(name)) {}
  std::string name() const override { return html_element_impl::name(); }
  std::shared_ptr<html_block_instances> block(const std::string& name) override;
  std::shared_ptr<html_variable> variable(const std::string& name) override;
  // Parses the body from `offset`; returns the offset just past the closing tag, or the end of
  // the file when none came.
  std::uint64_t _load(std::uint64_t offset, source_file& source);
  std::uint64_t _save(const html_element_position& at, source_file& source, output_buffer& output) override;

  // The element a child position names: the variable of that name, else the block list.
  html_element_impl& find_element(const std::string& name) const;
  // The node's variable of that name, or none.
  std::shared_ptr<html_variable_impl> find_variable(const std::string& name) const;
  // The node's variable of that name, put in empty when it has none.
  std::shared_ptr<html_variable_impl> find_or_add_variable(const std::string& name);

 protected:
  enum class scan_result { go_on, child_loaded, closed };
  scan_result handle_tag(int kind, std::string name, std::uint64_t begin, std::uint64_t end, source_file& source,
                         std::uint64_t& resume_at);
  void add_child_block(const std::shared_ptr<html_block_impl>& block, std::uint64_t begin, std::uint64_t end);

  std::vector<std::shared_ptr<html_element_position>> children_;
  std::map<std::string, std::shared_ptr<html_block_instances_impl>> blocks_;
  std::map<std::string, std::shared_ptr<html_variable_impl>> variables_;
  std::weak_ptr<html_element_position> position_;

  // Kept across chunks, so a tag may straddle two of them.
  int scan_state_ = 0;
  std::string tag_buffer_;
  std::uint64_t tag_begin_ = 0;
};

class html_block_impl : public html_block, public html_node_impl {
 public:
  explicit html_block_impl(std::string name) : html_node_impl(std::move(name)) {}
  std::string name() const override { return html_element_impl::name(); }
  std::shared_ptr<html_block_instances> block(const std::string& name) override { return html_node_impl::block(name); }
  std::shared_ptr<html_variable> variable(const std::string& name) override { return html_node_impl::variable(name); }
  void set_hidden(bool hidden) override { hidden_ = hidden; }
  // A structural copy with empty variables; `parent` is the node the copy will live in (needed
  // by if-blocks, whose operands are the parent's variables).
  virtual std::shared_ptr<html_block_impl> clone(html_node_impl* parent) const;
  virtual void copy_to(html_block_impl& target, html_node_impl* parent) const;
  std::uint64_t _save(const html_element_position& at, source_file& source, output_buffer& output) override;

 protected:
  bool hidden_ = false;
};

// A block shown only while its condition holds; the hidden flag is set anew at each rendering.
class html_ifblock_impl : public html_block_impl {
 public:
  enum op : int { not_empty = 1, empty = 2, not_equal = 3, equal = 4, greater = 5, less = 6 };

  explicit html_ifblock_impl(std::string name) : html_block_impl(std::move(name)) {}
  // Splits the expression into operator and operands; a named operand is bound to the parent's
  // variable, which is added empty when the parent has none.
  void parse_expression(const std::string& expression, html_node_impl& parent);
  bool condition() const;
  std::shared_ptr<html_block_impl> clone(html_node_impl* parent) const override;
  void copy_to(html_block_impl& target, html_node_impl* parent) const override;
  std::uint64_t _save(const html_element_position& at, source_file& source, output_buffer& output) override;

 private:
  void bind(const std::string& operand, html_node_impl& parent, std::string& literal,
            std::weak_ptr<html_variable_impl>& variable);
  static std::string operand_value(const std::weak_ptr<html_variable_impl>& variable, const std::string& literal);

  int op_ = not_empty;
  std::string left_literal_;
  std::string right_literal_;
  std::weak_ptr<html_variable_impl> left_variable_;
  std::weak_ptr<html_variable_impl> right_variable_;
};

class html_block_instances_impl : public html_block_instances, public html_element_impl {
 public:
  html_block_instances_impl(std::string name, std::shared_ptr<html_block_impl> first)
      : html_element_impl(std::move(name)) {
    instances_.push_back(std::move(first));
  }
  std::shared_ptr<html_block> add() override;
  std::size_t size() const override { return instances_.size(); }
  std::shared_ptr<html_block> get(std::size_t index) const override;
  const std::shared_ptr<html_block_impl>& first() const { return instances_.front(); }
  std::uint64_t _save(const html_element_position& at, source_file& source, output_buffer& output) override;

 private:
  std::vector<std::shared_ptr<html_block_impl>> instances_;
};

class html_template_impl : public html_template, public html_node_impl {
 public:
  static constexpr const char* root_name = "-=root=-";

  html_template_impl() : html_node_impl(root_name) {}
  std::string name() const override { return html_element_impl::name(); }
  std::shared_ptr<html_block_instances> block(const std::string& name) override { return html_node_impl::block(name); }
  std::shared_ptr<html_variable> variable(const std::string& name) override { return html_node_impl::variable(name); }
  void render(const win::path& output) override;

  void load(const win::path& path);

 private:
  std::shared_ptr<source_file> source_;
};

}  // namespace html_template_engine
