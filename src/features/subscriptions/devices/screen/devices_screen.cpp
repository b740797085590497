/*
 * Draws one subscription's devices and runs the removal of one of them. Nothing is read until the
 * page first stands in a window; from then on provider listeners store the newest values in
 * subscription_ and devices_ and queue a rebuild. A rebuild empties the content, picks one look
 * from those two fields and state_, and draws it afresh, so no widget is patched in place. Work
 * that outlasts a call checks an alive handle before it touches the page again.
 */
#include "features/subscriptions/devices/screen/devices_screen.h"

#include <fmt/format.h>
#include <glibmm/main.h>

#include "features/subscriptions/api/subscriptions_api.h"
#include "features/subscriptions/devices/screen/device_limit_sheet.h"
#include "features/subscriptions/devices/screen/devices_texts.h"
#include "features/subscriptions/devices/screen/devices_views.h"
#include "features/subscriptions/sharing/subscription_shares_api.h"
#include "features/subscriptions/state/subscription_rules.h"
#include "features/subscriptions/state/subscription_title.h"
#include "features/subscriptions/state/subscriptions_notifier.h"
#include "platform/intl/intl.h"
#include "service/errors/api_error.h"
#include "shell/l10n/app_l.h"
#include "ui/kit/animated_controls.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/spinner.h"
#include "ui/kit/status_views.h"
#include "ui/kit/toast.h"

namespace qv {
namespace {

// The scroller never scrolls sideways, so a label that could not shrink would widen the whole
// page. Ellipsizing lets a long device name give way and end in dots instead.
PaletteLabel* oneLine(std::string text, PaletteTextStyle style) {
  auto* l = styledLabel(std::move(text), std::move(style), false);
  l->set_ellipsize(Pango::ELLIPSIZE_END);
  return l;
}

Gtk::Widget* card(Gtk::Widget& child, int insetV = 14) {
  return Gtk::manage(new SurfaceCard(child, {.insetH = 16, .insetV = insetV, .radius = 18}));
}

// A caption in capitals over a section, as the loading view and the list write it.
PaletteLabel* sectionCaption(std::string_view text, std::string_view locale) {
  // Capitals depend on the language, so the locale goes along with the text.
  return styledLabel(intl::toUpper(text, locale), {.size = 11.5, .weight = 700, .letterSpacing = 0.6,
                                                 .colour = &AppPalette::textMuted}, false);
}

}  // namespace

// ---- a row ----

DeviceRow::DeviceRow(const DevicesTexts& t, std::string_view locale, const DeviceInfo& device, DisconnectLook look,
                     std::function<void()> disconnect)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12),
      title_(deviceTitle(device, t)),
      subtitle_(deviceSubtitle(device, t)),
      icon_(platformIconName(platformIcon(device.platform))),
      look_(look) {
  // A row is fixed once built and has no setters. When a removal starts or ends, the page builds
  // new rows with another look. icon_ is only a view, so the text behind platformIconName must
  // outlive the row.
  set_name("device-row");
  auto* tile = Gtk::manage(new TintedSurface({.fill = &AppPalette::surfaceHigh, .radius = 12}));
  tile->set_size_request(44, 44);
  tile->set_valign(Gtk::ALIGN_CENTER);
  auto* glyph = Gtk::manage(new IconGlyph(std::string(icon_), 22, &AppPalette::textPrimary));
  glyph->set_halign(Gtk::ALIGN_CENTER);
  glyph->set_valign(Gtk::ALIGN_CENTER);
  tile->add(*glyph);
  pack_start(*tile, Gtk::PACK_SHRINK);

  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  column->set_valign(Gtk::ALIGN_CENTER);
  column->pack_start(*oneLine(title_, {.size = 14.5, .weight = 600}), Gtk::PACK_SHRINK);
  column->pack_start(*oneLine(subtitle_, {.size = 12.5, .colour = &AppPalette::textSecondary}), Gtk::PACK_SHRINK);
  // A device without a time of last update gets two lines of text instead of three.
  if (device.updatedAt) {
    auto* seen = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    seen->pack_start(*Gtk::manage(new IconGlyph("show_chart", 13, &AppPalette::textMuted)), Gtk::PACK_SHRINK);
    seen->pack_start(*oneLine(std::string(t.updated) + deviceUpdatedText(*device.updatedAt, locale),
                              {.size = 11.5, .colour = &AppPalette::textMuted}),
                     Gtk::PACK_SHRINK);
    column->pack_start(*seen, Gtk::PACK_SHRINK);
  }
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);

  clearButtonChrome(disconnect_);
  disconnect_.set_name("device-disconnect");
  disconnect_.set_valign(Gtk::ALIGN_CENTER);
  // One colour serves the glyph or spinner and the word beside it, so the whole control greys out
  // together when it is not enabled. A busy look swaps only the glyph for the spinner; the word
  // stays.
  const PaletteColour colour = look.enabled ? PaletteColour(&AppPalette::danger) : PaletteColour(&AppPalette::textMuted);
  auto* inside = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 5));
  if (look.busy) {
    inside->pack_start(*Gtk::manage(new Spinner(14, 2, colour)), Gtk::PACK_SHRINK);
  } else {
    inside->pack_start(*Gtk::manage(new IconGlyph("logout", 16, colour)), Gtk::PACK_SHRINK);
  }
  inside->pack_start(*Gtk::manage(new PaletteLabel(std::string(t.disconnect), {.size = 12.5, .weight = 600, .colour = colour})),
                     Gtk::PACK_SHRINK);
  disconnect_.add(*inside);
  disconnect_.set_sensitive(look.enabled);
  // A control that is not enabled is insensitive and has no handler either, so the callback passed
  // in is simply dropped with the constructor's argument.
  if (look.enabled) disconnect_.signal_clicked().connect(std::move(disconnect));
  // The button is a member and not a managed widget: it lives exactly as long as the row, which is
  // what lets disconnectButton() hand out a reference.
  pack_end(disconnect_, Gtk::PACK_SHRINK);
}

