/*
 * Decides by hand-written scans and a few shared patterns whether values are fit for a core
 * configuration. The regexp check is a single left-to-right pass that hands escapes and bracketed
 * classes to their own helpers. The fragment check reads its ranges through parseFragmentRange and
 * builds a normalised settings object instead of editing its input. Host checks first try the text
 * as an address against a table of private prefixes, and turn to name rules only when it is no
 * address.
 */
#include "core/config/values/value_validators.h"

#include "core/config/values/cidr_prefix.h"
#include "platform/json/data_class.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

namespace qv {

using OJson = nlohmann::ordered_json;

namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isControl(unsigned char c) { return c < 32 || c == 127; }

// Conversion errors are not reported, so callers must pass digits that fit. Those here pass
// pattern captures of at most nine digits.
std::int64_t toInt(std::string_view digits) {
  std::int64_t v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return v;
}

constexpr std::size_t kMaxRegexpLength = 256;
constexpr std::int64_t kMaxRepetition = 1000;

}  // namespace

const regex::Regex& dotlessRulePattern() {
  static const regex::Regex p("^[A-Za-z0-9_-]*$");
  return p;
}
const regex::Regex& realityPublicKeyPattern() {
  static const regex::Regex p("^[A-Za-z0-9_-]{43}$");
  return p;
}
const regex::Regex& hexDigitsPattern() {
  static const regex::Regex p("^[0-9a-fA-F]*$");
  return p;
}
// One leading letter, up to 61 inner characters and a closing letter or digit give a label of at
// most 63. Only lower case matches, so isPrivateHost lowers the name first.
const regex::Regex& singleLabelHostPattern() {
  static const regex::Regex p("^[a-z]([a-z0-9-]{0,61}[a-z0-9])?$");
  return p;
}
// Nine digits reach 999999999, which is below the 32-bit limit that parseFragmentRange puts on
// JSON numbers, so texts need no limit check of their own.
const regex::Regex& fragmentRangePattern() {
  static const regex::Regex p(R"(^\s*(\d{1,9})\s*(?:-\s*(\d{1,9})\s*)?$)");
  return p;
}
const regex::Regex& regexpBracePattern() {
  static const regex::Regex p(R"(\{(\d{1,4})(?:,(\d{1,4})?)?\})");
  return p;
}
const regex::Regex& dottedQuadPattern() {
  static const regex::Regex p(R"(^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$)");
  return p;
}
const regex::Regex& prefixDigitsPattern() {
  static const regex::Regex p(R"(^\d{1,6}$)");
  return p;
}

// --- Regexp safety. ---

bool isValidRegexpEscape(std::string_view body, std::size_t position, bool insideClass) {
  if (position >= body.size()) return false;
  const auto c = static_cast<unsigned char>(body[position]);
  if (c >= 128) return false;
  switch (c) {
    case 'd': case 'D': case 's': case 'S': case 'w': case 'W':
      return true;
    // Outside a class these are word-boundary assertions; inside one they are refused, so [\b]
    // fails.
    case 'b': case 'B':
      return !insideClass;
    default:
      break;
  }
  // The four spans together are the ASCII punctuation. Letters, digits and space fall outside
  // them, which refuses back-references such as \1, hex escapes and \n.
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

std::optional<std::size_t> isValidRegexpClass(std::string_view body, std::size_t position) {
  std::size_t i = position + 1;
  if (i < body.size() && body[i] == '^') ++i;
  const std::size_t first = i;
  bool previousStartsRange = false;
  unsigned char previous = 0;
  while (i < body.size()) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (isControl(c) || c == '[') return std::nullopt;
    if (c == ']') {
      if (i == first) return std::nullopt;  // [] and [^] match nothing useful
      return i + 1;
    }
    if (c == '\\') {
      if (!isValidRegexpEscape(body, i + 1, true)) return std::nullopt;
      i += 2;
      previousStartsRange = false;
      continue;
    }
    const bool beforeClose = i + 1 < body.size() && body[i + 1] == ']';
    if (c == '-' && i != first && !beforeClose) {
      // In [a-c-e] the range a-c clears the flag, so the second hyphen has no start and the class
      // is refused. The same happens after an escape, as in [\d-z].
      if (!previousStartsRange || i + 1 >= body.size()) return std::nullopt;
      const auto next = static_cast<unsigned char>(body[i + 1]);
      if (!isAsciiAlnum(next) || next < previous) return std::nullopt;
      i += 2;
      previousStartsRange = false;
      continue;
    }
    previousStartsRange = isAsciiAlnum(c);
    previous = c;
    ++i;
  }
  return std::nullopt;
}

