/*
 * Turns a launch command into the process name it will run under, or into the interpreter that
 * would hide that name. processFromExec tries Exec and then TryExec; for each, resolveCandidate
 * removes field codes, splits the words, lets commandWordOf skip env and wrappers, and then looks
 * at the file behind the command word. An optional without a value means "nothing learned here, go
 * on", so a helper's nullopt moves the search to the next step or candidate. Files are only read
 * at their head, never run, and the tables and patterns are static objects built on first use.
 */
#include "features/routing/scan/exec_resolution.h"

#include <algorithm>
#include <set>
#include <utility>

#include "features/routing/scan/scan_files.h"
#include "features/routing/scan/snap_launcher.h"
#include "platform/text/text.h"

namespace qv {

namespace {

// A "#!" line longer than this is cut at the limit, and the interpreter is taken from what
// remains.
constexpr std::size_t kShebangHead = 256;
constexpr std::size_t kScriptHead = 8192;
// Bounds the files opened for one script: 24 path words give at most two candidates each, and the
// five fixed folders one each, 53 in all.
constexpr std::size_t kScriptPathWords = 24;
// Written as two literals because E and F are hex digits: in one literal the \x escape would
// swallow them.
constexpr std::string_view kElfMagic = "\x7F" "ELF";

// Folders where a launcher script's program of the same name is commonly installed.
constexpr std::string_view kNamesakeFolders[] = {"/usr/lib", "/usr/lib64", "/usr/libexec", "/usr/share", "/opt"};

// Compares whole words, so `--adjustment=5` is not found and is skipped as a single word, which is
// right because its value is attached.
bool contains(const std::vector<std::string_view>& options, std::string_view word) {
  return std::find(options.begin(), options.end(), word) != options.end();
}

bool isEnvValueOption(std::string_view word) {
  return std::find(std::begin(kEnvValueOptions), std::end(kEnvValueOptions), word) != std::end(kEnvValueOptions);
}

// The split text of an env option ("-S x", "--split-string=x", "-Sx"), with how many words the
// option takes; none for every other option.
struct SplitString {
  std::string text;
  // Counts the option word itself, and the text when that is a word of its own.
  std::size_t words = 1;
};
std::optional<SplitString> envSplitString(const std::vector<std::string>& words, std::size_t at) {
  const std::string& word = words[at];
  // The bare option has to be tested before the "-S" prefix below; otherwise it would pass as an
  // attached empty text and its real text would be left behind as one unsplit word.
  if (word == "-S" || word == "--split-string") {
    if (at + 1 < words.size()) return SplitString{words[at + 1], 2};
    // Nothing follows the option: the empty text splits into no words, so the option simply
    // disappears.
    return SplitString{"", 1};
  }
  if (word.starts_with("--split-string=")) return SplitString{word.substr(std::string_view("--split-string=").size()), 1};
  if (word.starts_with("-S")) return SplitString{word.substr(2), 1};
  return std::nullopt;
}

// The launch command's words as the walk left them (env's split strings spliced in) and where
// the command word stands among them.
struct CommandWord {
  std::vector<std::string> words;
  std::size_t at = 0;
  const std::string& word() const { return words[at]; }
};

// Finds the command word step by step past env, wrappers and their options, env's options and
// split strings, and assignments; none when only those remain.
std::optional<CommandWord> commandWordOf(std::vector<std::string> words) {
  // At most one of `envMode` and `wrapper` is set, since entering one clears the other. They
  // decide whose options a word starting with "-" belongs to.
  bool envMode = false;
  const ExecWrapper* wrapper = nullptr;
  int maskWordsLeft = 0;
  std::size_t at = 0;
  while (at < words.size()) {
    // A copy, so that it and the view `last` do not depend on `words`, which the split-string
    // branch replaces.
    const std::string word = words[at];
    const std::string_view last = lastComponent(word);
    // Compared by last component, so /usr/bin/env counts as well. It may appear again after a
    // wrapper, and the walk then returns to env's options.
    if (last == "env") {
      envMode = true;
      wrapper = nullptr;
      ++at;
      continue;
    }
    const auto& wrappers = execWrapperOptions();
    if (const auto found = wrappers.find(text::toLowerAscii(last)); found != wrappers.end()) {
      wrapper = &found->second;
      maskWordsLeft = wrapper->skipsMaskWord ? 1 : 0;
      envMode = false;
      ++at;
      continue;
    }
    if (wrapper != nullptr) {
      if (word.starts_with("-")) {
        // For `nice -n 10 foo` this steps over both "-n" and "10". If the value is missing, `at`
        // passes the end and the loop finishes without a command.
        at += contains(wrapper->valueOptions, word) ? 2 : 1;
        continue;
      }
      // In `taskset -c 0-3 foo`, "-c" is skipped as an option without a separate value, and "0-3"
      // is then the one mask word; in `taskset 0x3 foo` it is "0x3".
      if (maskWordsLeft > 0) {
        --maskWordsLeft;
        ++at;
        continue;
      }
    }
    if (envMode && word.starts_with("-")) {
      auto split = envSplitString(words, at);
      wrapper = nullptr;
      if (!split) {
        at += isEnvValueOption(word) ? 2 : 1;
        continue;
      }
      // Puts the split text in place of the option. `env -S "FOO=1 foo --x"` at index 1 becomes
      // env, FOO=1, foo, --x with the index unchanged, and the walk goes on to foo. Every splice
      // removes at least the option's own characters, so repeated options cannot keep the loop
      // going.
      std::vector<std::string> rebuilt(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at));
      for (auto& part : splitExecWords(split->text)) rebuilt.push_back(std::move(part));
      const std::size_t after = std::min(words.size(), at + split->words);
      rebuilt.insert(rebuilt.end(), words.begin() + static_cast<std::ptrdiff_t>(after), words.end());
      words = std::move(rebuilt);
      continue;  // the split text's first word now stands here
    }
    // Assignments are skipped with or without env in front. They also end a wrapper's options.
    if (envAssignmentPattern().contains(word)) {
      wrapper = nullptr;
      ++at;
      continue;
    }
    // Hands back the whole list and not just the word, because the flatpak and snap branch needs
    // what follows it.
    return CommandWord{std::move(words), at};
  }
  return std::nullopt;
}

// flatpak and snap name the application in their arguments; none when they do not.
std::optional<ExecResolution> sandboxLauncherResult(const std::vector<std::string>& following) {
  // An explicit command outranks the application id wherever it stands among the arguments. The
  // name is taken as written; no file is looked up for it.
  for (const auto& word : following) {
    if (!word.starts_with("--command=")) continue;
    const std::string name(lastComponent(std::string_view(word).substr(std::string_view("--command=").size())));
    if (launcherNamePattern().matchesFully(name)) return ExecResolution::ofInterpreter(name, false);
    if (!name.empty()) return ExecResolution::ofProcess(name);
  }
  std::vector<std::string_view> plain;
  for (const auto& word : following)
    if (!word.starts_with("-")) plain.push_back(word);
  // Only a leading "run" is dropped, so an application of that name after it would be kept.
  if (!plain.empty() && plain.front() == "run") plain.erase(plain.begin());
  if (plain.empty()) return std::nullopt;
  std::string_view name = plain.front();
  // Keeps what follows the last dot: org.gnome.Calculator gives Calculator. A name ending in a dot
  // leaves nothing, and the caller then resolves the launcher itself.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  name = lastComponent(name);
  if (name.empty()) return std::nullopt;
  return ExecResolution::ofProcess(std::string(name));
}

std::optional<ExecResolution> resolveCandidate(const std::string& candidate, std::string_view searchPath) {
  // Field codes become a blank and not an empty string, so text on either side of one is not
  // joined into a single word.
  const std::string cleaned(text::trim(execFieldCodePattern().replaceAll(candidate, [](const regex::Match&) {
    return std::string(" ");
  })));
  const auto command = commandWordOf(splitExecWords(cleaned));
  if (!command) return std::nullopt;

  const std::string base(lastComponent(command->word()));
  const std::string lowerBase = text::toLowerAscii(base);
  if (lowerBase == "flatpak" || lowerBase == "snap") {
    const std::vector<std::string> following(command->words.begin() + static_cast<std::ptrdiff_t>(command->at + 1),
                                             command->words.end());
    if (!following.empty()) {
      if (auto result = sandboxLauncherResult(following)) return result;
    }
  }

  const CommandInfo info = resolveCommand(command->word(), searchPath);
  // Tested on the resolved name, so a link to an interpreter is recognised. The word as written is
  // reported when it is a launcher name too: python3 linked to python3.12 stays "python3", while a
  // link `foo` to it gives "python3.12".
  if (launcherNamePattern().matchesFully(info.name)) {
    return ExecResolution::ofInterpreter(launcherNamePattern().matchesFully(base) ? base : info.name, false);
  }
  if (info.shebangInterpreter) {
    const std::string& named = *info.shebangInterpreter;
    // A "#!" line that names nothing counts as a shell script and is reported as "sh" below.
    const bool shell = named.empty() || shellNamePattern().matchesFully(named);
    // Checked before giving up on the script: if it only starts a program of its own name, that
    // program's process can be matched after all.
    if (shell && info.realPath && scriptWrapsNamesake(base, *info.realPath)) return ExecResolution::ofProcess(base);
    return ExecResolution::ofInterpreter(named.empty() ? "sh" : named, shell);
  }
  if (!info.name.empty()) return ExecResolution::ofProcess(info.name);
  return std::nullopt;
}

}  // namespace

