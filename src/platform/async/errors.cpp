/*
 * Builds the texts of this layer's exceptions and moves failures between GLib's GError and C++. A
 * GError is copied into a GioError, which keeps domain and code for matching, while errorMessage()
 * turns a caught exception back into plain text.
 */
#include "platform/async/errors.h"

#include <gio/gio.h>

namespace qv::async {
namespace {
std::string withDetail(const char* type, const std::string& detail) {
  return detail.empty() ? std::string(type) : std::string(type) + ": " + detail;
}
}  // namespace

TimeoutError::TimeoutError(const std::string& detail) : std::runtime_error(withDetail("TimeoutError", detail)) {}
CancelledError::CancelledError(const std::string& detail) : std::runtime_error(withDetail("CancelledError", detail)) {}
BrokenPromiseError::BrokenPromiseError(const std::string& detail)
    : std::runtime_error(withDetail("BrokenPromiseError", detail)) {}

// The base is initialised first, so the message is still intact for what() when the last
// initialiser moves it into message_. Code 1 in G_IO_ERROR ends in "(g-io-error-quark 1)".
GioError::GioError(GQuark domain, int code, std::string message)
    : std::runtime_error(withDetail("GioError", message + " (" + (domain ? g_quark_to_string(domain) : "no domain") +
                                                    " " + std::to_string(code) + ")")),
      domain_(domain),
      code_(code),
      message_(std::move(message)) {}

GioError GioError::fromGError(const GError* error) {
  if (!error) return GioError(0, 0, "unknown error");
  return GioError(error->domain, error->code, error->message ? error->message : "");
}

std::string GioError::domainName() const { return domain_ ? g_quark_to_string(domain_) : ""; }

bool GioError::isCancelled() const { return matches(G_IO_ERROR, G_IO_ERROR_CANCELLED); }

void throwIfGError(GError* error) {
  if (!error) return;
  // The copy must come before g_error_free(), because the GError's message dies with it.
  auto failure = GioError::fromGError(error);
  g_error_free(error);
  throw failure;
}

std::string errorMessage(const std::exception_ptr& error, const std::string& otherwise) {
  if (!error) return otherwise;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return otherwise;
  }
}

}  // namespace qv::async