// ---- the page ----

DevicesScreen::DevicesScreen(state::ProviderContainer& container, std::int64_t id, DevicesScope scope,
                             DevicesScreenNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), container_(container), id_(id), scope_(scope),
      navigation_(std::move(navigation)) {
  // Only the frame is put together here: content_ in the scroller, the scroller in the refresh
  // frame, that in the overlay. The content stays empty until on_hierarchy_changed, because the
  // texts are looked up through the window the page sits in.
  get_style_context()->add_class("qv-background");
  set_name("devices-screen");
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  content_.set_margin_start(16);
  content_.set_margin_end(16);
  content_.set_margin_top(12);
  content_.set_margin_bottom(24);
  scroller_.add(content_);
  refresh_ = std::make_unique<RefreshIndicatorFrame>([this] { return refresh(); }, scroller_);
  overlay_.add(*refresh_);
  pack_start(overlay_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

DevicesScreen::~DevicesScreen() {
  // Handles go dead first, so an idle rebuild or a removal still waiting finds the page gone. The
  // listeners capture this and are dropped next, before the fields they write to are destroyed.
  alive_.invalidate();
  watches_.clear();
  // The page owns the error panel through a unique_ptr, so it is taken out of its parent before
  // either of them is destroyed.
  if (error_ && error_->get_parent()) error_->get_parent()->remove(*error_);
}

// Looked up at each call and not kept, so a rebuild writes in the language the window has at that
// moment.
const DevicesTexts& DevicesScreen::texts() const { return kDevicesTexts.pick(findAppLOf(*this)); }

void DevicesScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  // GTK's get_toplevel returns the topmost ancestor even when that is no window, hence the second
  // test. filled_ is never set back: taking the page out and putting it in again does not
  // subscribe twice.
  if (filled_ || !get_toplevel() || !get_toplevel()->get_is_toplevel()) return;
  // Set before the listeners are added, since queueRebuild ignores calls while it is false and the
  // listeners fire at once.
  filled_ = true;
  if (scope_ == DevicesScope::seat) {
    watches_.push_back(container_.listen(
        seatSubscriptionByIdProvider(id_),
        [this](const std::optional<Subscription>& s) {
          subscription_ = s;
          queueRebuild();
        },
        {.fireImmediately = true}));
    // A seat is the user's own, so there is no subscription list to wait for. The flag starts out
    // true and startDevices returns while it is, so it has to be cleared before the call below.
    listLoading_ = false;
    startDevices();
  } else {
    watches_.push_back(container_.listen(
        subscriptionByIdProvider(id_),
        [this](const std::optional<Subscription>& s) {
          subscription_ = s;
          // At the first firing listLoading_ still has its initial true, so this call does
          // nothing. It counts later, for instance when a subscription first seen with isOwner
          // false arrives again with true.
          startDevices();
          queueRebuild();
        },
        {.fireImmediately = true}));
    // Whose subscription it is decides whether its devices may be asked for at all: while the
    // list loads, nothing is asked.
    watches_.push_back(container_.listen(
        subscriptionsProvider,
        [this](const state::AsyncValue<std::vector<Subscription>>& list) {
          // Only a first load holds the devices back. A list that loads again while it still has a
          // value does not, and neither does one that failed.
          listLoading_ = list.isLoading() && !list.hasValue();
          // This may push onto watches_ while the outer push_back is still evaluating its
          // argument. That is in order, as the vector is not changed by the outer call until
          // listen has returned.
          startDevices();
          queueRebuild();
        },
        {.fireImmediately = true}));
  }
  // Draws at once, so that the page has content without waiting for the idle pass.
  rebuild();
}

void DevicesScreen::startDevices() {
  // Called from several listeners and takes effect once. A subscription known to belong to someone
  // else stops it, but an unknown one does not: with the list loaded and no entry for this id, the
  // devices are asked for and the service's answer decides what shows.
  if (devicesWatched_ || listLoading_) return;
  if (scope_ == DevicesScope::ownedKey && subscription_ && !subscription_->isOwner) return;
  devicesWatched_ = true;
  watches_.push_back(devicesProviderFor(scope_, id_).listen(
      container_,
      [this](const state::AsyncValue<DevicesListResponse>& value) {
        devices_ = value;
        queueRebuild();
      },
      {.fireImmediately = true}));
}

void DevicesScreen::queueRebuild() {
  // Changes that arrive before the idle pass share it: if the subscription and the devices both
  // change in one turn, the page is redrawn once with both.
  if (rebuildQueued_ || !filled_) return;
  rebuildQueued_ = true;
  // The press that changed the state belongs to a control the rebuild replaces.
  Glib::signal_idle().connect_once([this, alive = alive_.handle()] {
    // The handle is the closure's own copy, so it can be asked after the page is destroyed; this
    // may be used only once it says yes.
    if (!alive.isAlive()) return;
    rebuild();
  });
}

void DevicesScreen::rebuild() {
  // Cleared before drawing, and before the early return, so that a later change can queue another
  // pass.
  rebuildQueued_ = false;
  // Out of its window (a page being torn down) there is nothing to draw into.
  if (!findAppLOf(*this)) return;
  figures_.reset();
  // These are plain pointers to managed rows, so they are forgotten before the widgets themselves
  // are taken out below.
  rows_.clear();
  quotaLine_.reset();
  if (manageBar_) {
    // Managed: taken out of the overlay, it goes.
    overlay_.Gtk::Container::remove(*manageBar_);
    manageBar_ = nullptr;
  }
  // Taken out separately because it is owned here and may be shown again; the other children are
  // made anew in each pass.
  if (error_ && error_->get_parent()) error_->get_parent()->remove(*error_);
  takeOutChildren(content_);

  // Tested ahead of the devices, so the notice wins even over a list that was read before the
  // ownership became known. With no subscription_ the page is not treated as someone else's.
  const bool notOwned = scope_ == DevicesScope::ownedKey && subscription_ && !subscription_->isOwner;
  if (notOwned) {
    look_ = DevicesPageLook::ownerNotice;
    buildOwnerNotice(content_);
  } else if (devices_ && devices_->hasError()) {
    // An error shows even while an older list exists.
    look_ = DevicesPageLook::error;
    // Retrying only invalidates the provider. The new answer comes back through the listener in
    // startDevices, which stores it and queues the rebuild.
    const auto retry = [this] { devicesProviderFor(scope_, id_).invalidate(container_); };
    if (!error_) {
      error_ = std::make_unique<AsyncErrorPanel>(devices_->error(), retry);
    } else {
      // The panel outlives the loading look, so error, loading, error again reuses one panel with
      // the new error. Only a list that arrives drops it.
      error_->update(devices_->error(), retry);
    }
    error_->set_name("devices-error");
    error_->set_margin_top(40);
    content_.pack_start(*error_, Gtk::PACK_SHRINK);
  } else if (devices_ && devices_->hasValue()) {
    look_ = DevicesPageLook::body;
    // This branch asks for a value and not for the end of loading, so a list that is read again
    // while its old value is kept stays on screen instead of turning into skeletons.
    error_.reset();
    buildBody(content_, *devices_->valueOrNull());
  } else {
    look_ = DevicesPageLook::loading;
    buildLoading(content_);
  }
  // GTK 3 widgets start hidden, so everything just built has to be shown.
  content_.show_all();
}

// Shared by the loading look and the body. The subscription may still be unknown in both; the
// title is then the general wording and the glyph is the key.
Gtk::Widget* DevicesScreen::buildHeader() {
  const DevicesTexts& t = texts();
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  box->pack_start(*styledLabel(std::string(t.subscriptionDevices), {.size = 12.5, .weight = 600, .colour = &AppPalette::textMuted},
                             false),
                  Gtk::PACK_SHRINK);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  const bool traffic = subscription_ && isTrafficBasedSubscription(*subscription_);
  row->pack_start(*Gtk::manage(new IconGlyph(traffic ? "cell_tower" : "key", 22, &AppPalette::textPrimary)),
                  Gtk::PACK_SHRINK);
  const std::string title = subscription_ ? subscriptionTitle(*subscription_, appLanguageOf(appLOf(*this)))
                                          : std::string(t.subscriptionDevices);
  auto* titleLabel = oneLine(title, {.size = 22, .weight = 700});
  titleLabel->set_name("devices-title");
  row->pack_start(*titleLabel, Gtk::PACK_EXPAND_WIDGET);
  box->pack_start(*row, Gtk::PACK_SHRINK);
  return box;
}

// Follows the order of the body, with placeholders for the count, the bar and three rows, so that
// the page moves little when the list arrives.
void DevicesScreen::buildLoading(Gtk::Box& column) {
  column.pack_start(*buildHeader(), Gtk::PACK_SHRINK);
  auto* count = Gtk::manage(new SkeletonBox(120, 34, 8));
  count->set_halign(Gtk::ALIGN_START);
  column.pack_start(*count, Gtk::PACK_SHRINK);
  column.pack_start(*Gtk::manage(new SkeletonBox(-1, 6, 3)), Gtk::PACK_SHRINK);
  auto* caption = sectionCaption(texts().connectedDevices, texts().locale);
  caption->set_margin_top(10);
  column.pack_start(*caption, Gtk::PACK_SHRINK);
  for (int i = 0; i < 3; ++i) column.pack_start(*Gtk::manage(new SkeletonBox(-1, 68, 16)), Gtk::PACK_SHRINK);
}

void DevicesScreen::buildOwnerNotice(Gtk::Box& column) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  box->set_valign(Gtk::ALIGN_CENTER);
  box->set_vexpand(true);
  box->set_margin_top(120);
  box->set_margin_start(12);
  box->set_margin_end(12);
  auto* lock = Gtk::manage(new IconGlyph("lock", 40, &AppPalette::textMuted));
  lock->set_halign(Gtk::ALIGN_CENTER);
  box->pack_start(*lock, Gtk::PACK_SHRINK);
  auto* text = styledLabel(std::string(texts().ownerNotice), {.size = 14, .lineHeight = 1.45, .colour = &AppPalette::textSecondary});
  text->set_xalign(0.5);
  text->set_justify(Gtk::JUSTIFY_CENTER);
  text->set_name("devices-owner-notice");
  box->pack_start(*text, Gtk::PACK_SHRINK);
  column.pack_start(*box, Gtk::PACK_EXPAND_WIDGET);
}

