// The request server's per-request worker: the web framework's worker with
// the page and part tables it is given (the server's are in
// server/pages/page_table.h) and its data-file hooks. Every page and
// part procedure takes the Worker of its request. One Worker per request,
// used only on that request's thread.
#pragma once

#include <string_view>

#include "platform/record_file.h"
#include "platform/status.h"
#include "platform/web/web_worker.h"
#include "server/data/data_files.h"
#include "server/globals.h"
#include "server/web/dispatch.h"

namespace quillmar::server {

class Worker : public web::WebWorker {
 public:
  Worker(web::RequestData data, const PageTable& table)
      : WebWorker(std::move(data)), table_(table), settings_(CurrentSettings()) {}

  // The server's settings as they were when the request started; the whole
  // request reads this one snapshot.
  const ServerSettings& settings() const { return *settings_; }

  // The page table decides; a name no page claims is the framework's (a
  // file of the web folder).
  void ServePageOrFile(std::string_view name) override;
  // The framework's own tags first, then the part table.
  void DispatchPart(std::string_view name) override;

  // File hooks: open and close one of the calling thread's data files.
  Status FileOpen(data::FileManager& file, Access access = Access::ReadWrite);
  void FileClose(data::FileManager& file);

 private:
  const PageTable& table_;
  std::shared_ptr<const ServerSettings> settings_;
};

// Answers one request on the calling thread (a request thread of its own).
void WebHandler(web::RequestData data, const PageTable& table);

}  // namespace quillmar::server
