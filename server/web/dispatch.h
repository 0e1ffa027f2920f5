// Which page answers which request name, and which part a part tag runs.
// The tables themselves belong to the pages (server/pages/page_table.h);
// the worker is handed them. Both tables are tried in their order; names
// compare in lower case.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quillmar::server {

class Worker;
using PageProcedure = void (*)(Worker&);
using PartProcedure = void (*)(Worker&);

struct PageRow {
  std::string_view procedure_name;
  std::string_view file_name;
  PageProcedure page;
  // The page stores a request for the host and may wait on the host's lock
  // of the request file: its requests run in the intake lane (web_site.h).
  bool intake = false;
};

struct PartRow {
  std::string_view part_name;
  PartProcedure part;
};

struct PageTable {
  std::span<const PageRow> pages;
  std::span<const PartRow> parts;
};

// The request name as the page table sees it: lower case, the query cut
// off, then the last path segment ("\" or "/" separated); the whole
// lower-cased name when that leaves nothing.
std::string ReduceRequestName(std::string_view name);

// Runs the page the table gives for `name`; false when no row matches.
bool DispatchPage(Worker& worker, std::span<const PageRow> pages, std::string_view name);
// Runs the first part whose name equals `name` in lower case; false when
// none does.
bool RunPart(Worker& worker, std::span<const PartRow> parts, std::string_view name);

}  // namespace quillmar::server
