// The settings list against the sources of the tree: every stored key is named by the list
// alone, once, and the keys that earlier builds wrote keep what they hold.
#include <fmt/format.h>
#include "qv_build_paths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/regex/regex.h"
#include "shell/settings/settings_list.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The words must match the second column of the table in KeysOfEarlierBuildsReadAsTheyDid, which
// is compared as text.
const char* kindName(settings::SettingKind kind) {
  switch (kind) {
    case settings::SettingKind::flag: return "flag";
    case settings::SettingKind::number: return "number";
    case settings::SettingKind::text: return "text";
    case settings::SettingKind::keyring: return "keyring";
  }
  return "?";
}

// The contents of the string literals of C++ source text, in order: ordinary and raw literals
// with any encoding prefix, past comments, character literals and digit separators.
std::vector<std::string> stringLiteralsOf(std::string_view source) {
  // The cast is needed because isalnum is undefined for a negative char, which a non-ASCII byte of
  // a source can be.
  const auto identifierChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // The identifier or number that ends right before `at`.
  const auto tokenBefore = [&](std::size_t at) {
    // Walks back from `at` over identifier characters; the result is empty when another character,
    // such as a space, stands right before it.
    std::size_t from = at;
    while (from > 0 && identifierChar(source[from - 1])) --from;
    return source.substr(from, at - from);
  };
  std::vector<std::string> literals;
  std::size_t i = 0;
  while (i < source.size()) {
    const char c = source[i];
    // Comments are skipped before quotes are looked at, so a quote or apostrophe inside one opens
    // nothing.
    if (source.substr(i, 2) == "//") {
      i = source.find('\n', i);
      if (i == std::string_view::npos) break;
      continue;
    }
    if (source.substr(i, 2) == "/*") {
      i = source.find("*/", i + 2);
      if (i == std::string_view::npos) break;
      i += 2;
      continue;
    }
    if (c == '\'') {
      // An apostrophe after a token that starts with a digit separates digits. In 67'108'864 the
      // tokens before the two apostrophes are 67 and 108; in u8'x' the token is u8, which starts
      // with a letter, so a character literal follows.
      const auto before = tokenBefore(i);
      if (!before.empty() && std::isdigit(static_cast<unsigned char>(before.front()))) {
        ++i;  // a digit separator
        continue;
      }
      // A backslash takes the next character with it, so an escaped apostrophe does not end the
      // literal. Skipping the whole literal keeps the quote in '"' from opening a string.
      ++i;
      while (i < source.size() && source[i] != '\'') i += source[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    if (c == '"') {
      const auto prefix = tokenBefore(i);
      // The whole token has to be a raw prefix, so a longer identifier that ends in R does not
      // count. Other prefixes, such as u8, need no case: their literals are read as ordinary ones
      // from the quote on.
      if (prefix == "R" || prefix == "u8R" || prefix == "uR" || prefix == "UR" || prefix == "LR") {
        const std::size_t open = source.find('(', i);
        if (open == std::string_view::npos) break;
        // The terminator is built from the delimiter between the quote and the parenthesis. For
        // R"x(raw "quoted")x" it is )x", so the quotes inside the text do not end it.
        const std::string close = ")" + std::string(source.substr(i + 1, open - i - 1)) + "\"";
        const std::size_t end = source.find(close, open);
        // An unterminated raw literal ends the scan, and the literals found so far are returned.
        if (end == std::string_view::npos) break;
        literals.emplace_back(source.substr(open + 1, end - open - 1));
        i = end + close.size();
        continue;
      }
      std::string text;
      ++i;
      while (i < source.size() && source[i] != '"') {
        if (source[i] == '\\' && i + 1 < source.size()) {
          const char escaped = source[i + 1];
          // Only an escaped quote, backslash or apostrophe is decoded. Other escapes stay as their
          // two source characters: \n gives a backslash and an n.
          if (escaped == '"' || escaped == '\\' || escaped == '\'') {
            text += escaped;
          } else {
            text += source.substr(i, 2);
          }
          i += 2;
          continue;
        }
        text += source[i++];
      }
      ++i;
      literals.push_back(std::move(text));
      continue;
    }
    ++i;
  }
  return literals;
}

TEST(SettingsListScan, FindsTheLiteralsACompilerWouldSee) {
  // The src delimiter lets the sample hold raw literals of its own, whose )" would otherwise end
  // it.
  const std::string source = R"src(
    // "in a line comment"
    /* "in a block comment" */
    auto a = "plain";
    auto b = u8"prefixed";
    auto c = R"x(raw "quoted")x";
    auto d = "an \"escaped\" \\ one";
    auto e = 67'108'864; auto f = '"'; auto g = u8'x'; auto h = "after the characters";
    auto i = LR"(wide raw)";
  )src";
  EXPECT_EQ(stringLiteralsOf(source), (std::vector<std::string>{"plain", "prefixed", "raw \"quoted\"", "an \"escaped\" \\ one",
                                                                "after the characters", "wide raw"}));
}

// Reads the bytes unchanged, without newline translation. A file that cannot be opened gives an
// empty text.
std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Expects a path relative to the source root, since its first component is compared with "tests".
bool isTestSource(const fs::path& relative) {
  const std::string name = relative.filename().string();
  return relative.begin()->string() == "tests" || name.ends_with("_test.cpp") || name.ends_with("_testing.h");
}

// Relative to the source root, like SourceFile::relative, so that the two compare equal.
const fs::path kListHeader = fs::path("src") / "shell" / "settings" / "settings_list.h";

struct SourceFile {
  fs::path relative;
  std::string text;
};

std::vector<SourceFile> treeSources() {
  std::vector<SourceFile> files;
  const fs::path root = QV_SOURCE_DIR;
  for (const char* top : {"src", "tests", "bench"}) {
    // Iterating a directory that does not exist would throw, so an absent one is passed over.
    if (!fs::exists(root / top)) continue;
    for (const auto& item : fs::recursive_directory_iterator(root / top)) {
      const auto ext = item.path().extension();
      if (!item.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".cc" && ext != ".c")) continue;
      files.push_back({fs::relative(item.path(), root), readWhole(item.path())});
    }
  }
  return files;
}

