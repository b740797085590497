/*
 * Builds the desktop and the TV router: the table of paths and their screens, the redirect gate,
 * the handlers for unknown routes and failed redirects, and the providers that hand them out.
 * Screens navigate through a shared RouterSlot, filled once the router exists; when it is empty
 * their calls do nothing. On the desktop, observers on the root and on each of four tabs feed one
 * ModalRouteTracker, which the history provider reads as well. The container is captured by
 * reference, so it must outlive the routers and their screens.
 */
#include "shell/routes/desktop_router.h"

#include <fmt/format.h>
#include <gtkmm/box.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "auth/browser/browser_results.h"
#include "auth/browser/browser_routes.h"
#include "auth/controls/auth_layout.h"
#include "auth/email/email_routes.h"
#include "auth/guest/screen/guest_link_routes.h"
#include "auth/tv/link/link_tv_screen.h"
#include "auth/tv/sign_in/device_code_sign_in_screen.h"
#include "desktop/actions/app_actions.h"
#include "desktop/notifications/screens/notification_settings_screen.h"
#include "desktop/notifications/screens/notifications_screen.h"
#include "desktop/updater/update_screen.h"
#include "features/account/profile/profile_screen.h"
#include "features/account/screens/change_email_screen.h"
#include "features/account/screens/delete_account_screen.h"
#include "features/billing/balance/balance_screen.h"
#include "features/billing/plans/buy_plan_screen.h"
#include "features/diagnostics/self_test/screen/connection_check_screen.h"
#include "features/subscriptions/devices/screen/devices_screen.h"
#include "features/subscriptions/joining/accept_share_screen.h"
#include "features/subscriptions/joining/join_subscription_screen.h"
#include "features/routing/editor/routing_category_screen.h"
#include "features/account/gifts/gift_purchase_screen.h"
#include "features/account/gifts/gifts_screen.h"
#include "features/account/news/news_feed_screen.h"
#include "features/account/news/news_item_screen.h"
#include "features/account/bonuses/bonuses_screen.h"
#include "features/account/referrals/referrals_screen.h"
#include "features/routing/picker/package_picker_screen.h"
#include "features/routing/picker/process_picker_screen.h"
#include "features/routing/screen/routing_rules_screen.h"
#include "features/routing/sets/ready_made_sets_screen.h"
#include "features/subscriptions/sharing/screen/share_subscription_screen.h"
#include "features/support/screen/support_chat_screen.h"
#include "service/api/service_endpoint.h"
#include "platform/async/microtask.h"
#include "shell/log/app_log.h"
#include "shell/log_viewer/tech_log_screen.h"
#include "shell/nav/route_tracking_observer.h"
#include "shell/routes/notification_links.h"
#include "shell/routes/route_pages.h"
#include "shell/capabilities/platform_capabilities.h"
#include "shell/settings/package_info.h"
#include "ui/home/screen/home_screen.h"
#include "ui/kit/status_views.h"
#include "ui/settings/advanced/advanced_settings_screen.h"
#include "ui/settings/behaviour/behaviour_settings_screen.h"
#include "ui/settings/proxy/local_proxy_screen.h"
#include "ui/tv/tv_home_screen.h"
#include "ui/tv/tv_settings_screens.h"
#include "ui/tv/tv_update.h"
#include "ui/settings/screen/settings_screen.h"

