// Fetching an online subtitle file into the buffer folder, through a disk
// cache that revalidates: a cached copy is sent back to the server with its
// ETag and Last-Modified; an unchanged answer (304) or a failed load serves
// the cached copy. Only this request uses the cache.
#pragma once

#include <string>

#include "NBRecord.h"
#include "fnd_value.h"

// The file name a subtitle is saved under: the last path component of its
// name, else of its scid; neither may be empty, "." or "..". "subtitle"
// when both are unusable. Never leaves the folder it is joined to.
std::string NBSubtitleFileName(const NBText &name, const NBText &scid);

// Worker thread. GET of url into dest (written whole, atomically), through
// the cache kept in cacheFolder. True when dest holds the file; else
// *error says why (a status other than 2xx or 304 is a bad server reply).
bool NBSubtitleDownload(const std::string &url, const std::string &dest,
                        const std::string &cacheFolder, fnd::Error *error);

// The cache folder the player uses: Library/Caches/subtitleCache.
std::string NBSubtitleCacheFolder();
