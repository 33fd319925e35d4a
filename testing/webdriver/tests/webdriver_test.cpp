// The WebDriver client against a static page in a temporary file: finding, typing, clicking,
// scripts, page source, screenshots, refusals, and the driver's process group ending with it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/tests/private_environment.h"
#include "testing/webdriver/webdriver.h"

namespace {

namespace wd = qm_testing::webdriver;
using namespace std::chrono_literals;

// The button copies the field's current value into #out, so one click shows both that typing
// reached the page and that its listener ran. The entity in the third item and the hidden
// paragraph separate rendered text from source text.
constexpr const char* k_page = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Driver check</title></head>
<body>
<h1 id="heading">Static page</h1>
<ul id="list"><li class="item">one</li><li class="item">two</li><li class="item">three &amp; more</li></ul>
<input type="text" id="field" value="preset">
<input type="checkbox" id="flag">
<button type="button" id="press">Press</button>
<p id="out">not pressed</p>
<p id="hidden" hidden>invisible text</p>
<script>
document.getElementById("press").addEventListener("click", function () {
  document.getElementById("out").textContent = "pressed with " + document.getElementById("field").value;
});
</script>
</body></html>
)";

class WebDriver : public ::testing::Test {
 protected:
  // The order matters: the page must exist before it is opened, and the session needs a driver
  // that already answers. A skip or a failed assertion returns from here and the test body does
  // not run, but TearDown still does, possibly with both pointers null.
  void SetUp() override {
    const std::string& root = qm_test::private_environment_root("qm_webdriver_test");
    found_ = wd::find_programs();
    if (!found_.missing.empty()) GTEST_SKIP() << found_.missing;
    // Each test gets a folder of its own name, and with it a separate browser profile and driver
    // log.
    folder_ = root + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(folder_ + "/profile");
    page_url_ = "file://" + folder_ + "/page.html";
    // The temporary stream is destroyed at the end of this statement, so the page is written out
    // before the browser loads it.
    std::ofstream(folder_ + "/page.html") << k_page;
    driver_ = std::make_unique<wd::driver_process>(found_, folder_);
    ASSERT_FALSE(driver_->address().empty()) << driver_->error_text();
    browser_ = std::make_unique<wd::session>(*driver_, found_.chromium, folder_ + "/profile");
    browser_->navigate(page_url_);
  }
  void TearDown() override {
    // The session goes first because its destructor still sends a request to the driver.
    browser_.reset();
    driver_.reset();
  }

  wd::programs found_;
  std::string folder_;
  std::string page_url_;
  std::unique_ptr<wd::driver_process> driver_;
  std::unique_ptr<wd::session> browser_;
};

TEST_F(WebDriver, NavigatesFindsAndReadsText) {
  EXPECT_EQ(browser_->current_url(), page_url_);
  EXPECT_EQ(browser_->title(), "Driver check");
  EXPECT_EQ(browser_->text(browser_->get("#heading")), "Static page");
  // Hidden elements have no rendered text.
  EXPECT_EQ(browser_->text(browser_->get("#hidden")), "");
  // The DOM property ignores rendering, which proves that the element was found and only its
  // visible text is empty.
  EXPECT_EQ(browser_->property(browser_->get("#hidden"), "textContent"), "invisible text");

  const auto items = browser_->find_all("#list .item");
  ASSERT_EQ(items.size(), 3u);
  const std::vector<std::string> expected = {"one", "two", "three & more"};
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(browser_->text(items[i]), expected[i]) << i;
  EXPECT_EQ(browser_->find_all(browser_->get("#list"), "li").size(), 3u);
  EXPECT_TRUE(browser_->find_all(".absent").empty());
  EXPECT_FALSE(browser_->find(".absent").has_value());
  // ADD_FAILURE is reached only if `get` returns; without it a missing exception would pass
  // unnoticed.
  try {
    browser_->get(".absent");
    ADD_FAILURE() << "a missing element was found";
  } catch (const wd::error& e) {
    EXPECT_EQ(e.code(), "no such element");
    EXPECT_NE(std::string(e.what()).find(".absent"), std::string::npos) << e.what();
  }
}

TEST_F(WebDriver, TypesClearsAndClicks) {
  const wd::element field = browser_->get("#field");
  EXPECT_EQ(browser_->property(field, "value"), "preset");
  browser_->clear(field);
  EXPECT_EQ(browser_->property(field, "value"), "");
  // The backslash and the two-byte UTF-8 letter check that text survives the JSON encoding in both
  // directions.
  browser_->send_keys(field, "C:\\Data \xc3\xa4");
  EXPECT_EQ(browser_->property(field, "value"), "C:\\Data \xc3\xa4");

  const wd::element flag = browser_->get("#flag");
  EXPECT_EQ(browser_->property(flag, "checked"), false);
  browser_->click(flag);
  EXPECT_EQ(browser_->property(flag, "checked"), true);

  browser_->click(browser_->get("#press"));
  // Relies on the text typed above still being in the field.
  EXPECT_EQ(browser_->text(browser_->get("#out")), "pressed with C:\\Data \xc3\xa4");
}

