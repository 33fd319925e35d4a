// A filter backed by its row of table `filters`, with its compiled expression and a weak reference
// to its task.
#pragma once

#include <cstdint>
#include <string>

#include <boost/regex.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include "syncmanager/engine/binding_impl.h"
#include "syncmanager/engine/filter.h"

namespace quillmere::sync {

class filter_impl : public filter {
 public:
  using container_ptr = binding_impl::container_ptr;

  // The fixed expression of types 1 to 5; nullptr for every other type.
  static const char* predefined_expression(int type);

  static filter_list load_filters(container_ptr container, boost::shared_ptr<binding> task);
  // A new row: enabled, allowing, a name filter with an empty expression.
  static boost::shared_ptr<filter> create_filter(container_ptr container, boost::shared_ptr<binding> task);
  static void remove_filter(container_ptr container, boost::shared_ptr<filter> filter);
  static void remove_filters(container_ptr container, boost::shared_ptr<binding> task);
  // Throws boost::regex_error when a filter of the type could not use the expression, as
  // set_regexp would; lets a caller refuse a whole set of filters before it writes any.
  static void check_expression(int type, const std::string& regexp);

  // Compiles the expression at once; one that does not compile throws boost::regex_error.
  filter_impl(container_ptr container, boost::weak_ptr<binding> task, std::int64_t rid, bool enabled, bool allow,
              int type, std::string regexp, std::int64_t timestamp, std::int64_t size);

  bool sift(const win::path& path, boost::shared_ptr<vfs::item>& src_item,
            boost::shared_ptr<vfs::item>& dst_item) override;
  bool get_enabled() override;
  void set_enabled(bool enabled) override;
  bool get_allow() override;
  void set_allow(bool allow) override;
  int get_type() override;
  void set_type(int type) override;
  std::string get_regexp() override;
  void set_regexp(const std::string& regexp) override;
  std::int64_t get_timestamp() override;
  void set_timestamp(std::int64_t timestamp) override;
  std::int64_t get_size() override;
  void set_size(std::int64_t size) override;
  virtual std::int64_t get_rid();                                                                  // 14

 private:
  // Runs one setter's write between the task's acquire and release.
  template <class Write>
  void change(Write&& write);
  template <class F, class T>
  void write_column(const T& value);
  bool matches(const std::string& text) const;

  boost::recursive_mutex lock_;
  container_ptr container_;
  boost::weak_ptr<binding> task_;
  std::int64_t rid_;
  bool enabled_;
  bool allow_;
  int type_;
  std::string regexp_;
  std::int64_t timestamp_;
  std::int64_t size_;
  boost::regex compiled_;
};

}  // namespace quillmere::sync
