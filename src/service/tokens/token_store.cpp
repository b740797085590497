/*
 * Keeps the session's token pair in the keyring, with two places in memory in front of it: a pair
 * whose write failed, and the pair last read or written. A read goes through these in that order
 * before it asks the keyring, and falls back to the legacy entries when the current entry is
 * missing or empty. Reads and writes run through one retry helper, deletes through a single
 * bounded attempt. A generation counter, moved on by each accepted save and each clear, stops
 * slower calls from putting an outdated pair back into the kept copy.
 */
#include "service/tokens/token_store.h"

#include <fmt/format.h>

#include <cctype>

#include "platform/async/errors.h"
#include "platform/async/timer.h"
#include "platform/json/json.h"
#include "shell/log/app_log.h"
#include "shell/settings/settings_list.h"

namespace qv {

namespace {

constexpr std::string_view kDigestDetail = "value is the stored digest form of a token, not a token";

// Calls the step afresh for each attempt, since a finished future cannot be run again. The worst
// case is two silent attempts and the pause: 4 s + 150 ms + 4 s = 8.15 s before the failure is
// raised.
template <class T>
async::Future<T> retried(std::string label, std::function<async::Future<T>()> step) {
  std::exception_ptr failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The pause sits at the head of the second round because a coroutine may not await inside a
    // catch handler.
    if (attempt > 0) {
      auto pause = async::delay(kTokenStorageRetryDelay);
      co_await pause;
    }
    try {
      // The step is called inside the try, so one that throws before it returns a future counts as
      // a failed attempt too.
      auto bounded = async::timeout(step(), kTokenStorageStepLimit);
      if constexpr (std::is_void_v<T>) {
        co_await bounded;
        co_return;
      } else {
        co_return co_await bounded;
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  appLogWrite("auth",
              fmt::format("secure-storage {} failed twice ({}) — surfacing as unavailable, NOT as logged-out. On Linux "
                          "this usually means the login keyring is locked; unlock it to persist sessions.",
                          label, async::errorMessage(failure)),
              AppLogLevel::debug);
  throw TokenStorageUnavailable(label, failure);
}

// One delete, bounded, without a retry; a failure is swallowed by the caller.
async::Future<bool> deleteOnce(std::shared_ptr<SecureStorage> storage, std::string_view key) {
  try {
    auto removing = async::timeout(storage->remove(std::string(key), kTokenStorageStepLimit), kTokenStorageStepLimit);
    co_await removing;
    co_return true;
  } catch (...) {
    co_return false;
  }
}

std::optional<TokenPair> decodePair(std::string_view stored) {
  auto value = json::tryParse(stored);
  if (!value || !value->is_object()) return std::nullopt;
  const auto access = value->find("access");
  const auto refresh = value->find("refresh");
  // Both types are checked before the conversion below, which would throw on a number or null
  // instead of reading as no pair.
  if (access == value->end() || refresh == value->end() || !access->is_string() || !refresh->is_string()) {
    return std::nullopt;
  }
  return TokenPair{access->get<std::string>(), refresh->get<std::string>()};
}

std::string encodePair(const TokenPair& pair) {
  // The ordered object keeps insertion order, so the text is {"access":"a","refresh":"r"} with
  // access first.
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["access"] = pair.accessToken;
  value["refresh"] = pair.refreshToken;
  return json::compact(value);
}

std::string causeText(const std::exception_ptr& cause) { return async::errorMessage(cause, "unknown failure"); }

}  // namespace

std::size_t TokenPair::hash() const { return hashFields<TokenPair>(accessToken, refreshToken); }

std::string TokenPair::toString() const {
  return DataString("TokenPair").field("accessToken", "***").field("refreshToken", "***").str();
}

// The operation and cause are copied, not moved, into the delegated call: the order in which
// arguments are evaluated is unspecified, and a move could empty them before the text is
// formatted.
TokenStorageUnavailable::TokenStorageUnavailable(std::string operation, std::exception_ptr cause)
    : TokenStorageUnavailable(fmt::format("TokenStorageUnavailable({}): {}", operation, causeText(cause)), operation,
                              cause) {}

TokenStorageUnavailable::TokenStorageUnavailable(std::string text, std::string operation, std::exception_ptr cause)
    : std::runtime_error(std::move(text)), operation_(std::move(operation)), cause_(std::move(cause)) {}

TokenStorageRejected::TokenStorageRejected(std::string operation, std::string detail)
    : TokenStorageUnavailable(fmt::format("TokenStorageRejected({}): {}", operation, detail), operation,
                              std::make_exception_ptr(std::invalid_argument(detail))),
      detail_(std::move(detail)) {}

bool looksLikeStoredTokenDigest(std::string_view value) {
  if (value.size() != 64) return false;
  for (char c : value) {
    // The cast matters for bytes above 127: passing a negative char to isxdigit is undefined.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

async::Future<std::optional<std::string>> withStorageRetry(std::string label,
                                                           std::function<async::Future<std::optional<std::string>>()> step) {
  return retried<std::optional<std::string>>(std::move(label), std::move(step));
}

async::Future<void> withStorageRetry(std::string label, std::function<async::Future<void>()> step) {
  return retried<void>(std::move(label), std::move(step));
}

TokenStore::TokenStore(std::shared_ptr<SecureStorage> storage, PersistedReport report)
    : storage_(std::move(storage)),
      report_(std::move(report)),
      memory_(std::make_shared<std::optional<TokenPair>>()),
      known_(std::make_shared<Known>()) {}

async::Future<std::optional<TokenPair>> TokenStore::readTokens() {
  // A pair in memory comes first because its write failed: the keyring may still hold the older
  // pair.
  if (*memory_) co_return *memory_;
  if (known_->pair) co_return known_->pair;
  auto known = known_;
  // Noted before the first await. If a read starts at generation 0 and a save moves it to 1
  // meanwhile, the read still returns what it found, but leaves the kept pair alone.
  const std::uint64_t generation = known->generation;
  const auto keep = [known, generation](std::optional<TokenPair> pair) {
    if (pair && known->generation == generation) known->pair = pair;
    return pair;
  };
  auto storage = storage_;
  auto readKey = [storage](std::string_view key) {
    return withStorageRetry("read", [storage, key = std::string(key)] { return storage->read(key, kTokenStorageStepLimit); });
  };
  auto readingPair = readKey(settings::authTokens.key);
  const std::optional<std::string> stored = co_await readingPair;
  // An entry with text in it is final: if damaged, it reads as no pair and the legacy entries are
  // not tried. None is not kept, so the next read asks again.
  if (stored && !stored->empty()) co_return keep(decodePair(*stored));

  auto readingAccess = readKey(settings::legacyAccessToken.key);
  const std::optional<std::string> access = co_await readingAccess;
  auto readingRefresh = readKey(settings::legacyRefreshToken.key);
  const std::optional<std::string> refresh = co_await readingRefresh;
  if (!access || !refresh) co_return std::nullopt;
  TokenPair pair{*access, *refresh};
  auto migrating = migrateLegacyTokens(pair);
  co_await migrating;
  // The migration's save already keeps the pair when it reached the keyring.
  co_return pair;
}

async::Future<void> TokenStore::saveTokens(TokenPair pair) {
  // Refused before any state changes, so the kept pair, the generation and the report stay as they
  // were.
  if (looksLikeStoredTokenDigest(pair.refreshToken) || looksLikeStoredTokenDigest(pair.accessToken)) {
    throw TokenStorageRejected("write", std::string(kDigestDetail));
  }
  auto storage = storage_;
  auto memory = memory_;
  auto report = report_;
  auto known = known_;
  // Dropped before the write starts, so that neither a read during the write nor one already under
  // way can leave the replaced pair as the known one.
  known->pair.reset();
  const std::uint64_t generation = ++known->generation;
  const std::string encoded = encodePair(pair);
  try {
    auto writing = withStorageRetry(
        "write", [storage, encoded] { return storage->write(std::string(settings::authTokens.key), encoded, kTokenStorageStepLimit); });
    co_await writing;
  } catch (const TokenStorageUnavailable&) {
    *memory = pair;
    // The report may be an empty function, and calling one would throw.
    if (report) report(false);
    throw;
  }
  memory->reset();
  // Kept only if no other save or clear has begun since this write started.
  if (known->generation == generation) known->pair = std::move(pair);
  if (report) report(true);
}

async::Future<void> TokenStore::clearTokens() {
  memory_->reset();
  known_->pair.reset();
  // Keeps a read still waiting on the keyring from restoring the cleared pair to the kept copy.
  ++known_->generation;
  // Each entry is tried whatever happened to the one before: a failed delete must not leave a
  // legacy pair behind for the next read to bring back.
  for (std::string_view key : {settings::authTokens.key, settings::legacyAccessToken.key, settings::legacyRefreshToken.key}) {
    // The result is ignored on purpose. The deletes run one after another, so a silent keyring
    // holds a clear for up to about 12 s.
    auto deleting = deleteOnce(storage_, key);
    co_await deleting;
  }
}

async::Future<void> TokenStore::migrateLegacyTokens(TokenPair pair) {
  try {
    auto saving = saveTokens(std::move(pair));
    co_await saving;
  } catch (...) {
    co_return;  // the pair is in memory and the flag raised, as after any failed save
  }
  auto storage = storage_;
  auto deletingAccess = deleteOnce(storage, settings::legacyAccessToken.key);
  // The legacy entries go only after the save succeeded. Should just the second delete fail, the
  // lone refresh entry left behind counts as no pair.
  if (!co_await deletingAccess) co_return;
  auto deletingRefresh = deleteOnce(storage, settings::legacyRefreshToken.key);
  co_await deletingRefresh;
}

void setSessionPersistedFlag(state::ProviderContainer& container, bool persisted) {
  container.read(sessionNotPersistedProvider.notifier())->set(!persisted);
}

const state::NotifierProvider<SessionNotPersistedNotifier> sessionNotPersistedProvider =
    state::notifierProvider<SessionNotPersistedNotifier>();

const state::Provider<std::shared_ptr<TokenStore>> tokenStoreProvider = state::provider([](state::Ref& ref) {
  // The callback holds a plain pointer, and a running save holds a copy of the callback, so the
  // container must outlive any save that may still report.
  auto* container = &ref.container();
  return std::make_shared<TokenStore>(ref.read(secureStorageProvider),
                                      [container](bool persisted) { setSessionPersistedFlag(*container, persisted); });
});

}  // namespace qv
