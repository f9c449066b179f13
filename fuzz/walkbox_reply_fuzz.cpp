// The cloud-box platform's readers of the list, addfile and query replies
// (and the remove and cancel ones) on arbitrary bytes: each answers or
// refuses without fault; a refused reply leaves the records as they were,
// and an accepted list holds together (newest first, the failed files and
// only they in the failed list).
#include <cstdint>
#include <string>

#include "NBReply.h"
#include "NBWalkboxReplies.h"

namespace
{

bool newestFirst(const NBList<std::shared_ptr<NBWalkboxCellData>> &list)
{
    for (size_t i = 1; i < list->size(); ++i)
        if ((*list)[i - 1]->ullLastModifiedTime < (*list)[i]->ullLastModifiedTime)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fnd::Data body(data, data + size);

    NBWalkboxData box;
    auto before = nb_newList<std::shared_ptr<NBWalkboxCellData>>(1);
    before->push_back(std::make_shared<NBWalkboxCellData>());
    box.marWalkboxList = before;
    box.marFailedList = nb_newList<std::shared_ptr<NBWalkboxCellData>>(0);
    box.ullCloudUsedSpace = 7;
    NBWalkboxListContext context;
    context.userId = 42;
    context.imageHost = "http://img.test";
    fnd::Value outcome = NBWalkboxParseList(body, context, box);
    if (NBError::isError(outcome) &&
        (box.marWalkboxList != before || before->size() != 1 || box.ullCloudUsedSpace != 7))
        __builtin_trap();
    if (!NBError::isError(outcome) && box.marWalkboxList != before) {
        if (!newestFirst(box.marWalkboxList) || !newestFirst(box.marFailedList))
            __builtin_trap();
        for (const auto &cell : *box.marWalkboxList)
            if (cell->iStatus != 0 ||
                (cell->strThumURL && cell->strThumURL->rfind("http://img.test/img?", 0) != 0))
                __builtin_trap();
        for (const auto &cell : *box.marFailedList)
            if (cell->iStatus == 0)
                __builtin_trap();
    }

    NBUploadData upload;
    upload.strURL = "kept";
    if (NBError::isError(NBWalkboxParseAddFile(body, upload)) && upload.strURL != "kept")
        __builtin_trap();
    upload.iStatus = -5;
    if (NBError::isError(NBWalkboxParseQuery(body, upload)) && upload.iStatus != -5)
        __builtin_trap();
    NBWalkboxParseRemove(body);
    NBWalkboxParseCancel(body);
    return 0;
}
