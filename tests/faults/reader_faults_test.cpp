// The readers of delimited files (import tables, translation files) when the file changes under
// them: cut short or removed by another process between the reader's open and its read, or gone
// between the folder's listing and the load.
#include "../import/importtest.h"

#include "TranslationFile.h"
#include "imprtbuf.h"
#include "ufile.h"

namespace {

const char kTable[] = "ID,en,de\r\nhello,Hello,Hallo\r\nbye,Goodbye,Auf Wiedersehen\r\n";

struct BetweenOpenAndRead {
  const char* name;
  int32_t cutTo;  // the length another process cuts the file to; -1: it removes the file
  int32_t code;   // what the read raises
  int32_t lines;  // what it answers when it raises nothing
};

// The reader opens the file as the importer does (read-only, shared for reading and writing),
// learns its size, and reads that many bytes in one transfer. A file cut short meanwhile ends
// before them: 1015, and the buffer keeps no block and no memory. A file cannot be removed while
// the reader holds it (its open does not share deletion): the read gets the whole file.
TEST(ReaderFaults, AFileChangedBetweenOpenAndReadIsRefusedOrReadWhole) {
  const BetweenOpenAndRead cases[] = {
      {"cut to nothing", 0, kErrReadPastEnd, 0},
      {"cut inside its second line", 16, kErrReadPastEnd, 0},
      {"removed", -1, 0, 3},
  };
  struct Outcome {
    CaughtError caught;
    int32_t lines, size;
    DWORD removeError;
  };
  const auto readChanged = [](const BetweenOpenAndRead& c) {
    TempFolder folder;
    const std::string path = folder.Write("table.csv", kTable);
    Outcome outcome = {{0, 0, std::string()}, -1, -1, 0};
    ImportBuffer buffer;
    outcome.caught = Caught([&] {
      FileStream stream(path.c_str(), kFileReadOnly);
      if (c.cutTo >= 0) {
        HANDLE other = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        SetFilePointer(other, c.cutTo, nullptr, FILE_BEGIN);
        EXPECT_TRUE(SetEndOfFile(other));
        CloseHandle(other);
      } else {
        EXPECT_FALSE(DeleteFileA(path.c_str()));
        outcome.removeError = GetLastError();
      }
      outcome.lines = buffer.Load(stream);
    });
    outcome.size = buffer.Size();
    buffer.Free();
    return outcome;
  };
  for (const BetweenOpenAndRead& c : cases) {
    SCOPED_TRACE(c.name);
    readChanged(c);  // the services a first raise or a first file creates stay for the process
    const int64_t before = HeapUsage();
    const Outcome outcome = readChanged(c);
    EXPECT_EQ(HeapUsage(), before);
    EXPECT_EQ(outcome.caught.code, c.code);
    if (c.code != 0) {
      EXPECT_EQ(outcome.caught.module, ".\\ubufstrm");
      EXPECT_EQ(outcome.size, 0);
    } else {
      EXPECT_EQ(outcome.lines, c.lines);
      EXPECT_EQ(outcome.size, static_cast<int32_t>(strlen(kTable)) - 3);  // each CR LF one NUL
      EXPECT_EQ(outcome.removeError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
  }
}

// A translation file listed with the folder and removed before its turn to load is passed over
// without an error, as a path that names nothing is: the texts of the files loaded before it
// stay as they were, and a later file still loads.
TEST(ReaderFaults, ATranslationFileGoneBeforeItsLoadIsPassedOver) {
  TempFolder folder;
  TranslationFile* file = new TranslationFile();
  const PathName first = PathOf(folder.Write("first.TRN", kTable));
  const PathName gone =
      PathOf(folder.Write("gone.TRN", "ID,en\r\nhello,Hi\r\nmorning,Morning\r\n"));
  const PathName last = PathOf(folder.Write("last.TRN", "ID,en\r\nnight,Good night\r\n"));
  EXPECT_EQ(CaughtCode([&] { file->Load(first, ','); }), 0);
  const int32_t keys = file->KeyCount();
  ASSERT_TRUE(DeleteFileA(folder.PathText("gone.TRN").c_str()));
  EXPECT_EQ(CaughtCode([&] { file->Load(gone, ','); }), 0);
  EXPECT_EQ(file->KeyCount(), keys);
  EXPECT_EQ(CaughtCode([&] { file->Load(last, ','); }), 0);
  std::string hello, night;
  EXPECT_EQ(CaughtCode([&] {
              hello = file->Lookup(CString("hello"), CString("en"));
              night = file->Lookup(CString("night"), CString("en"));
            }),
            0);
  EXPECT_EQ(hello, "Hello");
  EXPECT_EQ(night, "Good night");
  file->Destroy();
}

}  // namespace
