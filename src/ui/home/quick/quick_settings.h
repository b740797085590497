#pragma once
// What the home places under its connect card, in its order: the traffic card, then (after
// the survey card) the transport switch, 8 px, the routing switch, 8 px, the rules row. Each
// follows its providers by itself; the home only constructs them.
//
//   column.pack_start(*Gtk::manage(new TrafficCard(container)), Gtk::PACK_SHRINK);
//   ...
//   column.pack_start(*Gtk::manage(new TransportModeSwitch(container)), Gtk::PACK_SHRINK);
//   auto* routing = Gtk::manage(new RoutingModeSwitch(container));
//   routing->set_margin_top(8);
//   auto* rules = Gtk::manage(new RoutingRulesRow(container, [&router](const std::string& route) {
//     router.push(route);
//   }));
//   rules->set_margin_top(8);
//
// The widgets take their texts from the localization scope when they first sit in a window.

#include "ui/home/quick/quick_switches.h"
#include "ui/home/quick/routing_rules_row.h"
#include "ui/home/quick/traffic_card.h"
