// The file-service client as the tests drive it: a NetGetFile that
// downloads into a scratch folder of its own and keeps, besides the
// result, every reply's command, options and numbers, so a test can check
// the protocol and the bytes of one answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "peerlink/file_client.h"
#include "peerlink/file_server.h"
#include "platform/testing/scratch_dir.h"
#include "platform/text.h"

namespace quillmar::peerlink::testing {

class FileFetcher : public NetGetFile {
 public:
  struct Reply {
    std::int32_t command;
    std::int32_t options;
    std::int32_t packet_number;
    std::int32_t set_number;
    std::int32_t length;
  };

  explicit FileFetcher(PeerNet& net)
      : NetGetFile(net),
        scratch_("file-fetcher-" + std::to_string(reinterpret_cast<std::uintptr_t>(this))) {}

  using NetGetFile::Ask;
  // Asks `server` (blank: any peer of the service) for `name`.
  void Ask(std::string_view name, std::string_view server = "") {
    done = false;
    failed_command = -1;
    announced_size = -1;
    content.clear();
    replies.clear();
    set_use_this_server(server);
    NetGetFile::Ask(target(), name);
  }

  void Process() override {
    const NetPacketType& p = packet();
    replies.push_back(Reply{p.command, p.options, p.packet_number, p.set_number, p.bin_data_len});
    if (p.command == kFileData && p.packet_number == 0) {
      announced_size = ToNumber(std::string_view(p.bin_data, static_cast<std::size_t>(p.bin_data_len)));
    }
    NetGetFile::Process();
  }

  void TransferDone(bool failed) override {
    done = true;
    if (failed) {
      switch (result()) {
        case GetFileResult::kNameTooLong: failed_command = kFileNameTooLong; break;
        case GetFileResult::kNotFound: failed_command = kFileNotOpened; break;
        case GetFileResult::kReadError: failed_command = kFileReadError; break;
        default: failed_command = 99; break;
      }
      return;
    }
    std::ifstream in(target(), std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path target() const { return scratch_ / "download.tps"; }

  bool done = false;
  std::int32_t failed_command = -1;  // 1, 2 or 3 when the answer ended in one; 99 otherwise
  std::int64_t announced_size = -1;
  std::string content;  // the local file after a good download
  std::vector<Reply> replies;

 private:
  quillmar::testing::ScratchDir scratch_;
};

}  // namespace quillmar::peerlink::testing
