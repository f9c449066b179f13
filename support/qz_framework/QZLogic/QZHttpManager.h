// The framework HTTP client: sends plain HTTP requests on the global queue
// and hands every reply and failure to a delegate (or a handler) on the
// main thread; drops a send that is already pending for the same receiver;
// downloads a body into a file through a temporary file of its own. Every
// public method is called on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd_url.h"
#include "fnd_value.h"

// A request with a token and user data that come back in the response, so
// one delegate can tell its replies apart.
class QZHttpRequest : public fnd::UrlRequest
{
  public:
    int32_t token = 0;
    fnd::Value userData;
    bool repeated = false;

    // GET of url, or url?query when the query is present and not empty.
    static QZHttpRequest requestWithURL(const std::string &url,
                                        const std::optional<std::string> &query);
    static QZHttpRequest requestWithURL(const std::string &url, const fnd::Dictionary &params);
    // POST whose body is the query's UTF-8 bytes when it is present and not empty.
    static QZHttpRequest postRequestWithURL(const std::string &url,
                                            const std::optional<std::string> &query);
    static QZHttpRequest postRequestWithURL(const std::string &url, const fnd::Dictionary &params);
    // POST streaming a local file, with Content-Length, time-out 24 s.
    static QZHttpRequest uploadRequestWithURL(const std::string &url,
                                              const std::string &fileLocalPath);

    // URL, method, header fields, body, token and user data.
    bool isEqual(const QZHttpRequest &other) const;
};

class QZHttpResponse
{
  public:
    int32_t statusCode = 0;
    fnd::Dictionary headers;
    std::string encoding;
    int32_t token = 0;
    fnd::Value userData;

    static QZHttpResponse fromResponse(const fnd::UrlResponse &response,
                                       const QZHttpRequest &request);
};

// Every method optional.
class QZHttpConnDelegate
{
  public:
    virtual ~QZHttpConnDelegate();
    virtual void httpResponseDidReceive(const QZHttpResponse &, const fnd::Data &) {}
    virtual void httpRequestDidFail(const QZHttpRequest &, const fnd::Error &) {}
    virtual void fileDidDownload(const QZHttpResponse &, const std::string &) {}
    virtual void fileDownloadDidFail(const QZHttpRequest &, const fnd::Error &) {}
};

// One pending send: the request and the delegate (none for handler sends).
struct RequestMessage {
    QZHttpRequest request;
    std::shared_ptr<QZHttpConnDelegate> callback;

    bool isEqual(const RequestMessage &other) const;
};

// One running download.
class DownloadHttpConnection
{
  public:
    QZHttpRequest request;
    std::string filePath;
    std::string tempPath; // created, unique, with the first data; empty before
    std::optional<QZHttpResponse> response;
    std::shared_ptr<QZHttpConnDelegate> callback;
    std::shared_ptr<fnd::UrlConnection> connection;
    FILE *fileHandle = nullptr;

    bool isEqual(const DownloadHttpConnection &other) const;
    void closeFile();
};

class QZHttpManager : public fnd::UrlConnectionDelegate,
                      public std::enable_shared_from_this<QZHttpManager>
{
  public:
    using Handler =
        std::function<void(const QZHttpResponse *, const fnd::Data &, const fnd::Error *)>;

    static std::shared_ptr<QZHttpManager> sharedManager();

    void sendHttpRequest(const QZHttpRequest &request,
                         const std::shared_ptr<QZHttpConnDelegate> &delegate);
    void sendHttpRequest(const QZHttpRequest &request, Handler handler);
    void requestDownload(const QZHttpRequest &request, const std::string &filePath,
                         const std::shared_ptr<QZHttpConnDelegate> &delegate);
    // True when a running download with an equal request was cancelled.
    bool cancelDownload(const QZHttpRequest &request);

    size_t pendingCount() const { return pending_.size(); }
    size_t downloadCount() const { return downloads_.size(); }

    // Platform connection events of the downloads.
    void connectionDidReceiveResponse(fnd::UrlConnection &, const fnd::UrlResponse &) override;
    void connectionDidReceiveData(fnd::UrlConnection &, const std::string &) override;
    void connectionDidFinishLoading(fnd::UrlConnection &) override;
    void connectionDidFail(fnd::UrlConnection &, const fnd::Error &) override;

  private:
    void send(RequestMessage message, Handler handler);
    void removePending(const RequestMessage &message);
    std::shared_ptr<DownloadHttpConnection> downloadOf(const fnd::UrlConnection &connection);
    void failDownload(const std::shared_ptr<DownloadHttpConnection> &download,
                      const fnd::Error &error);
    void removeDownload(const std::shared_ptr<DownloadHttpConnection> &download);

    std::vector<RequestMessage> pending_;
    std::vector<std::shared_ptr<DownloadHttpConnection>> downloads_;
};
