/*
 * Runs HTTP transfers on libcurl. urlTransfer drives one easy handle through a multi handle on the
 * calling thread, while the curl callbacks collect headers in a Transfer and hand the response,
 * then the body, to the caller's sink. Each round of its loop looks for cancellation and silence,
 * and curl's result is mapped to an error code at the end. urlSendSynchronous gathers the events
 * into one response and body. UrlConnection runs the same transfer on the global queue and posts
 * its events to the main thread through deliver.
 */
#include "fnd_url.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstdio>
#include <mutex>

#include "fnd_clock.h"
#include "fnd_dispatch.h"

namespace fnd
{

// How often a running transfer looks at its cancel flag and time-out.
static constexpr int kPollMs = 20;

static bool same_name(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

void UrlRequest::setHeader(const std::string &name, const std::string &value)
{
    for (auto &h : headers)
        if (same_name(h.first, name)) {
            h.second = value;
            return;
        }
    headers.emplace_back(name, value);
}

std::string UrlRequest::header(const std::string &name) const
{
    for (const auto &h : headers)
        if (same_name(h.first, name))
            return h.second;
    return "";
}

// Headers are looked up by name, so their order makes no difference while names are unique, as
// setHeader keeps them. timeout, ignoreCache and followRedirects are not compared.
bool UrlRequest::operator==(const UrlRequest &other) const
{
    if (url != other.url || method != other.method || body != other.body ||
        bodyFile != other.bodyFile || headers.size() != other.headers.size())
        return false;
    for (const auto &h : headers)
        if (other.header(h.first) != h.second)
            return false;
    return true;
}

std::string UrlResponse::header(const std::string &name) const
{
    for (const auto &h : headers)
        if (same_name(h.first, name))
            return h.second;
    return "";
}

UrlConnectionDelegate::~UrlConnectionDelegate() = default;

namespace
{

// State shared by the curl callbacks of one transfer. pending fills up line by line until
// send_response hands it over; sink and upload are borrowed, from the caller and from Handles.
struct Transfer {
    CURL *easy = nullptr;
    const UrlTransferSink *sink = nullptr;
    UrlResponse pending;
    bool response_sent = false;
    bool stopped_by_sink = false;
    int64_t last_activity_ms = 0;
    curl_off_t last_up = 0;
    FILE *upload = nullptr;
};

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// For text/html; Charset="UTF-8"; a=b the lowered text after charset= is cut at the semicolon and
// loses its quotes, giving utf-8. Without a semicolon find answers npos and substr keeps the rest.
std::string charset_of(const std::string &content_type)
{
    std::string lower;
    for (char c : content_type)
        lower.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
    size_t at = lower.find("charset=");
    if (at == std::string::npos)
        return "";
    std::string cs = lower.substr(at + 8);
    cs = cs.substr(0, cs.find(';'));
    cs = trim(cs);
    if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"')
        cs = cs.substr(1, cs.size() - 2);
    return cs;
}

// Called by on_write when body bytes come, and by urlTransfer at the end for replies without a
// body. By then on_header has dropped the headers of earlier redirects. The flag is set before the
// sink runs, so the response goes out at most once.
bool send_response(Transfer *t)
{
    if (t->response_sent)
        return true;
    t->response_sent = true;
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    t->pending.statusCode = static_cast<int>(code);
    char *url = nullptr;
    if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        t->pending.url = url;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        t->pending.expectedContentLength = length;
    t->pending.textEncodingName = charset_of(t->pending.header("Content-Type"));
    if (t->sink->onResponse && !t->sink->onResponse(t->pending)) {
        t->stopped_by_sink = true;
        return false;
    }
    return true;
}

size_t on_header(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    size_t len = size * count;
    t->last_activity_ms = clockNowMs();
    std::string line(data, len);
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response (after a redirect or an interim 100): start over.
        t->pending.headers.clear();
        return len;
    }
    // Only the first colon splits: X-Time: 10:30 gives the name X-Time and the value 10:30. A line
    // without a colon, such as the blank one that ends the headers, adds nothing.
    size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0)
        t->pending.headers[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
    return len;
}

// An answer other than len makes curl end the transfer with a write error; stopped_by_sink lets
// urlTransfer tell that apart and report a cancellation.
size_t on_write(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    size_t len = size * count;
    t->last_activity_ms = clockNowMs();
    if (!send_response(t))
        return 0;
    if (t->sink->onData && !t->sink->onData(data, len)) {
        t->stopped_by_sink = true;
        return 0;
    }
    return len;
}

size_t on_read(char *buffer, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    size_t n = fread(buffer, 1, size * count, t->upload);
    return ferror(t->upload) ? CURL_READFUNC_ABORT : n;
}

// curl calls this even while nothing moves, so only a changed upload count renews the activity
// time; renewing it on every call would keep the silence limit from being reached.
int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow)
{
    auto *t = static_cast<Transfer *>(user);
    if (ulnow != t->last_up) {
        t->last_up = ulnow;
        t->last_activity_ms = clockNowMs();
    }
    return 0;
}

int error_code_of(CURLcode rc)
{
    switch (rc) {
    case CURLE_URL_MALFORMAT:
        return URL_ERR_BAD_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return URL_ERR_UNSUPPORTED_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return URL_ERR_CANNOT_FIND_HOST;
    case CURLE_COULDNT_CONNECT:
        return URL_ERR_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return URL_ERR_TIMED_OUT;
    case CURLE_TOO_MANY_REDIRECTS:
        return URL_ERR_TOO_MANY_REDIRECTS;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return URL_ERR_CONNECTION_LOST;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return URL_ERR_BAD_SERVER_RESPONSE;
    case CURLE_READ_ERROR:
        return URL_ERR_CANNOT_READ_FILE;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return URL_ERR_SECURE_CONNECTION;
    default:
        return URL_ERR_UNKNOWN;
    }
}

void set_error(Error *error, int code, const std::string &text)
{
    if (error)
        *error = Error{kUrlErrorDomain, code, text};
}

// Owns the curl handles, the header list and the upload file, so that early returns of urlTransfer
// free them. The easy handle leaves the multi handle before either is cleaned up; the list and the
// file go last, because the easy handle refers to them.
struct Handles {
    CURL *easy = curl_easy_init();
    CURLM *multi = curl_multi_init();
    curl_slist *headers = nullptr;
    FILE *upload = nullptr;
    ~Handles()
    {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
        if (upload)
            fclose(upload);
    }
};

// A body file wins over body. curl's POST mode serves to send either, and CURLOPT_CUSTOMREQUEST
// then replaces just the method word: PUT with the body abc sets up a POST of 3 bytes that goes
// out as PUT.
bool set_method_and_body(const UrlRequest &request, Handles *h, Transfer *t, Error *error)
{
    CURL *e = h->easy;
    if (!request.bodyFile.empty()) {
        h->upload = fopen(request.bodyFile.c_str(), "rb");
        if (!h->upload) {
            set_error(error, URL_ERR_CANNOT_READ_FILE, "cannot open " + request.bodyFile);
            return false;
        }
        fseeko(h->upload, 0, SEEK_END);
        curl_off_t size = ftello(h->upload);
        fseeko(h->upload, 0, SEEK_SET);
        t->upload = h->upload;
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(e, CURLOPT_READDATA, t);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
    } else if (request.method == "POST" || !request.body.empty()) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        // curl does not copy this buffer, so request.body must stay unchanged until the transfer
        // ends. The size set above lets the body hold zero bytes.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD")
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    return true;
}

} // namespace

void urlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The multi interface lets the loop regain control between steps to look at cancel and the clock.
// The sink may already have received the response and part of the body when this answers false.
bool urlTransfer(const UrlRequest &request, const UrlTransferSink &sink,
                 const std::atomic<bool> *cancel, Error *error)
{
    urlGlobalInit();

    // Made before the handles, so that it outlives them: taking the easy
    // handle off the multi handle reports progress to it one last time.
    Transfer t;
    Handles h;
    if (!h.easy || !h.multi) {
        set_error(error, URL_ERR_UNKNOWN, "cannot create a transfer");
        return false;
    }
    t.easy = h.easy;
    t.sink = &sink;
    char errbuf[CURL_ERROR_SIZE] = "";
    CURL *e = h.easy;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    for (const auto &[name, value] : request.headers)
        h.headers = curl_slist_append(h.headers, (name + ": " + value).c_str());
    // No "Expect: 100-continue" round trip before a body.
    h.headers = curl_slist_append(h.headers, "Expect:");
    if (request.ignoreCache)
        h.headers = curl_slist_append(h.headers, "Cache-Control: no-cache");
    // curl keeps the pointer to the list, so it is freed only in ~Handles, after the easy handle.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);
    if (!set_method_and_body(request, &h, &t, error))
        return false;

    // A time-out of 2.5 gives 2500 ms; zero or a negative one falls back to 60 s.
    int64_t timeout_ms = static_cast<int64_t>((request.timeout > 0 ? request.timeout : 60) * 1000);
    t.last_activity_ms = clockNowMs();
    curl_multi_add_handle(h.multi, e);
    int running = 1;
    while (running) {
        if (curl_multi_perform(h.multi, &running) != CURLM_OK) {
            set_error(error, URL_ERR_UNKNOWN, "transfer failed");
            return false;
        }
        // Comes before curl's result is read: a stop by the sink also ends the transfer inside
        // curl, and would otherwise be reported as a write error, which error_code_of maps to
        // URL_ERR_UNKNOWN.
        if (t.stopped_by_sink || (cancel && cancel->load())) {
            set_error(error, URL_ERR_CANCELLED, "cancelled");
            return false;
        }
        if (!running)
            break;
        if (clockNowMs() - t.last_activity_ms > timeout_ms) {
            set_error(error, URL_ERR_TIMED_OUT, "the request timed out");
            return false;
        }
        // Returns early when a socket is ready. The wait is in real time, so a jump of the clock
        // behind clockNowMs is noticed after about 20 ms at most.
        curl_multi_poll(h.multi, nullptr, 0, kPollMs, nullptr);
    }
    CURLcode rc = CURLE_OK;
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(h.multi, &left))
        if (msg->msg == CURLMSG_DONE)
            rc = msg->data.result;
    if (rc != CURLE_OK) {
        set_error(error, error_code_of(rc), errbuf[0] ? errbuf : curl_easy_strerror(rc));
        return false;
    }
    // A reply without a body has not been handed over yet.
    if (!send_response(&t)) {
        set_error(error, URL_ERR_CANCELLED, "cancelled");
        return false;
    }
    return true;
}

