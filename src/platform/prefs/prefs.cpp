/*
 * Keeps preferences in one in-memory JSON map and writes the whole map back to its file after
 * changes. Getters look a prefixed key up in the map and check its JSON type; setters edit the map
 * first and then call changed(), which counts a new generation and queues persistStep() on the
 * serial chain. That step turns the map into text and leaves the file work to a worker thread. A
 * queued step holds its own reference to the shared Core, so a pending write outlives the
 * PrefsStore object.
 */
#include "platform/prefs/prefs.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/async/serial_chain.h"
#include "platform/async/worker.h"
#include "platform/files/files.h"
#include "platform/prefs/indexed_json.h"

namespace qv::prefs {

// Key order as the file had it; keys found through an index.
using Json = IndexedJson;
namespace fs = std::filesystem;

struct PrefsStore::Core {
  fs::path file;
  std::string prefix;  // with its dot, or empty
  std::string prefixName;
  PrefsOptions options;
  Json data = Json::object();
  std::uint64_t generation = 0;  // moves on with every change
  std::uint64_t persisted = 0;   // the generation the file holds
  async::SerialChain chain;

  std::string stored(std::string_view key) const { return prefix + std::string(key); }
  // Gives a pointer into data, or null when the key is absent; use it before the next change to
  // the map, which may move or drop the entry.
  const Json* find(std::string_view key) const {
    const auto it = data.find(stored(key));
    return it == data.end() ? nullptr : &*it;
  }
};

namespace {

// A missing file and a zero-byte file both give an empty map; failed reads, broken JSON and JSON
// that is not a map end in PrefsError, so a store is not built over content it would later
// overwrite.
Json parseFile(const fs::path& file) {
  std::optional<std::string> bytes;
  try {
    bytes = files::readFileIfExists(file);
  } catch (const files::FileError& e) {
    throw PrefsError(e.what());
  }
  if (!bytes || bytes->empty()) return Json::object();
  Json parsed = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) throw PrefsError(file.string() + " is not valid JSON");
  if (!parsed.is_object()) throw PrefsError(file.string() + " does not hold a JSON map");
  return parsed;
}

// One persist of the chain. It writes the state as it is when its turn comes, so a persist
// queued behind a newer change writes that newer state, and one whose state already went
// out with an earlier write has nothing left to do.
async::Future<bool> persistStep(std::shared_ptr<PrefsStore::Core> core, std::uint64_t wanted) {
  if (core->persisted >= wanted) co_return true;
  // Taken together with the dump, before the first suspension, so the number matches the text. A
  // change made while the worker writes raises core->generation but not this copy, and so is not
  // counted as persisted. With generation 1 being written and changes 2 and 3 queued, the step for
  // 2 writes state 3 and sets persisted to 3, and the step for 3 returns at once.
  const std::uint64_t generation = core->generation;
  // Invalid UTF-8 in a stored text must not make the whole file unwritable.
  std::string text = core->data.dump(-1, ' ', false, Json::error_handler_t::replace);
  bool ok = false;
  try {
    // The worker gets its own copies of path, text and hook, because the main thread may go on
    // changing the map during the write.
    auto writing = async::runInWorker([file = core->file, text = std::move(text), hook = core->options.beforeRename] {
      if (file.has_parent_path()) files::ensureDirectory(file.parent_path());
      files::writeFileAtomically(file, text, {.beforeRename = hook});
    });
    co_await writing;
    ok = true;
  } catch (const std::exception&) {
    ok = false;  // the state stays in memory; the next change persists it again
  }
  if (ok && generation > core->persisted) core->persisted = generation;
  co_return ok && core->persisted >= wanted;
}

// Must be called after the map was edited: the generation counted here stands for the edited
// state, and the returned future is true once persisted has reached it.
async::Future<bool> changed(const std::shared_ptr<PrefsStore::Core>& core) {
  const std::uint64_t wanted = ++core->generation;
  return core->chain.enqueue([core, wanted] { return persistStep(core, wanted); });
}

}  // namespace

PrefsStore::PrefsStore(std::shared_ptr<Core> core) : core_(std::move(core)) {}
PrefsStore::~PrefsStore() = default;

