// The messenger and method channels on a real GLib main loop, from both sides.
#include <gtest/gtest.h>

#include <optional>

#include "engine/engine_internal.h"
#include "support/gtk_test.h"

namespace qv::engine {
namespace {

using qv::test::pumpUntil;

// The optional keeps two states apart: no value means the callback has not run yet, while an empty
// byte vector is a real answer meaning that no handler replied.
struct Answer {
  std::optional<ChannelBytes> bytes;
  bool arrived() const { return bytes.has_value(); }
};

TEST(BinaryMessenger, DeliversToTheOtherSideAndAnswersBackAfterTheSendReturns) {
  MessengerPair pair;
  std::vector<ChannelBytes> seen;
  pair.host().setMessageHandler("echo", [&](const ChannelBytes& message, BinaryResponder responder) {
    seen.push_back(message);
    // The answer differs from the message, so the final check cannot pass by the request bytes
    // merely being handed back.
    ChannelBytes reversed(message.rbegin(), message.rend());
    responder.respond(reversed);
  });
  Answer answer;
  pair.app().send("echo", {1, 2, 3}, [&](const ChannelBytes& bytes) { answer.bytes = bytes; });
  EXPECT_TRUE(seen.empty()) << "a handler must not run inside send";
  // Both the handler and the reply callback need the main loop, so nothing can be checked until it
  // has been pumped.
  ASSERT_TRUE(pumpUntil([&] { return answer.arrived(); }));
  EXPECT_EQ(seen, (std::vector<ChannelBytes>{{1, 2, 3}}));
  EXPECT_EQ(*answer.bytes, (ChannelBytes{3, 2, 1}));

  // The same channel name on the sending side is a different handler: nothing answers there.
  Answer reverse;
  // A message from the host side looks for a handler on the app side. "echo" was set only on the
  // host side, so the empty answer comes back.
  pair.host().send("echo", {9}, [&](const ChannelBytes& bytes) { reverse.bytes = bytes; });
  ASSERT_TRUE(pumpUntil([&] { return reverse.arrived(); }));
  EXPECT_TRUE(reverse.bytes->empty());
}

// Runs one send against three set-ups, each with its own pair so that no handler carries over, and
// expects an empty answer that really arrives rather than silence.
TEST(BinaryMessenger, EveryUnansweredMessageGetsTheEmptyAnswer) {
  struct Case {
    const char* name;
    std::function<void(MessengerPair&)> setUp;
  };
  const Case cases[] = {
      {"no handler", [](MessengerPair&) {}},
      {"handler cleared", [](MessengerPair& p) {
         // This first handler would answer {1}. If clearing failed to remove it, the answer would
         // not be empty and the case would fail.
         p.host().setMessageHandler("c", [](const ChannelBytes&, BinaryResponder r) { r.respond({1}); });
         p.host().setMessageHandler("c", {});
       }},
      {"responder dropped", [](MessengerPair& p) {
         // The responder parameter is the only copy the handler gets and it dies on return, which
         // triggers the empty answer.
         p.host().setMessageHandler("c", [](const ChannelBytes&, BinaryResponder) {});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessengerPair pair;
    c.setUp(pair);
    Answer answer;
    pair.app().send("c", {7}, [&](const ChannelBytes& bytes) { answer.bytes = bytes; });
    ASSERT_TRUE(pumpUntil([&] { return answer.arrived(); }));
    EXPECT_TRUE(answer.bytes->empty());
  }
}

TEST(BinaryMessenger, OnlyTheFirstAnswerCountsAndNothingArrivesAfterThePairIsGone) {
  MessengerPair pair;
  std::optional<BinaryResponder> kept;
  // Copies of a responder share one state, so the message stays open after the parameter r dies,
  // for as long as the copy in kept exists.
  pair.host().setMessageHandler("c", [&](const ChannelBytes&, BinaryResponder r) { kept = r; });
  int answers = 0;
  ChannelBytes first;
  pair.app().send("c", {}, [&](const ChannelBytes& bytes) {
    ++answers;
    first = bytes;
  });
  ASSERT_TRUE(pumpUntil([&] { return kept.has_value(); }));
  // Answering here, outside the handler, shows that a reply may come later. The second call must
  // be ignored, so the sender sees {1} and not {2}.
  kept->respond({1});
  kept->respond({2});
  EXPECT_TRUE(kept->answered());
  ASSERT_TRUE(pumpUntil([&] { return answers > 0; }));
  // The wait above stops at the first answer. Draining the loop gives a wrongly queued second one
  // the chance to show up before the count is checked.
  qv::test::pumpPending();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(first, (ChannelBytes{1}));

  // Declared outside the block because the callback holds a reference to it and must have a valid
  // target if it ever ran after the pair is gone.
  bool late = false;
  {
    MessengerPair shortLived;
    shortLived.host().setMessageHandler("c", [](const ChannelBytes&, BinaryResponder r) { r.respond({1}); });
    // The loop is not pumped before the block ends, so this message is still in flight when the
    // pair is destroyed.
    shortLived.app().send("c", {}, [&](const ChannelBytes&) { late = true; });
  }
  qv::test::pumpPending();
  EXPECT_FALSE(late);
}

TEST(MethodChannel, AnswersSuccessErrorAndNotImplemented) {
  MessengerPair pair;
  MethodChannel host(pair.host(), "com.quorvane.test/methods");
  // Each branch returns as soon as it has answered, so a call gets one answer; a name that matches
  // no branch falls through to notImplemented.
  host.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    if (call.method == "echo") return result.success(call.arguments);
    if (call.method == "fail") return result.error("bad_thing", std::string("it failed"), ChannelValue(42));
    if (call.method == "throw") throw std::runtime_error("boom");
    result.notImplemented();
  });
  MethodChannel app(pair.app(), "com.quorvane.test/methods");

  struct Case {
    const char* method;
    ChannelValue arguments;
    MethodResponse expected;
  };
  const Case cases[] = {
      {"echo", ChannelValue(ChannelList{1, "two"}), MethodResponse::success(ChannelValue(ChannelList{1, "two"}))},
      {"fail", ChannelValue(), MethodResponse::error("bad_thing", std::string("it failed"), ChannelValue(42))},
      {"unknown", ChannelValue(), MethodResponse::notImplemented()},
      // A handler that throws answers nothing; the caller hears "not implemented".
      {"throw", ChannelValue(), MethodResponse::notImplemented()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::optional<MethodResponse> got;
    // The callback writes to a local of this iteration, so the wait that follows must finish
    // before got goes out of scope.
    app.invokeMethod(c.method, c.arguments, [&](const MethodResponse& r) { got = r; });
    ASSERT_TRUE(pumpUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, c.expected) << got->toString();
  }

  // Destroying a channel takes its handler off the messenger.
  { MethodChannel temporary(pair.host(), "com.quorvane.test/temporary"); temporary.setMethodCallHandler(
        [](const MethodCall&, MethodResult r) { r.success(); }); }
  std::optional<MethodResponse> got;
  // The calling channel is itself a temporary, destroyed at the end of this statement. The reply
  // still has to reach the callback, so a pending call must not depend on its channel staying
  // alive.
  MethodChannel(pair.app(), "com.quorvane.test/temporary").invokeMethod("x", {}, [&](const MethodResponse& r) { got = r; });
  ASSERT_TRUE(pumpUntil([&] { return got.has_value(); }));
  EXPECT_EQ(got->kind, MethodResponse::Kind::notImplemented);
}

// Destroys the pair first and then uses the channel in each way left: calling, setting a handler
// and being destroyed. None of them may reach the dead messenger.
TEST(MethodChannel, OutlivingItsMessengerAnswersNotImplemented) {
  auto pair = std::make_unique<MessengerPair>();
  auto channel = std::make_unique<MethodChannel>(pair->app(), "m");
  channel->setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(); });
  pair.reset();
  std::optional<MethodResponse> got;
  channel->invokeMethod("x", {}, [&](const MethodResponse& r) { got = r; });
  // Even with no messenger the answer is not given inside invokeMethod; callers can rely on it
  // coming from the loop, as with a normal call.
  EXPECT_FALSE(got.has_value());
  ASSERT_TRUE(pumpUntil([&] { return got.has_value(); }));
  EXPECT_EQ(got->kind, MethodResponse::Kind::notImplemented);
  channel->setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(); });
  channel.reset();  // nothing to clear any more, and nothing touched
}

