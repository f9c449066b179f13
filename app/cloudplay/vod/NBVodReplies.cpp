/*
 * Reads the JSON replies of the cloud-play API into the play and history records. Parsers first
 * pass the body through readResp or readTop, which turn malformed replies and non-zero "ret" codes
 * into error values, and return before touching a record if there is one. After that they fill the
 * record and return null for success. The small converters at the top accept the server's loose
 * typing, where a number may come as text and a missing field has to become a default.
 */
#include "NBVodReplies.h"

#include <cerrno>
#include <cstdlib>

#include "NBExtensions.h"
#include "NBJsonReply.h"
#include "NBReply.h"
#include "QZFoundation.h"

namespace
{

// Carries the server's own code unchanged with no message, so whoever receives the error must go
// by the code.
fnd::Value retError(int64_t code)
{
    return NBError::errorWithDomain(kNBInterfaceErrorDomain, code, "");
}

// The reply's "resp" object into resp. A reply without one is a protocol
// error: read as an empty success it would empty the history and
// overwrite the saved list. A missing "ret" inside it stays success.
fnd::Value readResp(const fnd::Data &body, fnd::Value *resp)
{
    fnd::Value error;
    fnd::Value root = NBParseJsonReply(body, &error);
    if (!error.isNull())
        return error;
    *resp = root["resp"];
    if (!resp->isDictionary())
        return NBError::errorWithDomain(kNBInterfaceErrorDomain, -2, "未找到协议当中的字段  resp ");
    int64_t ret = NBVodIntegerOf((*resp)["ret"]);
    return ret ? retError(ret) : fnd::Value();
}

// The subtitle list and the screenshots carry "ret" at the top level.
fnd::Value readTop(const fnd::Data &body, fnd::Value *root)
{
    fnd::Value error;
    *root = NBParseJsonReply(body, &error);
    if (!error.isNull())
        return error;
    int64_t ret = NBVodIntegerOf((*root)["ret"]);
    return ret ? retError(ret) : fnd::Value();
}

// A value of another type, a number included, gives no text, which stays distinct from an empty
// text.
NBText textOf(const fnd::Value &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.asString();
}

// null and the text "NULL" give no value.
NBText idOf(const fnd::Value &value)
{
    NBText text = textOf(value);
    if (text && *text == "NULL")
        return std::nullopt;
    return text;
}

// A JSON number as unsigned (a negative or fractional one as 0).
uint64_t unsignedOf(const fnd::Value &value)
{
    switch (value.type()) {
    case fnd::Value::Type::UInt:
        return value.asUInt();
    case fnd::Value::Type::Int:
        return value.asInt() > 0 ? static_cast<uint64_t>(value.asInt()) : 0;
    // Text lands here too and gives 0, so a caller that expects numbers in quotes must convert
    // them itself, as historySizeOf does.
    default:
        return 0;
    }
}

// "file_size" of a history item: a number as unsigned, a text as signed.
uint64_t historySizeOf(const fnd::Value &value)
{
    if (value.isString())
        return static_cast<uint64_t>(NBVodIntegerOf(value));
    return unsignedOf(value);
}

std::string upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Missing text and text that cannot be decoded both become "", so callers have only one case to
// test.
std::string unescaped(const NBText &text)
{
    return text ? QZString::qz_urlDecodedString(*text).value_or("") : "";
}

// The last path component, trailing slashes ignored.
std::string lastPathComponent(const std::string &url)
{
    size_t end = url.find_last_not_of('/');
    if (end == std::string::npos)
        return "";
    size_t start = url.rfind('/', end);
    return url.substr(start == std::string::npos ? 0 : start + 1,
                      end - (start == std::string::npos ? 0 : start + 1) + 1);
}

bool startsWith(const std::string &text, const std::string &prefix)
{
    // An empty prefix matches nothing. Without that test an unset play host would match every URL,
    // since comparing zero characters succeeds.
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

std::shared_ptr<NBVodCellData> historyItemOf(const fnd::Value &entry,
                                             const NBVodHistoryContext &context)
{
    auto item = std::make_shared<NBVodCellData>();
    item->strGcid = idOf(entry["gcid"]);
    item->strCid = idOf(entry["cid"]);
    NBText name = textOf(entry["file_name"]);
    std::string shown = unescaped(name);
    // The decoded name is stored, so NBVodFilterCellData compares against decoded text. An empty
    // name gets the placeholder.
    item->strFileName = shown.empty() ? std::string(kNBVodUnknownFileName) : shown;
    item->ullFileSize = historySizeOf(entry["file_size"]);
    item->ullUrlHash = NBVodUrlHashOf(entry["url_hash"]);
    item->strOrignUrl = textOf(entry["src_url"]);
    // Whole thousands are kept and the rest is cut off: 90500 becomes 90.
    item->iVideoTime = static_cast<int32_t>(NBVodIntegerOf(entry["duration"]) / 1000);
    item->strPlayTime = textOf(entry["playtime"]);
    item->strCreateTime = textOf(entry["createtime"]);
    // Calling an empty std::function would throw, so without one the item keeps its default
    // section. The play time must be set before this.
    if (context.sectionOf)
        item->enumCellDataSection = context.sectionOf(item->strPlayTime);
    return item;
}

} // namespace

// Reads a number or decimal text, with 0 for anything unreadable, so callers can't tell a missing
// field from a real 0. Leading digits are enough: "12ab" gives 12 and "ab" gives 0.
int64_t NBVodIntegerOf(const fnd::Value &value)
{
    if (value.isNumber())
        return value.asInt();
    if (!value.isString())
        return 0;
    const std::string &text = value.asString();
    // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
    // make a good number read as 0.
    errno = 0;
    char *end = nullptr;
    long long n = strtoll(text.c_str(), &end, 10);
    return (end == text.c_str() || errno) ? 0 : n;
}

// Accepts text only; a JSON number gives 0. Base 0 lets the prefix choose the notation: "31" and
// "0x1F" both give 31, while a leading zero means octal, so "010" gives 8.
uint64_t NBVodUrlHashOf(const fnd::Value &value)
{
    if (!value.isString())
        return 0;
    const std::string &text = value.asString();
    errno = 0;
    char *end = nullptr;
    unsigned long long n = strtoull(text.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps the result into a huge number, so text containing
    // "-" is refused.
    return (end == text.c_str() || errno || text.find('-') != std::string::npos) ? 0 : n;
}

std::optional<NBVodUrlIds> NBVodAnalysisMiravuUrl(const std::string &url)
{
    // Path components: the scheme "http:" is 0, the host 1, then the path.
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= url.size()) {
        size_t slash = url.find('/', at);
        std::string part =
            url.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        // Empty parts are skipped, so the double slash after the scheme does not shift the
        // positions.
        if (!part.empty())
            parts.push_back(part);
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    // A shorter URL names no ids: reading past its end would leave them
    // missing, so the item keeps what it had.
    if (parts.size() < 6)
        return std::nullopt;
    NBVodUrlIds ids{upper(parts[3]), upper(parts[4]), 0};
    for (char c : parts[5]) {
        int digit = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
        // Reading stops at the first character that is not a hex digit, so an ending such as ".qv"
        // does no harm: "1F.qv" is 1 * 16 + 15 = 31.
        if (digit < 0)
            break;
        ids.size = ids.size * 16 + static_cast<uint64_t>(digit);
    }
    return ids;
}

bool NBVodFilterCellData(const NBVodCellData &item)
{
    return item.strFileName && *item.strFileName == kNBVodHiddenItemName;
}

fnd::Value NBVodParseAddRecord(const fnd::Data &body)
{
    fnd::Value resp;
    fnd::Value error = readResp(body, &resp);
    if (!error.isNull())
        return error;
    const fnd::Value &res = resp["res"];
    // Only the first result is looked at, as requestAddVodTask sends a single URL. The call can
    // succeed as a whole while that entry carries its own error code.
    if (res.isArray() && res.size() > 0)
        if (int64_t result = NBVodIntegerOf(res[0]["result"]))
            return retError(result);
    return fnd::Value();
}

// Has three outcomes: an error value, an empty optional when the server has no record, and null
// once the position is stored in play.
NBVodAnswer NBVodParsePlayPos(const fnd::Data &body, uint32_t btIndex, NBPlayData &play)
{
    fnd::Value resp;
    fnd::Value error = readResp(body, &resp);
    if (!error.isNull())
        return error;
    const fnd::Value &list = resp["res_list"];
    if (!list.isArray() || list.size() == 0)
        return std::nullopt;
    const fnd::Value &first = list[0];
    int64_t position = 0;
    if (NBVodIntegerOf(first["is_bt_play"]) == 1) {
        const fnd::Value &subs = first["sub_list"];
        if (!subs.isArray() || subs.size() == 0)
            return std::nullopt;
        // When no entry has the wanted index, position stays 0 and the video starts from the
        // beginning.
        for (const fnd::Value &sub : subs.asArray())
            if (NBVodIntegerOf(sub["idx"]) == static_cast<int64_t>(btIndex)) {
                position = NBVodIntegerOf(sub["last_play_pos"]);
                break;
            }
    } else {
        position = NBVodIntegerOf(first["last_play_pos"]);
    }
    play.iVideoStartTime = static_cast<int32_t>(position);
    return fnd::Value();
}

// For replies where only success or failure matters; the rest of the body is ignored.
fnd::Value NBVodParseResult(const fnd::Data &body)
{
    fnd::Value resp;
    return readResp(body, &resp);
}

fnd::Value NBVodParseTransWait(const fnd::Data &body, NBPlayData &play)
{
    fnd::Value resp;
    fnd::Value error = readResp(body, &resp);
    if (!error.isNull())
        return error;
    // With a zero or missing status the earlier wait time is left as it was.
    if (NBVodIntegerOf(resp["status"])) {
        int64_t wait = NBVodIntegerOf(resp["trans_wait"]);
        // A negative wait becomes 86401, and a large one is capped before the cast so that it
        // cannot overflow the 32-bit field.
        play.iTransWaitTime =
            wait < 0 ? 86401 : static_cast<int32_t>(std::min<int64_t>(wait, INT32_MAX));
    }
    const fnd::Value &source = resp["src_info"];
    // When the object is present all three fields are replaced, and one it lacks is cleared; when
    // it is absent they keep their values.
    if (source.isDictionary()) {
        play.strGcid = textOf(source["gcid"]);
        play.strCid = textOf(source["cid"]);
        play.strVideoName = textOf(source["file_name"]);
    }
    return fnd::Value();
}

fnd::Value NBVodParseHistoryPage(const fnd::Data &body, int64_t offset, NBVodData &vod,
                                 const NBVodHistoryContext &context)
{
    fnd::Value resp;
    fnd::Value error = readResp(body, &resp);
    if (!error.isNull())
        return error;
    if (!vod.marVodList)
        vod.marVodList = nb_newList<std::shared_ptr<NBVodCellData>>(30);
    // Only the first page empties the list; later pages are appended. An error has returned above,
    // so a failed reload leaves the shown history in place.
    if (offset == 0)
        vod.marVodList->clear();
    vod.iTaskNum = static_cast<int32_t>(NBVodIntegerOf(resp["record_num"]));
    if (vod.iTaskNum == 0)
        return fnd::Value();
    const fnd::Value &list = resp["history_play_list"];
    if (!list.isArray())
        return fnd::Value();
    for (const fnd::Value &entry : list.asArray()) {
        if (!entry.isDictionary())
            continue;
        auto item = historyItemOf(entry, context);
        if (NBVodFilterCellData(*item)) {
            // Keeps the count in step with what is listed: a record_num of 5 with one hidden entry
            // on the page becomes 4.
            vod.iTaskNum -= 1;
            continue;
        }
        std::string source = unescaped(item->strOrignUrl);
        // Tested on the decoded URL, because in an escaped one the colon and slashes may stand as
        // %3A and %2F and the scheme would not match.
        item->bIsBt = source.rfind("bt://", 0) == 0;
        if (item->bIsBt)
            item->strInfoHash = lastPathComponent(item->strOrignUrl.value_or(""));
        item->uBtIndex = 0;
        // The URL is consulted only when the server left out at least one id. Both ids and the
        // size are then replaced together, so they describe the same file.
        if (startsWith(source, context.publicPlayPrefix) &&
            (NBString::nullForString(item->strGcid) || NBString::nullForString(item->strCid)))
            if (auto ids = NBVodAnalysisMiravuUrl(source)) {
                item->strGcid = ids->gcid;
                item->strCid = ids->cid;
                item->ullFileSize = ids->size;
            }
        vod.marVodList->push_back(item);
    }
    return fnd::Value();
}

fnd::Value NBVodParseBtFiles(const fnd::Data &body, uint32_t taskIndex, NBVodData &vod)
{
    fnd::Value resp;
    fnd::Value error = readResp(body, &resp);
    if (!error.isNull())
        return error;
    if (!vod.marSubFileList)
        vod.marSubFileList = nb_newList<std::shared_ptr<NBVodCellData>>(0);
    // Emptied only after the reply proved good, and before the file list is checked, so a good
    // reply without files leaves an empty list and not the previous task's files.
    vod.marSubFileList->clear();
    std::shared_ptr<NBVodCellData> task;
    // The index was noted when the request was sent and the history may have shrunk since, so it
    // is checked against the current size. Without a task the files keep default times and
    // section.
    if (vod.marVodList && taskIndex < vod.marVodList->size())
        task = (*vod.marVodList)[taskIndex];
    NBText infoHash = textOf(resp["info_hash"]);
    uint64_t mainHash = NBVodUrlHashOf(resp["main_task_url_hash"]);
    const fnd::Value &files = resp["subfile_list"];
    if (!files.isArray())
        return fnd::Value();
    for (const fnd::Value &entry : files.asArray()) {
        if (!entry.isDictionary())
            continue;
        auto file = std::make_shared<NBVodCellData>();
        file->strGcid = textOf(entry["gcid"]);
        file->strCid = textOf(entry["cid"]);
        file->strFileName = QZString::qz_urlDecodedString(entry["name"].asString());
        file->ullFileSize = unsignedOf(entry["file_size"]);
        file->uBtIndex = static_cast<uint32_t>(unsignedOf(entry["index"]));
        file->iVideoTime = static_cast<int32_t>(NBVodIntegerOf(entry["duration"]) / 1000);
        file->bIsBt = false;
        file->strInfoHash = infoHash;
        file->ullMainUrlHash = mainHash;
        if (task) {
            file->strCreateTime = task->strCreateTime;
            file->strPlayTime = task->strPlayTime;
            file->enumCellDataSection = task->enumCellDataSection;
        }
        file->strOrignUrl = "bt://" + infoHash.value_or("") + "/" + std::to_string(file->uBtIndex);
        vod.marSubFileList->push_back(file);
    }
    return fnd::Value();
}

fnd::Value NBVodParseSubTitles(const fnd::Data &body, NBPlayData &play)
{
    fnd::Value root;
    fnd::Value error = readTop(body, &root);
    if (!error.isNull())
        return error;
    if (!play.marSubTitles)
        play.marSubTitles = nb_newList<std::shared_ptr<NBPlayDataSubTitle>>(0);
    const fnd::Value &list = root["sublist"];
    if (!list.isArray())
        return fnd::Value();
    for (const fnd::Value &entry : list.asArray()) {
        NBText name = textOf(entry["sname"]);
        // An entry without a name is left out, while a missing scid or surl is kept as no value.
        if (QZString::qz_isEmptyString(name))
            continue;
        auto sub = std::make_shared<NBPlayDataSubTitle>();
        sub->strSubTitleName = name;
        sub->strScid = textOf(entry["scid"]);
        sub->strUrl = textOf(entry["surl"]);
        play.marSubTitles->push_back(sub);
    }
    return fnd::Value();
}

fnd::Value NBVodParseScreenSnpt(const fnd::Data &body, NBPlayData &play)
{
    fnd::Value root;
    fnd::Value error = readTop(body, &root);
    if (!error.isNull())
        return error;
    if (!play.marBigScreenSnptUrl)
        play.marBigScreenSnptUrl = nb_newList<std::string>(0);
    // Replaces the previous screenshots, but only after the error check, so a failed request keeps
    // the old ones.
    play.marBigScreenSnptUrl->clear();
    const fnd::Value &list = root["res_list"];
    if (!list.isArray())
        return fnd::Value();
    for (const fnd::Value &entry : list.asArray()) {
        const fnd::Value &shots = entry["snpt_list"];
        if (!shots.isArray())
            continue;
        // The shots of all results go into one flat list in reply order: results with 3 and 2
        // shots give 5 URLs, with nothing marking where one result ends.
        for (const fnd::Value &shot : shots.asArray())
            if (shot["snpt_url"].isString())
                play.marBigScreenSnptUrl->push_back(shot["snpt_url"].asString());
    }
    return fnd::Value();
}
