/*
 * Turns a refused e-mail code into a kind and then into the line to show. classifyCodeRejection
 * trims and lower-cases the message and compares its beginning with a table of phrases.
 * codeRejectionText maps the kind to a text in the chosen language and hands what it can't
 * classify to signInErrorText. The functions keep no state between calls; the phrase table is
 * constant.
 */
#include "auth/email/code_rejection.h"

#include <glib.h>

#include <array>
#include <utility>

#include "auth/email/email_texts.h"
#include "platform/text/text.h"
#include "shell/l10n/app_l.h"

namespace qv {

const char* toString(VerifyCodeRejectionKind kind) {
  switch (kind) {
    case VerifyCodeRejectionKind::wrongCode: return "wrongCode";
    case VerifyCodeRejectionKind::expired: return "expired";
    case VerifyCodeRejectionKind::notFound: return "notFound";
    case VerifyCodeRejectionKind::attemptsExhausted: return "attemptsExhausted";
    case VerifyCodeRejectionKind::rateLimited: return "rateLimited";
    case VerifyCodeRejectionKind::superseded: return "superseded";
    case VerifyCodeRejectionKind::other: return "other";
  }
  // Reached only by a value outside the enumerators.
  return "other";
}

namespace {

std::string lowerUtf8(std::string_view text) {
  const std::string in(text);
  gchar* lower = g_utf8_strdown(in.c_str(), static_cast<gssize>(in.size()));
  // The copy must come before g_free, since GLib allocated the buffer; g_free accepts null.
  std::string out = lower ? lower : in;
  g_free(lower);
  return out;
}

// The whole number the message ends with (blanks after it allowed), none without one.
std::optional<std::int64_t> trailingNumber(std::string_view message) {
  const std::string_view body = text::trimRight(message);
  // Walks back over the digits at the end: "осталось 21" stops at the blank and gives 21. Going by
  // bytes works because UTF-8 encodes Cyrillic without ASCII digits.
  std::size_t start = body.size();
  while (start > 0 && body[start - 1] >= '0' && body[start - 1] <= '9') --start;
  if (start == body.size()) return std::nullopt;
  return text::parseInt64(body.substr(start));
}

}  // namespace

CodeRejection classifyCodeRejection(std::optional<ApiErrorKind> kind, std::string_view message) {
  // A missing kind also differs from client, so it gives `other` too, with no attempts.
  if (kind != ApiErrorKind::client) return {};
  const std::string m = lowerUtf8(text::trim(message));
  static const std::array<std::pair<std::string_view, VerifyCodeRejectionKind>, 8> phrases{{
      {"неверный код", VerifyCodeRejectionKind::wrongCode},
      {"код истек", VerifyCodeRejectionKind::expired},
      {"код истёк", VerifyCodeRejectionKind::expired},
      {"код не найден", VerifyCodeRejectionKind::notFound},
      {"превышено количество попыток", VerifyCodeRejectionKind::attemptsExhausted},
      {"слишком много попыток", VerifyCodeRejectionKind::rateLimited},
      {"регистрацию на этот адрес", VerifyCodeRejectionKind::superseded},
      {"обновите приложение", VerifyCodeRejectionKind::superseded},
  }};
  // The phrases are lower-case because m is. None is the beginning of another, so their order
  // doesn't affect the result.
  for (const auto& [phrase, found] : phrases) {
    if (!m.starts_with(phrase)) continue;
    CodeRejection rejection{found, std::nullopt};
    // Left empty when the message has no number at its end, which keeps "not told" apart from a
    // count of 0.
    if (found == VerifyCodeRejectionKind::wrongCode) rejection.attemptsLeft = trailingNumber(m);
    return rejection;
  }
  return {};
}

// A wrong code may be followed by another try, and a rate limit asks only for a wait, so neither
// is listed.
bool rejectionEndsCode(VerifyCodeRejectionKind kind) {
  return kind == VerifyCodeRejectionKind::expired || kind == VerifyCodeRejectionKind::notFound ||
         kind == VerifyCodeRejectionKind::attemptsExhausted || kind == VerifyCodeRejectionKind::superseded;
}

std::string codeRejectionText(const AppL& texts, std::optional<ApiErrorKind> kind, std::string_view message) {
  const EmailTexts& t = emailTexts.pick(texts);
  const CodeRejection rejection = classifyCodeRejection(kind, message);
  switch (rejection.kind) {
    // With 0 the text leaves out the count, so an unknown number of attempts reads just "Wrong
    // code".
    case VerifyCodeRejectionKind::wrongCode: return texts.wrongCode(rejection.attemptsLeft.value_or(0));
    case VerifyCodeRejectionKind::expired: return std::string(t.codeExpired);
    case VerifyCodeRejectionKind::notFound: return std::string(t.codeNotFound);
    case VerifyCodeRejectionKind::attemptsExhausted: return std::string(t.codeAttemptsExhausted);
    case VerifyCodeRejectionKind::rateLimited: return std::string(t.codeRateLimited);
    case VerifyCodeRejectionKind::superseded: return std::string(t.codeSuperseded);
    case VerifyCodeRejectionKind::other: break;
  }
  return signInErrorText(texts, kind, message);
}

std::string signInErrorText(const AppL& texts, std::optional<ApiErrorKind> kind, std::string_view message) {
  if (kind) return apiErrorKindMessage(texts, *kind, message);
  if (!message.empty()) return std::string(message);
  return texts.errorGeneric();
}

std::string signInErrorText(const AppL& texts, const FailedAuthState& failed) {
  return signInErrorText(texts, failed.kind, failed.message);
}

}  // namespace qv
