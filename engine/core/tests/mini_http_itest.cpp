// The mini HTTP client against nginx and the scripted server: replies and
// POST echoes compared with curl's, the event sequence (head first, exactly
// one finished event, last, after every caller buffer and body piece came
// back), error statuses, connect time-outs and retries on the engine clock,
// closes in mid-transfer, start failures and the id wrap; GET and POST over
// TLS to a server whose certificate is checked.
#include <unistd.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <set>

#include "host_routes.h"
#include "http_pipe_fixture_helper.h"
#include "mini_http.h"
#include "nginx_server.h"
#include "ov_errors.h"
#include "ov_tls.h"
#include "scripted_http_server.h"
#include "temp_dir.h"
#include "test_ca.h"
#include "test_process.h"
#include "wait_until.h"

namespace
{

// What the caller's side saw of one transfer. The callback runs on the
// engine thread; the test reads under the lock.
struct Recorder {
    std::mutex lock;
    std::vector<std::string> log; // event kinds in order
    std::string body;             // data events' bytes in order
    MINI_HTTP_HEADER head{};
    std::string post;        // the POST body handed out
    size_t post_at = 0;      // next byte to hand out as a piece
    uint32_t piece_size = 0; // 0: the body was given whole
    uint64_t post_reported = 0;
    uint32_t buffer_size = 0xFFFFFFFF; // most a buffer given on demand may hold
    std::vector<char> advance;         // the buffer given in advance, when any
    char *first_data = nullptr;        // buffer of the first data event with bytes
    std::set<const void *> out;        // caller memory the client holds
    int finished = 0;
    int32_t result = 12345;
};

int32_t on_event(const MINI_HTTP_EVENT *e)
{
    Recorder *r = reinterpret_cast<Recorder *>(e->user_data);
    std::lock_guard<std::mutex> guard(r->lock);
    switch (e->type) {
    case MINI_HTTP_HEAD:
        r->head = *e->head;
        r->log.push_back("head");
        break;
    case MINI_HTTP_SUPPLY_BODY: {
        size_t n = std::min<size_t>(r->piece_size, r->post.size() - r->post_at);
        *e->body_slot = r->post.data() + r->post_at;
        *e->body_length_slot = static_cast<uint32_t>(n);
        r->out.insert(r->post.data() + r->post_at);
        r->post_at += n;
        r->log.push_back("piece?");
        break;
    }
    case MINI_HTTP_BODY_SENT:
        r->post_reported += e->bytes_sent;
        EXPECT_EQ(r->out.erase(e->piece), 1u) << "a piece the client did not hold";
        r->log.push_back("sent");
        break;
    case MINI_HTTP_SUPPLY_BUFFER: {
        uint32_t n = std::min(*e->buffer_length_slot, r->buffer_size);
        char *buffer = new char[n];
        *e->buffer_slot = buffer;
        *e->buffer_length_slot = n;
        r->out.insert(buffer);
        r->log.push_back("buffer?");
        break;
    }
    case MINI_HTTP_DATA:
        EXPECT_EQ(r->out.erase(e->buffer), 1u) << "a buffer the client did not hold";
        r->body.append(e->buffer, e->data_length);
        if (e->data_length != 0 && !r->first_data)
            r->first_data = e->buffer;
        if (r->advance.empty() || e->buffer != r->advance.data())
            delete[] e->buffer;
        r->log.push_back(e->data_length ? "data" : "empty");
        break;
    case MINI_HTTP_FINISHED:
        ++r->finished;
        r->result = e->result;
        r->log.push_back("finished");
        break;
    default:
        ADD_FAILURE() << "event type " << e->type;
    }
    return 0;
}

class MiniHttpTest : public HttpPipeTest
{
  protected:
    void SetUp() override
    {
        HttpPipeTest::SetUp();
        on_engine([] { ASSERT_EQ(init_mini_http(), 0); });
    }
    void TearDown() override
    {
        on_engine([] { uninit_mini_http(); });
        HttpPipeTest::TearDown();
    }

