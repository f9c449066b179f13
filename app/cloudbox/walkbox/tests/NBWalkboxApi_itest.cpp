// The platform clients and the cloud-box logic against the simulator's
// platform: what travels, what the replies do to the records.
#include "NBAccountErrorTexts.h"
#include "NBWalkboxInterface.h"
#include "walkbox_fixture.h"

using WalkboxApi = WalkboxFixture;

TEST_F(WalkboxApi, ListRequestCarriesTheSessionTheAppIdAndTheHost)
{
    // The application id is read from the user defaults, which outlive this test. The key is
    // cleared again below, ahead of the first assertion that could end the test early.
    fnd::UserDefaults::standard().setObject(kNBWalkboxAppIdKey, fnd::Value("0123abcd"));
    fetchList();
    // The simulator refuses another application id.
    expectError(only("rspGetWalkboxFileList:"), kNBInterfaceErrorDomain, 400,
                get_http_errcode_description(400));
    fnd::UserDefaults::standard().setObject(kNBWalkboxAppIdKey, fnd::Value());
    std::vector<fnd::Value> requests = simRequests("/j/1/list");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["query"].asString(), "appid=0123abcd");
    EXPECT_EQ(requests[0]["cookie"].asString(), "userid=4242; sessionid=SESSION-7");
    // The Host header is the simulator's address without its scheme.
    EXPECT_EQ(requests[0]["host"].asString(), base_.substr(strlen("http://")));
    fnd::Value body;
    ASSERT_TRUE(fnd::jsonParse(requests[0]["body"].asString(), &body));
    EXPECT_EQ(body["node"]["path"].asString(), "/");
    // The key is checked letter by letter as it travels.
    EXPECT_EQ(body["node"]["ordeby"].asString(), "last_modified");
    EXPECT_EQ(body["client"]["type"].asInt(), 1);
}

TEST_F(WalkboxApi, AnotherUsersIdWithOurSessionIsRefused)
{
    addFile(R"({"name": "secret.txt", "text": "theirs"})");
    // Only the user id changes; the session stays that of 4242, so the pair no longer matches and
    // the platform answers 403.
    data().userData->ullUserId = 4243;
    fetchList();
    expectError(only("rspGetWalkboxFileList:"), kNBInterfaceErrorDomain, 403,
                get_http_errcode_description(403));
    EXPECT_TRUE(names(boxData().marWalkboxList).empty());
}

TEST_F(WalkboxApi, ListRepliesIntoTheRecords)
{
    addFile(R"({"name": "clip.mp4", "text": "v", "last_modified": 100})");
    addFile(R"({"name": "PHOTO.JPG", "media": "picture", "last_modified": 300})");
    addFile(R"({"name": "bad.avi", "text": "x", "status": 3, "last_modified": 200})");
    fetchList();
    EXPECT_TRUE(only("rspGetWalkboxFileList:").isNull());
    EXPECT_EQ(heard("rspWalkboxUsedSpaceChange:").size(), 1u);
    // Newest first: 300 comes before 100. bad.avi, at 200, would stand between them, but its
    // status 3 puts it in the failed list.
    EXPECT_EQ(names(boxData().marWalkboxList), (std::vector<std::string>{"PHOTO.JPG", "clip.mp4"}));
    EXPECT_EQ(names(boxData().marFailedList), (std::vector<std::string>{"bad.avi"}));
    EXPECT_EQ(boxData().ullCloudTotalSpace, kNBWalkboxTotalSpace);
    const auto &photo = boxData().marWalkboxList->front();
    // The type comes from the extension whatever its case; "JPG" counts as a picture.
    EXPECT_EQ(photo->iType, 3);
    ASSERT_TRUE(photo->strThumURL);
    // A search from the end limited to position 0 is a test for a prefix: the address must begin
    // with the image host and the user's id.
    EXPECT_EQ(photo->strThumURL->rfind(base_ + "/image3/img?ui=4242&g=", 0), 0u);
    // The address names a picture the image server has.
    fnd::UrlRequest request(*photo->strThumURL);
    fnd::UrlResponse response;
    std::string picture;
    fnd::Error error;
    ASSERT_TRUE(fnd::urlSendSynchronous(request, &response, &picture, &error));
    EXPECT_EQ(response.statusCode, 200);
    // These two bytes open every JPEG stream, so the reply is an image and not an error page.
    EXPECT_EQ(picture.substr(0, 2), "\xff\xd8");
    // The last entry is clip.mp4; a video gets no thumbnail address.
    EXPECT_FALSE(boxData().marWalkboxList->back()->strThumURL);
}

