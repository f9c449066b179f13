/*
 * Fetches the main configuration, picks the newest-version element out of its XML, copies the
 * attributes to the application record and compares version numbers. requestUpdateInfo() makes
 * this object the delegate of the HTTP request, and the answer comes back through
 * httpResponseDidReceive() or httpRequestDidFail(). The record has to be set before a reply
 * arrives, because apply() stores and reports nothing without it.
 */
#include "NBUpdateInterface.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "NBReply.h"
#include "NBServiceAddress.h"
#include "QZCommonKitsNB.h"

static const char kMainConfigPath[] = "/nimbraHD_main_config.xml";
static const char kElement[] = "lastest_version";
// An element lacking one of these is incomplete. The other attributes that apply() reads,
// official_url, disable_dolby and ver_num, may be absent.
static const char *const kRequired[] = {"ver_str", "app_store_url", "release_time", "what_is_new",
                                        "mandatory_update"};

// YES when the text begins, after blanks, a sign and zeros, with Y, y, T, t or 1-9.
static bool text_bool(const std::string &text)
{
    size_t i = text.find_first_not_of(" \t\n\r");
    if (i == std::string::npos)
        return false;
    if (text[i] == '+' || text[i] == '-')
        i++;
    // "+007" is true through its 7, while "0" and "000" run off the end and are false.
    while (i < text.size() && text[i] == '0')
        i++;
    return i < text.size() &&
           std::string_view("YyTt123456789").find(text[i]) != std::string_view::npos;
}

static std::string attribute(const fnd::XmlParser::Attributes &a, const char *name)
{
    // An absent attribute reads as empty text, which text_bool() takes as false and strtol as 0.
    auto it = a.find(name);
    return it == a.end() ? "" : it->second;
}

std::shared_ptr<NBUpdateInterface> NBUpdateInterface::defaultUpdateInterface()
{
    static std::shared_ptr<NBUpdateInterface> shared = std::make_shared<NBUpdateInterface>();
    return shared;
}

int NBUpdateInterface::requestUpdateInfo()
{
    QZHttpRequest request = QZHttpRequest::requestWithURL(
        NBServiceAddress(kNBConfigHostKey) + kMainConfigPath, std::nullopt);
    request.timeout = 1.0;
    // shared_from_this() needs an owning shared_ptr, as defaultUpdateInterface() makes; on an
    // object without one it throws.
    QZHttpManager::sharedManager()->sendHttpRequest(request, shared_from_this());
    return 0;
}

void NBUpdateInterface::reply(const fnd::Value &error)
{
    // The lock keeps the delegate alive during the call; one that is already gone is passed over.
    if (auto d = delegate_.lock())
        d->responseCheckUpdate(error);
}

void NBUpdateInterface::httpRequestDidFail(const QZHttpRequest &, const fnd::Error &)
{
    reply(NBError::errorWithDomain(kNBInterfaceErrorDomain, -1, "网络拉取XML失败！"));
}

// Every element of the file is read, but one reply gives one outcome (and
// so one re-check): the last complete element, else the error of an
// incomplete one, else nothing.
void NBUpdateInterface::httpResponseDidReceive(const QZHttpResponse &, const fnd::Data &data)
{
    std::optional<fnd::XmlParser::Attributes> complete;
    bool incomplete = false;
    bool ok =
        theParser.parse(std::string_view(reinterpret_cast<const char *>(data.data()), data.size()),
                        [&](const std::string &name, const fnd::XmlParser::Attributes &a) {
                            if (name != kElement)
                                return;
                            bool whole = true;
                            // Only presence counts, so an attribute with empty text still makes
                            // the element whole.
                            for (const char *key : kRequired)
                                whole = whole && a.count(key);
                            if (whole)
                                complete = a;
                            else
                                incomplete = true;
                        });
    // A parse error outweighs a complete element met before it, so no field is taken from a broken
    // file.
    if (!ok)
        reply(NBError::errorWithDomain(kNBInterfaceErrorDomain, -1, "XML解析出现错误！"));
    else if (complete)
        apply(*complete);
    else if (incomplete)
        reply(NBError::errorWithDomain(kNBInterfaceErrorDomain, -1, "获取到的数据有误！"));
}

void NBUpdateInterface::apply(const fnd::XmlParser::Attributes &a)
{
    if (!appData_)
        return;
    appData_->strUpdateVersion = attribute(a, "ver_str");
    appData_->strAppstoreURL = attribute(a, "app_store_url");
    // Reset rather than left alone, so an address from an earlier reply does not outlive its
    // removal from the file.
    if (a.count("official_url"))
        appData_->strOfficialURL = attribute(a, "official_url");
    else
        appData_->strOfficialURL.reset();
    appData_->strWhatIsNew = attribute(a, "what_is_new");
    appData_->bMandatoryUpdate = text_bool(attribute(a, "mandatory_update"));
    appData_->strReleaseTime = attribute(a, "release_time");
    appData_->bDisableDolby = text_bool(attribute(a, "disable_dolby"));
    // Told before the versions are compared: bAppUpdate still has its earlier value during this
    // call.
    if (auto d = delegate_.lock())
        d->responseGetDisableDolby(fnd::Value());
    // The integer value of the text, saturated like a 32-bit reader's.
    long newest_long = std::strtol(attribute(a, "ver_num").c_str(), nullptr, 10);
    // Clamped before the cast: where long has 64 bits, 3000000000 becomes 2147483647 instead of
    // turning negative.
    int32_t newest = static_cast<int32_t>(std::clamp<long>(newest_long, INT32_MIN, INT32_MAX));
    int32_t ours = static_cast<int32_t>(
        QZCommonKitsNB::versionNumberWithString(appData_->strAppVersion.value_or("")));
    // Equal numbers are no update.
    appData_->bAppUpdate = ours < newest;
    reply(fnd::Value());
}
