#pragma once
// The process name a routing rule would match for a desktop entry's launch command. It sees
// through field codes and quoting, env and its options, launch wrappers (nice, taskset, …),
// variable assignments, flatpak and snap launchers, the PATH search, links, the snap manifest,
// and shell scripts that only start an executable of their own name. When what would run is an
// interpreter or a generic launcher, no process rule could tell the program apart: the result
// then names that interpreter instead.
//
//   processFromExec("env GDK_BACKEND=x11 /usr/bin/foo %U", std::nullopt, path)   -> process "foo"
//   processFromExec("python3 /usr/share/foo/foo.py", std::nullopt, path)         -> interpreter "python3"
//
// All of it is synchronous file-system work, run inside the scan's worker.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/data_class.h"
#include "platform/regex/regex.h"

namespace qv {

struct ExecResolution {
  std::string process;                     // the name a rule matches; empty when none
  bool viaScript = false;                  // starts through a shell script
  std::optional<std::string> interpreter;  // what the process would be named after instead

  static ExecResolution ofProcess(std::string name) { return {std::move(name), false, std::nullopt}; }
  static ExecResolution ofInterpreter(std::string name, bool viaScript) { return {"", viaScript, std::move(name)}; }
  bool isNothing() const { return process.empty() && !interpreter; }

  bool operator==(const ExecResolution&) const = default;
  std::size_t hash() const { return hashFields<ExecResolution>(process, viaScript, interpreter); }
  std::string toString() const;
};

// What is known of the executable behind a command word.
struct CommandInfo {
  std::string name;                               // the name the process will bear
  std::optional<std::string> realPath;            // links resolved
  std::optional<std::string> shebangInterpreter;  // "" when the "#!" line names none

  bool operator==(const CommandInfo&) const = default;
  std::size_t hash() const { return hashFields<CommandInfo>(name, realPath, shebangInterpreter); }
  std::string toString() const;
};

// One launch wrapper skipped before the command, with its options that take a separate value.
struct ExecWrapper {
  std::vector<std::string_view> valueOptions;
  bool skipsMaskWord = false;  // taskset: its first non-option word is the CPU mask
};
// Keyed by the lower-cased last component of a word.
const std::map<std::string_view, ExecWrapper>& execWrapperOptions();
// env's options that take a separate value word.
inline constexpr std::string_view kEnvValueOptions[] = {"-u", "--unset", "-C", "--chdir"};

const regex::Regex& execFieldCodePattern();  // %[a-zA-Z%]
const regex::Regex& envAssignmentPattern();  // ^[A-Za-z_][A-Za-z0-9_]*=
const regex::Regex& shellNamePattern();      // ^(?:sh|bash|…|busybox)$
const regex::Regex& launcherNamePattern();   // python…, java, node, wine, …, case-blind
const regex::Regex& pathTokenPattern();      // /[A-Za-z0-9_.+\-/]{2,}

// The launch command's process name (Exec first, then TryExec). `searchPath` is PATH.
// Never fails on a malformed line; only an existence check the system cannot answer throws
// ScanCheckError.
ExecResolution processFromExec(const std::optional<std::string>& exec, const std::optional<std::string>& tryExec,
                               std::string_view searchPath);

// Desktop-entry word splitting: double quotes group and are dropped, blanks and tabs outside
// them separate; backslashes and single quotes are ordinary; an unclosed quote runs to the end.
std::vector<std::string> splitExecWords(std::string_view text);

// A command word (a path, or a name looked up in `searchPath`) to what would run.
CommandInfo resolveCommand(const std::string& word, std::string_view searchPath);
CommandInfo describeExecutable(const std::string& path);
// The interpreter named by the file's "#!" line: "" when it names none; none for no script.
std::optional<std::string> shebangInterpreter(const std::string& path);
// The shell script only starts an ELF executable named `name` (the program then runs under
// that name).
bool scriptWrapsNamesake(std::string_view name, const std::string& script);

}  // namespace qv

QV_DATA_CLASS_HASH(qv::ExecResolution);
QV_DATA_CLASS_HASH(qv::CommandInfo);
