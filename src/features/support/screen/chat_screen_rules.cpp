/*
 * Turns messages and the current conversation into plain display decisions, without widgets and
 * without stored state. The list rows come from comparing each message with both neighbours
 * through one shared continuation test, which reads minutes in the process's local time zone. The
 * header, typing, call-operator and last-answer rules combine the conversation's open flag and
 * mode with the kind of its profile. The remaining functions produce text: a rounded wait in two
 * languages and a composer draft with a topic in front.
 */
#include "features/support/screen/chat_screen_rules.h"

#include <array>
#include <cmath>
#include <ctime>

#include "features/support/views/conversation_rules.h"
#include "platform/text/text.h"

namespace qv {

namespace {

// The cast brings ApiTime to the system clock's own duration, which to_time_t needs. localtime_r
// fills the caller's struct, so two results can be held side by side, as sameMinute does.
std::tm localMinute(ApiTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(time));
  std::tm out{};
  localtime_r(&seconds, &out);
  return out;
}

// Compares calendar fields, not the distance in time: 12:00:05 and 12:00:55 match, while 12:00:59
// and 12:01:00 do not, though they are one second apart.
bool sameMinute(ApiTime a, ApiTime b) {
  const std::tm x = localMinute(a), y = localMinute(b);
  return x.tm_year == y.tm_year && x.tm_mon == y.tm_mon && x.tm_mday == y.tm_mday && x.tm_hour == y.tm_hour &&
         x.tm_min == y.tm_min;
}

std::optional<std::int64_t> profileId(const SupportMessage& m) {
  return m.profile ? std::optional<std::int64_t>(m.profile->id) : std::nullopt;
}

// The step nearest to `value`; the smaller one on a tie.
template <std::size_t N>
int nearestStep(double value, const std::array<int, N>& steps) {
  int best = steps[0];
  double bestDistance = std::abs(value - best);
  for (int step : steps) {
    const double distance = std::abs(value - step);
    // The strict comparison keeps the earlier step on a tie, so the steps must be in ascending
    // order. A value of 7.5 is 2.5 away from both 5 and 10 and stays at 5.
    if (distance < bestDistance) {
      best = step;
      bestDistance = distance;
    }
  }
  return best;
}

// Russian plural forms: one (1, 21, …), few (2–4, 22–24, …), many (the rest).
std::string_view russianForm(int n, std::string_view one, std::string_view few, std::string_view many) {
  // The last two digits single out the teens: 11 ends in 1 and 12 to 14 end in 2 to 4, yet all of
  // them take the many form. 24 has last digit 4 and last two digits 24, so it takes the few form.
  const int lastTwo = n % 100, last = n % 10;
  if (last == 1 && lastTwo != 11) return one;
  if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) return few;
  return many;
}

}  // namespace

// Equal senders and equal tickets are not required here; chatRowsFor tests both itself before it
// relies on this answer.
bool messageContinues(const SupportMessage& a, const SupportMessage& b) {
  if (isAssistantMessage(a) != isAssistantMessage(b)) return false;
  return profileId(a) == profileId(b) && a.sender != SupportSender::system && b.sender != SupportSender::system &&
         sameMinute(a.timestamp, b.timestamp);
}

std::vector<ChatRow> chatRowsFor(const std::vector<SupportMessage>& messages) {
  std::vector<ChatRow> rows;
  rows.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const SupportMessage& m = messages[i];
    const SupportMessage* prev = i > 0 ? &messages[i - 1] : nullptr;
    const SupportMessage* next = i + 1 < messages.size() ? &messages[i + 1] : nullptr;
    // The row holds its own copy of the message, so it stays usable after the source vector
    // changes.
    ChatRow row{.message = m};
    // Stays false for the first message, so no divider is put above the top of the list.
    row.ticketChanged = prev && prev->ticketId != m.ticketId;
    row.firstOfGroup = !prev || row.ticketChanged || prev->sender != m.sender || !messageContinues(*prev, m);
    // Mirrors the test for firstOfGroup: a row ends its group exactly when the next row starts
    // one. The two conditions must change together, or groups would overlap or stay unclosed.
    row.lastOfGroup = !next || next->ticketId != m.ticketId || next->sender != m.sender || !messageContinues(m, *next);
    rows.push_back(std::move(row));
  }
  return rows;
}

bool noOpenConversation(const std::optional<ChatConversation>& conversation) {
  return !conversation || !conversation->isOpen;
}

