/*
 * Checks how launch commands, "#!" lines, launcher scripts, snap manifests and path helpers are
 * read, using files laid out in a temporary tree. No program is started; the ELF files and scripts
 * just have to be there with the right first bytes and links. LaunchCommands shares one layout for
 * the large table of commands, while the other tests that need files make their own ScanTree. That
 * table covers the whole path through processFromExec, and the tests after it pin the single
 * steps, which helps to find the step that broke.
 */
#include "features/routing/scan/exec_resolution.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "features/routing/scan/scan_files.h"
#include "features/routing/scan/scan_test_tree.h"
#include "features/routing/scan/snap_launcher.h"

namespace qv {
namespace {

using test::ScanTree;

// Programs and launchers laid out as a desktop has them, under a throwaway root whose bin is
// the only PATH folder.
class LaunchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lies outside the PATH folder and is reached by its absolute path; the bare word foo finds
    // the one in bin.
    tree.elf("usr/bin/foo");
    tree.elf("bin/foo");
    tree.elf("bin/python3.12");
    // The link checks that the name as written is reported: `python3 ...` is expected as python3
    // and not as python3.12.
    tree.link("bin/python3", "python3.12");
    tree.elf("bin/dash");
    // As with python3, `sh -c foo` must answer "sh" although the file behind it is dash.
    tree.link("bin/sh", "dash");
    tree.elf("bin/gnome-calculator");
    // /snap/bin launchers are links to the snap program.
    tree.elf("usr/bin/snap");
    // The manifest belonging to a launcher lies at snap/<name>/current/meta/snap.yaml. This link
    // has an absolute target and the one for bar a relative one, so both kinds are followed.
    tree.link("snap/bin/foo", tree.at("usr/bin/snap"));
    tree.file("snap/foo/current/meta/snap.yaml", "name: foo\napps:\n  foo:\n    command: bin/foo\n");
    tree.elf("snap/foo/current/bin/foo-bin-placeholder");
    tree.elf("snap/foo/current/bin/foo");
    tree.link("snap/bin/bar", "../../usr/bin/snap");
    tree.file("snap/bar/current/meta/snap.yaml", "apps:\n  bar:\n    command: bin/launch.sh\n");
    // The app's command is itself a script, so its file name launch.sh would be no process name;
    // the expected answer is the app's name, bar.
    tree.script("snap/bar/current/bin/launch.sh", "#!/bin/sh\nexec real-bar\n");
    // The part before the dot is the snap and the part after it the app: helper in the snap tools.
    tree.link("snap/bin/tools.helper", tree.at("usr/bin/snap"));
    // The app wanted is the second one, its key is quoted, and its command carries quotes, a $SNAP
    // prefix and an argument. What must remain is helper-bin.
    tree.file("snap/tools/current/meta/snap.yaml",
              "apps:\n  other:\n    command: bin/other\n  'helper':\n    command: \"$SNAP/bin/helper-bin --x\"\n");
    tree.elf("snap/tools/current/bin/helper-bin");
    // Scripts: one that names an interpreter through env, one that only starts its namesake,
    // one that starts nothing of its name.
    tree.script("usr/bin/pyfoo", "#!/usr/bin/env python3\nprint(1)\n");
    // The script's text holds the full path of an ELF file with the script's own name, so the
    // process is `wrapped` and not the shell.
    tree.script("usr/bin/wrapped", "#!/bin/sh\n# start the real one\nexec " + tree.at("usr/lib/wrapped/wrapped") + " \"$@\"\n");
    tree.elf("usr/lib/wrapped/wrapped");
    // No path in it leads to a program called lonely, so the shell remains the answer, marked as
    // started through a script.
    tree.script("usr/bin/lonely", "#!/bin/sh\nexec /usr/lib/somewhere-else \"$@\"\n");
    // The blank after "#!" and the option after the path must both be ignored.
    tree.script("usr/bin/bashy", "#! /bin/bash -e\necho\n");
    tree.script("usr/bin/bare", "#!\n");
    tree.fifo("usr/bin/piped");
    // usr/bin is left out of the search path, so commands there are written with the root in
    // front.
    path = tree.at("bin");
  }

  ExecResolution resolve(const std::optional<std::string>& exec, const std::optional<std::string>& tryExec = std::nullopt) {
    return processFromExec(exec, tryExec, path);
  }

  ScanTree tree;
  std::string path;
};

// A default-constructed result, equal to what processFromExec returns when neither candidate
// yields a command.
const ExecResolution nothing{};
ExecResolution process(const std::string& name) { return ExecResolution::ofProcess(name); }
ExecResolution interpreter(const std::string& name, bool viaScript = false) {
  return ExecResolution::ofInterpreter(name, viaScript);
}

