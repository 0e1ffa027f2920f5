// The services through which the request server and its kiosks talk on
// the peer link, with their commands. The server offers all three; a kiosk
// asks for the server's address and the song book and listens for the
// notices.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmar::peerlink {

inline constexpr const char* kFileService = "NetFileTransfervmKiosk";
inline constexpr const char* kAddressService = "GetIPService";
inline constexpr const char* kNoticeService = "ShutdownService";
// The one file the kiosks download.
inline constexpr const char* kSongBookFile = "SongList.tps";

// "GetIPService": a kiosk asks where the request server is (10); the
// server answers every peer of the service with its base address (11).
inline constexpr std::int32_t kWhereIsTheServer = 10;
inline constexpr std::int32_t kServerAddress = 11;
// "ShutdownService": requests stopped (14) and taken again (15).
inline constexpr std::int32_t kRequestsStopped = 14;
inline constexpr std::int32_t kRequestsResumed = 15;
// Understood by the kiosks on both services, though this system's server
// never sends them: a shutdown now (1) and in fifteen minutes (30).
inline constexpr std::int32_t kImmediateShutdown = 1;
inline constexpr std::int32_t kShutdownSoon = 30;

// Start and stop without an announcement of their own: the objects of one
// program are announced together once.
inline constexpr std::int32_t kStartQuietly = 17;
inline constexpr std::int32_t kStopQuietly = 18;
// The longest address sent with command 11.
inline constexpr std::size_t kMaxServerUrl = 252;

}  // namespace quillmar::peerlink
