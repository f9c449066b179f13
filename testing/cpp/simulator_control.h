// The service simulator's control routes (/sim/...), through which tests set
// up and read back what a simulated server holds.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fnd_json.h"
#include "fnd_url.h"

// A POST of post to url when post is given, else a GET; the reply's body.
inline std::string simulator_control(const std::string &url, const std::string &post = "")
{
    fnd::UrlRequest request(url);
    if (!post.empty()) {
        request.method = "POST";
        request.body = post;
    }
    fnd::UrlResponse response;
    std::string body;
    fnd::Error error;
    EXPECT_TRUE(fnd::urlSendSynchronous(request, &response, &body, &error)) << url;
    return body;
}

// A control route's JSON answer (null when it is not JSON).
inline fnd::Value simulator_state(const std::string &url)
{
    fnd::Value state;
    fnd::jsonParse(simulator_control(url), &state);
    return state;
}
