// Opening the data files that the pages may create ("User.tps",
// "History.tps"). The record layer makes a missing file in steps (file,
// then table), so two connections that both find it missing can both try
// to make the table, and one of them fails; the opens of this process
// therefore go one at a time. Request threads.
#pragma once

#include "platform/record_file.h"
#include "platform/status.h"
#include "server/web/worker.h"

namespace quillmar::server {

Status OpenDataFile(Worker& w, data::FileManager& file, Access access);

}  // namespace quillmar::server
