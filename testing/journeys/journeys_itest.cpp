// Users' journeys, each across several features, walked in the window with
// real clicks, typing and keys against the service simulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>

#include "desktop_session.h"
#include "journey.h"
#include "media_fixture.h"
#include "net_namespace.h"
#include "nginx_server.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace
{

// What the journeys start the simulator with: the demo account's cloud-play
// history, a BT task made elsewhere and the offline tasks of real files.
const std::vector<std::string> kDemo = {"--demo-history", "--offline=--bt-task",
                                        "--offline=--media-tasks"};

// The demo account typed into the login form, to the main screen.
void logIn(Journey &j)
{
    ASSERT_TRUE(j.waitScreen("LoginViewController", kTapAnswer));
    ASSERT_TRUE(j.tapText("用户名/邮箱/手机号"));
    ASSERT_TRUE(j.type("demo"));
    ASSERT_TRUE(j.waitText("demo", true, kTapAnswer));
    ASSERT_TRUE(j.tapText("密码"));
    ASSERT_TRUE(j.type("demo-pass"));
    ASSERT_TRUE(j.tapText("登录"));
    // The login goes to the service.
    ASSERT_TRUE(j.waitFor(
        "the main screen",
        [](const ShownScreen &s) { return s.name.rfind("RootViewController+", 0) == 0; },
        kServiceAnswer));
    ASSERT_TRUE(j.simulatorLogged({"nb_ipad_login", "u7=demo"}));
}

// A fresh home: the guide, then the demo account's login, to the main
// screen (the cloud box) with its two tips tapped away.
void firstStartAndLogin(Journey &j)
{
    j.step("the first-use guide");
    ASSERT_TRUE(j.waitScreen("GuideViewController"));
    ASSERT_TRUE(j.tap(512, 354));
    j.step("login with the demo account");
    ASSERT_NO_FATAL_FAILURE(logIn(j));
    ASSERT_TRUE(j.waitScreen("RootViewController+WalkboxViewController"));
    j.step("the main screen's tips");
    ASSERT_TRUE(j.tapTipAway("guide_space_switch"));
    ASSERT_TRUE(j.tapTipAway("guide_search_resource"));
}

// What is drawn over the middle of the video: the views after it that
// meet that part, and whether anything moves (pictures of the video taken
// under the same signature differ only by what the video draws).
std::string overVideo(const ShownScreen &s, const ShownView &middle)
{
    std::string out = "animations " + std::to_string(s.animations) + "\n";
    bool after = false;
    for (const ShownView &view : s.views) {
        if (&view == s.kind("videoView"))
            after = true;
        else if (after && view.visible && view.x < middle.partRight &&
                 middle.partLeft < view.x + view.width && view.y < middle.partBottom &&
                 middle.partTop < view.y + view.height)
            out += view.kind + " " + std::to_string(view.x) + " " + std::to_string(view.y) + " " +
                   view.text + " " + view.image + "\n";
    }
    return out;
}

// Whether two pictures differ by more than noise (a few pixels, a few
// percent of a colour).
bool picturesDiffer(const std::string &a, const std::string &b)
{
    std::string said;
    run_command("/usr/bin/compare -metric AE -fuzz 5% " + a + " " + b + " null: 2>&1", &said);
    return std::atof(said.c_str()) > 20;
}

// The player draws pictures: two pictures of the middle of the video,
// taken while nothing over it changes, differ before the video ends (a
// player that moves its position without drawing leaves them alike).
void videoDrawn(Journey &j)
{
    // The video comes from the service or the engine.
    ASSERT_TRUE(j.waitFor(
        "the video on screen", [](const ShownScreen &s) { return s.kind("videoView") != nullptr; },
        kServiceAnswer));
    std::string first, signature;
    int pictures = 0, loading = 0;
    auto drawn = [&] {
        const ShownScreen before = j.screen();
        const ShownView *video = before.kind("videoView");
        if (!video)
            return false;
        // The band across the middle third of its height, short of the
        // lock button at its left edge: the middle third alone of the
        // offline clip (ffmpeg's testsrc) is the same in every frame, its
        // counter and moving band lie to its right and below; the counter
        // is inside this band.
        ShownView middle = *video;
        const double w = video->partRight - video->partLeft, h = video->partBottom - video->partTop;
        middle.partLeft += w / 10;
        middle.partRight -= w / 10;
        middle.partTop += h / 3;
        middle.partBottom -= h / 3;
        // While the player loads or buffers, its back picture and a turning
        // spinner cover the video: pictures then differ by the spinner alone.
        const std::string over = overVideo(before, middle);
        if (over.find("ActivityIndicatorView") != std::string::npos) {
            loading++;
            return false;
        }
        const std::string file = j.file("video-" + std::to_string(pictures++ % 2) + ".png");
        if (!j.picture(middle, file) || over != overVideo(j.screen(), middle) ||
            before.animations > 0)
            return false;
        if (over != signature || first.empty()) {
            signature = over;
            first = j.file("video-first.png");
            std::filesystem::copy_file(file, first,
                                       std::filesystem::copy_options::overwrite_existing);
            return false;
        }
        return picturesDiffer(first, file);
    };
    // Until the video ends (its length is seconds: the bound is the
    // service's, for a slow start).
    ASSERT_TRUE(wait_until(drawn, kServiceAnswer) ||
                j.fail("the video's pictures did not change while it played (" +
                       std::to_string(pictures) + " pictures taken; " + std::to_string(loading) +
                       " looks found it loading)"));
}

// Plays the video whose row shows name (in the list on screen) to its end,
// after which the player closes itself.
void playToTheEnd(Journey &j, const std::string &name)
{
    ASSERT_TRUE(j.tapText(name));
    ASSERT_TRUE(j.waitScreen("PlayerViewController", kTapAnswer));
    ASSERT_NO_FATAL_FAILURE(videoDrawn(j));
    // The video plays to its end; the player's close then waits for the
    // engine's play task and the player's threads.
    ASSERT_TRUE(j.waitText("播放完毕", false, kServiceAnswer));
    ASSERT_TRUE(j.waitFor(
        "the player closed",
        [](const ShownScreen &s) {
            return s.name.find("PlayerViewController") == std::string::npos;
        },
        kServiceAnswer));
}

// The "•••" menu button of the list row that shows name (the rows come
// with the service's list).
bool tapRowMenu(Journey &j, const std::string &name)
{
    return j.tapFound(
        "the menu of the row " + name,
        [&](const ShownScreen &s) -> const ShownView * {
            const ShownView *row = s.text(name);
            if (!row)
                return nullptr;
            const double middle = row->y + row->height / 2;
            for (const ShownView &view : s.views)
                if (view.seen && view.image == "vaveri_more_btn" && view.y <= middle &&
                    middle <= view.y + view.height + 30)
                    return &view;
            return nullptr;
        },
        kServiceAnswer);
}

// A new user logs in, finds a film through the browser by its magnet link,
// adds it to the offline space, sees it among the offline tasks, and watches
// it from cloud play to its end.
TEST(Journey, BrowserMagnetToOfflineToCloudPlay)
{
    Journey j("browser-magnet-cloud-play");
    ASSERT_TRUE(j.start(kDemo, true));
    ASSERT_NO_FATAL_FAILURE(firstStartAndLogin(j));

    j.step("open the browser");
    ASSERT_TRUE(j.tapText("找资源"));
    ASSERT_TRUE(j.waitScreen("DetectViewController", kTapAnswer));
    ASSERT_TRUE(j.tapTipAway("guide_collect_url"));
    ASSERT_TRUE(j.tapTipAway("guide_detect_found"));

    j.step("type a magnet link");
    ASSERT_TRUE(j.tapText("输入网址或搜索"));
    const std::string hash = "1234567890abcdef1234567890abcdef12345678";
    ASSERT_TRUE(j.type("magnet:?xt=urn:btih:" + hash + "&dn=Journey%20Film"));
    ASSERT_TRUE(j.key("Return"));

    j.step("add it to the offline space");
    // The link is told through the engine, the task made by the service.
    ASSERT_TRUE(j.waitText("链接可下载", true, kServiceAnswer));
    ASSERT_TRUE(j.tapText("确定"));
    ASSERT_TRUE(j.waitText("创建离线任务成功!", true, kServiceAnswer));
    ASSERT_TRUE(j.simulatorLogged(
        {"\"cmd\": 13", "\"name\": \"Journey Film\"", "1234567890ABCDEF1234567890ABCDEF12345678"}));

    j.step("the new task in the offline list");
    ASSERT_TRUE(j.tapText("查看"));
    ASSERT_TRUE(j.waitScreen("VaveriBTViewController", kTapAnswer));
    ASSERT_TRUE(j.tapText("关闭"));
    ASSERT_TRUE(j.waitFor(
        "the offline list alone",
        [](const ShownScreen &s) { return s.name == "RootViewController+VaveriViewController"; },
        kTapAnswer));
    // The list's first-use tips wait for the panel over it to close.
    ASSERT_TRUE(j.tapTipAway("guide_vaveri_video"));
    ASSERT_TRUE(j.tapTipAway("guide_vaveri_search"));
    // The service's list holds the new task.
    ASSERT_TRUE(j.waitText("Journey Film", false, kServiceAnswer));

    j.step("its video from cloud play");
    ASSERT_TRUE(j.switchTab("云播", "VodViewController"));
    // The list came at login: a pull brings the new record.
    ASSERT_TRUE(j.waitText("今天", true, kServiceAnswer));
    ASSERT_TRUE(j.drag(500, 200, 500, 450));
    // Its rows move when the refresh ends: only then a tap.
    ASSERT_TRUE(j.waitFor(
        "the refreshed list",
        [](const ShownScreen &s) { return s.text("Journey Film") && !s.text("正在刷新..."); },
        kServiceAnswer));
    ASSERT_TRUE(j.tapText("Journey Film"));
    ASSERT_TRUE(j.waitText("Journey Film.mp4", true, kTapAnswer));
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(j, "Journey Film.mp4"));
    ASSERT_TRUE(j.simulatorLogged({"req_report_play_pos"}));
}

