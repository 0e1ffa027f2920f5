/*
 * Turns the link's error codes into the texts the peer objects show, and errno values into the
 * socket codes the layer reports. One table pairs each known code with its text. FindCode scans
 * that table, and a code's sign, together with its presence there, separates link errors
 * (negative) from socket errors (positive). The socket layer passes the errno of a failed system
 * call through WinSockFromErrno, and every code that function can return has an entry in the
 * table.
 */
#include "peerlink/codes.h"

#include <cerrno>
#include <string_view>

namespace quillmar::peerlink {
namespace {

// One entry of kTexts: a code and the exact text shown for it.
struct CodeText {
  int code;
  std::string_view text;
};

// The texts are what the peer objects show in their error boxes; keep them
// word for word, typos included, since operators look them up.
constexpr CodeText kTexts[] = {
    {kAlreadyActive, "NetKit DLL already active. Certain options can't be set once the DLL is loaded."},
    {kTooManyInstances, "Too many NetKit PeerNet Instances on one machine"},
    {kInvalidStructureSize, "Invalid structure size"},
    {kMainStartFailed, "Main start sequence faile"},
    {kCallBackTimeout, "CallBack window timeout"},
    {kDataTooShort, "Accepted data too short"},
    {kUnknownPacketType, "Unknown packet type received"},
    {kNotAllDataSent, "Not all data sent"},
    {kNotAllDataReceived, "Not all data received"},
    {kReceiverNotFound,
     "You are trying to send data to someone who is not in the receivers (servers) list."},
    {kNoRequest, "No request"},
    {kRequestNotFound, "Request not found"},
    {kNoServers, "No servers"},
    {kServerNotFound, "Server not found"},
    {kServiceNotSupported, "Service not supported"},
    {kBadResponseAddress, "Bad response address"},
    {kAddressNotFound, "Address not found"},
    {kWrongSocketVersion, "Incorrect WinSock DLL version"},
    {kBadParameters, "Bad parameters passed to function"},
    {kTooManyListeningSockets, "Too many listening sockets. The maximum has been reached"},
    {kSocketDead, "Socket dead. Could not find socket in listening queue"},
    {kIncompatibleVersion, "An incompatible packet version was received"},
    {kTooManySendingSockets, "Too many sending sockets. The maximum has been reached"},
    {kQueueError,
     "An error occurred while trying to access a memory queue (read or write error). The queue "
     "could be full or there is not enough memory"},
    {kCouldNotLoad,
     "An error occurred while trying to load the NetKit DLL. The DLL could not be loaded."},
    {kNoLongerSupported, "This functionality is no longer supported"},
    {kAlreadyClosed, "Call Back Window Already Closed"},
    {kNoThread, "Could not create new thread to start NetKit DLL Callback Window"},
    {kNoRuntimeProcedures, "Could not load some run-time procedures"},
    {kCorruptPacket, "Received a corrupt packet"},
    {kNotInitiated, "NetKit DLL not actively initiated"},
    {kRegistryWriteFailed, "Could not store the setting in the registry"},
    // Socket errors.
    {kWsaInterrupted, "Interrupted function call"},
    {kWsaBadDescriptor, "Bad file handle"},
    {kWsaAccess, "Permission denied"},
    {kWsaFault, "Bad address"},
    {kWsaInvalid, "Invalid argument"},
    {kWsaTooManySockets, "Too many open sockets"},
    {kWsaWouldBlock, "Resource temporarily unavailable"},
    {kWsaInProgress, "Operation now in progress"},
    {kWsaAlready, "Operation already in progress"},
    {kWsaNotSocket, "Socket operation on non-socket"},
    {kWsaMessageSize, "Message too long"},
    {kWsaAddressFamily, "Address family not supported by protocol family"},
    {kWsaAddressInUse, "Address already in use"},
    {kWsaAddressNotAvailable, "Cannot assign requested address"},
    {kWsaNetworkDown, "Network is down"},
    {kWsaNetworkUnreachable, "Network is unreachable"},
    {kWsaConnectionAborted, "Software caused connection abort"},
    {kWsaConnectionReset, "Connection reset by peer"},
    {kWsaNoBuffers, "No buffer space available"},
    {kWsaIsConnected, "Socket is already connected"},
    {kWsaNotConnected, "Socket is not connected"},
    {kWsaShutdown, "Cannot send after socket shutdown"},
    {kWsaTimedOut, "Connection timed out"},
    {kWsaConnectionRefused, "Connection refused"},
    {kWsaHostDown, "Host is down"},
    {kWsaHostUnreachable, "No route to host"},
    {kWsaSystemCallFailure, "System call failure"},
    {kWsaHostNotFound, "Host not found"},
};

// A linear scan in table order, so the first entry with a matching code wins. It returns a pointer
// into the static table, which stays valid for the whole program, or null when the code is not
// listed.
const CodeText* FindCode(int code) {
  for (const CodeText& t : kTexts) {
    if (t.code == code) return &t;
  }
  return nullptr;
}

}  // namespace

// Both tests need the code to be listed as well as to have the right sign. An unlisted negative
// code is no link error, and zero is neither kind.
bool IsLinkError(int code) { return code < 0 && FindCode(code) != nullptr; }

bool IsSocketError(int code) { return code > 0 && FindCode(code) != nullptr; }

// An unlisted code yields an empty string, not a generic text, and nothing else distinguishes it.
std::string ErrorText(int code) {
  const CodeText* t = FindCode(code);
  return t ? std::string(t->text) : std::string();
}

// Several errno values share one code: EACCES and EPERM give kWsaAccess, EMFILE and ENFILE give
// kWsaTooManySockets, and ENOBUFS and ENOMEM give kWsaNoBuffers. Any errno not listed, including
// 0, gives kWsaSystemCallFailure, so callers must rule out success before calling; WinSockOf in
// the socket layer returns 0 early for that reason.
int WinSockFromErrno(int err) {
  switch (err) {
    case EINTR: return kWsaInterrupted;
    case EBADF: return kWsaBadDescriptor;
    case EACCES:
    case EPERM: return kWsaAccess;
    case EFAULT: return kWsaFault;
    case EINVAL: return kWsaInvalid;
    case EMFILE:
    case ENFILE: return kWsaTooManySockets;
    // EWOULDBLOCK has no case of its own. Where it equals EAGAIN, as on Linux, it lands here;
    // where it differs it falls through to the default.
    case EAGAIN: return kWsaWouldBlock;
    case EINPROGRESS: return kWsaInProgress;
    case EALREADY: return kWsaAlready;
    case ENOTSOCK: return kWsaNotSocket;
    case EMSGSIZE: return kWsaMessageSize;
    case EAFNOSUPPORT: return kWsaAddressFamily;
    case EADDRINUSE: return kWsaAddressInUse;
    case EADDRNOTAVAIL: return kWsaAddressNotAvailable;
    case ENETDOWN: return kWsaNetworkDown;
    case ENETUNREACH: return kWsaNetworkUnreachable;
    case ECONNABORTED: return kWsaConnectionAborted;
    case ECONNRESET:
    // EPIPE comes from a write after the peer closed. Sends use MSG_NOSIGNAL, so it arrives as
    // this error rather than as a signal, and it reads like a reset.
    case EPIPE: return kWsaConnectionReset;  // a write to a peer that went away
    case ENOBUFS:
    case ENOMEM: return kWsaNoBuffers;
    case EISCONN: return kWsaIsConnected;
    case ENOTCONN: return kWsaNotConnected;
    case ESHUTDOWN: return kWsaShutdown;
    case ETIMEDOUT: return kWsaTimedOut;
    case ECONNREFUSED: return kWsaConnectionRefused;
    case EHOSTDOWN: return kWsaHostDown;
    case EHOSTUNREACH: return kWsaHostUnreachable;
    default: return kWsaSystemCallFailure;
  }
}

}  // namespace quillmar::peerlink
