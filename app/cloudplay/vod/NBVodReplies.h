// The readers of the cloud-play API's replies. Each takes a reply body as
// it came from the server (outside input: any bytes) and writes what it
// reads into the data manager's records; its result is what the cloud-play
// logic is told: nil for success or an error. Main thread (the records are
// the main thread's), but no reader touches anything beyond its arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "NBPlayRecords.h"
#include "fnd_value.h"

// The history item that must never be shown (the service's own demo video).
inline constexpr const char *kNBVodHiddenItemName = "播放特权视频演示.mp4";
// The name of a history item whose name cannot be read.
inline constexpr const char *kNBVodUnknownFileName = "未知文件名";

// A reader's answer: nil or an error; none when the reply passes nothing on.
using NBVodAnswer = std::optional<fnd::Value>;

// What the history reader needs beyond the reply.
struct NBVodHistoryContext {
    // "http://host:port" of the service's public play host; "" when unset
    // (no item is then taken for one of its URLs).
    std::string publicPlayPrefix;
    // The age section of a play time ("yyyy-MM-dd HH:mm:ss" or none).
    std::function<int32_t(const NBText &playTime)> sectionOf;
};

// The ids in a public play URL "http://host:port/x/GCID/CID/SIZE...": the
// gcid and cid upper-cased and the size read as hexadecimal up to the
// first other character; none for a URL with fewer path components.
struct NBVodUrlIds {
    std::string gcid;
    std::string cid;
    uint64_t size = 0;
};
std::optional<NBVodUrlIds> NBVodAnalysisMiravuUrl(const std::string &url);

// YES for an item that must not be shown.
bool NBVodFilterCellData(const NBVodCellData &item);

// A number or a decimal text as a signed integer (0 for anything else).
int64_t NBVodIntegerOf(const fnd::Value &value);
// A URL hash text: decimal, "0x" hexadecimal or "0" octal; 0 for anything else.
uint64_t NBVodUrlHashOf(const fnd::Value &value);

// Add record: "ret", then the first "result" of "res".
fnd::Value NBVodParseAddRecord(const fnd::Data &body);
// Last play position of the play record's item; btIndex is the BT file
// asked for. Writes iVideoStartTime.
NBVodAnswer NBVodParsePlayPos(const fnd::Data &body, uint32_t btIndex, NBPlayData &play);
// Record position and delete: "ret" only.
fnd::Value NBVodParseResult(const fnd::Data &body);
// Transcoding state into the play record.
fnd::Value NBVodParseTransWait(const fnd::Data &body, NBPlayData &play);
// A history page read at offset (0 replaces the list).
fnd::Value NBVodParseHistoryPage(const fnd::Data &body, int64_t offset, NBVodData &vod,
                                 const NBVodHistoryContext &context);
// The files of the BT task at taskIndex of the history into marSubFileList.
fnd::Value NBVodParseBtFiles(const fnd::Data &body, uint32_t taskIndex, NBVodData &vod);
// Subtitles appended to the play record's list.
fnd::Value NBVodParseSubTitles(const fnd::Data &body, NBPlayData &play);
// Screenshots along the video into the play record's list.
fnd::Value NBVodParseScreenSnpt(const fnd::Data &body, NBPlayData &play);
