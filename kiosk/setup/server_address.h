// The request server's base address as the operator types it in the setup
// window: "http://", a host (IP address or name) and an optional port.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::kiosk {

// The typed address with "http://" in front when it holds none (in any
// letter case); an address that holds it anywhere stays as typed.
std::string WithHttpScheme(std::string_view typed);

struct AddressCheck {
  bool ok = false;
  // The address to store: as given, less one trailing "/" (the kiosk
  // appends its paths with their own slash).
  std::string address;
  // What is wrong, for the operator; empty when ok.
  std::string error;
};

// Whether `address` is one the kiosk can call: "http://" (any case), an
// IPv4 address, a bracketed IPv6 address or a host name, then optionally
// ":" and a port from 1 to 65535, and nothing after it but one "/".
AddressCheck CheckServerAddress(std::string_view address);

inline constexpr const char* kBadAddressMessage =
    "ERROR: The Request Server IP is not a valid address!||Enter \"http://\" followed by the "
    "server's IP address or name and, when it does not listen on port 80, a colon and the "
    "port (EX: http://192.168.1.5:8080).";
inline constexpr const char* kBadPortMessage =
    "ERROR: The port of the Request Server IP must be a number from 1 to 65535!";

}  // namespace quillmar::kiosk
