/*
 * Checks how failure output, TUN verdicts, start-up stages and exec errors become codes and texts.
 * Most tests walk a table of cases and name the current row with SCOPED_TRACE, so a failure points
 * at its input. The failure-code test feeds the same lines to detectTunFault and coreFailureCode,
 * which covers the two working together. Expected texts are mostly spelled out in full, so a
 * change of wording has to be made here too. The log test first resets the application log, which
 * is state shared within the process.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/runner/explain/core_failure.h"
#include "core/runner/explain/core_failure_phrases.h"
#include "core/runner/explain/core_log_paths.h"
#include "core/runner/explain/exec_failure.h"
#include "shell/log/app_log.h"

namespace qv {
namespace {

using Lines = std::vector<std::string>;

// The cases come in near-identical pairs that differ in one input, which shows which rule made the
// decision.
TEST(CoreFailureCode, FirstFittingRuleDecides) {
  using S = CoreStartupStage;
  struct Case {
    const char* what;
    Lines lines;
    bool isTun;
    // Empty stands for a core that exited on its own; a value means its API never answered.
    std::optional<S> stage;
    VpnErrorCode code;
  };
  // With nothing better to go by, an API wait ends in coreNoResponse and an exit in coreExited.
  // The TUN flag matters for "operation not permitted", which is tunNoCapability with TUN and only
  // the fallback without it. A busy TUN device gives tunBringUp even when the flag is off, because
  // the verdict already names the fault. "permission denied" has a row in the phrase table but no
  // code of its own here, so the exit fallback is expected.
  const std::vector<Case> cases = {
      {"port taken before the API answered", {"x", "listen tcp 127.0.0.1:10808: bind: address already in use"}, false,
       S::loading, VpnErrorCode::portInUse},
      {"windows port text in Russian", {"Обычно разрешается только одно использование адреса сокета"}, true, S::loading,
       VpnErrorCode::portInUse},
      {"config rejected in any case", {"Failed To PARSE json"}, true, std::nullopt, VpnErrorCode::configRejected},
      {"decode config", {"infra/conf: failed to decode config"}, false, S::silent, VpnErrorCode::configRejected},
      {"not permitted, TUN", {"operation not permitted"}, true, S::loading, VpnErrorCode::tunNoCapability},
      {"not permitted, proxy, API wait", {"operation not permitted"}, false, S::loading, VpnErrorCode::coreNoResponse},
      {"not permitted, proxy, exit", {"operation not permitted"}, false, std::nullopt, VpnErrorCode::coreExited},
      {"access denied, TUN", {"Access is denied."}, true, std::nullopt, VpnErrorCode::tunAccessDenied},
      {"access denied by code, TUN", {"winapi error #5"}, true, std::nullopt, VpnErrorCode::tunAccessDenied},
      {"longer code is not code 5", {"winapi error #55"}, true, std::nullopt, VpnErrorCode::coreExited},
      {"wintun, TUN", {"wintun: open failed"}, true, S::loading, VpnErrorCode::tunBringUp},
      {"wintun, proxy", {"wintun: open failed"}, false, S::loading, VpnErrorCode::coreNoResponse},
      {"geosite missing", {"failed to open geosite.dat"}, true, S::loading, VpnErrorCode::coreMissing},
      {"permission denied falls through", {"open /x: permission denied"}, true, std::nullopt, VpnErrorCode::coreExited},
      {"nothing, TUN bring-up stage", {}, true, S::tunBringUp, VpnErrorCode::tunBringUp},
      {"nothing, bring-up stage without TUN", {}, false, S::tunBringUp, VpnErrorCode::coreNoResponse},
      {"nothing, silent", {}, true, S::silent, VpnErrorCode::coreNoResponse},
      {"first line wins over later rows", {"address already in use", "failed to parse"}, false, S::loading,
       VpnErrorCode::portInUse},
      {"earlier row wins within one line", {"failed to parse: address already in use"}, false, S::loading,
       VpnErrorCode::portInUse},
      {"tun busy detected", {"failed to start proxy: device or resource busy quorvane-tun"}, false, S::loading,
       VpnErrorCode::tunBringUp},
      {"driver failure", {"Problem code: 31"}, true, S::tunBringUp, VpnErrorCode::tunDriverFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The verdict is computed from the case's own lines, so a change in the TUN detectors can fail
    // this test as well.
    EXPECT_EQ(coreFailureCode(c.lines, detectTunFault(c.lines), c.isTun, c.stage), c.code);
  }
}

TEST(CoreFailureText, ApiFailureCarriesTheMostTellingDetail) {
  // No TUN fault is in this line, so the detail has to come from the phrase table.
  const Lines port = {"bind: address already in use"};
  EXPECT_EQ(apiFailureText(port, detectTunFault(port), CoreStartupStage::loading, 12),
            "xray gRPC API did not respond in 12s — a local port is already taken — another VPN client (or a previous "
            "copy of this one) is still running. Quit it and reconnect.");
  // The ready stage has no text of its own, so the sentence must end after the seconds, without a
  // dangling dash.
  EXPECT_EQ(apiFailureText({}, {}, CoreStartupStage::ready, 3), "xray gRPC API did not respond in 3s");
  // The same call with another stage: with no lines and no verdict, the stage text is the only
  // detail left.
  EXPECT_EQ(apiFailureText({}, {}, CoreStartupStage::silent, 3),
            "xray gRPC API did not respond in 3s — " + *startupStageText(CoreStartupStage::silent));
  // The tunBringUp stage changes the opening words too, not just the detail. The line matches no
  // phrase, so the stage explains the failure.
  EXPECT_TRUE(apiFailureText({"creating adapter"}, {}, CoreStartupStage::tunBringUp, 9)
                  .starts_with("xray could not bring up the TUN adapter in 9s — xray asked Windows for its TUN adapter "
                               "and never got it, and said nothing about why."));
  // One adapter takes "is" and "it"; the next check passes two and expects a joined list with
  // "are" and "them".
  EXPECT_EQ(*startupStageText(CoreStartupStage::tunBringUp, {"WireGuard"}),
            "xray asked Windows for its TUN adapter and never got it, and WireGuard is running on the same wintun "
            "driver. Quit it and reconnect — or switch to Proxy mode, which needs no TUN adapter and can share the "
            "machine with it.");
  EXPECT_NE(startupStageText(CoreStartupStage::tunBringUp, {"A", "B"})
                ->find("and A, B are running on the same wintun driver. Quit them and reconnect"),
            std::string::npos);

  // No row of the phrase table fits this line, so the explanation can only come from the verdict.
  const Lines busy = {"Failed to start proxy: device or resource busy"};
  const auto verdict = detectTunFault(busy);
  EXPECT_EQ(coreCrashText(1, busy, verdict), "xray exited unexpectedly (code 1) — " + *verdict.explanation);
  // Exit code 0 is still unexpected for a core that ended on its own, and without a detail no dash
  // follows.
  EXPECT_EQ(coreCrashText(0, {}, {}), "xray exited unexpectedly (code 0)");
  // A negative exit code is printed as it is, sign included.
  EXPECT_EQ(coreCrashLogText(-9), "process crash: xray exited unexpectedly (exitCode=-9)");
  // "T" is an arbitrary crash text that must come through unchanged: at the end of this message
  // and at the start of the next one.
  EXPECT_EQ(crashNotReportedText(ConnectionStatus::stopping, "T"),
            "not reported: the session moved on to stopping while the crashed core's output drained — T");
  EXPECT_EQ(crashOfLiveSessionText("T"),
            "T — the session had been up; stopping what is left of it and reporting the death so the session can "
            "recover");
  // With no lines and an empty verdict, the text stops after the helper's own status.
  EXPECT_EQ(coreExitedUnderHelperText("exit 3", {}, {}), "xray exited during start-up under the helper: exit 3");
}

// The table goes from no output to a started core; the furthest stage that the lines prove is
// expected.
TEST(StartupStage, ReadsHowFarTheCoreGot) {
  struct Case {
    Lines lines;
    CoreStartupStage stage;
  };
  // Blank lines count as silence, while any other unrecognised text means loading. A "started"
  // line beats an earlier "creating adapter", since the core got past the adapter. "tun up" alone
  // proves nothing, but "xray-tun up" means ready.
  const std::vector<Case> cases = {
      {{}, CoreStartupStage::silent},
      {{"", "   "}, CoreStartupStage::silent},
      {{"loading config"}, CoreStartupStage::loading},
      {{"Creating adapter quorvane-tun", "x"}, CoreStartupStage::tunBringUp},
      {{"using existing driver 0.14"}, CoreStartupStage::tunBringUp},
      {{"creating adapter", "[Warning] core: Xray 1.8.4 started"}, CoreStartupStage::ready},
      {{"tun up"}, CoreStartupStage::loading},
      {{"xray-tun up"}, CoreStartupStage::ready},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The rows carry no description, so the index is what identifies a failing one.
    SCOPED_TRACE(i);
    EXPECT_EQ(classifyStartupStage(cases[i].lines), cases[i].stage);
  }
}

TEST(TunFault, DetectorsAndVerdicts) {
  struct Case {
    const char* what;
    Lines lines;
    // In the order of the flags in each row: fault found, driver at fault, interface name held,
    // API wait ends at once.
    bool detected, driverFailed, nameTaken, definite;
    // Empty where no explanation may be given, which goes with a fault that was not detected.
    std::optional<std::string_view> explanation;
  };
  // A Windows name collision is the one detected fault that is not definite, so the API wait goes
  // on. It is recognised by text, by 0x000000B7 (183 in decimal), or by "creating adapter" and
  // "failed to start proxy" on separate lines. It also wins over a Linux fault found in an earlier
  // line. A Linux route error counts only together with "file exists": the same words with
  // "invalid argument" detect nothing.
  const std::vector<Case> cases = {
      {"nothing", {"started"}, false, false, false, false, std::nullopt},
      {"busy", {"tun: device or resource busy"}, true, false, true, true, tunFaultExplanation(LinuxTunFault::interfaceBusy)},
      {"busy quorvane-tun", {"open quorvane-tun: Device or resource busy"}, true, false, true, true,
       tunFaultExplanation(LinuxTunFault::interfaceBusy)},
      {"no device", {"Failed to start proxy: open /dev/net/tun: no such device"}, true, false, false, true,
       tunFaultExplanation(LinuxTunFault::deviceUnavailable)},
      {"address taken", {"failed to add interface address: file exists"}, true, false, true, true,
       tunFaultExplanation(LinuxTunFault::addressTaken)},
      {"route", {"x", "failed to add system route: file exists"}, true, false, true, true,
       tunFaultExplanation(LinuxTunFault::routeSetup)},
      {"route without file exists", {"failed to add system route: invalid argument"}, false, false, false, false,
       std::nullopt},
      {"driver start", {"Timed out waiting for device query"}, true, true, false, true,
       tunFaultExplanation(WintunFault::driverStart)},
      {"windows routes", {"unable to set routes"}, true, false, false, true, tunFaultExplanation(WintunFault::routeSetup)},
      {"windows collision by text", {"Cannot create a file when that file already exists."}, true, false, true, false,
       tunFaultExplanation(WintunFault::nameCollision)},
      {"windows collision by code", {"wintun adapter: 0x000000B7"}, true, false, true, false,
       tunFaultExplanation(WintunFault::nameCollision)},
      {"windows collision by two notes", {"creating adapter", "failed to start proxy"}, true, false, true, false,
       tunFaultExplanation(WintunFault::nameCollision)},
      {"windows collision beats linux", {"device or resource busy tun", "так как он уже существует"}, true, false, true,
       false, tunFaultExplanation(WintunFault::nameCollision)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto v = detectTunFault(c.lines);
    EXPECT_EQ(v.detected, c.detected);
    EXPECT_EQ(v.driverFailed, c.driverFailed);
    EXPECT_EQ(v.nameTaken, c.nameTaken);
    EXPECT_EQ(v.definite, c.definite);
    // The table holds string views and the verdict holds strings, so the expected value is
    // converted by hand, keeping an empty one empty.
    EXPECT_EQ(v.explanation, c.explanation ? std::optional<std::string>(std::string(*c.explanation)) : std::nullopt);
  }
}

// Covers the three sources of a pattern: the English text, the Russian text and the numeric form.
TEST(WindowsErrorPattern, MatchesKnownTextsBothSpellingsAndTheCodeForm) {
  struct Case {
    int code;
    const char* line;
    bool matches;
  };
  // "#100480" must not pass for 10048, which the ban on a following digit ensures. The two lines
  // for 10049 differ only in "е" and "ё". Code 42 has no known text, so "error 42" fails and only
  // the "winapi error #42" form fits. Upper-case English and a capital Cyrillic letter check that
  // case is ignored in both alphabets.
  const std::vector<Case> cases = {
      {10048, "ONLY ONE USAGE OF EACH SOCKET ADDRESS (protocol/network address/port)", true},
      {10048, "winapi error #10048", true},
      {10048, "winapi error #100480", false},
      {10049, "Требуемый адрес для своего контекста неверен", true},
      {10049, "Требуемый адрес для своего контекста неверён", true},
      {10051, "socket operation was attempted to an unreachable network.", true},
      {183, "Невозможно создать файл, так как он уже существует.", true},
      {5, "Отказано в доступе.", true},
      {5, "access was denied", false},
      {42, "winapi error #42", true},
      {42, "error 42", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(windowsErrorPattern(c.code).contains(c.line), c.matches);
  }
  // Compares addresses, not contents: the second call must return the very object built by the
  // first.
  EXPECT_EQ(&windowsErrorPattern(5), &windowsErrorPattern(5));
}

TEST(TunBringUpReport, KeepsTheTellingLinesOnce) {
  // The first and last lines are equal once trimmed, so only one of them may be kept; the empty
  // and the unrelated line are dropped.
  Lines lines = {"  Creating adapter quorvane-tun  ", "", "unrelated", "open /dev/net/tun: TUNSETIFF failed",
                 "Creating adapter quorvane-tun"};
  const auto first = tunBringUpLinesToReport(lines, {});
  EXPECT_EQ(first, (Lines{"Creating adapter quorvane-tun", "open /dev/net/tun: TUNSETIFF failed"}));
  EXPECT_EQ(tunBringUpReportText(first),
            "TUN bring-up, as the core reported it:\n  Creating adapter quorvane-tun\n  open /dev/net/tun: TUNSETIFF "
            "failed");
  // Feeding the first result back as already reported must leave nothing, which is what lets a
  // caller poll growing output without repeating itself.
  EXPECT_TRUE(tunBringUpLinesToReport(lines, {first.begin(), first.end()}).empty());

  Lines many;
  for (int i = 0; i < 20; ++i) many.push_back("driver line " + std::to_string(i));
  const auto last = tunBringUpLinesToReport(many, {});
  // An assertion that stops the test, because front() on an empty vector would be undefined.
  ASSERT_EQ(last.size(), 12u);
  EXPECT_EQ(last.front(), "driver line 8");
}

TEST(ExecFailure, EachErrnoGetsItsOwnCodeAndLinuxWording) {
  struct Case {
    int errorNumber;
    // What the group gate answers. It is also true in rows such as ENOENT and ENOEXEC, where the
    // answer must make no difference.
    bool gated;
    VpnErrorCode code;
    // A fragment typical of the expected branch, needed because several branches share the code
    // connectFailed.
    const char* needle;
  };
  // The gate splits EACCES into two codes. EPERM is not taken for a refusal of that kind and ends
  // in the general branch with its number.
  const std::vector<Case> cases = {
      {EACCES, true, VpnErrorCode::coreExecDenied, "sudo usermod -aG quorvane $USER"},
      {EACCES, false, VpnErrorCode::coreExecRefused, "findmnt -T /opt/quorvane/xray"},
      {0, false, VpnErrorCode::coreExecRefused, "it is not the package's quorvane group gate"},
      {EPERM, false, VpnErrorCode::connectFailed, "(errno 1)"},
      {ENOENT, true, VpnErrorCode::coreMissing, "there is no core program at /opt/quorvane/xray"},
      {ENOTDIR, false, VpnErrorCode::coreMissing, "Reinstall the app"},
      {ENOEXEC, true, VpnErrorCode::connectFailed, "`Exec format error`"},
      {ETXTBSY, false, VpnErrorCode::connectFailed, "`Text file busy`"},
      {ENOMEM, false, VpnErrorCode::connectFailed, "(errno 12)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errorNumber);
    int gateAsked = 0;
    // With errno 0 only the message can show a refusal, and its capital letter checks that case is
    // ignored. The other rows get a neutral message, so the number alone decides.
    const std::string message = c.errorNumber == 0 ? "boom: Permission denied" : "boom";
    const auto failure = classifyExecFailure(c.errorNumber, message, "/opt/quorvane/xray",
                                             [&](const std::filesystem::path& p) {
                                               // Counts the calls, so that the test can tell a gate
                                               // that was ignored from one that was never asked.
                                               ++gateAsked;
                                               EXPECT_EQ(p, "/opt/quorvane/xray");
                                               return c.gated;
                                             });
    EXPECT_EQ(failure.code, c.code);
    EXPECT_TRUE(failure.text.starts_with("Failed to start xray: " + message + " — ")) << failure.text;
    EXPECT_NE(failure.text.find(c.needle), std::string::npos) << failure.text;
    // The Windows file name must not appear in any of these Linux texts.
    EXPECT_EQ(failure.text.find("xray.exe"), std::string::npos);
    // The conditional applies to the whole "or": one call is expected for EACCES or errno 0, and
    // none for the other rows.
    EXPECT_EQ(gateAsked, c.errorNumber == EACCES || c.errorNumber == 0 ? 1 : 0);
  }
}

TEST(FailCoreStart, LogsTheExplanationAndGivesTheErrorStatus) {
  // Lines logged by earlier tests in this process would otherwise still be there when the snapshot
  // is taken.
  resetAppLogForTests();
  const auto status = failCoreStart(VpnErrorCode::portInUse, "xray gRPC API did not respond in 5s");
  EXPECT_EQ(status.status, ConnectionStatus::error);
  // Has to stop the test when there is no error, because the next checks dereference it.
  ASSERT_TRUE(status.error);
  EXPECT_EQ(status.error->code, VpnErrorCode::portInUse);
  // The explanation stays with the status, for the diagnostics report.
  EXPECT_EQ(status.error->detail, "xray gRPC API did not respond in 5s");
  EXPECT_FALSE(status.location.has_value());
  EXPECT_FALSE(status.connectedSince.has_value());
  const auto lines = appLogLinesSnapshot();
  // Guards back(), which must not be called on an empty log.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().level, "error");
  // The component name stands in brackets before the text, while the status detail holds the text
  // without it.
  EXPECT_EQ(lines.back().message, "[core-xray] xray gRPC API did not respond in 5s");
}

TEST(CoreLogPaths, SitBesideTheConfiguration) {
  // The core's own log moves to the "logs" directory next to "configs", while standard output
  // stays beside the configuration. In both, only ".json" is replaced and ".xray-tun" survives.
  EXPECT_EQ(coreLogPathFor("/d/configs/ab12.xray-tun.json"), "/d/logs/ab12.xray-tun.log");
  EXPECT_EQ(coreStdoutLogPath("/d/configs/ab12.xray-tun.json"), "/d/configs/ab12.xray-tun.stdout.log");
}

}  // namespace
}  // namespace qv
