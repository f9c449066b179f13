/*
 * Sends HTTP requests and runs downloads to files, reporting each outcome to a handler or a
 * delegate. A plain request waits in pending_ while a blocking call runs on a global queue, and
 * its result is handled on the main queue. A download is driven by connection callbacks: the
 * response is stored, the first data opens a temporary file, and the end of loading moves it into
 * place. Each callback finds its download by connection, so one that has been removed is ignored.
 * pending_ has no lock here, so requests have to be sent from the main thread, where finished ones
 * are taken off.
 */
#include "QZHttpManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "QZFoundation.h"
#include "fnd_clock.h"
#include "fnd_dispatch.h"
#include "fnd_file_manager.h"

// Seconds between 1970-01-01 and 2001-01-01, the epoch of temporary names.
static constexpr double kReferenceDateOffset = 978307200.0;

// A temporary file of its own for one download, beside the destination so
// that the finished file moves into place by a rename: the destination, the
// seconds since 2001 and a unique part, created exclusively (two downloads
// to one place never share one, whenever they start). Mode 0644, as the
// file manager creates files; nullptr when it cannot be created.
static FILE *create_temporary_file(const std::string &destination, std::string *path)
{
    std::string folder = fnd::deletingLastPathComponent(destination);
    // A destination without a folder part has nothing to create.
    if (!folder.empty() && !fnd::createDirectories(folder))
        return nullptr;
    char stamp[48];
    // A wall time of 1000000000 gives 1000000000 - 978307200 = 21692800, so "a.zip" becomes
    // "a.zip.21692800." followed by six characters that mkostemp chooses.
    snprintf(stamp, sizeof stamp, ".%llu.XXXXXX",
             static_cast<unsigned long long>(fnd::wallTimeSeconds() - kReferenceDateOffset));
    std::string name = destination + stamp;
    // mkostemp writes the chosen characters over the X's, so it needs the string's own buffer, and
    // name holds the real path afterwards.
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // mkostemp creates the file for its owner only, so the mode is widened explicitly. Once fdopen
    // succeeds the FILE owns the descriptor; before that it has to be closed by hand.
    FILE *file = fchmod(fd, 0644) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        close(fd);
        unlink(name.c_str());
        return nullptr;
    }
    *path = name;
    // The caller's path is set only on success, so an empty tempPath means there is no file to
    // remove.
    return file;
}

static QZHttpRequest with_query(const std::string &url, const std::optional<std::string> &query,
                                bool post)
{
    bool has_query = query && !query->empty();
    QZHttpRequest request;
    // With "/a" and "k=v" a GET goes to "/a?k=v", while a POST keeps "/a" and carries "k=v" as its
    // body. The query is used as given, so it must be percent-encoded already and the url must not
    // have a query of its own.
    request.url = has_query && !post ? url + "?" + *query : url;
    request.method = post ? "POST" : "GET";
    if (has_query && post)
        request.body = *query;
    return request;
}

QZHttpRequest QZHttpRequest::requestWithURL(const std::string &url,
                                            const std::optional<std::string> &query)
{
    return with_query(url, query, false);
}

QZHttpRequest QZHttpRequest::requestWithURL(const std::string &url, const fnd::Dictionary &params)
{
    // An empty dictionary, or one without text values, encodes to "" and so adds no "?".
    return with_query(url, QZString::qz_urlEncodedWtihDictionary(params), false);
}

QZHttpRequest QZHttpRequest::postRequestWithURL(const std::string &url,
                                                const std::optional<std::string> &query)
{
    return with_query(url, query, true);
}

QZHttpRequest QZHttpRequest::postRequestWithURL(const std::string &url,
                                                const fnd::Dictionary &params)
{
    return with_query(url, QZString::qz_urlEncodedWtihDictionary(params), true);
}

QZHttpRequest QZHttpRequest::uploadRequestWithURL(const std::string &url,
                                                  const std::string &fileLocalPath)
{
    QZHttpRequest request;
    request.url = url;
    request.method = "POST";
    request.ignoreCache = true;
    request.timeout = 24;
    request.bodyFile = fileLocalPath;
    // The length is fixed now, while the body is named only by its path, so the file must not
    // change before it is sent. A negative size is sent as 0.
    int64_t size = fnd::fileSize(fileLocalPath);
    request.setHeader("Content-Length", std::to_string(size < 0 ? 0 : size));
    request.setHeader("Connection", "Keep-alive");
    return request;
}

bool QZHttpRequest::isEqual(const QZHttpRequest &other) const
{
    // The cast picks the base class comparison. Token and user data count too, so two otherwise
    // equal requests with different tokens are both sent.
    return static_cast<const fnd::UrlRequest &>(*this) == other && token == other.token &&
           userData == other.userData;
}