namespace qv {
namespace {

using router::PageKind;
using router::Route;
using router::RouteState;
using Arguments = PendingScreen::Arguments;

// The screen of a later area, standing in with its name and the arguments the route read.
router::PageBuilder pending(std::string name, std::function<Arguments(const RouteState&)> arguments = {}) {
  // The name and the reader are moved into the builder, because the route table outlives this
  // call. Without a reader the screen gets an empty argument list.
  return [name = std::move(name), arguments = std::move(arguments)](const RouteState& state) -> Gtk::Widget* {
    return new PendingScreen(name, state, arguments ? arguments(state) : Arguments{});
  };
}

// The kind goes both into the route and into pageOfKind, and passing it once here keeps the two
// equal. A route without a guard of its own still goes through the gate's redirect, which is set
// for the whole router.
Route page(std::string path, PageKind kind, router::PageBuilder screen, router::RouteRedirect guard = {}) {
  return Route{.path = std::move(path), .kind = kind, .builder = pageOfKind(kind, std::move(screen)),
               .redirect = std::move(guard)};
}

// Has no builder: the route exists only to send its path on to the target.
Route redirectTo(std::string path, std::string target) {
  return Route{.path = std::move(path), .kind = PageKind::redirect, .redirectTo = std::move(target)};
}

// The accept screen's ways on, over this router.
AcceptShareNavigation acceptShareNavigation(const std::shared_ptr<RouterSlot>& self) {
  // Each callback holds the slot and locks the router for the length of one call. The router owns
  // its table and so these callbacks; a strong pointer back to it would keep both alive for good.
  return {.go = [self](const std::string& to) {
            if (auto router = self->router.lock()) router->go(to);
          },
          .canPop = [self] {
            auto router = self->router.lock();
            return router && router->canPop();
          },
          .pop = [self] {
            if (auto router = self->router.lock()) router->pop();
          }};
}

// The id passes through an integer, so the text shown is the number as parsed and not the raw
// piece of the path.
std::string idText(const RouteState& s) { return std::to_string(intParameter(s, "id")); }

// A parameter the path does not have gives an empty string, so the screen has to cope with an
// empty id or code.
std::string pathText(const RouteState& s, const char* name) { return s.pathParameter(name).value_or(""); }

// A category's application picker: by running process where the platform names applications so
// (here always), by package elsewhere.
Gtk::Widget* appPickerScreen(state::ProviderContainer& container, const std::shared_ptr<RouterSlot>& self,
                             std::string categoryId) {
  // Both pickers take the same navigation, so it is built once and moved into whichever one is
  // chosen; only one of the two returns below can run.
  PickerNavigation navigation{.back = [self] {
                                if (auto router = self->router.lock()) router->pop();
                              },
                              .canPop = [self] {
                                auto router = self->router.lock();
                                return router && router->canPop();
                              }};
  // The capability is read when the page is built, not when the table is made, so an override in
  // the container is honoured.
  if (container.read(platformCapabilitiesProvider).appRules == AppRuleKind::processPicker) {
    return new ProcessPickerScreen(container, std::move(categoryId), std::move(navigation));
  }
  return new PackagePickerScreen(container, std::move(categoryId), std::move(navigation));
}

CategoryEditorNavigation categoryEditorNavigation(const std::shared_ptr<RouterSlot>& self) {
  // Shared by the category editor, the rules screen and the ready-made sets screen; the last two
  // take only back and push from it. Once the router is gone, canPop answers false and the other
  // two do nothing.
  return {.back = [self] {
            if (auto router = self->router.lock()) router->pop();
          },
          .canPop = [self] {
            auto router = self->router.lock();
            return router && router->canPop();
          },
          .push = [self](const std::string& to) {
            if (auto router = self->router.lock()) router->push(to);
          }};
}

// The notification centre's links go through the table's own rules and the survey opener.
NotificationsScreenActions notificationsScreenActions(state::ProviderContainer& container,
                                                      const std::shared_ptr<RouterSlot>& self) {
  // Push and go are handed over separately, together with the test for tab paths, so that the
  // screen can tell a tab from a page to stack, the same choice openNotificationUrl makes below.
  return {.back = [self] {
            if (auto router = self->router.lock()) router->pop();
          },
          .push = [self](const std::string& to) {
            if (auto router = self->router.lock()) router->push(to);
          },
          .go = [self](const std::string& to) {
            if (auto router = self->router.lock()) router->go(to);
          },
          .routeForLink = [](std::string_view link) { return routeForLink(link); },
          .isShellTabPath = [](std::string_view route) { return isShellTabPath(route); },
          .openNpsSurvey = [&container, self] {
            // The router is locked first and held in a local, because the opener takes it by
            // reference and it must live through the call. The opener is empty by default, and
            // then the survey link does nothing.
            auto router = self->router.lock();
            if (!router) return;
            if (auto open = container.read(surveyOpenerProvider)) open(*router);
          }};
}

// Makes the routes of the root navigator, those outside the tabs. The slot is taken by value and
// copied into the builders, which run long after this function has returned; it is still empty
// while the table is being made.
std::vector<Route> desktopTopRoutes(state::ProviderContainer& container, std::shared_ptr<RouterSlot> self) {
  // The log screen leaves by go and not by push, so the place it leads to is not stacked on top of
  // it.
  const auto logs = [&container, self](const RouteState&) -> Gtk::Widget* {
    return buildTechLogScreen(container, {.navigate = [self](const std::string& to) {
                                if (auto router = self->router.lock()) router->go(to);
                              }});
  };
  // A builder for each scope: the scope is fixed when the table is made, while the id is read from
  // the state each time a page is built. This lets an owned key and a seat share one screen.
  const auto devices = [&container, self](DevicesScope scope) -> router::PageBuilder {
    return [&container, self, scope](const RouteState& s) -> Gtk::Widget* {
      return new DevicesScreen(container, intParameter(s, "id"), scope, {.push = [self](const std::string& to) {
                                 if (auto router = self->router.lock()) router->push(to);
                               }});
    };
  };
  const auto byId = [](const RouteState& s) { return Arguments{{"id", idText(s)}}; };
  // The getter matters: the slot is still empty here, so passing self->router itself would copy a
  // pointer to nothing. Called later, the getter returns the router that has been stored since.
  const EmailRoutePages email = emailRoutePages(container, [self] { return self->router; });
  // Besides the pages this supplies guards, which the table attaches to the two Google routes and
  // the Telegram one as redirects of their own.
  const BrowserRoutePages browser = browserRoutePages(container, [self] { return self->router; });

  // Paths with a colon take a parameter, which the builder reads from the state. Three entries
  // only forward: "/referral" to the referrals, "/subscriptions" to the tariffs, and "/coupons" to
  // "/balance?promo=1", whose query the balance entry reads. A target that is renamed here must be
  // renamed in those as well.
  return {
      page("/splash", PageKind::plain, [](const RouteState&) -> Gtk::Widget* { return new SplashScreen(new BrandMark()); }),
      page("/login", PageKind::plain, email.signIn),
      page("/register", PageKind::unframed, email.registration),
      page("/verify", PageKind::unframed, email.verifyEmail),
      page("/forgot-password", PageKind::unframed, email.forgotPassword),
      page("/sign-up/google", PageKind::unframed, browser.googleSignUp, browser.googleGuard),
      page("/sign-in/google/link", PageKind::unframed, browser.googleLink, browser.googleGuard),
      page("/sign-up/telegram", PageKind::unframed, browser.telegramSignUp, browser.telegramGuard),
      page("/guest-link", PageKind::unframed, guestLinkRoutePage(container, [self] { return self->router; })),
      page("/news", PageKind::framed, [&container](const RouteState&) -> Gtk::Widget* { return new NewsFeedScreen(container); }),
      page("/news/:id", PageKind::framed,
           [&container, self](const RouteState& s) -> Gtk::Widget* {
             // The id is read as a number on each build, so one route serves every news item. The
             // screen gets canPop beside pop and go, so it can ask whether a page lies underneath
             // before it chooses a way out.
             return new NewsItemScreen(container, intParameter(s, "id"),
                                       {.canPop = [self] {
                                          auto router = self->router.lock();
                                          return router && router->canPop();
                                        },
                                        .pop = [self] {
                                          if (auto router = self->router.lock()) router->pop();
                                        },
                                        .go = [self](const std::string& to) {
                                          if (auto router = self->router.lock()) router->go(to);
                                        }});
           }),
      page("/profile", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             // Pushes, so the profile stays underneath and going back returns to it; the
             // referrals, gifts and bonuses entries do the same.
             return new ProfileScreen(container, [self](const std::string& to) {
               if (auto router = self->router.lock()) router->push(to);
             });
           }),
      page("/referrals", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             return new ReferralsScreen(container, [self](const std::string& to) {
               if (auto router = self->router.lock()) router->push(to);
             });
           }),
      redirectTo("/referral", "/referrals"),
      redirectTo("/coupons", "/balance?promo=1"),
      page("/link-tv", PageKind::framed, linkTvRoutePage(container, [self] { return self->router; }, false)),
      page("/tariffs", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             // Closing is a plain pop, which returns to whichever page opened the tariffs.
             return new BuyPlanScreen(container, {.close = [self] {
                                        if (auto router = self->router.lock()) router->pop();
                                      }});
           }),
      page("/gifts", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             return new GiftsScreen(container, [self](const std::string& to) {
               if (auto router = self->router.lock()) router->push(to);
             });
           }),
      page("/gifts/new", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             // Gets both ways on: close drops the purchase page, while push stacks another page
             // over it and keeps it for the return.
             return new GiftPurchaseScreen(container, {.close = [self] {
                                                         if (auto router = self->router.lock()) router->pop();
                                                       },
                                                       .push = [self](const std::string& to) {
                                                         if (auto router = self->router.lock()) router->push(to);
                                                       }});
           }),
      page("/withdrawals", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             return new BonusesScreen(container, [self](const std::string& to) {
               if (auto router = self->router.lock()) router->push(to);
             });
           }),
      page("/balance", PageKind::framed,
           [&container, self](const RouteState& s) -> Gtk::Widget* {
             // Only the exact value "1" counts; a missing or different value opens the balance
             // without the promo argument.
             return balanceRoutePage(container, s.queryParameter("promo") == "1", [self](const std::string& to) {
               if (auto router = self->router.lock()) router->push(to);
             });
           }),
      page("/change-password", PageKind::framed, email.changePassword),
      page("/account/email", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             // The slot's router is read inside the builder, so it is looked up when the page is
             // made and not while the table is being put together. The deletion screen below
             // follows the same pattern.
             return new ChangeEmailScreen(container, AuthNavigation::of(self->router));
           }),
      page("/account/delete", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             return new DeleteAccountScreen(container, AuthNavigation::of(self->router));
           }),
      page(kTechLogRoute, PageKind::framed, logs),
      page("/update", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             return new UpdateScreen(container, {.back = [self] {
                                       if (auto router = self->router.lock()) router->pop();
                                     }});
           }),
      page("/notifications", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             // The actions are made anew for each page and share only the slot and the container,
             // so no state passes from one opening of the screen to the next.
             return new NotificationsScreen(container, notificationsScreenActions(container, self));
           }),
      page("/settings/notifications", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             return new NotificationSettingsScreen(container, [self] {
               if (auto router = self->router.lock()) router->pop();
             });
           }),
      page("/settings/routing", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             // The editor's navigation is made only to take its back and push; canPop is not
             // passed on to this screen.
             const auto navigation = categoryEditorNavigation(self);
             return new RoutingRulesScreen(container, {.back = navigation.back, .push = navigation.push});
           }),
      page("/settings/routing/presets", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             const auto navigation = categoryEditorNavigation(self);
             return new ReadyMadeSetsScreen(container, {.back = navigation.back, .push = navigation.push});
           }),
      page("/settings/routing/category/:id", PageKind::framed,
           [&container, self](const RouteState& s) -> Gtk::Widget* {
             // The id stays text here, unlike the numeric ids of news and subscriptions. "?new=1"
             // marks a category being created; with any other value, or none, the flag is false.
             return new RoutingCategoryScreen(container, pathText(s, "id"), s.queryParameter("new") == "1",
                                              categoryEditorNavigation(self));
           }),
      page("/settings/routing/category/:id/apps", PageKind::framed,
           [&container, self](const RouteState& s) { return appPickerScreen(container, self, pathText(s, "id")); }),
      page("/support/self-test", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             // Uses go, so following a result leaves the check behind instead of keeping it under
             // the next page.
             return new ConnectionCheckScreen(container, [self](const std::string& to) {
               if (auto router = self->router.lock()) router->go(to);
             });
           }),
      page("/settings/advanced", PageKind::framed,
           [&container](const RouteState&) -> Gtk::Widget* { return advancedSettingsScreen(container); }),
      page("/settings/proxy", PageKind::framed,
           [&container](const RouteState&) -> Gtk::Widget* { return localProxyScreen(container); }),
      page("/settings/system", PageKind::framed,
           [&container](const RouteState&) -> Gtk::Widget* { return behaviourSettingsScreen(container); }),
      page("/subscriptions/:id", PageKind::framed, pending("SubscriptionDetailsScreen", byId)),
      page("/subscriptions/:id/devices", PageKind::framed, devices(DevicesScope::ownedKey)),
      page("/subscriptions/seats/:id/devices", PageKind::framed, devices(DevicesScope::seat)),
      page("/subscriptions/:id/link-tv", PageKind::framed,
           linkTvRoutePage(container, [self] { return self->router; }, true)),
      page("/subscriptions/:id/share", PageKind::framed,
           [&container](const RouteState& s) -> Gtk::Widget* {
             return new ShareSubscriptionScreen(container, intParameter(s, "id"));
           }),
      page("/join-subscription", PageKind::framed,
           [&container, self](const RouteState&) -> Gtk::Widget* {
             // Joining goes on by a push, so the form stays on the stack and can be returned to.
             return new JoinSubscriptionScreen(container, {.push = [self](const std::string& to) {
                                                 if (auto router = self->router.lock()) router->push(to);
                                               }});
           }),
      page("/share/:code", PageKind::framed,
           [&container, self](const RouteState& s) -> Gtk::Widget* {
             // The share code is taken as text, since it need not be a number. The navigation
             // includes canPop because a page reached by a go may have nothing under it.
             return new AcceptShareScreen(container, pathText(s, "code"), acceptShareNavigation(self));
           }),
      redirectTo("/subscriptions", "/tariffs"),
  };
}

