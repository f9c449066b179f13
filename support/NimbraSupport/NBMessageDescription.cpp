/*
 * Turns a message code into its fixed Chinese text and, on request, into a message box. Both
 * display functions build the text through the matching descriptionByCode overload and hand it to
 * show, which replaces the current box. The text comes from one constant table searched by code,
 * so no state is kept between calls. A code without an entry yields a fallback text, so callers
 * need no check of their own.
 */
#include "NBMessageDescription.h"

#include <algorithm>
#include <iterator>

#include "QZCommonKits+QZUI.h"

namespace NBMessageDescription
{

namespace
{

// text points to a string literal, which lives as long as the program, so an entry owns nothing.
struct Entry {
    int code;
    const char *text;
};

// Sorted by code. Texts repeat across features on purpose: each feature
// keeps its own entry so that one can change without touching another.
constexpr Entry kTable[] = {
    {101, "网络连接已断开"},
    {102, "已连接到WIFI网络"},
    {103, "您当前已切换到3G网络，本应用产生的流量费用由网络运营商收取"},
    {104, "无网络连接"},
    {201, "登录成功"},
    {202, "请输入您的Tavimo帐号"},
    {203, "请输入您的密码"},
    {204, "登录失败，请重试"},
    {205, "登录失败，帐号或密码错误"},
    {206, "登录失败，帐号被锁定"},
    {207, "暂不支持中文帐号登录"},
    {301, "注册成功，前往登录"},
    {302, "请输入帐号"},
    {303, "帐号为6-15位小写字母和数字的组合"},
    {304, "请输入昵称"},
    {305, "请正确输入昵称"},
    {306, "请输入密码"},
    {307, "请输入6-16位密码"},
    {308, "请输入验证码"},
    {309, "验证码获取失败，请重试"},
    {310, "注册失败，请重试"},
    {311, "您注册的次数过多！"},
    {312, "该帐号已被注册，请更换后重试"},
    {313, "该帐号不可用，请更换后重试"},
    {314, "您的密码过于简单，请更换后重试"},
    {315, "验证码错误，请重试"},
    {401, "无法获取相册，需要用户开启授权"},
    {402, "上传成功"},
    {403, "上传失败，请重试"},
    {404, "获取图片失败"},
    {405, "网盘空间已满，请清理后重试"},
    {406, "下载失败，请重试"},
    {407, "该文件已经下载到本地"},
    {408, "本地空间不足，请清理后重试"},
    {409, "获取云空间列表失败，请下拉刷新列表"},
    {410, "您的帐号已被禁用，请联系客服"},
    {411, "删除文件失败，请重试"},
    {412, "文件打开失败，请重试"},
    {413, "文件太大，建议取回本地后查看"},
    {414, "未知类型，无法打开"},
    {501, "获取本地文件失败，请退出后重新登录"},
    {502, "没有找到该文件，请删除后重新下载"},
    {503, "删除文件失败，请重试"},
    {504, "暂停下载失败，请重试"},
    {505, "恢复下载失败，请重试"},
    {506, "未知类型，无法打开"},
    {601, "清除缓存成功"},
    {602, "清除缓存失败"},
    {603, "发送成功"},
    {604, "您的反馈过长，请分批发送~"},
    {605, "发送失败，请重试"},
    {606, "请输入您的反馈信息"},
    {607, "请勿重复发送相同信息"},
    {608, "请正确输入联系方式（QQ或邮箱）"},
    {701, "请求超时"},
    {702, "下载失败，请重试"},
    {703, "该文件已经下载到本地"},
    {704, "本地空间不足，请清理后重试"},
    {705, "获取离线空间列表失败，请下拉刷新列表"},
    {706, "获取BT子文件列表失败，请重试"},
    {707, "续期失败，请重试"},
    {708, "删除文件失败，请重试"},
    {709, "文件打开失败"},
    {710, "文件太大，建议取回本地后查看"},
    {711, "未知类型，无法打开"},
    {712, "云端转码未完成，请稍后再试"},
    {713, "云端未下载完成，请稍后再试"},
    {714, "权限不足，请联系客服"},
    {715, "ip地址受限"},
    {716, "离线任务已存在"},
    {717, "您的离线空间已满，请清理后重试"},
    {718, "获取资源种子失败"},
    {719, "创建离线任务失败"},
    {801, "请输入网址!"},
    {802, "请输入标题!"},
    {803, "网址不合法，请重新输入"},
    {804, "创建离线任务失败"},
    {805, "创建离线任务失败"},
    {806, "该链接已经被收藏"},
    {807, "快速链接个数已经超过最大值"},
    {901, "请求超时"},
    {902, "获取列表失败"},
    {903, "打开bt失败"},
    {904, "视频点播失败"},
    {905, "云播记录未找到"},
    {906, "文件删除失败"},
    {907, "云端转码未完成，请稍后再试"},
    {908, "权限不足，请联系客服"},
    {909, "ip地址受限"},
    {1001, "未知类型，无法打开"},
    {1101, "无其他应用可打开此文件"},
};

} // namespace

std::string descriptionByCode(int code)
{
    // The binary search finds the first entry whose code is not less than the wanted one. It
    // depends on the ascending order of kTable: an entry inserted out of place can make its own
    // code or others impossible to find.
    auto it = std::lower_bound(std::begin(kTable), std::end(kTable), code,
                               [](const Entry &e, int c) { return e.code < c; });
    // A gap in the codes lands on the next entry: 208 stops at 301 and the comparison rejects it.
    // 1102 runs past the last entry, so the end test must come before the iterator is
    // dereferenced.
    if (it == std::end(kTable) || it->code != code)
        return "未知错误";
    return it->text;
}

std::string descriptionByCode(int code, int detailCode)
{
    // The detail is added even to the fallback: (204, 7) gives "登录失败，请重试, 错误码为: 7" and (208, 7)
    // gives "未知错误, 错误码为: 7".
    return descriptionByCode(code) + ", 错误码为: " + std::to_string(detailCode);
}

static void show(const std::string &title)
{
    // The old box has to go first; in the reverse order the kill would meet the box just opened.
    QZCommonKits::killCurrentMessageBox();
    QZCommonKits::MessageBox(std::nullopt, title);
}

void showDescriptionByCode(int code)
{
    show(descriptionByCode(code));
}

void showDescriptionByCode(int code, int detailCode)
{
    show(descriptionByCode(code, detailCode));
}

} // namespace NBMessageDescription
