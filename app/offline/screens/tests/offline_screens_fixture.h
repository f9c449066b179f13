// What the offline screens' tests share: the UI layer's headless tree on
// the virtual clock (real support core, logic centre and offline logic)
// with the offline screens registered, the main screen showing the task
// list, and a recording stand-in for the file-open controller of cloud
// play. Records are put into the offline record the way the logic's list
// reply leaves them.
#pragma once

#include "NBLogicVaveri.h"
#include "NBModularManager.h"
#include "NBOfflineScreens.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBSelectionMenu.h"
#include "QZCommonKits+QZUI.h"
#include "QZCommonKitsNB.h"
#include "VaveriBTViewController.h"
#include "VaveriViewController.h"
#include "app_ui_fixture.h"
#include "file_open_recorder.h"

namespace offlinescreenstest
{

using appuitest::FileOpenRecorder;

class OfflineScreens : public appuitest::AppUiTest
{
  protected:
    void SetUp() override
    {
        AppUiTest::SetUp();
        for (const char *key : {"FirstShowRootView", "FirstShowVaveriView", "FirstShowDetectView"})
            defaults().setObject(key, fnd::Value(false));
        NBRegisterOfflineScreens();
        NBSupportCore::shareSupportCore()->modularManager = std::make_shared<NBModularManager>();
        NBScreens::registerScreen("FileOpenViewController", [this] {
            fileOpen = std::make_shared<FileOpenRecorder>();
            return fileOpen;
        });
        startCore(1);
        // A user with offline space: the list, not the notice of a user
        // without it, shows when the screen comes into view.
        data().vaveriData->ullVaveriTotalSpace = 10ULL << 30;
        // Cloud play silent: an online open waits until the test answers
        // it, as a slow service would.
        NBOfflineLinks &links = NBSupportCore::shareSupportCore()->logicLayer->vaveriLogic->links;
        links.queryPlayPos = links.getVodUrl = nullptr;
        NBCurrentUILayer() = layer;
    }
    void TearDown() override
    {
        NBCurrentUILayer().reset();
        NBScreens::registerScreen("VaveriViewController", nullptr);
        AppUiTest::TearDown();
    }

    // The main screen with the offline list in its content area.
    VaveriViewController &showList()
    {
        layer->switchToRootViewController();
        wait(1);
        layer->rootVC->vaveriAction(nullptr);
        wait(1);
        return list();
    }
    VaveriViewController &list()
    {
        return *std::dynamic_pointer_cast<VaveriViewController>(layer->vaveriVC);
    }
    NBVaveriData &offline() { return *data().vaveriData; }

    std::shared_ptr<NBVaveriCellData> addTask(const std::string &name, int32_t fileType,
                                              int32_t state = VaveriTaskStateFinished,
                                              uint64_t size = 1000, int32_t taskType = 1)
    {
        auto cell = std::make_shared<NBVaveriCellData>();
        cell->ullTaskId = 1000 + offline().marVaveriList->size();
        cell->strTaskName = name;
        cell->iFileType = fileType;
        cell->uTaskState = state;
        cell->ullTaskSize = size;
        cell->uTaskType = taskType;
        cell->uLeftDays = 3;
        cell->strURL = "http://dl.test/" + name;
        // Without a content id a video can't be played: the logic answers at once.
        cell->strGcidHex = "GCID-" + name;
        offline().marVaveriList->push_back(cell);
        offline().bVaveriListComplete = true;
        return cell;
    }

    // The visible cell of a row, laid out.
    std::shared_ptr<VaveriTableViewCell> cellAt(int row)
    {
        auto table = list().vaveriTableView;
        table->layoutIfNeeded();
        return std::dynamic_pointer_cast<VaveriTableViewCell>(
            table->cellForRowAtIndexPath({0, row}));
    }
    std::vector<std::string> visibleNames()
    {
        std::vector<std::string> names;
        for (const auto &r : *list().arCurrentList)
            names.push_back(r->strTaskName.value_or(""));
        return names;
    }
    ui::Driver driver() { return ui::Driver(window); }
    // The titles of the more menu shown for row.
    std::vector<std::string> menuTitles(int row)
    {
        auto cell = cellAt(row);
        if (!cell || cell->moreActionBotton->isHidden())
            return {};
        driver().tap(*cell->moreActionBotton);
        wait(1);
        auto menu = list().selectionMenu.lock();
        std::vector<std::string> titles;
        if (!menu)
            return titles;
        for (const auto &v : ui::findViews(menu, [](const ui::View &v) {
                 return std::string(v.className()) == "UIButton" && !v.displayedText().empty();
             }))
            titles.push_back(v->displayedText());
        menu->removeFromSuperview();
        return titles;
    }
    // The text of the framework message box on screen ("" when none).
    static std::string boxText()
    {
        auto box = currentBox();
        if (!box)
            return "";
        return box->message().empty() ? box->title() : box->message();
    }

    std::shared_ptr<FileOpenRecorder> fileOpen;
};

} // namespace offlinescreenstest