TEST_F(WalkboxApi, FailedListRepliesLeaveTheListAndStillTellTheSpace)
{
    addFile(R"({"name": "keep.txt", "text": "k"})");
    fetchList();
    ASSERT_EQ(names(boxData().marWalkboxList), (std::vector<std::string>{"keep.txt"}));
    // Three ways to get no new list. A 304 is a success that changes nothing, and a body that
    // isn't JSON gives -1. In the third, a.jpg is complete but b.jpg lacks its "cid", which gives
    // -2 and must keep a.jpg out of the list as well.
    struct Case {
        std::string kind, value;
        int64_t code;
    } cases[] = {
        {"\"status\"", "304", 0},
        {"\"notjson\"", "null", -1},
        {"\"body\"", R"({"status": 200, "self_info": {"size": 1}, "child_nodes": [
            {"name": "a.jpg", "type": 1, "size": 1, "url": "u", "nodeid": "1", "last_modified": 1,
             "status": 0, "cid": "c", "gcid": "g"},
            {"name": "b.jpg", "type": 1, "size": 1, "url": "u", "nodeid": "2", "last_modified": 1,
             "status": 0, "gcid": "g"}]})",
         -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        posted_.clear();
        fault("/j/1/list", c.kind, c.value);
        fetchList();
        fnd::Value outcome = only("rspGetWalkboxFileList:");
        if (c.code == 0)
            EXPECT_TRUE(outcome.isNull());
        else
            expectCodeOf(outcome, c.code);
        // The space notice goes out with each outcome, failed or not, so a listener can't take it
        // as a sign of a new list.
        EXPECT_EQ(heard("rspWalkboxUsedSpaceChange:").size(), 1u);
        EXPECT_EQ(names(boxData().marWalkboxList), (std::vector<std::string>{"keep.txt"}));
    }
}

TEST_F(WalkboxApi, RefusedActionsCarryTheActionTexts)
{
    auto keep = addFile(R"({"name": "keep.txt", "text": "k"})");
    fetchList();
    fault("/j/1/commit", "\"action\"", "105", true);
    box().reqRemoveWalkboxFile(fnd::Value(fnd::Array{fnd::Value(0)}));
    ASSERT_TRUE(waitHeard("rspRemoveWalkboxFile:"));
    // A refused removal has code 200, the reply's outer status, and only its text comes from
    // action status 105. The refused upload below has the action status itself, 103, as its code.
    expectError(only("rspRemoveWalkboxFile:"), kNBInterfaceErrorDomain, 200,
                get_action_errcode_description(105));
    EXPECT_EQ(names(boxData().marWalkboxList), (std::vector<std::string>{"keep.txt"}));

    fault("/j/1/commit", "\"action\"", "103", true);
    box().reqAddWalkboxFile(
        fnd::Value(fnd::Array{fnd::Value(fnd::Data{1, 2, 3}), fnd::Value(), fnd::Value("p.png")}));
    ASSERT_TRUE(waitHeard("rspAddWalkboxFile:"));
    expectError(only("rspAddWalkboxFile:"), kNBInterfaceErrorDomain, 103,
                get_action_errcode_description(103));
    // After a refusal the upload's bytes are released and the upload is marked as cancelled,
    // though nobody asked for a cancel.
    EXPECT_FALSE(data().uploadData->dData);
    EXPECT_TRUE(box().bWalkboxUploadCanceled);
}

TEST_F(WalkboxApi, ArgumentCountsAreChecked)
{
    // The query is given three arguments, the deletion one and the list none. Each call reports
    // the wrong count by returning -1 directly, not through a notification.
    auto files = NBFileActionInterface::defaultFileActionInterface();
    EXPECT_EQ(files->requestQuery(fnd::Value(fnd::Array{fnd::Value("/a"), fnd::Value("1"),
                                                        fnd::Value("x")})),
              -1);
    EXPECT_EQ(files->requestDeleteFile(fnd::Value(fnd::Array{fnd::Value("/a")})), -1);
    EXPECT_EQ(NBWalkboxActionInterface::defaultWalkboxActionInterface()->requestGetUserFileList(
                  fnd::Value(fnd::Array{})),
              -1);
    settle();
    // The check comes before anything is sent: the simulator has recorded no request at all.
    EXPECT_TRUE(simState()["requests"].asArray().empty());
}
