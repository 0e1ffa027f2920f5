/*
 * Sends the framework's page and part calls through the given tables; names no page claims go to
 * the framework. WebHandler runs one Worker per request.
 */
#include "server/web/worker.h"

namespace quillmar::server {

void Worker::ServePageOrFile(std::string_view name) {
  if (!DispatchPage(*this, table_.pages, name)) WebWorker::ServePageOrFile(name);
}

void Worker::DispatchPart(std::string_view name) {
  // The framework's tags run first, and then a matching table part runs as well.
  WebWorker::DispatchPart(name);
  RunPart(*this, table_.parts, name);
}

Status Worker::FileOpen(data::FileManager& file, Access access) { return file.Open(access); }

void Worker::FileClose(data::FileManager& file) { file.Close(); }

void WebHandler(web::RequestData data, const PageTable& table) {
  Worker worker(std::move(data), table);
  worker.Process();
}

}  // namespace quillmar::server