// As a set it holds quor.local_proxy.pass once, though the list has both a file entry and a
// keyring entry under that key.
std::set<std::string> listedKeys() {
  std::set<std::string> keys;
  for (const auto& entry : settings::kStoredSettings) keys.emplace(entry.key);
  return keys;
}

// What a stored key looks like where the list does not name it: the application's prefix (also
// written for a pattern, "quor\\."), or a key the list holds under another prefix.
std::vector<std::string> keyMentionsIn(const std::string& text, const std::set<std::string>& listed) {
  // Runs over raw source text, so the optional group matches the two backslashes as they are typed
  // in a literal. Comments are searched too: a key named in one counts as a mention.
  static const regex::Regex prefixed(R"(quor(?:\\\\)?\.[a-z][a-z0-9_.]*)");
  std::vector<std::string> found;
  for (const auto& match : prefixed.findAll(text)) found.emplace_back(match.text());
  for (const auto& key : listed) {
    // The pattern above has already found keys with this prefix; searching again would report them
    // twice. What remains are the vpn_routing_profile_other keys.
    if (key.starts_with("quor.")) continue;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size())) found.push_back(key);
  }
  return found;
}

TEST(SettingsList, CodeNamesNoStoredKeyOutsideTheList) {
  const auto listed = listedKeys();
  const auto files = treeSources();
  // With a wrong root there would be no files and no faults, and the test would pass without
  // checking anything.
  ASSERT_GT(files.size(), 500u) << "the tree's sources were not found under " << QV_SOURCE_DIR;
  std::vector<std::string> faults;
  for (const auto& file : files) {
    // The list is where keys belong, and test sources have their own check in
    // TestsNameOnlyListedKeys.
    if (file.relative == kListHeader || isTestSource(file.relative)) continue;
    for (const auto& key : keyMentionsIn(file.text, listed)) {
      faults.push_back(file.relative.string() + ": " + key +
                       (listed.contains(key) ? " (name it by its entry of the settings list)" : " (not in the settings list)"));
    }
  }
  // The streamed lambda runs only when the expectation fails, so the report is put together only
  // then.
  EXPECT_TRUE(faults.empty()) << [&] {
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    return all;
  }();
}

TEST(SettingsList, TestsNameOnlyListedKeys) {
  // The second alternative takes any suffix, so a misspelt routing profile key is caught as well
  // as an unlisted quor one.
  static const regex::Regex keyLike(R"(quor\.[a-z][a-z0-9_.]*|vpn_routing_profile\w*)");
  const auto listed = listedKeys();
  std::vector<std::string> faults;
  for (const auto& file : treeSources()) {
    if (!isTestSource(file.relative)) continue;
    for (const auto& literal : stringLiteralsOf(file.text)) {
      // The whole literal has to look like a key. A longer text that merely contains keys, such as
      // the table of earlier keys below, is not compared.
      if (keyLike.matchesFully(literal) && !listed.contains(literal)) faults.push_back(file.relative.string() + ": " + literal);
    }
  }
  EXPECT_TRUE(faults.empty()) << [&] {
    std::string all;
    for (const auto& f : faults) all += f + "\n";
    return all;
  }();
}

