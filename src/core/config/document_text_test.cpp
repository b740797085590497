/*
 * Holds documentText to the JSON library's own dump as the reference: the same text for the same
 * document and indent, and the same error for text that is not UTF-8. Expected output is computed
 * by the library in each comparison, so no expected text is spelled out here.
 */
#include "core/config/document_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qv {
namespace {

using OJson = nlohmann::ordered_json;

OJson nested() {
  OJson doc = OJson::object();
  // The library reads a brace list as an object when each element is a pair starting with a
  // string, so these pairs become members.
  doc["log"] = {{"loglevel", "warning"}, {"error", "/tmp/a b/1.log"}};
  doc["empty"] = OJson::object();
  doc["none"] = OJson::array();
  doc["list"] = OJson::array({1, -2, "three", nullptr, true, false, OJson::array(), OJson::object(),
                              OJson::array({OJson::array({OJson::object({{"deep", OJson::array({0})}})})})});
  // The signed minimum and the unsigned maximum both take 20 characters, the longest integers the
  // writer has to fit into the 24 it reserves. The last two are not finite, and the library writes
  // them as null.
  doc["numbers"] = {{"min", std::numeric_limits<std::int64_t>::min()},
                    {"max", std::numeric_limits<std::int64_t>::max()},
                    {"umax", std::numeric_limits<std::uint64_t>::max()},
                    {"zero", 0},
                    {"float", 1.0},
                    {"small", 0.1},
                    {"huge", 1e300},
                    {"negative", -2.5e-7},
                    {"nan", std::nan("")},
                    {"inf", std::numeric_limits<double>::infinity()}};
  doc["z key first"] = 1;  // insertion order, not sorted
  doc["a key"] = 2;
  return doc;
}

// The text is built byte by byte because a literal would end at its zero byte. The closing 0x7F is
// a control character that is written as it is, unlike the 32 before it.
std::string everyControlCharacter() {
  std::string s;
  for (int c = 0; c < 0x20; ++c) s += static_cast<char>(c);
  return s + "\x7f";
}

TEST(DocumentText, WritesWhatTheLibraryWritesAtEveryIndent) {
  // The second bytes in the "edges" text sit on the bounds of the UTF-8 check, such as 0xA0 after
  // 0xE0 and 0x9F after 0xED, so a bound that is off by one shows up here.
  const std::vector<OJson> documents = {
      nested(),
      OJson::object(),
      OJson::array(),
      OJson("top-level text"),
      OJson(42),
      OJson(nullptr),
      OJson::array({OJson::object({{"k", "v"}})}),
      // Texts: quotes and backslashes, every control character, non-ASCII left as it is.
      OJson::object({{"quote\"d", "a\"b\\c/d"},
                     {"controls", everyControlCharacter()},
                     {everyControlCharacter(), "key with controls"},
                     {"ru", "Нидерланды — Амстердам"},
                     {"emoji", "\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1 NL"},
                     {"edges", "\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"},
                     {"", ""}}),
  };
  for (const auto& doc : documents) {
    // Indent 0 is not compact: items still go on lines of their own, only without leading spaces,
    // while -1 gives a single line.
    for (const int indent : {-1, 0, 1, 2, 4, 9}) {
      SCOPED_TRACE(doc.dump() + " indent " + std::to_string(indent));
      EXPECT_EQ(documentText(doc, indent), doc.dump(indent));
    }
  }
}

TEST(DocumentText, DeepNestingPastTheLibrarysFirstIndentBuffer) {
  OJson doc = "leaf";
  for (int i = 0; i < 80; ++i) doc = OJson::object({{"level" + std::to_string(i), OJson::array({doc, i})}});
  EXPECT_EQ(documentText(doc, 2), doc.dump(2));
  EXPECT_EQ(documentText(doc, 3), doc.dump(3));
}

// Text that is not UTF-8 fails as the library fails, in values and in keys, whatever the indent.
TEST(DocumentText, MalformedUtf8FailsAsTheLibraryDoes) {
  const std::vector<std::string> malformed = {
      "\xFF",              // never a UTF-8 byte
      "abc\x80",           // a continuation byte alone
      "\xC3",              // cut after the lead byte
      "\xE2\x82",          // cut in the middle
      "\xC0\xAF",          // overlong form of '/'
      "\xE0\x80\xAF",      // overlong in three bytes
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "ok \xF0\x9F\x98",   // a cut four-byte sequence at the end
  };
  for (const auto& bad : malformed) {
    // As a later array item, the bad text is met after the writer has already put out "fine", so
    // the part written so far has to be dropped.
    for (const auto& doc : {OJson::object({{"name", bad}}), OJson::object({{bad, 1}}), OJson::array({"fine", bad})}) {
      for (const int indent : {-1, 2}) {
        SCOPED_TRACE(testing::PrintToString(bad) + " indent " + std::to_string(indent));
        int libraryError = 0;
        try {
          (void)doc.dump(indent);
        } catch (const nlohmann::json::type_error& e) {
          libraryError = e.id;
        }
        // 316 is the library's id for invalid UTF-8. A sample the library accepted would leave 0
        // here and end the test before the comparison.
        ASSERT_EQ(libraryError, 316);
        try {
          (void)documentText(doc, indent);
          ADD_FAILURE() << "written";
        } catch (const nlohmann::json::type_error& e) {
          EXPECT_EQ(e.id, libraryError);
        }
      }
    }
  }
}

// The writer gives up at "blob" with "name" already written, and the library then writes the whole
// document from the start.
TEST(DocumentText, BinaryValuesAreWrittenByTheLibrary) {
  OJson doc = {{"name", "x"}, {"blob", OJson::binary({1, 2, 3}, 7)}};
  EXPECT_EQ(documentText(doc, 2), doc.dump(2));
  EXPECT_EQ(documentText(doc), doc.dump());
}

}  // namespace
}  // namespace qv