// How long the program may take to end once its window is closed: it
// ends within a second (measured on the release build), within 1.3 s on the
// dev build on two busy cores; a program that waits for a film to end
// takes minutes.
constexpr std::chrono::seconds kEndAfterClose{30};

// The program's environment on the dev build without the address
// sanitizer's leak check at its end: the check scans the whole heap after
// the program's last step, and on two busy cores it took 7 to more than
// 30 s, which no user waits for.
std::string withoutLeakCheck()
{
    const char *given = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (given && *given ? std::string(given) + ":" : "") +
           "detect_leaks=0";
}

// A film of two minutes, downloaded to the device before, plays from the
// local downloads on a desktop (a window manager, a session bus); the user
// closes the window a few seconds in. The program ends at once, not when
// the film would have ended, and the film is still among the local
// downloads at the next start.
TEST(Journey, AWindowClosedDuringAFilmEndsTheProgramAtOnce)
{
    TestNginx web;
    ASSERT_TRUE(web.start());
    std::filesystem::copy_file(
        make_media("two-minutes.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:duration=120 "
                                      "-f lavfi -i sine=frequency=440:duration=120 -c:v libx264 "
                                      "-preset ultrafast -pix_fmt yuv420p -c:a aac -shortest"),
        web.root() + "/film.mp4");
    TestSessionBus bus;
    ASSERT_TRUE(bus.start());
    Journey j("close-during-a-film");
    ASSERT_TRUE(j.prepare(kDemo, false, true));
    j.step("the film downloaded to the device before");
    const std::string documents = j.home().file("Documents/nimbraHD");
    std::string out;
    ASSERT_EQ(run_command(std::string(NIMBRA_BINARY) + " --data " + documents + "/gqm get -d " +
                              documents + "/Zorpdownload " + web.url("/film.mp4") + " 2>&1",
                          &out),
              0)
        << out;
    ASSERT_TRUE(j.launch({bus.environment(), withoutLeakCheck()}));
    ASSERT_NO_FATAL_FAILURE(firstStartAndLogin(j));

    j.step("play it from the local downloads");
    ASSERT_TRUE(j.switchTab("本地", "LocalViewController"));
    ASSERT_TRUE(j.tapText("film.mp4"));
    ASSERT_TRUE(j.waitScreen("PlayerViewController", kTapAnswer));
    ASSERT_NO_FATAL_FAILURE(videoDrawn(j));

    j.step("close the window while it plays");
    std::chrono::milliseconds took{}, hidden{-1};
    ASSERT_TRUE(j.closeWindow(kEndAfterClose, &took, &hidden));
    fprintf(stderr,
            "journey: closed during a film, the window went in %lld ms, the program "
            "ended in %lld ms\n",
            static_cast<long long>(hidden.count()), static_cast<long long>(took.count()));

    j.step("the next start");
    // The test's desktop keeps no passwords: the user logs in again.
    ASSERT_TRUE(j.launch({bus.environment(), withoutLeakCheck()}));
    ASSERT_NO_FATAL_FAILURE(logIn(j));
    ASSERT_TRUE(j.switchTab("本地", "LocalViewController"));
    ASSERT_TRUE(j.waitText("film.mp4"));
}

