#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/songbook/search_index.h"
#include "common/songbook/song_list.h"

namespace quillmar::songbook {
namespace {

struct Song {
  std::string title, artist;
};

std::shared_ptr<const SongList> Build(const std::vector<Song>& songs, bool letter_bits, std::size_t parts) {
  SongListBuilder b({}, letter_bits);
  const char makeid[2] = {'S', 'C'};
  for (std::size_t i = 0; i < songs.size(); ++i) {
    b.Add(static_cast<std::int32_t>(i + 1), songs[i].title, songs[i].artist, makeid, 1000, 1, 0, "SC1");
  }
  return b.Build(parts);
}

// Random books big enough for several blocks of the index: every kept
// letter text's bit is set exactly for the first slots of the pairs whose
// upper-case title (or artist, as the search cuts it) holds it, whatever
// the parts the build ran in; common ones are kept and rare ones not.
TEST(LetterBitsTest, KeptTextsMarkExactlyThePairsHoldingThem) {
  std::mt19937 rng(11);
  const char* words[] = {"love", "the", "night", "me", "a", "way", "heart", "o'brien", "Jo", "blue"};
  auto phrase = [&](int most) {
    std::string s;
    for (int n = 1 + static_cast<int>(rng() % most); n > 0; --n) {
      if (!s.empty()) s += ' ';
      s += words[rng() % std::size(words)];
    }
    return s;
  };
  std::vector<Song> songs;
  for (int i = 0; i < 150000; ++i) {
    if (!songs.empty() && rng() % 4 == 0) {
      songs.push_back(songs[rng() % songs.size()]);
    } else {
      songs.push_back({phrase(6), phrase(2)});
    }
  }
  // Rare letters, and a long title whose letters past the shown width are
  // cut.
  for (int i = 0; i < 20; ++i) songs.push_back({"Qzx " + phrase(2), phrase(1)});
  songs.push_back({std::string(40, 'b') + "XY", "Jo"});
  auto one = Build(songs, true, 1);
  const SearchIndex& x = one->index();
  for (const char* t : {"E", "LO", "TH", "HE"}) EXPECT_NE(x.LetterBits(false, t), nullptr) << t;
  for (const char* t : {"QZ", "XY", "Z", "1", "L'", "LOV"}) EXPECT_EQ(x.LetterBits(false, t), nullptr) << t;

  std::vector<std::string> kept;
  for (int field = 0; field < 2; ++field) {
    for (char a = 'A'; a <= 'Z'; ++a) {
      for (std::string t : {std::string(1, a)}) kept.push_back(std::to_string(field) + t);
      for (char b = 'A'; b <= 'Z'; ++b) kept.push_back(std::to_string(field) + a + b);
    }
  }
  std::size_t checked = 0;
  for (const std::string& k : kept) {
    const bool artist = k[0] == '1';
    const std::string t = k.substr(1);
    const std::uint64_t* bits = x.LetterBits(artist, t);
    if (bits == nullptr) continue;
    ++checked;
    for (std::uint32_t s = 0; s < x.size; ++s) {
      bool holds = false;
      if (x.PairFirst(s)) {
        const SongEntry& e = one->slot_songs()[s];
        Haystack h;
        MakeHaystack(one->FullTitle(e), one->FullArtist(e), &h);
        const std::string_view text = artist ? h.view().substr(h.title_size + 1u)
                                             : h.view().substr(0, h.title_size);
        holds = text.find(t) != std::string_view::npos;
      }
      ASSERT_EQ((bits[s >> 6] >> (s & 63) & 1) != 0, holds) << k << " slot " << s;
    }
  }
  EXPECT_GT(checked, 10u);

  for (std::size_t parts : {2u, 3u, 8u}) {
    auto list = Build(songs, true, parts);
    EXPECT_TRUE(list->index().letter_text_of == x.letter_text_of) << parts;
    EXPECT_TRUE(list->index().letter_bits == x.letter_bits) << parts;
  }
  // Without them, none is kept.
  auto without = Build(songs, false, 3);
  EXPECT_EQ(without->index().LetterBits(false, "E"), nullptr);
  EXPECT_TRUE(without->index().letter_bits.empty());
}

}  // namespace
}  // namespace quillmar::songbook
