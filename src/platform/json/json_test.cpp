/*
 * Tests for the JSON reading kit, its parse, encode and release functions, and the hash and text
 * helpers for plain data structs. The read tests share one constant document, kDoc, and check
 * exact error texts as well as results. Parse tests feed bad and borderline text, and release
 * tests go from small trees to one far too deep to recurse through. The DataClass tests work on
 * the sample structs declared just before them.
 */
#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qv::json {
namespace {

// big is 2^64 - 1, which the library keeps as unsigned, while huge is a finite double; they reach
// the range error through different branches of asInt.
const Json kDoc = Json::parse(R"({
  "text": "abc", "int": 42, "neg": -7, "big": 18446744073709551615, "frac": 5.9, "negFrac": -5.9,
  "huge": 1e300, "bool": true, "null": null, "arr": ["a", 1, "b", null], "obj": {"k": 1}
})");

TEST(JsonRead, OptionalReadsTreatAbsentAndNullAsNone) {
  EXPECT_EQ(optString(kDoc, "text"), "abc");
  EXPECT_EQ(optString(kDoc, "absent"), std::nullopt);
  EXPECT_EQ(optString(kDoc, "null"), std::nullopt);
  EXPECT_EQ(optInt(kDoc, "int"), 42);
  EXPECT_EQ(optInt(kDoc, "null"), std::nullopt);
  EXPECT_EQ(optBool(kDoc, "bool"), true);
  EXPECT_EQ(stringOr(kDoc, "absent", "dflt"), "dflt");
  EXPECT_EQ(intOr(kDoc, "null", 9), 9);
  EXPECT_EQ(boolOr(kDoc, "absent", true), true);
  EXPECT_EQ(stringItemsOr(kDoc, "arr"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(stringItemsOr(kDoc, "absent").empty());
  EXPECT_EQ(optObject(kDoc, "null"), nullptr);
  EXPECT_EQ(member(Json("not an object"), "k"), nullptr);
}

TEST(JsonRead, WrongTypeFailsNamingTheField) {
  struct Case {
    const char* name;
    std::function<void()> read;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"int as text", [] { (void)optString(kDoc, "int"); }, R"(JsonTypeError: "int" is an integer, expected a string)"},
      {"text as int", [] { (void)optInt(kDoc, "text"); }, R"(JsonTypeError: "text" is a string, expected an integer)"},
      {"fraction exact", [] { (void)optInt(kDoc, "frac"); }, R"(JsonTypeError: "frac" is a number, expected an integer)"},
      {"bool as number", [] { (void)optNumber(kDoc, "bool"); }, R"(JsonTypeError: "bool" is a boolean, expected a number)"},
      {"items not array", [] { (void)stringItemsOr(kDoc, "obj"); }, R"(JsonTypeError: "obj" is an object, expected an array)"},
      {"default does not hide a type", [] { (void)stringOr(kDoc, "arr", "x"); },
       R"(JsonTypeError: "arr" is an array, expected a string)"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const JsonTypeError& e) {
      EXPECT_EQ(e.what(), c.what) << c.name;
    }
  }
  try {
    (void)requireString(kDoc, "null");
    ADD_FAILURE() << "null accepted as required";
  } catch (const JsonMissingError& e) {
    EXPECT_EQ(e.field(), "null");
  }
}

TEST(JsonRead, IntegersInBothModes) {
  EXPECT_EQ(optInt(kDoc, "frac", IntMode::truncate), 5);
  EXPECT_EQ(optInt(kDoc, "negFrac", IntMode::truncate), -5);
  EXPECT_EQ(optInt(kDoc, "neg", IntMode::truncate), -7);
  EXPECT_THROW((void)optInt(kDoc, "big"), JsonRangeError);
  EXPECT_THROW((void)optInt(kDoc, "huge", IntMode::truncate), JsonRangeError);
  EXPECT_THROW((void)truncateToInt64(std::nan(""), "x"), JsonRangeError);
  // Both ends of the range: -2^63 is the least 64-bit integer, while 2^63 is one above the
  // greatest.
  EXPECT_EQ(truncateToInt64(-9223372036854775808.0, "x"), std::numeric_limits<std::int64_t>::min());
  EXPECT_THROW((void)truncateToInt64(9223372036854775808.0, "x"), JsonRangeError);
  EXPECT_EQ(asIntIn(Json(443), "port", 1, 65535), 443);
  EXPECT_THROW((void)asIntIn(Json(0), "port", 1, 65535), JsonRangeError);
}

TEST(JsonParse, RefusesBadTextWithFormatErrorOnly) {
  // Covers syntax errors, invalid UTF-8 in strings, nesting over the limit, a number too large for
  // a double and a comment. The 300 brackets fail in the depth scan at the 257th, before the
  // parser runs.
  const std::vector<std::string> bad = {
      "", "{", "[1,]", "{\"a\":1} trailing", "\"\xC3\x28\"", "\"\xED\xA0\x80\"", std::string(300, '['),
      "[" + std::string(100000, '{'), "1e400", "/* comment */ {}",
  };
  for (const auto& text : bad) {
    EXPECT_THROW((void)parse(text), JsonFormatError) << text.substr(0, 40);
    EXPECT_EQ(tryParse(text), std::nullopt) << text.substr(0, 40);
  }
  // Brackets inside strings do not count towards the depth.
  const std::string deepText = "[\"" + std::string(1000, '[') + "\"]";
  // A count that included the 1000 quoted brackets would refuse this text at the 256th of them, as
  // the outer one is open already.
  EXPECT_EQ(parse(deepText)[0].get<std::string>().size(), 1000u);
  EXPECT_NO_THROW((void)parse(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')));
}

TEST(JsonParse, OrderedKeepsKeyOrderAndCompactHasNoBlanks) {
  const auto doc = parseOrdered(R"({ "z": 1, "a": [ 1, 2 ] })");
  EXPECT_EQ(compact(doc), R"({"z":1,"a":[1,2]})");
  EXPECT_EQ(compact(parse(R"({ "z": 1, "a": 2 })")), R"({"a":2,"z":1})");
  // Built directly, since parse would refuse the byte.
  Json broken = std::string("\xFF");
  EXPECT_EQ(tryCompact(broken), std::nullopt);
  EXPECT_EQ(compact(broken), "\"\xEF\xBF\xBD\"");
}

TEST(JsonRelease, EmptiesContainersAndLeavesScalars) {
  auto doc = parseOrdered(R"({"a": [1, {"b": [[], {}, "text that is longer than a short string"]}], "c": {"d": null}})");
  releaseTree(doc);
  EXPECT_TRUE(doc.is_object());
  EXPECT_TRUE(doc.empty());
  auto list = parse(R"([[1, 2], {"k": "v"}])");
  releaseTree(list);
  EXPECT_EQ(list, Json::array());
  for (Json scalar : {Json(7), Json("text"), Json(nullptr), Json(true)}) {
    const Json before = scalar;
    releaseTree(scalar);
    EXPECT_EQ(scalar, before);
  }
}

TEST(JsonRelease, NestingFarBeyondTheDepthLimitDoesNotExhaustTheStack) {
  OrderedJson doc = OrderedJson::object();
  OrderedJson* at = &doc;
  // An even step adds an array holding 1 and a new object, an odd step just an object, so 200000
  // steps nest 300000 containers under doc. Building downward through a pointer avoids copying a
  // deep value, which would recurse.
  for (int i = 0; i < 200000; ++i) {
    OrderedJson& next = (*at)["k"];
    next = (i % 2 == 0) ? OrderedJson::array({1}) : OrderedJson::object();
    at = next.is_array() ? &next.emplace_back(OrderedJson::object()) : &next;
  }
  // Recursion stops at kMaxDepth and the rest goes to the library's destructor; without that stop
  // the calls would go 300000 deep.
  releaseTree(doc);
  EXPECT_TRUE(doc.is_object());
  EXPECT_TRUE(doc.empty());
}

enum class Colour { red, green };
std::string_view toString(Colour c) { return c == Colour::red ? "red" : "green"; }

struct Inner {
  std::string name;
  bool operator==(const Inner&) const = default;
  std::size_t hash() const { return hashFields<Inner>(name); }
  std::string toString() const { return DataString("Inner").field("name", name).str(); }
};

// A mix of field kinds for the helpers. Equality follows the fields by itself, but hash() and
// toString() list them by hand and the tests fill them by position, so a new field must be added
// in all of these places.
struct Outer {
  std::string text;
  std::int64_t port = 0;
  std::optional<std::string> maybe;
  std::vector<std::string> list;
  std::vector<Inner> inners;
  std::optional<Json> extra;
  Colour colour = Colour::red;
  double ratio = 0.5;
  std::map<std::string, int> counts;
  bool operator==(const Outer&) const = default;
  std::size_t hash() const { return hashFields<Outer>(text, port, maybe, list, inners, extra, colour, ratio, counts); }
  std::string toString() const {
    return DataString("Outer")
        .field("text", text)
        .field("port", port)
        .field("maybe", maybe)
        .field("list", list)
        .field("inners", inners)
        .field("extra", extra)
        .field("colour", colour)
        .field("ratio", ratio)
        .field("counts", counts)
        .str();
  }
};

// Same single field as Inner, so only the type passed to hashFields can tell their hashes apart.
struct SameFieldsOtherType {
  std::string name;
  std::size_t hash() const { return hashFields<SameFieldsOtherType>(name); }
};

TEST(DataClass, ToStringPrintsEveryFieldInOrder) {
  Outer o{"a b", 443, std::nullopt, {"h2", "h3"}, {{"x"}}, Json::parse(R"({"k":[1]})"), Colour::green, 0.25, {{"n", 2}}};
  EXPECT_EQ(o.toString(),
            "Outer(text: a b, port: 443, maybe: null, list: [h2, h3], inners: [Inner(name: x)], "
            "extra: {\"k\":[1]}, colour: green, ratio: 0.25, counts: {n: 2})");
  o.maybe = "m";
  o.extra.reset();
  o.list.clear();
  EXPECT_NE(o.toString().find("maybe: m, list: [], inners"), std::string::npos);
  EXPECT_NE(o.toString().find("extra: null"), std::string::npos);
  // 1767225600 seconds are 20454 whole days since 1970, which leaves the 123 milliseconds.
  EXPECT_EQ(dataValueText(std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600123))),
            "2026-01-01T00:00:00.123Z");
}

TEST(DataClass, HashFollowsTypeAndEveryField) {
  const Outer a{"t", 1, "m", {"x"}, {{"i"}}, Json(1), Colour::red, 1.0, {}};
  std::set<std::size_t> hashes{a.hash()};
  // insert fails on a hash already seen, so each variant must differ from a and from the variants
  // before it.
  auto differs = [&](Outer b) { EXPECT_TRUE(hashes.insert(b.hash()).second) << b.toString(); };
  Outer b = a;
  EXPECT_EQ(a.hash(), b.hash());
  // Each line changes one field and then restores b, so a repeated hash points to that field.
  b.text = "u"; differs(b); b = a;
  b.port = 2; differs(b); b = a;
  b.maybe.reset(); differs(b); b = a;
  // An empty string adds no characters, so the hash must also reflect the number of items.
  b.list.push_back(""); differs(b); b = a;
  b.inners[0].name = "j"; differs(b); b = a;
  b.extra = Json(2); differs(b); b = a;
  b.colour = Colour::green; differs(b); b = a;
  EXPECT_NE(Inner{"n"}.hash(), SameFieldsOtherType{"n"}.hash());
}

}  // namespace
}  // namespace qv::json