// A finished offline task's video comes to the device in its original
// version, the local downloads show it done, and it plays from there.
TEST(Journey, OfflineFileToLocalDownloadsAndPlay)
{
    Journey j("offline-to-local");
    ASSERT_TRUE(j.start(kDemo, true));
    ASSERT_NO_FATAL_FAILURE(firstStartAndLogin(j));

    j.step("the offline list");
    ASSERT_TRUE(j.switchTab("离线", "VaveriViewController"));
    ASSERT_TRUE(j.tapTipAway("guide_vaveri_video"));
    ASSERT_TRUE(j.tapTipAway("guide_vaveri_search"));

    j.step("download the video to the device");
    ASSERT_TRUE(tapRowMenu(j, "clip.mp4"));
    ASSERT_TRUE(j.tapText("下载到本地"));
    ASSERT_TRUE(j.waitText("选择下载版本", true, kTapAnswer));
    ASSERT_TRUE(j.tapText("原始文件"));
    ASSERT_TRUE(j.simulatorLogged({"\"get\": \"/media/3000/clip.mp4\""}));

    j.step("local downloads show it done");
    ASSERT_TRUE(j.switchTab("本地", "LocalViewController"));
    ASSERT_TRUE(j.waitText("clip.mp4", true, kTapAnswer));
    // A finished row shows the size alone ("22.23K - 40%" while it comes).
    ASSERT_TRUE(j.waitText("22.23K", true, kServiceAnswer));

    j.step("play it from the device");
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(j, "clip.mp4"));
    ASSERT_TRUE(j.waitScreen("LocalViewController"));
}

namespace
{

// Taps the middle of the visible text (a row may come with the service's
// list) once the screen rests, and waits until the screen shows what
// answers the tap (holds), both within kTapAnswer of the click.
bool tapAnswered(Journey &j, const std::string &text, const std::string &answer,
                 const std::function<bool(const ShownScreen &)> &holds)
{
    if (!j.waitText(text, true, kServiceAnswer) ||
        !j.waitFor("the screen at rest", [](const ShownScreen &s) { return s.animations == 0; }))
        return false;
    const ShownScreen now = j.screen();
    const ShownView *view = now.text(text);
    if (!view)
        return j.fail("\"" + text + "\" went away");
    const auto clicked = std::chrono::steady_clock::now();
    if (!j.tap(view->x + view->width / 2, view->y + view->height / 2))
        return false;
    const auto took = std::chrono::steady_clock::now() - clicked;
    if (took > kTapAnswer)
        return j.fail(
            "the tap on \"" + text + "\" took " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
            " ms to be taken");
    const auto left = kTapAnswer - took;
    if (wait_until([&] { return holds(j.screen()); },
                   std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
        // What the user waited, for the record.
        fprintf(stderr, "journey: the tap on \"%s\" answered with the %s in %lld ms\n",
                text.c_str(), answer.c_str(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - clicked)
                                           .count()));
        return true;
    }
    return j.fail("no " + answer + " within " + std::to_string(kTapAnswer.count()) +
                  " s of the tap on \"" + text + "\"");
}

} // namespace