async::Future<std::shared_ptr<PrefsStore>> PrefsStore::open(fs::path file, std::string keyPrefix,
                                                            PrefsOptions options) {
  // Named, not a temporary inside co_await: g++ 12 mishandles such temporaries' lifetimes.
  auto reading = async::runInWorker([file] { return parseFile(file); });
  Json data = co_await reading;
  auto core = std::make_shared<Core>();
  core->file = std::move(file);
  core->prefixName = keyPrefix;
  core->prefix = keyPrefix.empty() ? std::string() : keyPrefix + ".";
  core->options = std::move(options);
  core->data = std::move(data);
  co_return std::shared_ptr<PrefsStore>(new PrefsStore(std::move(core)));
}

std::shared_ptr<PrefsStore> PrefsStore::openNow(fs::path file, std::string keyPrefix, PrefsOptions options) {
  auto core = std::make_shared<Core>();
  core->data = parseFile(file);
  core->file = std::move(file);
  core->prefixName = keyPrefix;
  core->prefix = keyPrefix.empty() ? std::string() : keyPrefix + ".";
  core->options = std::move(options);
  return std::shared_ptr<PrefsStore>(new PrefsStore(std::move(core)));
}

const fs::path& PrefsStore::file() const { return core_->file; }
const std::string& PrefsStore::keyPrefix() const { return core_->prefixName; }

bool PrefsStore::contains(std::string_view key) const { return core_->find(key) != nullptr; }

std::set<std::string> PrefsStore::keys() const {
  std::set<std::string> out;
  for (const auto& [k, v] : core_->data.items()) {
    // With prefix "app." the entry "app.old" gives "old", while "apple.x" does not match and a
    // bare "app." is left out. An empty prefix matches each non-empty key.
    if (k.size() > core_->prefix.size() && k.compare(0, core_->prefix.size(), core_->prefix) == 0) {
      out.insert(k.substr(core_->prefix.size()));
    }
  }
  return out;
}

std::optional<bool> PrefsStore::getBool(std::string_view key) const {
  const Json* v = core_->find(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) throw PrefsTypeError(std::string(key), "bool");
  return v->get<bool>();
}

std::optional<std::int64_t> PrefsStore::getInt(std::string_view key) const {
  const Json* v = core_->find(key);
  if (!v) return std::nullopt;
  // A number written with a fraction is refused even when it is whole, so 3.0 in the file is not
  // an int.
  if (!v->is_number_integer()) throw PrefsTypeError(std::string(key), "int");
  return v->get<std::int64_t>();
}

std::optional<double> PrefsStore::getDouble(std::string_view key) const {
  const Json* v = core_->find(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) throw PrefsTypeError(std::string(key), "double");
  return v->get<double>();
}

std::optional<std::string> PrefsStore::getString(std::string_view key) const {
  const Json* v = core_->find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw PrefsTypeError(std::string(key), "string");
  return v->get<std::string>();
}

std::optional<std::vector<std::string>> PrefsStore::getStringList(std::string_view key) const {
  const Json* v = core_->find(key);
  if (!v) return std::nullopt;
  if (!v->is_array()) throw PrefsTypeError(std::string(key), "string list");
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) throw PrefsTypeError(std::string(key), "string list");
    out.push_back(item.get<std::string>());
  }
  return out;
}

async::Future<bool> PrefsStore::setBool(std::string_view key, bool value) {
  core_->data[core_->stored(key)] = value;
  return changed(core_);
}

async::Future<bool> PrefsStore::setInt(std::string_view key, std::int64_t value) {
  core_->data[core_->stored(key)] = value;
  return changed(core_);
}

async::Future<bool> PrefsStore::setDouble(std::string_view key, double value) {
  // Checked before the map is touched, so the throw leaves both map and generation as they were.
  if (!std::isfinite(value)) throw std::invalid_argument("a preference cannot hold a non-finite number");
  core_->data[core_->stored(key)] = value;
  return changed(core_);
}

async::Future<bool> PrefsStore::setString(std::string_view key, std::string value) {
  core_->data[core_->stored(key)] = std::move(value);
  return changed(core_);
}

async::Future<bool> PrefsStore::setStringList(std::string_view key, std::vector<std::string> value) {
  core_->data[core_->stored(key)] = std::move(value);
  return changed(core_);
}

async::Future<bool> PrefsStore::remove(std::string_view key) {
  core_->data.erase(core_->stored(key));
  return changed(core_);
}

async::Future<bool> PrefsStore::clear() {
  // keys() returns a separate set, so erasing from the map does not disturb this loop; the whole
  // clear is one generation.
  for (const auto& key : keys()) core_->data.erase(core_->stored(key));
  return changed(core_);
}

async::Future<void> PrefsStore::whenPersisted() const { return core_->chain.whenIdle(); }

}  // namespace qv::prefs
