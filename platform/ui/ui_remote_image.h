// Pictures fetched by URL, kept in a shared cache keyed by the URL's text.
// Loading runs on the foundation's URL connections; results come on the
// main run loop. A reply that is no picture fails; it never crashes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "fnd_url.h"
#include "ui_image.h"

namespace ui
{

inline constexpr const char *kImageErrorDomain = "UIImageErrorDomain";
// Error codes of kImageErrorDomain.
enum : int {
    IMAGE_ERR_BAD_DATA = 1,   // the reply is no picture
    IMAGE_ERR_HTTP_STATUS = 2 // the server answered with a status other than 2xx
};

class RemoteImageCache
{
  public:
    static RemoteImageCache &shared();
    ImagePtr imageForKey(const std::string &key) const;
    void setImage(const std::string &key, ImagePtr image);
    void removeAll() { images_.clear(); }

  private:
    std::map<std::string, ImagePtr> images_;
};

// One fetch; dropping the last reference cancels it.
class RemoteImageRequest
{
  public:
    using Completion = std::function<void(const ImagePtr &, const fnd::Error &)>;
    // Starts at once; completion gets the picture, or null and the error.
    static std::shared_ptr<RemoteImageRequest> start(const std::string &url, Completion completion);
    ~RemoteImageRequest();
    void cancel();

  private:
    class Receiver;
    RemoteImageRequest() = default;
    std::shared_ptr<fnd::UrlConnection> connection_;
    std::shared_ptr<Receiver> receiver_;
};

} // namespace ui
