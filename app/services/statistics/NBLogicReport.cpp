/*
 * Turns numbered events into report records and sends them, and sends the user's feedback. An
 * event number picks a builder from a table; its record either goes out at once or waits in the
 * event's slot until a watched notification supplies the rest. Slots and watches are shared by all
 * events, with one record per event and one observer per watch id, so a newer one replaces the
 * older. The start record is held this way from the start until the application leaves the
 * foreground or ends.
 */
#include "NBLogicReport.h"

#include "NBFeedbackInterface.h"
#include "NBReply.h"
#include "NBReportInterface.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "fnd_clock.h"
#include "fnd_dispatch.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "ui_application.h"

using NBReportText::format;

NBReportShareSource::~NBReportShareSource() = default;

// The event names ("nb_ipad_" and the word) and builders, by number.
const NBLogicReport::EventEntry NBLogicReport::kEvents[NBLogicReport::kEventCount] = {
    {"setup", [](NBLogicReport &r) { r.setupReport(); }},
    {"check_update", [](NBLogicReport &r) { r.checkUpdateReport(); }},
    {"start", [](NBLogicReport &r) { r.startReport(); }},
    {"register", [](NBLogicReport &r) { r.registerReport(); }},
    {"login", [](NBLogicReport &r) { r.loginReport(); }},
    {"walkbox_get_list", [](NBLogicReport &r) { r.walkboxGetListReport(); }},
    {"walkbox_open", [](NBLogicReport &r) { r.walkboxOpenReport(); }},
    {"walkbox_remove", [](NBLogicReport &r) { r.walkboxRemoveReport(); }},
    {"walkbox_upload", [](NBLogicReport &r) { r.walkboxUploadReport(); }},
    {"walkbox_download", [](NBLogicReport &r) { r.walkboxDownloadReport(); }},
    {"local_open", [](NBLogicReport &r) { r.localOpenReport(10); }},
    {"local_remove", [](NBLogicReport &r) { r.localRemoveReport(); }},
    {"local_play", [](NBLogicReport &r) { r.localPlayReport(); }},
    {"clear_buffer", [](NBLogicReport &r) { r.clearBufferReport(); }},
    {nullptr, nullptr},
    {"vaveri_get_list", [](NBLogicReport &r) { r.vaveriGetListReport(); }},
    {"vaveri_open", [](NBLogicReport &r) { r.vaveriOpenReport(); }},
    {"vaveri_remove", [](NBLogicReport &r) { r.vaveriRemoveReport(); }},
    {"vaveri_download", [](NBLogicReport &r) { r.vaveriDownloadReport(); }},
    {"vaveri_renew", [](NBLogicReport &r) { r.vaveriRenewReport(); }},
    {"vaveri_create", [](NBLogicReport &r) { r.vaveriCreateReport(); }},
    {"vaveri_recreate", [](NBLogicReport &r) { r.vaveriRecreateReport(); }},
    {"vaveri_play", [](NBLogicReport &r) { r.vaveriPlayReport(); }},
    {"web_open", [](NBLogicReport &r) { r.webOpenReport(); }},
    {"web_save", [](NBLogicReport &r) { r.webSaveReport(); }},
    {"web_remove", [](NBLogicReport &r) { r.webRemoveReport(); }},
    {"web_detect", [](NBLogicReport &r) { r.webDetectReport(); }},
    {"vod_trans_wait", [](NBLogicReport &r) { r.vodTransWaitReport(); }},
    {"vod_add_record", [](NBLogicReport &r) { r.vodAddRecordReport(); }},
    {"vod_query_last_pos", [](NBLogicReport &r) { r.vodPlayPosReport(29); }},
    {"vod_report_play_pos", [](NBLogicReport &r) { r.vodPlayPosReport(30); }},
    {"vod_get_list", [](NBLogicReport &r) { r.vodGetListReport(); }},
    {"vod_remove", [](NBLogicReport &r) { r.vodRemoveReport(); }},
    {"vod_open", [](NBLogicReport &r) { r.vodOpenReport(); }},
    {"vod_get_subtitles", [](NBLogicReport &r) { r.vodGetSubTitlesReport(); }},
    {"vod_select_subtitle", [](NBLogicReport &r) { r.vodSelectOrCloseSutbtitleReport(); }},
    {"privacy_password", [](NBLogicReport &r) { r.settingPrivacyPasswordReport(); }},
    {"download_accelerate_switch", [](NBLogicReport &r) { r.settingDownloadAccelerateReport(); }},
    {"3G_protection_switch", [](NBLogicReport &r) { r.setting3GProtectionReport(); }},
    {"wireless_share_how_to_use", [](NBLogicReport &r) { r.wirelessHowToUseReport(); }},
    {"wireless_share_search", [](NBLogicReport &r) { r.wirelessSearchHostReport(); }},
    {"wireless_share_connect", [](NBLogicReport &r) { r.wirelessConnectHostReport(); }},
    {"wireless_share_open", [](NBLogicReport &r) { r.wirelessOpenFileReport(); }},
    {"wireless_share_download", [](NBLogicReport &r) { r.wirelessDownloadFileReport(); }},
    {"vaveri_query_download_trans", [](NBLogicReport &r) { r.vaveriQueryDownloadTransReport(); }},
    {"filename_filter_switch", [](NBLogicReport &r) { r.settingFileNameFilterSwitchReport(); }},
    {"set_download_task_num", [](NBLogicReport &r) { r.settingDownloadTaskNum(); }},
    {"local_open_with", [](NBLogicReport &r) { r.localOpenReport(47); }},
    {"airplay_use", [](NBLogicReport &r) { r.resultOnlyReport(48); }},
    {"screen_lock_use", [](NBLogicReport &r) { r.resultOnlyReport(49); }},
};