// Called only when resetsTotal is above zero. With resetsRemaining 1 and resetsTotal 3 the figure
// reads 1, the text of quotaOf, then 3; it turns to the warning colour once the quota is
// exhausted.
Gtk::Widget* DevicesScreen::buildQuota(const DevicesListResponse& devices, const DevicesFigures& f) {
  const DevicesTexts& t = texts();
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  box->set_name("devices-quota");
  auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  head->pack_start(*styledLabel(std::string(t.removalWindow), {.size = 13.5, .weight = 600}, false), Gtk::PACK_EXPAND_WIDGET);
  auto* figure = styledLabel(fmt::format("{}{}{}", devices.resetsRemaining, t.quotaOf, devices.resetsTotal),
                           {.size = 13, .weight = 600,
                            .colour = f.quotaExhausted ? PaletteColour(&AppPalette::warning)
                                                       : PaletteColour(&AppPalette::textSecondary),
                            .family = "monospace", .tabularFigures = true},
                           false);
  figure->set_name("devices-quota-figure");
  head->pack_end(*figure, Gtk::PACK_SHRINK);
  box->pack_start(*head, Gtk::PACK_SHRINK);
  auto* bar = Gtk::manage(new FillBar(f.quotaFill, f.quotaExhausted));
  bar->set_name("devices-quota-bar");
  box->pack_start(*bar, Gtk::PACK_SHRINK);
  // Kept in a field because quotaLine() reports it. When there is nothing to say it stays empty
  // and the card ends with the bar.
  quotaLine_ = removalQuotaLine(f, t);
  if (quotaLine_) {
    auto* line = styledLabel(*quotaLine_, {.size = 12, .lineHeight = 1.4, .colour = &AppPalette::textMuted});
    line->set_name("devices-quota-line");
    box->pack_start(*line, Gtk::PACK_SHRINK);
  }
  return card(*box);
}

