// The readers of the cloud-box platform's replies. Each takes a reply body
// as it came from the server (outside input: any bytes) and answers nil
// for success or the error its receiver is told; it writes into the given
// records only on success. No reader touches anything beyond its arguments.
#pragma once

#include <cstdint>
#include <string>

#include "NBAppRecords.h"
#include "NBWalkboxRecords.h"
#include "fnd_value.h"

// What the list reader needs beyond the reply.
struct NBWalkboxListContext {
    uint64_t userId = 0;
    // "http://host:port" of the cloud box's image server; "" gives pictures
    // no thumbnail address.
    std::string imageHost;
};

// The folder's files: the used space and both lists are replaced together,
// and only when every node could be read (a 304 touches nothing).
fnd::Value NBWalkboxParseList(const fnd::Data &body, const NBWalkboxListContext &context,
                              NBWalkboxData &box);
// The registered upload's address, stored path, node and transaction.
fnd::Value NBWalkboxParseAddFile(const fnd::Data &body, NBUploadData &upload);
// The transaction's status, progress and speed (and the content id once stored).
fnd::Value NBWalkboxParseQuery(const fnd::Data &body, NBUploadData &upload);
// The status only.
fnd::Value NBWalkboxParseCancel(const fnd::Data &body);
// The first action's status.
fnd::Value NBWalkboxParseRemove(const fnd::Data &body);
