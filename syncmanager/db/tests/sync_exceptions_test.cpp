// The sync engine's exception tree: what each class is caught as, and the copy of its text.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "syncmanager/db/sync_exceptions.h"

namespace {

// Throws a fresh E for each of three separate try blocks, because one throw ends at its first
// matching handler and could prove only one base. An E outside the expected tree escapes the
// helper and fails the calling test.
template <class E>
void expect_caught_as_engine_and_standard(const char* text) {
  // The checks sit on the same lines for every class, so this trace tells which call a failure
  // came from.
  SCOPED_TRACE(text);
  try {
    throw E(text);
  } catch (const sync::sync_exception& e) {
    EXPECT_STREQ(e.what(), text);
  }
  try {
    throw E(text);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), text);
  }
  try {
    throw E(text);
  } catch (const E& e) {
    EXPECT_STREQ(e.what(), text);
  }
}

TEST(sync_exceptions, every_class_is_an_engine_and_a_standard_exception) {
  expect_caught_as_engine_and_standard<sync::binding_busy_exception>("Synchronization is in progress");
  expect_caught_as_engine_and_standard<sync::runtime_exception>("binding_impl::create_binding(): Invalid argument");
  expect_caught_as_engine_and_standard<sync::db_migration_exception>("Incorrect database version format");
  expect_caught_as_engine_and_standard<sync::uncomparable_items_exception>(
      "Can not compare filesystem objects of different types (file and folder)");
  expect_caught_as_engine_and_standard<sync::task_executor_busy_exception>("Task executor busy");
  expect_caught_as_engine_and_standard<sync::critical_exception>("critical");
  expect_caught_as_engine_and_standard<sync::sync_exception>(
      "The root folder of this sync task is not found. The task can not be continued.");
}

TEST(sync_exceptions, a_busy_task_is_not_mistaken_for_another_kind) {
  // Handlers are tried in order, so the narrower kind stands first: were the busy class derived
  // from it, the throw would land there and fail.
  try {
    throw sync::binding_busy_exception("Synchronization is in progress");
  } catch (const sync::runtime_exception&) {
    ADD_FAILURE() << "caught as the wrong kind";
  } catch (const sync::sync_exception& e) {
    EXPECT_STREQ(e.what(), "Synchronization is in progress");
  }
}

TEST(sync_exceptions, the_text_is_a_copy_of_its_own) {
  auto text = std::make_unique<std::string>("formatted just before the throw");
  std::unique_ptr<sync::critical_exception> first = std::make_unique<sync::critical_exception>(text->c_str());
  // Frees the buffer the exception was built from, so a stored pointer would dangle here.
  text.reset();
  EXPECT_STREQ(first->what(), "formatted just before the throw");
  auto copy = std::make_unique<sync::critical_exception>(*first);
  // The copy must outlive its source too.
  first.reset();
  EXPECT_STREQ(copy->what(), "formatted just before the throw");
  // The temporary source is destroyed at the end of this statement, before the text is read.
  sync::runtime_exception again(*std::make_unique<sync::runtime_exception>("kept after the source is gone"));
  EXPECT_STREQ(again.what(), "kept after the source is gone");
}

}  // namespace