std::string ExecResolution::toString() const {
  return DataString("ExecResolution").field("process", process).field("viaScript", viaScript)
      .field("interpreter", interpreter).str();
}

std::string CommandInfo::toString() const {
  return DataString("CommandInfo").field("name", name).field("realPath", realPath)
      .field("shebangInterpreter", shebangInterpreter).str();
}

// An empty braced entry means the wrapper has no options with a separate value word. commandWordOf
// keeps a pointer to an entry, which is sound because the map is static and constant.
const std::map<std::string_view, ExecWrapper>& execWrapperOptions() {
  static const std::map<std::string_view, ExecWrapper> wrappers{
      {"firejail", {}},
      {"prime-run", {}},
      {"gamemoderun", {}},
      {"nice", {{"-n", "--adjustment"}}},
      {"ionice", {{"-c", "--class", "-n", "--classdata"}}},
      {"taskset", {{}, true}},
      {"pkexec", {{"--user", "-u"}}},
  };
  return wrappers;
}

const regex::Regex& execFieldCodePattern() {
  static const regex::Regex pattern("%[a-zA-Z%]");
  return pattern;
}

const regex::Regex& envAssignmentPattern() {
  static const regex::Regex pattern("^[A-Za-z_][A-Za-z0-9_]*=");
  return pattern;
}

