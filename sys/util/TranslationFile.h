// TranslationFile: the translated texts of the "*.TRN" files, merged into one table of keys by
// languages with every text kept once in a pool.
#pragma once

#include "cstring.h"
#include "ctable.h"
#include "ubuf.h"
#include "ufilew.h"
#include "uvector.h"

class ImportTable;

// A TRN file is a comma-separated table with backslash protection; its header names the
// language of each column, every later line holds a key and its texts:
//   ID,en,de
//   greeting,Hello,Hallo
//   lines,"one,\"two\"",eins\nzwei
class TranslationFile : public NamedObject {
 public:
  // The code of column 0, which is no language: its cell is 1 in a row some file gave text.
  static const char kStatusColumn[];
  // The default language's column, added by the constructor.
  static const int32_t kDefaultColumn = 1;
  static const int32_t kPoolGranule = 1024;

  // Columns "STATUS" and the default language, no keys, the empty text at pool offset 0. A file
  // made by new that fails here is destroyed.
  TranslationFile();
  TranslationFile(const TranslationFile&) = delete;
  TranslationFile& operator=(const TranslationFile&) = delete;
  ~TranslationFile();

  QV_DESTROYING_DTOR(TranslationFile)
  QV_CLASS_NAME("TranslationFile", NamedObject)
  QV_RECORDED_NEW(MemAlloc)

  // Merges the file's texts; later files and lines replace earlier texts per key and language.
  // Nothing happens for an empty path or one naming nothing. 1008 for a file without a line,
  // with fewer than two columns or whose first field is not "ID"; 1195 for a NUL byte.
  void Load(const PathName& path, char delimiter);
  // The key's text in the language, else in the default language, else "". The text stays
  // valid until the next Load. An unknown key gets an empty row. 1008 for a language that is
  // not a language code (such as "STATUS").
  const char* Lookup(const CString& key, const CString& language);
  // The column of the code (compared exactly, case matters), or -1.
  int32_t FindLanguage(const CString& code) const;
  // The column of the code, added if absent; 1008 unless it is a language code.
  int32_t AddLanguage(const CString& code);
  // The row of the key, inserted at its sorted place if absent.
  int32_t FindOrAddKey(const CString& key);

  int32_t KeyCount() const { return keys.Count(); }
  // From now on keys are searched with the system's comparison alone, without their sort keys
  // (the reference the sort-key search is tested against).
  void SearchByComparisonOnly() { sortKeysOff = true; }
  int32_t LanguageCount() const { return languages.Count(); }

  ByteBuffer pool;                 // the texts, NUL-terminated; locked except while loading
  CTable table;                    // column by column: a CTable row per language, holding
                                   // each key's pool offset (0: no text)
  TItemVector<CString> languages;  // the code of each column
  TItemVector<CString> keys;       // the key of each row, sorted by the locale, case-sensitive
  PathName lastFile;

 private:
  // The sort-key search. Each key has a record in keyData: the length of its sort key (case
  // matters), the length of its text, the row it was found at last with the keyStamp of then,
  // the sort key, the text and its NUL, padded to 4 bytes. rowRecords holds the record of each
  // row; textIndex, open addressing over a power-of-two number of slots, finds a record by the
  // exact bytes of its text (a slot is two values: offset + 1, 0 for free, and the text's
  // hash), so that a key seen before needs no system call at all.
  ByteBuffer keyData;
  CArray rowRecords;
  int32_t* textIndex;
  int32_t indexSlots;
  int32_t indexUsed;
  int32_t keyStamp;  // counts the keys added: a record's row hint holds while it is unchanged
  bool sortKeysOff;  // a key went in without a sort key: FindKey's comparison search from then on

  int32_t FindRecord(const char* text, int32_t length, uint32_t hash) const;
  int32_t AppendRecord(const char* text, int32_t length);
  int32_t SearchBySortKey(int32_t record, int32_t* insertAt) const;
  void ReserveIndex();
  void IndexRecord(int32_t record, uint32_t hash);
  int32_t HintedRow(int32_t record) const;
  void SetRowHint(int32_t record, int32_t row);
  int32_t AddKeyAt(const CString& key, int32_t row);
  int32_t AddRecordedKey(const CString& key, int32_t row, int32_t record, int32_t before);
  int32_t CompareRecordKeys(int32_t a, int32_t b) const;
  struct SortItem {
    uint32_t high;  // eight bytes of the sort key, in order
    uint32_t low;
    int32_t record;
  };
  void SortRecords(int32_t* records, int32_t count, SortItem* items) const;
  void AddFileKeys(ImportTable& reader, int32_t lines);
  bool CollectNewKeys(ImportTable& reader, int32_t lines, CArray& fresh);
  bool InsertNewKeys(CArray& fresh, int32_t rowsBefore);
  void UndoNewKeys(int32_t rowsBefore, int32_t dataBefore);
  int32_t FindLineKey(const char* text, int32_t length);

  const char* PoolText(int32_t offset) const;
  void ReservePool(int32_t bytes);
  int32_t AppendUnescaped(const char* field, int32_t length);
  int32_t FindKey(const CString& key, int32_t* insertAt) const;
  void LoadTable(ImportTable& reader, const PathName& path);
};

// Applies the escapes of translated texts: '\' with r, n, t, '"' or '\' stands for CR, LF, TAB,
// '"' or '\'; with any other character both stay.  one\ntwo\q -> one<LF>two\q
CString UnescapeText(const CString& text);
