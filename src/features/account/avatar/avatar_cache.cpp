/*
 * Keeps avatar bytes on disk under a name hashed from the URL's path and query. Reading and
 * writing share that name and the WebP check, so a read looks exactly where a write stored.
 * Exceptions inside the read, write and clear steps end in a log call, and the caller carries on.
 */
#include "features/account/avatar/avatar_cache.h"

#include <glib.h>

#include <exception>
#include <system_error>
#include <vector>

#include "auth/session/user_profile_cache.h"
#include "platform/crypto/crypto.h"
#include "platform/files/files.h"
#include "shell/settings/app_dirs.h"

namespace qv {

namespace {

// The path and query of the URL, or the whole text when it is no URL at all. A reference
// without a scheme is split by hand: GLib parses absolute URLs only.
std::string cacheKeyOf(std::string_view url) {
  const std::string given(url);
  if (g_uri_peek_scheme(given.c_str())) {
    // ENCODED keeps percent escapes as written, so the key follows the URL's own spelling. Host
    // and fragment drop out: path /a.webp with query v=1 gives "/a.webp?v=1".
    GUri* uri = g_uri_parse(given.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return given;
    std::string key = g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri)) key += std::string("?") + query;
    g_uri_unref(uri);
    return key;
  }
  // Without a '#' find returns npos and substr keeps the whole text.
  return given.substr(0, given.find('#'));
}

}  // namespace

std::filesystem::path avatarCacheDir() { return appSupportDirectory() / kAvatarCacheFolderName; }

std::string avatarCacheFileName(std::string_view url) {
  const std::string key = cacheKeyOf(url);
  return crypto::hexEncode(crypto::sha256(crypto::asBytes(key))) + ".webp";
}

bool isWebpImage(std::string_view bytes) {
  return bytes.size() > 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
}

std::optional<std::string> readAvatarCache(std::string_view url) {
  try {
    const auto file = avatarCacheDir() / avatarCacheFileName(url);
    auto bytes = files::readFileIfExists(file);
    if (!bytes) return std::nullopt;
    if (isWebpImage(*bytes)) return bytes;
    std::filesystem::remove(file);
  } catch (...) {
    logDiskCacheFailure("read", std::current_exception());
  }
  return std::nullopt;
}

void writeAvatarCache(std::string_view url, std::string_view bytes) {
  if (!isWebpImage(bytes)) return;
  try {
    const auto folder = files::ensureDirectory(avatarCacheDir());
    const std::string name = avatarCacheFileName(url);
    files::writeFileAtomically(folder / name, bytes);
    // The new file is already in place when the old ones go. They are collected first because
    // deleting during the iteration could affect which entries it still visits.
    std::vector<std::filesystem::path> others;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename() != name) others.push_back(entry.path());
    }
    for (const auto& other : others) std::filesystem::remove_all(other);
  } catch (...) {
    logDiskCacheFailure("write", std::current_exception());
  }
}

void clearAvatarCache() {
  try {
    const auto folder = avatarCacheDir();
    if (std::filesystem::exists(folder)) std::filesystem::remove_all(folder);
  } catch (...) {
    logDiskCacheFailure("clear", std::current_exception());
  }
}

}  // namespace qv
