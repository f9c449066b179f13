#include "NBWalkboxReplies.h"

#include <algorithm>

#include "NBAccountErrorTexts.h"
#include "NBJsonReply.h"
#include "NBReply.h"
#include "QZCommonKitsNB.h"
#include "QZFoundation.h"
#include "ui_path.h"

namespace
{

fnd::Value missing(const std::string &field)
{
    return NBError::errorWithDomain(kNBInterfaceErrorDomain, -2,
                                    field.empty() ? "未找到协议当中的字段 "
                                                  : "未找到协议当中的字段  " + field + " ");
}

fnd::Value missingUnnamed()
{
    return NBError::errorWithDomain(kNBInterfaceErrorDomain, -2, "未找到协议当中的字段");
}

// A JSON number, or a decimal text, as a signed integer; 0 for anything else.
int64_t integerOf(const fnd::Value &value)
{
    if (value.isString()) {
        const std::string &text = value.asString();
        char *end = nullptr;
        long long n = strtoll(text.c_str(), &end, 10);
        return end && *end == '\0' ? n : 0;
    }
    return value.asInt();
}

// The same as unsigned (a negative number as 0).
uint64_t unsignedOf(const fnd::Value &value)
{
    if (value.type() == fnd::Value::Type::UInt)
        return value.asUInt();
    if (value.isString()) {
        const std::string &text = value.asString();
        char *end = nullptr;
        unsigned long long n = strtoull(text.c_str(), &end, 10);
        return end && *end == '\0' && text.find('-') == std::string::npos ? n : 0;
    }
    int64_t n = value.asInt();
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

// A value in its text form as received: texts as they are, integers in
// decimal, anything else empty.
std::string textOf(const fnd::Value &value)
{
    switch (value.type()) {
    case fnd::Value::Type::String:
        return value.asString();
    case fnd::Value::Type::Int:
        return std::to_string(value.asInt());
    case fnd::Value::Type::UInt:
        return std::to_string(value.asUInt());
    default:
        return "";
    }
}

bool has(const fnd::Value &object, const char *key)
{
    return object.isDictionary() && object.asDictionary().count(key) != 0;
}

// The reply object and its "status" checked: nil with *root set for 200;
// for 304 a null *root and nil; otherwise the error.
fnd::Value readStatus(const fnd::Data &body, fnd::Value *root)
{
    fnd::Value error;
    *root = NBParseJsonReply(body, &error);
    if (!error.isNull())
        return error;
    if (!has(*root, "status"))
        return missing("status");
    int64_t status = integerOf((*root)["status"]);
    if (status == 304) {
        *root = fnd::Value();
        return fnd::Value();
    }
    if (status != 200)
        return NBError::errorWithDomain(kNBInterfaceErrorDomain, status,
                                        get_http_errcode_description(static_cast<int32_t>(status)));
    return fnd::Value();
}

// The first element of a list field, or null when the list is missing or empty.
const fnd::Value &firstOf(const fnd::Value &root, const char *key)
{
    const fnd::Value &list = root[key];
    return list.isArray() && list.size() > 0 ? list[0] : fnd::nullValue();
}

// A reply's status, then the first element of its list under key, into
// *root. Null, with *outcome the answer, when the status is an error, the
// reply ends with its status (nil) or the list is missing.
const fnd::Value *replyItem(const fnd::Data &body, const char *key, fnd::Value *root,
                            fnd::Value *outcome)
{
    *outcome = readStatus(body, root);
    if (!outcome->isNull() || root->isNull())
        return nullptr;
    const fnd::Value &item = firstOf(*root, key);
    if (!item.isNull())
        return &item;
    *outcome = missing(key);
    return nullptr;
}

// An action refused with its status: the status's words under code.
fnd::Value actionError(int64_t status, int64_t code)
{
    return NBError::errorWithDomain(kNBInterfaceErrorDomain, code,
                                    get_action_errcode_description(static_cast<int32_t>(status)));
}

std::string escaped(const std::string &text)
{
    return QZString::qz_urlEncodedString(text);
}

// One file node into a record; false when a field it needs is missing.
bool readNode(const fnd::Value &node, const NBWalkboxListContext &context, NBWalkboxCellData &cell)
{
    for (const char *key :
         {"name", "type", "size", "url", "nodeid", "last_modified", "status", "cid", "gcid"})
        if (!has(node, key))
            return false;
    cell.strFileName = ui::lastPathComponent(textOf(node["name"]));
    cell.ullFileSize = unsignedOf(node["size"]);
    cell.strURL = textOf(node["url"]);
    cell.strNodeId = textOf(node["nodeid"]);
    cell.ullLastModifiedTime = unsignedOf(node["last_modified"]);
    cell.iStatus = static_cast<int32_t>(integerOf(node["status"]));
    cell.strCid = textOf(node["cid"]);
    cell.strGcid = textOf(node["gcid"]);
    cell.iType = QZCommonKitsNB::getFileTypeFromName(cell.strFileName);
    if (cell.iType == 3 && !context.imageHost.empty()) {
        const std::string &name = *cell.strFileName;
        size_t dot = name.rfind('.');
        std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
        // Every part came from the server: escaped, none can change the
        // address's shape.
        cell.strThumURL =
            context.imageHost + "/img?ui=" + std::to_string(context.userId) +
            "&g=" + escaped(textOf(node["gcid"])) + "&n=" + escaped(textOf(node["nodeid"])) +
            "&scn=" + escaped(textOf(node["section"])) +
            "&r=" + escaped(textOf(node["xbase_revision"])) +
            "&st=" + escaped(textOf(node["storage_type"])) + "&si=" + escaped(ext) + "&t=6&s=X160";
    }
    return true;
}

void newestFirst(std::vector<std::shared_ptr<NBWalkboxCellData>> &list)
{
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        return a->ullLastModifiedTime > b->ullLastModifiedTime;
    });
}

} // namespace