// Makes one branch for each tab, with its own navigator and its own observer over the shared
// tracker. A popup opened inside a tab is therefore seen by the history just like one on the root.
router::ShellRoute desktopShell(state::ProviderContainer& container, const std::shared_ptr<ModalRouteTracker>& tracker,
                                TabShellBuilder shellBuilder, const std::shared_ptr<RouterSlot>& self) {
  router::ShellRoute shell;
  // The order here is the order of the branches in the shell. The second text is used only where
  // the tab has no screen of its own below, which is the case for "/subs"; for the other three it
  // goes unused.
  const std::pair<const char*, const char*> roots[] = {
      {"/", "HomeScreen"}, {"/subs", "SubscriptionsScreen"}, {"/support", "SupportScreen"}, {"/settings", "SettingsScreen"}};
  for (const auto& [path, screen] : roots) {
    router::ShellBranch branch;
    const bool home = std::string_view(path) == "/";
    // The three builders are made on each turn of the loop, but just one of them, or none for
    // "/subs", is moved into the route; the others are dropped with the turn.
    router::PageBuilder homeScreen = [&container, self](const RouteState&) -> Gtk::Widget* {
      return new HomeScreen(container, [self](const std::string& to) {
        if (auto router = self->router.lock()) router->push(to);
      });
    };
    router::PageBuilder settingsScreen = [&container, self](const RouteState&) -> Gtk::Widget* {
      return new SettingsScreen(container, [self](const std::string& to) {
        if (auto router = self->router.lock()) router->push(to);
      });
    };
    router::PageBuilder supportScreen = [&container, self](const RouteState&) -> Gtk::Widget* {
      // Made for each support page and shared with it, so the links in a conversation can still be
      // resolved after this builder has returned. The scope takes the slot's router at that
      // moment.
      auto scope = std::make_shared<InAppLinkScope>(InAppLinkScope{
          .router = self->router,
          .routeForLink = [](std::string_view link) { return routeForLink(link); },
          .isShellTabPath = [](std::string_view route) { return isShellTabPath(route); },
          .accountSiteUrl = accountSiteUrl()});
      return new SupportChatScreen(container, {.push = [self](const std::string& to) {
                                                 if (auto router = self->router.lock()) router->push(to);
                                               },
                                               .linkScope = std::move(scope),
                                               .routeIsCurrent = [self] {
                                                 // Compares the whole location with the tab's path,
                                                 // so a page pushed over the tab, such as "/news/3",
                                                 // makes this false. When the router is gone it
                                                 // answers true.
                                                 auto router = self->router.lock();
                                                 return !router || router->location() == "/support";
                                               }});
    };
    const bool settings = std::string_view(path) == "/settings";
    const bool support = std::string_view(path) == "/support";
    // The chain picks the screen by path, and the fallback at its end is the standing-in screen. A
    // fifth tab added to the list above would land there until it has a case of its own.
    Route root = page(path, PageKind::plain,
                      home       ? std::move(homeScreen)
                      : settings ? std::move(settingsScreen)
                      : support  ? std::move(supportScreen)
                                 : pending(screen));
    // Threads and tickets below the support tab open the tab itself.
    if (std::string_view(path) == "/support") root.children.push_back(redirectTo(":id", "/support"));
    branch.routes.push_back(std::move(root));
    branch.observers.push_back(std::make_shared<RouteTrackingObserver>(tracker, false));
    shell.branches.push_back(std::move(branch));
  }
  // An empty builder is replaced by a plain vertical box that holds just the tabs' pages, so a
  // router can be made without the application's window frame. GTK 3 widgets start hidden, which
  // is why the box is shown explicitly.
  shell.builder = shellBuilder ? std::move(shellBuilder) : TabShellBuilder([](router::ShellState& state) -> Gtk::Widget* {
    auto* box = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    box->pack_start(state.branchContainer(), true, true);
    box->show_all();
    return box;
  });
  return shell;
}

