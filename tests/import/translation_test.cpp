// Translation files: header rules, merging of several files per key and language, escapes,
// the default-language fallback, unknown keys and the reports of ignored columns.
#include "TranslationFile.h"
#include "child.h"
#include "importtest.h"
#include "qvtest.h"
#include "udebug.h"
#include "ustring.h"

namespace {

BOOL WINAPI NoDebuggerAttached() { return FALSE; }

class TranslationFileTest : public testing::Test {
 protected:
  void SetUp() override { file = new TranslationFile(); }
  void TearDown() override { file->Destroy(); }

  // Writes and loads one file; answers the error code of the load.
  int32_t Load(const std::string& name, const std::string& bytes) {
    const PathName path = PathOf(folder.Write(name, bytes));
    return CaughtCode([&] { file->Load(path, ','); });
  }
  std::string Lookup(const char* key, const char* language) {
    std::string text;
    EXPECT_EQ(CaughtCode([&] { text = file->Lookup(key, language); }), 0) << key << language;
    return text;
  }
  std::vector<std::string> Languages() const {
    std::vector<std::string> codes;
    for (int32_t i = 0; i < file->LanguageCount(); i++) {
      codes.push_back(file->languages.ItemAt(i)->CStr());
    }
    return codes;
  }

  TempFolder folder;
  TranslationFile* file = nullptr;
};

TEST_F(TranslationFileTest, StartsWithStatusAndDefaultLanguageAndTheEmptyText) {
  EXPECT_STREQ(file->ClassName(), "TranslationFile");
  EXPECT_TRUE(file->IsKindOf("NamedObject"));
  EXPECT_EQ(Languages(), (std::vector<std::string>{"STATUS", "en"}));
  EXPECT_EQ(file->KeyCount(), 0);
  EXPECT_EQ(file->table.RowCount(), 2);
  EXPECT_EQ(file->pool.used, 1);
  EXPECT_EQ(file->FindLanguage("STATUS"), 0);
  EXPECT_EQ(file->FindLanguage("de"), -1);
}

TEST_F(TranslationFileTest, HeaderRules) {
  const struct {
    const char* name;
    std::string bytes;
    int32_t code;
    int32_t keys;
  } cases[] = {
      {"header only", "ID,en,de\r\n", 0, 0},
      {"quoted ID", "\"ID\",en\nk,v", 0, 1},
      {"ID in lower case", "id,en\nk,v", 1008, 0},
      {"ID in mixed case", "Id,en\nk,v", 1008, 0},
      {"longer first field", "IDS,en\nk,v", 1008, 0},
      {"one column", "ID\nk\n", 1008, 0},
      {"empty file", "", 1008, 0},
      {"only line breaks", "\r\n\n", 1008, 0},
      {"NUL byte", std::string("ID,en\nk,v\0w", 11), 1195, 0},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    EXPECT_EQ(Load("h.trn", c.bytes), c.code) << c.name;
    EXPECT_EQ(file->KeyCount(), c.keys) << c.name;
    EXPECT_TRUE(MemIsLocked(file->pool.data)) << c.name;  // relocked also after an error
  }
}

TEST_F(TranslationFileTest, HeaderCodeInCapitalsOpensItsOwnColumn) {
  ASSERT_EQ(Load("caps.trn", "ID,EN,de\nk,Big,Gross\n"), 0);
  EXPECT_EQ(Languages(), (std::vector<std::string>{"STATUS", "en", "EN", "de"}));
  EXPECT_EQ(Lookup("k", "EN"), "Big");
  EXPECT_EQ(Lookup("k", "de"), "Gross");
  EXPECT_EQ(Lookup("k", "en"), "");
}

TEST_F(TranslationFileTest, LaterFilesReplaceTextsPerKeyAndLanguage) {
  ASSERT_EQ(Load("a.trn", "ID,en,de\nk,A-en,A-de\nonly-a,x,y\n"), 0);
  ASSERT_EQ(Load("b.trn", "ID,de,fr\nk,B-de,\nonly-b,,b-fr\n"), 0);
  EXPECT_EQ(Languages(), (std::vector<std::string>{"STATUS", "en", "de", "fr"}));
  EXPECT_EQ(Lookup("k", "en"), "A-en");  // b has no en column
  EXPECT_EQ(Lookup("k", "de"), "B-de");
  // b stored an empty fr text, which the lookup skips for the default language.
  const int32_t row = file->FindOrAddKey("k");
  EXPECT_NE(file->table.Get(row, file->FindLanguage("fr")), 0);
  EXPECT_EQ(Lookup("k", "fr"), "A-en");
  EXPECT_EQ(Lookup("only-a", "de"), "y");
  EXPECT_EQ(Lookup("only-b", "fr"), "b-fr");
  EXPECT_EQ(Lookup("only-b", "de"), "");
  EXPECT_EQ(file->table.Get(row, 0), 1);  // STATUS
  EXPECT_EQ(file->lastFile.Name(), "b.trn");
  // A later line of the same file wins too.
  ASSERT_EQ(Load("c.trn", "ID,en\nk,first\nk,second\n"), 0);
  EXPECT_EQ(Lookup("k", "en"), "second");
}

TEST_F(TranslationFileTest, TextsAreUnescapedAndQuotedFieldsKeepCommasAndBreaks) {
  ASSERT_EQ(Load("esc.trn",
                 "ID,en,de\n"
                 "join,one\\ntwo,x\\qy\n"
                 "comma,a\\,b,third\n"
                 "quoted,\"x, y\r\nz\",\"\\\"q\\\"\"\n"
                 "\"qkey\",\\\\n,\\t\n"),
            0);
  EXPECT_EQ(Lookup("join", "en"), "one\ntwo");
  EXPECT_EQ(Lookup("join", "de"), "x\\qy");
  EXPECT_EQ(Lookup("comma", "en"), "a\\,b");
  EXPECT_EQ(Lookup("comma", "de"), "third");
  EXPECT_EQ(Lookup("quoted", "en"), "x, y\r\nz");
  EXPECT_EQ(Lookup("quoted", "de"), "\"q\"");
  EXPECT_EQ(Lookup("qkey", "en"), "\\n");
  EXPECT_EQ(Lookup("qkey", "de"), "\t");
}

TEST(UnescapeTextTest, FiveEscapesAndEverythingElseKept) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"one\\ntwo", "one\ntwo"},
      {"\\r\\n\\t\\\"\\\\", "\r\n\t\"\\"},
      {"a\\qb", "a\\qb"},
      {"end\\", "end\\"},
      {"\\\\n", "\\n"},
      {"\\N", "\\N"},
      {"", ""},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_STREQ(UnescapeText(c.in).CStr(), c.out) << c.in;
}