TEST(MethodChannel, MalformedBytesOnEitherSideBecomeErrors) {
  MessengerPair pair;
  bool called = false;
  MethodChannel host(pair.host(), "m");
  host.setMethodCallHandler([&](const MethodCall&, MethodResult r) {
    called = true;
    r.success();
  });
  std::optional<MethodResponse> callAnswer;
  // Sending through the raw messenger skips the encoding in MethodChannel, so bytes that do not
  // decode as a call reach the host's channel. It answers with an encoded error by itself, without
  // running the handler.
  pair.app().send("m", {5, 200, 1}, [&](const ChannelBytes& bytes) { callAnswer = decodeResponse(bytes); });
  ASSERT_TRUE(pumpUntil([&] { return callAnswer.has_value(); }));
  EXPECT_FALSE(called);
  EXPECT_EQ(callAnswer->kind, MethodResponse::Kind::error);
  EXPECT_EQ(callAnswer->errorCode, kMalformedCallCode);

  // The reverse case: the call is well formed but the raw handler's answer cannot be decoded, so
  // the calling channel makes the error locally.
  pair.host().setMessageHandler("garbage", [](const ChannelBytes&, BinaryResponder r) { r.respond({0, 9}); });
  std::optional<MethodResponse> got;
  MethodChannel(pair.app(), "garbage").invokeMethod("x", {}, [&](const MethodResponse& r) { got = r; });
  ASSERT_TRUE(pumpUntil([&] { return got.has_value(); }));
  EXPECT_EQ(got->kind, MethodResponse::Kind::error);
  EXPECT_EQ(got->errorCode, kMalformedAnswerCode);

  // A value that cannot be encoded fails at the caller, not on the wire.
  std::optional<MethodResponse> unsent;
  // A lone 0xff byte is not valid UTF-8, so the argument cannot be encoded as a string.
  MethodChannel(pair.app(), "m").invokeMethod("x", ChannelValue(std::string("\xff")),
                                              [&](const MethodResponse& r) { unsent = r; });
  // There is no pumping here on purpose: an encoding failure is reported before invokeMethod
  // returns, unlike the other answers in these tests.
  ASSERT_TRUE(unsent.has_value());
  EXPECT_EQ(unsent->errorCode, "encode_failed");
}

