// The cloud-play file-open screen as the screens that hand files to it see
// it, for their tests: each operation sent to it by selector is recorded
// with its argument, in order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fnd_value.h"
#include "ui_view_controller.h"

namespace appuitest
{

class FileOpenRecorder : public ui::ViewController
{
  public:
    FileOpenRecorder()
    {
        for (const char *op :
             {"setStrFileName:", "setUllFileSize:", "setStrCookies:", "setRectOptionsView:",
              "setOptionsSuperview:", "vodPlayWithStrURL:highURL:startTime:",
              "fileOpenWithStrURL:fileType:startTime:", "dismissQuickLookOptionsPopover"})
            addMethod(op, [this, op](const fnd::Value &argument) -> std::optional<fnd::Value> {
                calls.emplace_back(op, argument);
                return std::nullopt;
            });
    }
    const char *className() const override { return "FileOpenViewController"; }
    void loadView() override { setView(std::make_shared<ui::View>(ui::Rect(0, 0, 600, 500))); }
    // The argument of the last call of op; null when there was none.
    fnd::Value last(const std::string &op) const
    {
        for (auto c = calls.rbegin(); c != calls.rend(); ++c)
            if (c->first == op)
                return c->second;
        return fnd::Value();
    }
    std::vector<std::pair<std::string, fnd::Value>> calls;
};

} // namespace appuitest
