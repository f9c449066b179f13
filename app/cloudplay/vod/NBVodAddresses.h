// The cloud-play addresses beyond the API host (NBCloudPlayAddresses.h):
// keys of ours in the user defaults, empty by default (off).
#pragma once

// "http://host:port" of the service's public play host: history items
// whose source URL begins with it name their ids in the URL's path, and
// ".qv" files from it play straight from their source.
inline constexpr const char *kNBVodPlayPrefixKey = "NBServiceVodPlayPrefix";
// The cloud-play web site ("http://host"), sent as the Referer of the
// transcoding check.
inline constexpr const char *kNBVodWebSiteKey = "NBServiceVodWebSite";