    MINI_HTTP_REQUEST request_for(const std::string &url, Recorder *r)
    {
        urls.push_back(url);
        MINI_HTTP_REQUEST q = {};
        q.url = urls.back().c_str();
        q.url_length = static_cast<uint32_t>(urls.back().size());
        q.callback = on_event;
        q.user_data = reinterpret_cast<uintptr_t>(r);
        q.resume_flag = -1;
        if (!r->advance.empty()) {
            q.recv_buffer = r->advance.data();
            q.recv_buffer_length = static_cast<uint32_t>(r->advance.size());
            r->out.insert(r->advance.data());
        }
        if (!r->post.empty()) {
            q.post_length = r->post.size();
            if (r->piece_size == 0) {
                q.body = r->post.data();
                q.body_length = static_cast<uint32_t>(r->post.size());
                r->out.insert(r->post.data());
            }
        }
        return q;
    }

    int start(const MINI_HTTP_REQUEST &q, uint32_t *id)
    {
        int ret = -1;
        on_engine([&] { ret = q.post_length ? ov_http_post(&q, id) : ov_http_get(&q, id); });
        return ret;
    }

    // Waits (bounded) for the finished event, moving the engine clock on by
    // step_ms each round so that the 20 ms scheduler runs.
    bool wait_finished(Recorder *r, uint32_t step_ms = 20, int rounds = 3000)
    {
        for (int i = 0; i < rounds; ++i) {
            {
                std::lock_guard<std::mutex> guard(r->lock);
                if (r->finished)
                    break;
            }
            advance_ms(step_ms);
        }
        advance_ms(20); // the scheduler reaps what just finished
        std::lock_guard<std::mutex> guard(r->lock);
        return r->finished != 0;
    }

    // The sequence rules every transfer keeps.
    void expect_well_formed(Recorder *r)
    {
        std::lock_guard<std::mutex> guard(r->lock);
        EXPECT_EQ(r->finished, 1);
        ASSERT_FALSE(r->log.empty());
        EXPECT_EQ(r->log.back(), "finished");
        EXPECT_TRUE(r->out.empty()) << r->out.size() << " pieces of caller memory kept";
    }

    std::list<std::string> urls; // the requests point into them
};

std::string text_file(size_t size)
{
    std::string out;
    while (out.size() < size)
        out += "line " + std::to_string(out.size()) + " of a compressible text\n";
    out.resize(size);
    return out;
}

TEST_F(MiniHttpTest, GetsMatchCurlOnNginxAndTheScriptedServer)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    ASSERT_TRUE(write_whole_file(nginx.root() + "/big.bin", ScriptedHttpServer::pattern(200000)));
    ScriptedHttpServer scripted;
    ASSERT_TRUE(scripted.start());
    const std::string cases[] = {
        nginx.url("/big.bin"),
        scripted.url("/data/a.bin?size=70000&chunked=1000"),
        scripted.url("/data/b.bin?size=5000&nolength=1"),
        scripted.url("/redirect/2/c.bin?size=33333"),
    };
    for (const std::string &url : cases) {
        SCOPED_TRACE(url);
        bool ok = false;
        std::string want = test_curl({"-L", url}, &ok);
        ASSERT_TRUE(ok);
        Recorder r;
        uint32_t id = 0;
        ASSERT_EQ(start(request_for(url, &r), &id), 0);
        ASSERT_TRUE(wait_finished(&r));
        expect_well_formed(&r);
        std::lock_guard<std::mutex> guard(r.lock);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.log.front(), "head");
        EXPECT_EQ(r.head.status_code, 200u);
        EXPECT_TRUE(same_bytes(r.body, want));
    }
}

