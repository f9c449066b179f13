/*
 * Turns numeric result codes into Chinese user texts through constant tables and one shared search
 * template. The registration, HTTP and file-action lookups end in the same general failure text,
 * while the member lookup asks for null on a miss so that it can build a text naming the code.
 * Table texts are string literals, so a pointer handed out stays valid for the whole run.
 */
#include "NBAccountErrorTexts.h"

namespace
{

struct CodeText {
    int32_t code;
    const char *text;
};

// N is deduced from the array, so a table can grow without a count to keep in step. Rows need no
// order, but the first match wins: a second row for a code would never be reached.
template <size_t N>
const char *lookup(const CodeText (&table)[N], int32_t code, const char *otherwise)
{
    for (const CodeText &row : table)
        if (row.code == code)
            return row.text;
    return otherwise;
}

const CodeText kMember[] = {
    {-1, "网络连接超时，请稍后再试。"},
    {-101, "会员模块尚未初始化"},
    {-102, "您还没有登录到会员"},
    {-103, "无法连接上服务器"},
    {-104, "服务器返回了错误的数据包"},
    {-105, "发包失败"},
    {-106, "暂时无法登录，请重试"},
    {-107, "您的帐号已在别处登录"},
    {-108, "超时了，请重试。"},
    {2, "帐号不存在"},
    {3, "密码不正确"},
    {6, "系统维护中"},
    {7, "您的帐户已被锁定"},
    {8, "服务器内部错误"},
    {65, "网络连接失败"},
    {200, "帐号注册成功"},
    {300, "该帐号已存在"},
    {401, "协议解析失败"},
    {411, "密码格式化失败"},
    {1011, "帐号格式化失败"},
    {1012, "连接网络失败"},
    {20000, "服务器交互失败"},
    {20010, "帐号长度不正确"},
    {20011, "不可用的名称"},
    {20012, "含有不可用的字符"},
};

const CodeText kRegist[] = {
    {1, "参数缺失"},
    {2, "服务器发生异常，无法查询对应服务"},
    {3, "已超过ip次数限制"},
    {9, "服务器异常"},
    {1001, "帐号已被注册"},
    {1002, "用户名不符合规范"},
    {4001, "用户名不符合规范"},
    {1003, "参数错误"},
    {3003, "参数错误"},
    {2001, "密码过于简单"},
    {4003, "密码过于简单"},
    {3001, "发送失败"},
    {3002, "不是正确的手机号码"},
    {3004, "超过发送频率"},
    {4002, "该用户名已被使用"},
    {4004, "密码长度不正确"},
    {4005, "用户昵称不符合规范，最长15个字符（5个中文字）"},
    {4006, "验证码错误"},
    {4007, "手机验证码已失效，请尝试重新发送"},
    {4008, "验证码错误 "}, // the trailing blank is the server's own
    {4009, "参数错误或数据为空"},
};

const CodeText kHttp[] = {
    {400, "请求参数错误"}, {401, "认证失败，拒绝访问"}, {403, "帐号被锁定，禁止访问"},
    {404, "路径不存在"},   {500, "服务器内部错误"},
};

const CodeText kAction[] = {
    {1, "命令未执行"},   {102, "目标路径不存在"}, {103, "网盘端已存在同名文件"},
    {105, "目录不为空"}, {107, "路径非法"},       {201, "可使用空间不足"},
};

const char kFailed[] = "操作失败";

} // namespace

// The unknown-code text is built per call: a shared buffer would be
// overwritten under a caller that still reads it.
std::string get_member_errcode_description(int32_t code)
{
    // Code 65 finds its row; code 5 has none, gives null and gets the text ending in 5.
    if (const char *text = lookup(kMember, code, nullptr))
        return text;
    return "遇到一个未知错误。\n错误码为:" + std::to_string(code);
}

const char *get_regist_errcode_description(int32_t code)
{
    return lookup(kRegist, code, kFailed);
}

const char *get_http_errcode_description(int32_t status)
{
    return lookup(kHttp, status, kFailed);
}

const char *get_action_errcode_description(int32_t code)
{
    return lookup(kAction, code, kFailed);
}
