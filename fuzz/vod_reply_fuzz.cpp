// The cloud-play API's readers of the history page, the BT file list, the
// last play position and the transcoding state on arbitrary bytes: each
// answers or refuses without fault, a refused page leaves the list as it
// was, and what they keep holds together (a BT file's source URL names
// its index; a transcoding wait is never negative).
#include <cstdint>
#include <string>

#include "NBReply.h"
#include "NBVodReplies.h"
#include "NBVodSections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fnd::Data body(data, data + size);

    NBVodData vod;
    vod.marVodList = nb_newList<std::shared_ptr<NBVodCellData>>(1);
    vod.marVodList->push_back(std::make_shared<NBVodCellData>());
    NBVodHistoryContext context;
    context.publicPlayPrefix = "http://play.test:8080";
    context.sectionOf = [](const NBText &playTime) {
        return NBVodSectionOfPlayTime(playTime, 1.8e9);
    };
    if (NBError::isError(NBVodParseHistoryPage(body, 1, vod, context)) && vod.marVodList->size() != 1)
        __builtin_trap();
    NBVodUpdateListIndex(vod);
    for (int32_t s = 0; s < static_cast<int32_t>(vod.mdicRowsForSection->size()); ++s)
        NBVodTitleForSection(vod, s, 1.8e9);

    NBVodParseBtFiles(body, 0, vod);
    if (vod.marSubFileList)
        for (const auto &file : *vod.marSubFileList) {
            const std::string &url = file->strOrignUrl.value_or("");
            std::string tail = "/" + std::to_string(file->uBtIndex);
            if (url.rfind("bt://", 0) != 0 || url.size() < tail.size() ||
                url.compare(url.size() - tail.size(), tail.size(), tail) != 0)
                __builtin_trap();
        }

    NBPlayData play;
    NBVodParsePlayPos(body, 2, play);
    NBVodParseTransWait(body, play);
    if (play.iTransWaitTime < 0)
        __builtin_trap();
    return 0;
}
