// The survey against the fake service over loopback HTTPS, signed in with a token pair in a
// real keyring and the settings in a real file: the endpoints, the offer with its throttled
// check and sighting counts on the virtual clock, and the sheet controller's stages.
#include <gtest/gtest.h>

#include <algorithm>

#include "features/support/survey/nps_offer.h"
#include "features/support/survey/nps_sheet_controller.h"
#include "features/support/survey/survey_api.h"
#include "platform/async/test_clock.h"
#include "platform/text/text.h"
#include "service/api/signed_in_testing.h"
#include "service/errors/api_error.h"
#include "service/models/support/chat_records.h"
#include "shell/settings/setting_access.h"
#include "support/fake_service/fake_surveys.h"
#include "support/gtk_test.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeSurveys;
using test::Reply;

// The survey requests as the client issues them, in order.
struct IssuedRequests : http::Interceptor {
  // Paths are cut to start at "/api/surveys/", so that they compare equal to the endpoint
  // constants whatever stands before that part; other requests are not recorded. The request
  // itself goes on unchanged.
  std::vector<std::string> paths;
  async::Future<http::Request> onRequest(http::Request request) override {
    const auto at = request.path.find("/api/surveys/");
    if (at != std::string::npos) paths.push_back(request.path.substr(at));
    return async::makeReady(std::move(request));
  }
  std::size_t countOf(std::string_view path) const {
    return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), std::string(path)));
  }
};

