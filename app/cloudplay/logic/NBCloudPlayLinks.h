// What the player's logic objects need of their neighbours, given to them
// by the logic centre once every object exists (tests give their own). An
// absent link is simply not called.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class NBLogicPlayerStatistics;
class NBLogicVodReport;
class NBLogicVodSpeedTest;
class NBLogicVod;

struct NBCloudPlayLinks {
    // The assist layer's network status (0 none, 1 Wi-Fi, 2 cellular).
    std::function<int32_t()> networkStatus;
    // Usage event n, its fields already in the report record.
    std::function<void(int32_t)> usageEvent;
    // The LAN-share logic's search for subtitle files beside a video.
    std::function<void(const std::string &videoName)> findSubTitlesForPlayer;
    // The hub's gcid of a file by its content id and size; `found` runs on
    // the main thread, and only when the hub knows the file.
    std::function<void(const std::string &cid, uint64_t size,
                       std::function<void(const std::string &gcid)> found)>
        gcidByCid;
    std::weak_ptr<NBLogicPlayerStatistics> statistics;
    std::weak_ptr<NBLogicVodReport> vodReport;
    std::weak_ptr<NBLogicVodSpeedTest> speedTest;
    std::weak_ptr<NBLogicVod> vod;
};
