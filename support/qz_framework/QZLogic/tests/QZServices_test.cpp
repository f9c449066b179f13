// The framework's non-visual services: object register, function timers on
// the virtual clock, the reporter's paths and reports through the bus, and
// the module manager.
#include <gtest/gtest.h>

#include <vector>

#include "QZFramework.h"
#include "QZProtoCenter.h"
#include "QZServices.h"
#include "fnd_clock.h"

namespace
{

// Exercises the services both through the framework object and through the free functions in front
// of them. The framework and the module manager are single objects for the whole process, so what
// a test creates or sets there lasts beyond it; the tests therefore take out the centre, factories
// and listener they put in. Timers run on a virtual clock, and reports are caught by a centre that
// records what reaches it.
TEST(QZServices, RegisterHandsOutRisingIdsAndPopsOnce)
{
    QZFramework &fw = QZFramework::getObj();
    // Must come before the register is created. As services stay, this also needs that no earlier
    // test in the process has created one.
    EXPECT_EQ(QZCommonKits::registerObject("x"), 0u) << "no register yet: the kit answers 0";
    EXPECT_TRUE(fw.initPropertyOfType(QZFramework::QZ_SERVICE_OBJ_REGISTER));
    auto reg = fw.objRegister();
    EXPECT_TRUE(fw.initPropertyOfType(QZFramework::QZ_SERVICE_OBJ_REGISTER));
    EXPECT_EQ(fw.objRegister(), reg) << "a second creation keeps the first service";
    uint64_t a = QZCommonKits::registerObject("a");
    uint64_t b = QZCommonKits::registerObject("b");
    // Only the order is checked, not a step of one, since the ids come from the framework's unique
    // numbers.
    EXPECT_GT(b, a);
    EXPECT_EQ(QZCommonKits::getObjectByRegID(a), fnd::Value("a"));
    // Popping answers the object and drops it in one step, so the second pop finds nothing.
    EXPECT_EQ(QZCommonKits::popObjectByRegID(b), fnd::Value("b"));
    EXPECT_TRUE(QZCommonKits::popObjectByRegID(b).isNull());
    QZCommonKits::unregisterObject(a);
    EXPECT_TRUE(QZCommonKits::getObjectByRegID(a).isNull());
    EXPECT_TRUE(fw.initPropertyOfType(QZFramework::QZ_SERVICE_MODAL_CONTROL));
    EXPECT_TRUE(fw.modalControl());
}

// Global because the timer takes a plain function pointer, which cannot capture; the start time
// travels as userData.
std::vector<std::pair<uint32_t, int64_t>> g_fired;
void on_timer(uint32_t id, void *start)
{
    g_fired.push_back({id, fnd::clockNowMs() - *static_cast<int64_t *>(start)});
}

TEST(QZServices, FunctionTimersOnTheVirtualClock)
{
    // Switched before start is read, so that start and the firing times are on the same clock.
    fnd::clockUseVirtual(true);
    fnd::RunLoop::main().bindToCurrentThread();
    fnd::RunLoop::main().reset();
    g_fired.clear();
    int64_t start = fnd::clockNowMs();
    QZCTimer timers;
    timers.setTimer(1, 1.0, false, on_timer, &start);
    timers.setTimer(2, 0.5, true, on_timer, &start);
    timers.setTimer(2, 0.75, true, on_timer, &start); // replaces the first timer 2
    fnd::RunLoop::main().advance(1600);
    // Timer 2 fires at 750 and 1500 and would next at 2250, past the 1600 advanced; timer 1 fires
    // once at 1000. Had the replaced timer survived, there would also be entries at 500 and 1000.
    EXPECT_EQ(g_fired, (std::vector<std::pair<uint32_t, int64_t>>{{2, 750}, {1, 1000}, {2, 1500}}));
    EXPECT_FALSE(timers.hasTimer(1)) << "a one-shot timer is gone after firing";
    EXPECT_TRUE(timers.hasTimer(2));
    timers.killTimer(2);
    // An id without a timer is accepted and changes nothing.
    timers.killTimer(99);
    g_fired.clear();
    fnd::RunLoop::main().advance(5000);
    EXPECT_TRUE(g_fired.empty());
    // The clock setting is global, so it is put back for the tests that follow.
    fnd::clockUseVirtual(false);
}

class ReportCentre : public QZProtoCenter
{
  public:
    ReportCentre()
    {
        for (const char *sel :
             {"qz_reportAction:", "qz_reportActionDirectly:", "qz_reportActionOnAds:"})
            addMethod(sel, [this, sel](const fnd::Value &p) -> std::optional<fnd::Value> {
                got.push_back({sel, p});
                return std::nullopt;
            });
    }
    std::vector<std::pair<std::string, fnd::Value>> got;
};

TEST(QZServices, ReporterPathsAndReports)
{
    auto centre = std::make_shared<ReportCentre>();
    QZFramework::getObj().setProtoCenter(centre);
    ASSERT_TRUE(QZFramework::getObj().initPropertyOfType(QZFramework::QZ_SERVICE_REPORTER));
    fnd::Object b, a, child, stray;
    qz_regQZReporterObj(&b, "b", nullptr);
    qz_regQZReporterObj(&a, "a", &b);
    qz_regQZReporterObj(&child, "c", &a);
    qz_regQZReporterObj(&a, "again", nullptr); // already has a node: nothing
    auto r = QZFramework::getObj().reporter();
    EXPECT_EQ(r->getObjPath(&a), "b/a");
    EXPECT_EQ(r->getObjPath(&child), "b/a/c");
    qz_reportQZActionParamInfo(&a, 7, {"c"});
    ASSERT_EQ(centre->got.size(), 1u);
    EXPECT_EQ(centre->got[0].first, "qz_reportAction:");
    // The path of a is "b/a" and the element is "c", which makes "b/a/c"; the elements travel as
    // an inner array after the action.
    EXPECT_EQ(centre->got[0].second, fnd::Value(fnd::Array{7, fnd::Array{"b/a/c"}}));
    qz_reportQZActionParamInfo(&stray, 7, {});
    EXPECT_EQ(centre->got.size(), 1u) << "an empty path sends nothing";
    qz_reportQZActionParam(&stray, 8, "x");
    // Without a node there is no path to put in front, so the element stands alone, with no
    // leading slash.
    EXPECT_EQ(centre->got.back().second, fnd::Value(fnd::Array{8, fnd::Array{"x"}}));
    qz_reportQZActionDirectParamInfo(&stray, 9, fnd::Value());
    // A null info is left out, giving an array of one and not a second null element.
    EXPECT_EQ(centre->got.back().second, fnd::Value(fnd::Array{9}));
    qz_reportQZActionAds(&stray, 10, "ad");
    EXPECT_EQ(centre->got.back().first, "qz_reportActionOnAds:");

    // Removing a node hangs its children on its parent.
    qz_unregQZReporterObj(&a);
    EXPECT_EQ(r->getObjPath(&child), "b/c");
    EXPECT_FALSE(r->isObjExist(&a));
    qz_setQZReporterObjTitle(&child, "d");
    // Answers true although the new parent has no node: child moves from b to the root, so its
    // path loses the "b/".
    EXPECT_TRUE(qz_setQZReporterParentObj(&child, &stray)); // no node: the root
    EXPECT_EQ(r->getObjPath(&child), "d");
    // Here the object to be moved has no node itself, and that is what makes the call fail.
    EXPECT_FALSE(qz_setQZReporterParentObj(&stray, &b));
    qz_regQZReporterObj(&stray, "s", &a); // parent without a node: no parent
    EXPECT_EQ(r->getObjPath(&stray), "s");
    // Nodes hold plain pointers to these local objects and the reporter outlives the test, so they
    // must be removed here. The node of a is already gone.
    for (auto *o : {&b, &child, &stray})
        qz_unregQZReporterObj(o);
    QZFramework::getObj().setProtoCenter(nullptr);
}

class Factory : public QZWX::IQZModuleFactory
{
  public:
    int Create() override { return 1; }
    int Destroy() override { return 1; }
    // The assignment runs only when load_ok is set, so a refused load leaves loaded false.
    int Load() override { return load_ok && (loaded = true); }
    int Unload() override { return unload_fails; }
    int IsLoaded() override { return loaded; }
    bool load_ok = true, loaded = false;
    int unload_fails = 0;
};

class Listener : public QZWX::IQZModuleListener
{
  public:
    void OnModuleLoaded(int id) override { events.push_back(id); }
    // The negated id tells an unload from a load in one list: 5, then -5.
    void OnModuleUnloaded(int id) override { events.push_back(-id); }
    std::vector<int> events;
};

TEST(QZServices, ModuleManagerLoadsThroughFactories)
{
    auto &mm = QZWX::CQZModuleManager::getOBJ();
    EXPECT_FALSE(qz_loadLogicModule(5)) << "no factory";
    EXPECT_EQ(mm.UnloadModule(5), -1);
    Factory f;
    Listener l;
    mm.SetFactory(5, &f);
    mm.SetListener(&l);
    EXPECT_TRUE(qz_loadLogicModule(5));
    EXPECT_TRUE(qz_loadLogicModule(5)) << "already loaded: no second event";
    EXPECT_EQ(mm.UnloadModule(5), 0);
    f.unload_fails = 1;
    EXPECT_EQ(mm.UnloadModule(5), -1);
    Factory bad;
    bad.load_ok = false;
    mm.SetFactory(6, &bad);
    EXPECT_EQ(mm.LoadModule(6), -1);
    // Neither the repeated load, the failed unload nor the failed load of module 6 told the
    // listener anything.
    EXPECT_EQ(l.events, (std::vector<int>{5, -5}));
    // The manager keeps plain pointers to these locals and lives on, so they are cleared before
    // the test returns.
    mm.SetFactory(5, nullptr);
    mm.SetFactory(6, nullptr);
    mm.SetListener(nullptr);
}

} // namespace
