#pragma once
// Checks every API record shares, run over a sample answer as the service sends it (every
// member present, in the record's table order):
//   - the reader reads it; reading it twice gives equal records with equal hashes;
//   - the writer writes the same keys in the same order, and reading that back gives an equal
//     record;
//   - each member taken away either reads (an optional one) or fails the record (a required one),
//     as the test says; each member given a value of the wrong JSON type fails the record, unless
//     the test names it as read leniently;
//   - a bounded randomized run over mutations of the sample never crashes the reader: it reads or
//     throws a std::exception.
// Header-only on purpose: it is templated over the record types of each area's tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::test {

struct RecordSample {
  const char* text;                       // the answer's JSON object
  std::set<std::string> required;         // members whose absence fails the record
  std::set<std::string> lenient = {};     // members whose wrong type does not fail it
  std::set<std::string> notWritten = {};  // writer keys that are not read back (none usually)
};

template <class T, class Read>
void checkRecord(const RecordSample& sample, Read read) {
  const nlohmann::json source = nlohmann::json::parse(sample.text);
  const T first = read(source);
  const T second = read(source);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.hash(), second.hash());

  // The writer: keys in table order (the sample's), then the round trip.
  const auto written = first.toJson();
  std::vector<std::string> sourceKeys, writtenKeys;
  const auto ordered = nlohmann::ordered_json::parse(sample.text);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) sourceKeys.push_back(it.key());
  for (auto it = written.begin(); it != written.end(); ++it) writtenKeys.push_back(it.key());
  EXPECT_EQ(writtenKeys, sourceKeys);
  const T again = read(nlohmann::json::parse(written.dump()));
  EXPECT_EQ(again, first);
  EXPECT_EQ(again.hash(), first.hash());

  for (auto it = source.begin(); it != source.end(); ++it) {
    const std::string key = it.key();
    const nlohmann::json& value = it.value();
    SCOPED_TRACE(key);
    nlohmann::json missing = source;
    missing.erase(key);
    nlohmann::json nulled = source;
    nulled[key] = nullptr;
    if (sample.required.count(key)) {
      EXPECT_ANY_THROW(read(missing)) << "absent but required";
      EXPECT_ANY_THROW(read(nulled)) << "null but required";
    } else {
      EXPECT_NO_THROW(read(missing)) << "absent and optional";
      EXPECT_NO_THROW(read(nulled)) << "null and optional";
      EXPECT_EQ(read(missing), read(nulled));
    }
    if (sample.lenient.count(key)) continue;
    // A value of another JSON type than the member's own.
    nlohmann::json wrong = source;
    if (value.is_string()) {
      wrong[key] = 12;
    } else if (value.is_null()) {
      wrong[key] = nlohmann::json::array({1});  // no member of these records takes a list of numbers
    } else {
      wrong[key] = "wrong type";
    }
    EXPECT_ANY_THROW(read(wrong)) << "wrong type " << wrong[key].dump();
  }
  EXPECT_ANY_THROW(read(nlohmann::json::array())) << "not an object";
}

// A reader for fuzzReader that also runs what is done with a record once read.
template <class T>
auto readAndUse() {
  return [](const nlohmann::json& json) {
    const T record = T::fromJson(json);
    (void)record.toString();
    (void)record.hash();
    (void)record.toJson();
  };
}

// A bounded run of random mutations of the sample through the reader.
template <class Read>
void fuzzReader(const char* sampleText, Read read, int rounds = 400, std::uint32_t seed = 20261219) {
  const nlohmann::json source = nlohmann::json::parse(sampleText);
  std::mt19937 random(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const nlohmann::json odd[] = {nullptr, true, false, 0, -1, 1.5, -7.9, 1e300, -1e300, 9223372036854775807LL,
                                18446744073709551615ULL, "", " ", "2026-13-45T99:99:99Z", "9999-12-31T23:59:59Z",
                                "0000-01-01", "x", nlohmann::json::array(), nlohmann::json::object(),
                                nlohmann::json::array({1, "a", nullptr}), nlohmann::json::object({{"id", "x"}})};
  std::function<void(nlohmann::json&, int)> mutate = [&](nlohmann::json& value, int depth) {
    if ((value.is_object() || value.is_array()) && !value.empty() && depth < 4 && pick(3) != 0) {
      auto it = value.begin();
      std::advance(it, static_cast<long>(pick(value.size())));
      mutate(*it, depth + 1);
      return;
    }
    switch (pick(4)) {
      case 0: value = odd[pick(std::size(odd))]; break;
      case 1: if (value.is_object() && !value.empty()) value.erase(value.begin()); else value = nullptr; break;
      case 2: if (value.is_array()) value.push_back(odd[pick(std::size(odd))]); else value = odd[pick(std::size(odd))]; break;
      default: if (value.is_object()) value["unexpected"] = odd[pick(std::size(odd))]; else value = nlohmann::json::array({value}); break;
    }
  };
  for (int round = 0; round < rounds; ++round) {
    nlohmann::json candidate = source;
    const int changes = 1 + static_cast<int>(pick(3));
    for (int i = 0; i < changes; ++i) mutate(candidate, 0);
    try {
      read(candidate);
    } catch (const std::exception&) {
      // An unreadable answer is an expected outcome; a crash or a non-standard throw is not.
    }
  }
}

}  // namespace qv::test