// The TV screens' ways on: pushes and pops on this router; Back on the home ends the client.
TvNavigation tvNavigation(state::ProviderContainer& container, const std::shared_ptr<RouterSlot>& self) {
  // Returned by value and copied into each TV screen's builder; the copies share one slot, so all
  // of them see the router as soon as it is stored.
  return {.push = [self](const std::string& to) {
            if (auto router = self->router.lock()) router->push(to);
          },
          .pop = [self] {
            if (auto router = self->router.lock()) router->pop();
          },
          .closeApp = [&container] {
            // Quitting goes through the application's own action instead of ending the process
            // here, with the reason as its argument.
            auto actions = container.read(appActionsProvider);
            auto quitting = actions->run(kQuitAction, g_variant_new_string("back on the TV home"));
            // Nobody waits for this future, so without the callback a quit that failed would leave
            // no trace. A successful one has nothing to report.
            quitting.onComplete([](const async::Future<void>& done) {
              if (done.error()) appLogWrite("router", "the TV home could not close the client", AppLogLevel::warning);
            });
          }};
}

// Used by both routers. The failure is logged as a warning and not thrown on.
void logRedirectFailure(const router::RedirectError& error) {
  appLogWrite("router", error.what(), AppLogLevel::warning);
}

}  // namespace

