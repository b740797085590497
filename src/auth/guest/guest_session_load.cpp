/*
 * Reads the stored guest links with one retry and keeps "nothing stored" apart from "storage
 * failed". loadGuestSession returns nothing for the first and throws GuestStorageUnavailable for
 * the second; loadGuestLinksOrNull notes that exception and returns nothing for both.
 */
#include "auth/guest/guest_session_load.h"

#include <chrono>

#include "platform/async/errors.h"
#include "platform/async/timer.h"
#include "platform/json/json.h"
#include "shell/log/best_effort.h"
#include "shell/settings/settings_list.h"

namespace qv {

// The base is initialised before cause_, so the message is read before the pointer is moved away.
GuestStorageUnavailable::GuestStorageUnavailable(std::exception_ptr cause)
    : std::runtime_error("GuestStorageUnavailable: " + async::errorMessage(cause)), cause_(std::move(cause)) {}

async::Future<std::optional<GuestLinkStore>> loadGuestSession(std::shared_ptr<GuestLinkStorage> storage) {
  std::optional<std::string> raw;
  std::exception_ptr failure;
  try {
    auto reading = storage->readGuestLinksRaw();
    raw = co_await reading;
  } catch (...) {
    // The exception is kept for later because co_await is not allowed inside a catch block, and
    // the retry has to wait.
    failure = std::current_exception();
  }
  if (failure) {
    auto pause = async::delay(std::chrono::milliseconds(150));
    co_await pause;
    try {
      auto again = storage->readGuestLinksRaw();
      raw = co_await again;
      failure = nullptr;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) throw GuestStorageUnavailable(failure);
  }
  // Missing, empty and unparsable text all count as no session, without an exception.
  if (!raw || raw->empty()) co_return std::nullopt;
  const auto value = json::tryParseOrdered(*raw);
  if (!value) co_return std::nullopt;
  co_return GuestLinkStore::fromJson(*value);
}

async::Future<std::optional<GuestLinkStore>> loadGuestLinksOrNull(std::shared_ptr<GuestLinkStorage> storage) {
  try {
    auto loading = loadGuestSession(std::move(storage));
    auto links = co_await loading;
    co_return links;
  } catch (const GuestStorageUnavailable&) {
    noteDropped("session", "read the guest links", std::current_exception());
  }
  co_return std::nullopt;
}

}  // namespace qv

namespace qv {

async::Future<void> clearStoredGuestLink(std::shared_ptr<SecureStorage> storage) {
  try {
    auto removing = storage->remove(std::string(settings::guestLinks.key), std::chrono::seconds(4));
    co_await removing;
  } catch (...) {
    // A failed removal is noted and goes no further, so the caller's await still completes
    // normally.
    noteDropped("session", "remove the stored guest link", std::current_exception());
  }
}

}  // namespace qv
