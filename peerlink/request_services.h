// The services that the request server offers its kiosks on the link, and
// their commands: both programs speak them, so they are written down once.
//   "NetFileTransfervmKiosk": the song book (file_server.h, file_client.h).
//   "GetIPService": 10 asks where the request server is; 11 answers with its
//     base address "http://a.b.c.d:port", to every peer of the service.
//   "ShutdownService": 14 requests are no longer taken, 15 they are taken
//     again; a kiosk also understands 1 (immediate shutdown) and 30
//     (shutdown in 15 minutes), which this server never sends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmar::peerlink {

inline constexpr const char* kFileService = "NetFileTransfervmKiosk";
inline constexpr const char* kAddressService = "GetIPService";
inline constexpr const char* kNoticeService = "ShutdownService";
inline constexpr const char* kSongBookFile = "SongList.tps";

// Commands of "GetIPService".
inline constexpr std::int32_t kWhereIsTheServer = 10;
inline constexpr std::int32_t kServerAddress = 11;
// Commands of "ShutdownService".
inline constexpr std::int32_t kImmediateShutdown = 1;
inline constexpr std::int32_t kRequestsStopped = 14;
inline constexpr std::int32_t kRequestsResumed = 15;
inline constexpr std::int32_t kShutdownSoon = 30;

// Start and stop a service without an announcement of its own: a thread
// that starts or stops several announces them together once.
inline constexpr std::int32_t kStartQuietly = 17;
inline constexpr std::int32_t kStopQuietly = 18;

// The longest address the server sends with command 11.
inline constexpr std::size_t kMaxServerUrl = 252;

}  // namespace quillmar::peerlink
