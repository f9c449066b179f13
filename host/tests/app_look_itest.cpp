// The system version a run believes it has (`nimbra app --system-version V`,
// else the user-defaults key NBSystemVersion, else the Linux system's name)
// chooses the look: on 7 or later the login form's fields let the dark
// screen through and their hints are drawn white, on an early system the
// fields are white with grey hints. Either way the hint shows. Headless,
// the login screen's picture is read where the dump puts the user-name
// field.
#include <cairo.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "temp_dir.h"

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

} // namespace
