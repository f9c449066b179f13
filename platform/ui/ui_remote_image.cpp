/*
 * Fetches a picture over a URL connection, decodes it and caches it under the URL's text. A
 * request owns the connection and a Receiver, which gathers the reply and calls the completion at
 * most once. start does not look in the cache, so a caller that wants a cached picture asks
 * imageForKey first.
 */
#include "ui_remote_image.h"

namespace ui
{

RemoteImageCache &RemoteImageCache::shared()
{
    static RemoteImageCache cache;
    return cache;
}

ImagePtr RemoteImageCache::imageForKey(const std::string &key) const
{
    auto it = images_.find(key);
    return it == images_.end() ? nullptr : it->second;
}

void RemoteImageCache::setImage(const std::string &key, ImagePtr image)
{
    // Null removes the entry, so the map holds no null pictures and a null from imageForKey means
    // the key is absent.
    if (image)
        images_[key] = std::move(image);
    else
        images_.erase(key);
}

class RemoteImageRequest::Receiver : public fnd::UrlConnectionDelegate
{
  public:
    Receiver(std::string url, Completion completion)
        : url_(std::move(url)), completion_(std::move(completion))
    {
    }
    void connectionDidReceiveResponse(fnd::UrlConnection &, const fnd::UrlResponse &r) override
    {
        status_ = r.statusCode;
    }
    void connectionDidReceiveData(fnd::UrlConnection &, const std::string &data) override
    {
        body_ += data;
    }
    void connectionDidFinishLoading(fnd::UrlConnection &) override
    {
        // Tested before decoding, so a picture sent along with an error status is neither shown
        // nor cached. Without a response the status is still 0 and fails too.
        if (status_ < 200 || status_ > 299) {
            finish(nullptr, {kImageErrorDomain, IMAGE_ERR_HTTP_STATUS,
                             "HTTP status " + std::to_string(status_)});
            return;
        }
        ImagePtr image = Image::fromData(body_);
        if (!image) {
            finish(nullptr, {kImageErrorDomain, IMAGE_ERR_BAD_DATA, "not a picture"});
            return;
        }
        // Cached before the completion runs, which can therefore already find it there.
        RemoteImageCache::shared().setImage(url_, image);
        finish(image, {});
    }
    void connectionDidFail(fnd::UrlConnection &, const fnd::Error &error) override
    {
        finish(nullptr, error);
    }
    void drop() { completion_ = nullptr; }

  private:
    void finish(const ImagePtr &image, const fnd::Error &error)
    {
        // Moved to a local first: the callback stays alive while it runs, even if it cancels or
        // drops the request, and a later finish finds nothing to call.
        Completion completion = std::move(completion_);
        completion_ = nullptr;
        body_.clear();
        if (completion)
            completion(image, error);
    }

    std::string url_;
    Completion completion_;
    int status_ = 0;
    std::string body_;
};

std::shared_ptr<RemoteImageRequest> RemoteImageRequest::start(const std::string &url,
                                                              Completion completion)
{
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<RemoteImageRequest> request(new RemoteImageRequest());
    request->receiver_ = std::make_shared<Receiver>(url, std::move(completion));
    request->connection_ = fnd::UrlConnection::create(fnd::UrlRequest(url), request->receiver_);
    request->connection_->start();
    return request;
}

RemoteImageRequest::~RemoteImageRequest()
{
    cancel();
}

void RemoteImageRequest::cancel()
{
    // The completion is dropped before the connection is cancelled, so nothing the connection
    // still reports can reach the caller. Repeating the call is harmless to the completion, which
    // is already empty.
    if (receiver_)
        receiver_->drop();
    if (connection_)
        connection_->cancel();
}

} // namespace ui
