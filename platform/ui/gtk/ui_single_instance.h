// One running instance of the program per home. The home's lock keeps a
// second process off the home's state (engine, user defaults, session)
// for as long as the first one lives, window or not, bus or not. On the
// desktop's session bus (GApplication) one application id per home lets a
// later start find the running one and hand it its URL, or only the wish
// to come forward, instead of starting again. The bus must be there
// already: none is ever started (GDBus would launch a bus of its own, tied
// to the display, that nobody else knows). Without one, or when the bus
// refuses the name, the program runs alone; the bus never fails the start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

typedef struct _GApplication GApplication;
typedef struct _GDBusConnection GDBusConnection;

namespace ui
{

// The home's lock: a file (made 0600 with its folders when missing) locked
// with flock by the one process that runs on the home, from its start
// until it has ended: the lock is never let go by hand, so the kernel
// drops it only once the process has made its last write. It does not
// pass to child processes.
struct HomeLock {
    enum class Result { Taken, Held, Failed };
    // Takes the lock of the file at path, waiting at most limit while
    // another process holds it (waiting is told once, after the first
    // try). Held: holder gets the process id the holder wrote in the file
    // (0 when it cannot be read). Failed: why gets the system's words.
    static Result take(const std::string &path, std::chrono::milliseconds limit,
                       const std::function<void(pid_t holder)> &waiting, pid_t *holder,
                       std::string *why);
};

class SingleInstance
{
  public:
    enum class Role { Primary, Remote, Alone };

    // A valid application id for a program kept on home: base followed by
    // an element made from home's checksum, so that programs on different
    // homes never meet.
    static std::string idForHome(const std::string &base, const std::string &home);
    // Whether the session has a bus running (its address in the
    // environment, or the user's bus socket in the runtime folder).
    static bool sessionBusPresent();

    explicit SingleInstance(std::string id);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Takes the id's name on the bus (the only call that waits on it).
    Role registerOnBus();
    // Gives the name back, so that a later start does not hand its URL to
    // a program that is ending; the role becomes Alone.
    void release();
    Role role() const { return role_; }
    const std::string &id() const { return id_; }
    // The session bus, while registered (null otherwise).
    GDBusConnection *connection() const;

    // Remote: hands url to the running instance (an empty url only asks it
    // to come forward) and waits for its answer; false when it did not
    // answer.
    bool handOver(const std::string &url);
    // Primary: what another start handed over, on the main loop; an empty
    // url when it only asked to come forward.
    void setOpenHandler(std::function<void(const std::string &url)> handler)
    {
        on_open_ = std::move(handler);
    }

  private:
    static void onActivate(GApplication *, void *self);
    static void onOpen(GApplication *, void **files, int count, const char *, void *self);

    std::string id_;
    GApplication *app_ = nullptr;
    Role role_ = Role::Alone;
    std::function<void(const std::string &)> on_open_;
};

} // namespace ui
