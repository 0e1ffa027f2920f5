/*
 * Finds the page for a request name and the part for a part tag, comparing in lower case.
 * ReduceRequestName builds the key that DispatchPage compares with each row's procedure and file
 * names; RunPart compares the whole lower-cased name.
 */
#include "server/web/dispatch.h"

#include "platform/text.h"

namespace quillmar::server {

std::string ReduceRequestName(std::string_view name) {
  std::string lower = Lower(name);
  // The query goes first: a "/" inside it must not pick the segment.
  std::string_view path = std::string_view(lower).substr(0, lower.find('?'));
  std::size_t sep = path.find_last_of("\\/");
  std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
  // A name ending in a separator, such as "/shop/", leaves an empty last segment, so the whole
  // lower-cased "/shop/" is the key.
  if (last.empty()) return lower;
  return std::string(last);
}

bool DispatchPage(Worker& worker, std::span<const PageRow> pages, std::string_view name) {
  std::string reduced(Clip(ReduceRequestName(name)));
  bool handled = false;
  for (const PageRow& row : pages) {
    // The loop does not stop at a match: every matching row runs.
    if (reduced == row.procedure_name || reduced == row.file_name) {
      row.page(worker);
      handled = true;
    }
  }
  return handled;
}

bool RunPart(Worker& worker, std::span<const PartRow> parts, std::string_view name) {
  std::string lower = Lower(name);
  for (const PartRow& row : parts) {
    if (lower == row.part_name) {
      row.part(worker);
      return true;
    }
  }
  return false;
}

}  // namespace quillmar::server
