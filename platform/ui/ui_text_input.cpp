#include "ui_text_input.h"

#include <algorithm>

#include "fnd_device.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "ui_responder.h"

namespace ui
{

namespace
{

// The length of the UTF-8 sequence that starts with byte b (1 for a stray
// byte, which counts as one unit).
size_t sequenceLength(unsigned char b)
{
    return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

} // namespace

size_t utf16Length(const std::string &s)
{
    size_t units = 0;
    for (size_t i = 0; i < s.size();) {
        size_t n = sequenceLength(static_cast<unsigned char>(s[i]));
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

size_t utf8OffsetOfUtf16(const std::string &s, size_t index)
{
    size_t units = 0, i = 0;
    while (i < s.size() && units < index) {
        size_t n = sequenceLength(static_cast<unsigned char>(s[i]));
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return std::min(i, s.size());
}

std::string replaceUtf16Range(const std::string &text, TextRange range,
                              const std::string &replacement)
{
    size_t total = utf16Length(text);
    if (range.location > total || range.length > total - range.location)
        return text;
    size_t begin = utf8OffsetOfUtf16(text, range.location);
    size_t end = utf8OffsetOfUtf16(text, range.location + range.length);
    return text.substr(0, begin) + replacement + text.substr(end);
}

TextRange lastCharacterRange(const std::string &text)
{
    if (text.empty())
        return {};
    size_t i = text.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        i--;
    size_t units = sequenceLength(static_cast<unsigned char>(text[i])) == 4 ? 2 : 1;
    return {utf16Length(text) - units, units};
}

namespace keyboard
{

namespace
{

bool visible = false;

fnd::Value frameValue(const Rect &r)
{
    return fnd::Array{r.minX(), r.minY(), r.width(), r.height()};
}

void post(const char *name, bool showing)
{
    Rect shown = shownFrame();
    Rect hidden = shown.offsetBy(0, shown.height());
    fnd::Dictionary info{
        {"UIKeyboardFrameBeginUserInfoKey", frameValue(showing ? hidden : shown)},
        {"UIKeyboardFrameEndUserInfoKey", frameValue(showing ? shown : hidden)},
        {"UIKeyboardAnimationDurationUserInfoKey", kAnimationDuration},
    };
    fnd::NotificationCenter::defaultCenter().postNotification(name, info);
}

void setVisible(bool show)
{
    if (visible == show)
        return;
    visible = show;
    post(show ? kWillShow : kWillHide, show);
    fnd::RunLoop::main().performAfter(kAnimationDuration, [show] {
        if (visible == show)
            post(show ? kDidShow : kDidHide, show);
    });
}

} // namespace

bool isVisible()
{
    return visible;
}

Rect shownFrame()
{
    fnd::DeviceInfo d = fnd::deviceInfo();
    return {0, d.screenHeight - kHeight, double(d.screenWidth), kHeight};
}

void inputBegan()
{
    setVisible(true);
}

void inputEnded()
{
    fnd::RunLoop::main().post([] {
        if (!dynamic_cast<TextInput *>(Responder::firstResponder().get()))
            setVisible(false);
    });
}

} // namespace keyboard

} // namespace ui
