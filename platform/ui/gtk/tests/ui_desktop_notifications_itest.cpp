// The application's notifications on a session bus of the test's own: the
// desktop's notification service (testing/fake_notifications.py) shows the
// application's name over the alert's text with the action's button, and a
// click on the notification or on its button comes back once as the
// notification; without a service nothing is shown and nothing waits.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "ui_desktop_notifications.h"
#include "ui_display_helper.h"

namespace
{

// A connection of its own to the test's bus (never the process's shared
// one, which would end the process when the bus ends).
GDBusConnection *connect(const TestSessionBus &bus)
{
    return g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// Turns the loop until the bus answered a call sent after everything
// before it (the bus answers one connection's calls in order).
bool roundTrip(GDBusConnection *bus)
{
    bool answered = false;
    g_dbus_connection_call(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject *source, GAsyncResult *result, void *flag) {
            GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply)
                g_variant_unref(reply);
            *static_cast<bool *>(flag) = true;
        },
        &answered);
    return pumpUntil([&] { return answered; });
}

ui::LocalNotification finished(const std::string &name)
{
    ui::LocalNotification n;
    n.alertBody = name + " 已下载完成，点击查看";
    n.alertAction = "查看";
    return n;
}

TEST(DesktopNotifications, ShownByTheDesktopAndAnsweredOnce)
{
    TestSessionBus session;
    ASSERT_TRUE(session.start());
    FakeNotifications desktop;
    ASSERT_TRUE(desktop.start(session));
    GDBusConnection *bus = connect(session);
    ASSERT_TRUE(bus);
    std::vector<std::string> answered;
    {
        ui::DesktopNotifications notifications(bus, "Nimbra", "nimbra");
        notifications.setActivationHandler(
            [&](const ui::LocalNotification &n) { answered.push_back(n.alertBody); });
        notifications.show(finished("film.mp4"));
        notifications.show(finished("song.mp3"));
        std::string first = desktop.next(), second = desktop.next();
        EXPECT_EQ(first, R"({"id": 1, "app": "Nimbra", "summary": "Nimbra", )"
                         R"("body": "film.mp4 已下载完成，点击查看", )"
                         R"("actions": ["default", "查看", "open", "查看"], )"
                         R"("hints": {"desktop-entry": "nimbra"}})");
        EXPECT_NE(second.find(R"("id": 2)"), std::string::npos) << second;
        ASSERT_TRUE(pumpUntil([&] { return notifications.shownCount() == 2; }));

        // The button of the second, then a click on the first.
        ASSERT_TRUE(desktop.invoke("2", "open"));
        ASSERT_TRUE(pumpUntil([&] { return answered.size() == 1; }));
        ASSERT_TRUE(desktop.invoke("1", "default"));
        ASSERT_TRUE(pumpUntil([&] { return answered.size() == 2; }));
        EXPECT_EQ(answered, (std::vector<std::string>{"song.mp3 已下载完成，点击查看",
                                                      "film.mp4 已下载完成，点击查看"}));
        EXPECT_EQ(notifications.shownCount(), 0u);
        // Answered once: a notification the service no longer holds.
        EXPECT_FALSE(desktop.invoke("1", "default"));
    }
    g_object_unref(bus);
}

TEST(DesktopNotifications, WithoutAServiceNothingIsShownAndNothingWaits)
{
    TestSessionBus session;
    ASSERT_TRUE(session.start());
    GDBusConnection *bus = connect(session);
    ASSERT_TRUE(bus);
    {
        ui::DesktopNotifications notifications(bus, "Nimbra", "nimbra");
        notifications.show(finished("film.mp4"));
        ASSERT_TRUE(roundTrip(bus));
        EXPECT_EQ(notifications.shownCount(), 0u);
    }
    // No bus at all.
    ui::DesktopNotifications none(nullptr, "Nimbra", "nimbra");
    none.show(finished("film.mp4"));
    EXPECT_EQ(none.shownCount(), 0u);
    g_object_unref(bus);
}

} // namespace
