/*
 * Wraps PCRE2 so that one compiled pattern serves many searches. The constructor builds a pattern
 * object that is not changed afterwards and is shared by the copies of a Regex and the matches it
 * returns. Searches go through run(), which turns PCRE2 return codes into no match, an exception
 * or a Match holding byte spans. findAll and replace walk the subject with repeated searches,
 * split builds on findAll, and string templates are first parsed into a Replacer so that replace
 * handles both forms.
 */
#include "platform/regex/regex.h"

// Must be defined before pcre2.h is included: it selects the library functions that work on 8-bit
// code units.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace qv::regex {

namespace detail {

// Owns the PCRE2 objects. It is held through shared_ptr, so a Match can still look up group names
// after its Regex is gone.
struct CompiledPattern {
  std::string pattern;
  Options options;
  pcre2_code* code = nullptr;
  pcre2_match_context* matchContext = nullptr;
  std::size_t groups = 0;
  bool jit = false;

  // Both free functions accept null, so a constructor that throws halfway also cleans up through
  // here.
  ~CompiledPattern() {
    pcre2_match_context_free(matchContext);
    pcre2_code_free(code);
  }

  int numberOf(std::string_view name) const {
    // PCRE2 expects a NUL-terminated name, which a string_view does not promise. A negative result
    // means that no single group has this name.
    const std::string n(name);
    return pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  }
};

}  // namespace detail

namespace {

constexpr auto npos = std::string_view::npos;

std::string pcreMessage(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  // n is the message length without its terminator; when PCRE2 returns an error instead, the bare
  // code is shown.
  return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buffer), n);
}

bool isLimitError(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT;
}

// One character on from `pos`, stepping over continuation bytes of a UTF-8 sequence.
std::size_t nextCharBoundary(std::string_view s, std::size_t pos) {
  // The first step is unconditional, so callers always advance. In "é" (C3 A9) position 0 leads to
  // 2; from the end of the subject the result is size + 1, which ends loops that run while pos <=
  // size.
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

std::optional<std::string_view> Match::group(std::size_t index) const {
  const auto span = groupSpan(index);
  if (!span) return std::nullopt;
  return subject_.substr(span->first, span->second - span->first);
}

std::optional<std::string_view> Match::group(std::string_view name) const {
  const int number = code_->numberOf(name);
  if (number < 0) return std::nullopt;
  return group(static_cast<std::size_t>(number));
}

std::optional<std::pair<std::size_t, std::size_t>> Match::groupSpan(std::size_t index) const {
  // An unset group and an index out of range look the same to the caller.
  if (index >= spans_.size() || spans_[index].first == npos) return std::nullopt;
  return spans_[index];
}

Regex::Regex(std::string_view pattern, Options options) {
  auto compiled = std::make_shared<detail::CompiledPattern>();
  compiled->pattern = std::string(pattern);
  compiled->options = options;
  // PCRE2_MATCH_INVALID_UTF lets subjects hold malformed bytes. The pattern itself must still be
  // valid UTF-8, or compiling fails.
  std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (options.caseInsensitive) flags |= PCRE2_CASELESS;
  if (options.multiLine) flags |= PCRE2_MULTILINE;
  if (options.dotAll) flags |= PCRE2_DOTALL;
  if (options.unicodeClasses) flags |= PCRE2_UCP;
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                                 &error, &errorOffset, nullptr);
  if (!compiled->code) {
    throw RegexError(pcreMessage(error) + " in pattern " + std::string(pattern), errorOffset);
  }
  // The interpreter stays available: anchored searches and a JIT stack overflow fall back to it.
  compiled->jit = pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE) == 0;
  compiled->matchContext = pcre2_match_context_create(nullptr);
  if (!compiled->matchContext) throw std::bad_alloc();
  // The limit lives in the context, so it takes effect only in pcre2_match calls that are given
  // this context.
  pcre2_set_match_limit(compiled->matchContext, options.matchLimit);
  std::uint32_t captures = 0;
  pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  compiled->groups = captures;
  impl_ = std::move(compiled);
}