// Two flags carry the grammar from one token to the next: whether a quantifier may follow, and
// whether the token just read was a quantifier that a lazy question mark can follow. An empty body
// passes.
bool isSafeRegexp(std::string_view body) {
  if (text::utf16Length(body) > kMaxRegexpLength) return false;
  std::size_t pos = 0;
  int depth = 0;
  std::int64_t product = 1;
  bool canTakeQuantifier = false;
  bool previousWasQuantifier = false;
  while (true) {
    if (pos >= body.size()) return depth == 0;
    const auto c = static_cast<unsigned char>(body[pos]);
    switch (c) {
      case '\\':
        if (!isValidRegexpEscape(body, pos + 1, false)) return false;
        pos += 2;
        canTakeQuantifier = true;
        previousWasQuantifier = false;
        break;
      case '(':
        if (pos + 1 < body.size() && body[pos + 1] == '?') {
          // Only the plain non-capturing group; lookarounds, names and flags stay out.
          if (pos + 2 >= body.size() || body[pos + 2] != ':') return false;
          pos += 3;
        } else {
          pos += 1;
        }
        ++depth;
        canTakeQuantifier = false;
        previousWasQuantifier = false;
        break;
      case ')':
        if (--depth < 0) return false;
        ++pos;
        canTakeQuantifier = true;
        previousWasQuantifier = false;
        break;
      case '[': {
        auto after = isValidRegexpClass(body, pos);
        if (!after) return false;
        pos = *after;
        canTakeQuantifier = true;
        previousWasQuantifier = false;
        break;
      }
      case '*':
      case '+':
      case '?':
        if (c == '?' && previousWasQuantifier) {
          // The lazy marker; nothing may quantify it in turn.
          canTakeQuantifier = false;
          previousWasQuantifier = false;
        } else if (canTakeQuantifier) {
          canTakeQuantifier = false;
          previousWasQuantifier = true;
        } else {
          return false;
        }
        ++pos;
        break;
      case '{': {
        if (!canTakeQuantifier) return false;
        auto m = regexpBracePattern().matchAt(body, pos);
        if (!m) return false;
        const std::int64_t low = toInt((*m)[1]);
        const auto second = m->group(2);
        // An open bound such as {3,} has no second number and counts as its lower one, 3.
        const std::int64_t high = second ? toInt(*second) : low;
        if (high < low || high > kMaxRepetition) return false;
        // The product covers the whole body, not only nested groups, and is never reset:
        // a{1,100}b{1,20} gives 2000 and fails. A zero bound counts as 1, since multiplying by 0
        // would cancel the limit for all that follows. Both factors are at most 1000 here, so the
        // product cannot overflow.
        product *= high == 0 ? 1 : high;
        if (product > kMaxRepetition) return false;
        pos = m->end();
        canTakeQuantifier = false;
        previousWasQuantifier = true;
        break;
      }
      case ']':
      case '}':
        return false;
      case '^':
      case '$':
      case '|':
        ++pos;
        canTakeQuantifier = false;
        previousWasQuantifier = false;
        break;
      // Bytes of a multi-byte UTF-8 character arrive here one at a time and pass as ordinary
      // characters; a quantifier after the last one is accepted.
      default:
        if (isControl(c)) return false;
        ++pos;
        canTakeQuantifier = true;
        previousWasQuantifier = false;
        break;
    }
  }
}

bool isValidDotlessBody(std::string_view body) { return dotlessRulePattern().matchesFully(body); }

bool isIpv4MappedAddress(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 16) return false;
  // Ten zero bytes and two of 255 leave the IPv4 address in the last four, which isPrivateAddress
  // relies on.
  for (std::size_t i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 255 && bytes[11] == 255;
}

// --- Fragment ranges and masks. ---

std::size_t FragmentRange::hash() const { return hashFields<FragmentRange>(start, end, fromNumber, hasEnd); }

std::string FragmentRange::toString() const {
  return DataString("FragmentRange")
      .field("start", start)
      .field("end", end)
      .field("fromNumber", fromNumber)
      .field("hasEnd", hasEnd)
      .str();
}

// Gives back the form that was read, so the number 5 stays a number and the text "5" a text, while
// spaces and leading zeros are lost.
OJson FragmentRange::toJson() const {
  if (fromNumber) return start;
  if (!hasEnd) return fmt::format("{}", start);
  return fmt::format("{}-{}", start, end);
}

std::optional<FragmentRange> parseFragmentRange(const OJson& value) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  // Unsigned values come first because is_number_integer is true for them too, and a large one
  // read as int64 could turn negative.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(kMax)) return std::nullopt;
    return FragmentRange{static_cast<std::int64_t>(v), static_cast<std::int64_t>(v), true, false};
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0 || v > kMax) return std::nullopt;
    return FragmentRange{v, v, true, false};
  }
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  auto m = fragmentRangePattern().fullMatch(text);
  if (!m) return std::nullopt;
  const std::int64_t start = toInt((*m)[1]);
  const auto second = m->group(2);
  const std::int64_t end = second ? toInt(*second) : start;
  if (end < start) return std::nullopt;
  return FragmentRange{start, end, false, second.has_value()};
}

