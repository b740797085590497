#include "features/support/survey/nps_sheet_controller.h"

#include <algorithm>

#include "platform/async/when_all.h"
#include "platform/text/text.h"
#include "service/models/support/chat_records.h"

namespace qv {

std::string_view toString(NpsStage stage) {
  switch (stage) {
    case NpsStage::opening: return "NpsStage.opening";
    case NpsStage::answering: return "NpsStage.answering";
    case NpsStage::sending: return "NpsStage.sending";
    case NpsStage::thanks: return "NpsStage.thanks";
    case NpsStage::gone: return "NpsStage.gone";
  }
  return "NpsStage.opening";
}

NpsSheetController::NpsSheetController(std::shared_ptr<SurveyApi> api, int presetScore)
    : api_(std::move(api)), stage_(presetScore >= 1 ? NpsStage::answering : NpsStage::opening) {}

std::shared_ptr<NpsSheetController> NpsSheetController::create(std::shared_ptr<SurveyApi> api, int presetScore) {
  std::shared_ptr<NpsSheetController> sheet(new NpsSheetController(std::move(api), presetScore));
  if (presetScore > 0) sheet->npsSelectScore(presetScore);
  return sheet;
}

void NpsSheetController::npsSheetChanged() {
  if (!disposed_) notifyListeners();
}

async::Future<void> NpsSheetController::startNpsSurvey() {
  if (stage_ != NpsStage::opening) co_return;
  auto self = shared_from_this();
  try {
    auto starting = api_->start();
    auto questions = co_await starting;
    questions_ = std::move(questions);
    stage_ = NpsStage::answering;
  } catch (const NpsSurveyGone&) {
    stage_ = NpsStage::gone;
  } catch (...) {
    // The survey can still be answered without its detail questions.
    stage_ = NpsStage::answering;
  }
  npsSheetChanged();
}

void NpsSheetController::npsSelectScore(int score) {
  if (stage_ != NpsStage::answering || score < 1 || score > 5) return;
  score_ = score;
  scoreFailed_ = false;
  pendingScore_ = score;
  if (!submission_) {
    auto running = sendPendingNpsScore();
    if (!running.isReady()) submission_ = running;
  }
  npsSheetChanged();
}

void NpsSheetController::retry() {
  if (score_ > 0) npsSelectScore(score_);
}

async::Future<void> NpsSheetController::sendPendingNpsScore() {
  auto self = shared_from_this();
  while (pendingScore_) {
    const int sending = *pendingScore_;
    pendingScore_.reset();
    bool gone = false;
    try {
      auto scoring = api_->score(sending);
      NpsScoreReply reply = co_await scoring;
      if (!reply.questions.empty()) questions_ = reply.questions;
      lastScoreReply_ = std::move(reply);
      sentScore_ = sending;
    } catch (const NpsSurveyGone&) {
      gone = true;
    } catch (...) {
      // Only the latest pick's failure is shown: a newer pick is about to be sent anyway.
      if (!pendingScore_ && score_ == sending) scoreFailed_ = true;
    }
    if (gone) {
      pendingScore_.reset();
      stage_ = NpsStage::gone;
      npsSheetChanged();
      break;
    }
    npsSheetChanged();
  }
  submission_.reset();
}

void NpsSheetController::setAnswer(std::int64_t questionId, int rating) {
  if (stage_ != NpsStage::answering) return;
  answers_[questionId] = rating;
  npsSheetChanged();
}

bool NpsSheetController::detailsShown() const {
  if (score_ == 0 || questions_.empty()) return false;
  const bool accepted = lastScoreReply_ && score_ == sentScore_;
  if (!accepted) return score_ < 5;
  return lastScoreReply_->wantsDetails;
}

async::Future<void> NpsSheetController::sendCurrentScore() {
  const int sending = score_;
  auto scoring = api_->score(sending);
  NpsScoreReply reply = co_await scoring;
  if (!reply.questions.empty()) questions_ = reply.questions;
  lastScoreReply_ = std::move(reply);
  sentScore_ = sending;
  scoreFailed_ = false;
}

async::Future<void> NpsSheetController::sendDetailAnswers() {
  if (!detailsShown()) co_return;
  std::vector<async::Future<void>> sending;
  for (const auto& [id, rating] : answers_) {
    const bool listed = std::any_of(questions_.begin(), questions_.end(), [&](const NpsQuestion& q) { return q.id == id; });
    if (listed) sending.push_back(api_->response(id, rating));
  }
  auto all = async::whenAll(std::move(sending));
  co_await all;
  detailsSent_ = true;
}

async::Future<bool> NpsSheetController::submitNpsSurvey(std::string comment) {
  if (stage_ != NpsStage::answering || score_ == 0) return async::makeReady(false);
  auto running = runSubmit(std::move(comment));
  if (!running.isReady()) send_ = running;
  return running;
}

async::Future<bool> NpsSheetController::runSubmit(std::string comment) {
  auto self = shared_from_this();
  stage_ = NpsStage::sending;
  npsSheetChanged();
  bool gone = false;
  bool done = false;
  try {
    if (submission_) {
      auto waiting = *submission_;
      co_await waiting;
    }
    if (stage_ == NpsStage::gone) {
      send_.reset();
      co_return true;
    }
    if (score_ != sentScore_) {
      auto scoring = sendCurrentScore();
      co_await scoring;
    }
    if (!detailsSent_) {
      auto answering = sendDetailAnswers();
      co_await answering;
    }
    const std::string trimmed(text::trim(comment));
    if (!trimmed.empty()) {
      auto commenting = api_->comment(std::string(text::cutToUtf16(trimmed, kNpsCommentMaxUnits)));
      co_await commenting;
    }
    auto completing = api_->complete();
    followUp_ = co_await completing;
    done = true;
  } catch (const NpsSurveyGone&) {
    gone = true;
  } catch (...) {
    // Shown by the sheet as its toast; the form keeps its content.
  }
  send_.reset();
  if (done) {
    finished_ = true;
    stage_ = NpsStage::thanks;
  } else {
    stage_ = gone ? NpsStage::gone : NpsStage::answering;
  }
  npsSheetChanged();
  co_return done || gone;
}

bool NpsSheetController::finishNpsSurvey() {
  if (finished_ || score_ == 0 || stage_ == NpsStage::gone || stage_ == NpsStage::opening) return false;
  finished_ = true;
  const bool thank = score_ == sentScore_ || submission_.has_value();
  completeInBackground(send_).detach();
  return thank;
}

async::Future<void> NpsSheetController::completeInBackground(std::optional<async::Future<bool>> runningSend) {
  auto self = shared_from_this();
  try {
    if (runningSend) {
      auto waiting = *runningSend;
      co_await waiting;
      // What the Send got through is not sent again; a finished Send leaves nothing.
      if (stage_ == NpsStage::thanks || stage_ == NpsStage::gone) co_return;
    }
    if (submission_) {
      auto waiting = *submission_;
      co_await waiting;
    }
    if (stage_ == NpsStage::gone) co_return;
    if (score_ != sentScore_) {
      auto scoring = sendCurrentScore();
      co_await scoring;
    }
    if (!detailsSent_) {
      auto answering = sendDetailAnswers();
      co_await answering;
    }
    auto completing = api_->complete();
    co_await completing;
  } catch (...) {
    // The sheet is gone: nobody is left to tell.
  }
}

void NpsSheetController::npsSheetDispose() {
  disposed_ = true;
}

}  // namespace qv