TEST_F(LaunchCommands, EveryFormResolvesToItsProcessOrInterpreter) {
  struct Case {
    std::string exec;
    // Written as {} in the table when the entry has no TryExec.
    std::optional<std::string> tryExec;
    ExecResolution expected;
  };
  const std::string root = tree.root().string();
  // The rows go from wrappers and env forms to sandboxes, interpreters, scripts and fallbacks. In
  // `ionice -c 3 foo` the walk drops "-c" with its value and finds foo on PATH.
  // `--command=python3` shows that an interpreter inside a sandbox still counts as one. In the row
  // with `My App` the quote is not closed, so the rest of the line is one word and its last path
  // component is "run --flag". `env FOO=1` contains no command at all, which is why TryExec gets
  // its turn.
  const std::vector<Case> cases{
      {"env GDK_BACKEND=x11 " + root + "/usr/bin/foo %U", {}, process("foo")},
      {"nice -n 10 foo", {}, process("foo")},
      {"ionice -c 3 foo", {}, process("foo")},
      {"taskset 0x3 foo", {}, process("foo")},
      {"taskset -c 0-3 foo", {}, process("foo")},
      {"pkexec --user root foo", {}, process("foo")},
      {"firejail --private prime-run gamemoderun foo %f", {}, process("foo")},
      {"env -S \"FOO=1 foo --x\"", {}, process("foo")},
      {"env --split-string=\"A=1 foo\"", {}, process("foo")},
      {"env -u HOME foo", {}, process("foo")},
      {"/usr/bin/env -i foo %%", {}, process("foo")},
      {"flatpak run --branch=stable --command=gnome-calculator org.gnome.Calculator", {}, process("gnome-calculator")},
      {"flatpak run --branch=stable org.gnome.Calculator", {}, process("Calculator")},
      {"flatpak run --command=python3 org.example.Tool", {}, interpreter("python3")},
      {"snap run firefox", {}, process("firefox")},
      {root + "/snap/bin/foo %U", {}, process("foo")},
      {root + "/snap/bin/bar", {}, process("bar")},         // the command is a script: the app's name
      {root + "/snap/bin/tools.helper", {}, process("helper-bin")},
      {"python3 /usr/share/foo/foo.py", {}, interpreter("python3")},
      {root + "/bin/python3.12 x.py", {}, interpreter("python3.12")},
      {"sh -c foo", {}, interpreter("sh")},
      {"wine64 C:\\\\game.exe", {}, interpreter("wine64")},
      {root + "/usr/bin/pyfoo", {}, interpreter("python3")},
      {root + "/usr/bin/wrapped %F", {}, process("wrapped")},
      {root + "/usr/bin/lonely", {}, interpreter("sh", true)},
      {root + "/usr/bin/bashy", {}, interpreter("bash", true)},
      {root + "/usr/bin/bare", {}, interpreter("sh", true)},
      {"", "foo", process("foo")},
      {"   ", "foo", process("foo")},
      {"env FOO=1", "foo", process("foo")},  // only an assignment: on to TryExec
      {"unknown-tool --help", {}, process("unknown-tool")},
      {"\"" + root + "/opt/My App/run --flag", {}, process("run --flag")},
      {root + "/usr/bin/piped", {}, process("piped")},  // a FIFO is read by nobody
      {"env", {}, nothing},
      {"", {}, nothing},
  };
  // EXPECT lets the loop go on after a mismatch, and the message names the command line that
  // failed.
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.exec, c.tryExec), c.expected) << c.exec << " / " << c.tryExec.value_or("(none)");
  }
  EXPECT_EQ(resolve(std::nullopt, std::nullopt), nothing);
}

TEST(ExecWords, QuotesGroupAndVanishOtherCharactersStayOrdinary) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(splitExecWords("  a\tb  c "), (Words{"a", "b", "c"}));
  EXPECT_EQ(splitExecWords("\"/opt/My App/run\" --x"), (Words{"/opt/My App/run", "--x"}));
  // Quotes inside a word glue its parts together instead of starting a new word.
  EXPECT_EQ(splitExecWords("a\"b c\"d"), (Words{"ab cd"}));
  // Single quotes and backslashes have no effect here, so the blank after `'a` separates as usual.
  EXPECT_EQ(splitExecWords("'a b' c\\ d"), (Words{"'a", "b'", "c\\", "d"}));
  EXPECT_EQ(splitExecWords("x \"unclosed rest  of line"), (Words{"x", "unclosed rest  of line"}));
  // An empty pair of quotes leaves no word behind, so the result is an empty list and not two
  // empty strings.
  EXPECT_EQ(splitExecWords("\"\" \"\""), Words{});
}

