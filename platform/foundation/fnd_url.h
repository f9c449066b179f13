// URL loading on libcurl: requests and responses, a synchronous exchange
// for worker threads, and connections that run on the global queue and
// report to a delegate on the main run loop. Only http and https are
// spoken; redirects are followed. A request's time-out is the longest
// silence allowed (no connection, no bytes), measured on fnd_clock, so that
// tests drive it with the virtual clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fnd_value.h"

namespace fnd
{

inline constexpr const char *kUrlErrorDomain = "URLErrorDomain";
// Error codes of kUrlErrorDomain.
enum : int {
    URL_ERR_UNKNOWN = -1,
    URL_ERR_CANCELLED = -999,
    URL_ERR_BAD_URL = -1000,
    URL_ERR_TIMED_OUT = -1001,
    URL_ERR_UNSUPPORTED_URL = -1002,
    URL_ERR_CANNOT_FIND_HOST = -1003,
    URL_ERR_CANNOT_CONNECT = -1004,
    URL_ERR_CONNECTION_LOST = -1005,
    URL_ERR_TOO_MANY_REDIRECTS = -1007,
    URL_ERR_NOT_CONNECTED = -1009,
    URL_ERR_BAD_SERVER_RESPONSE = -1011,
    URL_ERR_CANNOT_READ_FILE = -1014,
    URL_ERR_SECURE_CONNECTION = -1200,
    URL_ERR_CANNOT_WRITE_FILE = -3003,
    URL_ERR_CANNOT_MOVE_FILE = -3005,
};

struct UrlRequest {
    UrlRequest() = default;
    explicit UrlRequest(std::string u) : url(std::move(u)) {}

    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body is streamed from this file instead.
    std::string bodyFile;
    double timeout = 60;
    bool ignoreCache = false;
    // Off: a redirect is answered as the response it is, and nothing is
    // sent to the address it names.
    bool followRedirects = true;

    // Replaces a header of that name (compared without case) or adds it.
    void setHeader(const std::string &name, const std::string &value);
    std::string header(const std::string &name) const;
    bool operator==(const UrlRequest &other) const;
};

struct UrlResponse {
    int statusCode = 0;
    // Header names as the server sent them; the last of repeated fields.
    std::map<std::string, std::string> headers;
    // The charset of the Content-Type field, lower case; empty when none.
    std::string textEncodingName;
    // The URL after redirects.
    std::string url;
    int64_t expectedContentLength = -1;

    std::string header(const std::string &name) const; // name compared without case
};

// Receives a transfer's events on the thread that runs it. Returning false
// from a callback stops the transfer (as a cancellation).
struct UrlTransferSink {
    std::function<bool(const UrlResponse &)> onResponse;
    std::function<bool(const char *, size_t)> onData;
};

// Sets up the transfer library and its TLS library once. A transfer does
// it by itself; a caller that hands transfers to worker threads calls it
// first on its own thread, so that a process ending while a worker still
// starts never races the TLS library's set-up against its exit handlers.
void urlGlobalInit();

// Runs a transfer on the calling thread until it ends; cancel (may be null)
// is polled. onResponse comes once, before any data. Answers true, or false
// with *error filled in kUrlErrorDomain.
bool urlTransfer(const UrlRequest &request, const UrlTransferSink &sink,
                 const std::atomic<bool> *cancel, Error *error);
// The whole exchange: response and body.
bool urlSendSynchronous(const UrlRequest &request, UrlResponse *response, std::string *body,
                        Error *error);

class UrlConnection;

// Every method optional; called on the main run loop.
class UrlConnectionDelegate
{
  public:
    virtual ~UrlConnectionDelegate();
    virtual void connectionDidReceiveResponse(UrlConnection &, const UrlResponse &) {}
    virtual void connectionDidReceiveData(UrlConnection &, const std::string &) {}
    virtual void connectionDidFinishLoading(UrlConnection &) {}
    virtual void connectionDidFail(UrlConnection &, const Error &) {}
};

// An asynchronous transfer. The delegate is held until the connection
// finishes, fails or is cancelled; after cancel() nothing more is delivered.
class UrlConnection : public std::enable_shared_from_this<UrlConnection>
{
  public:
    static std::shared_ptr<UrlConnection> create(UrlRequest request,
                                                 std::shared_ptr<UrlConnectionDelegate> delegate);
    ~UrlConnection();
    void start();
    void cancel();
    const UrlRequest &request() const { return request_; }

  private:
    UrlConnection(UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate);
    void deliver(std::function<void(UrlConnectionDelegate &, UrlConnection &)> event, bool last);

    UrlRequest request_;
    std::shared_ptr<UrlConnectionDelegate> delegate_; // main thread only
    std::atomic<bool> cancelled_{false};
    bool started_ = false;
};

} // namespace fnd
