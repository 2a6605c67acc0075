// The translation keys' sort-key search against the search with the system's comparison alone:
// the same rows step by step, the same keys, cells and texts after loading files of awkward
// keys; and the search's own allocations refused one by one.
#include "TranslationFile.h"
#include "importtest.h"
#include "qvtest.h"
#include "seeded_random.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Pieces of keys: letters of both cases, digits, hyphens and apostrophes, control characters,
// punctuation, space, bytes above 127 and the letter pairs some locales contract. None of them
// splits a line of a translation file.
const char* const kPieces[] = {"a",    "A",    "b",    "B",    "ch",   "cH",    "CH",   "i",
                               "I",    "z",    "Z",    "0",    "9",    "-",     "'",    ".",
                               "_",    " ",    ";",    "\x01", "\x1f", "\x7f",  "\xe9", "\xc9",
                               "\xdf", "\xe6", "\x96", "ss",   "ae",   "co-op", "coop", "msg."};

// Keys of one to four pieces; about a third repeat an earlier key, exactly or with its ASCII
// case flipped.
std::vector<std::string> AwkwardKeys(uint32_t seed, int count) {
  SeededRandom random = {seed};
  std::vector<std::string> keys;
  const uint32_t pieces = sizeof(kPieces) / sizeof(kPieces[0]);
  while (static_cast<int>(keys.size()) < count) {
    const uint32_t choice = random.Next() % 6;
    if (!keys.empty() && choice < 2) {
      std::string again = keys[random.Next() % keys.size()];
      if (choice == 1) {
        for (char& c : again) {
          if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
          } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
          }
        }
      }
      keys.push_back(again);
      continue;
    }
    std::string key;
    const uint32_t n = 1 + random.Next() % 4;
    for (uint32_t j = 0; j < n; j++) key += kPieces[random.Next() % pieces];
    keys.push_back(key);
  }
  return keys;
}

std::vector<std::string> KeysOf(TranslationFile& file) {
  std::vector<std::string> keys;
  for (int32_t i = 0; i < file.KeyCount(); i++) keys.push_back(file.keys.ItemAt(i)->CStr());
  return keys;
}

std::string TrnFile(const std::vector<std::string>& keys, const char* header, const char* tag) {
  std::string bytes = std::string("ID,") + header + "\r\n";
  int line = 0;
  for (const std::string& key : keys) {
    bytes += key + "," + tag + std::to_string(line) + "\\n," + tag + std::to_string(line) + "\r\n";
    line++;
  }
  return bytes;
}

}  // namespace

// The same keys asked in the same order: every answer is the same row, and the keys end the
// same, spellings included.
TEST(TranslationSearchTest, FindOrAddKeyAnswersAsTheComparisonSearch) {
  const std::vector<std::string> keys = AwkwardKeys(7u, 3000);
  TranslationFile* fast = new TranslationFile();
  TranslationFile* reference = new TranslationFile();
  reference->SearchByComparisonOnly();
  for (size_t i = 0; i < keys.size(); i++) {
    const CString key(keys[i].c_str());
    ASSERT_EQ(fast->FindOrAddKey(key), reference->FindOrAddKey(key)) << "key " << i;
  }
  EXPECT_LT(fast->KeyCount(), 2500);  // the repeats found their rows
  EXPECT_EQ(KeysOf(*fast), KeysOf(*reference));
  fast->Destroy();
  reference->Destroy();
}

// Two files of awkward keys loaded one after the other, the second repeating keys of the first
// in other spellings and bringing a language of its own: the same keys, the same cells, the
// same texts.
TEST(TranslationSearchTest, LoadsAsTheComparisonSearch) {
  TempFolder folder;
  const std::vector<std::string> firstKeys = AwkwardKeys(11u, 1500);
  std::vector<std::string> secondKeys = AwkwardKeys(12u, 700);
  for (size_t i = 0; i < 300; i++) secondKeys.push_back(firstKeys[i * 5]);
  const PathName first = PathOf(folder.Write("first.trn", TrnFile(firstKeys, "en,de", "f")));
  const PathName second = PathOf(folder.Write("second.trn", TrnFile(secondKeys, "fr,en", "s")));
  TranslationFile* fast = new TranslationFile();
  TranslationFile* reference = new TranslationFile();
  reference->SearchByComparisonOnly();
  for (const PathName* path : {&first, &second}) {
    ASSERT_EQ(CaughtCode([&] { fast->Load(*path, ','); }), 0);
    ASSERT_EQ(CaughtCode([&] { reference->Load(*path, ','); }), 0);
  }
  ASSERT_EQ(KeysOf(*fast), KeysOf(*reference));
  ASSERT_EQ(fast->LanguageCount(), reference->LanguageCount());
  const char* const pool = static_cast<const char*>(*fast->pool.data);
  const char* const referencePool = static_cast<const char*>(*reference->pool.data);
  for (int32_t row = 0; row < fast->KeyCount(); row++) {
    for (int32_t column = 0; column < fast->LanguageCount(); column++) {
      const int32_t offset = fast->table.Get(row, column);
      const int32_t referenceOffset = reference->table.Get(row, column);
      ASSERT_EQ(offset != 0, referenceOffset != 0) << row << " " << column;
      if (column > 0) {
        ASSERT_STREQ(pool + offset, referencePool + referenceOffset) << row << " " << column;
      }
    }
  }
  for (const std::string& key : firstKeys) {
    for (const char* language : {"en", "de", "fr"}) {
      ASSERT_STREQ(fast->Lookup(key.c_str(), language), reference->Lookup(key.c_str(), language))
          << key << " " << language;
    }
  }
  fast->Destroy();
  reference->Destroy();
}

// A new key that grows every piece of the search at once (the index of 64 slots past half, the
// records past their first block, a sort key longer than the short room): refused at each
// allocation it leaves the keys and their rows as they were and nothing behind.
TEST(TranslationSearchTest, NewKeyRefusedAtEveryAllocation) {
  const std::string longKey(3000, 'k');
  TranslationFile* file = nullptr;
  int64_t usage = 0;
  const int32_t rounds = SweepProcessRefusals(
      [&] {
        usage = HeapUsage();
        file = new TranslationFile();
        for (int i = 0; i < 32; i++) file->FindOrAddKey(("key" + std::to_string(i)).c_str());
      },
      [&] { file->FindOrAddKey(longKey.c_str()); },
      [&](int32_t n, int32_t code) {
        const std::string row = "refusal " + std::to_string(n);
        if (code != 0) {
          EXPECT_EQ(code, 1058) << row;
          EXPECT_EQ(file->KeyCount(), 32) << row;
        } else {
          EXPECT_EQ(file->KeyCount(), 33) << row;
        }
        std::vector<int32_t> rows;
        for (int i = 0; i < 32; i++) {
          const int32_t found = file->FindOrAddKey(("key" + std::to_string(i)).c_str());
          EXPECT_EQ(std::string(file->keys.ItemAt(found)->CStr()), "key" + std::to_string(i))
              << row;
          rows.push_back(found);
        }
        EXPECT_EQ(file->KeyCount(), code != 0 ? 32 : 33) << row;
        const int32_t added = file->FindOrAddKey(longKey.c_str());
        EXPECT_EQ(std::string(file->keys.ItemAt(added)->CStr()), longKey) << row;
        file->Destroy();
        if (!StringsLeakOnRefusal()) {
          EXPECT_EQ(HeapUsage(), usage) << row;
        }
      });
  EXPECT_GT(rounds, 4);
}