// A text of a few MiB in the cloud box: the tap is answered at once with the
// loading view while the file comes over a slow link, the preview then
// shows the text's start under the file's name, scrolls, and its 完成 closes
// it at once; opened again from the cache, the preview shows again and
// closes at once.
TEST(Journey, CloudBoxFileOfSomeMegabytesPreviewed)
{
    Journey j("cloud-box-preview");
    ASSERT_TRUE(j.start(kDemo));
    std::string text;
    for (int day = 0; text.size() < 3 * 1024 * 1024; day++)
        text += "day " + std::to_string(day) + " of the journey, and what we saw on the road\\n";
    ASSERT_NE(
        j.simulator("cloudbox", "/sim/box/file",
                    "{\"name\": \"travel notes.txt\", \"delay\": 3, \"text\": \"" + text + "\"}"),
        "");
    ASSERT_NO_FATAL_FAILURE(firstStartAndLogin(j));
    const std::string firstLine = "day 0 of the journey, and what we saw on the road";
    auto previewShown = [&](const ShownScreen &s) {
        return s.name.find("QLPreviewController") != std::string::npos &&
               s.text("travel notes.txt") && s.text(firstLine, false);
    };
    auto previewClosed = [](const ShownScreen &s) {
        return s.name.find("QLPreviewController") == std::string::npos &&
               s.text("travel notes.txt");
    };

    j.step("open the file in the cloud box");
    ASSERT_TRUE(tapAnswered(j, "travel notes.txt", "loading view",
                            [](const ShownScreen &s) { return s.text("正在打开..."); }));
    j.step("the preview");
    // The file comes over a slow link.
    ASSERT_TRUE(j.waitFor("the preview of the text's start", previewShown, kServiceAnswer));
    j.step("scroll the preview");
    const double top = j.screen().text(firstLine, false)->y;
    ASSERT_TRUE(j.drag(500, 600, 500, 150));
    ASSERT_TRUE(j.waitFor("the text moved up", [&](const ShownScreen &s) {
        const ShownView *start = s.text(firstLine, false);
        return !start || start->y < top - 300;
    }));
    j.step("close the preview");
    ASSERT_TRUE(tapAnswered(j, "完成", "cloud box", previewClosed));

    // From the cache the file is at hand: the preview comes without a wait
    // on the link (the text's conversion for the preview still runs first).
    j.step("open it again from the cache");
    ASSERT_TRUE(j.tapText("travel notes.txt"));
    ASSERT_TRUE(j.waitFor("the preview of the text's start", previewShown));
    ASSERT_TRUE(tapAnswered(j, "完成", "cloud box", previewClosed));
}

// A photo of the computer's pictures folder (the photo library) is
// uploaded into the cloud box from the upload screen's album, and the cloud
// box then lists it; the service holds the picture's bytes.
TEST(Journey, CloudBoxPhotoUpload)
{
    TempDir pictures;
    std::filesystem::create_directories(pictures.file("旅行"));
    ASSERT_EQ(run_command("/usr/bin/ffmpeg -v error -f lavfi -i testsrc=size=640x480 -frames:v 1 " +
                          pictures.file("旅行/sunset.jpg")),
              0);
    // The photo library is the user's pictures folder, as the desktop names it.
    pictures.write("config/user-dirs.dirs", "XDG_PICTURES_DIR=\"" + pictures.path() + "\"\n");
    Journey j("cloud-box-upload");
    ASSERT_TRUE(j.start(kDemo, false, {"XDG_CONFIG_HOME=" + pictures.file("config")}));
    ASSERT_NO_FATAL_FAILURE(firstStartAndLogin(j));

    j.step("the upload screen");
    ASSERT_TRUE(j.tapText("上传照片"));
    ASSERT_TRUE(j.waitText("我的相册", true, kTapAnswer));
    ASSERT_TRUE(j.tapText("旅行"));

    j.step("pick the photo");
    ASSERT_TRUE(
        j.tapFound("the album's first photo", [](const ShownScreen &s) -> const ShownView * {
            for (size_t i = 0; i + 1 < s.views.size(); i++)
                if (s.views[i].visible && s.views[i].kind == "PLPhotoGridView" &&
                    s.views[i + 1].depth == s.views[i].depth + 1 && s.views[i + 1].seen)
                    return &s.views[i + 1];
            return nullptr;
        }));

    j.step("the cloud box lists it");
    // Once the service has the photo.
    ASSERT_TRUE(j.waitText("sunset.jpg", true, kServiceAnswer));
    EXPECT_NE(j.simulator("cloudbox", "/sim/box/state").find("\"sunset.jpg\""), std::string::npos);
    j.step("the service holds the photo");
    const std::string received = j.simulator("cloudbox", "/sim/box/received");
    ASSERT_EQ(received.substr(0, 3), "\xFF\xD8\xFF") << "the service did not get a JPEG picture";
    const std::string held = j.file("received.jpg");
    ASSERT_TRUE(write_whole_file(held, received));
    // The photo goes up as it is, not scaled: the service's picture has the
    // photo's size.
    const std::string photo = pictures.file("旅行/sunset.jpg");
    auto size = [](const std::string &file) {
        std::string said;
        run_command("/usr/bin/identify -format %wx%h " + file + " 2>&1", &said);
        return said;
    };
    ASSERT_EQ(size(held), size(photo)) << "the service's picture is not the photo's size";
    // Decoded, its pixels close to the photo's: a picture of something else,
    // or broken in its encoding, is far (an RMSE of a few tenths); a JPEG
    // encoding of the same photo is within a few hundredths.
    std::string said;
    run_command("/usr/bin/compare -metric RMSE " + photo + " " + held + " null: 2>&1", &said);
    std::smatch distance;
    ASSERT_TRUE(std::regex_search(said, distance, std::regex(R"(\(([0-9.e-]+)\))")))
        << "the service's picture could not be compared: " << said;
    EXPECT_LT(std::stod(distance.str(1)), 0.08)
        << "the service's picture is not the photo: " << said;

    j.step("close the upload screen and open the photo from the cloud box");
    // A tap beside the popover closes it.
    ASSERT_TRUE(j.tap(300, 700));
    ASSERT_TRUE(j.waitFor(
        "the upload screen closed",
        [](const ShownScreen &s) { return !s.text("我的相册") && !s.text("旅行"); }, kTapAnswer));
    ASSERT_TRUE(j.tapText("sunset.jpg"));
    // Pictures show in a page of their own: its bar holds the name and 完成.
    ASSERT_TRUE(j.waitFor(
        "the picture's page",
        [](const ShownScreen &s) {
            const ShownView *title = s.text("sunset.jpg");
            return title && title->y < 44 && s.text("完成");
        },
        kTapAnswer));
}

