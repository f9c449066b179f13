/*
 * Lets one process per home do the work, by a file lock and by a name on the session bus.
 * HomeLock::take() holds the lock through a descriptor that stays open. registerOnBus() settles
 * the role: a Remote passes its URL on with handOver(), and the Primary gets it in onOpen() or
 * onActivate(), which call on_open_. release() drops the application and returns the role to
 * Alone.
 */
#include "ui_single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace ui
{

namespace
{

// How long a start waits for the running instance to take its URL.
constexpr int kHandOverTimeoutMs = 10000;
// How often a start looks whether the home's lock came free.
constexpr std::chrono::milliseconds kLockLook{50};

// The process id written in the lock file; 0 when there is none.
pid_t lockHolder(int fd)
{
    // Parsing stops at the first character that is no digit, so "4321\n" gives 4321. An empty
    // file, or one without a number at its start, gives 0.
    char text[16];
    ssize_t n = pread(fd, text, sizeof text, 0);
    if (n <= 0)
        return 0;
    pid_t pid = 0;
    if (std::from_chars(text, text + n, pid).ec != std::errc{} || pid < 0)
        return 0;
    return pid;
}

// Writes this process's id in the lock file (for the words of a start
// that finds it held).
void writeHolder(int fd)
{
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) == ssize_t(pid.size()))
        return;
    // Only the words of another start lose by it.
}

// The object path GApplication exports an id on.
std::string objectPath(const std::string &id)
{
    std::string path = "/" + id;
    // For example, "org.demo-app.h1" becomes "/org/demo_app/h1". handOver() calls this path, so it
    // must match the one the running instance exports.
    for (char &c : path)
        c = c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

} // namespace

std::string SingleInstance::idForHome(const std::string &base, const std::string &home)
{
    // The first 16 of the 64 hex digits are kept. The home is hashed as text, so two spellings of
    // one directory give two ids.
    gchar *sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, home.c_str(), -1);
    // An element of a bus name may not start with a digit.
    std::string id = base + ".h" + std::string(sum, 16);
    g_free(sum);
    return id;
}

bool SingleInstance::sessionBusPresent()
{
    const char *address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char *runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    gchar *socket = g_build_filename(runtime, "bus", nullptr);
    bool present = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    return present;
}

HomeLock::Result HomeLock::take(const std::string &path, std::chrono::milliseconds limit,
                                const std::function<void(pid_t)> &waiting, pid_t *holder,
                                std::string *why)
{
    std::error_code error;
    // A failure here is not looked at, because open() then fails too and its errno fills why.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *why = std::strerror(errno);
        return Result::Failed;
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    bool told = false;
    // Each try is non-blocking so that the limit can be kept. With a limit of 120 ms the tries
    // come at about 0, 50, 100 and 150 ms, and the last one returns Held; a limit of 0 still tries
    // once.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            *why = std::strerror(errno);
            close(fd);
            return Result::Failed;
        }
        *holder = lockHolder(fd);
        // The holder is read again in each round, since the lock may have changed hands or its
        // owner may not have written its id yet.
        if (std::chrono::steady_clock::now() >= until) {
            close(fd);
            return Result::Held;
        }
        if (!told && waiting)
            waiting(*holder);
        told = true;
        std::this_thread::sleep_for(kLockLook);
    }
    // Kept open, and so locked, until the process ends.
    writeHolder(fd);
    return Result::Taken;
}

SingleInstance::SingleInstance(std::string id) : id_(std::move(id)) {}

SingleInstance::~SingleInstance()
{
    release();
}

SingleInstance::Role SingleInstance::registerOnBus()
{
    // A second call keeps the role already settled. Without a bus or with an invalid id, no
    // application is made and the role stays as it was.
    if (app_ || !sessionBusPresent() || !g_application_id_is_valid(id_.c_str()))
        return role_;
    app_ = g_application_new(id_.c_str(), G_APPLICATION_HANDLES_OPEN);
    g_signal_connect(app_, "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(app_, "open", G_CALLBACK(onOpen), this);
    GError *error = nullptr;
    if (!g_application_register(app_, nullptr, &error)) {
        std::fprintf(stderr, "nimbra: running without the session bus: %s\n", error->message);
        g_error_free(error);
        g_object_unref(app_);
        app_ = nullptr;
        return role_ = Role::Alone;
    }
    return role_ = g_application_get_is_remote(app_) ? Role::Remote : Role::Primary;
}

void SingleInstance::release()
{
    if (!app_)
        return;
    // connection() needs both app_ and role_, so the bus is fetched before they are cleared, and
    // the extra reference keeps it usable once the application is gone. Only a Primary owns the
    // name and has it to give back.
    GDBusConnection *bus = role_ == Role::Primary ? connection() : nullptr;
    if (bus)
        g_object_ref(bus);
    g_object_unref(app_);
    app_ = nullptr;
    role_ = Role::Alone;
    if (!bus)
        return;
    // Given back and answered: a start that comes after this finds the name
    // free, whatever the application still had on its way to the bus.
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", id_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kHandOverTimeoutMs,
        nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
    g_object_unref(bus);
}

GDBusConnection *SingleInstance::connection() const
{
    return app_ && role_ != Role::Alone ? g_application_get_dbus_connection(app_) : nullptr;
}

bool SingleInstance::handOver(const std::string &url)
{
    GDBusConnection *bus = connection();
    if (role_ != Role::Remote || !bus)
        return false;
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
    GVariant *arguments;
    const char *method;
    // g_variant_new() consumes the builder, so each branch uses it exactly once.
    if (url.empty()) {
        method = "Activate";
        arguments = g_variant_new("(a{sv})", &platform);
    } else {
        method = "Open";
        const char *uris[] = {url.c_str(), nullptr};
        arguments = g_variant_new("(^assa{sv})", uris, "", &platform);
    }
    GError *error = nullptr;
    // Blocks for up to 10 seconds. With no auto-start, a name that nobody owns gives an error at
    // once instead of launching a service.
    GVariant *reply = g_dbus_connection_call_sync(
        bus, id_.c_str(), objectPath(id_).c_str(), "org.gtk.Application", method, arguments,
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandOverTimeoutMs, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "nimbra: the running application did not answer: %s\n",
                     error->message);
        g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

void SingleInstance::onActivate(GApplication *, void *self)
{
    auto *instance = static_cast<SingleInstance *>(self);
    // A start without a URL reaches the same handler, which tells it by the empty text.
    if (instance->on_open_)
        instance->on_open_("");
}

void SingleInstance::onOpen(GApplication *, void **files, int count, const char *, void *self)
{
    auto *instance = static_cast<SingleInstance *>(self);
    // The handler runs once for each file, in the order received.
    for (int i = 0; i < count; i++) {
        gchar *uri = g_file_get_uri(G_FILE(files[i]));
        std::string url = uri ? uri : "";
        g_free(uri);
        if (instance->on_open_ && !url.empty())
            instance->on_open_(url);
    }
}

} // namespace ui
