// One HTTP GET of the LAN share on the global queue, its end reported on
// the main thread. The body is kept in memory, dropped, or written to a
// temporary file beside its destination that the receiver renames or
// deletes: a transfer never writes a path it was not given, and never
// leaves a partial file under the final name. A redirect is not followed:
// it ends the transfer as the status it is. After cancel() nothing is
// reported and the temporary file is removed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "fnd_url.h"
#include "fnd_value.h"

// The client's error codes, as the screens know them.
enum NBShareClientError : int {
    kNBShareConnectionFailure = 1, // no connection was made
    kNBShareTimedOut = 2,          // no data within the time-out
    kNBShareCancelled = 4,
    kNBShareFileError = 8, // the body could not be written
    kNBShareOtherFailure = 10,
};

enum class NBShareBody { Keep, Drop, ToFile };

struct NBShareTransferEnd {
    bool finished = false; // an HTTP exchange took place (any status)
    fnd::UrlResponse response;
    std::string body;     // NBShareBody::Keep
    std::string tempPath; // NBShareBody::ToFile, when finished; the receiver owns it
    fnd::Error error;     // when not finished: domain kNBInterfaceErrorDomain, client code
};

class NBShareTransfer
{
  public:
    using Done = std::function<void(NBShareTransferEnd &end)>;

    // Starts request; for NBShareBody::ToFile the temporary file is made in
    // folder. done runs on the main thread unless the transfer was cancelled.
    static std::shared_ptr<NBShareTransfer> start(fnd::UrlRequest request, NBShareBody body,
                                                  const std::string &folder, Done done);
    void cancel();
    bool cancelled() const { return cancelled_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

// A transport failure in the client's codes.
fnd::Error NBShareClientErrorOf(const fnd::Error &error);