// Gathers all that the desktop router needs before it exists. The slot passed in must be the one
// that later receives this router, or the callbacks would have nothing to call.
router::RouterConfig desktopRouterConfig(state::ProviderContainer& container, std::shared_ptr<RouterAuthGate> gate,
                                         std::shared_ptr<ModalRouteTracker> tracker, TabShellBuilder shellBuilder,
                                         std::shared_ptr<RouterSlot> self) {
  router::RouterConfig config;
  config.routes = desktopTopRoutes(container, self);
  config.shell = desktopShell(container, tracker, std::move(shellBuilder), self);
  config.initialLocation = kInitialLocation;
  config.redirectLimit = kRedirectLimit;
  // The gate is both the rule and the signal: it answers each redirect here, and as the refresh
  // listenable below it makes the router ask again when the sign-in state changes. Both have to be
  // the same object.
  config.redirect = [gate](const RouteState& state) { return gate->redirect(state); };
  config.refreshListenable = gate;
  config.extraCodec = authRouteExtraCodec();
  // The slot is empty until the constructor has returned, so a path found unknown during
  // construction is passed over here.
  config.onUnknownRoute = [self](const router::RouteUri& uri) {
    if (auto router = self->router.lock()) handleUnknownRoute(router, uri);
  };
  config.onRedirectError = logRedirectFailure;
  // The root's observer counts pages. The shell is one root page, so a tab shows depth 1 and a
  // page pushed over it depth 2.
  config.observers = {std::make_shared<RouteTrackingObserver>(tracker, true)};
  config.transition = themePageTransition();
  return config;
}