void DevicesScreen::buildBody(Gtk::Box& column, const DevicesListResponse& devices) {
  const DevicesTexts& t = texts();
  // The clock is read once per rebuild and every figure below comes from this one result. They
  // stay as they are until the next rebuild, however much time passes.
  const DevicesFigures f = devicesFigures(scope_, devices, subscription_, async::currentClock().now());
  figures_ = f;
  column.pack_start(*buildHeader(), Gtk::PACK_SHRINK);

  auto* count = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  auto* online = styledLabel(std::to_string(f.online), {.size = 40, .weight = 700, .tabularFigures = true}, false);
  online->set_name("devices-online");
  count->pack_start(*online, Gtk::PACK_SHRINK);
  auto* limit = styledLabel(fmt::format("/{}", f.ownerLimit), {.size = 22, .weight = 600, .colour = &AppPalette::textMuted,
                                                              .tabularFigures = true},
                          false);
  limit->set_name("devices-owner-limit");
  limit->set_valign(Gtk::ALIGN_END);
  limit->set_margin_bottom(6);
  count->pack_start(*limit, Gtk::PACK_SHRINK);
  auto* word = styledLabel(std::string(t.devicesWord), {.size = 13, .colour = &AppPalette::textSecondary}, false);
  word->set_valign(Gtk::ALIGN_END);
  word->set_margin_bottom(8);
  count->pack_end(*word, Gtk::PACK_SHRINK);
  column.pack_start(*count, Gtk::PACK_SHRINK);
  auto* bar = Gtk::manage(new FillBar(f.fill, f.full));
  bar->set_name("devices-bar");
  column.pack_start(*bar, Gtk::PACK_SHRINK);

  // Shown to an owner only: a seat's page leaves the banner out even if its subscription carries a
  // pending count.
  if (scope_ == DevicesScope::ownedKey && subscription_ && subscription_->pendingDevicesCount) {
    column.pack_start(*Gtk::manage(new PendingDecreaseBanner(*subscription_, false)), Gtk::PACK_SHRINK);
  }
  // Texts and figures alternate in the sentence: the shared slots, then the whole limit, then the
  // owner's limit. The translations must keep to that order.
  if (f.shared > 0) {
    auto* note = Gtk::manage(new IconNote(
        "group", fmt::format("{}{}{}{}{}{}{}", t.sharedBefore, f.shared, t.sharedOf, f.limit, t.sharedMiddle, f.ownerLimit,
                             t.sharedAfter),
        &AppPalette::surface));
    note->set_name("devices-shared-note");
    // The link needs the subscription's id, so without one the note stands alone.
    if (subscription_) {
      auto* manage = Gtk::manage(new Gtk::Button());
      clearButtonChrome(*manage);
      manage->set_name("devices-manage-participants");
      manage->set_halign(Gtk::ALIGN_START);
      auto* inside = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2));
      inside->pack_start(*Gtk::manage(new PaletteLabel(std::string(t.manageParticipants), {.size = 13, .weight = 600})),
                         Gtk::PACK_SHRINK);
      inside->pack_start(*Gtk::manage(new IconGlyph("chevron_right", 18)), Gtk::PACK_SHRINK);
      manage->add(*inside);
      // The id is copied, since subscription_ may be replaced or emptied before the press. For id
      // 7 the route is "/subscriptions/7/share". The default navigation has no push, and the press
      // then does nothing.
      manage->signal_clicked().connect([this, id = subscription_->id] {
        if (navigation_.push) navigation_.push(fmt::format("/subscriptions/{}/share", id));
      });
      note->column().pack_start(*manage, Gtk::PACK_SHRINK);
    }
    column.pack_start(*note, Gtk::PACK_SHRINK);
  }
  if (devices.resetsTotal > 0) column.pack_start(*buildQuota(devices, f), Gtk::PACK_SHRINK);

  auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  head->set_margin_top(6);
  head->pack_start(*sectionCaption(t.connectedDevices, t.locale), Gtk::PACK_EXPAND_WIDGET);
  head->pack_end(*styledLabel(std::to_string(f.online), {.size = 12, .weight = 700, .colour = &AppPalette::textMuted}, false),
                 Gtk::PACK_SHRINK);
  column.pack_start(*head, Gtk::PACK_SHRINK);

  if (devices.devices.empty()) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    box->set_name("devices-empty");
    auto* icon = Gtk::manage(new IconGlyph("devices", 32, &AppPalette::textMuted));
    icon->set_halign(Gtk::ALIGN_CENTER);
    box->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* title = styledLabel(std::string(t.noDevicesTitle), {.size = 15, .weight = 600});
    title->set_xalign(0.5);
    box->pack_start(*title, Gtk::PACK_SHRINK);
    auto* body = styledLabel(std::string(t.noDevicesBody), {.size = 13, .lineHeight = 1.4, .colour = &AppPalette::textSecondary});
    body->set_xalign(0.5);
    body->set_justify(Gtk::JUSTIFY_CENTER);
    box->pack_start(*body, Gtk::PACK_SHRINK);
    column.pack_start(*card(*box, 22), Gtk::PACK_SHRINK);
  } else {
    const std::string_view locale = t.locale;
    for (const DeviceInfo& device : devices.devices) {
      // The device is captured by value because the list it comes from can be replaced while the
      // row is on screen. The future is detached, as nobody waits for it; disconnectDevice turns
      // failures of the request into toasts itself.
      auto* row = Gtk::manage(new DeviceRow(t, locale, device, disconnectLook(state_.busyHwid, device.hwid, f.quotaExhausted),
                                            [this, device] { disconnectDevice(device).detach(); }));
      rows_.push_back(row);
      column.pack_start(*card(*row, 12), Gtk::PACK_SHRINK);
    }
  }
  if (f.canManage) {
    manageBar_ = buildManageBar();
    overlay_.add_overlay(*manageBar_);
    // Shown on its own, because the show_all that ends a rebuild covers content_ and the bar is
    // not inside it.
    manageBar_->show_all();
    // Room at the list's end, so that nothing hides under the bar.
    auto* room = Gtk::manage(new Gtk::Box());
    room->set_size_request(-1, 120);
    column.pack_start(*room, Gtk::PACK_SHRINK);
  }
}