// The settings: the number of downloads at once changed, the cache (a
// cloud-box file opened fills it) cleared, a logout and a login again, after
// which the main screen shows with the number kept.
TEST(Journey, SettingsTaskNumberCacheLogoutAndLoginAgain)
{
    Journey j("settings");
    ASSERT_TRUE(j.start(kDemo));
    ASSERT_NE(j.simulator("cloudbox", "/sim/box/file",
                          R"({"name": "notes.txt", "text": "a note for the journey"})"),
              "");
    ASSERT_NO_FATAL_FAILURE(firstStartAndLogin(j));

    j.step("a cloud-box file opened");
    // The row comes with the service's list, the file from the service.
    ASSERT_TRUE(j.tapText("notes.txt", kServiceAnswer));
    ASSERT_TRUE(j.waitScreen("QLPreviewController", kServiceAnswer));
    ASSERT_TRUE(j.tapText("完成"));
    ASSERT_TRUE(j.waitScreen("RootViewController+WalkboxViewController", kTapAnswer));

    j.step("the number of downloads at once");
    ASSERT_TRUE(j.switchTab("设置", "SettingViewController"));
    ASSERT_TRUE(j.tapText("同时下载任务数"));
    // Whether the row whose name is name shows value beside it.
    auto beside = [](const std::string &name, const std::string &value) {
        return [name, value](const ShownScreen &s) {
            const ShownView *row = s.text(name);
            if (!row)
                return false;
            for (const ShownView &view : s.views)
                if (view.seen && view.text == value && view.y == row->y)
                    return true;
            return false;
        };
    };
    auto taskNumber = [&](const std::string &n) { return beside("同时下载任务数", n); };
    ASSERT_TRUE(j.tapText("2 个任务"));
    ASSERT_TRUE(j.waitFor("the mark on 2", beside("2 个任务", "√"), kTapAnswer));
    ASSERT_TRUE(j.tapText("返回"));
    ASSERT_TRUE(j.waitFor("2 downloads at once", taskNumber("2"), kTapAnswer));

    j.step("clear the cache");
    ASSERT_TRUE(j.tapText("清除缓存（22B）"));
    ASSERT_TRUE(j.waitText("清除缓存（0B）", true, kTapAnswer));

    j.step("logout");
    ASSERT_TRUE(j.tapText("注销登录"));
    ASSERT_TRUE(j.waitText("注销后，本地文件不会删除，下次登录后可继续查看。", true, kTapAnswer));
    ASSERT_TRUE(j.tapText("确定"));
    j.step("login again");
    ASSERT_NO_FATAL_FAILURE(logIn(j));
    // The screens after a login follow the service's answers.
    ASSERT_TRUE(j.waitFor(
        "the main screen with no panel over it",
        [](const ShownScreen &s) {
            return s.name.find("SettingViewController") == std::string::npos &&
                   s.name.rfind("RootViewController+", 0) == 0;
        },
        kServiceAnswer));
    j.step("the number kept");
    // The main screen comes back on the offline list, whose tips show now.
    ASSERT_TRUE(j.waitScreen("RootViewController+VaveriViewController", kServiceAnswer));
    ASSERT_TRUE(j.tapTipAway("guide_vaveri_video"));
    ASSERT_TRUE(j.tapTipAway("guide_vaveri_search"));
    ASSERT_TRUE(j.tapTab("设置"));
    ASSERT_TRUE(j.waitFor("2 downloads at once", taskNumber("2"), kTapAnswer));
}

// The downloaded figure of the download to the device that is coming: N of
// its row's "512.00K - N%" (slow.txt is 512 KiB), -1 when no such row shows.
int downloadedPercent(const ShownScreen &s)
{
    const ShownView *row = s.text("512.00K - ", false);
    return row ? std::atoi(row->text.c_str() + row->text.find(" - ") + 3) : -1;
}

// How long the downloaded figure must hold to count as stopped: slow.txt is
// sent at 32 KiB/s, so over 4 s moving bytes move it by 25 points. It may
// still move for a while after the bytes stop: what the sockets held, and a
// screen that showed an older figure, catch up (on a busy machine the
// screen lags by seconds), within kSettleLimit.
constexpr std::chrono::seconds kStoppedSpan{4};
constexpr std::chrono::seconds kSettleLimit{8};

// The download's figure, from when the cause came, comes to rest: within
// kSettleLimit it holds for kStoppedSpan, with the download still under way.
bool downloadStopped(Journey &j, int from, const std::string &why)
{
    const std::string what =
        "the downloaded figure went on from " + std::to_string(from) + "% " + why;
    const auto settled_by = std::chrono::steady_clock::now() + kSettleLimit;
    for (int held = from; held >= 0; held = downloadedPercent(j.screen())) {
        if (!wait_until([&] { return downloadedPercent(j.screen()) != held; }, kStoppedSpan))
            return true;
        if (std::chrono::steady_clock::now() > settled_by)
            return j.fail(what + ": it did not hold for " + std::to_string(kStoppedSpan.count()) +
                          " s within " + std::to_string(kSettleLimit.count()) + " s");
    }
    return j.fail(what + " to its end");
}

