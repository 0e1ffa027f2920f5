// Result codes of the peer link and their texts, in one table.
//
// Every call of the link returns 0, a negative code of Code, or a socket
// error as its WinSock number (WinSock, above 10000), so that the retry
// rules and the texts stay those the peers and operators know. The two
// enums are the whole set: nothing else is ever returned, and a caller
// tells them apart with the predicates below, never by a range of numbers.
// The errno values met on Linux are mapped to those numbers at the socket
// layer; one the link has no number for reads as kWsaSystemCallFailure,
// never as a number that means something else.
#pragma once

#include <string>

namespace quillmar::peerlink {

enum Code : int {
  kOk = 0,
  kAlreadyActive = -2,          // option that can only be set before the engine runs
  kTooManyInstances = -3,
  kInvalidStructureSize = -4,
  kMainStartFailed = -5,
  kCallBackTimeout = -6,
  kDataTooShort = -7,
  kUnknownPacketType = -9,
  kNotAllDataSent = -10,
  kNotAllDataReceived = -11,
  kReceiverNotFound = -12,
  kNoRequest = -13,
  kRequestNotFound = -14,
  kNoServers = -15,
  kServerNotFound = -16,
  kServiceNotSupported = -17,
  kBadResponseAddress = -18,
  kAddressNotFound = -20,
  kWrongSocketVersion = -21,
  kBadParameters = -22,
  kTooManyListeningSockets = -23,
  kSocketDead = -24,
  kIncompatibleVersion = -25,
  kTooManySendingSockets = -29,
  kQueueError = -30,
  kCouldNotLoad = -31,
  kNoLongerSupported = -38,
  kAlreadyClosed = -48,
  kNoThread = -49,
  kNoRuntimeProcedures = -50,
  kCorruptPacket = -51,
  kNotInitiated = -56,
  kRegistryWriteFailed = -57,  // a setting could not be stored (option 34)
};

// WinSock numbers that the link's rules test for.
enum WinSock : int {
  kWsaInterrupted = 10004,
  kWsaBadDescriptor = 10009,
  kWsaAccess = 10013,
  kWsaFault = 10014,
  kWsaInvalid = 10022,
  kWsaTooManySockets = 10024,
  kWsaWouldBlock = 10035,
  kWsaInProgress = 10036,
  kWsaAlready = 10037,
  kWsaNotSocket = 10038,
  kWsaMessageSize = 10040,
  kWsaAddressFamily = 10047,
  kWsaAddressInUse = 10048,
  kWsaAddressNotAvailable = 10049,
  kWsaNetworkDown = 10050,
  kWsaNetworkUnreachable = 10051,
  kWsaConnectionAborted = 10053,
  kWsaConnectionReset = 10054,
  kWsaNoBuffers = 10055,
  kWsaIsConnected = 10056,
  kWsaNotConnected = 10057,
  kWsaShutdown = 10058,
  kWsaTimedOut = 10060,
  kWsaConnectionRefused = 10061,
  kWsaHostDown = 10064,
  kWsaHostUnreachable = 10065,
  // A system call failed with an error that has no number of its own here.
  kWsaSystemCallFailure = 10107,
  // A host name that the name lookup (option 80) could not resolve.
  kWsaHostNotFound = 11001,
};

// Whether `code` is one of Code's failures (not kOk).
bool IsLinkError(int code);
// Whether `code` is one of WinSock's numbers.
bool IsSocketError(int code);
// Whether `code` is 0 or one of the two sets: what every call of the link
// returns.
inline bool IsLinkResult(int code) { return code == kOk || IsLinkError(code) || IsSocketError(code); }

// The operator-facing text of a code; a WinSock number gives the socket
// library's text, anything outside the set an empty text.
std::string ErrorText(int code);

// The WinSock number for the errno value of a failed call. An errno value
// without a number of its own (and 0, from a call that set none: a failure
// stays a failure) gives kWsaSystemCallFailure.
int WinSockFromErrno(int err);

}  // namespace quillmar::peerlink
