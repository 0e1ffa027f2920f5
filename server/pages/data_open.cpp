/*
 * Opens data files through the worker one at a time, behind one process-wide mutex.
 */
#include "server/pages/data_open.h"

#include <mutex>

namespace quillmar::server {
namespace {

std::mutex g_open_mutex;

}  // namespace

Status OpenDataFile(Worker& w, data::FileManager& file, Access access) {
  std::lock_guard lock(g_open_mutex);
  return w.FileOpen(file, access);
}

}  // namespace quillmar::server
