// Which page answers which request name, and which part a part tag runs.
// Both tables are tried in their order; names compare in lower case.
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
};

struct PartRow {
  std::string_view part_name;
  PartProcedure part;
};

std::span<const PageRow> DispatchPageTable();
std::span<const PartRow> DispatchPartTable();

// The request name as the page table sees it: lower case, the query cut
// off, then the last path segment ("\" or "/" separated); the whole
// lower-cased name when that leaves nothing.
std::string ReduceRequestName(std::string_view name);

// Runs the page the table gives for `name`; false when no row matches.
bool DispatchPage(Worker& worker, std::string_view name);
// Runs the first part whose name equals `name` in lower case; false when
// none does.
bool RunPart(Worker& worker, std::string_view name);

}  // namespace quillmar::server
