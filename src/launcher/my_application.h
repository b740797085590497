#pragma once
// The launcher's single-instance GTK application.

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

// The application "com.quorvane.app", registered on the session bus.
MyApplication* my_application_new();