// Must equal the row of clear_buffer in the table. Event numbers are row positions, and some rows
// pass their own number on (10, 29, 30, 47 to 49), so a row put in the middle would shift every
// later event; the empty row 14 keeps its place for the same reason.
static constexpr int kEventClearBuffer = 13;
static constexpr const char *kForegroundWatch = "foreground";
// The start record ends on either of two notifications, so each has its own id and both can be
// taken off together.
static constexpr const char *kStartBackgroundWatch = "start.background";
static constexpr const char *kStartTerminateWatch = "start.terminate";
static constexpr int kFeedbackProductId = 33;

NBLogicReport::NBLogicReport()
{
    // This watch belongs to no held record and stays for the object's whole life, so that each
    // return to the foreground opens a new start record.
    watch(kForegroundWatch, ui::kApplicationWillEnterForegroundNotification,
          [](NBLogicReport &self, const fnd::Value &) {
              self.applicationWillEnterForegroundNotification();
          });
}

NBLogicReport::~NBLogicReport()
{
    // The observers' blocks hold a bare this, so none may outlive the object.
    for (const auto &[id, token] : watches_)
        fnd::NotificationCenter::defaultCenter().removeObserver(token);
}

std::string NBLogicReport::eventName(int32_t event)
{
    // Gives nb_ipad_clear_buffer for 13, and an empty string for 14, whose row has no word, or for
    // a number outside the table.
    if (event < 0 || event >= kEventCount || !kEvents[event].word)
        return "";
    return std::string("nb_ipad_") + kEvents[event].word;
}

const std::optional<NBReportRecord> &NBLogicReport::heldReport(int32_t event) const
{
    // Returned by reference for numbers outside the table, so it has to outlive the call. For a
    // valid number the caller sees the live slot, which empties once the record is sent.
    static const std::optional<NBReportRecord> none;
    return event >= 0 && event < kEventCount ? slots_[event] : none;
}

// ---- the mechanism ----------------------------------------------------------------------

double NBLogicReport::now()
{
    return static_cast<double>(fnd::clockNowMs()) / 1000.0;
}

std::string NBLogicReport::networkStatus()
{
    // Without a provider the status is reported as 0.
    return format("%d", network_status_ ? network_status_() : 0);
}