Gtk::Widget* DevicesScreen::buildManageBar() {
  const DevicesTexts& t = texts();
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  auto* hint = styledLabel(std::string(t.manageHint), {.size = 12.5, .lineHeight = 1.4, .colour = &AppPalette::textSecondary});
  hint->set_xalign(0.5);
  hint->set_justify(Gtk::JUSTIFY_CENTER);
  box->pack_start(*hint, Gtk::PACK_SHRINK);
  auto* button = Gtk::manage(new PrimaryButton(std::string(t.manageLimit), [this] { openDeviceLimitSheet(); }));
  button->setIcon("tune");
  button->set_name("devices-manage-limit");
  box->pack_start(*button, Gtk::PACK_SHRINK);
  auto* bar = Gtk::manage(new TintedSurface({.fill = &AppPalette::surface, .outline = &AppPalette::border, .radius = 0}));
  bar->setInsets(16, 12);
  bar->add(*box);
  // An overlay child aligned to the end keeps to the bottom edge while the list scrolls beneath
  // it.
  bar->set_valign(Gtk::ALIGN_END);
  bar->set_name("devices-manage-bar");
  return bar;
}

void DevicesScreen::openDeviceLimitSheet() {
  if (!subscription_) return;
  // The sheet also needs the number of slots given away. Without a list to read it from, zero is
  // passed.
  const DevicesListResponse* devices = devices_ ? devices_->valueOrNull() : nullptr;
  showDeviceLimitSheet(*this, container_, *subscription_, devices ? devices->sharedDevices : 0).detach();
}

