// The local exception classes and the translation of utility failures into them.
#include "client/vfs/local/exceptions.h"

#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// Pairs a throw with the text it must give. Wrapping the throw in a function lets one loop go
// through different exception types.
struct default_text_case {
  std::function<void()> thrower;
  const char* text;
};

TEST(LocalExceptions, EmptyMessagesGiveTheDefaultTexts) {
  std::vector<default_text_case> cases = {
      {[] { throw vfs_local::item_not_found_exception(); }, "Item not found"},
      {[] { throw vfs_local::item_already_exists_exception(""); }, "Item already exists"},
      {[] { throw vfs_local::item_locked_exception(); }, "Item locked"},
      {[] { throw vfs_local::access_denied_exception(); }, "Access denied"},
      {[] { throw vfs_local::argument_exception(); }, "Invalid argument"},
      {[] { throw vfs_local::not_implemented_exception(); }, "Not implemented"},
      {[] { throw vfs_local::filesystem_exception(""); }, ""},
      {[] { throw vfs_local::item_locked_exception("own text"); }, "own text"},
  };
  // Every case is caught as vfs::exception, so the loop also shows that each local class belongs
  // to the model's family. filesystem_exception is the one here whose empty message stays empty,
  // and a given text replaces the default.
  for (const auto& c : cases) {
    try {
      c.thrower();
      FAIL() << "nothing thrown for " << c.text;
    } catch (const vfs::exception& e) {
      EXPECT_STREQ(c.text, e.what());
    }
  }
}

TEST(LocalExceptions, AlreadyExistsIsNeverFlagged) {
  try {
    throw vfs_local::item_already_exists_exception("x");
  } catch (const vfs::item_already_exists_exception& e) {
    EXPECT_FALSE(e.is_flagged());
  }
}

// What reached the caller of translated(): its dynamic type and text.
struct outcome {
  // Stays null when nothing was thrown, which the callers check before using it.
  const std::type_info* type = nullptr;
  std::string text;
  bool is_vfs = false;
};

// The vfs handler has to stand first: these exceptions are standard exceptions too, and the
// general handler would take them without setting is_vfs. The text is copied because the exception
// ends with its handler, while type_info objects last as long as the program.
outcome run_translated(const std::function<void()>& thrower) {
  outcome result;
  try {
    vfs_local::translated(thrower);
  } catch (const vfs::exception& e) {
    result.type = &typeid(e);
    result.text = e.what();
    result.is_vfs = true;
  } catch (const std::exception& e) {
    result.type = &typeid(e);
    result.text = e.what();
  }
  return result;
}

struct translation_case {
  const char* label;
  std::function<void()> thrower;
  // A reference, because type_info cannot be copied.
  const std::type_info& expected;
  bool is_vfs;
};

TEST(LocalExceptions, UtilityFailuresTranslateByKindWithTheSameText) {
  std::vector<translation_case> cases = {
      {"exists", [] { throw utils::item_already_exists_exception("Rename: exists"); },
       typeid(vfs_local::item_already_exists_exception), true},
      {"not found", [] { throw utils::item_not_found_exception("Open: missing"); },
       typeid(vfs_local::item_not_found_exception), true},
      {"locked", [] { throw utils::item_locked_exception("Open: locked"); }, typeid(vfs_local::item_locked_exception),
       true},
      {"denied", [] { throw utils::access_denied_exception("Open: denied"); },
       typeid(vfs_local::access_denied_exception), true},
      {"disk full", [] { throw utils::disk_full_exception("Write: full"); }, typeid(utils::disk_full_exception), false},
      {"system", [] { throw utils::system_error_exception("Seek"); }, typeid(utils::system_error_exception), false},
      {"standard", [] { throw std::runtime_error("plain"); }, typeid(std::runtime_error), false},
      {"vfs passes", [] { throw vfs_local::filesystem_exception("stream should be opened"); },
       typeid(vfs_local::filesystem_exception), true},
  };
  for (const auto& c : cases) {
    // The expected text comes from throwing the same exception untranslated, so the test does not
    // repeat how each class builds its message.
    std::string original;
    try {
      c.thrower();
    } catch (const std::exception& e) {
      original = e.what();
    }
    outcome got = run_translated(c.thrower);
    ASSERT_NE(nullptr, got.type) << c.label;
    EXPECT_EQ(c.expected, *got.type) << c.label << ": " << got.type->name();
    EXPECT_EQ(original, got.text) << c.label;
    // Disk full, system and standard failures keep their own type, so a caller that catches only
    // vfs::exception does not get them.
    EXPECT_EQ(c.is_vfs, got.is_vfs) << c.label;
  }
}

TEST(LocalExceptions, LockedReachesTheCallerAsTheModelsKind) {
  try {
    vfs_local::translated([] { throw utils::item_locked_exception("Open file: locked"); });
    FAIL();
  } catch (const vfs::item_locked_exception& e) {
    // Compared with what the utility class itself answers for this message, so only the
    // translation is under test.
    EXPECT_EQ(std::string(utils::item_locked_exception("Open file: locked").what()), e.what());
  }
}

TEST(LocalExceptions, TranslatedPassesResults) {
  EXPECT_EQ(42, vfs_local::translated([] { return 42; }));
  int calls = 0;
  // A callable without a result works as well, and the count shows that it runs exactly once.
  vfs_local::translated([&] { ++calls; });
  EXPECT_EQ(1, calls);
}

}  // namespace
