/*
 * Keeps the single UI layer slot, which callers read and assign through a reference, and opens
 * links, treating an empty one as unopenable.
 */
#include "NBScreenKit.h"

#include "QZCommonKits+QZUI.h"
#include "ui_application.h"

std::shared_ptr<NBUILayer> &NBCurrentUILayer()
{
    static std::shared_ptr<NBUILayer> layer;
    return layer;
}

bool NBOpenURLOrTell(const std::string &url)
{
    if (!url.empty() && ui::Application::shared().openURL(url))
        return true;
    QZCommonKits::MessageBox(std::string("这台电脑上没有能打开此链接的程序"),
                             std::string("无法打开链接"));
    return false;
}
