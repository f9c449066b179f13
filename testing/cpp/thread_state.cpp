#include "thread_state.h"

#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

pid_t current_thread_id(void)
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool thread_is_asleep(pid_t tid)
{
    // "tid (name) S ...": the state follows the name's closing parenthesis,
    // and the name may itself hold spaces and parentheses.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}
