// The framework object as the widgets see it: the skin before set-up, the
// layout record copied in and out, the services by type number, the shared
// per-class objects, and the resource bundle looked up once.
#include <gtest/gtest.h>

#include "QZCommonKits+QZUI.h"
#include "QZFramework.h"
#include "qzui_test_support.h"

namespace
{

// Checks the process-wide framework object through its public calls. Each test fetches the same
// instance with getObj() or the free functions, so whatever one test writes is still there for the
// next. The first two tests expect untouched state, an empty skin and no services, and so depend
// on running before anything else sets these up. The three empty classes give the shared-object
// test a base, a subclass and an unrelated class to look up.
class Record : public fnd::Object
{
};
class SubRecord : public Record
{
};
class Other : public fnd::Object
{
};

TEST(QZFrameworkSkin, DefaultsBeforeSetUp)
{
    QZFramework &fw = QZFramework::getObj();
    EXPECT_EQ(&fw, &QZFramework::getObj());
    const QZFrameworkConfig &skin = QZFramework::getConfig();
    EXPECT_EQ(&skin, &fw.config());
    EXPECT_FALSE(skin.imgAlertBK);
    EXPECT_FALSE(skin.imgBtnGoTop);
    EXPECT_FALSE(skin.clrNaviBtnText);
    EXPECT_FALSE(skin.fontNaviButton);
    _tagSQZValueConfig vc = skin.QZVC();
    // Reads the record as a plain run of floats, which holds while it has 28 float fields in a
    // row: indexes 0 to 24 start at zero, 25 to 27 have defaults.
    const float *fields = reinterpret_cast<const float *>(&vc);
    for (int i = 0; i < 25; i++)
        EXPECT_EQ(fields[i], 0.0f) << "field " << i + 1;
    EXPECT_EQ(fields[25], 44.0f);
    EXPECT_EQ(fields[26], 4.0f);
    EXPECT_EQ(fields[27], 13.0f);

    // A changed copy changes nothing until it is written back.
    vc.fNaviDefHeight = 50;
    EXPECT_EQ(QZFramework::getConfig().QZVC().fNaviDefHeight, 0.0f);
    // Copies the whole record back into the singleton, so the height of 50 outlasts this test.
    QZFramework::getConfig().setQZVC(vc);
    EXPECT_EQ(QZFramework::getConfig().QZVC().fNaviDefHeight, 50.0f);
}

TEST(QZFrameworkSkin, ServicesByTypeNumber)
{
    QZFramework &fw = QZFramework::getObj();
    EXPECT_FALSE(fw.messageBox());
    EXPECT_FALSE(QZCommonKits::getCurrentMessageBox()) << "no service: the kit answers nil";
    QZCommonKits::showProcMsgBox("wait");
    EXPECT_FALSE(QZCommonKits::isProcMsgBoxShowing()) << "no progress-box service: nothing";
    EXPECT_TRUE(fw.initPropertyOfType(QZFramework::QZ_SERVICE_MESSAGE_BOX));
    auto first = fw.messageBox();
    ASSERT_TRUE(first);
    // A second request for a type already set up still reports success, but must keep the first
    // object; the pointer comparison below proves it.
    EXPECT_TRUE(fw.initPropertyOfType(QZFramework::QZ_SERVICE_MESSAGE_BOX));
    EXPECT_EQ(fw.messageBox(), first);
    EXPECT_TRUE(fw.initPropertyOfType(QZFramework::QZ_SERVICE_PROC_MSG_BOX));
    EXPECT_EQ(fw.procMsgBox()->timeoutTime(), 61);
    EXPECT_TRUE(fw.initPropertyOfType(6));
}

TEST(QZFrameworkSkin, SharedObjectsPerExactClass)
{
    QZFramework &fw = QZFramework::getObj();
    // The base class is asked for first, then its subclass. A lookup that accepted derived objects
    // could hand out one object for both.
    auto record = qz_globalClassObject<Record>();
    auto sub = qz_globalClassObject<SubRecord>();
    ASSERT_TRUE(record && sub);
    EXPECT_NE(static_cast<void *>(record.get()), static_cast<void *>(sub.get()));
    EXPECT_EQ(qz_globalClassObject<Record>(), record);
    EXPECT_EQ(qz_globalClassObject<SubRecord>(), sub);

    struct Case {
        const char *what;
        std::shared_ptr<fnd::Object> obj;
        bool added;
    };
    // Record and SubRecord are already held from the calls above, so further objects of those
    // classes are refused, as is null. Other has not been requested yet, so it is taken.
    Case cases[] = {
        {"nothing", nullptr, false},
        {"a second object of a held class", std::make_shared<Record>(), false},
        {"a subclass object when the subclass is held", std::make_shared<SubRecord>(), false},
        {"a class not held yet", std::make_shared<Other>(), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fw.addGlobalClassObj(c.obj), c.added) << c.what;
    EXPECT_EQ(qz_globalClassObject<Record>(), record) << "the first object stays the shared one";

    qz_releaseGlobalClassObject<Record>();
    EXPECT_EQ(fw.getGlobalClassObj(typeid(SubRecord)), sub) << "the subclass keeps its own";
    auto fresh = qz_globalClassObject<Record>();
    // The local pointer keeps the released object alive, so the new one cannot land on the same
    // address and pass for it.
    EXPECT_NE(fresh, record);
    EXPECT_FALSE(fw.removeGlobalClassObj(typeid(int)));
}

TEST(QZFrameworkSkin, ResourceBundleIsLookedUpOnce)
{
    TempDir first, second;
    first.write("QZResources.bundle/QZNavigationBar.json", "{}");
    ui::Bundle::setMainPath(first.path());
    auto bundle = qz_getResBundle();
    ASSERT_TRUE(bundle);
    EXPECT_NE(bundle->pathForResource("QZNavigationBar", "json"), "");
    // The second directory has no bundle in it, so a repeated lookup could not return this one.
    ui::Bundle::setMainPath(second.path());
    EXPECT_EQ(qz_getResBundle(), bundle) << "the first answer stays";
}

} // namespace