// ---- the steps ----

async::Future<void> DevicesScreen::refresh() {
  // Until startDevices has begun the watch, a pull ends at once. Otherwise pulling could ask for a
  // list that was held back because the subscription is not the user's.
  if (!devicesWatched_) co_return;
  auto reading = devicesProviderFor(scope_, id_).refresh(container_);
  co_await reading;
}

void DevicesScreen::toast(const std::string& text, bool failure) {
  // Where no toast host is found, the message is dropped.
  if (auto toasts = maybeToastsOf(*this)) {
    showToast(*toasts, text, {.tone = failure ? QuToastTone::failure : QuToastTone::neutral});
  }
}

async::Future<ResetDevicesResponse> DevicesScreen::resetDevice(std::string hwid) {
  // Copied out of the page before the first co_await, and scope_ is read before it too, so nothing
  // after a suspension goes through this. The request can then finish even if the page is
  // destroyed meanwhile.
  auto* container = &container_;
  const std::int64_t id = id_;
  if (scope_ == DevicesScope::seat) {
    auto obtaining = container->read(subscriptionSharesApiProvider.future());
    auto api = co_await obtaining;
    auto resetting = api->resetSeatDevice(id, hwid);
    co_return co_await resetting;
  }
  auto obtaining = container->read(subscriptionsApiProvider.future());
  auto api = co_await obtaining;
  auto resetting = api->resetSubscriptionDevice(id, hwid);
  co_return co_await resetting;
}