// The TV router has no tabs and reports to no tracker, so it has no shell and no observers; its
// home is an ordinary route. The gate, the limits and the failure handlers are set up as on the
// desktop.
router::RouterConfig tvRouterConfig(state::ProviderContainer& container, std::shared_ptr<RouterAuthGate> gate,
                                    std::shared_ptr<RouterSlot> self) {
  router::RouterConfig config;
  // The sign-in pages are the desktop's own screens, unframed, with the same arguments.
  const EmailRoutePages email = emailRoutePages(container, [self] { return self->router; });
  const TvNavigation tv = tvNavigation(container, self);
  // Wraps a function that makes a screen from the container and the navigation into an unframed
  // page. The inner builder copies both make and tv, since it is run after this function has
  // ended.
  const auto tvPage = [&container, tv](std::string path, auto make) {
    return page(std::move(path), PageKind::unframed,
                [&container, tv, make](const RouteState&) -> Gtk::Widget* { return make(container, tv); });
  };
  // Built apart from the list so that its children can be set first. Their paths are relative:
  // "theme" below "/settings" is reached as "/settings/theme", which the TV redirect rules let a
  // guest open.
  Route settings = tvPage("/settings", [](auto& c, const TvNavigation& n) { return new TvSettingsScreen(c, n); });
  settings.children = {tvPage("apps", [](auto& c, const TvNavigation& n) { return new TvAppsScreen(c, n); }),
                       tvPage("theme", [](auto& c, const TvNavigation& n) { return new TvThemeScreen(c, n); }),
                       tvPage("language", [](auto& c, const TvNavigation& n) { return new TvLanguageScreen(c, n); })};
  config.routes = {
      page("/splash", PageKind::plain, [tv](const RouteState&) -> Gtk::Widget* { return new TvSplashScreen(tv.closeApp); }),
      page("/tv-login", PageKind::plain,
           [&container, self, tv](const RouteState&) -> Gtk::Widget* {
             // Gets closeApp as its way out, as the splash screen does, because no page of the
             // client lies behind the sign-in.
             return new DeviceCodeSignInScreen(container, AuthNavigation::of(self->router), tv.closeApp);
           }),
      page("/login", PageKind::unframed, email.signIn),
      page("/register", PageKind::unframed, email.registration),
      page("/verify", PageKind::unframed, email.verifyEmail),
      page("/forgot-password", PageKind::unframed, email.forgotPassword),
      page("/", PageKind::plain,
           [&container, tv](const RouteState&) -> Gtk::Widget* { return new TvHomeScreen(container, tv); }),
      tvPage("/update", [](auto& c, const TvNavigation& n) { return new TvUpdateScreen(c, n); }),
      std::move(settings),
  };
  config.initialLocation = kInitialLocation;
  config.redirectLimit = kRedirectLimit;
  config.redirect = [gate](const RouteState& state) { return gate->redirect(state); };
  config.refreshListenable = gate;
  // Follows the same rule as on the desktop: a shown page stays, and with nothing shown the home
  // is opened.
  config.onUnknownRoute = [self](const router::RouteUri& uri) {
    if (auto router = self->router.lock()) handleUnknownRoute(router, uri);
  };
  config.onRedirectError = logRedirectFailure;
  config.transition = themePageTransition();
  return config;
}

