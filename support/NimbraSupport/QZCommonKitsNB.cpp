/*
 * Turns bytes, names, times and links into the texts and numbers the application shows or
 * compares. The functions keep no state between calls but build on one another: both Base64 text
 * decoders start from base64DecodeBytes, the fixed one ends in stringByCString_NB, and the URL
 * hash is mmhash_64 over the decoded text. The type number from getFileTypeFromName is what the
 * icon and opening functions take. Input that cannot be read gives an empty text, no value or 0,
 * depending on the function, rather than an exception.
 */
#include "QZCommonKitsNB.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "QZFoundation.h"
#include "fnd_archive.h"
#include "fnd_clock.h"
#include "fnd_device.h"
#include "fnd_text.h"
#include "gqm_api.h"

namespace QZCommonKitsNB
{

// ---- hashing and encodings -------------------------------------------------------------

static std::string lower_hex(const uint8_t *bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

std::string md5Encode(const std::string &text)
{
    // EVP_MAX_MD_SIZE has room for the longest digest; size receives the real length, 16 bytes for
    // MD5, which becomes 32 digits.
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(text.c_str(), std::strlen(text.c_str()), digest, &size, EVP_md5(), nullptr))
        return "";
    return lower_hex(digest, size);
}

std::string md516Encode(const std::string &text)
{
    std::string full = md5Encode(text);
    // The length test catches the empty text md5Encode returns on failure, for which substr(8, 16)
    // would throw.
    return full.size() == 32 ? full.substr(8, 16) : "";
}

std::string base64Encode(const fnd::Data &data)
{
    return fnd::base64Encode(data);
}

// Maps a character of the Base64 alphabet to its value 0 to 63; -1 tells the decoder to skip the
// character.
static int base64_value(uint8_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

fnd::Data base64DecodeBytes(std::string_view text)
{
    fnd::Data out;
    // Collects six bits per character, so four characters make 24 bits, or three bytes. For "TQ=="
    // the values 19 and 16 give 19 * 64 + 16 = 1232; at the first "=" the shift by 4 leaves 77,
    // the letter "M".
    uint32_t group = 0;
    int count = 0; // values in the current group
    for (char ch : text) {
        uint8_t c = static_cast<uint8_t>(ch);
        if (c == '=') {
            // "=" ends the text: a group of two or three values gives the
            // one or two bytes they complete; one value alone gives nothing.
            if (count == 2)
                out.push_back(static_cast<uint8_t>(group >> 4));
            else if (count == 3) {
                // Three values hold 18 bits: the top 16 are the two bytes and the lowest two are
                // padding. The casts drop the bits above each byte.
                out.push_back(static_cast<uint8_t>(group >> 10));
                out.push_back(static_cast<uint8_t>(group >> 2));
            }
            return out;
        }
        int v = base64_value(c);
        if (v < 0)
            continue;
        group = group << 6 | static_cast<uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    return out; // an unfinished group without "=" is dropped
}

std::optional<std::string> base64Decode(const std::optional<std::string> &text)
{
    if (!text)
        return std::nullopt;
    fnd::Data bytes = base64DecodeBytes(*text);
    // Built from the whole range, so zero bytes inside the decoded data stay in the text, unlike
    // in base64DecodeFixed, which stops at the first one.
    std::string out(bytes.begin(), bytes.end());
    if (!fnd::utf8Valid(out))
        return std::nullopt;
    return out;
}

std::optional<std::string> base64DecodeFixed(const std::optional<std::string> &text)
{
    if (!text)
        return std::nullopt;
    // The decoded text lives in a zeroed buffer of 1024 bytes: what does
    // not fit before its last (terminating) byte is cut off.
    char buffer[1024] = {};
    fnd::Data bytes = base64DecodeBytes(*text);
    // Copying at most 1023 bytes leaves the last zero in place, which stringByCString_NB needs to
    // find the end. Empty data skips the copy because its pointer may be null.
    if (!bytes.empty())
        std::memcpy(buffer, bytes.data(), std::min(bytes.size(), sizeof(buffer) - 1));
    return stringByCString_NB(buffer);
}

static std::optional<std::string> gb18030_to_utf8(const char *bytes, size_t length)
{
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // Four output bytes for each input byte is more than the conversion can need, since UTF-8 uses
    // at most four bytes for a character. Running out of room is therefore not a case to handle.
    std::string out(length * 4 + 4, '\0');
    char *in = const_cast<char *>(bytes);
    size_t in_left = length;
    char *o = out.data();
    size_t out_left = out.size();
    size_t done = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    // Conversion is all or nothing: an invalid or unfinished sequence gives no text, not the part
    // read so far.
    if (done == static_cast<size_t>(-1) || in_left != 0)
        return std::nullopt;
    // out_left counts the unused bytes, so this cuts the buffer to what was written.
    out.resize(out.size() - out_left);
    return out;
}

std::optional<std::string> stringByCString_NB(const char *bytes)
{
    if (!bytes)
        return std::nullopt;
    // Pure ASCII is valid UTF-8, so the UTF-8 test also serves that case.
    std::string_view text(bytes);
    // UTF-8 has to be tried first, because many valid UTF-8 byte sequences can also be read as
    // GB18030 and would come out as different characters.
    if (fnd::utf8Valid(text))
        return std::string(text);
    return gb18030_to_utf8(text.data(), text.size());
}

std::string hexStringFromBytes(const uint8_t *bytes, uint32_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The pointer is tested in the loop condition, so null bytes give an empty text whatever the
    // length.
    for (uint32_t i = 0; bytes && i < length; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void bytesFromHesString(const char *text, uint8_t *data)
{
    // 40 digits make the 20 bytes written below, so data must have room for 20.
    if (!text || !data || std::strlen(text) < 40)
        return;
    for (int i = 0; i < 20; ++i) {
        int high = hex_value(text[2 * i]);
        int low = hex_value(text[2 * i + 1]);
        // Both digits are checked before the byte is stored, so no byte is written from half a
        // pair. "4F" gives 4 * 16 + 15 = 79.
        if (high < 0 || low < 0)
            return;
        data[i] = static_cast<uint8_t>(high * 16 + low);
    }
}

bool fourInchScreen()
{
    int height = fnd::deviceInfo().screenHeight;
    // Heights of 568 and 1136 both pass. The test for a positive height is needed because 0 % 568
    // is also 0.
    return height > 0 && height % 568 == 0;
}

std::string nb_cookieEncodedWtihDictionary(const fnd::Dictionary &dictionary)
{
    std::string out;
    for (const auto &[key, value] : dictionary) {
        if (!value.isString())
            continue;
        // Key and value are encoded separately and the "=" and ";" added afterwards, so these
        // separators stay unencoded. The last pair ends with ";" too.
        out += QZString::qz_urlEncodedString(key) + "=" +
               QZString::qz_urlEncodedString(value.asString()) + ";";
    }
    return out;
}

// ---- file types ---------------------------------------------------------------------------

namespace
{

struct SuffixType {
    const char *suffix;
    int type;
};

// Suffixes here must be in lower case and include the dot, because getFileTypeFromName lowers the
// name's suffix and compares the whole of it. The numbers are also used by imageNameForFileType,
// where each odd number shares an icon with the even one after it, and by openEnabledForFileType.
constexpr SuffixType kSuffixes[] = {
    {".txt", 1},   {".m3u", 1},  {".html", 2},  {".htm", 2},   {".chm", 2},   {".jpg", 3},
    {".png", 3},   {".bmp", 3},  {".gif", 3},   {".jpeg", 3},  {".tiff", 4},  {".raw", 4},
    {".tga", 4},   {".exif", 4}, {".fpx", 4},   {".svg", 4},   {".psd", 4},   {".cdr", 4},
    {".pcd", 4},   {".dxf", 4},  {".ufo", 4},   {".eps", 4},   {".aac", 5},   {".ape", 5},
    {".gxf", 5},   {".m4a", 5},  {".m4r", 5},   {".mp3", 5},   {".ogg", 5},   {".ac3", 5},
    {".mp1", 5},   {".mp2", 5},  {".mpa", 5},   {".dts", 5},   {".wav", 5},   {".flac", 5},
    {".wma", 5},   {".aiff", 5}, {".au", 5},    {".vqf", 6},   {".mkv", 7},   {".rmvb", 7},
    {".3gp", 7},   {".asf", 7},  {".divx", 7},  {".dv", 7},    {".f4v", 7},   {".m1v", 7},
    {".flv", 7},   {".m2p", 7},  {".m2ts", 7},  {".m2v", 7},   {".m4v", 7},   {".moov", 7},
    {".mov", 7},   {".mp4", 7},  {".mpeg", 7},  {".mpeg1", 7}, {".mpeg2", 7}, {".mpeg4", 7},
    {".mpg", 7},   {".mpv", 7},  {".mt2", 7},   {".mts", 7},   {".mxf", 7},   {".rm", 7},
    {".tp", 7},    {".ts", 7},   {".vob", 7},   {".webm", 7},  {".wm", 7},    {".wmv", 7},
    {".oga", 7},   {".m2t", 7},  {".mpe", 7},   {".dat", 7},   {".mka", 7},   {".avi", 7},
    {".swf", 8},   {".mpga", 8}, {".pdf", 9},   {".doc", 11},  {".docx", 11}, {".xls", 13},
    {".xlsx", 13}, {".ppt", 15}, {".pptx", 15}, {".zip", 17},  {".rar", 17},  {".7z", 18},
    {".iso", 18},  {".bz2", 18}, {".tar", 18},  {".gz", 18},   {".ipa", 19},  {".exe", 19},
    {".apk", 19},  {".msi", 20}, {".img", 20},
};

// Changes only A to Z and does not depend on the locale; the bytes of multi-byte UTF-8 characters
// lie above that range and pass through unchanged.
std::string ascii_lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

int getFileTypeFromName(const std::optional<std::string> &name)
{
    if (!name || name->empty())
        return kFileTypeNoSuffix;
    size_t dot = name->rfind('.');
    if (dot == std::string::npos || dot + 1 == name->size())
        return kFileTypeNoSuffix;
    // No suffix of the table ends with another one, so the name's last
    // suffix decides (".tar.gz" is ".gz").
    std::string suffix = ascii_lower(name->substr(dot));
    for (const auto &entry : kSuffixes)
        if (suffix == entry.suffix)
            return entry.type;
    // 0 means that there was a suffix but it is unknown, which callers can tell from
    // kFileTypeNoSuffix: "a.xyz" gives 0, "a" and "a." give 999.
    return 0;
}

std::string imageNameForFileType(int type)
{
    static const char *const kIcons[] = {
        "fileicon_txt", "fileicon_pic", "fileicon_music", "fileicon_mov", "fileicon_pdf",
        "fileicon_doc", "fileicon_xls", "fileicon_ppt",   "fileicon_zip", "fileicon_app"};
    if (type < 1 || type > 20)
        return "fileicon_unknow";
    // Two types share each icon: 1 and 2 give index 0, 19 and 20 give index 9. The range check
    // above keeps the index within the ten names.
    return kIcons[(type - 1) / 2];
}

bool openEnabledForFileType(int type)
{
    // Each type listed is the odd one of its icon pair, so a shared icon does not mean a shared
    // answer: ".jpg" (3) opens, ".tiff" (4) does not.
    switch (type) {
    case 1:
    case 3:
    case 9:
    case 11:
    case 13:
    case 15:
        return true;
    default:
        return false;
    }
}

// The limits are in bytes: 10485760 is 10 MiB and 15728640 is 15 MiB. The last one serves every
// model that matches neither prefix, an empty name included.
uint64_t fileSizeLimitForModel(const std::string &model)
{
    if (model.starts_with("iPad1"))
        return 5248000;
    if (model.starts_with("iPad2"))
        return 10485760;
    return 15728640;
}

bool openEnabledForFileSize(uint64_t size, const std::string &model)
{
    // A size equal to the limit is refused: on a model starting with "iPad2", 10485759 passes and
    // 10485760 does not.
    return size < fileSizeLimitForModel(model);
}

bool uploadEnabledForFileSize(uint64_t size, const std::string &model)
{
    return openEnabledForFileSize(size, model);
}

// ---- folders, times, versions -----------------------------------------------------------

// The size of the folder open at fd (which it closes). Entries are reached
// relative to their folder, so no path is ever built and any depth works.
static uint64_t folder_size_at(int fd)
{
    // On success the directory stream owns fd and closedir closes it; on failure ownership stays
    // here, hence the explicit close.
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return 0;
    }
    uint64_t total = 0;
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st;
        // Links are measured themselves and not followed, so a link back to a parent folder cannot
        // make the walk endless. An entry that cannot be examined, for example one just deleted,
        // is skipped.
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            total += static_cast<uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW makes the open fail if the folder was replaced by a link after fstatat
            // looked at it.
            int sub = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                total += folder_size_at(sub);
            // The folder's own size counts even when its content could not be opened.
            total += static_cast<uint64_t>(st.st_size);
        }
    }
    closedir(dir);
    return total;
}

uint64_t getFolderSize(const std::string &path)
{
    // O_NOFOLLOW is left out here, so a path that is itself a link to a folder is measured through
    // the link.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? 0 : folder_size_at(fd);
}

std::string dateStringFromUnixTime(int32_t time, int64_t now)
{
    // Subtracting in 64 bits cannot overflow for present-day times. Each limit below belongs to
    // the smaller unit: 3600 is still within the hour and 3601 gives "1小时前", 86400 gives "24小时前"
    // and 86401 gives "1天前". At 2592000, 30 days, the division gives 4 weeks; one second more
    // gives the date.
    int64_t d = now - time;
    char text[64];
    if (d <= 0)
        return "";
    if (d <= 3600)
        return "1小时内";
    if (d <= 86400)
        std::snprintf(text, sizeof(text), "%ld小时前", static_cast<long>(d / 3600));
    else if (d <= 604800)
        std::snprintf(text, sizeof(text), "%ld天前", static_cast<long>(d / 86400));
    else if (d <= 2592000)
        std::snprintf(text, sizeof(text), "%ld周前", static_cast<long>(d / 604800));
    else {
        time_t t = time;
        struct tm local;
        if (!localtime_r(&t, &local) || !std::strftime(text, sizeof(text), "%Y年%m月%d日", &local))
            return "";
    }
    return text;
}

std::string dateStringFromUnixTime(int32_t time)
{
    return dateStringFromUnixTime(time, static_cast<int64_t>(fnd::wallTimeSeconds()));
}

std::string getTimeStamp()
{
    return std::to_string(static_cast<long long>(fnd::wallTimeSeconds()));
}

std::string formatTimeBySecond(int32_t seconds)
{
    char text[48];
    // What is left after whole hours splits into minutes and seconds: 3661 leaves 61, giving
    // "01:01:01".
    int32_t rest = seconds % 3600;
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d", seconds / 3600, rest / 60, rest % 60);
    return text;
}

std::string getTimeStringFromSeconds(uint32_t seconds)
{
    // The comparisons are strict, so exact limits stay in the smaller unit: 3600 gives "60分钟" and
    // 60 gives "60秒". Division rounds down, so 7199 gives "1小时".
    if (seconds > 3600)
        return std::to_string(seconds / 3600) + "小时";
    if (seconds > 60)
        return std::to_string(seconds / 60) + "分钟";
    return std::to_string(seconds) + "秒";
}

// Counts digits without the sign; 0 has one. The caller holds the value to 32 bits, so negating it
// in 64 bits cannot overflow.
static int decimal_digits(int64_t value)
{
    int digits = 1;
    for (value = value < 0 ? -value : value; value >= 10; value /= 10)
        ++digits;
    return digits;
}

uint32_t versionNumberWithString(const std::string &text)
{
    uint32_t packed = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        // As atoi: leading blanks and a sign, then digits, held to an int;
        // past the end of the text (a version of fewer parts) the part is 0.
        int64_t value = at < text.size() ? std::strtoll(text.c_str() + at, nullptr, 10) : 0;
        value = std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
        // The first part is shifted three times and ends in the top byte: "5.1.2" gives
        // 0x05010200, its missing fourth part filling the lowest byte with 0. That placement lets
        // packed versions with parts up to 255 be compared as plain numbers.
        packed = packed << 8 | static_cast<uint32_t>(value);
        // Moves past the digits of the value just read and one dot. In "10.3" the first part has
        // two digits, so the next starts at 3.
        at += static_cast<size_t>(decimal_digits(value)) + 1;
    }
    return packed;
}

// ---- identities and hashes ------------------------------------------------------------------

std::string getEigenvalueByUrlOrPath(const std::string &text)
{
    if (text.empty())
        return "";
    // The lowered copy only chooses the branch. The engine gets the original text, because paths
    // can depend on case.
    std::string lower = ascii_lower(text);
    if (lower.starts_with("/")) {
        GQM_TORRENT_SEED_INFO *info = nullptr;
        if (gqm_get_torrent_seed_info(text.c_str(), 2, &info) != 0 || !info)
            return "";
        // The hash is copied into a text before the engine's structure is released; info must not
        // be used after that.
        std::string hash = hexStringFromBytes(info->info_hash, sizeof(info->info_hash));
        gqm_release_torrent_seed_info(info);
        return hash;
    }
    if (lower.starts_with("ed2k://")) {
        GQM_ED2K_LINK_INFO info = {};
        if (gqm_extract_ed2k_url(text.c_str(), &info) != 0)
            return "";
        return "000000" + hexStringFromBytes(info.file_hash, sizeof(info.file_hash));
    }
    if (lower.starts_with("magnet:?")) {
        GQM_MAGNET_INFO info = {};
        if (gqm_parse_magnet_url(text.c_str(), &info) != 0)
            return "";
        return hexStringFromBytes(info.info_hash, sizeof(info.info_hash));
    }
    return text;
}

uint64_t mmhash_64(const uint8_t *bytes, uint32_t length)
{
    const uint64_t m = 0xC6A4A7935BD1E995ull;
    const int r = 47;
    const uint64_t seed = 0x01000193;
    // Mixing in the length makes inputs of different lengths start from different states. Unsigned
    // arithmetic wraps modulo 2^64, which the algorithm relies on.
    uint64_t h = seed ^ (uint64_t{length} * m);
    uint32_t blocks = length / 8;
    for (uint32_t i = 0; i < blocks; ++i) {
        uint64_t k = 0;
        // Assembles eight bytes with the lowest address in the lowest bits, so the result depends
        // on neither the machine's byte order nor the alignment of bytes.
        for (int b = 7; b >= 0; --b)
            k = k << 8 | bytes[i * 8 + b];
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    const uint8_t *tail = bytes + blocks * 8;
    uint32_t rest = length & 7;
    // The one to seven bytes after the last full block: a length of 13 gives one block and five
    // tail bytes, the last shifted by 32. When nothing is left the multiplication must be skipped
    // too, or the hash would differ from the standard one.
    if (rest) {
        for (uint32_t b = rest; b-- > 0;)
            h ^= uint64_t{tail[b]} << (8 * b);
        h *= m;
    }
    // The final shifts and multiplication spread the last bytes' influence over all 64 bits.
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

uint64_t urlHashFromString(const std::string &url)
{
    // Decoding first gives one hash to different spellings of an address: "%41" and "A" hash
    // alike.
    std::string decoded = QZString::qz_urlDecodedString(url).value_or("");
    return mmhash_64(reinterpret_cast<const uint8_t *>(decoded.data()),
                     static_cast<uint32_t>(decoded.size()));
}

} // namespace QZCommonKitsNB