TEST(Shebangs, TheInterpreterOfTheFirstLine) {
  ScanTree tree;
  struct Case {
    std::string content;
    std::optional<std::string> expected;
  };
  // An empty string means a script whose first line names no interpreter, and nullopt means no
  // script at all. The env rows skip options and assignments until a name appears; with `-i` alone
  // none does. The row ending in \r\n checks that the carriage return is not taken into the text,
  // and "#!/bin/sh" that a missing line end is accepted.
  const std::vector<Case> cases{
      {"#!/usr/bin/python3\n", "python3"},
      {"#!/usr/bin/env python3\n", "python3"},
      {"#!/usr/bin/env -S LANG=C node --harmony\r\n", "node"},
      {"#!/usr/bin/env -i\n", ""},
      {"#!  \n", ""},
      {"#!/bin/sh", "sh"},
      {std::string("\x7F" "ELF\x02\x01", 6), std::nullopt},
      {"#", std::nullopt},
      {"", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each content a file of its own.
    const auto path = tree.file("s" + std::to_string(n++), c.content);
    EXPECT_EQ(shebangInterpreter(path), c.expected) << c.content;
  }
  EXPECT_EQ(shebangInterpreter(tree.at("missing")), std::nullopt);
  // Must return and not wait: opening a FIFO that has no writer would block.
  EXPECT_EQ(shebangInterpreter(tree.fifo("pipe")), std::nullopt);
  EXPECT_EQ(shebangInterpreter(tree.folder("dir")), std::nullopt);
}

TEST(Shebangs, ALauncherScriptWrapsOnlyAnElfOfItsOwnName) {
  ScanTree tree;
  tree.elf("opt/tool/tool");
  // Has the right name for its script but not the ELF magic, so the content decides.
  tree.file("opt/tool/notelf", "MZ..");
  const auto fifoTool = tree.fifo("fifo/tool");
  // The text names just the folder; the match comes from appending the script's name to it, which
  // gives opt/tool/tool.
  const auto viaToken = tree.script("a", "#!/bin/sh\ncd " + tree.at("opt/tool") + " && exec ./tool\n");
  // Here the path already ends in the name and is tried as it stands.
  const auto viaFullPath = tree.script("b", "#!/bin/sh\nexec " + tree.at("opt/tool/tool") + "\n");
  const auto notElf = tree.script("c", "#!/bin/sh\nexec " + tree.at("opt/tool/notelf") + "\n");
  const auto pipe = tree.script("d", "#!/bin/sh\nexec " + fifoTool + "\n");
  // The 25th path word is not looked at.
  std::string many = "#!/bin/sh\n";
  // The `/bin/sh` of the first line takes one of the 24 places as well, so the folder added last
  // lies beyond the limit.
  for (int i = 0; i < 24; ++i) many += "/nowhere/x" + std::to_string(i) + "\n";
  many += tree.at("opt/tool") + "\n";
  const auto tooFar = tree.script("e", many);

  EXPECT_TRUE(scriptWrapsNamesake("tool", viaToken));
  EXPECT_TRUE(scriptWrapsNamesake("tool", viaFullPath));
  EXPECT_FALSE(scriptWrapsNamesake("notelf", notElf));
  EXPECT_FALSE(scriptWrapsNamesake("tool", pipe));
  EXPECT_FALSE(scriptWrapsNamesake("tool", tooFar));
  EXPECT_FALSE(scriptWrapsNamesake("", viaToken));
  // A name with a slash is refused before the script is read, although joining it to a folder
  // might well lead to a file.
  EXPECT_FALSE(scriptWrapsNamesake("opt/tool", viaToken));
  EXPECT_FALSE(scriptWrapsNamesake("tool", tree.at("no-such-script")));
}

TEST(SnapManifests, TheAppsCommandReadLineByLine) {
  ScanTree tree;
  // The commented "# apps:" must not open the block, and the next top-level key, parts, must close
  // it. The app `late` appears under both, so a reader that ran on would return bin/never.
  const auto manifest = tree.file("snap.yaml",
                                  "name: tools\n"
                                  "# apps:\n"
                                  "apps:\n"
                                  "  first:\n"
                                  "    plugs: [network]\n"
                                  "    command: bin/first --flag\n"
                                  "  \"quoted\":\n"
                                  "    command: '$SNAP/bin/quoted'\n"
                                  "  absolute:\n"
                                  "    command: /usr/bin/absolute\n"
                                  "  empty:\n"
                                  "    command:\n"
                                  "  late:\n"
                                  "    daemon: simple\n"
                                  "parts:\n"
                                  "  late:\n"
                                  "    command: bin/never\n");
  // The argument after the command is cut off; the other keys of the app are passed over.
  EXPECT_EQ(snapYamlCommand(manifest, "first"), "bin/first");
  EXPECT_EQ(snapYamlCommand(manifest, "quoted"), "bin/quoted");
  // An absolute command yields no result, unlike one that starts with $SNAP/, whose prefix is
  // removed.
  EXPECT_EQ(snapYamlCommand(manifest, "absolute"), std::nullopt);
  EXPECT_EQ(snapYamlCommand(manifest, "empty"), std::nullopt);
  EXPECT_EQ(snapYamlCommand(manifest, "late"), std::nullopt);  // the block ends before a command
  EXPECT_EQ(snapYamlCommand(manifest, "missing"), std::nullopt);
  EXPECT_EQ(snapYamlCommand(tree.at("none.yaml"), "first"), std::nullopt);
  EXPECT_EQ(snapYamlCommand(tree.fifo("pipe.yaml"), "first"), std::nullopt);

  // Outer blanks go first and then one matching pair of quotes. A mixed pair or a single quote
  // character is left as it is.
  EXPECT_EQ(unquoteScalar("  \"a b\" "), "a b");
  EXPECT_EQ(unquoteScalar("'x'"), "x");
  EXPECT_EQ(unquoteScalar("\"x'"), "\"x'");
  EXPECT_EQ(unquoteScalar("\""), "\"");
  EXPECT_EQ(unquoteScalar(""), "");
}

TEST(SnapManifests, LaunchersAreFoundThroughTheirLinks) {
  ScanTree tree;
  tree.elf("usr/bin/snap");
  tree.elf("usr/lib/snapd/snapd");
  const auto launcher = tree.link("snap/bin/foo", "../../usr/bin/snap");
  // The answer for this link is the launcher it leads to and not the link itself, because the
  // launcher's file name tells which app is meant.
  const auto hop = tree.link("local/foo", launcher);               // a link to the launcher
  const auto viaSnapd = tree.link("snap/bin/baz", tree.at("usr/lib/snapd/snapd"));
  // Leads to the snap program without being an app's launcher, so it must not be treated as one.
  const auto snapItself = tree.link("bin/snap", tree.at("usr/bin/snap"));
  // Two links that point at each other: the search has to end with no result rather than circle.
  const auto loop = tree.link("loop/a", "b");
  tree.link("loop/b", "a");
  EXPECT_EQ(snapLauncherLink(launcher), launcher);
  EXPECT_EQ(snapLauncherLink(hop), launcher);
  EXPECT_EQ(snapLauncherLink(viaSnapd), viaSnapd);
  EXPECT_EQ(snapLauncherLink(snapItself), std::nullopt);
  EXPECT_EQ(snapLauncherLink(tree.at("usr/bin/snap")), std::nullopt);
  EXPECT_EQ(snapLauncherLink(loop), std::nullopt);

  // Without a manifest the app's own name; a name without an app part stays whole.
  EXPECT_EQ(snapAppBinary(tree.at("snap/bin/foo")), "foo");
  // With no manifest to read, the part after the dot is used. In the next line nothing stands
  // before the dot, so the name is kept whole.
  EXPECT_EQ(snapAppBinary(tree.at("snap/bin/pkg.tool")), "tool");
  EXPECT_EQ(snapAppBinary(tree.at("snap/bin/.tool")), ".tool");
}

TEST(ScanPaths, JoinNormaliseAndComponents) {
  EXPECT_EQ(lastComponent("/usr/bin/foo"), "foo");
  EXPECT_EQ(lastComponent("foo"), "foo");
  // A trailing slash leaves an empty last component, so callers have to expect an empty name.
  EXPECT_EQ(lastComponent("/usr/bin/"), "");
  EXPECT_EQ(parentPath("/usr/bin/foo"), "/usr/bin");
  EXPECT_EQ(parentPath("/foo"), "/");
  // Doubled slashes at the seam are merged into one.
  EXPECT_EQ(joinPath("/usr/lib/", "/foo"), "/usr/lib/foo");
  EXPECT_EQ(joinPath("/", "foo"), "/foo");
  EXPECT_EQ(joinPath("/usr/lib", "foo", "foo"), "/usr/lib/foo/foo");
  // Has the shape of a relative launcher link joined to its folder, ../../usr/bin/snap seen from
  // /snap/bin.
  EXPECT_EQ(normalizePath("/snap/bin/../../usr/./bin/snap"), "/usr/bin/snap");
  // Going up from the root stays at the root.
  EXPECT_EQ(normalizePath("/../x"), "/x");
  EXPECT_EQ(firstWord("bin/foo --x"), "bin/foo");
  // The word ends at the first blank, so a leading blank gives an empty word; trimming is left to
  // the caller.
  EXPECT_EQ(firstWord(" bin/foo"), "");
  EXPECT_EQ(lowerCased("FireFox"), "firefox");
  // Lower-casing also covers letters beyond ASCII.
  EXPECT_EQ(lowerCased("Калькулятор"), "калькулятор");
}

}  // namespace
}  // namespace qv
