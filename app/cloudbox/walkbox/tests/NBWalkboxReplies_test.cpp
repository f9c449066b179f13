/*
 * Feeds hand-written reply bodies to the platform's reply readers and checks the records they fill
 * and the errors they return, with no network or simulator. Small builders make the JSON for nodes
 * and lists, so a test can leave out one field or change one status. The list tests start from
 * records that already hold a file, which shows whether a reply replaced them or left them alone.
 * The upload, query, removal and cancel readers are called directly on a fresh record or on none.
 */
#include <gtest/gtest.h>

#include "NBAccountErrorTexts.h"
#include "NBReply.h"
#include "NBWalkboxReplies.h"

namespace
{

fnd::Data bytes(const std::string &text)
{
    return fnd::Data(text.begin(), text.end());
}

// The assertion leaves only this helper when it fails, not the calling test; it keeps the lines
// below from reading an error out of a value that isn't one.
void expectError(const fnd::Value &outcome, int64_t code, const std::string &text)
{
    ASSERT_TRUE(NBError::isError(outcome));
    EXPECT_EQ(outcome.asError().domain, kNBInterfaceErrorDomain);
    EXPECT_EQ(outcome.asError().code, code);
    EXPECT_EQ(outcome.asError().message, text);
}

// The name is given a "dir/" prefix so that the reader has a path to cut. The extra text goes in
// before another key and so must end with a comma; passing "" yields a node without its "cid".
std::string node(const std::string &name, int64_t modified, int status = 0,
                 const std::string &extra = R"("cid": "C1",)")
{
    return R"({"nodeid": "n-)" + name + R"(", "name": "dir/)" + name +
           R"(", "type": 1, "gcid": "G1", )" + extra + R"( "size": 100, "status": )" +
           std::to_string(status) + R"(, "last_modified": )" + std::to_string(modified) +
           R"(, "url": "http://files/)" + name +
           R"(", "section": "s/1", "xbase_revision": 7, "storage_type": "st"})";
}

std::string listOf(const std::vector<std::string> &nodes, uint64_t used = 500)
{
    std::string body = R"({"status": 200, "self_info": {"size": )" + std::to_string(used) +
                       R"(}, "child_nodes": [)";
    // Joined by hand, with a comma before each node but the first, so nodes may be any text, even
    // incomplete ones.
    for (size_t i = 0; i < nodes.size(); ++i)
        body += (i ? "," : "") + nodes[i];
    return body + "]}";
}

class WalkboxListReply : public ::testing::Test
{
  protected:
    // The starting values differ from what the replies bring: a used space of 11 against the
    // builder's 500, and a file name that no reply contains.
    void SetUp() override
    {
        old_ = std::make_shared<NBWalkboxCellData>();
        old_->strFileName = "old.txt";
        box_.marWalkboxList = nb_newList<std::shared_ptr<NBWalkboxCellData>>(1);
        box_.marWalkboxList->push_back(old_);
        box_.marFailedList = nb_newList<std::shared_ptr<NBWalkboxCellData>>(0);
        box_.ullCloudUsedSpace = 11;
        context_.userId = 4242;
        context_.imageHost = "http://img3:80";
    }
    fnd::Value parse(const std::string &body)
    {
        return NBWalkboxParseList(bytes(body), context_, box_);
    }
    // The records were left as they were.
    void expectUntouched()
    {
        // The size is asserted first because front() needs an element. The comparison is of
        // pointers, so the very same record must still be there, not an equal copy.
        ASSERT_EQ(box_.marWalkboxList->size(), 1u);
        EXPECT_EQ(box_.marWalkboxList->front(), old_);
        EXPECT_EQ(box_.ullCloudUsedSpace, 11u);
    }

    NBWalkboxData box_;
    NBWalkboxListContext context_;
    std::shared_ptr<NBWalkboxCellData> old_;
};

} // namespace

