// Malformed input: hand-made bad files and a few thousand random mutations of good ones must
// either load or raise a framework error, and whatever loads must stay inside its blocks.
#include "TranslationFile.h"
#include "importtest.h"
#include "imprttbl.h"
#include "qvtest.h"
#include "udebug.h"
#include "ustring.h"

#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <random>

namespace {

BOOL WINAPI NoDebuggerAttached() { return FALSE; }

// Reports of ignored columns go to standard output, which points to a scratch file meanwhile:
// they are many, and the debugger destination costs a system exception per piece.
class QuietReports {
 public:
  // SetDebuggerTest hands back the test it replaces, which the destructor needs to restore.
  explicit QuietReports(const std::string& scratch)
      : previous(SetDebuggerTest(NoDebuggerAttached)) {
    // Text already buffered must go out while descriptor 1 is still the real output, or it would
    // land in the scratch file.
    fflush(stdout);
    saved = _dup(1);
    const int file = _open(scratch.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, 0600);
    _dup2(file, 1);
    // Descriptor 1 now refers to the scratch file by itself, so this one is no longer needed.
    _close(file);
  }
  ~QuietReports() {
    // Flushed before descriptor 1 is switched back, so that buffered reports end in the scratch
    // file and not on the real output.
    fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    SetDebuggerTest(previous);
  }

