/*
 * Turns the error of a failed program start into an error code and a log text. A permission
 * refusal is judged first, and the group gate then chooses between two answers for it; every other
 * error goes through a switch on the errno. The overload for SpawnError unpacks the error and
 * delegates, so both entry points give the same result. Each text begins with the same prefix and
 * the system's own message.
 */
#include "core/runner/explain/exec_failure.h"

#include <fmt/format.h>

#include <cerrno>

#include "platform/text/text.h"

namespace qv {

std::size_t CoreStartFailure::hash() const { return hashFields<CoreStartFailure>(code, text); }

std::string CoreStartFailure::toString() const {
  return DataString("CoreStartFailure").field("code", code).field("text", text).str();
}

namespace {

// The system refused to execute the file (errno 13, or no errno and a message saying so), as
// opposed to not finding it or not being able to run it; the process runner judges a start
// error the same way.
bool refusedToExecute(int errorNumber, const std::string& message) {
  if (errorNumber == EACCES) return true;
  // The message counts only when there is no errno. A known errno other than EACCES, such as
  // EPERM, is left to the switch whatever its text says.
  return errorNumber == 0 && text::containsIgnoreAsciiCase(message, "permission denied");
}

}  // namespace

CoreStartFailure classifyExecFailure(int errorNumber, const std::string& message, const std::filesystem::path& corePath,
                                     const CoreGroupGate& isBlockedByCoreGroup) {
  const std::string path = corePath.string();
  // Tested before the switch because a refusal may come with errno 0, which would otherwise end in
  // the default branch.
  if (refusedToExecute(errorNumber, message)) {
    // An empty gate counts as "not gated"; calling an empty std::function would throw
    // std::bad_function_call.
    if (isBlockedByCoreGroup && isBlockedByCoreGroup(corePath)) {
      return {VpnErrorCode::coreExecDenied,
              fmt::format(
                  "Failed to start xray: {} — the system refused to run the bundled xray (`Permission denied` on "
                  "exec). The package installs it root:quorvane 0750, so only members of the `quorvane` group may "
                  "start it — that is what keeps other local accounts from using its network capability. Add this "
                  "user to the group with `sudo usermod -aG quorvane $USER`, then log out and back in (group "
                  "membership is only read at login). `id -nG` lists the groups this session already has.",
                  message)};
    }
    // The path goes into the suggested findmnt command, so the user can run it as it stands.
    return {VpnErrorCode::coreExecRefused,
            fmt::format(
                "Failed to start xray: {} — the system refused to run the bundled xray (`Permission denied` on exec, "
                "errno 13), and it is not the package's quorvane group gate (the file is not root:quorvane 0750, or "
                "this session is already in the group). The usual causes: the app sits on a `noexec` mount (a build "
                "under /tmp, an external drive — `findmnt -T {}`), the file has no execute bit, a parent directory is "
                "not searchable, or SELinux / AppArmor denied the exec (`ausearch -m avc -ts recent`, `journalctl -k | "
                "grep -i apparmor`).",
                message, path)};
  }
  switch (errorNumber) {
    case ENOENT:
    // ENOTDIR means that a parent in the path is not a directory, so there can be no program at
    // that path either.
    case ENOTDIR:
      return {VpnErrorCode::coreMissing,
              fmt::format("Failed to start xray: {} — there is no core program at {} (a damaged install, or antivirus "
                          "removed it). Reinstall the app to restore it.",
                          message, path)};
    case ENOEXEC:
      // The file is there: calling it missing would send the user after the wrong fault.
      return {VpnErrorCode::connectFailed,
              fmt::format("Failed to start xray: {} — the file at {} is there but is not a program this machine can "
                          "run (`Exec format error`): it is damaged, truncated, or built for another processor "
                          "architecture. Reinstall the package built for this machine (`uname -m` names it).",
                          message, path)};
    // Kept apart from coreMissing because the file exists and the state passes by itself: waiting
    // helps, reinstalling is not called for.
    case ETXTBSY:
      return {VpnErrorCode::connectFailed,
              fmt::format("Failed to start xray: {} — the file at {} is still open for writing (`Text file busy`), "
                          "usually because a package upgrade is replacing it right now. Wait for the upgrade to "
                          "finish and connect again.",
                          message, path)};
    // Also takes errno 0 with a message that does not speak of a refusal. The number is put into
    // the text because no branch explains it; EPERM, for example, reads "(errno 1)".
    default:
      return {VpnErrorCode::connectFailed,
              fmt::format("Failed to start xray: {} — the core program at {} exists but the system could not start it "
                          "(errno {}).",
                          message, path, errorNumber)};
  }
}

CoreStartFailure classifyExecFailure(const process::SpawnError& error, const std::filesystem::path& corePath,
                                     const CoreGroupGate& isBlockedByCoreGroup) {
  return classifyExecFailure(error.errorNumber(), error.what(), corePath, isBlockedByCoreGroup);
}

}  // namespace qv
