#pragma once
// The home's location parts in one include: the selected-location bar and the auto-plan line
// for the home's header and column, the locations section for its bottom, scrollToLocations
// for anything that should bring the list into view, and the ports the application binds
// (homeSelectLocationProvider, homeBackupLegLocationProvider).
//
//   column.pack_start(*Gtk::manage(new SelectedLocationBar(container)), Gtk::PACK_SHRINK);
//   column.pack_start(*Gtk::manage(new LocationsSection(container)), Gtk::PACK_SHRINK);
//   header.attach(*Gtk::manage(new NetworkPlanSubtitle(container, subscriptionId)), ...);

#include "ui/home/locations/location_ports.h"
#include "ui/home/locations/location_rules.h"
#include "ui/home/locations/location_texts.h"
#include "ui/home/locations/location_widgets.h"