TEST_F(TranslationFileTest, LookupFallsBackToTheDefaultLanguageAndAddsUnknownKeys) {
  ASSERT_EQ(Load("f.trn", "ID,en,de\nboth,B-en,B-de\nenglish,E-en,\n"), 0);
  EXPECT_EQ(Lookup("english", "de"), "E-en");
  EXPECT_EQ(Lookup("both", "fr"), "B-en");  // no fr column at all
  EXPECT_EQ(Lookup("both", "DE"), "B-en");  // a code, but not the column's spelling
  const int32_t keys = file->KeyCount();
  EXPECT_EQ(Lookup("nowhere", "de"), "");
  EXPECT_EQ(file->KeyCount(), keys + 1);
  const int32_t row = file->FindOrAddKey("nowhere");
  for (int32_t column = 0; column < file->table.RowCount(); column++) {
    EXPECT_EQ(file->table.Get(row, column), 0) << column;
  }
}

TEST_F(TranslationFileTest, StatusAndOtherNonCodesAreRefused) {
  EXPECT_EQ(CaughtCode([&] { file->Lookup("k", "STATUS"); }), 1008);
  EXPECT_EQ(CaughtCode([&] { file->Lookup("k", "xx"); }), 1008);
  EXPECT_EQ(CaughtCode([&] { file->AddLanguage("STATUS"); }), 1008);
  EXPECT_EQ(CaughtCode([&] { file->AddLanguage("English"); }), 1008);
  EXPECT_EQ(Languages(), (std::vector<std::string>{"STATUS", "en"}));
  EXPECT_EQ(file->AddLanguage("de-ch"), 2);
  EXPECT_EQ(file->AddLanguage("de-ch"), 2);
}

