// Request builders and request equality of the framework HTTP client.
#include <gtest/gtest.h>

#include "QZHttpManager.h"
#include "temp_dir.h"

// Checks, without any network, the requests that the static builders produce and what isEqual
// compares. The builders take a query or body as text or as a dictionary, or a file to upload, and
// fill in method, URL, headers and body; equality is tested by changing one field of a copy at a
// time.
TEST(QZHttpRequest, BuildersMakeGetPostAndUpload)
{
    QZHttpRequest get = QZHttpRequest::requestWithURL("http://h/p", std::string("a=1"));
    EXPECT_EQ(get.url, "http://h/p?a=1");
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(QZHttpRequest::requestWithURL("http://h/p", std::string("")).url, "http://h/p");
    EXPECT_EQ(QZHttpRequest::requestWithURL("http://h/p", std::nullopt).url, "http://h/p");
    // Dictionary values are percent-encoded: "a b" becomes "a%20b". With nothing to add, no "?" is
    // appended either.
    EXPECT_EQ(QZHttpRequest::requestWithURL("http://h/p", fnd::Dictionary{{"q", "a b"}}).url,
              "http://h/p?q=a%20b");
    EXPECT_EQ(QZHttpRequest::requestWithURL("http://h/p", fnd::Dictionary{}).url, "http://h/p");

    QZHttpRequest post = QZHttpRequest::postRequestWithURL("http://h/p", std::string("x=2"));
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.url, "http://h/p");
    EXPECT_EQ(post.body, "x=2");
    EXPECT_TRUE(post.header("Content-Type").empty());
    QZHttpRequest bare = QZHttpRequest::postRequestWithURL("http://h/p", std::string(""));
    EXPECT_TRUE(bare.body.empty());

    TempDir dir;
    std::string file = dir.write("up.bin", std::string(1234, 'u'));
    QZHttpRequest up = QZHttpRequest::uploadRequestWithURL("http://h/up", file);
    EXPECT_EQ(up.method, "POST");
    EXPECT_EQ(up.bodyFile, file);
    // The length comes from the file on disk, here 1234 bytes, while the request keeps the path in
    // bodyFile.
    EXPECT_EQ(up.header("Content-Length"), "1234");
    EXPECT_EQ(up.header("connection"), "Keep-alive");
    EXPECT_EQ(up.timeout, 24);
    EXPECT_TRUE(up.ignoreCache);
}

TEST(QZHttpRequest, EqualityCoversTokenUserDataAndRequest)
{
    QZHttpRequest a = QZHttpRequest::requestWithURL("http://h/p", std::nullopt);
    QZHttpRequest b = a;
    EXPECT_TRUE(a.isEqual(b));
    b.token = 1;
    EXPECT_FALSE(a.isEqual(b));
    b = a;
    b.userData = "x";
    EXPECT_FALSE(a.isEqual(b));
    a.userData = "x";
    EXPECT_TRUE(a.isEqual(b));
    b.setHeader("X-A", "1");
    EXPECT_FALSE(a.isEqual(b));
    // Copies the request afresh, so that the repeat flag is the only difference left.
    b = a;
    b.repeated = true;
    EXPECT_TRUE(a.isEqual(b)) << "the repeat flag is not part of equality";
}
