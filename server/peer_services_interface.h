// The server's three peer services as the main window drives them: the
// song-book file service, the address service and the notice sender
// (server/peer_services.h builds them on the peer link). GUI thread.
#pragma once

#include <string>

namespace quillmar::server {

class PeerServices {
 public:
  virtual ~PeerServices() = default;
  // Starts the three services and announces them once. False when the file
  // service could not start.
  virtual bool Start() = 0;
  // Sends a notice (14 requests stopped, 15 resumed) to every kiosk.
  virtual void SendNotice(int command) = 0;
  // Ends the services and announces that they are gone.
  virtual void Stop() = 0;
  // The server's address changed (after a port walk).
  virtual void SetServerUrl(const std::string& url) = 0;
};

}  // namespace quillmar::server
