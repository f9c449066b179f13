// The application's local notifications shown by the desktop's notification
// service (org.freedesktop.Notifications on the session bus): the
// application's name over the alert's text, with the alert's action as a
// button when it has one. When the user clicks the notification or its
// button, the handler hears of it on the main loop. Every call to the
// service is asynchronous: without a service, or with one that fails, the
// notification is only not shown.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ui_application.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace ui
{

class DesktopNotifications
{
  public:
    // bus: the session bus (may be null: nothing is shown). desktopEntry:
    // the name of the program's desktop entry, without ".desktop" (the
    // service takes the icon and the name from it).
    DesktopNotifications(GDBusConnection *bus, std::string appName, std::string desktopEntry);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications &) = delete;
    DesktopNotifications &operator=(const DesktopNotifications &) = delete;

    void show(const LocalNotification &notification);
    void setActivationHandler(std::function<void(const LocalNotification &)> handler)
    {
        on_activate_ = std::move(handler);
    }
    // Notifications the service shows now.
    size_t shownCount() const { return shown_.size(); }

  private:
    static void onSignal(GDBusConnection *, const char *, const char *, const char *,
                         const char *signal, GVariant *parameters, void *self);

    GDBusConnection *bus_ = nullptr;
    std::string app_name_;
    std::string desktop_entry_;
    unsigned watch_ = 0;
    // By the service's id, those it showed and not yet closed.
    std::map<uint32_t, LocalNotification> shown_;
    std::function<void(const LocalNotification &)> on_activate_;
    // Lets a reply that arrives after the end find out.
    std::shared_ptr<DesktopNotifications *> alive_ =
        std::make_shared<DesktopNotifications *>(this);
};

} // namespace ui