const std::string& Regex::pattern() const { return impl_->pattern; }
const Options& Regex::options() const { return impl_->options; }
std::size_t Regex::groupCount() const { return impl_->groups; }

std::optional<Match> Regex::run(std::string_view subject, std::size_t start, std::uint32_t flags) const {
  // PCRE2 would report such an offset as an error, which would end in an exception below. An
  // offset equal to the size goes on, because an empty match can sit at the end.
  if (start > subject.size()) return std::nullopt;
  // Match data is written during a search, so each call makes its own; that lets threads share one
  // compiled pattern.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(impl_->code, nullptr), &pcre2_match_data_free);
  if (!data) throw std::bad_alloc();
  const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
  int rc = pcre2_match(impl_->code, bytes, subject.size(), start, flags, data.get(), impl_->matchContext);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(impl_->code, bytes, subject.size(), start, flags | PCRE2_NO_JIT, data.get(),
                     impl_->matchContext);
  }
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  // The limit and memory errors are negative too, so they have to be picked out before the general
  // check below.
  if (isLimitError(rc)) throw MatchLimitError(impl_->pattern);
  if (rc == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
  if (rc < 0) throw std::runtime_error("RegexError: " + pcreMessage(rc));
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  // The offsets belong to the match data, which is freed on return, so they are copied. Slot 0 is
  // the whole match, and groups that took no part keep their npos pair.
  std::vector<std::pair<std::size_t, std::size_t>> spans(impl_->groups + 1, {npos, npos});
  for (std::size_t i = 0; i <= impl_->groups; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    spans[i] = {ovector[2 * i], ovector[2 * i + 1]};
  }
  return Match(subject, std::move(spans), impl_);
}

std::optional<Match> Regex::search(std::string_view subject, std::size_t start) const {
  return run(subject, start, 0);
}

std::optional<Match> Regex::matchAt(std::string_view subject, std::size_t position) const {
  return run(subject, position, PCRE2_ANCHORED);
}

std::optional<Match> Regex::fullMatch(std::string_view subject) const {
  return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<Match> Regex::findAll(std::string_view subject) const {
  std::vector<Match> matches;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = search(subject, pos);
    if (!m) break;
    // Has to be read before the match is moved into the vector.
    pos = m->end() == m->start() ? nextCharBoundary(subject, m->end()) : m->end();
    matches.push_back(std::move(*m));
  }
  return matches;
}

std::string Regex::replace(std::string_view subject, const Replacer& replacer, bool all) const {
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  // Each round copies the text since the last match, then the replacement. An empty pattern
  // replaced by "-" in "ab" matches at 0, 1 and 2 and gives "-a-b-": the character stepped over
  // after an empty match is copied in the next round, since copied stays behind pos.
  while (pos <= subject.size()) {
    auto m = search(subject, pos);
    if (!m) break;
    out.append(subject.substr(copied, m->start() - copied));
    out.append(replacer(*m));
    copied = m->end();
    if (!all) break;
    pos = m->end() == m->start() ? nextCharBoundary(subject, m->end()) : m->end();
  }
  out.append(subject.substr(std::min(copied, subject.size())));
  return out;
}

std::string Regex::replaceAll(std::string_view subject, const Replacer& replacer) const {
  return replace(subject, replacer, true);
}

std::string Regex::replaceFirst(std::string_view subject, const Replacer& replacer) const {
  return replace(subject, replacer, false);
}

