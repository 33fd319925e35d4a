// Random and mutated answers fed to every answer reader: each must either give a tree or raise its
// parser failure, and never crash or hang.

#include "client/transport/html_form.h"
#include "client/transport/json_parser.h"
#include "client/transport/xml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include <time.h>

namespace {

using namespace vfs_quillmere::transport;
using namespace vfs_quillmere::transport::https;

// Drives the JSON, XML and HTML readers with random bytes, texts drawn from their own characters,
// damaged samples, cut samples and very large hostile texts. The generators build a text, and the
// feed functions pass it to a reader, swallowing parser_exception alone, so another exception type
// fails the test. Each generator is seeded with a constant, which makes a failing run repeatable.
// Two of the tests also bound the processor time spent.
const int iterations = 20000;

// The processor time this thread used: what "quickly" means for a reader. Wall time also counts
// the time a loaded machine gives to other programs, which says nothing about the reader.
std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Joins both parts into one duration: 2 s and 5 ns become 2000000005 ns.
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string random_bytes(std::mt19937& random, std::size_t max_length) {
    // Both ends are inclusive, so the empty text is among the inputs.
    std::uniform_int_distribution<std::size_t> length(0, max_length);
    // Drawn as int because the standard does not allow character types for this distribution; the
    // cast below turns 0 to 255 into a byte.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text(length(random), '\0');
    for (char& c : text)
        c = static_cast<char>(byte(random));
    return text;
}

// Bytes drawn from the characters that matter to the readers, so that random texts get deep into
// their grammars.
std::string random_grammar_text(std::mt19937& random, const std::string& alphabet, std::size_t max_length) {
    std::uniform_int_distribution<std::size_t> length(0, max_length);
    // The alphabet must not be empty, or size() - 1 would wrap round to a huge index. A character
    // listed twice is drawn twice as often.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text(length(random), '\0');
    for (char& c : text)
        c = alphabet[pick(random)];
    return text;
}

// The text is taken by value, so the shared samples stay unchanged between rounds.
std::string mutate(std::mt19937& random, std::string text) {
    std::uniform_int_distribution<int> edits(1, 4);
    std::uniform_int_distribution<int> byte(0, 255);
    // Makes one to four edits but stops once the text is empty, since no valid position is left
    // then.
    for (int n = edits(random); n > 0 && !text.empty(); --n) {
        // Built anew for each edit because the previous one may have changed the length.
        std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
        switch (random() % 4) {
        case 0: text[at(random)] = static_cast<char>(byte(random)); break;
        case 1: text.erase(at(random), 1); break;
        case 2: text.insert(at(random), 1, static_cast<char>(byte(random))); break;
        // The new length is always below the old one, so at least one byte is lost and possibly
        // all of them.
        default: text.resize(at(random)); break;  // truncated
        }
    }
    return text;
}

void feed_json(const std::string& text) {
    try {
        const auto answer = json_to_response_section(text, "id", "addr", 1);
        // An accepted text must have a root called "response". ASSERT returns from this helper
        // only, so the calling loop goes on.
        ASSERT_EQ("response", answer->get_name());
    } catch (const parser_exception&) {
    }
}

void feed_xml(const std::string& text) {
    try {
        const auto answer = parse_xml_answer(text, "id", "addr", 1);
        ASSERT_EQ("response", answer->get_name());
    } catch (const parser_exception&) {
    }
}

void feed_html(const std::string& text) {
    try {
        // The forms are thrown away: any result is fine as long as the call ends or raises
        // parser_exception.
        parse_html_forms(text);
    } catch (const parser_exception&) {
    }
}

const std::string json_sample =
    "{\"SessionID\":\"a\\u00e9\\n\",\"Files\":[{\"ID\":\"1\",\"Size\":-12,\"Price\":2.5e2,\"Has\":true,\"X\":null},"
    "[1,2,[3]]],\"ok\":false}";
// Includes a backslash before "<", an empty element and two siblings with the same name.
const std::string xml_sample = "<r><id>ab\\<12</id><user><name>x</name><v></v></user><a>1</a><a>2</a></r>";
const std::string html_sample =
    "<html><form action=\"/x\"><input type=hidden name=\"a\" value=\"&amp;b\"/><input type=submit></form>"
    "<form><input name=c value='d'></form></html>";

TEST(AnswerFuzz, RandomBytes) {
    std::mt19937 random(20240601);
    const auto start = thread_cpu_time();
    for (int i = 0; i < iterations; ++i) {
        const std::string text = random_bytes(random, 256);
        feed_json(text);
        feed_xml(text);
        feed_html(text);
    }
    // Covers all three readers over 20000 texts, which is 3 ms for each round on average.
    EXPECT_LT(thread_cpu_time() - start, std::chrono::seconds(60));
}

TEST(AnswerFuzz, GrammarShapedTexts) {
    std::mt19937 random(7);
    for (int i = 0; i < iterations; ++i) {
        feed_json(random_grammar_text(random, "{}[]\":,\\u0aeE.-+9 tfnrul\x01\xC3", 200));
        feed_xml(random_grammar_text(random, "<>/\\ab ", 200));
        feed_html(random_grammar_text(random, "<>=\"/ &;ltformINPUTnamevalue\r\n", 200));
    }
}

TEST(AnswerFuzz, MutatedAnswers) {
    std::mt19937 random(99);
    for (int i = 0; i < iterations; ++i) {
        feed_json(mutate(random, json_sample));
        feed_xml(mutate(random, xml_sample));
        feed_html(mutate(random, html_sample));
    }
}

TEST(AnswerFuzz, EveryTruncationOfTheSamples) {
    // Runs up to and including size(), so the empty text and the whole sample are tried too.
    for (std::size_t n = 0; n <= json_sample.size(); ++n)
        feed_json(json_sample.substr(0, n));
    for (std::size_t n = 0; n <= xml_sample.size(); ++n)
        feed_xml(xml_sample.substr(0, n));
    for (std::size_t n = 0; n <= html_sample.size(); ++n)
        feed_html(html_sample.substr(0, n));
}

TEST(AnswerFuzz, LargeHostileAnswersEndQuickly) {
    // Each text repeats one costly thing: nesting that is never closed, endless digits in a
    // number, its exponent or its fraction, or long runs of escapes. Recursion without a depth
    // limit or repeated rescanning would show up here.
    const std::string answers[] = {
        std::string(4000000, '['),
        std::string(4000000, '{'),
        "[" + std::string(4000000, '9') + "]",
        "[1e" + std::string(4000000, '9') + "]",
        "[0." + std::string(4000000, '1') + "]",
        "[\"" + std::string(4000000, '\\'),
        [] {
            std::string text = "[";
            for (int i = 0; i < 500000; ++i)
                text += "\"\\u12",
                text += "34\",";
            return text + "]";
        }(),
        [] {
            std::string text;
            // 400000 elements are opened and none is closed, which tests the nesting depth of the
            // XML reader.
            for (int i = 0; i < 400000; ++i)
                text += "<a>";
            return text;
        }(),
        std::string(4000000, '<'),
        "<r>" + std::string(4000000, '\\') + "</r>",
    };
    for (const std::string& answer : answers) {
        const auto start = thread_cpu_time();
        feed_json(answer);
        feed_xml(answer);
        feed_html(answer);
        // The 20 seconds are shared by the three readers, since each text goes to all of them and
        // not just to the one it is aimed at.
        EXPECT_LT(thread_cpu_time() - start, std::chrono::seconds(20));
    }
}

} // namespace