QZHttpResponse QZHttpResponse::fromResponse(const fnd::UrlResponse &response,
                                            const QZHttpRequest &request)
{
    QZHttpResponse r;
    r.statusCode = response.statusCode;
    // Should a name occur twice, the later value stays.
    for (const auto &[name, value] : response.headers)
        r.headers[name] = value;
    r.encoding = response.textEncodingName;
    r.token = request.token;
    r.userData = request.userData;
    return r;
}

QZHttpConnDelegate::~QZHttpConnDelegate() = default;

bool RequestMessage::isEqual(const RequestMessage &other) const
{
    return request.isEqual(other.request) && callback == other.callback;
}

bool DownloadHttpConnection::isEqual(const DownloadHttpConnection &other) const
{
    return request.isEqual(other.request) && filePath == other.filePath &&
           callback == other.callback;
}

void DownloadHttpConnection::closeFile()
{
    // Clearing the pointer lets this be called again, or before any data arrived, without closing
    // a file twice.
    if (fileHandle) {
        fclose(fileHandle);
        fileHandle = nullptr;
    }
}

std::shared_ptr<QZHttpManager> QZHttpManager::sharedManager()
{
    // The manager has to be owned by a shared_ptr, because sending and downloading call
    // shared_from_this. The outer pointer is not deleted, so the manager lasts until the process
    // ends.
    static std::shared_ptr<QZHttpManager> *manager =
        new std::shared_ptr<QZHttpManager>(std::make_shared<QZHttpManager>());
    return *manager;
}

void QZHttpManager::sendHttpRequest(const QZHttpRequest &request,
                                    const std::shared_ptr<QZHttpConnDelegate> &delegate)
{
    send(RequestMessage{request, delegate}, nullptr);
}

void QZHttpManager::sendHttpRequest(const QZHttpRequest &request, Handler handler)
{
    send(RequestMessage{request, nullptr}, std::move(handler));
}

void QZHttpManager::send(RequestMessage message, Handler handler)
{
    // A request equal to a pending one is dropped and gets no reply of its own. Handlers are not
    // compared: two handler calls with equal requests count as the same, and the second handler is
    // not called. Setting repeated on the request skips this test.
    if (!message.request.repeated &&
        std::any_of(pending_.begin(), pending_.end(),
                    [&](const RequestMessage &m) { return m.isEqual(message); }))
        return;
    pending_.push_back(message);
    fnd::urlGlobalInit();
    // The closures hold the manager, so it lives until the reply has been handled.
    auto self = shared_from_this();
    // message may be moved away here because pending_ took its own copy above.
    fnd::dispatchGlobalAsync([self, message = std::move(message), handler = std::move(handler)] {
        fnd::UrlResponse response;
        std::string body;
        fnd::Error error;
        bool ok = fnd::urlSendSynchronous(message.request, &response, &body, &error);
        fnd::dispatchMainAsync([self, message, handler, ok, response = std::move(response),
                                body = std::move(body), error = std::move(error)] {
            // Taken off the list before anyone is told, so a handler or delegate can send the same
            // request again at once without it being dropped.
            self->removePending(message);
            if (!ok) {
                if (handler)
                    handler(nullptr, fnd::Data(), &error);
                else if (message.callback)
                    message.callback->httpRequestDidFail(message.request, error);
                return;
            }
            // The reply and the error are passed to the handler by address and exist only during
            // the call; a handler has to copy what it wants to keep.
            QZHttpResponse reply = QZHttpResponse::fromResponse(response, message.request);
            fnd::Data data(body.begin(), body.end());
            if (handler)
                handler(&reply, data, nullptr);
            else if (message.callback)
                message.callback->httpResponseDidReceive(reply, data);
        });
    });
}

void QZHttpManager::removePending(const RequestMessage &message)
{
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [&](const RequestMessage &m) { return m.isEqual(message); }),
                   pending_.end());
}

void QZHttpManager::requestDownload(const QZHttpRequest &request, const std::string &filePath,
                                    const std::shared_ptr<QZHttpConnDelegate> &delegate)
{
    auto download = std::make_shared<DownloadHttpConnection>();
    download->request = request;
    download->filePath = filePath;
    download->callback = delegate;
    // The destination is part of the comparison, so the same request to another path starts a
    // second download.
    if (!request.repeated && std::any_of(downloads_.begin(), downloads_.end(),
                                         [&](const auto &d) { return d->isEqual(*download); }))
        return;
    download->connection = fnd::UrlConnection::create(request, shared_from_this());
    // Listed before the start, so even the earliest callback finds its download.
    downloads_.push_back(download);
    download->connection->start();
}

