#pragma once
// The satisfaction survey's endpoints on the fake service:
//   GET  /api/surveys/check          the check the test set (default: an NPS survey is due)
//   POST /api/surveys/nps/start      the survey's questions
//   POST /api/surveys/nps/score      takes "score" 1-5; "next_step" by score (default
//                                    "detail_questions" below 5, "comment" for 5) and the questions
//   POST /api/surveys/nps/response   takes "question_id" of a listed question and "rating" 1-5
//   POST /api/surveys/nps/comment    takes "comment"
//   POST /api/surveys/nps/complete   the category of the last score (5 promoter, 4 passive, else
//                                    detractor with "show_support"); once completed, 409
//   POST /api/surveys/nps/dismiss    closes the survey
// Once closed (completed, dismissed or setClosed), every POST but complete answers 404, as the
// service does for a survey answered elsewhere. Any answer can be replaced for a number of
// requests, or held behind a gate, before the fake answers again.
//
//   test::FakeSurveys surveys(fx.service);
//   surveys.setQuestions({test::FakeSurveys::question(7, "connection_speed", "Speed", "Скорость")});
//   test::ReplyGate gate;
//   surveys.holdNext(test::FakeSurveys::kScorePath, gate);     // the next score waits for gate.open()

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service/fake_service.h"

namespace qv::test {

class FakeSurveys {
 public:
  static constexpr std::string_view kCheckPath = "/api/surveys/check";
  static constexpr std::string_view kStartPath = "/api/surveys/nps/start";
  static constexpr std::string_view kScorePath = "/api/surveys/nps/score";
  static constexpr std::string_view kResponsePath = "/api/surveys/nps/response";
  static constexpr std::string_view kCommentPath = "/api/surveys/nps/comment";
  static constexpr std::string_view kCompletePath = "/api/surveys/nps/complete";
  static constexpr std::string_view kDismissPath = "/api/surveys/nps/dismiss";

  explicit FakeSurveys(FakeService& service);

  static nlohmann::json question(int id, const std::string& key, const std::string& textEn, const std::string& textRu);

  // The check's answer body.
  void setCheck(nlohmann::json body);
  void setQuestions(nlohmann::json questions);
  void setNextStep(int score, std::string step);
  // The complete answer's body instead of the one by score; null answers an empty body.
  void setCompleteAnswer(nlohmann::json body);
  void setClosed(bool closed);

  // The next `count` requests of `path` get `reply` instead.
  void failNext(std::string_view path, Reply reply, std::size_t count = 1);
  // The next request of `path` is answered as usual, but only once `gate` opens.
  void holdNext(std::string_view path, const ReplyGate& gate);

  // What arrived, in order.
  std::vector<int> scores() const;
  std::vector<std::pair<int, int>> responses() const;  // (question id, rating)
  std::vector<std::string> comments() const;
  std::size_t completes() const;
  std::size_t dismisses() const;

  struct State;

 private:
  FakeService& service_;
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
