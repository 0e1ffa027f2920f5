// The asking side of the file service, for tests and the benchmark: a
// private client that sends one request and gathers the answer set,
// keeping what it received and every reply's command and options.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "peerlink/file_server.h"
#include "peerlink/peer_objects.h"
#include "platform/text.h"

namespace quillmar::peerlink::testing {

class FileFetcher : public NetClient {
 public:
  struct Reply {
    std::int32_t command;
    std::int32_t options;
    std::int32_t packet_number;
    std::int32_t set_number;
    std::int32_t length;
  };

  explicit FileFetcher(PeerNet& net) : NetClient(net) {}

  void Init(std::string_view service_name, std::int32_t options) override {
    NetClient::Init(service_name, options | kServicePrivate);
  }

  // Asks `server` (blank: any peer of the service) for `name`.
  void Ask(std::string_view name, std::string_view server = "") {
    done = false;
    failed_command = -1;
    announced_size = -1;
    received = 0;
    content.clear();
    replies.clear();
    GetServers();
    NetPacketType& p = packet();
    PutField(p.to_net_name, server);
    p.command = 0;
    std::memcpy(p.bin_data, name.data(), std::min(name.size(), sizeof p.bin_data));
    p.bin_data_len = static_cast<std::int32_t>(name.size());
    p.options = 0;
    Send();
  }

  void Process() override {
    const NetPacketType& p = packet();
    replies.push_back(Reply{p.command, p.options, p.packet_number, p.set_number, p.bin_data_len});
    if (p.command == kFileData && p.packet_number == 0) {
      announced_size = ToNumber(std::string_view(p.bin_data, static_cast<std::size_t>(p.bin_data_len)));
      return;
    }
    if (p.command == kFileData) {
      const std::string_view block(p.bin_data, static_cast<std::size_t>(p.bin_data_len));
      if (sink) {
        sink(block);
      } else {
        content.append(block);
      }
      received += static_cast<std::int64_t>(block.size());
      if (received >= announced_size) done = true;
      return;
    }
    failed_command = p.command;
    done = true;
  }

  bool done = false;
  std::int32_t failed_command = -1;  // 1, 2 or 3 when the answer ended in one
  std::int64_t announced_size = -1;
  std::int64_t received = 0;
  std::string content;
  std::vector<Reply> replies;
  // Where the blocks go instead of `content` (the benchmark writes a file).
  std::function<void(std::string_view)> sink;
};

}  // namespace quillmar::peerlink::testing