 private:
  DebuggerTest previous;
  int saved;
};

// Three fixtures: the first two literals join into one text.
const char* const kFixtures[] = {
    "ID,en,de\r\nhello,Hello,Hallo\r\nquote,\"a, \"\"b\"\"\r\nc\",\"x\\\"y\"\r\n"
    "esc,one\\ntwo\\,three,\\\\\r\n",
    "ID,en,xx,fr\nk1,a,b,c\nk2,,,\n\"k3\",\"q\",z\\\n",
    "ID,de-ch,EN,it\n\n\nk,\"multi\nline\",\\t,\"\"\n,,,\nlast,1,2,3,4,5",
};

// Bad files made on purpose: what a hand edit or a broken copy leaves behind.
std::vector<std::string> HandMadeCases() {
  // The last entry gives its length, 10, because a plain literal would end at the NUL it is there
  // to carry.
  std::vector<std::string> cases = {
      "",
      "ID,en\n",
      "en,de\nk,a,b\n",
      "ID,en\nk,\"never closed,\nmore\n",
      "ID,en\nk,v\"",
      "ID,en\nk,v\\",
      "ID,en\nk,v\\\nk2,w\\\r\n",
      "\"",
      "\\",
      ",",
      std::string("ID,en\nk,v\0", 10),
  };
  cases.push_back("ID,en\nwide" + std::string(5000, ',') + "x\n");
  cases.push_back("ID," + std::string(3000, 'a') + "\n");
  cases.push_back("ID,en\nlong," + std::string(200000, 'x') + "\n");
  std::string manyLines = "ID,en,de\n";
  // 7919 and 2000 share no factor, so each key from k0 to k1999 comes exactly once but out of
  // order: k0, k1919, k1838. The loader has to sort them.
  for (int i = 0; i < 2000; i++) manyLines += "k" + std::to_string(i * 7919 % 2000) + ",t,u\n";
  cases.push_back(manyLines);
  return cases;
}

// Applies one to four random edits, each to the result of the one before. An empty text stays a
// valid input: the position is then 0 and overwriting is skipped.
std::string Mutated(std::mt19937& random, const std::string& base) {
  static const char kInteresting[] = {'"', ',', '\\', '\r', '\n', '\t', 'I', 'D', 'e', 'n', 'x'};
  std::string bytes = base;
  const int steps = 1 + static_cast<int>(random() % 4);
  for (int s = 0; s < steps; s++) {
    const size_t at = bytes.empty() ? 0 : random() % bytes.size();
    char pick = kInteresting[random() % sizeof(kInteresting)];
    if (random() % 8 == 0) pick = static_cast<char>(random() % 256);
    if (random() % 60 == 0) pick = '\0';
    switch (random() % 5) {
      case 0:
        if (!bytes.empty()) bytes[at] = pick;
        break;
      case 1:
        bytes.insert(bytes.begin() + at, pick);
        break;
      case 2:
        bytes.erase(at, random() % 8);
        break;
      case 3: {  // repeats a piece, which makes long lines and many fields
        const std::string piece = bytes.substr(at, random() % 32);
        // The size is tested before each insertion, so a text can pass 16384 by at most one piece,
        // which is 31 bytes or less.
        for (int n = static_cast<int>(random() % 40); n > 0 && bytes.size() < 16384; n--) {
          bytes.insert(at, piece);
        }
        break;
      }
      default:
        // The position lies inside the text, so this cuts off the tail, often in the middle of a
        // quoted field.
        bytes.resize(at);
        break;
    }
  }
  return bytes;
}

bool IsExpectedCode(int32_t code) { return code == 0 || code == 1008 || code == 1195; }

// Every stored offset names a NUL-terminated text inside the buffer.
void CheckTable(ImportTable& table, const std::string& label) {
  ASSERT_GE(table.FieldCount(), 1) << label;
  const int32_t size = table.buffer.Size();
  table.Lock();
  for (int32_t k = 0; k < table.LineCount(); k++) {
    for (int32_t l = 0; l < table.FieldCount(); l++) {
      const int32_t offset = table.cells->Get(k, l);
      // A negative offset marks a field its line does not have.
      if (offset < 0) continue;
      ASSERT_LT(offset, size) << label;
      // The search is limited to the rest of the buffer, so a missing terminator fails here
      // instead of being read past.
      ASSERT_NE(memchr(table.buffer.At(offset), '\0', size - offset), nullptr) << label;
    }
  }
  table.Unlock();
}

// The table's shape invariants, the order of the keys and texts inside the pool.
void CheckTranslations(TranslationFile& file, const std::string& label) {
  // The table's rows count languages and its columns count keys, yet Get below takes the key index
  // first.
  ASSERT_EQ(file.table.RowCount(), file.LanguageCount()) << label;
  ASSERT_EQ(file.table.ColumnCount(), file.KeyCount()) << label;
  for (int32_t i = 1; i < file.KeyCount(); i++) {
    // Strictly less: this proves the keys sorted and also free of duplicates.
    ASSERT_LT(CompareTextExact(file.keys.ItemAt(i - 1)->CStr(), file.keys.ItemAt(i)->CStr()), 0)
        << label;
  }
  for (int32_t row = 0; row < file.KeyCount(); row++) {
    for (int32_t column = 1; column < file.LanguageCount(); column++) {
      const int32_t offset = file.table.Get(row, column);
      ASSERT_GE(offset, 0) << label;
      ASSERT_LT(offset, file.pool.used) << label;
      const char* pool = static_cast<const char*>(*file.pool.data);
      ASSERT_NE(memchr(pool + offset, '\0', file.pool.used - offset), nullptr) << label;
      const char* text =
          file.Lookup(file.keys.ItemAt(row)->CStr(), file.languages.ItemAt(column)->CStr());
      // Compares addresses, not texts: Lookup must answer with a pointer into the pool itself.
      ASSERT_TRUE(text >= pool && text < pool + file.pool.used) << label;
    }
  }
}

// Runs the same bytes through the bare importer and then the translation loader, and checks what
// each leaves.
void Feed(TempFolder& folder, const std::string& bytes, const std::string& label) {
  const PathName path = PathOf(folder.Write("fuzz.trn", bytes));
  ImportTable* table = nullptr;
  const int32_t tableCode =
      CaughtCode([&] { table = new ImportTable(path, ',', kImportBackslashProtects, 0); });
  ASSERT_TRUE(IsExpectedCode(tableCode)) << label << " code " << tableCode;
  // After a raise the constructor has returned nothing, so there is no table to check or destroy.
  if (tableCode == 0) {
    CheckTable(*table, label);
    table->Destroy();
  }
  TranslationFile* file = new TranslationFile();
  const int32_t loadCode = CaughtCode([&] { file->Load(path, ','); });
  ASSERT_TRUE(IsExpectedCode(loadCode)) << label << " code " << loadCode;
  // Both readers must agree on 1195, while 1008 may come from one alone.
  ASSERT_EQ(loadCode == 1195, tableCode == 1195) << label;
  // Checked after a failed load too: the object must still be consistent then.
  CheckTranslations(*file, label);
  file->Destroy();
}

TEST(MalformedInput, HandMadeFilesLoadOrRaise) {
  TempFolder folder;
  QuietReports quiet(folder.Write("reports.txt", ""));
  int row = 0;
  for (const std::string& bytes : HandMadeCases())
    Feed(folder, bytes, "case " + std::to_string(row++));
}

TEST(MalformedInput, RandomMutationsLoadOrRaise) {
  TempFolder folder;
  QuietReports quiet(folder.Write("reports.txt", ""));
  // The fixed seed repeats the same inputs on each run, so a label's number identifies its input.
  // One more or one fewer draw in Mutated changes all later inputs.
  std::mt19937 random(20240611u);
  // A failed ASSERT only leaves the helper it stands in, so the loop has to ask for it to stop.
  for (int i = 0; i < 3000 && !testing::Test::HasFatalFailure(); i++) {
    const std::string& base = kFixtures[i % (sizeof(kFixtures) / sizeof(kFixtures[0]))];
    Feed(folder, Mutated(random, base), "mutation " + std::to_string(i));
  }
}

}  // namespace
