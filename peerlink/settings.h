// Settings, counters and the log of one link instance.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quillmar::peerlink {

// The fifteen recovery settings, in the order of option 47's 60 bytes.
// Times are hundredths of a second.
struct RecoverySettings {
  std::int32_t inactive_services_timer_min = 100;
  std::int32_t inactive_services_timer_max = 360000;
  std::int32_t inactive_services_timer_inc = 35;  // percent
  std::int32_t mark_inactive_after_this_long = 30000;
  std::int32_t delete_packet_after_this_long = 360000;
  std::int32_t acknowledge_after_x_msgs = 50;  // a count
  std::int32_t general_timer = 100;
  std::int32_t short_timer_interval = 1000;
  std::int32_t medium_timer_interval = 2000;
  std::int32_t long_timer_interval = 120000;
  std::int32_t resend_after_interval = 4500;
  std::int32_t inactive_connection_timeout = 4500;
  std::int32_t simple_closing_sockets_interval = 30000;
  std::int32_t resend_close_connection_before_resend = 1;  // a flag
  std::int32_t resend_only_send_if_host_active = 1;        // a flag

  static constexpr std::size_t kWireSize = 60;
  // Little-endian, fifteen LONGs.
  void Encode(std::uint8_t* out60) const;
  static RecoverySettings Decode(const std::uint8_t* in60);
};

// Counters from program start (option 30).
struct LinkStatistics {
  std::int64_t data_packets_sent = 0;        // written whole
  std::int64_t ack_packets_sent = 0;         // written whole
  std::int64_t all_bytes_sent = 0;
  std::int64_t all_bytes_received = 0;
  std::int64_t data_packets_received = 0;    // passed the format checks
  std::int64_t duplicates_received = 0;
  std::int64_t data_packets_acked = 0;       // ids named in received ranges
  std::int64_t resent_outgoing_packets = 0;
  std::int64_t ack_packets_received = 0;
  std::int64_t packets_refused = 0;          // failed a format check (stream or datagram)
};

// Diagnostics of the link. Off by default; option 21 logs everything,
// option 27 errors only. Lines go to standard error.
class LinkLog {
 public:
  enum class Mode { kOff, kErrors, kAll };
  void set_mode(Mode m) { mode_ = m; }
  Mode mode() const { return mode_; }
  void Info(std::string_view line) const;
  void Error(std::string_view line) const;
  // What the operator must be able to find whatever the mode: a peer
  // dropped for what it made this program hold, an answer stopped because
  // its receiver went away. Rare by nature.
  void Always(std::string_view line) const;

 private:
  Mode mode_ = Mode::kOff;
};

}  // namespace quillmar::peerlink