std::string NBLogicReport::resultCode(const fnd::Value &parameter)
{
    // Anything that is not an error, nil included, counts as success and gives 0.
    if (!NBError::isError(parameter))
        return "0";
    return format("%d", static_cast<int32_t>(parameter.asError().code));
}

static std::string last_user_for_report(const char *absent)
{
    fnd::Value stored = fnd::UserDefaults::standard().objectForKey("lastUserIdForReport");
    if (stored.isString())
        return stored.asString();
    // Tested before the general number case, so that an id of 2^63 or more is printed unsigned and
    // does not turn negative.
    if (stored.type() == fnd::Value::Type::UInt)
        return format("%llu", static_cast<unsigned long long>(stored.asUInt()));
    if (stored.isNumber())
        return format("%lld", static_cast<long long>(stored.asInt()));
    return absent;
}

NBReportMaker NBLogicReport::make(int32_t event, User user, bool stamp)
{
    // Fills the fields common to the records: 1 to 4 describe the device and application, 5 the
    // user and 6 the time. Builders continue the numbering from there, so a new common field would
    // collide with theirs.
    const NBDataManager &data = NBSupportCore::data();
    NBReportMaker maker(eventName(event));
    maker.add(1, data.deviceData->strPeerId)
        .add(2, data.appData->strAppVersion)
        .add(3, data.appData->strChannelId)
        .add(4, data.deviceData->strSystemVersion);
    switch (user) {
    case User::LastForReport:
        maker.add(5, last_user_for_report("0"));
        break;
    case User::Username:
        maker.add(5, data.userData->strUsername);
        break;
    case User::UserId:
        maker.add(5, format("%llu", static_cast<unsigned long long>(data.userData->ullUserId)));
        break;
    // Field 5 stays absent here and has to be set before the record is sent if it is to name a
    // user.
    case User::OnCompletion:
        break;
    }
    // The start record passes false because its field 6 says whether this is the first start; its
    // time goes into field 7.
    if (stamp)
        maker.add(6, QZCommonKitsNB::getTimeStamp());
    return maker;
}

void NBLogicReport::send(NBReportRecord record)
{
    // A sender that has been set takes the record in place of the shared report interface, not in
    // addition to it.
    if (sender_)
        sender_(record);
    else
        NBReportInterface::defaultReportInterface().requestReport(record);
}

void NBLogicReport::sendNow(int32_t event, NBReportRecord record)
{
    // A record still held for the same event is dropped unsent. Its watch stays, and complete()
    // copes with the empty slot when that fires.
    slots_[event].reset();
    send(std::move(record));
}

void NBLogicReport::hold(int32_t event, NBReportRecord record, std::initializer_list<Watch> watches)
{
    // Replaces a record still waiting for this event without sending it.
    slots_[event] = std::move(record);
    for (const Watch &w : watches)
        watch(w.id.empty() ? w.name : w.id, w.name, w.handler);
}

void NBLogicReport::watch(const std::string &id, const std::string &name, Handler handler)
{
    // Taking off the old observer first keeps one per id; otherwise a repeated event would leave
    // two, and the notification would be handled twice.
    unwatch(id);
    watches_[id] = fnd::NotificationCenter::defaultCenter().addObserver(
        this, name, [this, handler](const fnd::Notification &n) {
            handler(*this, NBNotification::parameter(n));
        });
}

void NBLogicReport::unwatch(const std::string &id)
{
    // An unknown id is ignored, so callers need not know whether the watch is still there.
    auto it = watches_.find(id);
    if (it == watches_.end())
        return;
    fnd::NotificationCenter::defaultCenter().removeObserver(it->second);
    watches_.erase(it);
}

void NBLogicReport::complete(int32_t event, const std::string &id,
                             const std::function<void(NBReportRecord &)> &fill)
{
    if (slots_[event]) {
        // The record is moved out and the slot emptied before fill and send run, so the record
        // cannot go out twice. The reset is needed because a moved-from optional still counts as
        // holding a value.
        NBReportRecord record = std::move(*slots_[event]);
        slots_[event].reset();
        fill(record);
        send(std::move(record));
    }
    // Done even when no record was held, so a watch whose record is gone does not linger.
    unwatch(id);
}

