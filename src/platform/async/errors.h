#pragma once
// The failures this layer raises itself. Each text is the type name followed by the detail.

#include <exception>
#include <stdexcept>
#include <string>

#include <glib.h>

namespace qv::async {

// A wait ran out of time. The work that was waited for may still go on.
class TimeoutError : public std::runtime_error {
 public:
  explicit TimeoutError(const std::string& detail = {});
};

// The work was cancelled through its CancelToken.
class CancelledError : public std::runtime_error {
 public:
  explicit CancelledError(const std::string& detail = {});
};

// Every Completer of a future went away before completing it, so it never can.
class BrokenPromiseError : public std::runtime_error {
 public:
  explicit BrokenPromiseError(const std::string& detail = {});
};

// A GError from a GIO (or libsoup, libsecret, GDBus, ...) call, with its domain, code and message.
class GioError : public std::runtime_error {
 public:
  GioError(GQuark domain, int code, std::string message);
  // Copies the error; the caller keeps ownership of `error`.
  static GioError fromGError(const GError* error);

  GQuark domain() const { return domain_; }
  std::string domainName() const;
  int code() const { return code_; }
  const std::string& message() const { return message_; }
  bool matches(GQuark domain, int code) const { return domain_ == domain && code_ == code; }
  bool isCancelled() const;  // G_IO_ERROR_CANCELLED

 private:
  GQuark domain_;
  int code_;
  std::string message_;
};

// The message of a caught failure: its what() for a std::exception, `otherwise` for anything
// else and for no failure at all. For log lines and failure texts.
std::string errorMessage(const std::exception_ptr& error, const std::string& otherwise = "unknown error");

// Throws a GioError for `error` (and frees it) when it is set.
void throwIfGError(GError* error);

}  // namespace qv::async
