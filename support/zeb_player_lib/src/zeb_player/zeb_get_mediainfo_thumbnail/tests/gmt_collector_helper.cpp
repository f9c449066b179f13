/*
 * Gathers thumbnail results for tests. A request carries the collector's own address, which the
 * callback turns back into the object to copy the output, save the picture if a directory is set,
 * and append the result under a lock. Tests wait for a number of results and then take a copy of
 * the list.
 */
#include "gmt_collector_helper.h"

#include <chrono>

zeb_gmt_request GmtCollector::request(const std::string &path, int64_t position, int w, int h)
{
    // The request holds a bare pointer into path and the address of this collector, so both must
    // outlive its use.
    return {path.c_str(), position, w, h, callback, (uintptr_t)this};
}

void GmtCollector::callback(uintptr_t user, zeb_gmt_output *output)
{
    GmtCollector *self = (GmtCollector *)user;
    // Runs before anything is copied and without the lock held.
    if (self->hook)
        self->hook(output);
    GmtResult r = {};
    r.status = output->status;
    r.path = output->path ? output->path : "";
    // Stays -1 unless a picture is actually saved.
    r.save_result = -1;
    if (output->media_info) {
        const zeb_gmt_media_info *mi = output->media_info;
        r.has_info = true;
        r.general = mi->general;
        r.video = mi->video;
        r.audio = mi->audio;
        r.format_name = mi->general.format_name ? mi->general.format_name : "";
        r.video_codec = mi->video.codec_name ? mi->video.codec_name : "";
        r.audio_codec = mi->audio.codec_name ? mi->audio.codec_name : "";
        // The names now live in the strings above; the copied pointers are cleared so that no
        // result refers to the output's memory.
        r.general.file_name = r.general.format_name = nullptr;
        r.video.codec_name = r.video.codec_long_name = nullptr;
        r.audio.codec_name = r.audio.codec_long_name = nullptr;
    }
    if (output->picture) {
        r.picture_width = output->picture->width;
        r.picture_height = output->picture->height;
        if (!self->save_dir.empty()) {
            // Keeps what follows the last slash: "/a/b.avi" is saved as "b.avi.bmp". Without a
            // slash, npos + 1 wraps to 0 and the whole path is used.
            std::string name = r.path.substr(r.path.rfind('/') + 1);
            r.save_result = zeb_gmt_save_picture(output->picture,
                                                 (self->save_dir + "/" + name + ".bmp").c_str());
        }
    }
    // Locked only now, so saving a picture does not hold up other callbacks or waiting tests.
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->results_.push_back(r);
    self->cv_.notify_all();
}

bool GmtCollector::wait_for(size_t count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // False means that 120 seconds passed with fewer than count results; more than count also
    // succeeds.
    return cv_.wait_for(lock, std::chrono::seconds(120), [&] { return results_.size() >= count; });
}

std::vector<GmtResult> GmtCollector::results()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return results_;
}
