#include "ui_desktop_notifications.h"

#include <gio/gio.h>

namespace ui
{

namespace
{

constexpr const char *kService = "org.freedesktop.Notifications";
constexpr const char *kPath = "/org/freedesktop/Notifications";
// A click on the notification itself; the button has a key of its own.
constexpr const char *kDefaultAction = "default";
constexpr const char *kButtonAction = "open";
// A notification that the service does not answer for this long is lost.
constexpr int kNotifyTimeoutMs = 25000;

// A Notify call on its way: the reply's id goes with the notification.
struct Pending {
    std::weak_ptr<DesktopNotifications *> owner;
    LocalNotification notification;
};

} // namespace

DesktopNotifications::DesktopNotifications(GDBusConnection *bus, std::string appName,
                                           std::string desktopEntry)
    : bus_(bus), app_name_(std::move(appName)), desktop_entry_(std::move(desktopEntry))
{
    if (!bus_)
        return;
    g_object_ref(bus_);
    // Any sender: the service's unique name changes when it restarts; the
    // ids we hold tell our notifications apart.
    watch_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kService, nullptr, kPath, nullptr,
                                                G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
}

DesktopNotifications::~DesktopNotifications()
{
    if (!bus_)
        return;
    g_dbus_connection_signal_unsubscribe(bus_, watch_);
    g_object_unref(bus_);
}

void DesktopNotifications::show(const LocalNotification &notification)
{
    if (!bus_)
        return;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
    if (notification.hasAction) {
        const std::string &title = notification.alertAction;
        g_variant_builder_add(&actions, "s", kDefaultAction);
        g_variant_builder_add(&actions, "s", title.c_str());
        if (!title.empty()) {
            g_variant_builder_add(&actions, "s", kButtonAction);
            g_variant_builder_add(&actions, "s", title.c_str());
        }
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(desktop_entry_.c_str()));
    auto *pending = new Pending{alive_, notification};
    g_dbus_connection_call(
        bus_, kService, kPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", app_name_.c_str(),
                      notification.alertBody.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr,
        [](GObject *source, GAsyncResult *result, void *data) {
            std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
            GError *error = nullptr;
            GVariant *reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!reply) {
                // No service, or one that refused it: the notification is
                // only not shown.
                g_error_free(error);
                return;
            }
            uint32_t id = 0;
            g_variant_get(reply, "(u)", &id);
            g_variant_unref(reply);
            if (auto owner = pending->owner.lock())
                (*owner)->shown_[id] = pending->notification;
        },
        pending);
}

void DesktopNotifications::onSignal(GDBusConnection *, const char *, const char *, const char *,
                                    const char *signal, GVariant *parameters, void *self)
{
    auto *notifications = static_cast<DesktopNotifications *>(self);
    uint32_t id = 0;
    if (g_str_equal(signal, "NotificationClosed") &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        uint32_t reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        notifications->shown_.erase(id);
        return;
    }
    if (!g_str_equal(signal, "ActionInvoked") ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
        return;
    const char *action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    auto it = notifications->shown_.find(id);
    if (it == notifications->shown_.end() ||
        (!g_str_equal(action, kDefaultAction) && !g_str_equal(action, kButtonAction)))
        return;
    // Acted on once: the service closes it (a resident one may not).
    LocalNotification notification = std::move(it->second);
    notifications->shown_.erase(it);
    if (notifications->on_activate_)
        notifications->on_activate_(notification);
}

} // namespace ui
