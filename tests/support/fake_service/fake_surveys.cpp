/*
 * Answers the survey endpoints from one shared State, which the test's setters write and the
 * getters read back, both under its mutex. A request passes through serve, which lets a queued
 * failure win, parses the body, runs the endpoint's own lambda and then may attach a gate to the
 * reply. Start, score, response, comment and dismiss check only whether the survey is closed, not
 * what came before. Complete also needs a stored score, and it closes the survey.
 */
#include "support/fake_service/fake_surveys.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace qv::test {

// The route handlers hold this by shared_ptr, so it stays alive for them after the FakeSurveys
// object is gone.
struct FakeSurveys::State {
  std::mutex mutex;
  nlohmann::json check = {{"show", true}, {"survey_type", "nps"}};
  nlohmann::json questions = nlohmann::json::array();
  // Overrides by score; a score not listed here falls back to the default step.
  std::map<int, std::string> nextSteps;
  // Unset means the answer is worked out from the last score, a JSON null means an empty body, and
  // any other value is sent as it is.
  std::optional<nlohmann::json> completeAnswer;
  bool closed = false;
  // Kept apart from closed because a completed survey answers complete with 409, while one closed
  // in another way answers 404.
  bool completed = false;
  // Zero means no score yet, which cannot clash with a taken score since those are 1 to 5.
  int lastScore = 0;
  // Both maps are keyed by path alone, without the method, and each queue is used up from the
  // front.
  std::map<std::string, std::deque<Reply>> failures;
  std::map<std::string, std::deque<std::shared_ptr<ReplyGate::State>>> holds;
  std::vector<int> scores;
  std::vector<std::pair<int, int>> responses;
  std::vector<std::string> comments;
  std::size_t completes = 0;
  std::size_t dismisses = 0;
};

namespace {

using Answer = std::function<Reply(FakeSurveys::State&, const nlohmann::json& body)>;

Reply json(int status, const nlohmann::json& body) { return Reply::json(status, body.dump()); }
Reply gone() { return json(404, {{"detail", "survey_not_found"}}); }

// Registers one endpoint. The answer lambda runs with the mutex held, so it may change the State
// freely but must not call the public setters or getters, which lock the same mutex.
void serve(FakeService& service, const std::shared_ptr<FakeSurveys::State>& s, const char* method,
           std::string_view path, Answer answer) {
  const std::string key(path);
  service.on(method, key, [s, key, answer](const CapturedRequest& request) {
    std::lock_guard lock(s->mutex);
    // A queued failure returns before the body is read, so it records nothing, moves no counter
    // and leaves a queued hold for a later request.
    if (auto it = s->failures.find(key); it != s->failures.end() && !it->second.empty()) {
      Reply reply = it->second.front();
      it->second.pop_front();
      return reply;
    }
    // An empty body counts as an empty object, so requests without one still reach their answer.
    // Parsing does not throw: malformed text gives a discarded value, which is no object and ends
    // in the 422 below.
    const auto body = nlohmann::json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    Reply reply = body.is_object() ? answer(*s, body) : json(422, {{"detail", "body"}});
    // The gate is attached after the answer has run, so a held score already shows in scores()
    // while its reply waits. A 422 uses up a hold as well.
    if (auto it = s->holds.find(key); it != s->holds.end() && !it->second.empty()) {
      reply.gate = it->second.front();
      it->second.pop_front();
    }
    return reply;
  });
}

bool listed(const nlohmann::json& questions, int id) {
  return std::any_of(questions.begin(), questions.end(), [&](const nlohmann::json& q) { return q.value("id", -1) == id; });
}

// The type is tested first, so 4 passes, while 4.0, "4" and null are refused.
bool rating(const nlohmann::json& value) { return value.is_number_integer() && value >= 1 && value <= 5; }

}  // namespace