// With a page on screen the request is only logged, so a bad link does not take the user away from
// it. With none, as when the very first location is unknown, the window would stay empty, so the
// home is opened.
void handleUnknownRoute(const std::shared_ptr<router::Router>& router, const router::RouteUri& requested) {
  const bool shown = router->currentState().has_value();
  appLogWrite("router", fmt::format("no route for {} — {}", requested.path, shown ? "stayed put" : "sent home"),
              AppLogLevel::warning);
  if (shown) return;
  // Not from inside the failed navigation: the router is still settling it.
  async::scheduleMicrotask([weak = std::weak_ptr<router::Router>(router)] {
    // The microtask holds the router weakly, because the router may be destroyed before it runs.
    if (auto alive = weak.lock()) alive->go("/");
  });
}

std::shared_ptr<router::Router> makeDesktopRouter(state::ProviderContainer& container,
                                                 std::shared_ptr<RouterAuthGate> gate,
                                                 std::shared_ptr<ModalRouteTracker> tracker,
                                                 TabShellBuilder shellBuilder) {
  // The table's handlers need the router they belong to, which exists only once the config
  // has been handed over; the slot is filled right after.
  auto self = std::make_shared<RouterSlot>();
  // The config receives a copy of the slot's pointer and not of its content, so storing the router
  // below reaches the callbacks that were already made.
  auto router = std::make_shared<router::Router>(
      desktopRouterConfig(container, std::move(gate), std::move(tracker), std::move(shellBuilder), self));
  // Has to follow the construction directly: until then each handler finds an empty slot and
  // returns without doing anything.
  self->router = router;
  return router;
}

