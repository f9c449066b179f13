/*
 * Passes network changes from a reachability watcher on to the engine and to notification
 * listeners. create() ties the watcher's callback to handleNetworkChange(), which drops a repeat
 * of the last handled status, closes an outdated notice, sets the engine's type and then posts the
 * status. As the last status is file-wide, a second layer stays silent about a change the first
 * has handled.
 */
#include "NBAssistLayer.h"

#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZAlertView.h"
#include "QZCommonKits+QZUI.h"
#include "gqm_api.h"

// The status of the last change handled, shared by every instance: the
// first change after launch is always handled in full.
static int32_t g_last_status = -1;

std::shared_ptr<NBAssistLayer> NBAssistLayer::create(std::shared_ptr<NBReachability> reachability)
{
    if (!reachability)
        reachability = std::make_shared<NBNetlinkReachability>();
    std::shared_ptr<NBAssistLayer> layer(new NBAssistLayer(reachability));
    std::weak_ptr<NBAssistLayer> weak = layer;
    // The layer holds the watcher, so a strong capture kept there would tie both in a cycle; with
    // the weak one, a callback after the layer's end does nothing.
    reachability->start([weak] {
        if (auto l = weak.lock())
            l->handleNetworkChange();
    });
    return layer;
}

NBAssistLayer::NBAssistLayer(std::shared_ptr<NBReachability> reachability)
    : reachability_(std::move(reachability))
{
}

int32_t NBAssistLayer::networkStatus()
{
    networkStatus_ = reachability_->currentStatus();
    return networkStatus_;
}

int32_t NBAssistLayer::sharedNetworkStatus()
{
    const auto &assist = NBSupportCore::shareSupportCore()->assistLayer;
    return assist ? assist->networkStatus() : 0;
}

int64_t NBAssistLayer::engineNetType(int32_t status)
{
    switch (status) {
    case 0:
        return 0;
    case 1:
        return 0x80000;
    case 2:
        return 0x40000;
    default:
        return -1;
    }
}

void NBAssistLayer::handleNetworkChange()
{
    int32_t status = reachability_->currentStatus();
    if (status == g_last_status)
        return;
    g_last_status = status;
    // A network notice on screen is outdated now.
    if (auto box = QZCommonKits::getCurrentMessageBox(); box && box->isVisible()) {
        for (int code : {104, 102, 103})
            if (box->title() == NBMessageDescription::descriptionByCode(code)) {
                QZCommonKits::killCurrentMessageBox();
                break;
            }
    }
    int64_t type = engineNetType(status);
    // An unknown status gives -1: the engine keeps its former type, yet listeners still hear the
    // status.
    if (type >= 0)
        gqm_set_net_type(static_cast<uint32_t>(type));
    NBNotificationCenter::postNotificationName("networkStatusChanged:", fnd::Value(status), this);
}
