/*
 * Converts the fifteen recovery settings to and from their 60-byte little-endian wire form, and
 * writes log lines to standard error. ForEach gives the one field order used by both Encode and
 * Decode, so the two always agree. Info prints only in kAll, Error in kErrors or kAll, and Always
 * in any mode.
 */
#include "peerlink/settings.h"

#include <boost/endian/conversion.hpp>

#include <cstdio>
#include <string>

namespace quillmar::peerlink {
namespace {

// The settings in option 47's order.
template <typename S, typename F>
void ForEach(S& s, F f) {
  // Adding or moving a field here changes the wire layout. Fifteen fields of 4 bytes make
  // kWireSize 60.
  f(s.inactive_services_timer_min);
  f(s.inactive_services_timer_max);
  f(s.inactive_services_timer_inc);
  f(s.mark_inactive_after_this_long);
  f(s.delete_packet_after_this_long);
  f(s.acknowledge_after_x_msgs);
  f(s.general_timer);
  f(s.short_timer_interval);
  f(s.medium_timer_interval);
  f(s.long_timer_interval);
  f(s.resend_after_interval);
  f(s.inactive_connection_timeout);
  f(s.simple_closing_sockets_interval);
  f(s.resend_close_connection_before_resend);
  f(s.resend_only_send_if_host_active);
}

}  // namespace

void RecoverySettings::Encode(std::uint8_t* out) const {
  ForEach(*this, [&out](std::int32_t v) {
    // Each value takes 4 bytes and moves out forward, so the caller must supply 60 writable bytes.
    boost::endian::store_little_s32(out, v);
    out += 4;
  });
}

RecoverySettings RecoverySettings::Decode(const std::uint8_t* in) {
  RecoverySettings s;
  ForEach(s, [&in](std::int32_t& v) {
    // Exactly 60 bytes are read with no length check, so the caller must supply that many.
    v = boost::endian::load_little_s32(in);
    in += 4;
  });
  return s;
}

void LinkLog::Info(std::string_view line) const {
  if (mode_ != Mode::kAll) return;
  // The size is passed with %.*s because a string_view need not end in a null.
  std::fprintf(stderr, "peerlink: %.*s\n", static_cast<int>(line.size()), line.data());
}

void LinkLog::Always(std::string_view line) const {
  std::fprintf(stderr, "peerlink: %.*s\n", static_cast<int>(line.size()), line.data());
}

void LinkLog::Error(std::string_view line) const {
  if (mode_ == Mode::kOff) return;
  std::fprintf(stderr, "peerlink: %.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace quillmar::peerlink
