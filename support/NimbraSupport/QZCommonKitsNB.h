// The application's common kits (the NB group of the framework's kit
// class): hashing and text encodings, the file type number of a file name
// with its icon and opening rules, the in-app size limits by device model,
// time and date texts, folder sizes, dotted versions, the resource identity
// of torrents and links, the 64-bit URL hash and the cookie text. No state;
// every function runs on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fnd_value.h"

namespace QZCommonKitsNB
{

// ---- hashing and encodings -------------------------------------------------------------
// MD5 of the text's UTF-8 bytes up to the first zero byte: 32 lower-case
// hex digits, or the middle 16 of them.
std::string md5Encode(const std::string &text);
std::string md516Encode(const std::string &text);

// RFC 4648 Base64 without line breaks.
std::string base64Encode(const fnd::Data &data);
// Lenient decoding: characters outside the alphabet are skipped, "=" ends
// the text, an unfinished last group is dropped. Decodes to bytes.
fnd::Data base64DecodeBytes(std::string_view text);
// The decoded bytes as UTF-8 text; none for no text or bytes that are not UTF-8.
std::optional<std::string> base64Decode(const std::optional<std::string> &text);
// The decoded bytes (at most the first 1023) read as a zero-terminated text
// through stringByCString_NB; none for no text.
std::optional<std::string> base64DecodeFixed(const std::optional<std::string> &text);
// Zero-terminated bytes as text: UTF-8 when they are valid UTF-8, else
// GB18030 converted to UTF-8; none when neither reads them.
std::optional<std::string> stringByCString_NB(const char *bytes);

// Upper-case hex, two digits per byte.
std::string hexStringFromBytes(const uint8_t *bytes, uint32_t length);
// Fills data[0..19] from the first 40 hex digits of text; nothing for a
// null pointer or a text shorter than 40 bytes; stops at the first
// character that is not a hex digit and leaves the rest of data as it was.
void bytesFromHesString(const char *text, uint8_t *data);

// True when the main screen's height in whole points is a multiple of 568.
bool fourInchScreen();

// "k=v;" for each entry, key and value URL-encoded, in the dictionary's
// order; values that are not texts are skipped.
std::string nb_cookieEncodedWtihDictionary(const fnd::Dictionary &dictionary);

// ---- file types ---------------------------------------------------------------------------
inline constexpr int kFileTypeNoSuffix = 999;
// 1 to 20 by the last suffix (compared without case), 0 for a suffix not
// in the table, 999 for none ("", no ".", ending with ".").
int getFileTypeFromName(const std::optional<std::string> &name);
std::string imageNameForFileType(int type);
// Text, common pictures, PDF, Word, Excel and PowerPoint open inside the application.
bool openEnabledForFileType(int type);

// The in-app opening limit of the device model (its machine name): sizes
// strictly below it pass.
uint64_t fileSizeLimitForModel(const std::string &model);
bool openEnabledForFileSize(uint64_t size, const std::string &model);
bool uploadEnabledForFileSize(uint64_t size, const std::string &model);

// ---- folders, times, versions -----------------------------------------------------------
// Bytes under a folder: files and links by their own size, folders by
// their content and their own size; the folder's own entry is not counted.
// 0 when it cannot be opened. Paths of any length.
uint64_t getFolderSize(const std::string &path);

// "1小时内", "N小时前", "N天前", "N周前", or the date "yyyy年MM月dd日" in
// the device's time zone; "" for a time not in the past. now is the
// current Unix time.
std::string dateStringFromUnixTime(int32_t time, int64_t now);
std::string dateStringFromUnixTime(int32_t time);
// The current Unix time in whole seconds, in decimal.
std::string getTimeStamp();
// "HH:MM:SS"; hours above 99 take more digits.
std::string formatTimeBySecond(int32_t seconds);
// "N小时" above an hour, "N分钟" above a minute, else "N秒".
std::string getTimeStringFromSeconds(uint32_t seconds);
// "a.b.c.d" packed as the bytes a, b, c, d, highest first (a part above
// 255 spills into the one before it); missing parts count as 0.
uint32_t versionNumberWithString(const std::string &text);

// ---- identities and hashes ------------------------------------------------------------------
// The same text for a resource however it is named: the info hash of a
// local torrent file (a path starting with "/") or of a magnet link, the
// ed2k file hash behind "000000", otherwise the text itself; "" for an
// empty text or a file or link the engine cannot read. Needs the engine.
std::string getEigenvalueByUrlOrPath(const std::string &text);
// MurmurHash64A with the seed 0x01000193 (as the service computes it).
uint64_t mmhash_64(const uint8_t *bytes, uint32_t length);
// mmhash_64 of the text with its percent escapes decoded (as UTF-8); a text
// whose escapes are not UTF-8 hashes as empty.
uint64_t urlHashFromString(const std::string &url);

inline constexpr size_t kNSNotFound = 0x7fffffff;
// The index of the first element for which comparator(object, element) is
// 0; kNSNotFound when none.
template <typename T, typename U>
size_t indexOfObject(const T &object, const std::function<int(const T &, const U &)> &comparator,
                     const std::vector<U> &array)
{
    for (size_t i = 0; i < array.size(); ++i)
        if (comparator(object, array[i]) == 0)
            return i;
    return kNSNotFound;
}

} // namespace QZCommonKitsNB