// A download to the device started from the offline list (slow.txt, sent at
// 32 KiB/s), paused and resumed from the local downloads, then removed:
// pausing stops its bytes, resuming moves them again.
TEST(Journey, LocalDownloadStartPauseResumeRemove)
{
    Journey j("local-download");
    ASSERT_TRUE(j.start(kDemo, true));
    ASSERT_NO_FATAL_FAILURE(firstStartAndLogin(j));

    j.step("start a download to the device");
    ASSERT_TRUE(j.switchTab("离线", "VaveriViewController"));
    ASSERT_TRUE(j.tapTipAway("guide_vaveri_video"));
    ASSERT_TRUE(j.tapTipAway("guide_vaveri_search"));
    ASSERT_TRUE(tapRowMenu(j, "slow.txt"));
    ASSERT_TRUE(j.tapText("下载到本地"));
    ASSERT_TRUE(j.switchTab("本地", "LocalViewController"));
    // The row's progress ("512.00K - 12%") while it comes; a tap on the row
    // pauses or resumes it.
    auto progress = [](const ShownScreen &s) { return s.text("512.00K - ", false); };
    // Once the engine has the download under way.
    ASSERT_TRUE(j.waitImage("local_task_state_downloading", kServiceAnswer));

    j.step("pause it");
    ASSERT_TRUE(j.tapFound("the download's progress", progress));
    ASSERT_TRUE(j.waitImage("local_task_state_pause", kTapAnswer));
    const int paused = downloadedPercent(j.screen());
    ASSERT_GE(paused, 0) << "the paused download shows no downloaded figure";
    ASSERT_TRUE(downloadStopped(j, paused, "while paused"));

    j.step("resume it");
    ASSERT_TRUE(j.tapFound("the download's progress", progress));
    ASSERT_TRUE(j.waitFor(
        "the download going on",
        [](const ShownScreen &s) {
            return s.image("local_task_state_downloading") || s.image("local_task_state_waiting");
        },
        kTapAnswer));
    // It is the only download: a running slot is free, so its bytes move.
    const int resumed = downloadedPercent(j.screen());
    ASSERT_TRUE(j.waitFor(
        "the downloaded figure growing past " + std::to_string(resumed) + "%",
        [resumed](const ShownScreen &s) {
            return downloadedPercent(s) > resumed + 1 || s.text("512.00K");
        },
        kServiceAnswer));

    j.step("remove it");
    ASSERT_TRUE(j.tapImage("local_delete_btn"));
    ASSERT_TRUE(j.tapText("确定"));
    ASSERT_TRUE(j.waitFor(
        "the row gone", [](const ShownScreen &s) { return !s.text("slow.txt"); }, kTapAnswer));
    ASSERT_TRUE(j.waitText("还没有下载到本地的文件", true, kTapAnswer));
}

