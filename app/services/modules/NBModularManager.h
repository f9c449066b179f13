// The holder of the engine bridge modules. The support core keeps one for
// the life of the process; every other object reaches a module through it.
// The composition root makes it (its constructor is the root's).
// The player bridge is held only while the player logic has a video loaded.
// Main thread.
#pragma once

#include <memory>

#include "NBModularBuffer.h"
#include "NBModularDownload.h"
#include "NBModularThumbnail.h"
#include "fnd_object.h"

// The upload module is the cloud box's and the player bridge cloud play's:
// their callers include them.
class NBModularUpload;
class NBModularPlayer;

class NBModularManager : public fnd::Object
{
  public:
    NBModularManager();
    const std::shared_ptr<NBModularUpload> &uploadModular() const { return upload_; }
    const std::shared_ptr<NBModularDownload> &downloadModular() const { return download_; }
    const std::shared_ptr<NBModularBuffer> &bufferModular() const { return buffer_; }
    const std::shared_ptr<NBModularThumbnail> &thumbnailModular() const { return thumbnail_; }

    // Set by the player logic when it loads a player, cleared when it
    // unloads it; null in between.
    const std::shared_ptr<NBModularPlayer> &playerModular() const { return player_; }
    void setPlayerModular(std::shared_ptr<NBModularPlayer> player) { player_ = std::move(player); }

  private:
    std::shared_ptr<NBModularUpload> upload_;
    std::shared_ptr<NBModularDownload> download_;
    std::shared_ptr<NBModularBuffer> buffer_;
    std::shared_ptr<NBModularThumbnail> thumbnail_;
    std::shared_ptr<NBModularPlayer> player_;
};