// Ends the first download with an equal request, whatever its destination, and leaves others
// running. The delegate is not told; the result is the only sign.
bool QZHttpManager::cancelDownload(const QZHttpRequest &request)
{
    // Iterating over a copy keeps d valid while removeDownload changes the real list.
    auto snapshot = downloads_;
    for (const auto &d : snapshot) {
        if (!d->request.isEqual(request))
            continue;
        // The temporary file stays where it is.
        d->connection->cancel();
        d->closeFile();
        removeDownload(d);
        return true;
    }
    return false;
}

std::shared_ptr<DownloadHttpConnection>
QZHttpManager::downloadOf(const fnd::UrlConnection &connection)
{
    for (const auto &d : downloads_)
        if (d->connection.get() == &connection)
            return d;
    return nullptr;
}

// download must not refer to an element of downloads_ itself: std::remove shifts elements while
// still comparing with it. Callers pass a pointer held elsewhere.
void QZHttpManager::removeDownload(const std::shared_ptr<DownloadHttpConnection> &download)
{
    downloads_.erase(std::remove(downloads_.begin(), downloads_.end(), download), downloads_.end());
}

void QZHttpManager::connectionDidReceiveResponse(fnd::UrlConnection &connection,
                                                 const fnd::UrlResponse &response)
{
    if (auto d = downloadOf(connection))
        d->response = QZHttpResponse::fromResponse(response, d->request);
}

void QZHttpManager::connectionDidReceiveData(fnd::UrlConnection &connection,
                                             const std::string &data)
{
    auto d = downloadOf(connection);
    if (!d)
        return;
    // Opened with the first data and not at the start, so a download without a body has no
    // temporary file.
    if (!d->fileHandle)
        d->fileHandle = create_temporary_file(d->filePath, &d->tempPath);
    // A body that cannot be written is a failed download, not a short file.
    if (!d->fileHandle || fwrite(data.data(), 1, data.size(), d->fileHandle) != data.size()) {
        // Cancelled first, because once failDownload has removed the entry no callback can reach
        // this connection any more.
        d->connection->cancel();
        failDownload(d, fnd::Error{fnd::kUrlErrorDomain, fnd::URL_ERR_CANNOT_WRITE_FILE,
                                   "cannot write a temporary file for " + d->filePath});
    }
}

void QZHttpManager::connectionDidFinishLoading(fnd::UrlConnection &connection)
{
    auto d = downloadOf(connection);
    if (!d)
        return;
    // Data may still sit in the stdio buffer, so a full disk can show up only here. closeFile does
    // not report the result of fclose, hence the flush beforehand.
    bool written = !d->fileHandle || fflush(d->fileHandle) == 0;
    // Has to be read before closeFile, which clears the handle.
    bool had_file = d->fileHandle != nullptr;
    d->closeFile();
    std::string folder = fnd::deletingLastPathComponent(d->filePath);
    if (!folder.empty())
        fnd::createDirectories(folder);
    // An empty body still gives a (empty) file, and an existing file is
    // replaced: the delegate is told of a download only when the file is there.
    bool moved = written && (had_file ? fnd::moveItem(d->tempPath, d->filePath)
                                      : fnd::createFile(d->filePath, ""));
    // After a successful move the path is already vacant; this clears what a failed flush or move
    // left behind.
    if (had_file)
        fnd::removeItem(d->tempPath);
    // Removed before the delegate hears of it, so the delegate may request the same download again
    // from its callback.
    removeDownload(d);
    if (!moved) {
        if (d->callback)
            d->callback->fileDownloadDidFail(
                d->request, fnd::Error{fnd::kUrlErrorDomain, fnd::URL_ERR_CANNOT_MOVE_FILE,
                                       "cannot move the download to " + d->filePath});
        return;
    }
    if (d->callback)
        d->callback->fileDidDownload(d->response.value_or(QZHttpResponse()), d->filePath);
}

void QZHttpManager::connectionDidFail(fnd::UrlConnection &connection, const fnd::Error &error)
{
    if (auto d = downloadOf(connection))
        failDownload(d, error);
}

// Common end for a failed write and for an error reported by the connection: file first, then the
// list, then the delegate, which therefore finds nothing left of this download.
void QZHttpManager::failDownload(const std::shared_ptr<DownloadHttpConnection> &download,
                                 const fnd::Error &error)
{
    // Only this download's own temporary file goes; there is none before
    // the first data.
    download->closeFile();
    if (!download->tempPath.empty())
        fnd::removeItem(download->tempPath);
    removeDownload(download);
    if (download->callback)
        download->callback->fileDownloadDidFail(download->request, error);
}