std::optional<std::string> NBLogicReport::elapsed(NBReportRecord &record)
{
    if (!record.actionBeginTime)
        return std::nullopt;
    double begin = *record.actionBeginTime;
    // The begin time is used up by the first call: begun at 10.0 and asked at 12.5 it gives
    // 2.5000, and a second call gives nothing, which elapsedOrZero() turns into 0.
    record.actionBeginTime.reset();
    return format("%.4lf", now() - begin);
}

std::string NBLogicReport::elapsedOrZero(NBReportRecord &record)
{
    return elapsed(record).value_or("0");
}

// ---- dispatch ---------------------------------------------------------------------------

void NBLogicReport::report(int32_t event)
{
    // Unknown numbers and the empty row are ignored silently; the builder call below relies on
    // this check.
    if (event < 0 || event >= kEventCount || !kEvents[event].word)
        return;
    if (event == kEventClearBuffer && !fnd::RunLoop::main().isCurrent()) {
        // From the buffer module's clearing thread: made on the main queue,
        // ahead of the "rspClearBuffer:" that the clearing posts after it.
        std::weak_ptr<fnd::Object> weak = weak_from_this();
        // The object may be gone by the time the main queue gets here, hence the weak pointer. The
        // repeated call runs on the main thread, so it passes this branch and reaches the builder.
        fnd::dispatchMainAsync([this, weak] {
            if (weak.lock())
                report(kEventClearBuffer);
        });
        return;
    }
    // make() and the start builder read the data manager without a check of their own, so an event
    // that comes before it exists is dropped.
    if (!NBSupportCore::shareSupportCore()->dataManager)
        return;
    kEvents[event].build(*this);
}

// ---- the start record ----------------------------------------------------------------------

void NBLogicReport::startReport()
{
    NBReportData &scratch = *NBSupportCore::data().reportData;
    const NBDataManager &data = NBSupportCore::data();
    NBReportMaker maker = make(2, User::LastForReport, false);
    // Field 6 is 0 for the first start and 1 after that; the flag must be read before it is
    // cleared.
    maker.add(6, scratch.bJustStart ? "0" : "1");
    scratch.bJustStart = false;
    // Field 8, the end of the stay, is missing on purpose: finishStay() sets it when the
    // application leaves.
    maker.add(7, QZCommonKitsNB::getTimeStamp())
        .add(9, format("%d", data.appData->existPrivPassword() ? 1 : 0))
        .add(10, data.deviceData->strModel)
        .add(11, networkStatus())
        .add(12, format("%d", scratch.iActionPromoter));
    // The promoter counts for one start only; without this the next start would repeat it.
    scratch.iActionPromoter = -1;
    // From here on the record waits. A start record still held is replaced unsent, and the two
    // watches below replace their predecessors in the same way.
    slots_[2] = maker.take();
    watch(kStartBackgroundWatch, ui::kApplicationDidEnterBackgroundNotification,
          [](NBLogicReport &self, const fnd::Value &) { self.applicationDidEnterBackground(); });
    watch(kStartTerminateWatch, ui::kApplicationWillTerminateNotification,
          [](NBLogicReport &self, const fnd::Value &) { self.applicationWillTerminate(); });
}

void NBLogicReport::replacePeerIdIfNeeded(NBReportRecord &record)
{
    NBText peer = record.get(1);
    // An id of exactly 16 characters is kept. Any other, or none, is replaced by the user's new
    // number, also in the device data, so that records made later carry the same id as this one.
    if (peer && peer->size() == 16)
        return;
    const NBDataManager &data = NBSupportCore::data();
    data.deviceData->strPeerId = data.userData->strUserNewNo;
    record.set(1, data.userData->strUserNewNo);
}

void NBLogicReport::finishStay()
{
    // Whichever notification comes first sends the record and removes both watches, so going to
    // the background and then being terminated reports a single stay.
    if (slots_[2]) {
        NBReportRecord record = std::move(*slots_[2]);
        slots_[2].reset();
        record.set(8, QZCommonKitsNB::getTimeStamp());
        replacePeerIdIfNeeded(record);
        send(std::move(record));
    }
    unwatch(kStartBackgroundWatch);
    unwatch(kStartTerminateWatch);
}