TEST_F(WalkboxListReply, FilesAreSortedNewestFirstAndFailedOnesKeptApart)
{
    // The folder has none of the fields a file must have. The reply still succeeds, so folders are
    // skipped before their fields are asked for.
    ASSERT_TRUE(parse(listOf({node("a.mp4", 10), node("PIC.JPG", 30), node("bad.avi", 20, 3),
                              R"({"nodeid": "f", "name": "folder", "type": 2})"}))
                    .isNull());
    EXPECT_EQ(box_.ullCloudUsedSpace, 500u);
    // PIC.JPG (30) comes before a.mp4 (10). bad.avi has status 3 and goes to the other list.
    ASSERT_EQ(box_.marWalkboxList->size(), 2u);
    const auto &pic = box_.marWalkboxList->at(0);
    const auto &video = box_.marWalkboxList->at(1);
    EXPECT_EQ(pic->strFileName, "PIC.JPG"); // the last path component
    EXPECT_EQ(pic->iType, 3);
    // Built from the node and the context: the user id, gcid, node id, section, revision and
    // storage type. The slash in "s/1" is escaped to %2F, and "si" takes the extension as it was
    // written, in capitals.
    EXPECT_EQ(pic->strThumURL, "http://img3:80/img?ui=4242&g=G1&n=n-PIC.JPG&scn=s%2F1&r=7&st=st"
                               "&si=JPG&t=6&s=X160");
    EXPECT_EQ(video->iType, 7);
    EXPECT_FALSE(video->strThumURL);
    EXPECT_EQ(video->strURL, "http://files/a.mp4");
    EXPECT_EQ(video->ullFileSize, 100u);
    ASSERT_EQ(box_.marFailedList->size(), 1u);
    EXPECT_EQ(box_.marFailedList->front()->iStatus, 3);
}

TEST_F(WalkboxListReply, OnlyFoldersGiveTwoEmptyLists)
{
    // The old entry must go: a list with no files in it is a valid reply that empties both lists,
    // unlike a 304.
    ASSERT_TRUE(parse(listOf({R"({"type": 2, "name": "x"})"})).isNull());
    EXPECT_TRUE(box_.marWalkboxList->empty());
    EXPECT_TRUE(box_.marFailedList->empty());
}

TEST_F(WalkboxListReply, FailuresLeaveTheRecordsAsTheyWere)
{
    const std::string noCid = node("b.txt", 2, 0, "");
    // In the first case a good node comes before the one without "cid", so a reader that stored
    // nodes as it went would be caught. A field missing from the reply itself is named in the
    // text; one missing from a node is not. The last body has only its status, so a refusal is
    // answered before the other fields are looked for.
    struct Case {
        std::string body;
        int64_t code;
        std::string text;
    } cases[] = {
        {listOf({node("a.txt", 1), noCid}), -2, "未找到协议当中的字段"},
        {R"({"status": 200, "child_nodes": []})", -2, "未找到协议当中的字段  self_info "},
        {R"({"status": 200, "self_info": {"size": 1}})", -2, "未找到协议当中的字段  child_nodes "},
        {R"({"self_info": {}})", -2, "未找到协议当中的字段  status "},
        {R"({"status": 403})", 403, get_http_errcode_description(403)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        expectError(parse(c.body), c.code, c.text);
        // The cases share one set of records, so a change made by any of them would also show in
        // those after it.
        expectUntouched();
    }
}

TEST_F(WalkboxListReply, NotModifiedAndUnreadableBodies)
{
    // A 304 has neither "self_info" nor "child_nodes"; the reader must stop at the status and not
    // report them as missing.
    EXPECT_TRUE(parse(R"({"status": 304})").isNull());
    expectUntouched();
    // An HTML page, an empty body, valid JSON that isn't an object, and an object cut short all
    // end in the same code, -1.
    for (const char *body : {"<html>", "", "[1, 2]", "{\"status\": "}) {
        fnd::Value outcome = parse(body);
        ASSERT_TRUE(NBError::isError(outcome)) << body;
        EXPECT_EQ(outcome.asError().code, -1) << body;
        expectUntouched();
    }
}

TEST(WalkboxFileReplies, AddFile)
{
    NBUploadData upload;
    // The outer status is fine, and the first action's status decides: 103 becomes the error's
    // code.
    expectError(NBWalkboxParseAddFile(bytes(R"({"status": 200, "actions": [{"status": 103}]})"),
                                      upload),
                103, get_action_errcode_description(103));
    // An empty array has no first action to read and is reported just like a missing field.
    expectError(NBWalkboxParseAddFile(bytes(R"({"status": 200, "actions": []})"), upload), -2,
                "未找到协议当中的字段  actions ");
    expectError(NBWalkboxParseAddFile(
                    bytes(R"({"status": 200, "actions": [{"status": 0, "url": "u"}]})"), upload),
                -2, "未找到协议当中的字段 ");
    // The reply before this did have a "url" but lacked the other fields. It must not be stored,
    // or the record would hold half a registration.
    EXPECT_FALSE(upload.strURL);
    ASSERT_TRUE(NBWalkboxParseAddFile(bytes(R"({"status": 200, "transaction_id": 77, "actions":
        [{"status": 0, "url": "http://up", "path": "/a.jpg", "nodeid": "n9"}]})"),
                                      upload)
                    .isNull());
    EXPECT_EQ(upload.strURL, "http://up");
    EXPECT_EQ(upload.strPath, "/a.jpg");
    EXPECT_EQ(upload.strNodeId, "n9");
    // The transaction id comes as a number and is kept as text.
    EXPECT_EQ(upload.strTransactionId, "77");
}