// response and body must not be null. *body is set on success only, while *response may already be
// filled when the transfer fails partway through the body.
bool urlSendSynchronous(const UrlRequest &request, UrlResponse *response, std::string *body,
                        Error *error)
{
    std::string data;
    UrlTransferSink sink;
    sink.onResponse = [response](const UrlResponse &r) {
        *response = r;
        return true;
    };
    sink.onData = [&data](const char *p, size_t n) {
        data.append(p, n);
        return true;
    };
    if (!urlTransfer(request, sink, nullptr, error))
        return false;
    *body = std::move(data);
    return true;
}

// The constructor is private, so std::make_shared cannot reach it. start and deliver call
// shared_from_this, which needs a shared_ptr owner.
std::shared_ptr<UrlConnection>
UrlConnection::create(UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate)
{
    return std::shared_ptr<UrlConnection>(
        new UrlConnection(std::move(request), std::move(delegate)));
}

UrlConnection::UrlConnection(UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate)
    : request_(std::move(request)), delegate_(std::move(delegate))
{
}

UrlConnection::~UrlConnection() = default;

// The cancel flag is read when the event runs, not when it is posted, so a cancel also silences
// events already queued. The captured self keeps the connection alive until then.
void UrlConnection::deliver(std::function<void(UrlConnectionDelegate &, UrlConnection &)> event,
                            bool last)
{
    dispatchMainAsync([self = shared_from_this(), event = std::move(event), last] {
        if (self->cancelled_.load() || !self->delegate_)
            return;
        // The local reference keeps the delegate alive through its own callback, which may call
        // cancel, and on the last event it outlives the reset just below.
        std::shared_ptr<UrlConnectionDelegate> delegate = self->delegate_;
        if (last)
            self->delegate_.reset();
        event(*delegate, *self);
    });
}

void UrlConnection::start()
{
    if (started_)
        return;
    started_ = true;
    dispatchGlobalAsync([self = shared_from_this()] {
        UrlTransferSink sink;
        sink.onResponse = [&self](const UrlResponse &r) {
            self->deliver([r](UrlConnectionDelegate &d,
                              UrlConnection &c) { d.connectionDidReceiveResponse(c, r); },
                          false);
            return !self->cancelled_.load();
        };
        // The bytes are copied because curl's buffer is valid only during the callback. Answering
        // false after a cancel stops the transfer; the failure it then reports is dropped by
        // deliver.
        sink.onData = [&self](const char *p, size_t n) {
            self->deliver(
                [data = std::string(p, n)](UrlConnectionDelegate &d, UrlConnection &c) {
                    d.connectionDidReceiveData(c, data);
                },
                false);
            return !self->cancelled_.load();
        };
        Error error;
        if (urlTransfer(self->request_, sink, &self->cancelled_, &error))
            self->deliver(
                [](UrlConnectionDelegate &d, UrlConnection &c) { d.connectionDidFinishLoading(c); },
                true);
        else
            self->deliver([error](UrlConnectionDelegate &d,
                                  UrlConnection &c) { d.connectionDidFail(c, error); },
                          true);
    });
}

// Must run on the main thread, as it touches delegate_. The worker sees the flag at its next sink
// callback or round of the loop, so the transfer may go on briefly after this returns.
void UrlConnection::cancel()
{
    cancelled_.store(true);
    delegate_.reset();
}

} // namespace fnd
