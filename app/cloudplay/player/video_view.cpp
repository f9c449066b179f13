/*
 * Shows decoded video through an ES2Renderer on the view's own GL layer, with subtitle overlays as
 * subviews above it. initWithFrame builds the view and then runs _init, which makes the renderer;
 * later rectangles, pictures and size modes go straight to that renderer. Turning on external
 * output moves the whole view into a window on the last screen, and turning it off puts it back
 * under its former parent. The zoom factors worked out during that move scale subtitle frames and
 * fonts, so they have to be current before an overlay is laid out.
 */
#include "video_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui_application.h"
#include "ui_gl_layer.h"
#include "ui_image.h"

namespace
{

// External-screen output wanted; main thread.
bool is_tvout_enable = false;

// Takes the bytes from high to low as red, green, blue and alpha: 0xFF0000FF becomes opaque red.
ui::Color colorOf(uint32_t rgba)
{
    return ui::Color::rgba(double((rgba >> 24) & 0xFF) / 255, double((rgba >> 16) & 0xFF) / 255,
                           double((rgba >> 8) & 0xFF) / 255, double(rgba & 0xFF) / 255);
}

} // namespace

videoView::videoView(const ui::Rect &frame) : View(frame, std::make_shared<ui::GLLayer>()) {}

std::shared_ptr<videoView> videoView::initWithFrame(const ui::Rect &frame)
{
    auto view = std::make_shared<videoView>(frame);
    // Runs after make_shared because _init may call update_TVout, which passes the view's own
    // shared pointer to the external window.
    view->_init();
    return view;
}

std::shared_ptr<videoView> videoView::initWithOVFrame(const OV_RECT &frame)
{
    return initWithFrame(frameOf(&frame));
}

bool videoView::tvoutEnabled()
{
    return is_tvout_enable;
}

std::shared_ptr<ui::GLLayer> videoView::glLayer() const
{
    // The static cast holds because the constructor passes a GLLayer to View.
    return std::static_pointer_cast<ui::GLLayer>(layer());
}

ui::Rect videoView::frameOf(const OV_RECT *rect)
{
    // Turns edges into origin and size: {10, 20, 50, 60} becomes origin (10, 20) and size 40 x 40.
    return ui::Rect(rect->left, rect->top, rect->width(), rect->height());
}

void videoView::_init()
{
    setBackgroundColor(ui::Color::clear());
    // The flag is shared by all views, so a view created while output is wanted goes to the
    // external screen at once. This comes before the renderer is made, so set_video_rect below
    // already targets that screen.
    if (is_tvout_enable)
        update_TVout();
    ui::Rect f = frame();
    OV_RECT rect = {int32_t(f.origin.x), int32_t(f.origin.y), int32_t(f.origin.x + f.size.width),
                    int32_t(f.origin.y + f.size.height)};
    // No source yet: this only makes the renderer.
    set_video_rect(&rect, nullptr, 0);
    if (render) {
        render->resizeFromLayer();
        render->set_size_mode(0);
    }
}

videoView::~videoView()
{
    destory_TVout();
}

int videoView::set_video_rect(const OV_RECT *rect, const OV_RECT *src_rect, int)
{
    // The rectangles are remembered only as a pair. The call from _init has no source and leaves
    // them untouched.
    if (rect && src_rect) {
        video_rect = *rect;
        video_src_rect = *src_rect;
        src_width_.store(src_rect->width());
    }
    // The renderer is made on first use; if that fails the call returns 1 and a later call tries
    // again.
    if (!render) {
        render = ES2Renderer::create(glLayer());
        if (!render)
            return 1;
    }
    OV_RECT target = rect ? *rect : OV_RECT{};
    // On the external screen the picture fills that screen whatever rectangle was asked for.
    // video_rect keeps the requested one, which destory_TVout applies when the view returns.
    if (is_tvout_running && tv_window) {
        ui::Rect b = tv_window->screen()->bounds();
        target = {0, 0, int32_t(b.size.width), int32_t(b.size.height)};
    }
    int answer = render->set_video_rect(rect ? &target : nullptr, src_rect);
    if (answer != 0)
        return answer;
    // Reached only after the renderer accepted the rectangles, so render is not null in there.
    hand_over_kept_pictures();
    return 0;
}

// Passes on the logo and subtitle pictures that arrived before there was a renderer. The kept
// pointers are not cleared, so each successful set_video_rect passes them again and their pixels
// must still exist then.
void videoView::hand_over_kept_pictures()
{
    if (video_logo_buffer)
        render->set_video_logo(&video_logo_rect, video_logo_buffer, &video_logo_size);
    if (video_subtitle_buffer)
        render->set_video_subtitle(&video_subtitle_rect, video_subtitle_buffer,
                                   &video_subtitle_size);
}

