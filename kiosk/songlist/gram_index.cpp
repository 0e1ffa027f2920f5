/*
 * Maps each three-byte gram of the slots' fields to the ascending slots that hold it, and
 * intersects those lists for a search. Build walks every slot three times through fields_of: first
 * to find the grams present, then to size each gram's list in bytes, then to write the delta
 * varints into the shared postings_ buffer at the starts_ offsets. Candidates looks up each needle
 * gram by binary search in keys_ and merges the decoded lists.
 */
#include "kiosk/songlist/gram_index.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace quillmar::kiosk {
namespace {

// Key packs three bytes into 24 bits, so this many entries cover every gram the table can be
// indexed with.
constexpr std::uint32_t kKeys = 1u << 24;
// Below this many candidates a search checks the songs instead of decoding
// further lists.
constexpr std::size_t kFewCandidates = 64;

// Seven bits per byte: 127 takes 1 byte, while 128 and 300 each take 2.
std::size_t VarintLength(std::uint32_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Writes the low seven bits first and sets the top bit on every byte but the last, so 300 becomes
// 0xAC 0x02. The caller needs room for VarintLength(v) bytes.
void PutVarint(std::uint32_t v, std::uint8_t* out, std::size_t* at) {
  while (v >= 0x80) {
    out[(*at)++] = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  out[(*at)++] = static_cast<std::uint8_t>(v);
}

// Reads a list's slots one at a time.
class ListReader {
 public:
  explicit ListReader(std::span<const std::uint8_t> bytes) : p_(bytes.data()), end_(p_ + bytes.size()) {}
  // Values are distances between successive slot + 1 values: slots 0, 3 and 200 are stored as 1, 3
  // and 197 (0xC5 0x01), and summing them into last_ gives the slots back.
  bool Next(std::uint32_t* slot) {
    if (p_ == end_) return false;
    std::uint32_t v = 0;
    int shift = 0;
    while (*p_ & 0x80) {
      v |= static_cast<std::uint32_t>(*p_++ & 0x7f) << shift;
      shift += 7;
    }
    v |= static_cast<std::uint32_t>(*p_++) << shift;
    last_ += v;
    *slot = last_ - 1;
    return true;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint32_t last_ = 0;  // slot + 1 of the value read last
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

void GramIndex::Build(std::uint32_t slots, const FieldsOf& fields_of) {
  keys_.clear();
  starts_.assign(1, 0);
  postings_.clear();
  if (slots == 0) return;
  // A table over every possible gram, zeroed lazily by the system: only the
  // pages of grams that occur are ever touched.
  std::unique_ptr<std::uint32_t[], FreeDeleter> table(
      static_cast<std::uint32_t*>(std::calloc(kKeys, sizeof(std::uint32_t))));
  if (!table) throw std::bad_alloc();

  std::vector<std::string_view> fields;
  std::vector<std::uint32_t> grams;
  // Grams stay within one field and are deduplicated, so a slot enters each list once and every
  // distance is at least 1. fields_of must return the same fields in all three passes, because
  // pass 3 writes into the ranges that pass 2 sized.
  auto grams_of = [&](std::uint32_t slot) {
    fields.clear();
    grams.clear();
    fields_of(slot, &fields);
    for (std::string_view f : fields) {
      for (std::size_t i = 0; i + 3 <= f.size(); ++i) grams.push_back(Key(f, i));
    }
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
  };

  // Pass 1: which grams occur. Pass 2: each list's length in bytes, with
  // the table holding the last slot + 1 seen. Pass 3: the lists.
  for (std::uint32_t s = 0; s < slots; ++s) {
    grams_of(s);
    for (std::uint32_t g : grams) {
      if (!table[g]) keys_.push_back(g);
      table[g] = 1;
    }
  }
  std::sort(keys_.begin(), keys_.end());
  std::vector<std::uint32_t> bytes(keys_.size(), 0), last(keys_.size(), 0);
  // From here on, the table maps a gram to its index in keys_ instead of flagging it.
  for (std::size_t k = 0; k < keys_.size(); ++k) table[keys_[k]] = static_cast<std::uint32_t>(k);
  for (std::uint32_t s = 0; s < slots; ++s) {
    grams_of(s);
    for (std::uint32_t g : grams) {
      std::uint32_t k = table[g];
      bytes[k] += static_cast<std::uint32_t>(VarintLength(s + 1 - last[k]));
      last[k] = s + 1;
    }
  }
  starts_.resize(keys_.size() + 1);
  starts_[0] = 0;
  // Prefix sums: list lengths 2, 1 and 3 give starts_ 0, 2, 3, 6.
  for (std::size_t k = 0; k < keys_.size(); ++k) starts_[k + 1] = starts_[k] + bytes[k];
  postings_.resize(starts_.back());
  // One write cursor per list, starting at that list's offset.
  std::vector<std::size_t> at(starts_.begin(), starts_.end() - 1);
  std::fill(last.begin(), last.end(), 0);
  for (std::uint32_t s = 0; s < slots; ++s) {
    grams_of(s);
    for (std::uint32_t g : grams) {
      std::uint32_t k = table[g];
      PutVarint(s + 1 - last[k], postings_.data(), &at[k]);
      last[k] = s + 1;
    }
  }
  // keys_ grew by push_back, and HeldBytes counts capacity.
  keys_.shrink_to_fit();
}

std::span<const std::uint8_t> GramIndex::List(std::uint32_t key) const {
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (it == keys_.end() || *it != key) return {};
  auto k = static_cast<std::size_t>(it - keys_.begin());
  return {postings_.data() + starts_[k], starts_[k + 1] - starts_[k]};
}

std::optional<std::vector<std::uint32_t>> GramIndex::Candidates(
    std::span<const std::string_view> needles) const {
  std::vector<std::uint32_t> keys;
  for (std::string_view n : needles) {
    for (std::size_t i = 0; i + 3 <= n.size(); ++i) keys.push_back(Key(n, i));
  }
  if (keys.empty()) return std::nullopt;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::span<const std::uint8_t>> lists;
  for (std::uint32_t k : keys) {
    std::span<const std::uint8_t> l = List(k);
    // A gram that no slot holds rules out every slot.
    if (l.empty()) return std::vector<std::uint32_t>{};
    lists.push_back(l);
  }
  // Shortest lists first: they narrow the most for the least decoding.
  std::sort(lists.begin(), lists.end(),
            [](const auto& a, const auto& b) { return a.size() < b.size(); });
  std::vector<std::uint32_t> out;
  ListReader first(lists[0]);
  for (std::uint32_t s; first.Next(&s);) out.push_back(s);
  // Both sides are ascending, and matches are compacted into out in place. Narrowing stops once
  // fewer than kFewCandidates remain, so slots missing some grams may stay.
  for (std::size_t i = 1; i < lists.size() && out.size() >= kFewCandidates; ++i) {
    ListReader r(lists[i]);
    std::size_t kept = 0;
    std::uint32_t s = 0;
    bool more = r.Next(&s);
    for (std::uint32_t c : out) {
      while (more && s < c) more = r.Next(&s);
      // The list ran out, so no later candidate can be in it.
      if (!more) break;
      if (s == c) out[kept++] = c;
    }
    out.resize(kept);
  }
  return out;
}

}  // namespace quillmar::kiosk
