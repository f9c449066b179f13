// The page video bridge: the first HTML5 video element of the page a web
// view shows, inspected and controlled by short scripts evaluated in the
// page. The browser pauses a playing page video before it closes.
//
// The page's scripts run on the main thread only. Called there, an
// operation evaluates at once; called on another thread, it hands the
// evaluation to the main queue and waits, without a time limit, until the
// main thread has run it (twice for the operations that first ask
// hasVideo). A caller on another thread must therefore hold nothing the
// main thread waits for, and keep the view alive until the call returns.
#pragma once

#include <string>

#include "ui_web_view.h"

namespace UIWebViewNB
{

// YES when the page holds a video element.
bool hasVideo(ui::WebView &view);
// The page's title.
std::string getVideoTitle(ui::WebView &view);
// The first video's duration and position in seconds, with the one decimal
// the page formats them with; 0 without a video.
double getVideoDuration(ui::WebView &view);
double getVideoCurrentTime(ui::WebView &view);
// Each acts on the first video; without one nothing is evaluated.
void play(ui::WebView &view);
void resume(ui::WebView &view);
void pause(ui::WebView &view);
void stop(ui::WebView &view);

} // namespace UIWebViewNB