int videoView::update_video_rect(const OV_RECT *rect, const OV_RECT *src_rect)
{
    // Remembered even without a renderer, because destory_TVout restores the picture from these
    // two rectangles. Unlike set_video_rect, this does not create a renderer.
    if (rect && src_rect) {
        video_rect = *rect;
        video_src_rect = *src_rect;
        src_width_.store(src_rect->width());
    }
    if (render)
        render->update_video_rect(rect, src_rect);
    return 0;
}

int videoView::clear_video_view()
{
    if (render)
        render->clear_video_view();
    return 0;
}

int videoView::render_video(const uint8_t *buffer, uint32_t length, int h, int y, int u, int v)
{
    // A buffer shorter than the pitch is dropped, and the result is still 0. The max with 1
    // rejects an empty buffer when the pitch is 0 and keeps a negative pitch from becoming a huge
    // unsigned number.
    if (render && buffer && length >= uint32_t(std::max(1, get_video_buffer_mempitch())))
        render->render_buffer(buffer, h, y, u, v);
    return 0;
}

int videoView::set_video_size_mode(int mode)
{
    return render ? render->set_size_mode(mode) : 1;
}

int videoView::get_video_size_mode()
{
    return render ? render->get_size_mode() : -1;
}

int videoView::refresh_video()
{
    return render ? render->refresh_video() : 0;
}

void videoView::layoutSubviews()
{
    if (render)
        render->resizeFromLayer();
}

int videoView::set_video_logo(const OV_RECT *rect, const uint8_t *buffer, const OV_SIZE *size)
{
    // With a renderer the picture goes straight to it and is not kept here. Without one only the
    // pointer is kept, not a copy, so the caller's pixels must outlive the call.
    if (render)
        return render->set_video_logo(rect, buffer, size);
    if (rect && buffer && size) {
        video_logo_rect = *rect;
        video_logo_buffer = buffer;
        video_logo_size = *size;
    }
    return 0;
}

int videoView::set_video_subtitle(const OV_RECT *rect, const uint8_t *buffer, const OV_SIZE *size)
{
    // Follows the same rules as set_video_logo, including the lifetime of the buffer.
    if (render)
        return render->set_video_subtitle(rect, buffer, size);
    if (rect && buffer && size) {
        video_subtitle_rect = *rect;
        video_subtitle_buffer = buffer;
        video_subtitle_size = *size;
    }
    return 0;
}

