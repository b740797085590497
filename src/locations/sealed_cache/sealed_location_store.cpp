/*
 * Keeps one sealed location list per subscription on disk and moves plain-text lists into that
 * form. A read opens the sealed file or, without one, returns the plain text and tries to seal it
 * on the way; a write seals its text into a temporary file and renames that over the target. The
 * coroutines share one State, and other work can run while they wait, so the cache generation and
 * the files present are looked up again after a wait. Migration and writing both drop the plain
 * file once a sealed one exists.
 */
#include "locations/sealed_cache/sealed_location_store.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "core/config/sealed_cache_open.h"
#include "locations/location_work.h"
#include "platform/files/files.h"
#include "platform/regex/regex.h"
#include "platform/text/text.h"
#include "shell/log/app_log.h"
#include "shell/log/best_effort.h"
#include "shell/settings/app_dirs.h"
#include "shell/settings/error_type_name.h"

namespace qv {

namespace fs = std::filesystem;

// Each coroutine holds its own shared pointer to this, so a read or write still under way keeps it
// alive after the SealedLocationStore is gone.
struct SealedLocationStore::State {
  std::shared_ptr<ServerCacheKeyStore> keys;
  ConfigsFolder configsFolder;
  // Per subscription, the start order of the pull whose list was renamed into place last.
  std::map<std::int64_t, std::uint64_t> lastWrittenOrder;
};

namespace {

using StatePtr = std::shared_ptr<SealedLocationStore::State>;

// Thrown from the rename hook when a newer pull's list is already in place.
struct SupersededWrite {};

// A directory or other kind of entry under that name counts as no file.
bool isFile(const fs::path& path) {
  const auto entry = files::statEntry(path);
  return entry && entry->type == files::EntryType::file;
}

// A plain static without a lock, which holds only while it is called from the UI loop.
std::uint64_t nextTempCounter() {
  static std::uint64_t counter = 0;
  return ++counter;
}

// For target "7.servers.sealed" the name looks like
// "7.servers.sealed.4242-1-1700000000000000.tmp". It lies in the target's folder, so the rename
// stays within one file system, and its ending keeps the migration from taking it for a plain
// cache.
fs::path tempNameFor(const fs::path& target) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return fs::path(fmt::format("{}.{}-{}-{}.tmp", target.string(), ::getpid(), nextTempCounter(), micros));
}

// Reads the plain text first, so it can be returned even if the file is deleted below. A sealed
// file already in place is kept as it is and not overwritten with the plain text.
async::Future<std::string> migrateOne(StatePtr s, fs::path folder, fs::path file, std::int64_t id) {
  std::string text = files::readFile(file);
  const fs::path sealed = folder / sealedCacheFileName(id);
  std::exception_ptr failure;
  if (!isFile(sealed)) {
    auto fetching = s->keys->fetchCacheKey();
    const std::optional<CacheKey> key = co_await fetching;
    if (key) {
      try {
        auto writing = writeSealedFileAtomically(folder, id, text, *key);
        co_await writing;
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }
  // Looks at the disk instead of remembering whether the write worked: this also covers a sealed
  // file that was there before or that another write put in place during the wait. Without a key
  // nothing was sealed and the plain file stays. A failed write is reported only after this step.
  if (isFile(sealed)) deleteQuietly(file);
  if (failure) std::rethrow_exception(failure);
  co_return text;
}

async::Future<std::optional<std::string>> readSealed(StatePtr s, std::int64_t id) {
  const fs::path folder = s->configsFolder();
  const fs::path sealed = folder / sealedCacheFileName(id);
  if (!isFile(sealed)) {
    const fs::path plain = folder / plainCacheFileName(id);
    if (!isFile(plain)) co_return std::nullopt;
    auto migrating = migrateOne(s, folder, plain, id);
    std::string text = co_await migrating;
    co_return text;
  }
  auto fetching = s->keys->fetchCacheKey();
  const std::optional<CacheKey> key = co_await fetching;
  if (!key) co_return std::nullopt;  // the file stays for when the keyring answers again
  std::string blob = files::readFile(sealed);
  std::optional<std::string> unreadable;
  std::optional<std::string> text;
  // Only SealedCacheUnreadable marks the file for deletion. Any other failure goes to the caller
  // and leaves the file on disk.
  try {
    auto opening = openSealedServerCache(std::move(blob), *key, id, unsealLocationCache);
    text = co_await opening;
  } catch (const SealedCacheUnreadable& e) {
    unreadable = e.reason();
  }
  if (unreadable) {
    appLogWrite("vpn", fmt::format("sub {}: sealed server cache unreadable ({}) — dropped", id, *unreadable),
                AppLogLevel::warning);
    deleteQuietly(sealed);
    co_return std::nullopt;
  }
  co_return text;
}

// Works in two stages: the write, whose failure is held in `failure`, then the clean-up of old
// files, which runs whether the write succeeded, was refused or was superseded. The held failure
// is thrown at the end.
async::Future<void> writeSealed(StatePtr s, std::int64_t id, std::string text, std::uint64_t g, std::uint64_t order) {
  auto& keys = *s->keys;
  std::exception_ptr failure;
  std::optional<fs::path> folder;
  try {
    if (keys.cacheGeneration() != g) throw SealedCacheWriteRefused("signed out since the fetch — not cached");
    auto fetching = keys.fetchCacheKey();
    const std::optional<CacheKey> key = co_await fetching;
    if (!key) throw SealedCacheWriteRefused("no server cache key — not cached");
    // Asked a second time because a sign-out can happen while the key is being fetched.
    if (keys.cacheGeneration() != g) throw SealedCacheWriteRefused("signed out since the fetch — not cached");
    folder = s->configsFolder();
    auto hook = [s, id, order] {
      // Order 0 skips the comparison and replaces whatever is there. With order 5 in place, a
      // write of order 4 is given up, while 5 and 6 go through. The check sits in the rename hook
      // because a newer pull may finish while this text is being sealed.
      if (order == 0) return;
      if (auto it = s->lastWrittenOrder.find(id); it != s->lastWrittenOrder.end() && it->second > order) {
        throw SupersededWrite{};
      }
    };
    auto writing = writeSealedFileAtomically(*folder, id, std::move(text), *key, hook);
    co_await writing;
    // Noted only after the write succeeded, so a failed write does not shut out an older pull that
    // is still under way.
    if (order != 0) s->lastWrittenOrder[id] = order;
    // Catches a sign-out during the sealing, which the checks above came too early to see: the
    // file just written is removed again.
    if (keys.cacheGeneration() != g) deleteQuietly(*folder / sealedCacheFileName(id));
  } catch (const SupersededWrite&) {
    // A newer pull's list is in place; this older one must not replace it.
  } catch (...) {
    failure = std::current_exception();
  }
  // No plain-text copy outlives a write attempt once a sealed one exists, nor a sign-out; the
  // plain list is kept while it is the only offline copy.
  try {
    // Still unset when the write was refused before the folder was asked for, or when asking for
    // it threw.
    if (!folder) folder = s->configsFolder();
    const bool signedOut = keys.cacheGeneration() != g;
    if (signedOut || isFile(*folder / sealedCacheFileName(id))) deleteQuietly(*folder / plainCacheFileName(id));
    deleteQuietly(*folder / legacyLinkFileName(id));
  } catch (...) {
    // The write's own failure takes precedence; one from the clean-up is kept only if there was
    // none before.
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// Handles the files one after another. A folder that cannot be listed gives 0, and a file that
// fails is logged and passed over, so one bad file does not stop the rest.
async::Future<int> migrateAll(StatePtr s) {
  fs::path folder;
  std::optional<std::vector<files::EntryInfo>> entries;
  try {
    folder = s->configsFolder();
    entries = files::listEntries(folder);
  } catch (...) {
    noteDropped("vpn", "list the configs folder for the cache migration", std::current_exception());
  }
  if (!entries) co_return 0;
  int migrated = 0;
  for (const auto& entry : *entries) {
    if (entry.type != files::EntryType::file) continue;
    const auto id = legacyLocationCacheId(entry.name);
    if (!id) continue;
    try {
      auto migrating = migrateOne(s, folder, folder / entry.name, *id);
      co_await migrating;
    } catch (...) {
      appLogWrite("vpn",
                  fmt::format("sub {}: plaintext server cache not migrated ({})", *id,
                              errorTypeName(std::current_exception())),
                  AppLogLevel::warning);
      continue;
    }
    // Without a key migrateOne returns normally but leaves no sealed file, so a return without an
    // exception is not enough to count the file.
    if (isFile(folder / sealedCacheFileName(*id))) ++migrated;
  }
  co_return migrated;
}

}  // namespace

std::string sealedCacheFileName(std::int64_t id) { return fmt::format("{}.servers.sealed", id); }
std::string plainCacheFileName(std::int64_t id) { return fmt::format("{}.servers.json", id); }
std::string legacyLinkFileName(std::int64_t id) { return fmt::format("{}.sub", id); }

std::optional<std::int64_t> legacyLocationCacheId(const std::string& fileName) {
  static const regex::Regex pattern(R"(^(-?\d+)\.servers\.json$)");
  auto match = pattern.fullMatch(fileName);
  if (!match) return std::nullopt;
  const std::string_view digits = (*match)[1];
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // Digits too large for 64 bits match the pattern but fail here:
  // "9223372036854775808.servers.json" gives none, so migration leaves that file alone.
  // "-7.servers.json" gives -7.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

async::Future<std::string> sealLocationCache(std::string text, CacheKey key, std::int64_t id) {
  // Counted in a statement of its own, before the capture below moves the text away.
  const auto units = text::utf16Length(text);
  return runInlineOrInWorker(units, [text = std::move(text), key = std::move(key), id] {
    return sealLocationBlob(text, key, id);
  });
}

void deleteQuietly(const fs::path& file) {
  // unlink returns at once and errno is read straight after it, before another call can change it.
  if (::unlink(file.c_str()) == 0 || errno == ENOENT) return;
  throw files::FileError("unlink", file, errno);
}

async::Future<void> writeSealedFileAtomically(fs::path folder, std::int64_t id, std::string text, CacheKey key,
                                              std::function<void()> beforeRename) {
  const fs::path target = folder / sealedCacheFileName(id);
  auto sealing = sealLocationCache(std::move(text), std::move(key), id);
  const std::string blob = co_await sealing;
  const fs::path temp = tempNameFor(target);
  files::AtomicWriteOptions options;
  options.tempPath = temp;
  // Readable and writable by the owner only.
  options.mode = 0600;
  // Capturing by reference works because `beforeRename` lives in this coroutine's frame, as does
  // `options`.
  if (beforeRename) options.beforeRename = [&beforeRename](const fs::path&) { beforeRename(); };
  try {
    files::writeFileAtomically(target, blob, options);
  } catch (...) {
    try {
      deleteQuietly(temp);
    } catch (...) {
      // A temporary file that cannot be deleted is all that is left behind.
    }
    // Rethrows the write's failure, not one from the inner deletion, which is over by now. A
    // SupersededWrite from the hook also leaves this way with its type unchanged, which
    // writeSealed relies on to recognise it.
    throw;
  }
}

SealedLocationStore::SealedLocationStore(std::shared_ptr<ServerCacheKeyStore> keys, ConfigsFolder configsFolder)
    : state_(std::make_shared<State>()) {
  state_->keys = std::move(keys);
  state_->configsFolder = std::move(configsFolder);
}

ServerCacheKeyStore& SealedLocationStore::keys() const { return *state_->keys; }

fs::path SealedLocationStore::folder() const { return state_->configsFolder(); }

async::Future<void> deleteSubscriptionCacheFiles(const SealedLocationStore& store, std::int64_t subscriptionId) {
  const fs::path folder = store.folder();
  for (const auto& name : {sealedCacheFileName(subscriptionId), plainCacheFileName(subscriptionId),
                           legacyLinkFileName(subscriptionId)}) {
    deleteQuietly(folder / name);
  }
  co_return;
}

async::Future<std::optional<std::string>> SealedLocationStore::readSealedCache(std::int64_t id) {
  return readSealed(state_, id);
}

async::Future<void> SealedLocationStore::writeSealedCache(std::int64_t id, std::string text, std::uint64_t generation,
                                                          std::uint64_t pullOrder) {
  return writeSealed(state_, id, std::move(text), generation, pullOrder);
}

async::Future<int> SealedLocationStore::migrateLegacyCaches() { return migrateAll(state_); }

async::Future<std::string> SealedLocationStore::migrateLegacyCacheFile(fs::path folder, fs::path file, std::int64_t id) {
  return migrateOne(state_, std::move(folder), std::move(file), id);
}

std::shared_ptr<SealedLocationStore> makeSealedLocationStore(std::shared_ptr<ServerCacheKeyStore> keys) {
  // Passed as a callable, so the folder is not looked up while the store is built and a failure
  // shows at the use that asks for it.
  return std::make_shared<SealedLocationStore>(std::move(keys), [] { return appConfigsDirectory(); });
}

const state::Provider<std::shared_ptr<SealedLocationStore>> sealedLocationStoreProvider = state::provider(
    [](state::Ref& ref) { return makeSealedLocationStore(ref.read(serverCacheKeyStoreProvider)); });

}  // namespace qv
