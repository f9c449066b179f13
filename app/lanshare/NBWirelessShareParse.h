// What the LAN share reads from a sharing computer: its host information,
// its folder listings and the play URL of a shared file, plus the check
// that keeps a listed name from becoming a path. Pure functions of their
// input, so that every thread (and the fuzz targets) may call them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "NBWirelessShareData.h"

// The fixed Basic-authentication user name of the sharing program.
inline constexpr const char *kNBShareUserName = "tabletview";
inline constexpr uint32_t kNBSharePort = 5162;

// The host-information text (the reply's "Set-Cookie" value) as a host
// record: name, file count and password flag; none for an empty text or
// one that is not UTF-8 within its first 1023 bytes.
std::shared_ptr<NBWirelessShareHostCellData> hostInfoByDescription(const std::string &description);

// A folder listing's XML body as the ordered entry list: special folders in
// document order, then the other folders, then the files, the last two by
// name without case. None for a body that is not XML, that holds no entry,
// that declares a document type (no entity is ever expanded), or when
// cancel is set before or during the parse.
NBWirelessShareFileList NBWirelessShareParseListing(const char *body, size_t length,
                                                    const std::atomic<bool> *cancel);

// "http://tabletview:@HOST:5162/SIZE/REST" for "http://HOST:5162/REST";
// none when either marker is missing.
std::optional<std::string> convertToVodUrl(const std::string &downloadUrl, uint64_t size);

// True when name can stand as one path component: not empty, not "." or
// "..", no "/" and no NUL.
bool NBShareNameIsOneComponent(const std::string &name);