int videoView::set_video_logo()
{
    ui::ImagePtr image = ui::Image::named("video_logo.png");
    if (!image)
        return 0; // no logo resource: no logo
    int w = image->pixelWidth(), h = image->pixelHeight();
    // The pixels live in a member because set_video_logo may keep the pointer until a renderer
    // exists. Four bytes per pixel, in the order red, green, blue, alpha.
    logo_pixels_.resize(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ui::Color c = image->pixelAt(x, y);
            uint8_t *p = &logo_pixels_[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(std::lround(c.red * 255));
            p[1] = uint8_t(std::lround(c.green * 255));
            p[2] = uint8_t(std::lround(c.blue * 255));
            p[3] = uint8_t(std::lround(c.alpha * 255));
        }
    // The logo is drawn at its own pixel size from a fixed corner: 100 x 40 gives {38, 80, 138,
    // 120}.
    OV_RECT rect = {38, 80, 38 + w, 80 + h};
    OV_SIZE size = {w, h};
    return set_video_logo(&rect, logo_pixels_.data(), &size);
}

bool videoView::detect_TVout()
{
    // The list includes the main screen, so a second entry means an external one.
    return ui::Screen::screens().size() > 1;
}

int videoView::setup_TVout(int enable)
{
    is_tvout_enable = enable != 0;
    // Turning output off while nothing runs needs no work. Turning it on without a second screen
    // leaves the flag set, so views created later still look for one.
    if (is_tvout_enable || is_tvout_running)
        update_TVout();
    return 0;
}

int videoView::update_TVout()
{
    // Undoing an earlier move first puts the view back under its real parent, so superview() below
    // does not record the old external window.
    destory_TVout();
    is_tvout_running = false;
    auto screens = ui::Screen::screens();
    if (!is_tvout_enable || screens.size() < 2) {
        // With is_tvout_running false this sets both factors to 1, and the label then gets its
        // font at the unscaled size.
        calc_zoom_scale();
        if (subtitle_lable)
            set_video_subtitle_attribute(nullptr, subt_font_effect, subt_font_size,
                                         subt_font_color);
        return 0;
    }
    tv_window = std::make_shared<ui::ExternalScreenWindow>(screens.back());
    tv_window->show();
    org_SuperView = superview();
    ui::Rect bounds = tv_window->bounds();
    if (render) {
        OV_RECT rect = {0, 0, int32_t(bounds.size.width), int32_t(bounds.size.height)};
        // Calls the renderer directly, not this class's update_video_rect, so that video_rect
        // still holds the main screen's rectangle for the way back.
        render->update_video_rect(&rect, &video_src_rect);
    }
    setBounds(bounds);
    setFrame(bounds);
    if (render)
        render->resizeFromLayer(); // the drawable follows the new size
    // Must be set before calc_zoom_scale, which otherwise resets the factors to 1.
    is_tvout_running = true;
    calc_zoom_scale();
    if (subtitle_lable)
        set_video_subtitle_attribute(nullptr, subt_font_effect, subt_font_size, subt_font_color);
    tv_window->addSubview(shared());
    return 1;
}

// Moves the view back to its former parent and drops the window. Without a window it does nothing,
// which the destructor and update_TVout rely on.
void videoView::destory_TVout()
{
    if (!tv_window)
        return;
    if (!tv_window->subviews().empty()) {
        ui::ViewPtr view = tv_window->subviews().back();
        if (org_SuperView) {
            view->setFrame(org_SuperView->bounds());
            if (render) {
                render->resizeFromLayer();
                render->update_video_rect(&video_rect, &video_src_rect);
            }
            // The view goes back to index 1, between its former neighbours: a parent left with [a,
            // b] becomes [a, view, b]. With fewer than two subviews it is appended.
            if (org_SuperView->subviews().size() < 2)
                org_SuperView->addSubview(view);
            else
                org_SuperView->insertSubview(view, 1);
        } else {
            // A view that had no parent when it moved is just taken out of the window.
            view->removeFromSuperview();
        }
    }
    tv_window->hide();
    org_SuperView.reset();
    tv_window.reset();
}

void videoView::calc_zoom_scale()
{
    if (!is_tvout_running || !tv_window) {
        wzoom = hzoom = 1;
        return;
    }
    ui::Size main = ui::Screen::mainScreen()->bounds().size;
    // Uses the longer side as width, whichever way the main screen is turned. From 1024 x 768 to a
    // 1280 x 720 window, wzoom is 1.25 and hzoom 0.9375.
    double c = std::max(main.width, main.height), e = std::min(main.width, main.height);
    // Main screens with a long side of 480 or 960 are both measured as 480 x 320, so a 1280 x 720
    // window gives hzoom 2.25 for either.
    if (std::fabs(c - 480) < 0.000001 || std::fabs(c - 960) < 0.000001) {
        c = 480;
        e = 320;
    }
    ui::Rect f = tv_window->frame();
    wzoom = float(f.size.width / c);
    hzoom = float(f.size.height / e);
}

// Scales a main-screen frame in place. With factors 1.25 and 0.9375, origin (100, 400) and size
// 200 x 80 become (125, 375) and 250 x 75.
void videoView::conv_frame_size(ui::Rect *frame) const
{
    if (!is_tvout_running)
        return;
    frame->origin.x *= wzoom;
    frame->size.width *= wzoom;
    frame->origin.y *= hzoom;
    frame->size.height *= hzoom;
}

// Makes the label for kind 0 and the picture overlay for kind 1. The render methods call it first
// and ignore -1, since an existing overlay is just what they need.
int videoView::create_video_subtitle(int kind)
{
    if (kind == 0 && !subtitle_lable) {
        subtitle_lable = std::make_shared<ui::Label>(ui::Rect(0, 0, 200, 50));
        subtitle_lable->setBackgroundColor(ui::Color::clear());
        subtitle_lable->setTextAlignment(ui::TextAlignment::Center);
        subtitle_lable->setNumberOfLines(0);
        subtitle_lable->setFont(ui::Font::named("Arial-BoldItalicMT", 32));
        subtitle_lable->setShadowColor(ui::Color::black());
        subtitle_lable->setShadowOffset({2, 2});
        addSubview(subtitle_lable);
        bringSubviewToFront(subtitle_lable.get());
        return 0;
    }
    if (kind == 1 && !subtitle_imageview) {
        subtitle_imageview = std::make_shared<ui::ImageView>(ui::Rect());
        subtitle_imageview->setBackgroundColor(ui::Color::clear());
        subtitle_imageview->setContentMode(ui::ContentMode::ScaleToFill);
        addSubview(subtitle_imageview);
        bringSubviewToFront(subtitle_imageview.get());
        return 0;
    }
    return -1;
}

int videoView::destory_video_subtitle()
{
    // The views leave their parent before the members are reset, because the subview list would
    // otherwise keep showing them. Overlays that were not made are null and skipped.
    for (ui::ViewPtr view : {ui::ViewPtr(subtitle_lable), ui::ViewPtr(subtitle_next_label),
                             ui::ViewPtr(subtitle_imageview)})
        if (view)
            view->removeFromSuperview();
    subtitle_lable.reset();
    subtitle_next_label.reset();
    subtitle_imageview.reset();
    return 0;
}

int videoView::set_video_subtitle_attribute(const OV_RECT *rect, int font_effect, int font_size,
                                            uint32_t font_color)
{
    // Stored even when there is no label yet; update_TVout applies them again when the screen
    // changes.
    subt_font_effect = font_effect;
    subt_font_size = font_size;
    subt_font_color = font_color;
    calc_zoom_scale();
    if (subtitle_lable) {
        ui::Rect f = rect ? frameOf(rect) : subtitle_lable->frame();
        conv_frame_size(&f);
        subtitle_lable->setFrame(f);
        // The smaller factor keeps the text from outgrowing either direction: 32 points at 1.25
        // and 0.9375 become 30.
        double size = double(font_size) * std::min(wzoom, hzoom);
        subtitle_lable->setFont(font_effect == 0   ? ui::Font::systemFont(size)
                                : font_effect == 1 ? ui::Font::boldSystemFont(size)
                                                   : ui::Font::named("Helvetica-Oblique", size));
        subtitle_lable->setTextColor(colorOf(font_color));
        subtitle_lable->setShadowOffset({2, 2});
    }
    if (subtitle_imageview) {
        ui::Rect f = rect ? frameOf(rect) : subtitle_imageview->frame();
        conv_frame_size(&f);
        subtitle_imageview->setFrame(f);
    }
    return 0;
}

int videoView::render_video_subtitle_image(const uint8_t *pixels, int width, int height,
                                           const OV_RECT *location)
{
    create_video_subtitle(1);
    if (pixels && width > 0 && height > 0)
        subtitle_imageview->setImage(
            ui::Image::fromRgba(pixels, size_t(width) * size_t(height) * 4, width, height));
    else
        subtitle_imageview->setImage(nullptr);
    if (location) {
        ui::Rect f = frameOf(location);
        conv_frame_size(&f);
        subtitle_imageview->setFrame(f);
    }
    subtitle_imageview->setHidden(false);
    if (subtitle_lable)
        subtitle_lable->setHidden(true);
    return 0;
}

int videoView::render_video_subtitle_text(const char *text, const OV_RECT *location)
{
    create_video_subtitle(0);
    if (text) {
        std::string all(text);
        std::vector<std::string> parts;
        size_t from = 0, at;
        // The break is two characters, a backslash and N, hence the step of 2.
        // "first\Nsecond\Nthird" gives three parts, of which the first two are shown; text without
        // a break gives one part, so parts[0] exists.
        while ((at = all.find("\\N", from)) != std::string::npos) {
            parts.push_back(all.substr(from, at - from));
            from = at + 2;
        }
        parts.push_back(all.substr(from));
        ui::Rect f = subtitle_lable->frame();
        if (parts.size() == 1) {
            if (subtitle_next_label) {
                subtitle_next_label->removeFromSuperview();
                subtitle_next_label.reset();
                // Undoes the halving done when the second label was made, so a single line gets
                // the full height back.
                f.size.height *= 2;
                subtitle_lable->setFrame(f);
            }
            subtitle_lable->setText(all);
        } else {
            subtitle_lable->setText(parts[0]);
            // Halves the frame only when the second label is new; otherwise successive two-line
            // texts would keep shrinking it. A label at y 548 with height 200 becomes 100 high,
            // and the second one starts at 648.
            if (!subtitle_next_label) {
                f.size.height /= 2;
                subtitle_lable->setFrame(f);
                // Copied after the resize, and the copied text is replaced just below.
                subtitle_next_label = subtitle_lable->copy();
                subtitle_next_label->setFrame(
                    ui::Rect(f.origin.x, f.origin.y + f.size.height, f.size.width, f.size.height));
                addSubview(subtitle_next_label);
            }
            subtitle_next_label->setText(parts[1]);
        }
    } else {
        // Null text empties the labels but keeps them and their split, which the next single line
        // undoes.
        subtitle_lable->setText("");
        if (subtitle_next_label)
            subtitle_next_label->setText("");
    }
    if (location) {
        ui::Rect f = frameOf(location);
        conv_frame_size(&f);
        subtitle_lable->setFrame(f);
    }
    subtitle_lable->setHidden(false);
    if (subtitle_imageview)
        subtitle_imageview->setHidden(true);
    return 0;
}