bool openAssistantConversation(const std::optional<ChatConversation>& conversation) {
  return conversation && conversation->isOpen && conversation->mode == "assistant";
}

bool headerAssistantMode(const std::optional<ChatConversation>& conversation, bool assistantRoute) {
  if (conversation && conversation->isOpen) return conversation->mode == "assistant";
  return assistantRoute;
}

std::optional<SupportProfileBrief> headerProfile(const std::optional<ChatConversation>& conversation,
                                                 bool assistantRoute) {
  if (!conversation || !conversation->profile) return std::nullopt;
  const bool assistantMode = headerAssistantMode(conversation, assistantRoute);
  const bool assistantProfile = conversation->profile->kind == SupportProfileKind::assistant;
  // A profile of the other kind is withheld, for example an assistant's profile still attached to
  // an open conversation in operator mode.
  if (assistantMode != assistantProfile) return std::nullopt;
  // Off the assistant route a closed conversation and a person's profile agree on the mode, so
  // this separate check is what drops the person.
  if (!assistantProfile && !conversation->isOpen) return std::nullopt;
  return conversation->profile;
}

// Unlike the header rule, this one does not ask whether the conversation is open.
std::optional<SupportProfileBrief> assistantTypingProfile(const std::optional<ChatConversation>& conversation) {
  if (conversation && conversation->mode == "assistant" && conversation->profile &&
      conversation->profile->kind == SupportProfileKind::assistant) {
    return conversation->profile;
  }
  return std::nullopt;
}

std::optional<SupportProfileBrief> operatorTypingProfile(const std::optional<SupportProfileBrief>& typingProfile,
                                                         const std::optional<SupportProfileBrief>& header) {
  // An assistant profile is passed over in both sources, so the result is a non-assistant profile
  // or nothing.
  if (typingProfile && typingProfile->kind != SupportProfileKind::assistant) return typingProfile;
  if (header && header->kind != SupportProfileKind::assistant) return header;
  return std::nullopt;
}

bool showCallOperatorFor(const SupportMessage& answer, const std::optional<ChatConversation>& conversation) {
  if (!answer.assistant) return false;
  const bool offers = answer.assistant->answerKind == "operator" || answer.assistant->suggestsOperator;
  // The open-conversation test must come before the ticket comparison, because it also proves that
  // the optional holds a value.
  return offers && openAssistantConversation(conversation) && answer.ticketId == conversation->id;
}

// The result points into `messages` and is valid only until that vector changes.
const SupportMessage* lastAssistantAnswer(const std::vector<SupportMessage>& messages,
                                          const std::optional<ChatConversation>& conversation, bool assistantPending) {
  if (!openAssistantConversation(conversation) || assistantPending) return nullptr;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->sender == SupportSender::system) continue;
    if (isAssistantMessage(*it) && it->ticketId == conversation->id) return &*it;
    // The newest message that is not a system one decides alone: once the user has written after
    // an answer, that answer no longer counts.
    return nullptr;
  }
  return nullptr;
}

std::optional<std::string> operatorWaitText(std::optional<std::int64_t> seconds, AppLanguage language) {
  if (!seconds || *seconds <= 0) return std::nullopt;
  const bool ru = language == AppLanguage::ru;
  // Anything under a minute is raised to one, so 20 seconds reads as 1 minute.
  const double minutes = std::max(1.0, static_cast<double>(*seconds) / 60.0);
  // The limit applies to the unrounded value: 2700 seconds are exactly 45 minutes and stay here,
  // while 3000 seconds are 50 minutes and become 0.83 hours, shown as 1 hour.
  if (minutes <= 45) {
    const int n = nearestStep(minutes, std::array<int, 9>{1, 2, 3, 5, 10, 15, 20, 30, 45});
    const std::string_view unit = ru ? russianForm(n, " минуту", " минуты", " минут") : (n == 1 ? " minute" : " minutes");
    return std::to_string(n) + std::string(unit);
  }
  const double hours = static_cast<double>(*seconds) / 3600.0;
  if (hours > 24) return std::nullopt;
  const int n = nearestStep(hours, std::array<int, 8>{1, 2, 3, 4, 6, 8, 12, 24});
  const std::string_view unit = ru ? russianForm(n, " час", " часа", " часов") : (n == 1 ? " hour" : " hours");
  return std::to_string(n) + std::string(unit);
}

std::string prefilledComposerText(const std::string& topic, const std::string& current) {
  const std::string_view kept = text::trim(current);
  return kept.empty() ? topic + " " : topic + " " + std::string(kept);
}

}  // namespace qv