FragmentMaskCheck validateFragmentMask(const OJson& settings) {
  auto fail = [](std::string error) { return FragmentMaskCheck{std::move(error), OJson::object()}; };
  static const OJson kEmpty = OJson::object();
  if (!settings.is_null() && !settings.is_object()) return fail("settings is not an object");
  const OJson& in = settings.is_null() ? kEmpty : settings;
  // Only keys handled below reach the result, in the order they are checked; unknown keys are
  // dropped without an error.
  OJson out = OJson::object();

  if (auto it = in.find("packets"); it != in.end()) {
    if (!it->is_string()) return fail("packets is not a string");
    const std::string packets(text::trim(it->get_ref<const std::string&>()));
    if (packets.empty()) {
      out["packets"] = "";
    } else if (text::equalsIgnoreAsciiCase(packets, "tlshello")) {
      out["packets"] = "tlshello";
    } else {
      auto range = parseFragmentRange(OJson(packets));
      if (!range) return fail("packets is not tlshello or a range");
      if (range->start == 0) return fail("packets range starts at 0");
      out["packets"] = range->toJson();
    }
  }

  std::optional<FragmentRange> length;
  for (const char* key : {"length", "delay", "maxSplit"}) {
    auto it = in.find(key);
    if (it == in.end()) continue;
    auto range = parseFragmentRange(*it);
    if (!range) return fail(fmt::format("{} is not a range", key));
    out[key] = range->toJson();
    if (std::string_view(key) == "length") length = range;
  }

  std::optional<FragmentRange> lastLength;
  for (const char* key : {"lengths", "delays"}) {
    auto it = in.find(key);
    if (it == in.end()) continue;
    const auto error = fmt::format("{} is not a list of ranges", key);
    if (!it->is_array()) return fail(error);
    OJson list = OJson::array();
    for (const auto& item : *it) {
      auto range = parseFragmentRange(item);
      if (!range) return fail(error);
      list.push_back(range->toJson());
      // Overwritten on each turn, so the last element stays: ["0-1","2-3"] leaves 2-3.
      if (std::string_view(key) == "lengths") lastLength = range;
    }
    // An empty list is left out, and an empty lengths leaves the decision to length.
    if (!list.empty()) out[key] = std::move(list);
  }

  // One of the two must be given and start above 0; lengths wins when it has elements, so a zero
  // length passes beside it.
  const auto& deciding = lastLength ? lastLength : length;
  if (!deciding || deciding->start == 0) return fail("the last length starts at 0");
  return FragmentMaskCheck{std::nullopt, std::move(out)};
}

// --- Private hosts and addresses. ---

std::span<const std::string_view> localUseNameSuffixes() {
  static constexpr std::array<std::string_view, 9> kSuffixes = {
      "lan", "localdomain", "example", "invalid", "localhost", "test", "local", "home.arpa", "internal"};
  return kSuffixes;
}

namespace {

struct AddressRange {
  AddressBytes bytes;
  int prefixLength;
};

const std::vector<AddressRange>& privateAddressRanges() {
  static const std::vector<AddressRange> ranges = [] {
    std::vector<AddressRange> out;
    for (auto [text, length] : std::initializer_list<std::pair<const char*, int>>{
             {"10.0.0.0", 8}, {"127.0.0.0", 8}, {"169.254.0.0", 16}, {"172.16.0.0", 12},
             {"192.168.0.0", 16}, {"::1", 128}, {"fc00::", 7}, {"fe80::", 10}}) {
      // The dereference requires each literal above to parse.
      out.push_back({*parseIpAddress(text), length});
    }
    return out;
  }();
  return ranges;
}

}  // namespace

bool isPrivateAddress(std::span<const std::uint8_t> bytes) {
  // Without this step a mapped address would be compared with the 16-byte ranges only.
  if (isIpv4MappedAddress(bytes)) bytes = bytes.subspan(12);
  for (const auto& range : privateAddressRanges()) {
    if (range.bytes.size() != bytes.size()) continue;
    if (leadingBitsEqual(range.bytes, bytes, range.prefixLength)) return true;
  }
  return false;
}

bool isPrivateHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  host = text::trim(host);
  if (auto address = parseIpAddress(host)) return isPrivateAddress(*address);
  std::string name = text::toLowerAscii(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (singleLabelHostPattern().matchesFully(name)) return true;
  for (auto suffix : localUseNameSuffixes()) {
    if (name == suffix) return true;
    // The character before the suffix has to be a dot. In "x.notlan" it is the t at index 4, so
    // "lan" does not match.
    if (name.size() > suffix.size() && name.ends_with(suffix) && name[name.size() - suffix.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// --- vless id. ---

bool isValidVlessId(std::string_view id) {
  const std::size_t n = id.size();  // UTF-8 bytes
  // Hyphens are optional before a group, so 32 bare hex digits and the 36-byte form both pass. An
  // id of this length that fails the hex test is not tried as a free-form one.
  if (n >= 32 && n <= 36) {
    std::size_t pos = 0;
    for (std::size_t group : {8, 4, 4, 4, 12}) {
      if (pos < n && id[pos] == '-') ++pos;
      // pos never exceeds n, so the subtraction cannot wrap. A 34-byte id with four hyphens has 10
      // bytes left for the last group of 12 and fails.
      if (n - pos < group) return false;
      for (std::size_t k = 0; k < group; ++k) {
        const char c = id[pos + k];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
      }
      pos += group;
    }
    return true;
  }
  // Shorter ids may hold any bytes; 31 fits neither rule, and the limit counts bytes, not
  // characters.
  return n >= 1 && n <= 30;
}

}  // namespace qv