Regex::Replacer Regex::templateReplacer(std::string_view tpl) const {
  // Parsed once into literal pieces and group references, so a bad template fails before
  // any search runs.
  struct Piece {
    std::string literal;
    // A negative group marks a literal piece; 0 is a valid reference to the whole match.
    int group = -1;
  };
  std::vector<Piece> pieces;
  std::string literal;
  auto flushLiteral = [&] {
    if (!literal.empty()) pieces.push_back({std::move(literal), -1});
    literal.clear();
  };
  auto checkedGroup = [&](std::string_view ref, std::size_t offset) {
    int number = -1;
    if (!ref.empty() && std::all_of(ref.begin(), ref.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // More than six digits count as a missing group, which also keeps std::stoi from
      // overflowing.
      number = ref.size() > 6 ? -1 : std::stoi(std::string(ref));
    } else if (!ref.empty()) {
      number = impl_->numberOf(ref);
    }
    if (number < 0 || static_cast<std::size_t>(number) > impl_->groups) {
      throw RegexError("replacement names a missing group \"" + std::string(ref) + "\"", offset);
    }
    return number;
  };
  for (std::size_t i = 0; i < tpl.size(); ++i) {
    if (tpl[i] != '$') {
      literal.push_back(tpl[i]);
      continue;
    }
    if (i + 1 < tpl.size() && tpl[i + 1] == '$') {
      literal.push_back('$');
      ++i;
    } else if (i + 1 < tpl.size() && tpl[i + 1] == '{') {
      const std::size_t close = tpl.find('}', i + 2);
      if (close == npos) throw RegexError("unterminated ${ in replacement", i);
      // Pending literal text goes in first, so that the pieces keep the order of the template.
      flushLiteral();
      pieces.push_back({{}, checkedGroup(tpl.substr(i + 2, close - i - 2), i)});
      i = close;
    } else if (i + 1 < tpl.size() && tpl[i + 1] >= '0' && tpl[i + 1] <= '9') {
      // Takes all the digits that follow: "$12" means group 12, while "${1}2" is group 1 followed
      // by a 2.
      std::size_t j = i + 1;
      while (j < tpl.size() && tpl[j] >= '0' && tpl[j] <= '9') ++j;
      flushLiteral();
      pieces.push_back({{}, checkedGroup(tpl.substr(i + 1, j - i - 1), i)});
      // The loop's own increment then moves on to the first character after the digits.
      i = j - 1;
    } else {
      throw RegexError("lone $ in replacement (write $$ for a dollar sign)", i);
    }
  }
  flushLiteral();
  // The pieces are owned by the lambda, so the replacer does not depend on the template text
  // staying alive.
  return [pieces = std::move(pieces)](const Match& m) {
    std::string out;
    for (const auto& p : pieces) {
      if (p.group < 0) {
        out.append(p.literal);
      } else {
        out.append(m[static_cast<std::size_t>(p.group)]);
      }
    }
    return out;
  };
}

std::string Regex::replaceAll(std::string_view subject, std::string_view replacementTemplate) const {
  return replace(subject, templateReplacer(replacementTemplate), true);
}

std::string Regex::replaceFirst(std::string_view subject, std::string_view replacementTemplate) const {
  return replace(subject, templateReplacer(replacementTemplate), false);
}

std::vector<std::string_view> Regex::split(std::string_view subject) const {
  std::vector<std::string_view> parts;
  std::size_t copied = 0;
  for (const auto& m : findAll(subject)) {
    // An empty pattern on "abc" matches at 0, 1, 2 and 3; skipping the first and last leaves "a",
    // "b", "c". A separator with text does give empty parts at the edges: "," on "a," yields "a"
    // and "".
    if (m.start() == m.end() && (m.start() == 0 || m.start() == subject.size())) continue;
    parts.push_back(subject.substr(copied, m.start() - copied));
    copied = m.end();
  }
  parts.push_back(subject.substr(copied));
  return parts;
}

std::string escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (const char c : literal) {
    // Beyond the usual metacharacters this covers the space and "#", among others. PCRE2 takes a
    // backslash before a character that is neither letter nor digit as that character itself.
    if (std::string_view("\\^$.|?*+()[]{}-/#&~ ").find(c) != npos) {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\0') {
      // Written as an escape, so the resulting pattern contains no NUL byte.
      out.append("\\x00");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace qv::regex
