#pragma once
// Regular expressions over PCRE2 in UTF mode. A `Regex` is compiled once and is cheap to copy
// and share (also across threads); every search runs under a match limit so that a hostile
// subject cannot hang the caller: hitting it throws `MatchLimitError`, never a silent "no match".
//
// Offsets are byte offsets into the UTF-8 subject. Subjects need not be valid UTF-8: malformed
// bytes simply never match a character. `\w`, `\d`, `\s` and `\b` are ASCII-only unless
// `unicodeClasses` is set; case-insensitive matching folds all of Unicode.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::regex {

// Backtracking steps allowed per start position before a search gives up.
inline constexpr std::uint32_t kDefaultMatchLimit = 1'000'000;

struct Options {
  bool caseInsensitive = false;
  bool multiLine = false;       // ^ and $ also at line breaks
  bool dotAll = false;          // . also matches a line break
  bool unicodeClasses = false;  // \w, \d, \s, \b and POSIX classes over all of Unicode
  std::uint32_t matchLimit = kDefaultMatchLimit;
  bool operator==(const Options&) const = default;
};

// A pattern that does not compile, or a replacement template that names a missing group.
class RegexError : public std::runtime_error {
 public:
  RegexError(const std::string& message, std::size_t offset)
      : std::runtime_error("RegexError: " + message), offset_(offset) {}
  // Byte offset in the pattern (or template) where the problem was found.
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// The search ran out of its match (or depth/heap) budget.
class MatchLimitError : public std::runtime_error {
 public:
  explicit MatchLimitError(const std::string& pattern)
      : std::runtime_error("MatchLimitError: pattern " + pattern + " exceeded its match limit") {}
};

class Regex;
namespace detail {
struct CompiledPattern;
}

// One match. It views the subject it was found in: the subject must outlive it.
class Match {
 public:
  std::size_t start() const { return spans_[0].first; }
  std::size_t end() const { return spans_[0].second; }
  std::string_view text() const { return subject_.substr(start(), end() - start()); }

  // Number of capture groups of the pattern (group 0, the whole match, not counted).
  std::size_t groupCount() const { return spans_.size() - 1; }
  // A group's text, or none when the group did not take part in the match (or is out of range).
  std::optional<std::string_view> group(std::size_t index) const;
  std::optional<std::string_view> group(std::string_view name) const;
  // The group's text, empty when it did not take part.
  std::string_view operator[](std::size_t index) const { return group(index).value_or(std::string_view{}); }
  std::optional<std::pair<std::size_t, std::size_t>> groupSpan(std::size_t index) const;

 private:
  friend class Regex;
  Match(std::string_view subject, std::vector<std::pair<std::size_t, std::size_t>> spans,
        std::shared_ptr<const detail::CompiledPattern> code)
      : subject_(subject), spans_(std::move(spans)), code_(std::move(code)) {}
  std::string_view subject_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // npos pairs for unset groups
  std::shared_ptr<const detail::CompiledPattern> code_;
};

class Regex {
 public:
  // Throws RegexError when the pattern does not compile.
  explicit Regex(std::string_view pattern, Options options = {});

  const std::string& pattern() const;
  const Options& options() const;
  std::size_t groupCount() const;

  // The first match at or after `start` (look-behind still sees the text before `start`).
  std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
  // A match that begins exactly at `position`.
  std::optional<Match> matchAt(std::string_view subject, std::size_t position) const;
  // A match of the whole subject.
  std::optional<Match> fullMatch(std::string_view subject) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  bool matchesFully(std::string_view subject) const { return fullMatch(subject).has_value(); }

  // Every non-overlapping match, left to right. After an empty match the next search starts
  // one character further on, so the walk always ends.
  std::vector<Match> findAll(std::string_view subject) const;

  using Replacer = std::function<std::string(const Match&)>;
  std::string replaceAll(std::string_view subject, const Replacer& replacer) const;
  std::string replaceFirst(std::string_view subject, const Replacer& replacer) const;
  // Template: "$1" or "${1}" a numbered group, "${name}" a named group, "$$" a dollar sign;
  // a group that did not take part gives an empty text; a missing group throws RegexError.
  std::string replaceAll(std::string_view subject, std::string_view replacementTemplate) const;
  std::string replaceFirst(std::string_view subject, std::string_view replacementTemplate) const;

  // The parts between matches (an empty match at the very start or end adds no empty part).
  std::vector<std::string_view> split(std::string_view subject) const;

 private:
  std::optional<Match> run(std::string_view subject, std::size_t start, std::uint32_t flags) const;
  std::string replace(std::string_view subject, const Replacer& replacer, bool all) const;
  Replacer templateReplacer(std::string_view replacementTemplate) const;
  std::shared_ptr<const detail::CompiledPattern> impl_;
};

// The literal text as a pattern that matches exactly it.
std::string escape(std::string_view literal);

}  // namespace qv::regex
