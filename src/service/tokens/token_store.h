#pragma once
// The session's pair of tokens in the desktop keyring, so that a sign-in survives restarts.
// When the keyring cannot be written (on this platform usually a locked login keyring) the
// pair lives in memory for the rest of the run and the not-persisted flag says so; that is
// never a sign-out.
//
//   auto store = ref.read(tokenStoreProvider);
//   try {
//     auto saving = store->saveTokens({access, refresh});
//     co_await saving;
//   } catch (const TokenStorageUnavailable&) {
//     // kept in memory; sessionNotPersistedProvider now reads true
//   }
//
// Every keyring step is bounded by 4 s; reads and writes are tried a second time after
// 150 ms (withStorageRetry), deletes once.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/json/data_class.h"
#include "platform/state/state.h"
#include "service/secure_storage/secure_storage.h"

namespace qv {

struct TokenPair {
  std::string accessToken;
  std::string refreshToken;

  bool operator==(const TokenPair&) const = default;
  std::size_t hash() const;
  // Both tokens print hidden.
  std::string toString() const;
};

// The keyring could not be used for a step ("read" or "write"); the cause is the failure of
// the last attempt. It never means that the user is signed out.
class TokenStorageUnavailable : public std::runtime_error {
 public:
  TokenStorageUnavailable(std::string operation, std::exception_ptr cause);
  const std::string& operation() const { return operation_; }
  const std::exception_ptr& cause() const { return cause_; }

 protected:
  TokenStorageUnavailable(std::string text, std::string operation, std::exception_ptr cause);

 private:
  std::string operation_;
  std::exception_ptr cause_;
};

// A value that is not a token was offered for storage; nothing was written.
class TokenStorageRejected : public TokenStorageUnavailable {
 public:
  TokenStorageRejected(std::string operation, std::string detail);
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

inline constexpr auto kTokenStorageStepLimit = std::chrono::seconds(4);
inline constexpr auto kTokenStorageRetryDelay = std::chrono::milliseconds(150);

// Exactly 64 hexadecimal digits, either case: the form in which the service stores a token,
// never a token itself.
bool looksLikeStoredTokenDigest(std::string_view value);

// Runs the step, bounded by 4 s; on any failure once more after 150 ms; a second failure is
// raised as TokenStorageUnavailable(label, that failure).
async::Future<std::optional<std::string>> withStorageRetry(std::string label,
                                                           std::function<async::Future<std::optional<std::string>>()> step);
async::Future<void> withStorageRetry(std::string label, std::function<async::Future<void>()> step);

class TokenStore {
 public:
  using PersistedReport = std::function<void(bool persisted)>;

  TokenStore(std::shared_ptr<SecureStorage> storage, PersistedReport report);

  // The pair held in memory after a failed write, else the stored pair (migrating the legacy
  // entries when only those exist); none when there is none or the entry is damaged. Fails with
  // TokenStorageUnavailable. The keyring is asked once: the pair it gave, or the last one
  // written, is kept for the following reads (every request reads the pair), until the next
  // save or clear.
  async::Future<std::optional<TokenPair>> readTokens();
  // Fails with TokenStorageRejected (nothing written) or TokenStorageUnavailable (the pair is
  // then held in memory and reported as not persisted).
  async::Future<void> saveTokens(TokenPair pair);
  // Forgets the pair everywhere; never fails. The not-persisted flag stays as it is.
  async::Future<void> clearTokens();
  // Stores the pair found in the legacy entries and deletes those; never fails.
  async::Future<void> migrateLegacyTokens(TokenPair pair);

  // The pair held in memory, if any (for tests and diagnostics).
  const std::optional<TokenPair>& memoryPair() const { return *memory_; }

 private:
  std::shared_ptr<SecureStorage> storage_;
  PersistedReport report_;
  // Shared with the coroutines, which may outlive a store that is let go mid-call.
  std::shared_ptr<std::optional<TokenPair>> memory_;
  // What the keyring holds, as last read or written. A read that began before a save or a
  // clear (the generation moved on) keeps nothing: what it found may be the pair replaced.
  struct Known {
    std::optional<TokenPair> pair;
    std::uint64_t generation = 0;
  };
  std::shared_ptr<Known> known_;
};

// True while the last attempt to write the pair to the keyring failed; the session controller
// also raises it when it cannot read the pair at launch.
class SessionNotPersistedNotifier : public state::Notifier<bool> {
 public:
  bool build() override { return false; }
  void set(bool notPersisted) { setState(notPersisted); }
};
extern const state::NotifierProvider<SessionNotPersistedNotifier> sessionNotPersistedProvider;

// Sets the not-persisted flag to !persisted (only when it differs).
void setSessionPersistedFlag(state::ProviderContainer& container, bool persisted);

extern const state::Provider<std::shared_ptr<TokenStore>> tokenStoreProvider;

}  // namespace qv

QV_DATA_CLASS_HASH(qv::TokenPair);
