// The message bus: registration, requests to the centre alone, responses
// through the centre to the handlers (queued on the main run loop or
// immediate), and handlers that change the map while they are called.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QZFramework.h"
#include "QZProtoCenter.h"
#include "fnd_run_loop.h"

namespace
{

// A centre that implements "rspLogin:" (answering its parameter with a
// mark) and "rspVoid:" (no result).
class TestCentre : public QZProtoCenter
{
  public:
    // Both methods record the raw parameter. The "centre:" mark lets a test tell the centre's
    // result from the parameter: "p" goes in and "centre:p" comes out.
    TestCentre()
    {
        addMethod("rspLogin:", [this](const fnd::Value &p) -> std::optional<fnd::Value> {
            calls.push_back(p);
            return fnd::Value("centre:" + p.asString());
        });
        addMethod("rspVoid:", [this](const fnd::Value &p) -> std::optional<fnd::Value> {
            calls.push_back(p);
            return std::nullopt;
        });
    }
    std::vector<fnd::Value> calls;
};

class Handler : public fnd::Object
{
  public:
    // Logs "name<argument" for each call, with "nil" for a null argument, so one entry shows who
    // was called and with what. The returns flag decides whether the handler answers its name or
    // gives no result.
    Handler(std::string name, bool returns, std::vector<std::string> *log)
    {
        for (const char *sel : {"rspLogin:", "rspVoid:", "rspNone:"})
            addMethod(sel, [=](const fnd::Value &arg) -> std::optional<fnd::Value> {
                log->push_back(name + "<" + (arg.isNull() ? "nil" : arg.asString()));
                if (!returns)
                    return std::nullopt;
                return fnd::Value(name);
            });
    }
    // Opens addMethod to the tests, which use it to put another method in place of one added by
    // the constructor.
    void also(const std::string &sel, fnd::Object::Method m) { addMethod(sel, std::move(m)); }
};

class QZProtoCenterTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fnd::RunLoop::main().bindToCurrentThread();
        fnd::RunLoop::main().reset();
        centre = std::make_shared<TestCentre>();
        // The framework is a single object for the whole process; a new centre for each test
        // starts with no registrations.
        QZFramework::getObj().setProtoCenter(centre);
    }
    void TearDown() override { QZFramework::getObj().setProtoCenter(nullptr); }

    std::shared_ptr<TestCentre> centre;
    std::vector<std::string> log;
};

TEST_F(QZProtoCenterTest, RegistrationIsOncePerObjectAndSelector)
{
    auto h = std::make_shared<Handler>("h", true, &log);
    EXPECT_TRUE(qz_protoRegHandlerOf(h, "rspLogin:"));
    // Registering again answers true as well, but the list for the selector keeps one entry.
    EXPECT_TRUE(qz_protoRegHandlerOf(h, "rspLogin:"));
    EXPECT_EQ(centre->dictRspObjs().at("rspLogin:").size(), 1u);
    auto stranger = std::make_shared<Handler>("s", true, &log);
    // Neither an unknown object nor a selector without registrations changes the map.
    qz_protoUnregHandlerOf(stranger.get(), "rspLogin:");
    qz_protoUnregHandlerOf(h.get(), "rspOther:");
    EXPECT_EQ(centre->dictRspObjs().size(), 1u);
    qz_protoUnregHandlerOf(h.get(), "rspLogin:");
    // With its last handler gone the selector's entry goes too, rather than staying behind with an
    // empty list.
    EXPECT_TRUE(centre->dictRspObjs().empty());
    EXPECT_FALSE(qz_protoRegHandlerOf(h, ""));
}

TEST_F(QZProtoCenterTest, RequestsReachTheCentreOnly)
{
    auto h = std::make_shared<Handler>("h", true, &log);
    qz_protoRegHandlerOf(h, "rspLogin:");
    EXPECT_EQ(qz_protoCallReq("rspLogin:", "p").asString(), "centre:p");
    EXPECT_EQ(qz_protoCallGet("rspLogin:", "q").asString(), "centre:q");
    EXPECT_TRUE(qz_protoCallReq("rspVoid:", "p").isNull());
    // The handler is registered for this very selector, yet neither kind of request reached it.
    EXPECT_TRUE(log.empty());
    // Not implemented by the centre: nothing at all, handlers included.
    qz_protoRegHandlerOf(h, "rspNone:");
    EXPECT_TRUE(qz_protoCallReq("rspNone:", "p").isNull());
    EXPECT_TRUE(qz_protoCallRspDirectly("rspNone:", "p").isNull());
    // The refusal comes at the time of the call, and running the loop afterwards shows that
    // nothing was queued.
    EXPECT_FALSE(qz_protoCallRsp("rspNone:", "p"));
    EXPECT_FALSE(qz_protoCallRsp("", "p"));
    fnd::RunLoop::main().runPending();
    EXPECT_TRUE(log.empty());
}