async::Future<void> DevicesScreen::disconnectDevice(DeviceInfo device) {
  // The old buttons stay pressable until the idle rebuild replaces them, so a second press can
  // still get here; busyHwid turns it away. A device without a hwid cannot be named to the service
  // and is left alone.
  if (!device.hwid || state_.busyHwid) co_return;
  auto alive = alive_.handle();
  // Taken before the request, while the page is still in its window. The shared pointer keeps the
  // table for the error text that may be needed after the wait.
  const std::shared_ptr<const AppL> table = appLFor(appLanguageOf(appLOf(*this)));
  const DevicesTexts& t = kDevicesTexts.pick(*table);
  // Read now, because devices_ may hold another answer by the time a refusal comes. It goes into
  // the quota message; without a list it stays empty.
  const std::optional<double> cooldown =
      devices_ && devices_->valueOrNull() ? devices_->valueOrNull()->cooldownHoursRemaining : std::nullopt;
  // Set before the rebuild is queued, so that the new rows get their looks with this removal
  // counted as running.
  state_.busyHwid = device.hwid;
  queueRebuild();
  auto* container = &container_;
  const DevicesOf devices = devicesProviderFor(scope_, id_);
  const bool owned = scope_ == DevicesScope::ownedKey;
  try {
    auto resetting = resetDevice(*device.hwid);
    const ResetDevicesResponse answer = co_await resetting;
    if (alive.isAlive()) {
      // The watch then brings the fresh list. For an owner ownedSubscriptionDevicesProvider is
      // invalidated as well; a seat does not touch it.
      devices.invalidate(*container);
      if (owned) container->invalidate(ownedSubscriptionDevicesProvider);
      toast(answer.message, false);
    }
  } catch (const RemovalQuotaException& refusal) {
    if (alive.isAlive()) {
      // A quota refusal reads the list again just as a success does, so the quota shown catches
      // up. The two handlers below leave the list alone.
      devices.invalidate(*container);
      toast(removalQuotaText(refusal, cooldown, t), true);
    }
  } catch (const ApiException& error) {
    if (alive.isAlive()) toast(apiErrorMessage(*table, error), true);
  } catch (...) {
    if (alive.isAlive()) toast(std::string(t.failed), true);
  }
  if (!alive.isAlive()) co_return;
  // Reached after success and failure alike. If a path skipped this, busyHwid would stay set and
  // each later removal would return at the first check.
  state_.busyHwid.reset();
  queueRebuild();
}

}  // namespace qv