FakeSurveys::FakeSurveys(FakeService& service) : service_(service), state_(std::make_shared<State>()) {
  serve(service_, state_, "GET", kCheckPath, [](State& s, const nlohmann::json&) { return json(200, s.check); });
  serve(service_, state_, "POST", kStartPath, [](State& s, const nlohmann::json&) {
    if (s.closed) return gone();
    return json(200, {{"questions", s.questions}});
  });
  serve(service_, state_, "POST", kScorePath, [](State& s, const nlohmann::json& body) {
    if (s.closed) return gone();
    // A missing score becomes null, which the rating check turns into a 422 instead of an
    // exception.
    const auto score = body.value("score", nlohmann::json());
    if (!rating(score)) return json(422, {{"detail", "score"}});
    s.lastScore = score.get<int>();
    s.scores.push_back(s.lastScore);
    const auto step = s.nextSteps.find(s.lastScore);
    // A step set by the test wins over the default: score 3 gives "detail_questions" unless
    // setNextStep(3, ...) named another.
    const std::string next = step != s.nextSteps.end() ? step->second : s.lastScore < 5 ? "detail_questions" : "comment";
    return json(200, {{"next_step", next}, {"questions", s.questions}});
  });
  serve(service_, state_, "POST", kResponsePath, [](State& s, const nlohmann::json& body) {
    if (s.closed) return gone();
    const auto id = body.value("question_id", nlohmann::json());
    // The id is read as an int only after its type is checked. Passing the rating check also
    // proves the key is there for the const lookup of body["rating"] below.
    if (!id.is_number_integer() || !listed(s.questions, id.get<int>()) || !rating(body.value("rating", nlohmann::json())))
      return json(422, {{"detail", "response"}});
    s.responses.emplace_back(id.get<int>(), body["rating"].get<int>());
    return json(200, {{"ok", true}});
  });
  serve(service_, state_, "POST", kCommentPath, [](State& s, const nlohmann::json& body) {
    if (s.closed) return gone();
    const auto comment = body.value("comment", nlohmann::json());
    if (!comment.is_string()) return json(422, {{"detail", "comment"}});
    s.comments.push_back(comment.get<std::string>());
    return json(200, {{"ok", true}});
  });
  serve(service_, state_, "POST", kCompletePath, [](State& s, const nlohmann::json&) {
    // Counted before the refusals, so completes() includes tries that got 409 or 404, but not
    // those answered by failNext.
    ++s.completes;
    // Must come before the closed check: completing sets both flags, and in the other order a
    // repeat would get 404 instead of 409.
    if (s.completed) return json(409, {{"detail", "already_completed"}});
    if (s.closed || s.lastScore == 0) return gone();
    s.completed = true;
    s.closed = true;
    if (s.completeAnswer) return s.completeAnswer->is_null() ? Reply::text(200, "") : json(200, *s.completeAnswer);
    // Scores 1 to 3 are detractors, so a last score of 3 gives show_support true and a 4 gives
    // false.
    const std::string category = s.lastScore == 5 ? "promoter" : s.lastScore == 4 ? "passive" : "detractor";
    return json(200, {{"category", category}, {"show_support", category == "detractor"}});
  });
  serve(service_, state_, "POST", kDismissPath, [](State& s, const nlohmann::json&) {
    if (s.closed) return gone();
    // Unlike completes, this counts accepted dismissals only; a second one finds the survey
    // closed.
    ++s.dismisses;
    s.closed = true;
    return json(200, {{"ok", true}});
  });
}

nlohmann::json FakeSurveys::question(int id, const std::string& key, const std::string& textEn, const std::string& textRu) {
  return {{"id", id}, {"key", key}, {"text_en", textEn}, {"text_ru", textRu}};
}

void FakeSurveys::setCheck(nlohmann::json body) {
  std::lock_guard lock(state_->mutex);
  state_->check = std::move(body);
}

void FakeSurveys::setQuestions(nlohmann::json questions) {
  std::lock_guard lock(state_->mutex);
  state_->questions = std::move(questions);
}

void FakeSurveys::setNextStep(int score, std::string step) {
  std::lock_guard lock(state_->mutex);
  state_->nextSteps[score] = std::move(step);
}

void FakeSurveys::setCompleteAnswer(nlohmann::json body) {
  std::lock_guard lock(state_->mutex);
  state_->completeAnswer = std::move(body);
}

// Reopening with false does not clear completed or the last score, so a completed survey still
// answers complete with 409.
void FakeSurveys::setClosed(bool closed) {
  std::lock_guard lock(state_->mutex);
  state_->closed = closed;
}

// Adds to whatever is already queued for the path; a count of 0 adds nothing.
void FakeSurveys::failNext(std::string_view path, Reply reply, std::size_t count) {
  std::lock_guard lock(state_->mutex);
  auto& queue = state_->failures[std::string(path)];
  for (std::size_t i = 0; i < count; ++i) queue.push_back(reply);
}

void FakeSurveys::holdNext(std::string_view path, const ReplyGate& gate) {
  std::lock_guard lock(state_->mutex);
  state_->holds[std::string(path)].push_back(gate.state());
}

std::vector<int> FakeSurveys::scores() const {
  std::lock_guard lock(state_->mutex);
  return state_->scores;
}

std::vector<std::pair<int, int>> FakeSurveys::responses() const {
  std::lock_guard lock(state_->mutex);
  return state_->responses;
}

std::vector<std::string> FakeSurveys::comments() const {
  std::lock_guard lock(state_->mutex);
  return state_->comments;
}

std::size_t FakeSurveys::completes() const {
  std::lock_guard lock(state_->mutex);
  return state_->completes;
}

std::size_t FakeSurveys::dismisses() const {
  std::lock_guard lock(state_->mutex);
  return state_->dismisses;
}

}  // namespace qv::test