fnd::Value NBWalkboxParseList(const fnd::Data &body, const NBWalkboxListContext &context,
                              NBWalkboxData &box)
{
    fnd::Value root;
    fnd::Value error = readStatus(body, &root);
    if (!error.isNull() || root.isNull())
        return error;
    if (!has(root, "self_info"))
        return missing("self_info");
    if (!has(root, "child_nodes"))
        return missing("child_nodes");
    // Read into new lists: a bad node leaves the records as they were.
    auto files = nb_newList<std::shared_ptr<NBWalkboxCellData>>(root["child_nodes"].size());
    auto failed = nb_newList<std::shared_ptr<NBWalkboxCellData>>(0);
    for (const fnd::Value &node : root["child_nodes"].asArray()) {
        if (integerOf(node["type"]) == 2)
            continue; // a folder
        auto cell = std::make_shared<NBWalkboxCellData>();
        if (!readNode(node, context, *cell))
            return missingUnnamed();
        (cell->iStatus != 0 ? failed : files)->push_back(cell);
    }
    newestFirst(*files);
    newestFirst(*failed);
    box.ullCloudUsedSpace = unsignedOf(root["self_info"]["size"]);
    box.marWalkboxList = files;
    box.marFailedList = failed;
    return fnd::Value();
}

fnd::Value NBWalkboxParseAddFile(const fnd::Data &body, NBUploadData &upload)
{
    fnd::Value root, outcome;
    const fnd::Value *item = replyItem(body, "actions", &root, &outcome);
    if (!item)
        return outcome;
    const fnd::Value &action = *item;
    if (!has(action, "status"))
        return missing("status");
    int64_t status = integerOf(action["status"]);
    if (status != 0)
        return actionError(status, status);
    if (!has(action, "url") || !has(action, "path") || !has(action, "nodeid") ||
        !has(root, "transaction_id"))
        return missing("");
    upload.strURL = textOf(action["url"]);
    upload.strPath = textOf(action["path"]);
    upload.strNodeId = textOf(action["nodeid"]);
    upload.strTransactionId = textOf(root["transaction_id"]);
    return fnd::Value();
}

fnd::Value NBWalkboxParseQuery(const fnd::Data &body, NBUploadData &upload)
{
    fnd::Value root, outcome;
    const fnd::Value *item = replyItem(body, "nodes", &root, &outcome);
    if (!item)
        return outcome;
    const fnd::Value &node = *item;
    if (!has(node, "progress") || !has(node, "speed") || !has(node, "status"))
        return missing("");
    upload.iStatus = static_cast<int32_t>(integerOf(node["status"]));
    upload.iProgress = static_cast<int32_t>(integerOf(node["progress"]));
    upload.iSpeed = static_cast<int32_t>(integerOf(node["speed"]));
    if (upload.iStatus == 4)
        upload.strCid = has(node, "cid") ? NBText(textOf(node["cid"])) : std::nullopt;
    return fnd::Value();
}

fnd::Value NBWalkboxParseCancel(const fnd::Data &body)
{
    fnd::Value root;
    return readStatus(body, &root);
}

fnd::Value NBWalkboxParseRemove(const fnd::Data &body)
{
    fnd::Value root, outcome;
    const fnd::Value *item = replyItem(body, "actions", &root, &outcome);
    if (!item)
        return outcome;
    const fnd::Value &action = *item;
    int64_t status = integerOf(action["status"]);
    if (status != 0)
        return actionError(status, 200);
    return fnd::Value();
}
