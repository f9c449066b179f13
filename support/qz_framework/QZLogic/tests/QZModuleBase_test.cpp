// Module base observers and the framework's system functions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "QZModuleBase.h"

namespace
{

// Tests observer notification with small objects that write to a shared log, then the hex, peer id
// and socket functions. A Watcher adds its method only when told to listen, so an observer that
// cannot answer the selector is covered as well. The log is held by plain pointer and must outlive
// the calls.
class Watcher : public fnd::Object
{
  public:
    Watcher(std::string name, std::vector<std::string> *log, bool listens)
    {
        if (listens)
            addMethod("moduleChanged:", [=](const fnd::Value &v) -> std::optional<fnd::Value> {
                // An object argument is logged as ":module", text as itself; notifying without an
                // argument thus shows that the observers got an object.
                log->push_back(name + (v.asObject() ? ":module" : ":" + v.asString()));
                return std::nullopt;
            });
    }
};

TEST(QZModuleBase, ObserversAreListedOnceAndCalledInOrder)
{
    std::vector<std::string> log;
    auto module = std::make_shared<QZModuleBase>();
    auto a = std::make_shared<Watcher>("a", &log, true);
    auto deaf = std::make_shared<Watcher>("deaf", &log, false);
    auto b = std::make_shared<Watcher>("b", &log, true);
    module->addObserver(a);
    module->addObserver(deaf);
    module->addObserver(b);
    module->addObserver(a);
    module->addObserver(nullptr);
    // Five additions leave three entries: the repeated observer and the null one add nothing.
    EXPECT_EQ(module->observers().size(), 3u);
    module->notifyObservers("moduleChanged:");
    module->notifyObservers("moduleChanged:", "x");
    EXPECT_EQ(log, (std::vector<std::string>{"a:module", "b:module", "a:x", "b:x"}));
    auto stranger = std::make_shared<Watcher>("s", &log, true);
    module->removeObserver(stranger.get());
    module->removeObserver(a.get());
    EXPECT_EQ(module->observers(), (std::vector<std::shared_ptr<fnd::Object>>{deaf, b}));
    // The module does not keep its observers alive, so this ends b. Only deaf remains, which has
    // no such method, and the log stays empty.
    b.reset(); // gone without removal: skipped, not called
    log.clear();
    module->notifyObservers("moduleChanged:", "y");
    EXPECT_TRUE(log.empty());
}

TEST(QZModuleBase, HexTextAndPeerId)
{
    const uint8_t bytes[] = {0xAB, 0x01, 0xFF};
    // The dashes show which places were written.
    char out[8] = "-------";
    // Three places hold one whole pair: "AB" is written, and "01" would need a fourth.
    EXPECT_EQ(qz_str2hex(bytes, 2, out, 3), 0);
    EXPECT_EQ(std::string(out, 4), "AB--") << "only pairs that fit, no terminator";
    EXPECT_EQ(qz_str2hex(bytes, 3, out, 6), 0);
    EXPECT_EQ(std::string(out, 7), "AB01FF-");

    EXPECT_EQ(qz_make_peerid(""), "XXXXXXXXXXXX003V");
    // The length is given because the first byte is zero and would otherwise end the text at once.
    EXPECT_EQ(qz_make_peerid(std::string("\x00\x1a\x2b\x3c\x4d\x5e", 6)), "001A2B3C4D5E003V");
    std::string id = qz_get_peerid();
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id, qz_make_peerid(qz_get_mac_address()));
    EXPECT_EQ(qz_get_peerid(), id);
}

TEST(QZModuleBase, SocketsAreNonBlocking)
{
    int fd = -1;
    ASSERT_EQ(qz_create_socket(AF_INET, SOCK_DGRAM, 0, &fd), 0);
    EXPECT_GT(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(qz_close_socket(fd), 0);
    EXPECT_NE(qz_create_socket(-1, SOCK_DGRAM, 0, &fd), 0) << "the system's error number";
}

} // namespace