std::shared_ptr<router::Router> buildDesktopRouter(state::Ref& ref) {
  auto& container = ref.container();
  auto gate = std::make_shared<RouterAuthGate>(container, false);
  // Reads the tracker from the same provider as the history does. A tracker made here instead
  // would leave the history with a depth that never changes.
  auto router = makeDesktopRouter(container, gate, ref.read(modalRouteTrackerProvider),
                                  ref.read(tabShellBuilderProvider));
  // The gate outlives this function through the router and through this callback, and the
  // container's disposal ends its work even if someone still holds the router.
  ref.onDispose([gate] { gate->dispose(); });
  return router;
}

std::shared_ptr<router::Router> buildTvRouter(state::Ref& ref) {
  auto& container = ref.container();
  // The flag is the only difference from the desktop's gate: false there, true here.
  auto gate = std::make_shared<RouterAuthGate>(container, true);
  auto self = std::make_shared<RouterSlot>();
  auto router = std::make_shared<router::Router>(tvRouterConfig(container, gate, self));
  // Fills the slot itself, as makeDesktopRouter does for the desktop, and again right after the
  // construction.
  self->router = router;
  ref.onDispose([gate] { gate->dispose(); });
  return router;
}

void openNotificationUrl(state::ProviderContainer& container, std::string_view url) {
  try {
    auto router = container.read(routerProvider);
    // Surveys are tested first and return either way: with no opener set, a survey link does
    // nothing and is not tried as a route.
    if (isSurveyLink(url)) {
      if (auto open = container.read(surveyOpenerProvider)) open(*router);
      return;
    }
    const auto route = routeForLink(url);
    // A link that maps to no route is dropped without a change of page.
    if (!route) return;
    // A tab is opened by go, which switches to it, while other pages are pushed so that going back
    // returns to the place the user was at. The history makes the same distinction.
    if (isShellTabPath(*route)) {
      router->go(*route);
    } else {
      router->push(*route);
    }
  } catch (...) {
    // A link that cannot be opened leaves the client where it is.
  }
}

// Empty until the application sets one, which gives the plain shell. The router takes the value
// while it is being built, so a builder has to be set before routerProvider is first read.
const state::NotifierProvider<state::StateController<std::function<Gtk::Widget*(router::ShellState&)>>>
    tabShellBuilderProvider =
    state::stateProvider([](state::Ref&) { return TabShellBuilder(); });

// Empty by default, so both callers test it before the call.
const state::Provider<std::function<void(router::Router&)>> surveyOpenerProvider =
    state::provider([](state::Ref&) { return SurveyOpener(); });

// Each container builds its router on the first read, and later reads return the same one; the
// callbacks and the history rely on that.
const state::Provider<std::shared_ptr<router::Router>> routerProvider = state::provider(buildDesktopRouter);

const state::Provider<std::shared_ptr<router::Router>> tvRouterProvider = state::provider(buildTvRouter);

// Takes the router and the tracker from one container, so they belong together; overriding only
// the router leaves the history with a tracker that router does not feed.
const state::Provider<std::shared_ptr<NavigationHistory>> navigationHistoryProvider =
    state::provider([](state::Ref& ref) {
  auto history = std::make_shared<NavigationHistory>(ref.read(routerProvider), ref.read(modalRouteTrackerProvider),
                                                     shellTabPaths(), historyResetPaths());
  // Held weakly, so the callback does not prolong the history's life. Disposing matters when
  // somebody still holds the history after the container is gone: it stops recording and moving
  // the router.
  ref.onDispose([weak = std::weak_ptr<NavigationHistory>(history)] {
    if (auto h = weak.lock()) h->dispose();
  });
  return history;
});

}  // namespace qv
