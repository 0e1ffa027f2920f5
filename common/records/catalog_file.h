// The catalog export "OrvantaCatalog.csv" (prefix BAS): the host program's
// list of locked selections, comma-separated, 13 columns per line. The
// server and the kiosk read the same layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/status.h"

namespace quillmar::data {

inline constexpr const char* kCatalogFileName = "OrvantaCatalog.csv";

#pragma pack(push, 1)
struct CatalogFileRecord {
  char TITLE[60];
  char ARTIST[60];
  char ALTDISKID[15];
  std::int32_t DISKTRACKNO;
  char UNQDISKID[15];
  char GENRE[40];
  char DUET[1];
  char SBKMAKEID[2];  // brand designator
  std::int32_t MAKEID;
  char MAKETYPE[2];
  char DATEADDED[40];
  char DISKID[15];
  std::uint16_t TRACKNO;
};
#pragma pack(pop)

static_assert(sizeof(CatalogFileRecord) == 260);
static_assert(offsetof(CatalogFileRecord, ARTIST) == 60);
static_assert(offsetof(CatalogFileRecord, ALTDISKID) == 120);
static_assert(offsetof(CatalogFileRecord, DISKTRACKNO) == 135);
static_assert(offsetof(CatalogFileRecord, UNQDISKID) == 139);
static_assert(offsetof(CatalogFileRecord, GENRE) == 154);
static_assert(offsetof(CatalogFileRecord, DUET) == 194);
static_assert(offsetof(CatalogFileRecord, SBKMAKEID) == 195);
static_assert(offsetof(CatalogFileRecord, MAKEID) == 197);
static_assert(offsetof(CatalogFileRecord, MAKETYPE) == 201);
static_assert(offsetof(CatalogFileRecord, DATEADDED) == 203);
static_assert(offsetof(CatalogFileRecord, DISKID) == 243);
static_assert(offsetof(CatalogFileRecord, TRACKNO) == 258);

// Reads the lines of a catalog file in order, each into a record: texts cut
// or blank-padded to their width, number columns as decimal numbers, missing
// columns blank or 0. A file that cannot be opened gives an error whose
// text is for the operator; a read error after that ends the records
// quietly with the lines read so far. Any thread.
Status ReadCatalogFile(const std::filesystem::path& path, std::vector<CatalogFileRecord>* records);

}  // namespace quillmar::data
