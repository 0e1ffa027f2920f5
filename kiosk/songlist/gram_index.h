// Which songs can hold a piece of text: for every three-character run
// ("gram") of the songs' upper-case titles and artists, the slots whose
// texts hold it. A search intersects the lists of its words' grams and then
// checks only those songs against their real texts.
//
// The lists are kept as ascending slot numbers, each stored as the varint
// of its distance to the one before, so the index costs a few dozen bytes a
// song. Immutable after Build(); any thread may read it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillmar::kiosk {

class GramIndex {
 public:
  // The texts of one slot; a gram never spans two of them.
  using FieldsOf = std::function<void(std::uint32_t slot, std::vector<std::string_view>* fields)>;

  void Build(std::uint32_t slots, const FieldsOf& fields_of);

  // The slots, ascending, whose texts hold every gram of every needle; a
  // gram may lie in any of a slot's texts, so the caller still checks each
  // slot. Nothing (no narrowing) when no needle is three characters long.
  // Stops narrowing once few candidates are left.
  std::optional<std::vector<std::uint32_t>> Candidates(
      std::span<const std::string_view> needles) const;

  std::size_t HeldBytes() const {
    return keys_.capacity() * sizeof(std::uint32_t) + starts_.capacity() * sizeof(std::uint32_t) +
           postings_.capacity();
  }

 private:
  static std::uint32_t Key(std::string_view text, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + 1])) << 8 |
           static_cast<unsigned char>(text[at + 2]);
  }
  // The list of a gram as a byte range, or an empty span when no slot holds it.
  std::span<const std::uint8_t> List(std::uint32_t key) const;

  std::vector<std::uint32_t> keys_;    // the grams present, ascending
  std::vector<std::uint32_t> starts_;  // keys_.size() + 1 offsets into postings_
  std::vector<std::uint8_t> postings_;
};

}  // namespace quillmar::kiosk
