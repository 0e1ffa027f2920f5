#include "kiosk/setup/server_address.h"

#include <arpa/inet.h>

#include "platform/text.h"

namespace quillmar::kiosk {
namespace {

constexpr std::string_view kScheme = "http://";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Letters, digits and inner hyphens, in labels of 1 to 63 separated by dots.
bool IsHostName(std::string_view host) {
  // 253 is the longest a DNS name may be in text form.
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    // For the last label, dot is npos and substr takes the rest. "a..b" and "host." both yield an
    // empty label and fail.
    std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!IsAlnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool IsIpv4(std::string_view host) {
  // Copied because inet_pton needs a null-terminated string.
  std::string h(host);
  in_addr a{};
  return inet_pton(AF_INET, h.c_str(), &a) == 1;
}

bool IsIpv6(std::string_view host) {
  std::string h(host);
  in6_addr a{};
  return inet_pton(AF_INET6, h.c_str(), &a) == 1;
}

// All digits and dots: meant as an IPv4 address, so it must be one (a name
// such as "192.168.1" would only fail later, at every request).
bool LooksNumeric(std::string_view host) {
  for (char c : host) {
    if (!IsDigit(c) && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string WithHttpScheme(std::string_view typed) {
  if (Lower(typed).find(kScheme) != std::string::npos) return std::string(typed);
  return std::string(kScheme) + std::string(Clip(typed));
}

AddressCheck CheckServerAddress(std::string_view address) {
  AddressCheck bad{false, {}, kBadAddressMessage};
  if (address.size() < kScheme.size() || Lower(address.substr(0, kScheme.size())) != kScheme) {
    return bad;
  }
  std::string_view rest = address.substr(kScheme.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  std::string_view host;
  std::string_view port;
  bool has_port = false;
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return bad;
    host = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad;
      has_port = true;
      port = after.substr(1);
    }
    if (!IsIpv6(host)) return bad;
  } else {
    std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
      has_port = true;
      port = rest.substr(colon + 1);
    }
    // "192.168.1" is all digits and dots, so it must parse as IPv4 and fails. "my-server" goes to
    // the name check.
    if (LooksNumeric(host) ? !IsIpv4(host) : !IsHostName(host)) return bad;
  }
  if (has_port) {
    // At most 5 digits, so ToNumber gets no more than 99999. "080" is accepted as port 80.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && IsDigit(c);
    if (!digits) {
      // Something other than a number after the colon.
      for (char c : port) {
        if (c == '/' || c == '?' || c == '#' || c == '@' || c == ' ') return bad;
      }
      return {false, {}, kBadPortMessage};
    }
    long long value = ToNumber(port);
    // "0" and "99999" are digits but out of range.
    if (value < 1 || value > 65535) return {false, {}, kBadPortMessage};
  }
  std::string kept(address);
  // Taken from the address as given, so the scheme keeps its letter case. The address is at least
  // 7 characters long here, so back() is defined.
  if (kept.back() == '/') kept.pop_back();
  return {true, kept, {}};
}

}  // namespace quillmar::kiosk