TEST_F(MiniHttpTest, BufferGivenInAdvanceTakesTheFirstDataOrComesBackEmpty)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    ASSERT_TRUE(write_whole_file(nginx.root() + "/small.bin", ScriptedHttpServer::pattern(3000)));

    Recorder r;
    r.advance.resize(8192);
    uint32_t id = 0;
    ASSERT_EQ(start(request_for(nginx.url("/small.bin"), &r), &id), 0);
    ASSERT_TRUE(wait_finished(&r));
    expect_well_formed(&r);
    {
        std::lock_guard<std::mutex> guard(r.lock);
        EXPECT_EQ(r.first_data, r.advance.data());
        EXPECT_EQ(r.log, (std::vector<std::string>{"head", "data", "finished"}));
        EXPECT_TRUE(same_bytes(r.body, ScriptedHttpServer::pattern(3000)));
        EXPECT_EQ(r.head.length, 3000u);
    }

    // An error status: the head still comes first, the buffer back empty.
    Recorder missing;
    missing.advance.resize(8192);
    ASSERT_EQ(start(request_for(nginx.url("/missing.bin"), &missing), &id), 0);
    ASSERT_TRUE(wait_finished(&missing));
    expect_well_formed(&missing);
    std::lock_guard<std::mutex> guard(missing.lock);
    EXPECT_EQ(missing.log, (std::vector<std::string>{"head", "empty", "finished"}));
    EXPECT_EQ(missing.head.status_code, 404u);
    EXPECT_EQ(missing.result, 404);
}

// The pipe fills whole 16 KiB units: a shorter buffer would lose bytes.
TEST_F(MiniHttpTest, BuffersShorterThanAskedNeverLoseBytes)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    std::string content = ScriptedHttpServer::pattern(200000);
    ASSERT_TRUE(write_whole_file(nginx.root() + "/big.bin", content));

    // Given in advance: it waits and comes back empty; buffers on demand take all.
    Recorder r;
    r.advance.resize(8192);
    uint32_t id = 0;
    ASSERT_EQ(start(request_for(nginx.url("/big.bin"), &r), &id), 0);
    ASSERT_TRUE(wait_finished(&r));
    expect_well_formed(&r);
    {
        std::lock_guard<std::mutex> guard(r.lock);
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(same_bytes(r.body, content));
        EXPECT_EQ(r.log[r.log.size() - 2], "empty");
    }

    // Given on demand: the transfer ends with an error instead.
    Recorder short_buffers;
    short_buffers.buffer_size = 1000;
    ASSERT_EQ(start(request_for(nginx.url("/big.bin"), &short_buffers), &id), 0);
    ASSERT_TRUE(wait_finished(&short_buffers));
    expect_well_formed(&short_buffers);
    std::lock_guard<std::mutex> guard(short_buffers.lock);
    EXPECT_EQ(short_buffers.result, OV_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(short_buffers.body.empty());
}

TEST_F(MiniHttpTest, PostsWholeAndInPiecesEchoLikeCurl)
{
    ScriptedHttpServer scripted;
    ASSERT_TRUE(scripted.start());
    TempDir dir;
    std::string body = ScriptedHttpServer::pattern(50000);
    std::string file = dir.write("body.bin", body);
    struct CASE {
        std::string path;
        uint32_t piece_size;
        size_t pieces_asked;
    } cases[] = {
        {"/echo", 0, 0},
        {"/echo", 7000, 8},
        {"/echo?chunked=999", 16384, 4},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.path + " pieces of " + std::to_string(c.piece_size));
        bool ok = false;
        std::string want = test_curl({"--data-binary", "@" + file, scripted.url(c.path)}, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(want, body);
        Recorder r;
        r.post = body;
        r.piece_size = c.piece_size;
        uint32_t id = 0;
        ASSERT_EQ(start(request_for(scripted.url(c.path), &r), &id), 0);
        ASSERT_TRUE(wait_finished(&r));
        expect_well_formed(&r);
        std::lock_guard<std::mutex> guard(r.lock);
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(same_bytes(r.body, want));
        EXPECT_EQ(r.post_reported, body.size());
        EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "piece?"),
                  static_cast<long>(c.pieces_asked));
    }
}

