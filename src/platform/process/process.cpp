/*
 * Starts child processes through GSubprocess and turns their exit, input and output into futures
 * and line streams. run() and ChildProcess::spawn() both fill a Launch and pass it to launch(),
 * which finds the program, wires the three standard streams and spawns. waitExit(), feedStdin()
 * and the pipe readers then work side by side, since a child blocked on a full or empty pipe would
 * not get to its end. run() gathers the output in memory under two time limits; a ChildProcess
 * leaves the child running and hands out its state, and stop() goes from a signal to SIGKILL.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <gio/gio.h>

#include "platform/async/cancel_token.h"
#include "platform/async/gio_bridge.h"
#include "platform/async/gobject_ref.h"
#include "platform/async/timer.h"
#include "platform/async/when_all.h"
#include "platform/text/text.h"

extern char** environ;

namespace qv::process {

using async::Future;
using async::GObjectRef;
namespace fs = std::filesystem;

namespace {

enum class Channel { devNull, pipe, discard, file, inherit };

// Borrows its pointers from the caller's options, which must live until launch() returns.
// environment and workingDirectory must be set, as launch() dereferences both; outFile and errFile
// are read just for Channel::file.
struct Launch {
  std::string program;
  std::vector<std::string> args;
  const std::optional<Environment>* environment = nullptr;
  const std::optional<fs::path>* workingDirectory = nullptr;
  bool stdinPipe = false;
  Channel out = Channel::discard, err = Channel::discard;
  const OutputTarget* outFile = nullptr;
  const OutputTarget* errFile = nullptr;
};

// Writing to the stdin pipe of a child that has gone raises SIGPIPE, whose default action would
// end this process; ignored, the write fails with an error that feedStdin() can report. A handler
// the program installed itself is left in place.
void ignoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGPIPE, SIG_IGN);
    }
  });
}

// GLib calls this between fork and exec, where just async-signal-safe functions may be used.
void childSetup(gpointer) {
  // Runs in the child before exec: an ignored signal would otherwise be inherited.
  ::signal(SIGPIPE, SIG_DFL);
}

bool isExecutableFile(const fs::path& path, int& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = errno;
    return false;
  }
  // A directory can pass the X_OK test below, so it is turned away here first.
  if (!S_ISREG(st.st_mode)) {
    error = EACCES;
    return false;
  }
  if (::access(path.c_str(), X_OK) != 0) {
    error = errno;
    return false;
  }
  return true;
}

// The path the program is executed from. A bare name is looked up in the PATH of the
// environment the child gets, the way execvp does.
std::string resolveProgram(const std::string& program, const std::optional<Environment>& environment) {
  if (program.empty()) throw ProgramNotFound(program, "empty program name");
  if (program.find('/') != std::string::npos) {
    int error = 0;
    if (isExecutableFile(program, error)) return program;
    if (error == ENOENT || error == ENOTDIR) throw ProgramNotFound(program, std::strerror(error));
    throw ProgramNotExecutable(program, error, std::strerror(error));
  }
  std::string path;
  if (environment) {
    // A given environment without PATH gets the fixed list, not this process's own PATH.
    const auto it = environment->find("PATH");
    path = it == environment->end() ? "/usr/local/bin:/usr/bin:/bin" : it->second;
  } else {
    const char* p = std::getenv("PATH");
    path = p ? p : "/usr/local/bin:/usr/bin:/bin";
  }
  // Remembers a match that could not be executed while the search goes on. A denied
  // /usr/local/bin/x followed by a good /usr/bin/x gives the second; with no good one, the caller
  // gets ProgramNotExecutable rather than ProgramNotFound.
  std::optional<int> denied;
  for (const auto dir : text::split(path, ':')) {
    // An empty entry, as in "/bin::/usr/bin", does not stand for the current directory here.
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(std::string(dir)) / program;
    int error = 0;
    if (isExecutableFile(candidate, error)) return candidate.string();
    if (error != ENOENT && error != ENOTDIR) denied = error;
  }
  if (denied) throw ProgramNotExecutable(program, *denied, "found on the PATH but not executable");
  throw ProgramNotFound(program, "not found on the PATH");
}

int openOutputFile(const OutputTarget& target) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_CLOEXEC
  // keeps the descriptor from leaking into other children. Without append, existing content is cut
  // to zero length.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (target.append ? O_APPEND : O_TRUNC);
  const int fd = ::open(target.path.c_str(), flags, 0666);
  if (fd < 0) {
    throw SpawnError(target.path.string(), errno, fmt::format("cannot open output file: {}", std::strerror(errno)));
  }
  return fd;
}

// Takes ownership of error: the message is copied first and the GError freed before the throw,
// because nothing after a throw runs. Codes count just within G_SPAWN_ERROR; an error of another
// domain becomes a SpawnError with EIO.
[[noreturn]] void throwSpawnFailure(const std::string& program, GError* error) {
  const std::string message = error->message ? error->message : "spawn failed";
  int code = EIO;
  bool notFound = false, notExecutable = false;
  if (error->domain == G_SPAWN_ERROR) {
    switch (error->code) {
      case G_SPAWN_ERROR_NOENT: notFound = true; code = ENOENT; break;
      case G_SPAWN_ERROR_ACCES: notExecutable = true; code = EACCES; break;
      case G_SPAWN_ERROR_PERM: notExecutable = true; code = EPERM; break;
      case G_SPAWN_ERROR_NOEXEC: notExecutable = true; code = ENOEXEC; break;
      case G_SPAWN_ERROR_ISDIR: notExecutable = true; code = EISDIR; break;
      case G_SPAWN_ERROR_CHDIR: code = ENOENT; break;
      case G_SPAWN_ERROR_NOMEM: code = ENOMEM; break;
      default: break;
    }
  }
  g_error_free(error);
  if (notFound) throw ProgramNotFound(program, message);
  if (notExecutable) throw ProgramNotExecutable(program, code, message);
  throw SpawnError(program, code, message);
}

GObjectRef<GSubprocess> launch(const Launch& l) {
  ignoreSigpipeOnce();
  // Comes before the output files are opened, so an unknown program throws without creating or
  // truncating them.
  const std::string resolved = resolveProgram(l.program, *l.environment);
  int flags = G_SUBPROCESS_FLAGS_NONE;
  if (l.stdinPipe) flags |= G_SUBPROCESS_FLAGS_STDIN_PIPE;
  // Channel::inherit and Channel::file set no flag here: the first leaves the child on this
  // process's own stream, the second gets a descriptor below.
  auto channelFlags = [&](Channel c, int pipeFlag, int silenceFlag) {
    if (c == Channel::pipe) flags |= pipeFlag;
    if (c == Channel::discard) flags |= silenceFlag;
  };
  channelFlags(l.out, G_SUBPROCESS_FLAGS_STDOUT_PIPE, G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
  channelFlags(l.err, G_SUBPROCESS_FLAGS_STDERR_PIPE, G_SUBPROCESS_FLAGS_STDERR_SILENCE);
  auto launcher = GObjectRef<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(flags)));
  if (!l.stdinPipe) g_subprocess_launcher_set_stdin_file_path(launcher.get(), "/dev/null");
  if (l.out == Channel::file) g_subprocess_launcher_take_stdout_fd(launcher.get(), openOutputFile(*l.outFile));
  if (l.err == Channel::file) g_subprocess_launcher_take_stderr_fd(launcher.get(), openOutputFile(*l.errFile));
  if (*l.environment) {
    std::vector<std::string> entries;
    for (const auto& [k, v] : **l.environment) entries.push_back(k + "=" + v);
    // The pointers are taken after entries has its final size, since growth would move the
    // strings; argvStore below follows the same rule.
    std::vector<gchar*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    g_subprocess_launcher_set_environ(launcher.get(), envp.data());
  }
  if (*l.workingDirectory) g_subprocess_launcher_set_cwd(launcher.get(), (*l.workingDirectory)->c_str());
  g_subprocess_launcher_set_child_setup(launcher.get(), childSetup, nullptr, nullptr);

  std::vector<std::string> argvStore;
  // The child sees the resolved path as argv[0], so "ls" may arrive as "/usr/bin/ls".
  argvStore.push_back(resolved);
  argvStore.insert(argvStore.end(), l.args.begin(), l.args.end());
  std::vector<const gchar*> argv;
  for (const auto& a : argvStore) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* proc = g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error);
  if (!proc) throwSpawnFailure(l.program, error);
  return GObjectRef<GSubprocess>::adopt(proc);
}

// GLib allows these queries just after a finished wait. At most one of exitCode and signal is set
// here.
ExitStatus statusOf(GSubprocess* proc) {
  ExitStatus status;
  if (g_subprocess_get_if_exited(proc)) {
    status.exitCode = g_subprocess_get_exit_status(proc);
  } else if (g_subprocess_get_if_signaled(proc)) {
    status.signal = g_subprocess_get_term_sig(proc);
  }
  return status;
}

// The coroutine's own reference keeps the process object alive for the raw pointer in the
// callbacks.
Future<ExitStatus> waitExit(GObjectRef<GSubprocess> proc) {
  GSubprocess* p = proc.get();
  auto waiting = async::gioCall(
      [p](GCancellable* c, GAsyncReadyCallback cb, gpointer data) { g_subprocess_wait_async(p, c, cb, data); },
      [](GObject* source, GAsyncResult* result, GError** error) {
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, error);
      });
  co_await waiting;
  co_return statusOf(p);
}

// Completes with up to 65536 bytes as soon as some are there; an empty string means the end of the
// stream. It holds a raw pointer, so the caller must keep the stream alive until the future is
// done.
Future<std::string> readChunk(GInputStream* in, const async::CancelToken& token) {
  return async::gioCall(
      [in](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        g_input_stream_read_bytes_async(in, 65536, G_PRIORITY_DEFAULT, c, cb, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) -> std::string {
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error);
        if (!bytes) return {};
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string chunk(data ? data : "", size);
        g_bytes_unref(bytes);
        return chunk;
      },
      token);
}

// Reads the pipe to its end (or until the token is cancelled) into `sink`; never fails.
Future<void> drainInto(GObjectRef<GInputStream> in, std::shared_ptr<std::string> sink, async::CancelToken token) {
  for (;;) {
    auto reading = readChunk(in.get(), token);
    std::string chunk;
    try {
      chunk = co_await reading;
    } catch (const std::exception&) {
      co_return;
    }
    if (chunk.empty()) co_return;
    // Appended chunk by chunk, so run() has what arrived even when the end of the pipe does not
    // come in time.
    sink->append(chunk);
  }
}

// Drops a single trailing CR, so CRLF and LF output give the same lines. Decoding happens on whole
// lines, so a multi-byte character split across two reads is put together first.
void emitLine(const async::StreamController<std::string>& out, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  out.add(text::decodeUtf8Lossy(line));
}

// Cuts the byte stream into lines, whatever the chunk borders. Chunks "ab\ncd" and "e\n" emit
// "ab", keep "cd" in pending, then emit "cde".
Future<void> pumpLines(GObjectRef<GInputStream> in, async::StreamController<std::string> out) {
  std::string pending;
  for (;;) {
    auto reading = readChunk(in.get(), {});
    std::string chunk;
    try {
      chunk = co_await reading;
    } catch (const std::exception&) {
      break;
    }
    if (chunk.empty()) break;
    pending.append(chunk);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      emitLine(out, std::string_view(pending).substr(start, nl - start));
    }
    pending.erase(0, start);
  }
  // A last line without a newline still goes out; output that ends in a newline adds no empty
  // line.
  if (!pending.empty()) emitLine(out, pending);
  out.close();
}

// data lives in the coroutine frame because the write reads from it until it finishes. The result
// is the first failure of write or close, so a close error does not hide the write error.
Future<void> feedStdin(GObjectRef<GOutputStream> out, std::string data) {
  GOutputStream* stream = out.get();
  const char* bytes = data.data();
  const gsize size = data.size();
  // Kept for later because co_await is not allowed inside a catch block.
  std::exception_ptr failure;
  auto writing = async::gioCall(
      [stream, bytes, size](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        g_output_stream_write_all_async(stream, bytes, size, G_PRIORITY_DEFAULT, c, cb, d);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        gsize written = 0;
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, &written, error);
      });
  try {
    co_await writing;
  } catch (...) {
    failure = std::current_exception();
  }
  // Closing is what tells the child its input is complete; it happens after a failed write too.
  auto closing = async::gioCall(
      [stream](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        g_output_stream_close_async(stream, G_PRIORITY_DEFAULT, c, cb, d);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        g_output_stream_close_finish(G_OUTPUT_STREAM(source), result, error);
      });
  try {
    co_await closing;
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

GObjectRef<GInputStream> pipeOf(GInputStream* stream) { return GObjectRef<GInputStream>::retain(stream); }

}  // namespace

Environment currentEnvironment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // The first '=' splits the entry: "A=b=c" gives "A" and "b=c".
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

std::size_t ExitStatus::hash() const { return qv::hashFields<ExitStatus>(exitCode, signal); }

std::string ExitStatus::toString() const {
  return qv::DataString("ExitStatus").field("exitCode", exitCode).field("signal", signal).str();
}

std::size_t RunOutcome::hash() const {
  return qv::hashFields<RunOutcome>(exitCode, signal, timedOut, stdoutBytes, stderrBytes, stdoutText, stderrText);
}

std::string RunOutcome::toString() const {
  return qv::DataString("RunOutcome")
      .field("exitCode", exitCode)
      .field("signal", signal)
      .field("timedOut", timedOut)
      .field("stdoutBytes", stdoutBytes)
      .field("stderrBytes", stderrBytes)
      .field("stdoutText", stdoutText)
      .field("stderrText", stderrText)
      .str();
}

// options is held by value in the coroutine frame, so the pointers in Launch stay good. With a
// timeLimit of 5 s and a drainLimit of 1 s, a child that hangs and leaves a descendant on the
// pipes ends the run after about 6 s.
Future<RunOutcome> run(std::string program, std::vector<std::string> args, RunOptions options) {
  Launch l;
  l.program = program;
  l.args = std::move(args);
  l.environment = &options.environment;
  l.workingDirectory = &options.workingDirectory;
  l.stdinPipe = options.stdinData.has_value();
  l.out = Channel::pipe;
  l.err = Channel::pipe;
  GObjectRef<GSubprocess> proc = launch(l);

  async::CancelToken readToken;
  auto outBytes = std::make_shared<std::string>();
  auto errBytes = std::make_shared<std::string>();
  std::vector<Future<void>> reads;
  // Both pipes are read while the child runs; waiting for the exit first would hang on a child
  // that fills a pipe and blocks.
  reads.push_back(drainInto(pipeOf(g_subprocess_get_stdout_pipe(proc.get())), outBytes, readToken));
  reads.push_back(drainInto(pipeOf(g_subprocess_get_stderr_pipe(proc.get())), errBytes, readToken));
  if (options.stdinData) {
    auto feeding = feedStdin(GObjectRef<GOutputStream>::retain(g_subprocess_get_stdin_pipe(proc.get())),
                             std::move(*options.stdinData));
    // A program that exits without reading its input is not a failure of the run.
    feeding.onComplete([](const Future<void>& done) { (void)done.error(); });
  }

  // Kept apart from limited, so that the same wait can be awaited again after the time limit.
  auto exit = waitExit(proc);
  auto limited = async::timeout(exit, options.timeLimit);
  RunOutcome outcome;
  ExitStatus status;
  try {
    status = co_await limited;
  } catch (const async::TimeoutError&) {
    outcome.timedOut = true;
    g_subprocess_force_exit(proc.get());
  }
  if (outcome.timedOut) status = co_await exit;  // SIGKILL cannot be caught: the reap follows

  auto allRead = async::whenAll(std::move(reads));
  auto drained = async::timeout(allRead, options.drainLimit);
  try {
    co_await drained;
  } catch (const async::TimeoutError&) {
    // A descendant still holds the pipes open; what arrived so far is the output.
  }
  // Ends reads that are still waiting; without it they would go on for as long as the descendant
  // holds the pipes.
  readToken.cancel("drain limit reached");

  outcome.exitCode = status.exitCode;
  outcome.signal = status.signal;
  outcome.stdoutBytes = *outBytes;
  outcome.stderrBytes = *errBytes;
  outcome.stdoutText = text::decodeUtf8Lossy(outcome.stdoutBytes);
  outcome.stderrText = text::decodeUtf8Lossy(outcome.stderrBytes);
  co_return outcome;
}

// Shared with stopChild(), which can outlive the ChildProcess. A line controller exists just when
// its stream was spawned as lines.
struct ChildProcess::State {
  GObjectRef<GSubprocess> proc;
  std::int64_t pid = 0;
  Future<ExitStatus> exited;
  Future<void> stdinWritten;
  std::optional<async::StreamController<std::string>> outLines, errLines;
};

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::~ChildProcess() = default;

std::shared_ptr<ChildProcess> ChildProcess::spawn(std::string program, std::vector<std::string> args,
                                                  SpawnOptions options) {
  auto channelOf = [](const OutputTarget& t) {
    switch (t.kind) {
      case OutputTarget::Kind::discard: return Channel::discard;
      case OutputTarget::Kind::lines: return Channel::pipe;
      case OutputTarget::Kind::file: return Channel::file;
      case OutputTarget::Kind::inherit: return Channel::inherit;
    }
    return Channel::discard;
  };
  Launch l;
  l.program = std::move(program);
  l.args = std::move(args);
  l.environment = &options.environment;
  l.workingDirectory = &options.workingDirectory;
  l.stdinPipe = options.stdinData.has_value();
  l.out = channelOf(options.stdoutTo);
  l.err = channelOf(options.stderrTo);
  l.outFile = &options.stdoutTo;
  l.errFile = &options.stderrTo;

  auto state = std::make_shared<State>();
  state->proc = launch(l);
  // Null once the child has been reaped, so the pid is read now and kept; 0 stands for unknown.
  const char* id = g_subprocess_get_identifier(state->proc.get());
  state->pid = id ? std::strtoll(id, nullptr, 10) : 0;
  state->exited = waitExit(state->proc);
  if (options.stdinData) {
    state->stdinWritten = feedStdin(GObjectRef<GOutputStream>::retain(g_subprocess_get_stdin_pipe(state->proc.get())),
                                    std::move(*options.stdinData));
    // Observed here so that a child that never reads does not count as an unhandled failure;
    // stdinWritten() still reports it to whoever asks.
    state->stdinWritten.onComplete([](const Future<void>& done) { (void)done.error(); });
  } else {
    state->stdinWritten = async::makeReady();
  }
  if (l.out == Channel::pipe) {
    state->outLines.emplace();
    // The pump is detached and holds its own references, so lines are read even when the caller
    // has not asked for the stream, and the child does not block on a full pipe.
    pumpLines(pipeOf(g_subprocess_get_stdout_pipe(state->proc.get())), *state->outLines).detach();
  }
  if (l.err == Channel::pipe) {
    state->errLines.emplace();
    pumpLines(pipeOf(g_subprocess_get_stderr_pipe(state->proc.get())), *state->errLines).detach();
  }
  return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

std::int64_t ChildProcess::pid() const { return state_->pid; }
Future<ExitStatus> ChildProcess::exited() const { return state_->exited; }
bool ChildProcess::hasExited() const { return state_->exited.isReady(); }
Future<void> ChildProcess::stdinWritten() const { return state_->stdinWritten; }

async::Stream<std::string> ChildProcess::stdoutLines() const {
  if (!state_->outLines) throw std::logic_error("stdout was not spawned as lines");
  return state_->outLines->stream();
}

async::Stream<std::string> ChildProcess::stderrLines() const {
  if (!state_->errLines) throw std::logic_error("stderr was not spawned as lines");
  return state_->errLines->stream();
}

void ChildProcess::sendSignal(int signal) {
  // GSubprocess knows when the child was reaped, so a recycled pid is never signalled.
  if (!hasExited()) g_subprocess_send_signal(state_->proc.get(), signal);
}

namespace {
// The timeout ends just the limited wait; state->exited goes on and gives the status after
// SIGKILL. state is held by value, so the sequence finishes even when the ChildProcess is dropped.
Future<ExitStatus> stopChild(std::shared_ptr<ChildProcess::State> state, async::Duration grace) {
  auto limited = async::timeout(state->exited, grace);
  bool killed = false;
  try {
    co_return co_await limited;
  } catch (const async::TimeoutError&) {
    killed = true;
  }
  if (killed) g_subprocess_force_exit(state->proc.get());
  co_return co_await state->exited;
}
}  // namespace

// A child that has exited gets no signal and its stored status comes back at once. Otherwise the
// child has grace to end by itself before it is killed.
Future<ExitStatus> ChildProcess::stop(int signal, async::Duration grace) {
  if (hasExited()) return state_->exited;
  sendSignal(signal);
  return stopChild(state_, grace);
}

}  // namespace qv::process
