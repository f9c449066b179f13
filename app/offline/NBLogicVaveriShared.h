// What the offline logic's sources share: the support core's records and
// centre, the reply posting and the error objects of the logic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NBDataManager.h"
#include "NBReply.h"
#include "NBVaveriEngine.h"

class NBLogicCenter;

NBDataManager &vaveri_data();
NBLogicCenter &vaveri_center();

inline void vaveri_post(const std::string &name, const fnd::Value &parameter, const void *object)
{
    NBNotificationCenter::postNotificationName(name, parameter, object);
}

// The text of an error that leaves the task list unread or stale.
inline constexpr char kVaveriListFailed[] = "获取离线任务失败";
fnd::Value vaveri_gqm_error(int64_t code, const std::string &text);
fnd::Value vaveri_logic_error(int64_t code, const std::string &text);
// "没有找到该文件。" (-3): no task at the index.
fnd::Value vaveri_not_found();

// A task record built from the engine's cached task; and an existing
// record's properties overwritten from it.
std::shared_ptr<NBVaveriCellData> vaveri_cell_from_task(const NBVaveriTaskInfo &task);
void vaveri_fill_cell(NBVaveriCellData &cell, const NBVaveriTaskInfo &task);
