// The cloud-play service's addresses: keys of ours in the user defaults,
// each a base URL ("http://host:port"), empty by default (off).
#pragma once

// The statistics host that receives the "/stat/s.gif" play reports.
inline constexpr const char *kNBStatHostKey = "NBServiceStatHost";
// The cloud-play API host, which also runs the CDN speed test.
inline constexpr const char *kNBVodApiHostKey = "NBServiceVodApiHost";
