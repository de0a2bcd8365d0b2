// The tray on a status-notifier desktop, through libayatana-appindicator.

#include "corvantique_client_lib/shell/shell.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace corvantique_client_lib::shell {
namespace {

// Whether a status-notifier watcher owns its name on the session bus.
bool watcher_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // The question goes to the bus daemon itself, so an absent watcher comes back as a plain false
  // and not as an error. The call blocks for 2000 ms at most.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // GVariant writes a whole gboolean, which is as wide as an int, so a C++ bool here would be
  // overrun.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Each menu item keeps a raw pointer to this object as its callback data, so the object must stay
// at one address and outlive any activation of an item.
class IndicatorTray final : public TrayBackend {
 public:
  ~IndicatorTray() override {
    // Still null when create() was never called or gave up before making the indicator.
    if (indicator_ != nullptr) g_object_unref(indicator_);
  }

  bool create(const TrayConfig& config) override {
    if (!watcher_present()) return false;
    // The indicator takes its icon by name from a folder: the embedded PNG
    // is written to the user's runtime folder.
    const std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "corvantique-client";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The error code decides, not the return value, which is also false when the folder already
    // exists.
    if (ec) return false;
    {
      // The inner block closes the stream, so the PNG is flushed to disk before the indicator is
      // pointed at the folder. Truncating replaces an icon left there earlier.
      std::ofstream out(folder / (config.id + ".png"), std::ios::binary | std::ios::trunc);
      out << config.icon_png;
      if (!out) return false;
    }
    // Kept as a member because on_item() needs the callback long after create() has returned.
    config_ = config;
    // The id serves twice, as the indicator's id and as the icon name. The name goes without its
    // extension: id "abc" finds abc.png in the folder.
    indicator_ = app_indicator_new_with_path(config.id.c_str(), config.id.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    if (indicator_ == nullptr) return false;
    app_indicator_set_title(indicator_, config.tooltip.c_str());
    GtkWidget* menu = gtk_menu_new();
    for (const auto& [id, text] : config_.menu) {
      GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
      // The item owns this copy of the id and frees it with itself.
      g_object_set_data_full(G_OBJECT(item), "corvantique-item", g_strdup(id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(&IndicatorTray::on_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // A new indicator is passive, so it is activated last, once title and menu are in place.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

 private:
  static void on_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<IndicatorTray*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvantique-item"));
    if (id != nullptr && self->config_.on_menu) self->config_.on_menu(id);
  }

  TrayConfig config_;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

std::unique_ptr<TrayBackend> make_indicator_tray() { return std::make_unique<IndicatorTray>(); }

}  // namespace corvantique_client_lib::shell