TEST_F(WebDriver, RunsScriptsWithElementsAndKeepsSourceAndScreenshots) {
  EXPECT_EQ(browser_->execute("return arguments[0] + arguments[1];", {40, 2}), 42);
  EXPECT_EQ(browser_->execute("return arguments[0].id;", {wd::session::reference(browser_->get("#out"))}), "out");
  const nlohmann::json back = browser_->execute("return document.querySelector('#heading');");
  ASSERT_TRUE(back.is_object());
  // The returned object has the element key as its first entry, so its value is the id, and the
  // test need not know the key's name.
  EXPECT_EQ(browser_->text(wd::element{back.begin().value().get<std::string>()}), "Static page");
  EXPECT_TRUE(browser_->execute("return null;").is_null());

  EXPECT_NE(browser_->page_source().find("id=\"press\""), std::string::npos);
  const std::string png = browser_->screenshot_png();
  // Fatal on purpose: with fewer than 8 bytes the `size() - 8` below would wrap around.
  ASSERT_GT(png.size(), 100u);
  // The length is given so that exactly the 8 signature bytes are compared.
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The decoder leaves no padding bytes behind: the image ends with its IEND chunk and CRC.
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

TEST_F(WebDriver, ReportsTheDriversRefusals) {
  // The id belongs to the document loaded now; the reload replaces that document, so the id must
  // be refused afterwards.
  const wd::element old = browser_->get("#heading");
  browser_->refresh();
  try {
    browser_->text(old);
    ADD_FAILURE() << "an element of the page before the reload still answered";
  } catch (const wd::error& e) {
    EXPECT_EQ(e.code(), "stale element reference") << e.what();
  }
  try {
    browser_->execute("throw new Error('thrown by the page');");
    ADD_FAILURE() << "a throwing script succeeded";
  } catch (const wd::error& e) {
    EXPECT_EQ(e.code(), "javascript error") << e.what();
    EXPECT_NE(std::string(e.what()).find("thrown by the page"), std::string::npos) << e.what();
  }
  try {
    browser_->find_all("::not a selector((");
    ADD_FAILURE() << "a malformed selector was accepted";
  } catch (const wd::error& e) {
    EXPECT_EQ(e.code(), "invalid selector") << e.what();
  }
}

TEST_F(WebDriver, StoppingTheDriverEndsItsWholeGroup) {
  // The driver leads its group, so its pid, negated, addresses the whole group in the `kill`
  // below.
  const pid_t group = driver_->pid();
  ASSERT_GT(group, 0);
  // The browser runs in the driver's group.
  EXPECT_EQ(browser_->execute("return 1;"), 1);
  browser_.reset();
  EXPECT_TRUE(driver_->stop());
  // Signal 0 delivers nothing and only tests for existence; ESRCH means no process of the group is
  // left, not even an unreaped one.
  errno = 0;
  EXPECT_EQ(::kill(-group, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  try {
    // The constructor reports "transport" both for an empty driver address and for a connection
    // that fails, so either way the code is the same.
    wd::session late(*driver_, found_.chromium, folder_ + "/profile");
    ADD_FAILURE() << "a session opened on a stopped driver";
  } catch (const wd::error& e) {
    EXPECT_EQ(e.code(), "transport") << e.what();
  }
}

TEST(WebDriverPolls, BoundedPollsCountDriverErrorsAsNotYet) {
  int calls = 0;
  std::string last;
  EXPECT_TRUE(wd::poll_until(
      [&] {
        // Calls 1 and 2 throw and call 3 succeeds. The success does not clear `last`, which
        // therefore still holds the error of call 2.
        if (++calls < 3) throw wd::error("stale element reference", "page reloaded");
        return true;
      },
      5s, &last, 1ms));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(last, "stale element reference: page reloaded");

  const auto start = std::chrono::steady_clock::now();
  // A condition that is merely false leaves no message, and a null `last` is accepted. The
  // deadline is set after `start` is taken, so the time spent cannot be below the limit.
  EXPECT_FALSE(wd::poll_until([] { return false; }, 100ms, nullptr, 10ms));
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_GE(spent, 100ms);
  EXPECT_LT(spent, 5s);
}

}  // namespace