TEST_F(QZProtoCenterTest, ImmediateResponseResultRules)
{
    // No handlers: the centre's value.
    EXPECT_EQ(qz_protoCallRspDirectly("rspLogin:", "p").asString(), "centre:p");
    // Handlers get the centre's result, not the parameter; the last value wins.
    auto a = std::make_shared<Handler>("a", true, &log);
    auto b = std::make_shared<Handler>("b", true, &log);
    qz_protoRegHandlerOf(a, "rspLogin:");
    qz_protoRegHandlerOf(b, "rspLogin:");
    EXPECT_EQ(qz_protoCallRspDirectly("rspLogin:", "p").asString(), "b");
    // Handlers run in the order of registration, which is why b's value is the last one and wins.
    EXPECT_EQ(log, (std::vector<std::string>{"a<centre:p", "b<centre:p"}));
    // Handlers without results: nil although the centre answered.
    log.clear();
    auto c = std::make_shared<Handler>("c", false, &log);
    qz_protoUnregHandlerOf(a.get(), "rspLogin:");
    qz_protoUnregHandlerOf(b.get(), "rspLogin:");
    qz_protoRegHandlerOf(c, "rspLogin:");
    // The centre's own value is answered only when there are no handlers; one that returns nothing
    // does not bring it back.
    EXPECT_TRUE(qz_protoCallRspDirectly("rspLogin:", "p").isNull());
    // A centre method without a result: every handler gets nil.
    log.clear();
    qz_protoRegHandlerOf(c, "rspVoid:");
    qz_protoCallRspDirectly("rspVoid:", "p");
    // The null result is passed on as null; the parameter "p" does not take its place.
    EXPECT_EQ(log, (std::vector<std::string>{"c<nil"}));
}

TEST_F(QZProtoCenterTest, QueuedResponseRunsLaterOnTheMainLoop)
{
    auto h = std::make_shared<Handler>("h", true, &log);
    qz_protoRegHandlerOf(h, "rspLogin:");
    EXPECT_TRUE(qz_protoCallRsp("rspLogin:", fnd::Value()));
    EXPECT_TRUE(log.empty()) << "not run inside the sending call";
    EXPECT_TRUE(centre->calls.empty());
    // The centre's method and the handlers both run here, not just the handlers.
    fnd::RunLoop::main().runPending();
    ASSERT_EQ(centre->calls.size(), 1u);
    EXPECT_TRUE(centre->calls[0].isNull()) << "a one-element message gives the centre nil";
    // The text of a null parameter is empty, so the centre answers the bare mark.
    EXPECT_EQ(log, (std::vector<std::string>{"h<centre:"}));
}

TEST_F(QZProtoCenterTest, HandlersMayChangeTheMapWhileCalledAndGoneOnesAreSkipped)
{
    auto late = std::make_shared<Handler>("late", true, &log);
    auto first = std::make_shared<Handler>("first", true, &log);
    auto second = std::make_shared<Handler>("second", true, &log);
    // Replaces the logging method, so this handler writes plain "first". While the dispatch is
    // under way it takes second out and puts late in; second is still called this time and late is
    // not.
    first->also("rspLogin:", [&](const fnd::Value &) -> std::optional<fnd::Value> {
        log.push_back("first");
        qz_protoUnregHandlerOf(second.get(), "rspLogin:");
        qz_protoRegHandlerOf(late, "rspLogin:");
        return std::nullopt;
    });
    qz_protoRegHandlerOf(first, "rspLogin:");
    qz_protoRegHandlerOf(second, "rspLogin:");
    qz_protoCallRspDirectly("rspLogin:", "p");
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second<centre:p"}))
        << "changes apply from the next dispatch";
    log.clear();
    qz_protoCallRspDirectly("rspLogin:", "p");
    // The handler makes the same two changes again on this run, without effect: second is already
    // out and late is already in.
    EXPECT_EQ(log, (std::vector<std::string>{"first", "late<centre:p"}));

    // A handler destroyed without unregistering is skipped, not called.
    log.clear();
    auto gone = std::make_shared<Handler>("gone", true, &log);
    qz_protoUnregHandlerOf(first.get(), "rspLogin:");
    qz_protoRegHandlerOf(gone, "rspLogin:");
    // A registration does not own its handler, so this ends the object while its entry is still
    // listed.
    gone.reset();
    // The skipped handler was registered last, but the value comes from the last one that really
    // ran.
    EXPECT_EQ(qz_protoCallRspDirectly("rspLogin:", "p").asString(), "late");
    EXPECT_EQ(log, (std::vector<std::string>{"late<centre:p"}));
}

TEST(QZFrameworkCore, UniqueNumbersCountUpAndServiceTypes)
{
    uint64_t a = qz_getUniqueNumber_C();
    // Holds only as long as nothing else draws a number between the two calls.
    EXPECT_EQ(qz_getUniqueNumber_C(), a + 1);
    EXPECT_EQ(&QZFramework::getObj(), &QZFramework::getObj());
    EXPECT_TRUE(QZFramework::getObj().initPropertyOfType(6));
    EXPECT_TRUE(QZFramework::getObj().initPropertyOfType(-1));
}

} // namespace