// A download to the device finishes while the window is hidden: the
// desktop shows "NAME 已下载完成，点击查看" with its "查看" button; the button
// brings the window back, and the stay it begins counts as started from a
// local notification (launch reason 3 in the start record that the next
// hiding sends).
TEST(Journey, ADownloadFinishedWhileHiddenNotifiesOnTheDesktop)
{
    TestSessionBus bus;
    ASSERT_TRUE(bus.start());
    FakeNotifications desktop;
    ASSERT_TRUE(desktop.start(bus));
    Journey j("desktop-notification");
    ASSERT_TRUE(j.start(kDemo, true, {bus.environment()}));
    ASSERT_NO_FATAL_FAILURE(firstStartAndLogin(j));

    j.step("start a download to the device");
    ASSERT_TRUE(j.tapTab("离线"));
    ASSERT_TRUE(j.tapTipAway("guide_vaveri_video"));
    ASSERT_TRUE(j.tapTipAway("guide_vaveri_search"));
    ASSERT_TRUE(tapRowMenu(j, "slow.txt"));
    ASSERT_TRUE(j.tapText("下载到本地"));
    ASSERT_TRUE(j.switchTab("本地", "LocalViewController"));
    ASSERT_TRUE(j.waitImage("local_task_state_downloading", kServiceAnswer));

    j.step("hide the window while it comes");
    ASSERT_TRUE(j.hideWindow());
    ASSERT_TRUE(j.simulatorLogged({"u=nb_ipad_start", "u12=0"}));

    j.step("the desktop's notification");
    const std::string shown = desktop.next();
    EXPECT_NE(shown.find(R"("body": "slow.txt 已下载完成，点击查看")"), std::string::npos) << shown;
    EXPECT_NE(shown.find(R"("actions": ["default", "查看", "open", "查看"])"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(R"("desktop-entry": "nimbra")"), std::string::npos) << shown;
    std::smatch id;
    ASSERT_TRUE(std::regex_search(shown, id, std::regex(R"("id": ([0-9]+))"))) << shown;

    j.step("its button brings the window back");
    ASSERT_TRUE(desktop.invoke(id.str(1), "open"));
    ASSERT_TRUE(j.waitWindowShown());
    ASSERT_TRUE(j.waitFor(
        "the download done",
        [](const ShownScreen &s) {
            // A finished row shows the size alone ("512.00K - 12%" while it comes).
            return s.text("slow.txt") && s.text("512.00K");
        },
        kServiceAnswer));

    j.step("the stay began from the notification");
    ASSERT_TRUE(j.hideWindow());
    ASSERT_TRUE(j.simulatorLogged({"u=nb_ipad_start", "u12=3"}));
}

// How long a film of 48 MiB from the cloud box takes to come to the device
// once the service sends it, the finish reaching the desktop included: the
// address-sanitized build took 0.3 to 0.6 s here, on eight cores and on two
// of them, the machine's load about 16; the bound leaves thirty times that
// for a slower, busier machine. A download that stalls, as one of 8 MiB and
// more once did, never ends.
constexpr std::chrono::seconds kWholeFilm{20};

// A film of 48 MiB in the cloud box comes to the device whole: 云盒, the
// row's •••, 下载到本地. The service holds its bytes back until the window
// is hidden; from then the download ends within kWholeFilm, the desktop
// tells of it, its button brings the window back on the finished row, and
// the file in the home holds the service's bytes.
TEST(Journey, ACloudBoxFilmComesWholeWhileTheWindowIsHidden)
{
    TestSessionBus bus;
    ASSERT_TRUE(bus.start());
    FakeNotifications desktop;
    ASSERT_TRUE(desktop.start(bus));
    Journey j("cloud-box-download");
    ASSERT_TRUE(j.start(kDemo, false, {bus.environment()}));
    const std::string film = j.simulator(
        "cloudbox", "/sim/box/file",
        R"({"name": "holiday-film.bin", "media": "random", "bytes": 50331648, "held": true})");
    std::smatch node, sha1;
    ASSERT_TRUE(std::regex_search(film, node, std::regex(R"re("nodeid": "([^"]+)")re"))) << film;
    ASSERT_TRUE(std::regex_search(film, sha1, std::regex(R"re("sha1": "([0-9a-f]{40})")re")))
        << film;
    ASSERT_NO_FATAL_FAILURE(firstStartAndLogin(j));

    j.step("download the film to the device");
    ASSERT_TRUE(tapRowMenu(j, "holiday-film.bin"));
    ASSERT_TRUE(j.tapText("下载到本地"));
    ASSERT_TRUE(j.switchTab("本地", "LocalViewController"));
    ASSERT_TRUE(j.waitText("48.00M - 0%"));
    const std::string fetch = "\"query\": \"" + node.str(1) + "\"";
    ASSERT_TRUE(wait_until([&] {
                    return j.simulator("cloudbox", "/sim/box/state").find(fetch) !=
                           std::string::npos;
                }) ||
                j.fail("the engine never asked the service for the film"));

    j.step("hide the window while it comes");
    ASSERT_TRUE(j.hideWindow());
    ASSERT_TRUE(j.simulatorLogged({"u=nb_ipad_start", "u12=0"}));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_NE(
        j.simulator("cloudbox", "/sim/box/release", R"({"nodeid": ")" + node.str(1) + R"("})"), "");

    j.step("the desktop's notification");
    const std::string shown = desktop.next();
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(!shown.empty() || j.fail("the film did not come: no notification in 120 s"));
    fprintf(stderr, "journey: the film of 48 MiB came in %lld ms\n",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    ASSERT_NE(shown.find(R"("body": "holiday-film.bin 已下载完成，点击查看")"), std::string::npos)
        << shown;
    EXPECT_LT(took, kWholeFilm);
    std::smatch id;
    ASSERT_TRUE(std::regex_search(shown, id, std::regex(R"("id": ([0-9]+))"))) << shown;

    j.step("its button brings the window back on the finished row");
    ASSERT_TRUE(desktop.invoke(id.str(1), "open"));
    ASSERT_TRUE(j.waitWindowShown());
    ASSERT_TRUE(j.waitFor("the film done", [](const ShownScreen &s) {
        // A finished row shows the size alone.
        return s.text("holiday-film.bin") && s.text("48.00M");
    }));

    j.step("the film in the home is the service's");
    std::string path;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(j.home().path()))
        if (entry.path().filename() == "holiday-film.bin")
            path = entry.path();
    ASSERT_FALSE(path.empty()) << "no holiday-film.bin under " << j.home().path();
    EXPECT_EQ(std::filesystem::file_size(path), 50331648u);
    std::string sum;
    ASSERT_EQ(run_command("/usr/bin/sha1sum '" + path + "'", &sum), 0);
    EXPECT_EQ(sum.substr(0, 40), sha1.str(1)) << "the bytes in the home are not the service's";
}

// The network goes away while a download to the device runs: a cloud-box
// file the user opens meets the "无网络连接" box instead; when the network
// comes back the box closes by itself, the file opens, and the download
// goes on to its end. In a network namespace whose Wi-Fi (the default
// route) and loopback (where the service's servers listen) are taken down
// and brought up again: the app's connections really fail meanwhile.
TEST(Journey, NetworkLossAndReturn)
{
    const NetNamespaceLan lan{"10.77.0.2", {"10.77.0.4"}, "10.77.0.14", 28};
    RUN_IN_LAN_NAMESPACE(lan, 240000, [&lan] {
        Journey j("network");
        ASSERT_TRUE(j.start(kDemo));
        ASSERT_NE(j.simulator("cloudbox", "/sim/box/file",
                              R"({"name": "trip plan.txt", "text": "a plan kept in the cloud"})"),
                  "");
        ASSERT_NO_FATAL_FAILURE(firstStartAndLogin(j));

        j.step("a download to the device");
        ASSERT_TRUE(j.switchTab("离线", "VaveriViewController"));
        ASSERT_TRUE(j.tapTipAway("guide_vaveri_video"));
        ASSERT_TRUE(j.tapTipAway("guide_vaveri_search"));
        ASSERT_TRUE(tapRowMenu(j, "slow.txt"));
        ASSERT_TRUE(j.tapText("下载到本地"));
        ASSERT_TRUE(j.switchTab("本地", "LocalViewController"));
        // slow.txt comes at 32 KiB/s: its row shows "512.00K - N%" for
        // about 16 s, "512.00K" alone once done.
        // Cut once its bytes flow at the sent rate (past the first burst).
        ASSERT_TRUE(j.waitFor(
            "the download's progress",
            [](const ShownScreen &s) { return downloadedPercent(s) >= 5; }, kServiceAnswer));

        j.step("the network goes away");
        ASSERT_EQ(run_command("/usr/sbin/ip link set wlan0 down && /usr/sbin/ip link set lo down"),
                  0);
        // No bytes come: the figure that was growing stops.
        const int lost = downloadedPercent(j.screen());
        ASSERT_GE(lost, 0) << "the download ended before the network went away";
        ASSERT_TRUE(downloadStopped(j, lost, "with no network"));
        ASSERT_TRUE(j.switchTab("云盒", "WalkboxViewController"));
        ASSERT_TRUE(j.tapText("trip plan.txt"));
        ASSERT_TRUE(j.waitText("无网络连接", true, kTapAnswer));

        j.step("the network comes back");
        ASSERT_EQ(run_command("/usr/sbin/ip link set lo up && /usr/sbin/ip link set wlan0 up && "
                              "/usr/sbin/ip route add default via " +
                              lan.gateway + " dev wlan0"),
                  0);
        ASSERT_TRUE(j.waitFor(
            "the notice closed by itself",
            [](const ShownScreen &s) { return !s.text("无网络连接"); }, kServiceAnswer));
        ASSERT_TRUE(j.tapText("trip plan.txt"));
        ASSERT_TRUE(j.waitScreen("QLPreviewController", kServiceAnswer));
        ASSERT_TRUE(j.waitText("a plan kept in the cloud", false));
        ASSERT_TRUE(j.tapText("完成"));

        j.step("the download goes on to its end");
        ASSERT_TRUE(j.switchTab("本地", "LocalViewController"));
        ASSERT_TRUE(j.waitText("512.00K", true, kServiceAnswer));
    });
}

// A computer of the local network shares a folder under a password: the
// user finds it, opens it with the password, plays a video from it to its
// end and downloads a file of it, which the local downloads then show done.
// All of it in a network namespace with a local network of its own.
TEST(Journey, LanShareSearchPasswordPlayAndDownload)
{
    RUN_IN_LAN_NAMESPACE(
        (NetNamespaceLan{"10.77.0.2", {"10.77.0.4"}, "10.77.0.14", 28}), 240000, [] {
            TempDir shared;
            std::filesystem::create_directories(shared.file("电影"));
            ASSERT_EQ(run_command("/usr/bin/ffmpeg -v error -f lavfi -i "
                                  "testsrc=size=320x240:rate=25:duration=2 -c:v libx264 -pix_fmt "
                                  "yuv420p " +
                                  shared.file("电影/trip.mp4")),
                      0);
            shared.write("电影/notes.txt", "what the computer shares\n");
            TestProcess share;
            ASSERT_TRUE(
                share.start({"/usr/bin/python3", NIMBRA_SOURCE_DIR "/testing/service/lan_share.py",
                             "share", "--address", "10.77.0.4", "--root", shared.path(), "--name",
                             "书房", "--password", "secret"},
                            true));
            ASSERT_EQ(share.read_line(TestProcess::start_ms), "ready");

            Journey j("lan-share");
            ASSERT_TRUE(j.start(kDemo));
            ASSERT_NO_FATAL_FAILURE(firstStartAndLogin(j));

            j.step("search the local network");
            ASSERT_TRUE(j.switchTab("共享", "WirelessShareGuideViewController"));
            ASSERT_TRUE(j.tapText("搜索共享电脑"));
            ASSERT_TRUE(j.waitScreen("WirelessShareHostViewController", kTapAnswer));
            // The local network's computers answer the search.
            ASSERT_TRUE(j.tapText("书房", kServiceAnswer));

            j.step("the password");
            ASSERT_TRUE(j.tap(512, 318));
            ASSERT_TRUE(j.type("secret"));
            ASSERT_TRUE(j.tap(612, 432));
            // The folders' lists come from the computer.
            ASSERT_TRUE(j.waitScreen("WirelessShareFileViewController", kServiceAnswer));
            ASSERT_TRUE(j.tapText("电影", kServiceAnswer));
            ASSERT_TRUE(j.waitText("trip.mp4", true, kServiceAnswer));

            j.step("play a video of the share");
            ASSERT_NO_FATAL_FAILURE(playToTheEnd(j, "trip.mp4"));

            j.step("download a file of the share");
            ASSERT_TRUE(j.waitScreen("WirelessShareFileViewController"));
            ASSERT_TRUE(j.tapFound(
                "the download button of notes.txt", [](const ShownScreen &s) -> const ShownView * {
                    const ShownView *row = s.text("notes.txt");
                    if (!row)
                        return nullptr;
                    for (const ShownView &view : s.views)
                        if (view.seen && view.kind == "UIButton" && view.text == "下载" &&
                            view.y < row->y + row->height && row->y < view.y + view.height)
                            return &view;
                    return nullptr;
                }));
            ASSERT_TRUE(j.tapText("关闭"));
            ASSERT_TRUE(j.switchTab("本地", "LocalViewController"));
            ASSERT_TRUE(j.waitText("notes.txt", true, kTapAnswer));
            ASSERT_TRUE(j.waitText("25B", true, kServiceAnswer));
        });
}

} // namespace