void NBLogicReport::applicationDidEnterBackground()
{
    finishStay();
}

void NBLogicReport::applicationWillTerminate()
{
    finishStay();
}

void NBLogicReport::applicationWillEnterForegroundNotification()
{
    const auto &data = NBSupportCore::shareSupportCore()->dataManager;
    // Checked here as well as in report(), because the two fields below are written before that
    // call.
    if (!data)
        return;
    // A return to the foreground is not a first start, so field 6 becomes 1, and the promoter set
    // here puts 0 into field 12. Both must be set before report(2) reads them.
    data->reportData->bJustStart = false;
    data->reportData->iActionPromoter = 0;
    report(2);
}

// ---- identities ----------------------------------------------------------------------------

std::string NBLogicReport::getCharacteristicByUrlOrPath(const std::string &text)
{
    // An identity equal to the text means that nothing shorter was found. Such a text goes whole
    // up to 254 characters and is cut from 255 on.
    std::string identity = QZCommonKitsNB::getEigenvalueByUrlOrPath(text);
    if (identity == text && text.size() >= 255)
        return NBReportText::cut(text); // 84 characters of a text this long
    return identity;
}

// ---- feedback --------------------------------------------------------------------------------

fnd::Value NBLogicReport::feedback(const std::vector<std::string> &request)
{
    // A refusal is both returned and posted, so the caller and the listeners for the result learn
    // of it alike.
    if (request.empty()) {
        fnd::Value error = NBError::logicError(kNBFeedbackErrorEmpty, "参数不正确!");
        responseSendFeedback(error);
        return error;
    }
    const std::string &message = request[0];
    if (str_feedback_ && *str_feedback_ == message) {
        fnd::Value error = NBError::logicError(kNBFeedbackErrorRepeated, "请勿发送相同的信息！");
        responseSendFeedback(error);
        return error;
    }
    // Stored before the send, so that the same text sent again while the first is still under way
    // is refused. Only the latest text is remembered: A, B, A passes.
    str_feedback_ = message;

    const NBDataManager &data = NBSupportCore::data();
    std::string query = "request=userreport";
    query += "&product_id=" + std::to_string(kFeedbackProductId);
    query += "&miravuversion=" + data.appData->strAppVersion.value_or("(null)");
    query += "&peer_id=" + data.deviceData->strPeerId.value_or("(null)");
    query += "&device=" + data.deviceData->strModel.value_or("(null)");
    query += "&osversion=" + data.deviceData->strSystemVersion.value_or("(null)");
    query += "&userid=" + last_user_for_report("(null)");
    query += "&netstatus=" + networkStatus();
    // The contact is used only when the request has exactly two items. One with an @ goes as mail,
    // any other as qq.
    if (request.size() == 2) {
        const std::string &contact = request[1];
        query += (contact.find('@') != std::string::npos ? "&mail=" : "&qq=") + contact;
    }
    query += "&desc=" + message;

    // The whole query is encoded into the single parameter c, so its own & and = signs do not
    // split the outer address.
    std::string url = NBServiceAddress(kNBConfigHostKey) + "/accordServer?c=" +
                      QZCommonKitsNB::base64Encode(fnd::Data(query.begin(), query.end()));
    // The answer comes later on the main thread, when this object may already be gone; then
    // nothing is posted.
    std::weak_ptr<fnd::Object> weak = weak_from_this();
    NBFeedbackInterface::requestFeedback(url, [this, weak](const fnd::Value &result) {
        if (weak.lock())
            responseSendFeedback(result);
    });
    // Nil here means only that the send has begun; its outcome comes with the notification.
    return fnd::Value();
}

void NBLogicReport::responseSendFeedback(const fnd::Value &error)
{
    // Refusals and the engine's answers end here alike: listeners get nil for success, or else the
    // error.
    NBNotificationCenter::postNotificationName("sendFeedbackResult:", error, this);
}
