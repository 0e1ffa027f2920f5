#include "server/web/worker.h"

#include "server/web/dispatch.h"

namespace quillmar::server {

void Worker::ServePageOrFile(std::string_view name) {
  if (!DispatchPage(*this, name)) WebWorker::ServePageOrFile(name);
}

void Worker::DispatchPart(std::string_view name) {
  WebWorker::DispatchPart(name);
  RunPart(*this, name);
}

Status Worker::FileOpen(data::FileManager& file, Access access) { return file.Open(access); }

void Worker::FileClose(data::FileManager& file) { file.Close(); }

void WebHandler(web::RequestData data) {
  Worker worker(std::move(data));
  worker.Process();
}

}  // namespace quillmar::server