// The GObject face the launcher uses: retained calls, one answer each, and the default answer.
struct CallLog {
  // Each entry owns one reference, which the test has to release.
  std::vector<QvMethodCall*> retained;
};

void retainCall(QvMethodChannel*, QvMethodCall* call, gpointer data) {
  // The channel drops its own reference once the handler returns; the extra one keeps the call
  // open so that it can be answered later.
  static_cast<CallLog*>(data)->retained.push_back(QV_METHOD_CALL(g_object_ref(call)));
}

TEST(HostMethodChannel, RetainedCallsAnswerOnceAndUnansweredOnesSayNotImplemented) {
  QvBinaryMessenger* messenger = newBinaryMessenger();
  QvStandardMethodCodec* codec = qv_standard_method_codec_new();
  QvMethodChannel* channel = qv_method_channel_new(messenger, "com.quorvane.test/host", codec);
  // The channel took its own reference to the codec, so the caller's can go at once.
  g_object_unref(codec);
  CallLog log;
  bool destroyed = false;
  qv_method_channel_set_method_call_handler(channel, retainCall, &log, nullptr);

  // Goes around the GObject layer to the app side of the same pair. The returned shared pointer is
  // a temporary; the messenger's own copy keeps the pair alive.
  MethodChannel app(messengerPairOf(messenger)->app(), "com.quorvane.test/host");
  std::optional<MethodResponse> first, second;
  app.invokeMethod("image", ChannelValue(ChannelList{1}), [&](const MethodResponse& r) { first = r; });
  app.invokeMethod("other", {}, [&](const MethodResponse& r) { second = r; });
  ASSERT_TRUE(pumpUntil([&] { return log.retained.size() == 2; }));
  EXPECT_STREQ(qv_method_call_get_name(log.retained[0]), "image");
  EXPECT_EQ(qv_method_call_get_args(log.retained[0])->value, ChannelValue(ChannelList{1}));

  const std::uint8_t png[] = {0x89, 'P', 'N', 'G'};
  g_autoptr(QvValue) bytes = qv_value_new_uint8_list(png, sizeof png);
  EXPECT_TRUE(qv_method_call_respond_success(log.retained[0], bytes, nullptr));
  GError* error = nullptr;
  // The success above used up the single answer, so this must return FALSE and set the error,
  // leaving the first answer unchanged.
  EXPECT_FALSE(qv_method_call_respond_error(log.retained[0], "late", nullptr, nullptr, &error));
  ASSERT_NE(error, nullptr);
  g_clear_error(&error);
  g_object_unref(log.retained[0]);
  // This is the last reference, so finalizing the call deletes its open result, and the caller
  // hears "not implemented".
  g_object_unref(log.retained[1]);  // released without an answer

  ASSERT_TRUE(pumpUntil([&] { return first && second; }));
  // A uint8 list travels as ChannelBytes, a different kind from a ChannelList of integers, and the
  // two would not compare equal.
  EXPECT_EQ(*first, MethodResponse::success(ChannelValue(ChannelBytes{0x89, 'P', 'N', 'G'})));
  EXPECT_EQ(second->kind, MethodResponse::Kind::notImplemented);

  // The handler's destroy notifier runs when it is replaced or the channel goes.
  qv_method_channel_set_method_call_handler(channel, retainCall, &destroyed,
                                            [](gpointer flag) { *static_cast<bool*>(flag) = true; });
  // Drops the last reference, so dispose removes the handler from the messenger and runs the
  // notifier before this call returns.
  g_object_unref(channel);
  EXPECT_TRUE(destroyed);
  // The messenger outlives the channel it was lent to; the channel's end is gone.
  std::optional<MethodResponse> after;
  app.invokeMethod("image", {}, [&](const MethodResponse& r) { after = r; });
  ASSERT_TRUE(pumpUntil([&] { return after.has_value(); }));
  EXPECT_EQ(after->kind, MethodResponse::Kind::notImplemented);
  // The app channel is still in scope and is destroyed after its messenger, which channels have to
  // tolerate.
  g_object_unref(messenger);
}

}  // namespace
}  // namespace qv::engine