// Signs in against the fake service and shares one container between the API, the offer and the
// settings. Members are initialised in the order they are declared, so the service exists before
// the fake surveys attach to it, and the interceptor exists before the constructor's body adds it
// to the client.
class SurveyTest : public testing::Test {
 protected:
  SurveyTest() {
    api = run(fx.container->read(surveyServiceProvider.future()));
    // Added to the client from the same provider the API was built on, so the API's own requests
    // pass through it.
    run(fx.container->read(apiClientProvider.future()))->http().addInterceptor(issued);
    waitSignedIn();
  }
  template <class T>
  T run(async::Future<T> future) {
    // A failed future throws here, which failureOf relies on.
    return async::runUntil(future, 30s);
  }
  template <class T>
  std::exception_ptr failureOf(async::Future<T> future) {
    try {
      run(future);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  PrefsStorePtr store() { return fx.container.prefs(); }
  std::shared_ptr<NpsOfferNotifier> offer() { return fx.container->read(npsOfferProvider.notifier()); }
  NpsOffer offerState() { return fx.container->read(npsOfferProvider); }
  void waitSignedIn() {
    // Tests start a check from this state, so a later change to offered can only come from what
    // they do.
    async::waitFor([&] { return offerState() == NpsOffer::none; }, 30s);
  }
  void storeSightings(std::int64_t count, async::WallTime last) {
    // Both writes are awaited, so a check or sighting that follows finds the count and its time
    // together.
    run(writeSetting(*store(), settings::npsPromptSightings, count));
    run(writeSetting(*store(), settings::npsPromptLastSightingMs,
                     std::chrono::duration_cast<std::chrono::milliseconds>(last.time_since_epoch()).count()));
  }
  std::int64_t sightings() { return readSetting(*store(), settings::npsPromptSightings); }
  // Empty once the counters are cleared, which makes it the sign the tests wait for.
  std::optional<std::int64_t> lastSighting() { return readSetting(*store(), settings::npsPromptLastSightingMs); }
  static std::int64_t msOf(async::WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  }
  // A preset above 0 is submitted as a score without a further call, so sheet(2) alone issues a
  // request; 0 means that no score is chosen yet.
  std::shared_ptr<NpsSheetController> sheet(int preset = 0) { return NpsSheetController::create(api, preset); }
  // Runs the loop until the sheet's score submission has ended.
  void settleScores(const std::shared_ptr<NpsSheetController>& s) {
    // A failed submission ends the wait as well, so tests look at scoreFailed or the stage
    // afterwards.
    async::waitFor([&] { return !s->scoreSubmissionRunning(); }, 30s);
  }

  test::SignedInService fx{true, {}, "qv-survey-"};
  FakeSurveys surveys{fx.service};
  std::shared_ptr<SurveyApi> api;
  std::shared_ptr<IssuedRequests> issued = std::make_shared<IssuedRequests>();
};

TEST_F(SurveyTest, PostsSendJsonBodiesAndA404IsGoneOnThemButNotOnTheCheck) {
  surveys.setQuestions({FakeSurveys::question(7, "pricing", "Price", "Цена")});
  // The fake takes the English text before the Russian one, while the record holds them the other
  // way round.
  EXPECT_EQ(run(api->start()), (std::vector<NpsQuestion>{{7, "pricing", "Цена", "Price"}}));
  const NpsScoreReply reply = run(api->score(4));
  EXPECT_TRUE(reply.wantsDetails);
  run(api->response(7, 3));
  run(api->comment("Fine"));
  // The category follows from the score of 4 sent above; a 5 gives promoter in a later test.
  EXPECT_EQ(run(api->complete()), (NpsFollowUp{NpsCategory::passive, false}));
  EXPECT_EQ(run(api->complete()), std::nullopt) << "a 409 on complete is accepted";
  for (const auto path : {FakeSurveys::kStartPath, FakeSurveys::kCompletePath})
    EXPECT_EQ(json::parse(fx.service.requestsTo(path).back().body), json::object()) << path;
  EXPECT_EQ(json::parse(fx.service.requestsTo(FakeSurveys::kScorePath).back().body), (json{{"score", 4}}));
  EXPECT_EQ(json::parse(fx.service.requestsTo(FakeSurveys::kResponsePath).back().body),
            (json{{"question_id", 7}, {"rating", 3}}));
  EXPECT_EQ(surveys.comments(), std::vector<std::string>{"Fine"});

  surveys.setClosed(true);
  // Kept as functions so that each request is issued only when the loop reaches it. Completing is
  // left to the scripted 404 below.
  std::vector<std::function<std::exception_ptr()>> posts = {
      [&] { return failureOf(api->start()); },        [&] { return failureOf(api->score(2)); },
      [&] { return failureOf(api->response(7, 1)); }, [&] { return failureOf(api->comment("x")); },
      [&] { return failureOf(api->dismiss()); },
  };
  for (auto& post : posts) EXPECT_THROW(std::rethrow_exception(post()), NpsSurveyGone);
  surveys.failNext(FakeSurveys::kCompletePath, Reply::json(404, R"({"detail":"gone"})"));
  EXPECT_THROW(std::rethrow_exception(failureOf(api->complete())), NpsSurveyGone);
  // The same status that means gone on a POST has to arrive here as a plain ApiException, with the
  // text of the answer's detail field as its message.
  surveys.failNext(FakeSurveys::kCheckPath, Reply::json(404, R"({"detail":"nope"})"));
  try {
    run(api->check());
    ADD_FAILURE() << "the check should fail";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.message(), "nope");
  }
}

TEST_F(SurveyTest, EmptyAnswersReadAsTheirRulesSay) {
  // The replies are queued by path, so the order of the calls below does not matter.
  surveys.failNext(FakeSurveys::kCheckPath, Reply::text(200, ""));
  surveys.failNext(FakeSurveys::kScorePath, Reply::text(200, ""));
  surveys.failNext(FakeSurveys::kStartPath, Reply::text(200, ""));
  surveys.failNext(FakeSurveys::kCompletePath, Reply::text(200, ""));
  // Both calls have ended before the loop's body runs. An exception of another type is not caught
  // inside and fails the test.
  for (auto failure : {failureOf(api->check()), failureOf(api->score(3))}) {
    try {
      std::rethrow_exception(failure);
    } catch (const ApiServerException& e) {
      EXPECT_EQ(e.message(), "Empty response");
    }
  }
  EXPECT_TRUE(run(api->start()).empty());
  EXPECT_EQ(run(api->complete()), std::nullopt);
}

TEST_F(SurveyTest, TheOfferFollowsTheCheckAndAChurnSurveyIsNoOffer) {
  waitSignedIn();
  storeSightings(2, std::chrono::system_clock::now() - 20h);
  // A survey is due, but only the type nps makes an offer.
  surveys.setCheck({{"show", true}, {"survey_type", "churn"}});
  run(offer()->checkNpsAvailability());
  EXPECT_EQ(offerState(), NpsOffer::none);
  EXPECT_EQ(sightings(), 2) << "a survey due of another kind keeps the counters";

  offer()->withdrawNpsOffer();
  // The withdrawal returns nothing to await, so the test waits for the stored time to disappear
  // before it reads the count.
  async::waitFor([&] { return !lastSighting().has_value(); }, 30s);
  EXPECT_EQ(sightings(), 0) << "a withdrawal clears the counters";
}

TEST_F(SurveyTest, ACheckThatSaysNoSurveyClearsTheCountersAndAWithdrawnOfferTakesNoResult) {
  async::TestClock clock;
  storeSightings(1, clock.now());
  surveys.setCheck({{"show", false}});
  run(offer()->checkNpsAvailability());
  async::waitFor([&] { return !lastSighting().has_value(); }, 30s);
  EXPECT_EQ(sightings(), 0);

  // The check above succeeded, so without these six hours the next one would be held back and the
  // gated reply never asked for.
  clock.advance(6h);
  surveys.setCheck({{"show", true}, {"survey_type", "nps"}});
  test::ReplyGate gate;
  // Holding the answer keeps the check running while the test asks for another one and withdraws
  // the offer.
  Reply held = Reply::gated(gate, Reply::json(200, R"({"show":true,"survey_type":"nps"})"));
  surveys.failNext(FakeSurveys::kCheckPath, held);
  auto checking = offer()->checkNpsAvailability();
  EXPECT_EQ(offer()->checkNpsAvailability().isReady(), false) << "the running check is shared";
  // Has to come before the gate opens: the answer then says that a survey is due and must still
  // not bring the offer back.
  offer()->withdrawNpsOffer();
  gate.open();
  run(checking);
  EXPECT_EQ(offerState(), NpsOffer::none);
  // One request for the check that found no survey and one for the held check; the call made
  // meanwhile added none.
  EXPECT_EQ(fx.service.countOf(FakeSurveys::kCheckPath), 2u);
}

TEST_F(SurveyTest, ChecksAreSixHoursApartAfterASuccessAndFiveMinutesAfterAFailure) {
  waitSignedIn();
  async::TestClock clock;
  surveys.setCheck({{"show", false}});
  run(offer()->checkNpsAvailability());  // 10:00, a success
  struct Step {
    std::chrono::minutes after;
    std::size_t checks;
  } steps[] = {{5h + 59min, 1}, {1min, 2}};
  for (const auto& s : steps) {
    clock.advance(s.after);
    run(offer()->checkNpsAvailability());
    EXPECT_EQ(fx.service.countOf(FakeSurveys::kCheckPath), s.checks) << "after " << s.after.count() << " min more";
  }

  // Six hours after the second success, so this check does run and meets the 500.
  clock.advance(6h);
  surveys.failNext(FakeSurveys::kCheckPath, Reply::json(500, R"({"detail":"down"})"));
  run(offer()->checkNpsAvailability());
  // The expectations below are relative to this count, however many requests the failing check
  // took.
  const std::size_t afterFailure = fx.service.countOf(FakeSurveys::kCheckPath);
  clock.advance(4min + 59s);
  run(offer()->checkNpsAvailability());
  EXPECT_EQ(fx.service.countOf(FakeSurveys::kCheckPath), afterFailure) << "4:59 after a failure";
  // 4:59 plus one second is exactly 5:00, so the limit itself already allows a check, and a
  // failure does not start the six-hour wait.
  clock.advance(1s);
  surveys.setCheck({{"show", true}, {"survey_type", "nps"}});
  run(offer()->checkNpsAvailability());
  EXPECT_EQ(fx.service.countOf(FakeSurveys::kCheckPath), afterFailure + 1) << "5:00 after a failure";
  EXPECT_EQ(offerState(), NpsOffer::offered);
}

TEST_F(SurveyTest, SightingsCountAtMostThreeTimesTwelveHoursApart) {
  // The time is passed to each call, so no virtual clock is needed; the start is only a fixed
  // point for the offsets.
  const async::WallTime t0 = async::TestClock::defaultStart() + 10h;
  // Offsets from t0: `at` is when the card shows, `stamp` the time expected in the store
  // afterwards. Gaps are measured from the last counted sighting, so the one at 11 h leaves the
  // stamp at 0 h and the one at 13 h counts, being 13 h after it. A refused sighting changes
  // neither the count nor the stamp.
  struct Step {
    std::chrono::hours at;
    bool shows;
    std::int64_t stored;
    std::chrono::hours stamp;
  } steps[] = {
      {0h, true, 1, 0h},    // the first sighting
      {11h, true, 1, 0h},   // the same sighting
      {13h, true, 2, 13h},  // a new one
      {26h, true, 3, 26h},
      {39h, false, 3, 26h},  // a fourth is refused
  };
  for (const auto& s : steps) {
    EXPECT_EQ(run(noteNpsSighting(async::makeReady(store()), t0 + s.at)), s.shows) << s.at.count() << " h";
    EXPECT_EQ(sightings(), s.stored) << s.at.count() << " h";
    EXPECT_EQ(lastSighting(), msOf(t0 + s.stamp)) << s.at.count() << " h";
  }
  // The stored time lies five hours ahead, as after the clock was set back. It counts as a new
  // sighting, from 1 to 2, and the stamp moves back to t0 so that later gaps are measured from a
  // real time.
  storeSightings(1, t0 + 5h);
  EXPECT_TRUE(run(noteNpsSighting(async::makeReady(store()), t0)));
  EXPECT_EQ(sightings(), 2) << "a sighting dated after now is not recent";
  EXPECT_EQ(lastSighting(), msOf(t0));

  EXPECT_TRUE(run(noteNpsSighting(async::makeFailed<PrefsStorePtr>(std::runtime_error("no store")), t0)))
      << "a store that fails lets the card show";
}

TEST_F(SurveyTest, AFourthSightingWithdrawsTheOfferAndDismissesTheSurvey) {
  waitSignedIn();
  // The fake's check offers an nps survey unless told otherwise, as the assertion below confirms.
  run(offer()->checkNpsAvailability());
  ASSERT_EQ(offerState(), NpsOffer::offered);
  // Three sightings are the most allowed, and 13 hours is past the twelve-hour gap, so the next
  // one counts as a fourth. At 11 hours it would be the same sighting and the card would stay.
  storeSightings(3, std::chrono::system_clock::now() - 13h);
  EXPECT_FALSE(run(offer()->recordNpsSighting()));
  EXPECT_EQ(offerState(), NpsOffer::none);
  EXPECT_TRUE(offer()->withdrawn());
  EXPECT_EQ(surveys.dismisses(), 1u);
  async::waitFor([&] { return !lastSighting().has_value(); }, 30s);
}

TEST_F(SurveyTest, PicksDuringARunningScoreSendOnlyTheLatest) {
  test::ReplyGate gate;
  surveys.holdNext(FakeSurveys::kScorePath, gate);
  auto s = sheet(2);
  // The request for 2 must have reached the service before the next picks, or they could replace
  // it before it is sent.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  s->npsSelectScore(4);
  // Replaces the waiting 4, so once the request for 2 ends only 5 follows.
  s->npsSelectScore(5);
  gate.open();
  settleScores(s);
  EXPECT_EQ(surveys.scores(), (std::vector<int>{2, 5}));
  EXPECT_EQ(s->sentScore(), 5);
  EXPECT_FALSE(s->scoreFailed());
}

TEST_F(SurveyTest, OnlyTheLatestPicksFailureIsShownAndRetrySendsItAgain) {
  test::ReplyGate gate;
  // The first reply, for 2, is held; the second, for 3, fails at once.
  surveys.failNext(FakeSurveys::kScorePath, Reply::gated(gate, Reply::json(500, R"({"detail":"x"})")));
  surveys.failNext(FakeSurveys::kScorePath, Reply::json(500, R"({"detail":"x"})"));
  auto s = sheet(2);
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  s->npsSelectScore(3);
  gate.open();
  // Failed scores are not recorded by the fake, so the list stays empty while the request count
  // shows that both picks were tried.
  ASSERT_TRUE(test::pumpUntil([&] { return surveys.scores().empty() && fx.service.countOf(FakeSurveys::kScorePath) == 2; }, 30s));
  settleScores(s);
  EXPECT_TRUE(s->scoreFailed()) << "the failure of 3, the latest pick";
  EXPECT_EQ(s->sentScore(), 0);
  // Takes no score: it sends the latest pick, 3, and this time no failure is queued.
  s->retry();
  EXPECT_FALSE(s->scoreFailed()) << "a new pick clears the row at once";
  settleScores(s);
  EXPECT_EQ(surveys.scores(), std::vector<int>{3});
  EXPECT_FALSE(s->scoreFailed());
}

TEST_F(SurveyTest, DetailsShowBelowFiveUntilTheServiceDecides) {
  surveys.setQuestions({FakeSurveys::question(1, "pricing", "Price", "Цена")});
  // Makes the service ask for details even after a 5, so that its answer differs from what the
  // sheet assumes by itself.
  surveys.setNextStep(5, "detail_questions");
  auto s = sheet();
  run(s->startNpsSurvey());
  ASSERT_EQ(s->stage(), NpsStage::answering);
  // While the reply is held, whatever the sheet shows comes from its own rule and not from the
  // service.
  test::ReplyGate gate;
  surveys.holdNext(FakeSurveys::kScorePath, gate);
  s->npsSelectScore(3);
  EXPECT_TRUE(s->detailsShown()) << "below 5, before the service answers";
  gate.open();
  settleScores(s);
  test::ReplyGate second;
  surveys.holdNext(FakeSurveys::kScorePath, second);
  s->npsSelectScore(5);
  EXPECT_FALSE(s->detailsShown()) << "5 hides them at once";
  second.open();
  settleScores(s);
  // The same score as above now gives the opposite result, because the answer overrides the
  // sheet's own rule.
  EXPECT_TRUE(s->detailsShown()) << "the service's answer to 5 asks for them";
}

TEST_F(SurveyTest, SendPostsScoreListedAnswersTheCutCommentAndComplete) {
  surveys.setQuestions({FakeSurveys::question(1, "pricing", "Price", "Цена"), FakeSurveys::question(2, "convenience", "Ease", "Удобство")});
  auto s = sheet();
  run(s->startNpsSurvey());
  s->npsSelectScore(5);
  settleScores(s);
  s->setAnswer(1, 4);
  s->setAnswer(2, 2);
  s->setAnswer(99, 5);  // a question the service no longer lists
  // 499 units and a character of two units: the cut keeps the pair whole, not half of it.
  std::string comment = "  " + std::string(499, 'a') + "\xF0\x9F\x98\x80" + std::string(120, 'b') + "  ";
  // Not settled before Send, so Send has to bring this score to the service as well: the fake
  // records 5 and then 4.
  s->npsSelectScore(4);
  EXPECT_TRUE(run(s->submitNpsSurvey(comment)));
  EXPECT_EQ(s->stage(), NpsStage::thanks);
  EXPECT_EQ(surveys.scores(), (std::vector<int>{5, 4}));
  auto responses = surveys.responses();
  // Sorted because the test does not depend on the order in which the answers arrive.
  std::sort(responses.begin(), responses.end());
  EXPECT_EQ(responses, (std::vector<std::pair<int, int>>{{1, 4}, {2, 2}}));
  ASSERT_EQ(surveys.comments().size(), 1u);
  EXPECT_EQ(surveys.comments()[0], std::string(499, 'a'));
  EXPECT_EQ(s->followUp(), (NpsFollowUp{NpsCategory::passive, false}));
  EXPECT_FALSE(s->finishNpsSurvey()) << "finished by Send";
  // Counted after finishNpsSurvey, so it also shows that closing issued no second completion.
  EXPECT_EQ(issued->countOf(FakeSurveys::kCompletePath), 1u);
}

TEST_F(SurveyTest, ABlankCommentIsNotSentAndAFailedSendGoesBackToAnswering) {
  auto s = sheet(5);
  settleScores(s);
  // Only the first completion fails, so the same sheet can send again and succeed.
  surveys.failNext(FakeSurveys::kCompletePath, Reply::json(500, R"({"detail":"x"})"));
  // Spaces and a line break are nothing after trimming, so no comment request is made even though
  // this Send gets as far as completing.
  EXPECT_FALSE(run(s->submitNpsSurvey("   \n ")));
  EXPECT_EQ(s->stage(), NpsStage::answering);
  EXPECT_TRUE(surveys.comments().empty());
  EXPECT_TRUE(run(s->submitNpsSurvey("")));
  EXPECT_EQ(s->stage(), NpsStage::thanks);
  EXPECT_EQ(s->followUp(), (NpsFollowUp{NpsCategory::promoter, false}));
}

TEST_F(SurveyTest, AClosedSurveyIsGoneWhereverTheServiceSaysSo) {
  surveys.setClosed(true);
  auto opened = sheet();
  run(opened->startNpsSurvey());
  EXPECT_EQ(opened->stage(), NpsStage::gone);
  // This sheet never loads the questions; the 404 to its preset score is enough to end it.
  auto scored = sheet(3);
  settleScores(scored);
  EXPECT_EQ(scored->stage(), NpsStage::gone);
  EXPECT_FALSE(scored->finishNpsSurvey()) << "nothing to complete";

  surveys.setClosed(false);
  auto sending = sheet(4);
  settleScores(sending);
  surveys.failNext(FakeSurveys::kCompletePath, Reply::json(404, R"({"detail":"gone"})"));
  // Send reports success although the survey is gone: there is nothing left to try again, and the
  // stage tells the two endings apart.
  EXPECT_TRUE(run(sending->submitNpsSurvey("")));
  EXPECT_EQ(sending->stage(), NpsStage::gone);
}

TEST_F(SurveyTest, ClosingCompletesInTheBackgroundAndThanksOnlyForAScoreThatArrived) {
  auto none = sheet();
  run(none->startNpsSurvey());
  EXPECT_FALSE(none->finishNpsSurvey()) << "no score chosen";

  surveys.setQuestions({FakeSurveys::question(1, "pricing", "Price", "Цена")});
  auto s = sheet(2);
  settleScores(s);
  // Stays in the sheet until a Send or the closing posts it.
  s->setAnswer(1, 3);
  EXPECT_TRUE(s->finishNpsSurvey());
  // Called while the completion is still under way: the background work has to go on after the
  // sheet is disposed of.
  s->npsSheetDispose();
  ASSERT_TRUE(test::pumpUntil([&] { return surveys.completes() == 1; }, 30s));
  EXPECT_EQ(surveys.responses(), (std::vector<std::pair<int, int>>{{1, 3}}));
  EXPECT_TRUE(surveys.comments().empty()) << "the comment is not sent on this path";
  EXPECT_FALSE(s->finishNpsSurvey()) << "once only";
}

TEST_F(SurveyTest, ClosingWhileSendRunsLeavesTheSendToFinishAlone) {
  surveys.setQuestions({FakeSurveys::question(1, "pricing", "Price", "Цена")});
  auto s = sheet(3);
  settleScores(s);
  s->setAnswer(1, 2);
  test::ReplyGate gate;
  // Stops Send at the comment, before it completes, so that the closing below falls in the middle
  // of it.
  surveys.holdNext(FakeSurveys::kCommentPath, gate);
  auto sending = s->submitNpsSurvey("Slow at night");
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  // True only tells that thanks are due; the completion stays with the running Send.
  EXPECT_TRUE(s->finishNpsSurvey()) << "the score reached the service";
  s->npsSheetDispose();
  gate.open();
  EXPECT_TRUE(run(sending));
  // Gives a stray background completion the chance to be issued before the requests are counted.
  async::runPending();
  EXPECT_EQ(issued->countOf(FakeSurveys::kCompletePath), 1u);
  EXPECT_EQ(issued->countOf(FakeSurveys::kResponsePath), 1u);
  EXPECT_EQ(surveys.completes(), 1u);
}

TEST_F(SurveyTest, ASendThatFailsWhileTheSheetClosesLeavesOnlyWhatItDidNotSend) {
  surveys.setQuestions({FakeSurveys::question(1, "pricing", "Price", "Цена")});
  auto s = sheet(3);
  settleScores(s);
  s->setAnswer(1, 2);
  test::ReplyGate gate;
  // Held at the last step of Send, when the answers have already gone out, and then failed.
  surveys.failNext(FakeSurveys::kCompletePath, Reply::gated(gate, Reply::json(500, R"({"detail":"x"})")));
  auto sending = s->submitNpsSurvey("");
  // Once the completion is at the gate, the sheet closes during the Send and not before or after
  // it.
  ASSERT_TRUE(test::pumpUntil([&] { return gate.reached() == 1; }, 30s));
  EXPECT_TRUE(s->finishNpsSurvey());
  s->npsSheetDispose();
  gate.open();
  // The Send still reports its own failure; the completion that follows belongs to the closed
  // sheet.
  EXPECT_FALSE(run(sending));
  ASSERT_TRUE(test::pumpUntil([&] { return surveys.completes() == 1; }, 30s)) << "the closed sheet completes";
  // The failed one of Send and the one made after closing. Score and answers were accepted the
  // first time, so they are not posted again.
  EXPECT_EQ(issued->countOf(FakeSurveys::kCompletePath), 2u);
  EXPECT_EQ(issued->countOf(FakeSurveys::kResponsePath), 1u) << "the answers went with the Send";
  EXPECT_EQ(issued->countOf(FakeSurveys::kScorePath), 1u);
}

}  // namespace
}  // namespace qv
