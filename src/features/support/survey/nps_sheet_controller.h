#pragma once
// The state of one opened survey sheet: its stage, the chosen score and its sending, the
// detail answers, and what happens when the sheet closes. The sheet listens to it.
//
//   auto sheet = NpsSheetController::create(api, 0);
//   sheet->startNpsSurvey().detach();                // opening -> answering (or gone)
//   sheet->npsSelectScore(4);                        // sends 4; later picks send only the latest
//   const bool done = co_await sheet->submitNpsSurvey(comment);   // Send: thanks or gone
//   const bool thank = sheet->finishNpsSurvey();     // the sheet closed: complete in the background
//   sheet->npsSheetDispose();
//
// Coroutines keep the controller alive while they run; once disposed it tells nobody.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/support/survey/survey_api.h"
#include "features/support/survey/survey_records.h"
#include "platform/async/future.h"
#include "platform/router/listenable.h"

namespace qv {

enum class NpsStage { opening, answering, sending, thanks, gone };
std::string_view toString(NpsStage stage);

// A comment longer than this is cut, never inside a character.
inline constexpr std::size_t kNpsCommentMaxUnits = 500;

class NpsSheetController : public router::ChangeNotifier, public std::enable_shared_from_this<NpsSheetController> {
 public:
  // With a preset score (1-5) the sheet starts answering and sends it at once.
  static std::shared_ptr<NpsSheetController> create(std::shared_ptr<SurveyApi> api, int presetScore);

  NpsStage stage() const { return stage_; }
  int score() const { return score_; }
  bool scoreFailed() const { return scoreFailed_; }
  const std::map<std::int64_t, int>& answers() const { return answers_; }
  const std::optional<NpsFollowUp>& followUp() const { return followUp_; }
  const std::vector<NpsQuestion>& questions() const { return questions_; }
  const std::optional<NpsScoreReply>& lastScoreReply() const { return lastScoreReply_; }
  int sentScore() const { return sentScore_; }
  std::optional<int> pendingScore() const { return pendingScore_; }
  bool scoreSubmissionRunning() const { return submission_.has_value(); }
  bool finished() const { return finished_; }
  bool disposed() const { return disposed_; }

  // Only while opening: the questions, then answering; gone when the survey is closed.
  async::Future<void> startNpsSurvey();
  // While answering, a score 1-5: at most one score request runs, then only the latest pick.
  void npsSelectScore(int score);
  // Selects the current score again (after "Your rating wasn't sent").
  void retry();
  // While answering: the rating of a detail question.
  void setAnswer(std::int64_t questionId, int rating);
  bool detailsShown() const;
  // Send: true when nothing more is to be sent (thanks, or the survey is gone).
  async::Future<bool> submitNpsSurvey(std::string comment);
  // The sheet closed: whether to thank the user; completes the survey in the background.
  bool finishNpsSurvey();
  void npsSheetDispose();

 private:
  NpsSheetController(std::shared_ptr<SurveyApi> api, int presetScore);

  void npsSheetChanged();
  async::Future<void> sendPendingNpsScore();
  async::Future<void> sendCurrentScore();
  async::Future<void> sendDetailAnswers();
  async::Future<bool> runSubmit(std::string comment);
  async::Future<void> completeInBackground(std::optional<async::Future<bool>> runningSend);

  std::shared_ptr<SurveyApi> api_;
  NpsStage stage_;
  int score_ = 0;
  bool scoreFailed_ = false;
  std::map<std::int64_t, int> answers_;
  std::optional<NpsFollowUp> followUp_;
  std::vector<NpsQuestion> questions_;
  std::optional<NpsScoreReply> lastScoreReply_;
  int sentScore_ = 0;
  std::optional<int> pendingScore_;
  std::optional<async::Future<void>> submission_;
  // The running Send, which a closing sheet waits for instead of sending the same twice.
  std::optional<async::Future<bool>> send_;
  // Whether a Send got the detail answers through: the close after it does not repeat them.
  bool detailsSent_ = false;
  bool finished_ = false;
  bool disposed_ = false;
};

}  // namespace qv
