/*
 * Runs one HTTP request on a background queue and delivers its outcome to the done callback on the
 * main thread. The body is kept in memory, written to a temporary file or discarded, depending on
 * the requested NBShareBody. Both queued blocks share the result object and the cancel flag; a
 * cancelled transfer gets no callback, and its temporary file is removed.
 */
#include "NBShareTransfer.h"

#include <fcntl.h>
#include <unistd.h>

#include "NBReply.h"
#include "fnd_dispatch.h"

namespace
{

// A new empty file in folder that no other name refers to; -1 on failure.
int make_temp(const std::string &folder, std::string *path)
{
    std::string pattern = folder + "/.lanshare-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd >= 0)
        *path = buffer.data();
    return fd;
}

bool write_all(int fd, const char *data, size_t length)
{
    // A write may take only part of the data: if 600 of 1000 bytes go out, the next round writes
    // the remaining 400. Treating 0 as failure prevents an endless loop.
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Translates transfer errors into the client's own codes, keeping the message; codes not listed
// become kNBShareOtherFailure.
fnd::Error NBShareClientErrorOf(const fnd::Error &error)
{
    int code = kNBShareOtherFailure;
    switch (error.code) {
    case fnd::URL_ERR_CANNOT_CONNECT:
    case fnd::URL_ERR_CANNOT_FIND_HOST:
    case fnd::URL_ERR_NOT_CONNECTED:
        code = kNBShareConnectionFailure;
        break;
    case fnd::URL_ERR_TIMED_OUT:
        code = kNBShareTimedOut;
        break;
    case fnd::URL_ERR_CANCELLED:
        code = kNBShareCancelled;
        break;
    case fnd::URL_ERR_CANNOT_WRITE_FILE:
        code = kNBShareFileError;
        break;
    default:
        break;
    }
    return fnd::Error{kNBInterfaceErrorDomain, code, error.message};
}

std::shared_ptr<NBShareTransfer> NBShareTransfer::start(fnd::UrlRequest request, NBShareBody body,
                                                        const std::string &folder, Done done)
{
    auto transfer = std::shared_ptr<NBShareTransfer>(new NBShareTransfer());
    // The blocks capture the flag, not the transfer object, so it stays valid for them if the
    // caller lets go of the transfer.
    auto cancelled = transfer->cancelled_;
    // A sharing computer answers for itself: its requests carry the share's
    // password, which a redirect must not take to another host.
    request.followRedirects = false;
    fnd::dispatchGlobalAsync(
        [request = std::move(request), body, folder, done = std::move(done), cancelled]() mutable {
            auto end = std::make_shared<NBShareTransferEnd>();
            int fd = -1;
            bool write_failed = false;
            if (body == NBShareBody::ToFile && (fd = make_temp(folder, &end->tempPath)) < 0) {
                end->error = fnd::Error{kNBInterfaceErrorDomain, kNBShareFileError,
                                        "cannot create a file in " + folder};
            } else {
                fnd::UrlTransferSink sink;
                sink.onResponse = [&](const fnd::UrlResponse &response) {
                    end->response = response;
                    return true;
                };
                sink.onData = [&](const char *data, size_t length) {
                    if (body == NBShareBody::Keep)
                        end->body.append(data, length);
                    else if (body == NBShareBody::ToFile && !write_all(fd, data, length))
                        write_failed = true;
                    return !write_failed;
                };
                fnd::Error error;
                end->finished = fnd::urlTransfer(request, sink, cancelled.get(), &error);
                // Replaces whatever error the interrupted transfer gave, so that a failed write is
                // reported as kNBShareFileError.
                if (write_failed)
                    error = fnd::Error{fnd::kUrlErrorDomain, fnd::URL_ERR_CANNOT_WRITE_FILE,
                                       "cannot write the file"};
                if (!end->finished)
                    end->error = NBShareClientErrorOf(error);
            }
            if (fd >= 0)
                close(fd);
            // A partial file is deleted and its path cleared, so done sees a path only for a
            // finished transfer.
            if (!end->finished && !end->tempPath.empty()) {
                unlink(end->tempPath.c_str());
                end->tempPath.clear();
            }
            fnd::dispatchMainAsync([end, done = std::move(done), cancelled] {
                // Tested again on the main thread because a cancel may arrive after the transfer
                // finished but before this block runs. Otherwise the file passes to done, which
                // has to move or delete it.
                if (cancelled->load()) {
                    if (!end->tempPath.empty())
                        unlink(end->tempPath.c_str());
                    return;
                }
                done(*end);
            });
        });
    return transfer;
}

// Only raises the flag and returns without waiting. Called on the main thread, it guarantees that
// a done not yet begun will not run.
void NBShareTransfer::cancel()
{
    cancelled_->store(true);
}
