// The system version a run believes it has (`nimbra app --system-version V`,
// else the user-defaults key NBSystemVersion, else the Linux system's name)
// chooses the look: on 7 or later the login form's fields let the dark
// screen through and their hints are drawn white, on an early system the
// fields are white with grey hints. Either way the hint shows. Headless,
// the login screen's picture is read where the dump puts the user-name
// field. After the login it colours the settings' figures and it chooses
// the player's video path (4.1 and later: the hardware H.264 path), seen
// end to end on the service simulator.
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "service_simulator.h"
#include "temp_dir.h"
#include "test_process.h"

namespace
{

struct Shown {
    std::string out;   // what the program printed
    std::string field; // the user-name field's line of the dump
    int dark = -1;     // its pixels darker than light grey, inside its border
    int light = -1;    // and those lighter than mid grey
};

// The login screen of a fresh home, started with args added.
Shown loginScreen(const std::string &args)
{
    TempDir home;
    Shown shown;
    const std::string steps = home.write("steps", "tap 512 354\nexpect screen Login\n");
    const std::string shots = home.file("shots"), dump = home.file("dump");
    if (run_command(std::string(NIMBRA_BINARY) + " app --home " + home.path() + " " + args +
                        " --screenshots " + shots + " --script " + steps + " --dump " + dump +
                        " 2>&1",
                    &shown.out) != 0)
        return shown;
    // "  NBTextField (x,y,w,h) ... text="用户名/邮箱/手机号""
    std::smatch frame;
    const std::string tree = read_whole_file(dump);
    static const std::regex line(
        R"(NBTextField \(([0-9.]+),([0-9.]+),([0-9.]+),([0-9.]+)\)[^\n]*用户名/邮箱/手机号)");
    if (!std::regex_search(tree, frame, line))
        return shown;
    shown.field = frame.str(0);
    const int x = std::stoi(frame.str(1)), y = std::stoi(frame.str(2));
    const int w = std::stoi(frame.str(3)), h = std::stoi(frame.str(4));
    cairo_surface_t *png =
        cairo_image_surface_create_from_png((shots + "/02-LoginViewController.png").c_str());
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
        const unsigned char *data = cairo_image_surface_get_data(png);
        const int stride = cairo_image_surface_get_stride(png);
        shown.dark = shown.light = 0;
        for (int row = y + 6; row < y + h - 6; row++)
            for (int column = x + 6; column < x + w - 6; column++) {
                const unsigned char *p = data + row * stride + column * 4;
                // Green, the brightest part of grey text (BGRA in memory).
                if (p[1] < 0xD8)
                    shown.dark++;
                if (p[1] > 0x90)
                    shown.light++;
            }
    }
    cairo_surface_destroy(png);
    return shown;
}

TEST(NimbraAppLook, TheSystemVersionChoosesTheLook)
{
    const Shown early = loginScreen("");
    ASSERT_FALSE(early.field.empty()) << early.out;
    EXPECT_GT(early.dark, 100) << "grey hints on an early system";

    const Shown seven = loginScreen("--system-version 7.0");
    ASSERT_FALSE(seven.field.empty()) << seven.out;
    EXPECT_NE(seven.out.find("system version 7.0\n"), std::string::npos) << seven.out;
    EXPECT_GT(seven.light, 100) << "white hints on 7 or later";
    EXPECT_LT(seven.light, seven.dark / 4) << "on a dark field, not a white box";
}

// A run of the demo account on the service simulator: the login, the
// settings panel, then the cloud-play list and its first video played
// (checked against every frame of the video, in either definition, as the
// player may show any of them).
struct Played {
    int status = -1;
    std::string out; // what the program printed
    // Pixels of the settings' figures (the account, the space, the number
    // of downloads, the version) drawn green, and drawn blue.
    int green = -1, blue = -1;
    bool sections = false; // the hardware H.264 path's section folder in the home
};

// The green and the blue pixels of the rectangles (x, y, 344 x 46) of png.
void countFigures(const std::string &png, Played *played)
{
    cairo_surface_t *picture = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS) {
        const unsigned char *data = cairo_image_surface_get_data(picture);
        const int stride = cairo_image_surface_get_stride(picture);
        played->green = played->blue = 0;
        for (int top : {128, 176, 224, 440, 644})
            for (int y = top; y < top + 46; y++)
                for (int x = 432; x < 432 + 344; x++) {
                    const unsigned char *p = data + y * stride + x * 4; // BGRA in memory
                    played->green += p[1] > p[2] + 60 && p[1] > p[0] + 60;
                    played->blue += p[0] > p[2] + 100 && p[0] > p[1] + 50;
                }
    }
    cairo_surface_destroy(picture);
}

Played playOnSimulator(const std::string &args)
{
    TempDir home;
    TestProcess simulator;
    std::map<std::string, std::string> ports;
    Played played;
    if (!start_service_simulator(simulator, home.path(), {"--demo-history"}, &ports, true))
        return played;
    const std::string frames = home.file("frames");
    std::filesystem::create_directories(frames);
    for (const char *definition : {"cloud", "cloud-high"})
        if (run_command("/usr/bin/ffmpeg -v error -i " + ports["files"] + "/" + definition +
                        ".mp4 -vf scale=128:-2:flags=area " + frames + "/" + definition +
                        "-%03d.png") != 0)
            return played;
    const std::string steps = home.write("steps", "tap 512 354\n"
                                                  "expect screen LoginViewController\n"
                                                  "tap 512 406\ntype demo\n"
                                                  "tap 512 178\ntype demo-pass\n"
                                                  "tap 512 246\nwait 3\n"
                                                  "expect screen RootViewController+Walkbox\n"
                                                  "tap 165 288\nwait 1\ntap 814 170\nwait 1\n"
                                                  "tap 40 690\nwait 2\n"
                                                  "expect screen SettingViewController\n"
                                                  "expect text 同时下载任务数\nshot\n"
                                                  "tap 754 90\nwait 2\n"
                                                  "tap 40 394\nwait 3\n"
                                                  "expect text 城市漫步.mp4\n"
                                                  "tap 400 152\nwait 1\n"
                                                  "expect screen PlayerViewController\n"
                                                  "expect picture 0 96 1024 576 like frames\n");
    const std::string shots = home.file("shots");
    played.status =
        run_command(std::string(NIMBRA_BINARY) + " app --home " + home.path() + " " + args +
                        " --screenshots " + shots + " --script " + steps + " 2>&1",
                    &played.out);
    for (const auto &shot : std::filesystem::directory_iterator(shots))
        if (shot.path().filename().string().find("SettingViewController") != std::string::npos)
            countFigures(shot.path().string(), &played);
    played.sections = std::filesystem::is_directory(home.file("tmp/_inner_data_"));
    return played;
}

// From the command line to the screens after the login and to the player:
// on 7 or later the settings' figures are green (blue before), and from
// 4.1 on the video takes the hardware H.264 path, whose sections go under
// the home; either way the video shows right. (The later look's clear
// table rows cannot be seen: every list draws white behind its rows.)
TEST(NimbraAppLook, TheSystemVersionReachesTheScreensAndTheVideoPath)
{
    struct Case {
        std::string args;
        bool later;
    } cases[] = {{"", false}, {"--system-version 7.0", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Played played = playOnSimulator(c.args);
        ASSERT_EQ(played.status, 0) << played.out;
        EXPECT_GT(c.later ? played.green : played.blue, 200) << played.out;
        EXPECT_EQ(c.later ? played.blue : played.green, 0) << played.out;
        EXPECT_EQ(played.sections, c.later) << played.out;
    }
}

} // namespace
