#pragma once
// The survey endpoints of the service API, over the service client's HTTP client (its base
// address, headers, token refresh and retry).
//
//   auto api = co_await container.read(surveyServiceProvider.future());
//   const SurveyCheck due = co_await api->check();
//   const NpsScoreReply reply = co_await api->score(4);      // NpsSurveyGone on HTTP 404
//
// Every failure of the HTTP client becomes an ApiException; on the six POSTs an HTTP 404 is
// NpsSurveyGone instead (the survey was answered or closed elsewhere).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/support/survey/survey_records.h"
#include "platform/async/future.h"
#include "platform/state/state.h"
#include "service/api/api_client.h"

namespace qv {

inline constexpr std::string_view kSurveyCheckPath = "/api/surveys/check";
inline constexpr std::string_view kNpsStartPath = "/api/surveys/nps/start";
inline constexpr std::string_view kNpsScorePath = "/api/surveys/nps/score";
inline constexpr std::string_view kNpsResponsePath = "/api/surveys/nps/response";
inline constexpr std::string_view kNpsCommentPath = "/api/surveys/nps/comment";
inline constexpr std::string_view kNpsCompletePath = "/api/surveys/nps/complete";
inline constexpr std::string_view kNpsDismissPath = "/api/surveys/nps/dismiss";

class SurveyApi {
 public:
  explicit SurveyApi(std::shared_ptr<ApiClient> client) : client_(std::move(client)) {}
  virtual ~SurveyApi() = default;

  // An empty body fails as the ApiServerException "Empty response".
  async::Future<SurveyCheck> check();
  // The survey's detail questions; none when the body is empty or holds no list.
  async::Future<std::vector<NpsQuestion>> start();
  // An empty body fails as the ApiServerException "Empty response".
  async::Future<NpsScoreReply> score(int score);
  async::Future<void> response(std::int64_t questionId, int rating);
  async::Future<void> comment(std::string text);
  // None when the body is empty or the service answers HTTP 409 (completed already).
  async::Future<std::optional<NpsFollowUp>> complete();
  async::Future<void> dismiss();

 private:
  std::shared_ptr<ApiClient> client_;
};

class SurveyServiceNotifier : public state::AsyncNotifier<std::shared_ptr<SurveyApi>> {
 public:
  async::Future<std::shared_ptr<SurveyApi>> build() override;
};
extern const state::AsyncNotifierProvider<SurveyServiceNotifier> surveyServiceProvider;

}  // namespace qv