TEST_F(TranslationFileTest, KeysStaySortedCaseSensitive) {
  ASSERT_EQ(Load("s.trn", "ID,en\nb,1\nB,2\na,3\nA,4\nc,5\nab,6\n"), 0);
  ASSERT_EQ(file->KeyCount(), 6);
  for (int32_t i = 1; i < file->KeyCount(); i++) {
    EXPECT_LT(CompareTextExact(file->keys.ItemAt(i - 1)->CStr(), file->keys.ItemAt(i)->CStr()), 0)
        << i;
  }
  EXPECT_EQ(Lookup("B", "en"), "2");
  EXPECT_EQ(Lookup("b", "en"), "1");
  EXPECT_EQ(file->FindOrAddKey("A"), file->FindOrAddKey("A"));
}

TEST_F(TranslationFileTest, EmptyOrMissingPathChangesNothing) {
  EXPECT_EQ(CaughtCode([&] { file->Load(PathName(), ','); }), 0);
  EXPECT_EQ(CaughtCode([&] { file->Load(PathOf(folder.PathText("none.trn")), ','); }), 0);
  EXPECT_TRUE(file->lastFile.IsEmpty());
  EXPECT_EQ(file->KeyCount(), 0);
}

TEST_F(TranslationFileTest, FailedLoadKeepsEarlierTexts) {
  ASSERT_EQ(Load("good.trn", "ID,en\nk,kept\n"), 0);
  const std::string lines = "ID,en\nk,replaced\nother,x\n";
  EXPECT_EQ(Load("bad.trn", lines + std::string("\0", 1)), 1195);
  EXPECT_EQ(Load("noid.trn", "id,en\nk,replaced\n"), 1008);
  EXPECT_EQ(Lookup("k", "en"), "kept");
  EXPECT_EQ(file->lastFile.Name(), "good.trn");
}

// An ignored column: its non-empty texts are reported on standard output and not stored.
QV_CHILD_ENTRY(ReportIgnoredColumn) {
  SetDebuggerTest(NoDebuggerAttached);
  TempFolder folder;
  const PathName path =
      PathOf(folder.Write("ign.trn", "ID,en,xx-yy,de\nk1,one,bad,eins\nk2,two,,zwei\n"));
  TranslationFile* file = new TranslationFile();
  int status = CaughtCode([&] { file->Load(path, ','); }) != 0 ? 2 : 0;
  if (std::string(file->Lookup("k1", "de")) != "eins") status |= 4;
  if (std::string(file->Lookup("k2", "en")) != "two") status |= 8;
  if (file->LanguageCount() != 3) status |= 16;
  file->Destroy();
  return status;
}

TEST(TranslationReports, IgnoredColumnTextIsReported) {
  std::string output;
  ASSERT_EQ(RunChild("ReportIgnoredColumn", &output), 0u);
  std::string lines;
  for (char c : output) {
    if (c != '\r') lines += c;  // standard output is a text-mode stream
  }
  EXPECT_EQ(lines,
            "#endif\n"
            "#error syntax error in localized string (ign.trn): k1\n"
            "#ifdef RC_INVOKED\n");
}

}  // namespace

namespace {

// Three keys in two languages, and a second file that only adds keys and a language.
const char kFirstFile[] = "ID,en,de\nalpha,A,a\nmiddle,M,m\nzulu,Z,z\n";
const char kSecondFile[] = "ID,fr,en\nbeta,b-fr,B\nomega,o-fr,O\n";

struct KeyText {
  const char* key;
  const char* language;
  const char* text;
};

const KeyText kFirstTexts[] = {{"alpha", "en", "A"},  {"alpha", "de", "a"}, {"middle", "en", "M"},
                               {"middle", "de", "m"}, {"zulu", "en", "Z"},  {"zulu", "de", "z"}};

// Every key reads its own text, whatever a failure did before.
void ExpectTexts(TranslationFile& file, const KeyText* texts, size_t count,
                 const std::string& row) {
  for (size_t i = 0; i < count; i++) {
    const char* text = nullptr;
    EXPECT_EQ(CaughtCode([&] { text = file.Lookup(texts[i].key, texts[i].language); }), 0)
        << row << ": " << texts[i].key;
    if (text) {
      EXPECT_STREQ(text, texts[i].text) << row << ": " << texts[i].key;
    }
  }
}

class TranslationRefusalTest : public testing::Test {
 protected:
  void SetUp() override {
    first = PathOf(folder.Write("a.trn", kFirstFile));
    second = PathOf(folder.Write("b.trn", kSecondFile));
    // Path texts of one length, so that the directory table's cached text keeps its size.
    first.Text();
    second.Text();
  }
  // A file made by new holding the first file's texts, and a column added after its keys: its
  // row of cells has no room to spare, unlike the rows that grew with the keys.
  TranslationFile* Loaded() {
    TranslationFile* file = new TranslationFile();
    file->Load(first, ',');
    file->AddLanguage("fr");
    return file;
  }

