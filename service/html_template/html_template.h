// The HTML template engine: the element interfaces a page handler fills and the template loader.
#pragma once

#include "platform/files/path.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <string>

namespace html_template_engine {

// Failures of the engine; each carries its text.
class exception : public std::exception {
 public:
  explicit exception(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

class item_not_found_exception : public exception {
 public:
  using exception::exception;
};

class item_already_exists_exception : public exception {
 public:
  using exception::exception;
};

class html_block_instances;
class html_variable;

// Names and values throughout are byte strings; the handlers give them in UTF-8.
class html_element {
 public:
  virtual ~html_element() = default;
  virtual std::string name() const = 0;
};

class html_node : public virtual html_element {
 public:
  ~html_node() override = default;
  std::string name() const override = 0;
  // Only direct children are found: a nested element is reached through its enclosing instance.
  virtual std::shared_ptr<html_block_instances> block(const std::string& name) = 0;  // "Block not found"
  virtual std::shared_ptr<html_variable> variable(const std::string& name) = 0;      // "Variable not found"
};

class html_template : public virtual html_node {
 public:
  ~html_template() override = default;
  std::string name() const override = 0;
  std::shared_ptr<html_block_instances> block(const std::string& name) override = 0;
  std::shared_ptr<html_variable> variable(const std::string& name) override = 0;
  // Writes the page into `output`, created or emptied first. The template may be filled further
  // and rendered again.
  virtual void render(const win::path& output) = 0;
};

// One instance of a repeatable block.
class html_block : public virtual html_node {
 public:
  ~html_block() override = default;
  std::string name() const override = 0;
  std::shared_ptr<html_block_instances> block(const std::string& name) override = 0;
  std::shared_ptr<html_variable> variable(const std::string& name) override = 0;
  virtual void set_hidden(bool hidden) = 0;
};

class html_variable : public virtual html_element {
 public:
  ~html_variable() override = default;
  std::string name() const override = 0;
  // The value as it was set, its HTML escaping undone.
  virtual std::string get_value() const = 0;
  // Stores the value, up to its first zero byte, HTML-escaped.
  virtual void set_value(const std::string& value) = 0;
};

// The instances of one block, first to last; there is always at least one.
class html_block_instances {
 public:
  virtual ~html_block_instances() = default;
  // A copy of the first instance's structure with every variable empty, appended at the end.
  virtual std::shared_ptr<html_block> add() = 0;
  virtual std::size_t size() const = 0;
  virtual std::shared_ptr<html_block> get(std::size_t index) const = 0;  // std::out_of_range
};

// Opens and parses the template file; the file stays open (shared for reading and writing) for
// the life of the returned template, because rendering reads the text between tags from it again.
std::shared_ptr<html_template> load_template(const win::path& path);

}  // namespace html_template_engine
