/*
 * Creates four shared modules along with the manager that holds them.
 */
#include "NBModularManager.h"

#include "NBModularUpload.h"
#include "nb_modular_player.h"

// The modules are built in the class's declaration order, whatever this list's order.
NBModularManager::NBModularManager()
    : upload_(std::make_shared<NBModularUpload>()),
      download_(std::make_shared<NBModularDownload>()),
      buffer_(std::make_shared<NBModularBuffer>()),
      thumbnail_(std::make_shared<NBModularThumbnail>())
{
}
