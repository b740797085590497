/*
 * Checks how a ProviderContainer builds, caches, rebuilds and disposes the instances behind
 * provider descriptors. A typical test defines descriptors whose bodies count builds or append to
 * a log, then drives a container with read, listen, setState or invalidate and compares the log
 * with the exact expected sequence. Descriptors hold no state, so two containers can use the same
 * ones and differ by their overrides. Disposal of unused instances is queued, so a test has to
 * drain the microtasks before it checks that an instance is gone. Bodies and hooks capture locals
 * by reference, which is why counters and logs are declared before the container and outlive it.
 */
#include "platform/state/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/microtask.h"

namespace qv::state {
namespace {

using ::testing::ElementsAre;

// Every test gets its own container; auto-disposal runs in microtasks, drained explicitly.
class ContainerTest : public ::testing::Test {
 protected:
  // Runs after the test body has returned, so its containers and locals are already destroyed.
  // Whatever they left queued is run here instead of during another test's first drain.
  void TearDown() override { async::drainMicrotasks(); }
};

// The memberwise equality matters: publishing a Settings equal to the current one must count as no
// change.
struct Settings {
  std::string theme = "system";
  std::string locale = "en";
  bool operator==(const Settings&) const = default;
};

// ---- rebuilds on watched changes, and only then ----

TEST_F(ContainerTest, RebuildsWhenAWatchedProviderChangesAndNotOtherwise) {
  const auto settings = stateProvider([](Ref&) { return Settings{}; });
  const auto unrelated = stateProvider([](Ref&) { return 0; });
  int builds = 0;
  const auto label = provider([&](Ref& ref) {
    ++builds;
    // Watches the same provider twice in one build. A change of it must still cause a single
    // rebuild, which the count of 2 at the end confirms.
    return ref.watch(settings).theme + "/" + ref.watch(settings).locale;
  });

  ProviderContainer c;
  EXPECT_EQ(c.read(label), "system/en");
  EXPECT_EQ(c.read(label), "system/en");
  EXPECT_EQ(builds, 1);

  // No build watches this provider, so its change must leave the label's cached value alone.
  c.read(unrelated.notifier())->setState(5);
  c.read(settings.notifier())->setState(Settings{});  // equal: not a change
  EXPECT_EQ(c.read(label), "system/en");
  EXPECT_EQ(builds, 1);

  // update() passes the current state to the function and publishes what it returns. Only the
  // theme is touched, so the locale stays "en" and the label becomes "dark/en".
  c.read(settings.notifier())->update([](Settings s) {
    s.theme = "dark";
    return s;
  });
  EXPECT_EQ(c.read(label), "dark/en");
  EXPECT_EQ(builds, 2);
}

TEST_F(ContainerTest, UnobservedDependentsRebuildLazilyListenedOnesAtOnce) {
  const auto count = stateProvider([](Ref&) { return 1; });
  int lazyBuilds = 0;
  int eagerBuilds = 0;
  const auto lazy = provider([&](Ref& ref) {
    ++lazyBuilds;
    return ref.watch(count) * 10;
  });
  const auto eager = provider([&](Ref& ref) {
    ++eagerBuilds;
    return ref.watch(count) * 100;
  });

  ProviderContainer c;
  // Builds the instance once without leaving a listener behind, so later changes only make it out
  // of date.
  c.read(lazy);
  std::vector<int> heard;
  // The subscription must be kept in a variable, because destroying it ends the listening. The
  // first build's 100 is not heard, as fireImmediately is not set.
  auto sub = c.listen(eager, [&](const int& next) { heard.push_back(next); });

  c.read(count.notifier())->setState(2);
  c.read(count.notifier())->setState(3);
  EXPECT_EQ(eagerBuilds, 3);  // first build and one per change, before each setter returned
  EXPECT_THAT(heard, ElementsAre(200, 300));
  EXPECT_EQ(lazyBuilds, 1);   // nobody asked yet
  // The value for 2 was never computed here: the read goes straight to 3 * 10.
  EXPECT_EQ(c.read(lazy), 30);
  EXPECT_EQ(lazyBuilds, 2);   // one rebuild for both changes
}

TEST_F(ContainerTest, DiamondRebuildsItsBottomOncePerChange) {
  const auto a = stateProvider([](Ref&) { return 1; });
  int bBuilds = 0, cBuilds = 0, dBuilds = 0;
  const auto b = provider([&](Ref& ref) {
    ++bBuilds;
    return ref.watch(a) + 1;
  });
  const auto cc = provider([&](Ref& ref) {
    ++cBuilds;
    return ref.watch(a) * 2;
  });
  // Records the inputs of each build of d. The sum alone could not show which pair it came from.
  std::vector<std::pair<int, int>> seenByD;
  const auto d = provider([&](Ref& ref) {
    ++dBuilds;
    const int left = ref.watch(b);
    const int right = ref.watch(cc);
    seenByD.emplace_back(left, right);
    return left + right;
  });

  ProviderContainer c;
  std::vector<int> heard;
  auto sub = c.listen(d, [&](const int* previous, const int& next) { heard.push_back(next); });
  EXPECT_EQ(dBuilds, 1);

  // With a = 5, b becomes 6 and cc becomes 10, so d is 16. Both branches must be up to date before
  // d runs; rebuilding d after each branch would give three builds and an extra notification.
  c.read(a.notifier())->setState(5);
  EXPECT_EQ(bBuilds, 2);
  EXPECT_EQ(cBuilds, 2);
  EXPECT_EQ(dBuilds, 2);
  EXPECT_THAT(heard, ElementsAre(16));
  // D never saw a half-updated pair (new B with old C).
  EXPECT_EQ(seenByD.back(), std::make_pair(6, 10));

  // Unobserved, the same diamond rebuilds D once at its next read.
  sub.cancel();
  // With no listener left, neither setter builds d. The read then sees a = 8, so b is 9, cc is 16
  // and d is 25, and the build for 7 is skipped altogether.
  c.read(a.notifier())->setState(7);
  c.read(a.notifier())->setState(8);
  EXPECT_EQ(c.read(d), 9 + 16);
  EXPECT_EQ(dBuilds, 3);
}

TEST_F(ContainerTest, ADependencyThatRebuildsToTheSameValueStopsThePropagation) {
  const auto n = stateProvider([](Ref&) { return 2; });
  // Goes from 0 to 0 when n moves from 2 to 4, and from 0 to 1 when n moves to 5. Only the second
  // step may reach the text provider.
  const auto parity = provider([&](Ref& ref) { return ref.watch(n) % 2; });
  int builds = 0;
  const auto text = provider([&](Ref& ref) {
    ++builds;
    return ref.watch(parity) == 0 ? std::string("even") : std::string("odd");
  });
  ProviderContainer c;
  auto sub = c.listen(text, [](const std::string&) {});
  // Parity has to be recomputed to find out that it is unchanged, so the text provider cannot be
  // rebuilt merely because something upstream of it moved.
  c.read(n.notifier())->setState(4);
  EXPECT_EQ(builds, 1);
  c.read(n.notifier())->setState(5);
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(c.read(text), "odd");
}

TEST_F(ContainerTest, AChangeOfAWatchedProviderDuringTheBuildIsCaughtUpWith) {
  const auto a = stateProvider([](Ref&) { return 0; });
  // Odd values are rounded up by the build itself, after it watched them.
  const auto even = provider([&](Ref& ref) {
    const int v = ref.watch(a);
    // Changes the input this build has already watched, so the value about to be returned is out
    // of date at once. The condition ends the loop: for a = 1 the build publishes 2 and returns 1,
    // then the next build sees 2, publishes nothing and returns 2.
    if (v % 2 == 1) ref.read(a.notifier())->setState(v + 1);
    return v;
  });
  ProviderContainer c;
  std::vector<int> heard;
  // The first build, with a = 0, happens inside listen() and is not reported, so the log starts
  // with the 1 of the first change.
  auto sub = c.listen(even, [&](const int& v) { heard.push_back(v); });
  c.read(a.notifier())->setState(1);
  EXPECT_THAT(heard, ElementsAre(1, 2));
  EXPECT_EQ(c.read(even), 2);
}

// ---- select ----

TEST_F(ContainerTest, SelectSuppressesChangesOfOtherParts) {
  const auto settings = stateProvider([](Ref&) { return Settings{}; });
  int builds = 0;
  const auto theme = provider([&](Ref& ref) {
    ++builds;
    // The dependency is on the selected string. The check made at a change runs the selector again
    // and compares the result with the one captured when the build watched it.
    return ref.watch(settings.select([](const Settings& s) { return s.theme; }));
  });

  ProviderContainer c;
  std::vector<std::string> localeChanges;
  auto sub = c.listen(settings.select([](const Settings& s) { return s.locale; }),
                      [&](const std::string* previous, const std::string& next) {
                        localeChanges.push_back((previous ? *previous : "none") + "->" + next);
                      });
  EXPECT_EQ(c.read(theme), "system");

  auto notifier = c.read(settings.notifier());
  // Only the theme differs, so the theme provider is rebuilt while the locale listener compares
  // "en" with "en" and stays silent.
  notifier->setState(Settings{"dark", "en"});
  EXPECT_EQ(c.read(theme), "dark");
  EXPECT_EQ(builds, 2);
  EXPECT_TRUE(localeChanges.empty());

  // The reverse case: settings has a new version, but the selected theme is "dark" both times, so
  // the count stays at 2.
  notifier->setState(Settings{"dark", "ru"});
  EXPECT_EQ(c.read(theme), "dark");
  EXPECT_EQ(builds, 2);
  EXPECT_THAT(localeChanges, ElementsAre("en->ru"));
}

// ---- listen ----

TEST_F(ContainerTest, ListenGivesPreviousAndNextAndStopsWithItsSubscription) {
  const auto count = stateProvider([](Ref&) { return 1; });
  ProviderContainer c;
  std::vector<std::string> heard;
  auto record = [&](const int* previous, const int& next) {
    heard.push_back((previous ? std::to_string(*previous) : "none") + "->" + std::to_string(next));
  };
  {
    // The immediate call has no earlier value to show, so it passes a null previous, logged as
    // "none->1".
    auto immediate = c.listen(count, record, {.fireImmediately = true});
    auto later = c.listen(count, record);
    // Both listeners hear this change, which accounts for the two "1->2" entries.
    c.read(count.notifier())->setState(2);
  }
  // Both subscriptions ended with the block above, so the 3 must not appear in the log.
  c.read(count.notifier())->setState(3);
  EXPECT_THAT(heard, ElementsAre("none->1", "1->2", "1->2"));
}

TEST_F(ContainerTest, AListenerMayCancelItselfOrPublishAgainWhileBeingTold) {
  const auto count = stateProvider([](Ref&) { return 0; });
  const auto doubled = provider([&](Ref& ref) { return ref.watch(count) * 2; });
  ProviderContainer c;
  std::vector<std::string> heard;
  // Declared before listen() so that the callback can refer to it. The callback cannot run before
  // the assignment, since fireImmediately is not set.
  async::Subscription self;
  self = c.listen(count, [&](const int& next) {
    heard.push_back("once:" + std::to_string(next));
    // Cancels from inside its own callback, in the middle of a round. The listeners after it must
    // still be served, and "once:10" must not appear.
    self.cancel();
  });
  auto bump = c.listen(count, [&](const int& next) {
    // Publishing from a listener: every read sees a consistent world.
    EXPECT_EQ(c.read(doubled), next * 2);
    // The condition keeps the nested publication from repeating itself. The inner round for 10
    // runs to its end before control returns to the round for 1.
    if (next == 1) c.read(count.notifier())->setState(10);
  });
  // Registered after the listener that publishes 10, so it hears only the inner round. Its
  // previous value is 1, the state that was replaced, although it was never told of 1. The -1
  // would stand for a null previous.
  auto last = c.listen(count, [&](const int* previous, const int& next) {
    heard.push_back("last:" + std::to_string(previous ? *previous : -1) + "->" + std::to_string(next));
  });
  c.read(count.notifier())->setState(1);
  EXPECT_EQ(c.read(count), 10);
  EXPECT_EQ(c.read(doubled), 20);
  // The newer state reached everyone; the round for 1 stopped once 10 was published.
  EXPECT_THAT(heard, ElementsAre("once:1", "last:1->10"));
}

TEST_F(ContainerTest, RefListenEndsWithTheBuild) {
  // The account epoch: stays 0 across the first sign-in, goes up when another account signs in.
  const auto userId = stateProvider([](Ref&) { return std::string(); });
  // Counts account switches by listening to the user id from inside build(), which ties the
  // listener to that build. The id last seen is kept apart from the published count.
  class EpochNotifier : public Notifier<int> {
   public:
    explicit EpochNotifier(const NotifierProvider<StateController<std::string>>& user) : user_(user) {}
    int build() override {
      ref().listen(
          user_,
          [this](const std::string& id) {
            // A sign-out is skipped without clearing seen_, so "alice", then empty, then "alice"
            // again is not taken for a switch.
            if (id.empty()) return;
            // The comparison has to come before seen_ is updated. The first id finds seen_ empty
            // and does not count.
            if (seen_ && *seen_ != id) setState(state() + 1);
            seen_ = id;
          },
          {.fireImmediately = true});
      return 0;
    }

   private:
    NotifierProvider<StateController<std::string>> user_;
    // The last non-empty id, or nothing until someone has signed in.
    std::optional<std::string> seen_;
  };
  const auto epoch = notifierProvider<EpochNotifier>([&] { return std::make_shared<EpochNotifier>(userId); });

  ProviderContainer c;
  auto users = c.read(userId.notifier());
  EXPECT_EQ(c.read(epoch), 0);
  users->setState("alice");
  EXPECT_EQ(c.read(epoch), 0);
  users->setState("");
  users->setState("alice");
  EXPECT_EQ(c.read(epoch), 0);
  users->setState("bob");
  EXPECT_EQ(c.read(epoch), 1);

  // A rebuild drops the old listener: only the new build's one counts.
  c.invalidate(epoch);
  EXPECT_EQ(c.read(epoch), 0);
  // The rebuild has put the count back to 0 and its immediate call has already delivered "bob", so
  // "carol" is one switch and gives 1.
  users->setState("carol");
  EXPECT_EQ(c.read(epoch), 1);
}

// ---- families ----

TEST_F(ContainerTest, FamiliesKeepOneIndependentInstancePerArgument) {
  int builds = 0;
  const auto labelled = providerFamily<std::string>([&](Ref&, const std::string& id) {
    ++builds;
    // A shared pointer makes each build recognizable: two builds for "a" hold equal text but
    // different addresses.
    return std::make_shared<std::string>("sub-" + id);
  });
  // Its state starts at the length of the argument, so "four" starts at 4 and "three" at 5, which
  // lets the test tell the members apart.
  class Seats : public Notifier<int> {
   public:
    explicit Seats(const std::string& id) : initial_(static_cast<int>(id.size())) {}
    int build() override { return initial_; }
    void take() { setState(state() - 1); }

   private:
    int initial_;
  };
  const auto seats = notifierFamily<Seats, std::string>();

  ProviderContainer c;
  // Each call of the family creates a new descriptor with its own argument holder, so the two
  // reads can meet in one instance only if arguments are compared by value.
  auto a1 = c.read(labelled("a"));
  auto a2 = c.read(labelled(std::string("a")));
  auto b = c.read(labelled("b"));
  EXPECT_EQ(a1, a2);  // the same instance for an equal argument
  EXPECT_EQ(*b, "sub-b");
  EXPECT_EQ(builds, 2);

  // Reading the notifier creates and builds the member first, so take() finds 4 and leaves 3.
  c.read(seats("four").notifier())->take();
  EXPECT_EQ(c.read(seats("four")), 3);
  EXPECT_EQ(c.read(seats("three")), 5);
  EXPECT_FALSE(c.exists(seats("nine")));

  // Invalidating the family throws every member's build away; each rebuilds when read.
  c.invalidate(labelled);
  // a1 still owns the old string, so its address cannot be reused and a different pointer proves a
  // new build. The member for "b" is rebuilt only at its own read, hence 3 builds here and 4 after
  // it.
  EXPECT_NE(c.read(labelled("a")), a1);
  EXPECT_EQ(builds, 3);
  EXPECT_NE(c.read(labelled("b")), b);
  EXPECT_EQ(builds, 4);
}

// ---- auto-dispose and keep-alive ----

TEST_F(ContainerTest, AutoDisposeRunsOnDisposeAfterTheLastListenerAndBuildsAfresh) {
  int builds = 0;
  int disposed = 0;
  // The outer function makes a controller for each new instance. The inner one is the controller's
  // build, where the Ref is available for registering the dispose hook.
  const auto counter = notifierProvider<StateController<int>>([&] {
                         return std::make_shared<StateController<int>>([&](Ref& ref) {
                           ++builds;
                           ref.onDispose([&] { ++disposed; });
                           return 0;
                         });
                       }).autoDispose();

  ProviderContainer c;
  auto first = c.listen(counter, [](const int&) {});
  auto second = c.listen(counter, [](const int&) {});
  // Moves the state away from its initial 0, so that a kept instance (7) can be told from a fresh
  // one (0).
  c.read(counter.notifier())->setState(7);
  first.cancel();
  async::drainMicrotasks();
  EXPECT_EQ(disposed, 0);
  EXPECT_EQ(c.read(counter), 7);

  second.cancel();
  EXPECT_TRUE(c.exists(counter));  // goes at the next microtask, not inside cancel()
  async::drainMicrotasks();
  EXPECT_EQ(disposed, 1);
  EXPECT_FALSE(c.exists(counter));

  EXPECT_EQ(c.read(counter), 0);  // a fresh instance
  EXPECT_EQ(builds, 2);
  async::drainMicrotasks();  // read once, never listened to: gone again
  EXPECT_EQ(disposed, 2);
}

TEST_F(ContainerTest, CancelAndResumeHooksFollowTheWatchersAndEndWithTheBuild) {
  std::vector<std::string> events;
  const auto rebuild = stateProvider([](Ref&) { return 0; });
  const auto watched = provider([&](Ref& ref) {
    const int generation = ref.watch(rebuild);
    // The generation is captured by value because the hook runs after the body has returned. The
    // number shows which build registered it.
    ref.onCancel([&, generation] { events.push_back("cancel " + std::to_string(generation)); });
    ref.onResume([&, generation] { events.push_back("resume " + std::to_string(generation)); });
    return generation;
  });
  // Auto-disposed, so that it stops watching once its listener has gone. The watched provider is
  // not, which lets its cancel hook run without any disposal.
  const auto dependent = provider([&](Ref& ref) { return ref.watch(watched) + 1; }).autoDispose();

  ProviderContainer c;
  EXPECT_EQ(c.read(watched), 0);  // read, never listened to: nothing to cancel yet
  auto first = c.listen(watched, [](const int&) {});
  auto second = c.listen(watched, [](const int&) {});
  EXPECT_TRUE(events.empty()) << "a first listener is not a resume";
  first.cancel();
  EXPECT_TRUE(events.empty()) << "one listener is left";
  second.cancel();
  EXPECT_EQ(events, (std::vector<std::string>{"cancel 0"}));

  // A dependent counts as a watcher as much as a listener does.
  auto viaDependent = c.listen(dependent, [](const int&) {});
  EXPECT_EQ(events, (std::vector<std::string>{"cancel 0", "resume 0"}));
  // Until the drain the dependent still exists and still watches, so the second "cancel 0" can
  // only come after it.
  viaDependent.cancel();
  async::drainMicrotasks();  // the dependent goes, and with it the last watcher
  EXPECT_EQ(events, (std::vector<std::string>{"cancel 0", "resume 0", "cancel 0"}));

  // A rebuild drops the hooks of the build thrown away.
  auto again = c.listen(watched, [](const int&) {});
  // Listening again has just logged another "resume 0". It is cleared so that only the hooks of
  // the next build are compared.
  events.clear();
  c.read(rebuild.notifier())->setState(1);
  EXPECT_EQ(c.read(watched), 1);
  again.cancel();
  auto back = c.listen(watched, [](const int&) {});
  EXPECT_EQ(events, (std::vector<std::string>{"cancel 1", "resume 1"}));
}

TEST_F(ContainerTest, AnAutoDisposeDependencyLivesAsLongAsItsDependents) {
  int disposedLeaf = 0;
  const auto leaf = provider([&](Ref& ref) {
                      ref.onDispose([&] { ++disposedLeaf; });
                      return 1;
                    }).autoDispose();
  const auto useLeaf = stateProvider([](Ref&) { return true; });
  // Which dependencies exist depends on the flag: with false the second watch is never reached,
  // and the dependency on leaf from the earlier build must be dropped.
  const auto top = provider([&](Ref& ref) { return ref.watch(useLeaf) ? ref.watch(leaf) + 1 : 0; }).autoDispose();

  ProviderContainer c;
  auto sub = c.listen(top, [](const int&) {});
  async::drainMicrotasks();
  EXPECT_TRUE(c.exists(leaf));

  // top has a listener, so it is rebuilt inside the setter. leaf then loses its last watcher and
  // goes at the drain.
  c.read(useLeaf.notifier())->setState(false);  // top stops watching leaf
  async::drainMicrotasks();
  EXPECT_FALSE(c.exists(leaf));
  EXPECT_EQ(disposedLeaf, 1);

  // top is rebuilt at once and watches leaf again, which creates a second leaf instance. That is
  // the one behind the final count of 2.
  c.read(useLeaf.notifier())->setState(true);
  sub.cancel();
  async::drainMicrotasks();
  EXPECT_FALSE(c.exists(top));
  // leaf can only become unused once top has been disposed. Draining again allows its disposal to
  // be queued by that of top.
  async::drainMicrotasks();
  EXPECT_FALSE(c.exists(leaf));
  EXPECT_EQ(disposedLeaf, 2);
}

TEST_F(ContainerTest, KeepAliveHoldsAnAutoDisposeProviderUntilTheLinkCloses) {
  KeepAliveLink link;
  int disposed = 0;
  const auto cached = provider([&](Ref& ref) {
                        // Stored outside the body so that the test can close the link later.
                        link = ref.keepAlive();
                        ref.onDispose([&] { ++disposed; });
                        return 42;
                      }).autoDispose();
  ProviderContainer c;
  { auto sub = c.listen(cached, [](const int&) {}); }
  // The only listener is already gone, so without the link this drain would dispose the instance.
  async::drainMicrotasks();
  EXPECT_TRUE(c.exists(cached));
  // Closing the link only makes the instance eligible to go. Its dispose hook runs with the drain
  // that follows.
  link.close();
  async::drainMicrotasks();
  EXPECT_FALSE(c.exists(cached));
  EXPECT_EQ(disposed, 1);
}

// ---- overrides ----

struct PackageInfo {
  std::string version;
  bool operator==(const PackageInfo&) const = default;
};

// Defining such a provider at namespace scope runs no build. The stored body throws when a
// container without an override reads it.
const auto isTvProvider = provider<bool>(mustOverride("isTvProvider must be overridden in main()"));
const auto packageInfoProvider = provider<PackageInfo>(mustOverride("packageInfoProvider must be overridden in main()"));

TEST_F(ContainerTest, ProvidersThatMustBeOverriddenFailWithTheirOwnText) {
  // Has no failure text of its own, so the error of the provider it watches must come through with
  // type and message intact. Both literals decay to const char*, which is why the value is
  // compared as a C string below.
  const auto title = provider([](Ref& ref) { return ref.watch(isTvProvider) ? "tv" : "desktop"; });
  ProviderContainer bare;
  for (const auto& [read, text] : std::vector<std::pair<std::function<void()>, std::string>>{
           {[&] { bare.read(isTvProvider); }, "isTvProvider must be overridden in main()"},
           {[&] { bare.read(packageInfoProvider); }, "packageInfoProvider must be overridden in main()"},
           {[&] { bare.read(title); }, "isTvProvider must be overridden in main()"},
       }) {
    try {
      // Returning normally is a test failure. An exception of another type is not caught here and
      // fails the test as well.
      read();
      ADD_FAILURE() << "no failure for " << text;
    } catch (const MissingOverrideError& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }

  ProviderContainer root({isTvProvider.overrideWithValue(false), packageInfoProvider.overrideWithValue({"1.0.0"})});
  EXPECT_FALSE(root.read(isTvProvider));
  EXPECT_EQ(root.read(packageInfoProvider).version, "1.0.0");
  EXPECT_STREQ(root.read(title), "desktop");
}

class ApiClient {
 public:
  virtual ~ApiClient() = default;
  virtual std::string name() const { return "real"; }
};
class FakeApiClient : public ApiClient {
 public:
  std::string name() const override { return "fake"; }
};

TEST_F(ContainerTest, OverridesReplaceBuildsOfEveryKind) {
  int realBuilds = 0;
  // The return type is spelled out so that the provider holds a pointer to the base class.
  // Otherwise an override could not supply a derived client.
  const auto api = provider([&](Ref&) -> std::shared_ptr<ApiClient> {
    ++realBuilds;
    return std::make_shared<ApiClient>();
  });
  const auto caller = provider([&](Ref& ref) { return ref.watch(api)->name(); });
  class Mode : public Notifier<std::string> {
   public:
    std::string build() override { return "proxy"; }
  };
  class FakeMode : public Mode {
   public:
    std::string build() override { return "tun"; }
  };
  const auto mode = notifierProvider<Mode>();
  const auto price = providerFamily<int>([](Ref&, const int& months) { return months * 100; });

  // The last two overrides overlap. The one for the member 12 beats the one for the whole family,
  // so price(12) is 999 while price(1) is 1 * 90.
  ProviderContainer c({
      api.overrideWith([](Ref&) -> std::shared_ptr<ApiClient> { return std::make_shared<FakeApiClient>(); }),
      mode.overrideWith([] { return std::make_shared<FakeMode>(); }),
      price.overrideWith([](Ref&, const int& months) { return months * 90; }),
      price(12).overrideWithValue(999),
  });
  // caller is not overridden itself. It gets the fake through its watch, and the real body never
  // runs.
  EXPECT_EQ(c.read(caller), "fake");
  EXPECT_EQ(realBuilds, 0);
  EXPECT_EQ(c.read(mode), "tun");
  EXPECT_EQ(c.read(price(1)), 90);
  EXPECT_EQ(c.read(price(12)), 999);

  // Overrides belong to the container they were given to, so the same descriptors still build the
  // real client and 1 * 100 here.
  ProviderContainer plain;
  EXPECT_EQ(plain.read(caller), "real");
  EXPECT_EQ(plain.read(price(1)), 100);
}

TEST_F(ContainerTest, AChildOwnsWhatItOverridesAndSharesTheRest) {
  const auto flag = stateProvider([](Ref&) { return 1; });
  const auto volume = stateProvider([](Ref&) { return 10; });
  int sharedBuilds = 0;
  const auto shared = provider([&](Ref&) {
    ++sharedBuilds;
    return std::make_shared<int>(5);
  });
  ProviderContainer parent;
  // The parent is declared first and so outlives the child that points to it. Overriding a state
  // provider takes a function that makes a whole notifier, so the controller is created by hand
  // with 2 as its initial value.
  ProviderContainer child(
      {flag.overrideWith([] { return std::make_shared<StateController<int>>([](Ref&) { return 2; }); })}, &parent);
  EXPECT_EQ(child.read(flag), 2);
  EXPECT_EQ(parent.read(flag), 1);
  // Compares pointers, so equality means one shared instance and not merely two fives.
  EXPECT_EQ(child.read(shared), parent.read(shared));
  EXPECT_EQ(sharedBuilds, 1);

  // A change made through the parent reaches a listener of the child.
  std::vector<int> heard;
  auto sub = child.listen(volume, [&](const int& v) { heard.push_back(v); });
  parent.read(volume.notifier())->setState(11);
  // Changes the child's own instance, so the parent's flag stays at 1.
  child.read(flag.notifier())->setState(3);
  EXPECT_EQ(parent.read(flag), 1);
  EXPECT_THAT(heard, ElementsAre(11));
}

// ---- read only if created, invalidate, refresh ----

TEST_F(ContainerTest, ExistsNeverCreatesAndRefreshRebuildsAfterDisposingTheOldBuild) {
  std::vector<std::string> events;
  int n = 0;
  const auto token = provider([&](Ref& ref) {
    const int mine = ++n;
    events.push_back("build " + std::to_string(mine));
    // The number is captured by value, because n may have moved on by the time the hook runs.
    ref.onDispose([&, mine] { events.push_back("dispose " + std::to_string(mine)); });
    return mine;
  });
  ProviderContainer c;
  EXPECT_FALSE(c.exists(token));
  // Asked twice, since an instance created by the first call would show up in the second.
  EXPECT_FALSE(c.exists(token));
  EXPECT_EQ(c.read(token), 1);
  EXPECT_TRUE(c.exists(token));
  EXPECT_EQ(c.refresh(token), 2);
  // The log compared next has no "dispose 2" either: at this point the hook of the invalidated
  // build has not run yet.
  c.invalidate(token);
  EXPECT_THAT(events, ElementsAre("build 1", "dispose 1", "build 2"));  // invalidate alone builds nothing
  EXPECT_EQ(c.read(token), 3);
}

// ---- failures ----

TEST_F(ContainerTest, AFailedBuildIsRethrownToldAndRecoversWhenItsInputChanges) {
  const auto input = stateProvider([](Ref&) { return -1; });
  const auto root = provider([&](Ref& ref) {
    const int v = ref.watch(input);
    // The watch comes before the throw, so the failed build still depends on the input and a
    // change of it can lead to a new attempt.
    if (v < 0) throw std::invalid_argument("negative input");
    return v;
  });
  const auto derived = provider([&](Ref& ref) { return ref.watch(root) + 1; });
  ProviderContainer c;
  std::vector<std::string> heard;
  // The first build fails inside listen(), yet the call returns a working subscription. With
  // fireImmediately set, the failure goes to onError.
  auto sub = c.listen(
      derived, [&](const int& v) { heard.push_back(std::to_string(v)); },
      {.fireImmediately = true, .onError = [&](std::exception_ptr e) {
         try {
           std::rethrow_exception(e);
         } catch (const std::exception& ex) {
           heard.push_back(std::string("error: ") + ex.what());
         }
       }});
  // Reading a failed provider throws the original exception type, also one step downstream. These
  // reads add no further error to the log.
  EXPECT_THROW(c.read(root), std::invalid_argument);
  EXPECT_THROW(c.read(derived), std::invalid_argument);
  // root becomes 4 and derived 5, and the subscription made during the failure hears the recovery.
  c.read(input.notifier())->setState(4);
  EXPECT_EQ(c.read(derived), 5);
  EXPECT_THAT(heard, ElementsAre("error: negative input", "5"));
}

TEST_F(ContainerTest, ACycleFailsInsteadOfRecursing) {
  // A slot that is filled in later: a has to exist before b can watch it, so a reaches b through
  // this indirection.
  struct Cycle {
    std::function<int(Ref&)> other;
  };
  auto link = std::make_shared<Cycle>();
  const auto a = provider([link](Ref& ref) { return link->other(ref) + 1; });
  const auto b = provider([&](Ref& ref) { return ref.watch(a) + 1; });
  link->other = [&](Ref& ref) { return ref.watch(b); };
  ProviderContainer c;
  // Reading a calls the slot, which watches b, which watches a while a is still being built. The
  // error must travel back through both bodies to the caller.
  EXPECT_THROW(c.read(a), CircularDependencyError);
}

// ---- notifiers ----

TEST_F(ContainerTest, NotifierPublishesOnlyChangesAndGoesQuietWhenDisposed) {
  class Flag : public Notifier<bool> {
   public:
    bool build() override { return false; }
  };
  const auto flag = notifierProvider<Flag>().autoDispose();
  ProviderContainer c;
  int told = 0;
  // Held outside the block so that the notifier object outlives the instance it belonged to.
  std::shared_ptr<Flag> notifier;
  {
    auto sub = c.listen(flag, [&](const bool&) { ++told; });
    notifier = c.read(flag.notifier());
    // Of the three publications the second equals the first and is dropped. The update turns true
    // back into false, which makes two notifications.
    notifier->setState(true);
    notifier->setState(true);
    notifier->update([](bool v) { return !v; });
    EXPECT_EQ(told, 2);
    EXPECT_TRUE(notifier->mounted());
  }
  async::drainMicrotasks();
  EXPECT_FALSE(notifier->mounted());
  notifier->setState(true);  // no instance any more: nothing happens
  EXPECT_THROW(notifier->state(), ProviderDisposedError);
  EXPECT_FALSE(c.read(flag));  // a new instance with a new notifier
  // The old notifier is still held, so the new one cannot share its address by chance.
  EXPECT_NE(c.read(flag.notifier()), notifier);
}

TEST_F(ContainerTest, ContainerTeardownDisposesDependentsFirst) {
  // Must outlive the container, because the hooks append to it while the container is being
  // destroyed.
  std::vector<std::string> order;
  const auto base = provider([&](Ref& ref) {
    ref.onDispose([&] { order.push_back("base"); });
    return 1;
  });
  const auto middle = provider([&](Ref& ref) {
    ref.onDispose([&] { order.push_back("middle"); });
    return ref.watch(base) + 1;
  });
  const auto top = provider([&](Ref& ref) {
    ref.onDispose([&] { order.push_back("top"); });
    return ref.watch(middle) + 1;
  });
  {
    ProviderContainer c;
    auto sub = c.listen(top, [](const int&) {});
    // Uses base directly and last. It must still go after its dependents, so the latest use does
    // not decide the order.
    c.read(base);
  }
  EXPECT_THAT(order, ElementsAre("top", "middle", "base"));
}

}  // namespace
}  // namespace qv::state
