/*
 * Chooses a subtitle's file name and brings its bytes to a destination path through a disk cache.
 * A download first looks up the entry for the URL, turns its stored validators into conditional
 * headers, then either copies the cached body or writes the fresh one. An entry is a .body and a
 * .meta file and counts only when both are there. Trouble in storing an entry does not fail the
 * download.
 */
#include "NBSubtitleDownload.h"

#include <cstdio>

#include "fnd_file_manager.h"
#include "fnd_url.h"

namespace
{

bool usableName(const std::string &name)
{
    // A NUL byte would cut the name short in C file calls.
    return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos;
}

std::string lastComponent(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    // "../x.srt" gives "x.srt"; a path ending in a slash gives an empty name, which usableName()
    // refuses.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The cache entry's files are named by a 64-bit FNV-1a hash of the URL.
std::string cacheKey(const std::string &url)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : url) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Sixteen hex digits and the terminator.
    char out[17];
    snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// The validators are kept as "url\netag\nlast-modified\n"; the URL guards
// against a hash collision.
struct CacheEntry {
    std::string body_path, meta_path;
    std::string etag, last_modified;
    bool present = false;
};

CacheEntry readEntry(const std::string &folder, const std::string &url)
{
    CacheEntry e;
    std::string key = cacheKey(url);
    // The paths are set before any early return, since the caller stores a new entry through them
    // even when none was present.
    e.body_path = fnd::appendPathComponent(folder, key + ".body");
    e.meta_path = fnd::appendPathComponent(folder, key + ".meta");
    std::string meta;
    if (!fnd::readWholeFile(e.meta_path, &meta) || !fnd::fileExists(e.body_path))
        return e;
    size_t a = meta.find('\n');
    // A missing line break carries npos through to c, so a cut-off file is refused below. For
    // "u\ne\nm\n" the breaks are at 1, 3 and 5, which gives etag "e" and last_modified "m".
    size_t b = a == std::string::npos ? a : meta.find('\n', a + 1);
    size_t c = b == std::string::npos ? b : meta.find('\n', b + 1);
    if (c == std::string::npos || meta.substr(0, a) != url)
        return e;
    e.etag = meta.substr(a + 1, b - a - 1);
    e.last_modified = meta.substr(b + 1, c - b - 1);
    e.present = true;
    return e;
}

// Header values go back to the server: a line break would add a field.
std::string oneLine(const std::string &value)
{
    return value.find_first_of("\r\n") == std::string::npos ? value : "";
}

bool copyTo(const std::string &from, const std::string &dest, fnd::Error *error)
{
    std::string body;
    if (fnd::readWholeFile(from, &body) && fnd::writeFileAtomically(dest, body))
        return true;
    *error =
        fnd::Error{fnd::kUrlErrorDomain, fnd::URL_ERR_CANNOT_WRITE_FILE, "cannot write " + dest};
    return false;
}

} // namespace

std::string NBSubtitleFileName(const NBText &name, const NBText &scid)
{
    for (const NBText &candidate : {name, scid})
        if (candidate) {
            std::string last = lastComponent(*candidate);
            if (usableName(last))
                return last;
        }
    return "subtitle";
}

std::string NBSubtitleCacheFolder()
{
    return fnd::appendPathComponent(fnd::cachesDirectory(), "subtitleCache");
}

bool NBSubtitleDownload(const std::string &url, const std::string &dest,
                        const std::string &cacheFolder, fnd::Error *error)
{
    CacheEntry entry = readEntry(cacheFolder, url);
    fnd::UrlRequest request(url);
    request.timeout = 30;
    if (entry.present) {
        if (!oneLine(entry.etag).empty())
            request.setHeader("If-None-Match", entry.etag);
        if (!oneLine(entry.last_modified).empty())
            request.setHeader("If-Modified-Since", entry.last_modified);
    }
    fnd::UrlResponse response;
    std::string body;
    fnd::Error failure;
    if (!fnd::urlSendSynchronous(request, &response, &body, &failure)) {
        // The load failed: the cached copy, when there is one, serves.
        if (entry.present)
            return copyTo(entry.body_path, dest, error);
        *error = failure;
        return false;
    }
    // A 304 without an entry has no body to serve and falls through to the status error.
    if (response.statusCode == 304 && entry.present)
        return copyTo(entry.body_path, dest, error);
    // A status such as 404 fails even when a cached copy exists, and dest is left as it was.
    if (response.statusCode < 200 || response.statusCode > 299) {
        *error = fnd::Error{fnd::kUrlErrorDomain, fnd::URL_ERR_BAD_SERVER_RESPONSE,
                            "HTTP status " + std::to_string(response.statusCode)};
        return false;
    }
    if (!fnd::writeFileAtomically(dest, body)) {
        *error = fnd::Error{fnd::kUrlErrorDomain, fnd::URL_ERR_CANNOT_WRITE_FILE,
                            "cannot write " + dest};
        return false;
    }
    // Remembered only when the server gave something to revalidate with.
    std::string etag = oneLine(response.header("ETag"));
    std::string modified = oneLine(response.header("Last-Modified"));
    // The body is written before the meta: for a new URL, a failure in between leaves no .meta,
    // and readEntry() then takes the entry as absent. The outcome is not returned, because dest
    // already holds the file.
    if ((!etag.empty() || !modified.empty()) && fnd::createDirectories(cacheFolder) &&
        fnd::writeFileAtomically(entry.body_path, body))
        fnd::writeFileAtomically(entry.meta_path, url + "\n" + etag + "\n" + modified + "\n");
    return true;
}