const regex::Regex& shellNamePattern() {
  static const regex::Regex pattern("^(?:sh|bash|dash|zsh|ksh|mksh|ash|busybox)$");
  return pattern;
}

// The wrappers are listed here although commandWordOf skips them, because a command can still lead
// to one through links.
const regex::Regex& launcherNamePattern() {
  static const regex::Regex pattern(
      "^(?:(?:python|pypy|perl|ruby)[0-9.]*|java|node|nodejs|sh|bash|dash|zsh|env|exo-open|xdg-open|gtk-launch|"
      "wine(?:64)?|wine-stable|mono|dotnet|gjs|electron[0-9]*|firejail|prime-run|gamemoderun|nice|ionice|taskset|"
      "pkexec)$",
      regex::Options{.caseInsensitive = true});
  return pattern;
}

// Ends at blanks, quotes and `$`, so an unexpanded variable cuts the path. At least two characters
// must follow the first slash.
const regex::Regex& pathTokenPattern() {
  static const regex::Regex pattern("/[A-Za-z0-9_.+\\-/]{2,}");
  return pattern;
}

ExecResolution processFromExec(const std::optional<std::string>& exec, const std::optional<std::string>& tryExec,
                               std::string_view searchPath) {
  for (const auto* candidate : {&exec, &tryExec}) {
    if (!*candidate || text::trim(**candidate).empty()) continue;
    // An interpreter is a result as well, so TryExec is not asked when Exec leads to python3.
    if (auto result = resolveCandidate(**candidate, searchPath)) return *result;
  }
  return {};
}