  TempFolder folder;
  PathName first;
  PathName second;
};

}  // namespace

TEST_F(TranslationRefusalTest, ConstructionRefusedAtEveryAllocationLeavesNothing) {
  int64_t usage = 0;
  TranslationFile* made = nullptr;
  const int32_t rounds =
      SweepProcessRefusals([&] { usage = HeapUsage(); }, [&] { made = new TranslationFile(); },
                           [&](int32_t n, int32_t code) {
                             if (code == 0) return;
                             EXPECT_EQ(code, 1058) << "refusal " << n;
                             if (!StringsLeakOnRefusal()) {
                               EXPECT_EQ(HeapUsage(), usage) << "refusal " << n;
                             }
                           });
  EXPECT_GT(rounds, 5);
  EXPECT_EQ(made->LanguageCount(), 2);
  made->Destroy();
  EXPECT_EQ(HeapUsage(), usage);
}

// Found in review: a key whose cells could not all be inserted was taken out again, but the
// cells inserted in some languages stayed, so "middle" read '' and the keys after it read the
// texts of their neighbours.
TEST_F(TranslationRefusalTest, LookupOfANewKeyRefusedAtEveryAllocation) {
  const CString key("kappa");
  const CString language("de");
  TranslationFile* file = nullptr;
  int64_t usage = 0;
  SweepProcessRefusals(
      [&] {
        usage = HeapUsage();
        file = Loaded();
      },
      [&] { EXPECT_STREQ(file->Lookup(key, language), ""); },
      [&](int32_t n, int32_t code) {
        const std::string row = "refusal " + std::to_string(n);
        if (code != 0) {
          EXPECT_EQ(code, 1058) << row;
          EXPECT_EQ(file->KeyCount(), 3) << row;
        } else {
          EXPECT_EQ(file->KeyCount(), 4) << row;
        }
        ExpectTexts(*file, kFirstTexts, sizeof(kFirstTexts) / sizeof(kFirstTexts[0]), row);
        file->Destroy();
        EXPECT_EQ(HeapUsage(), usage) << row;
      });
}

// A load refused part way keeps what it stored before the refusal: the earlier keys read their
// own texts, and so does every key it added.
TEST_F(TranslationRefusalTest, LoadRefusedAtEveryAllocation) {
  const KeyText secondTexts[] = {
      {"beta", "fr", "b-fr"}, {"beta", "en", "B"}, {"omega", "fr", "o-fr"}, {"omega", "en", "O"}};
  TranslationFile* file = nullptr;
  int64_t usage = 0;
  const int32_t rounds = SweepProcessRefusals(
      [&] {
        usage = HeapUsage();
        file = Loaded();
      },
      [&] { file->Load(second, ','); },
      [&](int32_t n, int32_t code) {
        const std::string row = "refusal " + std::to_string(n);
        if (code != 0) {
          EXPECT_EQ(code, 1058) << row;
        }
        EXPECT_TRUE(MemIsLocked(file->pool.data)) << row;
        ExpectTexts(*file, kFirstTexts, sizeof(kFirstTexts) / sizeof(kFirstTexts[0]), row);
        for (const KeyText& t : secondTexts) {
          const int32_t row = file->FindOrAddKey(t.key);
          const int32_t column = file->FindLanguage(t.language);
          if (column < 0) continue;
          const int32_t offset = file->table.Get(row, column);
          if (offset != 0) {
            EXPECT_STREQ(static_cast<const char*>(*file->pool.data) + offset, t.text)
                << "refusal " << n << ": " << t.key << " " << t.language;
          }
        }
        if (code == 0) ExpectTexts(*file, secondTexts, 4, row);
        file->Destroy();
        if (!StringsLeakOnRefusal()) {
          EXPECT_EQ(HeapUsage(), usage) << row;
        }
      });
  EXPECT_GT(rounds, 10);
}
