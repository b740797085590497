/*
 * Turns each survey operation into one HTTP request and its JSON answer into a record. Every call
 * hands its pending request to one shared helper, which awaits it, converts a failure and returns
 * the body. The caller then applies its own rule for an empty body, which can be a failure, an
 * absent result or no concern. The service notifier makes the API object once the shared client is
 * ready.
 */
#include "features/support/survey/survey_api.h"

#include "service/api/api_request.h"
#include "service/errors/api_error.h"
#include "service/models/support/chat_records.h"

namespace qv {

namespace {

// The answer's body, with the HTTP client's failure converted; a POST's 404 means the survey
// is gone.
async::Future<nlohmann::json> answerOf(async::Future<http::Response> request, bool goneOn404) {
  // Declared outside the try, so that the answer is still there for the return after the handlers.
  std::optional<http::Response> response;
  try {
    response = co_await request;
  } catch (...) {
    // The inner try catches the converted exception, since only that one carries the HTTP status
    // tested below.
    try {
      api_detail::raiseRequestFailure(std::current_exception());
    } catch (const ApiException& e) {
      // With goneOn404 false, as for the check, a 404 stays an ApiException with its status and
      // message.
      if (goneOn404 && e.status() == 404) throw NpsSurveyGone();
      throw;
    }
  }
  co_return std::move(response->data);
}

// Returns the reference it was given, so the body has to outlive the use of the result.
const nlohmann::json& requireBody(const nlohmann::json& body) {
  if (body.is_null()) throw ApiServerException("Empty response");
  return body;
}

// A default-made JSON value is null, so calls without fields need this to send {}.
nlohmann::ordered_json emptyObject() { return nlohmann::ordered_json::object(); }

}  // namespace

async::Future<SurveyCheck> SurveyApi::check() {
  auto fetching = client_->http().get(std::string(kSurveyCheckPath));
  auto answer = answerOf(std::move(fetching), false);
  const nlohmann::json body = co_await answer;
  co_return SurveyCheck::fromJson(requireBody(body));
}

async::Future<std::vector<NpsQuestion>> SurveyApi::start() {
  auto posting = client_->http().post(std::string(kNpsStartPath), http::JsonBody{emptyObject()});
  auto answer = answerOf(std::move(posting), true);
  const nlohmann::json body = co_await answer;
  // No requireBody here: an empty body means no questions.
  co_return npsQuestionsIn(body);
}

async::Future<NpsScoreReply> SurveyApi::score(int score) {
  nlohmann::ordered_json body = emptyObject();
  body["score"] = score;
  auto posting = client_->http().post(std::string(kNpsScorePath), http::JsonBody{std::move(body)});
  auto answer = answerOf(std::move(posting), true);
  const nlohmann::json reply = co_await answer;
  co_return NpsScoreReply::fromJson(requireBody(reply));
}

async::Future<void> SurveyApi::response(std::int64_t questionId, int rating) {
  nlohmann::ordered_json body = emptyObject();
  body["question_id"] = questionId;
  body["rating"] = rating;
  auto posting = client_->http().post(std::string(kNpsResponsePath), http::JsonBody{std::move(body)});
  auto answer = answerOf(std::move(posting), true);
  // The answer's content is dropped, but awaiting it is what brings a failure to the caller.
  co_await answer;
}

async::Future<void> SurveyApi::comment(std::string text) {
  nlohmann::ordered_json body = emptyObject();
  body["comment"] = std::move(text);
  auto posting = client_->http().post(std::string(kNpsCommentPath), http::JsonBody{std::move(body)});
  auto answer = answerOf(std::move(posting), true);
  co_await answer;
}

async::Future<std::optional<NpsFollowUp>> SurveyApi::complete() {
  auto posting = client_->http().post(std::string(kNpsCompletePath), http::JsonBody{emptyObject()});
  // Stays unset when a 409 is swallowed below, which the null test then treats like an empty body.
  std::optional<nlohmann::json> body;
  try {
    auto answer = answerOf(std::move(posting), true);
    body = co_await answer;
  } catch (const ApiException& e) {
    // Completed already (another device, or the background completion): nothing to follow up.
    if (e.status() != 409) throw;
  }
  if (!body || body->is_null()) co_return std::nullopt;
  co_return NpsFollowUp::fromJson(*body);
}

async::Future<void> SurveyApi::dismiss() {
  auto posting = client_->http().post(std::string(kNpsDismissPath), http::JsonBody{emptyObject()});
  auto answer = answerOf(std::move(posting), true);
  co_await answer;
}

// A failure of the client's future fails this one too.
async::Future<std::shared_ptr<SurveyApi>> SurveyServiceNotifier::build() {
  auto waiting = ref().watch(apiClientProvider.future());
  auto client = co_await waiting;
  co_return std::make_shared<SurveyApi>(std::move(client));
}

const state::AsyncNotifierProvider<SurveyServiceNotifier> surveyServiceProvider =
    state::asyncNotifierProvider<SurveyServiceNotifier>();

}  // namespace qv