TEST(SettingsList, EveryKeyIsWrittenOnceInTheList) {
  // The header is read as text because the compiled table cannot show how often a key was typed.
  // localProxyPassSecret takes its key from localProxyPass.key, so two entries share a key that is
  // written once.
  const auto literals = stringLiteralsOf(readWhole(fs::path(QV_SOURCE_DIR) / kListHeader));
  std::map<std::string, int> written;
  for (const auto& literal : literals) {
    if (listedKeys().contains(literal)) ++written[literal];
  }
  // Indexing the map gives 0 for a key that was never found as a literal, so a missing key fails
  // here just as a repeated one does.
  for (const auto& key : listedKeys()) EXPECT_EQ(written[key], 1) << key;

  // A key may appear once in the file and once in the keyring, so uniqueness is checked on the
  // pair: quor.local_proxy.pass gives one pair with false and one with true.
  std::set<std::pair<std::string_view, bool>> places;
  std::set<std::string_view> names;
  for (const auto& entry : settings::kStoredSettings) {
    EXPECT_TRUE(places.emplace(entry.key, entry.kind == settings::SettingKind::keyring).second) << entry.key << " twice";
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
  }
}

TEST(SettingsList, KeyringEntriesAreSensitiveAndHaveNoDefault) {
  for (const auto& entry : settings::kStoredSettings) {
    if (entry.kind != settings::SettingKind::keyring) continue;
    SCOPED_TRACE(entry.key);
    EXPECT_EQ(entry.privacy, settings::Privacy::sensitive);
    // defaultText is the default's source text made into a string by the macro, so it is compared
    // with the braces as typed.
    EXPECT_EQ(entry.defaultText, "{}");
  }
}

// What files of earlier builds hold: each key keeps the type of its value, the value an absent
// key reads as, and the sign-out step that clears it. A new key needs no line here.
TEST(SettingsList, KeysOfEarlierBuildsReadAsTheyDid) {
  // Each line holds the key, kind, default and wipe step, with "-" for a kept entry. The default
  // is spelled as in the list, so the one of quor.transport_mode keeps its quotes: "tun".
  const std::string earlier = R"(
quor.start_minimized flag false -
quor.center_window_on_launch flag false -
quor.close_to_tray flag false -
quor.branded_tray_flyout flag false -
quor.auto_connect_launch flag false -
quor.kill_switch flag false -
quor.auto_failover flag false -
quor.core_high_priority flag false -
quor.transport_mode text "tun" -
quor.reduce_motion flag false -
quor.theme_mode text "system" -
quor.locale text none -
quor.local_proxy.enabled flag false localProxy
quor.local_proxy.port number 10808 localProxy
quor.local_proxy.auth flag true localProxy
quor.local_proxy.user text "" localProxy
quor.local_proxy.pass text "" localProxy
quor.local_proxy.lan flag false localProxy
quor.local_proxy.pass keyring {} localProxy
quor.network_plan.enabled flag false networkPlan
quor.network_plan.wifi number none networkPlan
quor.network_plan.cellular number none networkPlan
quor.network_plan.last_kind text none networkPlan
quor.core_tweaks text none -
quor.entry_ip_cache.v2 text none -
quor.entry_ip_cache.v1 text none -
quor.geo_updates flag true -
quor.geo.last_attempt_ms number 0 -
quor.geo.last_check_ms number 0 -
quor.geo.refused_tag text none -
quor.session_started_at number none tunnel
quor.ping_cache text none pingCache
quor.servers_cache_key_v1 keyring {} cacheKey
quor.guest_link_v1 keyring {} -
vpn_routing_profile_other_v3 text none -
vpn_routing_profile_other_v2 text none -
vpn_routing_profile_other_v1 text none -
quor.selected_location_by_sub text none routingMemory
quor.category_exits_by_sub text none routingMemory
quor.persistent_hwid text none -
quor.auth_tokens_v1 keyring {} -
quor.access_token keyring {} -
quor.refresh_token keyring {} -
quor.user_cache_v1 text none userCache
quor.signout_pending flag false -
quor.keyring_hint_dismissed flag false -
quor.active_subscription_id number none -
quor.subscriptions_cache_v1 keyring {} subscriptionsCache
quor.subscriptions_cache_confirmed_at number none subscriptionsCache
quor.crash_reporting_enabled flag true -
quor.fcm_registration_v1 text none pushRegistration
quor.support.draft text "" supportDraft
quor.nps_prompt.sightings number 0 surveyCounters
quor.nps_prompt.last_sighting_ms number none surveyCounters
)";
  std::set<std::string> now;
  for (const auto& entry : settings::kStoredSettings) {
    // Must give the same layout as the lines above, as they are matched whole. The port entry
    // becomes "quor.local_proxy.port number 10808 localProxy"; a change to any of the four parts
    // makes its earlier line fail.
    now.insert(fmt::format("{} {} {} {}", entry.key, kindName(entry.kind), entry.defaultText,
                           entry.wipedBy ? toString(*entry.wipedBy) : "-"));
  }
  std::istringstream lines(earlier);
  for (std::string line; std::getline(lines, line);) {
    // The raw literal starts with a line break, so the first line read is empty.
    if (!line.empty()) {
      // Checks one way only: an earlier line must still be present, while an entry that has no
      // line here passes.
      EXPECT_TRUE(now.contains(line)) << line;
    }
  }
}

}  // namespace
}  // namespace qv