std::vector<std::string> splitExecWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (const char c : text) {
    // A quote toggles grouping even inside a word, so `a"b c"d` is the single word `ab cd`.
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value; clearing it makes it empty for the next
      // word.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

CommandInfo resolveCommand(const std::string& word, std::string_view searchPath) {
  if (word.empty()) return {};
  if (word.find('/') != std::string::npos) return describeExecutable(word);
  for (const auto folder : text::split(searchPath, ':')) {
    // Empty PATH elements are passed over, not read as the current folder.
    if (folder.empty()) continue;
    const std::string candidate = joinPath(folder, word);
    if (fileExistsForScan(candidate)) return describeExecutable(candidate);
  }
  // Not found on PATH: the word itself is the best guess at the name, and without a real path or
  // interpreter it cannot be taken for a script.
  return {std::string(lastComponent(word)), std::nullopt, std::nullopt};
}

CommandInfo describeExecutable(const std::string& path) {
  // Has to come before links are resolved. A snap launcher is a link to the snap program, so
  // following it would name the apps "snap".
  if (const auto launcher = snapLauncherLink(path)) return {snapAppBinary(*launcher), std::nullopt, std::nullopt};
  const std::string real = resolveLinksOrSelf(path);
  return {std::string(lastComponent(real)), real, shebangInterpreter(real)};
}

std::optional<std::string> shebangInterpreter(const std::string& path) {
  const auto head = readFileHead(path, kShebangHead);
  if (!head || !hasShebang(*head)) return std::nullopt;
  std::string_view line = std::string_view(*head).substr(2);
  // find returns npos, the largest value, when a character is absent, so the minimum picks
  // whichever line end comes first or keeps the whole text.
  line = line.substr(0, std::min(line.find('\n'), line.find('\r')));
  const std::string decoded = text::decodeLatin1(line);
  const auto words = text::splitWhiteSpace(text::trim(decoded));
  if (words.empty()) return std::string();
  if (lastComponent(words.front()) != "env") return std::string(lastComponent(words.front()));
  // For `env -S LANG=C node --harmony` this passes "-S" and "LANG=C" and returns "node".
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i].starts_with("-") || envAssignmentPattern().contains(words[i])) continue;
    return std::string(lastComponent(words[i]));
  }
  return std::string();
}

bool scriptWrapsNamesake(std::string_view name, const std::string& script) {
  if (name.empty() || name.find('/') != std::string_view::npos) return false;
  // An unreadable script counts as empty text; the fixed folders are still tried.
  const std::string text = text::decodeLatin1(readFileHead(script, kScriptHead).value_or(""));
  std::vector<std::string> candidates;
  std::set<std::string> seen;
  const auto add = [&](std::string candidate) {
    if (seen.insert(candidate).second) candidates.push_back(std::move(candidate));
  };
  const auto tokens = pathTokenPattern().findAll(text);
  for (std::size_t i = 0; i < tokens.size() && i < kScriptPathWords; ++i) {
    const std::string token(tokens[i].text());
    if (lastComponent(token) == name) add(token);
    // The path may also be the program's folder, as in `cd /opt/tool && exec ./tool`, so
    // /opt/tool/tool is tried too.
    add(joinPath(token, name));
  }
  for (const auto folder : kNamesakeFolders) add(joinPath(folder, name, name));
  return std::any_of(candidates.begin(), candidates.end(), [&](const std::string& candidate) {
    // The comparison with an optional makes an unreadable candidate fail instead of needing its
    // own check.
    return candidate != script && readFileHead(candidate, kElfMagic.size()) == std::optional<std::string>(kElfMagic);
  });
}

}  // namespace qv