TEST_F(MiniHttpTest, PostToAStaticFileOfNginxIsRefusedWithItsStatus)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    ASSERT_TRUE(write_whole_file(nginx.root() + "/static.bin", "x"));
    Recorder r;
    r.post = "a=1&b=2";
    uint32_t id = 0;
    ASSERT_EQ(start(request_for(nginx.url("/static.bin"), &r), &id), 0);
    ASSERT_TRUE(wait_finished(&r));
    expect_well_formed(&r);
    std::lock_guard<std::mutex> guard(r.lock);
    EXPECT_EQ(r.head.status_code, 405u);
    EXPECT_EQ(r.result, 405);
    EXPECT_EQ(r.post_reported, r.post.size());
}

TEST_F(MiniHttpTest, AcceptGzipHandsOverTheCompressedBodyLikeCurl)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start("gzip on; gzip_min_length 1; gzip_types *;"));
    ASSERT_TRUE(write_whole_file(nginx.root() + "/page.txt", text_file(60000)));
    bool ok = false;
    std::string want =
        test_curl({"-H", "Accept-Encoding: gzip,deflate", nginx.url("/page.txt")}, &ok);
    ASSERT_TRUE(ok);
    Recorder r;
    MINI_HTTP_REQUEST q = request_for(nginx.url("/page.txt"), &r);
    q.accept_gzip = 1;
    uint32_t id = 0;
    ASSERT_EQ(start(q, &id), 0);
    ASSERT_TRUE(wait_finished(&r));
    expect_well_formed(&r);
    std::lock_guard<std::mutex> guard(r.lock);
    EXPECT_EQ(r.result, 0);
    EXPECT_STREQ(r.head.content_encoding, "gzip");
    EXPECT_LT(want.size(), 60000u);
    EXPECT_TRUE(same_bytes(r.body, want));
}

TEST_F(MiniHttpTest, ServerThatRefusesEndsByTimeOutOrWhenTheRetriesRunOut)
{
    std::string url = "http://127.0.0.1:" + std::to_string(test_free_port()) + "/x";
    // A short time-out ends the transfer while it still retries: no error.
    Recorder quick;
    MINI_HTTP_REQUEST q = request_for(url, &quick);
    q.timeout_s = 1;
    uint32_t id = 0;
    ASSERT_EQ(start(q, &id), 0);
    advance_ms(900);
    {
        std::lock_guard<std::mutex> guard(quick.lock);
        EXPECT_EQ(quick.finished, 0);
    }
    ASSERT_TRUE(wait_finished(&quick, 100, 20));
    expect_well_formed(&quick);
    EXPECT_EQ(quick.result, -1);

    // The default 180 s outlasts the 30 retries 300 ms apart: the connect
    // error ends it.
    Recorder patient;
    ASSERT_EQ(start(request_for(url, &patient), &id), 0);
    ASSERT_TRUE(wait_finished(&patient, 300, 200));
    expect_well_formed(&patient);
    EXPECT_NE(patient.result, -1);
    EXPECT_NE(patient.result, 0);
}

TEST_F(MiniHttpTest, CloseInMidTransferReturnsEveryBufferBeforeTheEnd)
{
    ScriptedHttpServer scripted;
    ASSERT_TRUE(scripted.start());
    Recorder r;
    uint32_t id = 0;
    ASSERT_EQ(start(request_for(scripted.url("/data/slow.bin?size=2000000&slow=1"), &r), &id), 0);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> guard(r.lock);
        return !r.body.empty();
    }));
    int closed = -1;
    on_engine([&] { closed = ov_http_close(id); });
    EXPECT_EQ(closed, 0);
    ASSERT_TRUE(wait_finished(&r));
    expect_well_formed(&r);
    EXPECT_EQ(r.result, -1);
    on_engine([&] { closed = ov_http_close(id); });
    EXPECT_EQ(closed, -1);
}