TEST(WalkboxFileReplies, QueryStoresTheContentIdOnlyOnceStored)
{
    NBUploadData upload;
    upload.strCid = "BEFORE";
    // The reply names a "cid" at status 2 too. It is ignored until status 4, so the earlier value
    // has to survive.
    ASSERT_TRUE(NBWalkboxParseQuery(bytes(R"({"status": 200, "nodes":
        [{"progress": 50, "speed": 9, "status": 2, "cid": "X"}]})"),
                                    upload)
                    .isNull());
    EXPECT_EQ(upload.iStatus, 2);
    EXPECT_EQ(upload.iProgress, 50);
    EXPECT_EQ(upload.iSpeed, 9);
    EXPECT_EQ(upload.strCid, "BEFORE");
    ASSERT_TRUE(NBWalkboxParseQuery(bytes(R"({"status": 200, "nodes":
        [{"progress": 100, "speed": 0, "status": 4, "cid": "STORED"}]})"),
                                    upload)
                    .isNull());
    EXPECT_EQ(upload.strCid, "STORED");
    // 304 keeps the status, so the last one decides what follows.
    ASSERT_TRUE(NBWalkboxParseQuery(bytes(R"({"status": 304})"), upload).isNull());
    EXPECT_EQ(upload.iStatus, 4);
    expectError(NBWalkboxParseQuery(bytes(R"({"status": 200, "nodes": []})"), upload), -2,
                "未找到协议当中的字段  nodes ");
    // A node with a status but no progress or speed is refused with the text that names no field,
    // as for list nodes.
    expectError(NBWalkboxParseQuery(bytes(R"({"status": 200, "nodes": [{"status": 1}]})"), upload),
                -2, "未找到协议当中的字段 ");
}

TEST(WalkboxFileReplies, RemoveAndCancel)
{
    // The code here is the outer 200 and the text that of action status 105, whereas the reader
    // for added files uses the action status as the code.
    expectError(NBWalkboxParseRemove(bytes(R"({"status": 200, "actions": [{"status": 105}]})")),
                200, get_action_errcode_description(105));
    expectError(NBWalkboxParseRemove(bytes(R"({"status": 200})")), -2,
                "未找到协议当中的字段  actions ");
    EXPECT_TRUE(NBWalkboxParseRemove(bytes(R"({"status": 200, "actions": [{"status": 0}]})"))
                    .isNull());
    // Cancelling looks at the outer status alone: 304 passes as success without any actions, and
    // another status such as 500 becomes the code itself.
    EXPECT_TRUE(NBWalkboxParseCancel(bytes(R"({"status": 304})")).isNull());
    expectError(NBWalkboxParseCancel(bytes(R"({"status": 500})")), 500,
                get_http_errcode_description(500));
}