TEST_F(MiniHttpTest, StartFailuresTakeNoIdAndIdsWrapToOne)
{
    Recorder r;
    uint32_t id = 0;
    EXPECT_EQ(start(request_for("ftp://127.0.0.1/x", &r), &id), 9223);
    MINI_HTTP_REQUEST no_callback = request_for("http://127.0.0.1/x", &r);
    no_callback.callback = nullptr;
    EXPECT_NE(start(no_callback, &id), 0);
    EXPECT_TRUE(r.log.empty());

    std::string url = "http://127.0.0.1:" + std::to_string(test_free_port()) + "/x";
    on_engine([] { mini_http_set_last_id(0xFFFFFFFD); });
    EXPECT_EQ(start(request_for("ftp://127.0.0.1/x", &r), &id), 9223);
    std::vector<uint32_t> ids;
    Recorder a, b;
    ASSERT_EQ(start(request_for(url, &a), &id), 0);
    ids.push_back(id);
    ASSERT_EQ(start(request_for(url, &b), &id), 0);
    ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0xFFFFFFFE, 1}));
    int cleared = -1;
    on_engine([&] { cleared = ov_http_clear(); });
    EXPECT_EQ(cleared, 0);
    ASSERT_TRUE(wait_finished(&a));
    ASSERT_TRUE(wait_finished(&b));
    expect_well_formed(&a);
    expect_well_formed(&b);
}

// The client trusts the test CA, whose certificate names files.nimbra.test
// (which the domain map points at 127.0.0.1, as it does a second name).
class MiniHttpsTest : public MiniHttpTest
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(ca.create());
        ASSERT_TRUE(ca.issue("server", "DNS:files.nimbra.test", &cert));
        extra_ca_file = ca.cert();
        MiniHttpTest::SetUp();
        on_engine([] {
            dns_add_domain_ip("files.nimbra.test", "127.0.0.1", 1);
            dns_add_domain_ip("other.nimbra.test", "127.0.0.1", 1);
        });
    }

    TestCa ca;
    TestCert cert;
};

TEST_F(MiniHttpsTest, GetAndPostGoThroughTlsToTheNamedServerOnly)
{
    // nginx ends TLS and hands POSTs to the scripted server's echo.
    ScriptedHttpServer scripted;
    ASSERT_TRUE(scripted.start());
    TestNginx nginx;
    ASSERT_TRUE(
        nginx.start("location /echo { proxy_pass " + scripted.url("/echo") + "; }\n", &cert));
    std::string content = ScriptedHttpServer::pattern(200000);
    ASSERT_TRUE(write_whole_file(nginx.root() + "/big.bin", content));

    Recorder get;
    uint32_t id = 0;
    ASSERT_EQ(start(request_for(nginx.tls_url("/big.bin", "files.nimbra.test"), &get), &id), 0);
    ASSERT_TRUE(wait_finished(&get));
    expect_well_formed(&get);
    {
        std::lock_guard<std::mutex> guard(get.lock);
        EXPECT_EQ(get.result, 0);
        EXPECT_EQ(get.head.status_code, 200u);
        EXPECT_TRUE(same_bytes(get.body, content));
    }

    Recorder post;
    post.post = text_file(50000);
    ASSERT_EQ(start(request_for(nginx.tls_url("/echo", "files.nimbra.test"), &post), &id), 0);
    ASSERT_TRUE(wait_finished(&post));
    expect_well_formed(&post);
    {
        std::lock_guard<std::mutex> guard(post.lock);
        EXPECT_EQ(post.result, 0);
        EXPECT_EQ(post.post_reported, post.post.size());
        EXPECT_TRUE(same_bytes(post.body, post.post));
    }

    // The same server under a name its certificate does not carry: refused
    // at once, without the connect retries of other failures.
    Recorder wrong;
    ASSERT_EQ(start(request_for(nginx.tls_url("/big.bin", "other.nimbra.test"), &wrong), &id), 0);
    ASSERT_TRUE(wait_finished(&wrong, 20, 10));
    expect_well_formed(&wrong);
    std::lock_guard<std::mutex> guard(wrong.lock);
    EXPECT_EQ(wrong.result, OV_TLS_ERR_CERTIFICATE);
    EXPECT_TRUE(wrong.body.empty());
    std::string log = nginx.access_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log; // the GET and the POST
}

} // namespace
