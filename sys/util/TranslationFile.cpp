// TranslationFile: loading TRN tables into the key-by-language table, and looking texts up.
#include "TranslationFile.h"

#include "imprttbl.h"
#include "translate.h"
#include "ucollate.h"
#include "udebug.h"
#include "uguard.h"
#include "uraise.h"
#include "ustring.h"

#include <string.h>

static const char kModule[] = ".\\TranslationFile";

const char TranslationFile::kStatusColumn[] = "STATUS";

namespace {

// The escapes of translated texts, as (character, letter) pairs.
struct TextEscape {
  char character;
  char letter;
};

const TextEscape kEscapes[] = {
    {'\r', 'r'}, {'\n', 'n'}, {'\t', 't'}, {'"', '"'}, {'\\', '\\'},
};

const TextEscape* EscapeOfLetter(char letter) {
  for (const TextEscape& escape : kEscapes) {
    if (escape.letter == letter) return &escape;
  }
  return nullptr;
}

// Writes the unescaped text, never longer than the input, to out and answers its length:
//   one\ntwo\q  ->  one<LF>two\q
// A '\' that ends the text stays.
int32_t UnescapeInto(const char* in, int32_t length, char* out) {
  int32_t w = 0;
  for (int32_t i = 0; i < length; i++) {
    char c = in[i];
    if (c == '\\' && i + 1 < length) {
      if (const TextEscape* escape = EscapeOfLetter(in[i + 1])) {
        c = escape->character;
        i++;
      }
    }
    out[w++] = c;
  }
  return w;
}

// A key record's head; the sort key and the text follow it.
struct KeyRecordHead {
  int32_t keyLength;  // with the sort key's final 0
  int32_t textLength;
  int32_t row;  // the key's row when keyStamp was `stamp`
  int32_t stamp;
};

const int32_t kFirstIndexSlots = 64;
// Sort keys up to this length are made in one call; longer ones are measured first.
const int32_t kShortSortKey = 256;

int32_t RecordSize(int32_t keyLength, int32_t textLength) {
  return (static_cast<int32_t>(sizeof(KeyRecordHead)) + keyLength + textLength + 1 + 3) & ~3;
}

KeyRecordHead HeadAt(const uint8_t* record) {
  KeyRecordHead head;
  memcpy(&head, record, sizeof(head));
  return head;
}

// Moves the last n of the count 4-byte elements to the ascending places, the others keeping
// their order (as CTable::SpreadLastColumns does); `fresh` receives the last n first.
void SpreadLast(uint8_t* elements, int32_t count, int32_t n, const int32_t* places,
                uint32_t* fresh) {
  memcpy(fresh, elements + 4 * (count - n), 4 * static_cast<size_t>(n));
  int32_t kept = count - n - 1;
  for (int32_t k = count - 1, j = n - 1; j >= 0; k--) {
    if (k == places[j]) {
      memcpy(elements + 4 * k, &fresh[j--], 4);
    } else {
      memcpy(elements + 4 * k, elements + 4 * kept--, 4);
    }
  }
}

// FNV-1a over the text's bytes.
uint32_t TextHash(const char* text, int32_t length) {
  uint32_t h = 2166136261u;
  for (int32_t i = 0; i < length; i++) {
    h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
  }
  return h;
}

}  // namespace

// Every piece is taken inside the frame, the pool's handle too, so that a refused allocation
// leaves nothing behind: an automatic file is destroyed by its frame, any other here, and one
// made by new is freed too.
TranslationFile::TranslationFile()
    : pool(kPoolGranule, ByteBuffer::kNoHandle),
      table(0, 0, 0),
      keyData(kPoolGranule, ByteBuffer::kNoHandle),
      rowRecords(sizeof(int32_t)),
      textIndex(nullptr),
      indexSlots(0),
      indexUsed(0),
      keyStamp(0),
      sortKeysOff(false) {
  const volatile bool madeByNew = MemTakeNew(this);
  QV_TRY(frame) {
    pool.Append("", 1);
    // Texts handed out by Lookup point into the pool; only Load lets it move.
    MemLock(pool.data);
    *languages.InsertItems(0, 1) = CString(kStatusColumn);
    table.InsertRows(0, 1, 0);
    AddLanguage(GetDefaultLanguage());  // kDefaultColumn
  } QV_ON_ERROR(frame) {
    if (!IsRegistered()) Dispose(madeByNew ? 1 : 0);
  }
  QV_END_TRY(frame);
}

TranslationFile::~TranslationFile() {
  if (pool.data) MemUnlock(pool.data);
  if (textIndex) MemFree(textIndex);
}

const char* TranslationFile::PoolText(int32_t offset) const {
  return static_cast<const char*>(*pool.data) + offset;
}

void TranslationFile::Load(const PathName& path, char delimiter) {
  if (path.IsEmpty() || path.Exists() == 0) return;
  ImportTable* const reader = new ImportTable(path, delimiter, kImportBackslashProtects, 0);
  // Appending to a locked pool would fail as soon as its block has to move to grow.
  MemUnlock(pool.data);
  QV_TRY(frame) {
    // Unlocked again before the reader goes: by the scope's end, or by unwinding before the
    // clean-up part runs.
    TLockGuard<ImportTable> lock(*reader);
    LoadTable(*reader, path);
  } QV_FINALLY(frame) {
    reader->Destroy();
    MemLock(pool.data);
  }
  QV_END_TRY(frame);
  lastFile = path;
}

// Texts already stored stay when an error stops the walk part way.
void TranslationFile::LoadTable(ImportTable& reader, const PathName& path) {
  const int32_t rows = reader.LineCount();
  const int32_t columns = reader.FieldCount();
  if (rows < 1 || columns < 2) QV_RAISE_RETURN(kErrBadArgument, rows);
  int32_t length = 0;
  const char* id = reader.CellText(0, 0, &length);
  if (length != 2 || memcmp(id, "ID", 2) != 0) QV_RAISE_RETURN(kErrBadArgument, 0);

  // The language column of each file column, or -1 for a column that is ignored. The header
  // decides once what every data line then does.
  CArray columnLanguage(sizeof(int32_t));
  columnLanguage.SetSize(columns);
  *static_cast<int32_t*>(columnLanguage.ElementAt(0)) = -1;
  for (int32_t c = 1; c < columns; c++) {
    const char* text = reader.CellText(0, c, &length);
    const CString code(text, length);
    *static_cast<int32_t*>(columnLanguage.ElementAt(c)) =
        IsLanguageCode(code) ? AddLanguage(code) : -1;
  }

  ReservePool(reader.buffer.Size());
  bool anyLanguage = false;
  for (int32_t c = 1; c < columns; c++) {
    anyLanguage = anyLanguage || *static_cast<int32_t*>(columnLanguage.ElementAt(c)) >= 0;
  }
  // Every line below then finds its key; without a language column no line asks for one.
  if (anyLanguage && rows > 1 && !sortKeysOff) AddFileKeys(reader, rows);
  const CString fileName = path.Name();
  // Nothing below resizes the column array, so its elements stay where they are.
  const int32_t* const languageOf = reinterpret_cast<const int32_t*>(columnLanguage.Block());
  for (int32_t r = 1; r < rows; r++) {
    int32_t keyLength = 0;
    const char* keyText = reader.CellText(r, 0, &keyLength);
    int32_t row = -1;  // found or added once per line, at its first language column
    for (int32_t c = 1; c < columns; c++) {
      const int32_t language = languageOf[c];
      if (language < 0) {
        if (reader.Cell(r, c)[0] != '\0') {
          const CString key(keyText, keyLength);
          ReportError("syntax error in localized string (%s): %s", fileName.CStr(), key.CStr());
        }
        continue;
      }
      const char* field = reader.CellText(r, c, &length);
      if (row < 0) row = FindLineKey(keyText, keyLength);
      const int32_t offset = AppendUnescaped(field, length);
      table.Set(row, language, offset);
      table.Set(row, 0, 1);
    }
  }
}

// Appends the field's text, unescaped, and its NUL to the pool, writing straight into the space
// reserved for the raw text and giving back what the escapes saved. Answers the text's offset.
int32_t TranslationFile::AppendUnescaped(const char* field, int32_t length) {
  const int32_t offset = pool.Append(nullptr, length + 1);
  if (pool.used != offset + length + 1) return 0;  // refused and accepted: no text
  char* text = static_cast<char*>(*pool.data) + offset;
  const int32_t written = UnescapeInto(field, length, text);
  text[written] = '\0';
  pool.used = offset + written + 1;
  return offset;
}

// The pool grows by one granule whenever an append would fill it, and a pool larger than a heap
// region moves on every growth: loading a large file would copy the pool once per kilobyte of
// text. The file's texts, unescaped, are no longer than its cells, so one reservation of the
// reader's size keeps loading linear; appends still grow the pool should it not suffice.
void TranslationFile::ReservePool(int32_t bytes) {
  const int32_t used = pool.used;
  pool.Append(nullptr, bytes);
  pool.used = used;
}

const char* TranslationFile::Lookup(const CString& key, const CString& language) {
  if (!IsLanguageCode(language)) QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, PoolText(0));
  const char* result = PoolText(0);
  const int32_t column = FindLanguage(language);
  if (column > 0) {
    const int32_t offset = table.Get(FindOrAddKey(key), column);
    if (offset != 0) result = PoolText(offset);
  }
  if (result[0] != '\0') return result;
  // The default language's column is the one the constructor added after "STATUS"; taken by
  // its place, the fallback needs no code to be built and cannot fail after the key was added.
  const int32_t offset = table.Get(FindOrAddKey(key), kDefaultColumn);
  return offset != 0 ? PoolText(offset) : result;
}

int32_t TranslationFile::FindLanguage(const CString& code) const {
  for (int32_t i = languages.Count() - 1; i >= 0; i--) {
    if (strcmp(languages.ItemAt(i)->CStr(), code.CStr()) == 0) return i;
  }
  return -1;
}

int32_t TranslationFile::AddLanguage(const CString& code) {
  if (!IsLanguageCode(code)) QV_RAISE_RETURN_VALUE(kErrBadArgument, 0, -1);
  const int32_t found = FindLanguage(code);
  if (found >= 0) return found;
  const int32_t column = languages.Count();
  CString* const place = languages.InsertItems(column, 1);
  if (!place) return -1;  // refused, and an error hook accepted the refusal
  *place = code;
  // Without its cells the code would name a column the table does not have.
  QV_TRY(frame) {
    table.InsertRows(column, 1, 0);
  } QV_ON_ERROR(frame) {
    languages.RemoveItems(column, 1);
  }
  QV_END_TRY(frame);
  return column;
}

// Binary search in the locale's case-sensitive order; keys equal in that order are one key.
// Answers the key's row, or -1 with the row at which it belongs in *insertAt.
int32_t TranslationFile::FindKey(const CString& key, int32_t* insertAt) const {
  const char* text = key.CStr();
  int32_t lo = 0;
  int32_t hi = keys.Count() - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t order = CompareTextExact(text, keys.ItemAt(mid)->CStr(), 0, 0);
    if (order == 0) return mid;
    if (order > 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  *insertAt = lo;
  return -1;
}

// FindKey's search with the keys' sort keys in place of the system's comparison: the same
// steps and the same answers, since sort keys order texts as the comparison does. A key seen
// before is found by its exact bytes and brings its own sort key; any other key has its record
// made first, which stays if the key is added.
int32_t TranslationFile::FindOrAddKey(const CString& key) {
  int32_t row = 0;
  if (sortKeysOff) {
    const int32_t found = FindKey(key, &row);
    return found >= 0 ? found : AddKeyAt(key, row);
  }
  const char* text = key.CStr();
  const int32_t length = static_cast<int32_t>(strlen(text));
  const uint32_t hash = TextHash(text, length);
  const int32_t known = FindRecord(text, length, hash);
  if (known >= 0) {
    // The row found last time holds while no key was added since.
    const int32_t hinted = HintedRow(known);
    if (hinted >= 0) return hinted;
    const int32_t found = SearchBySortKey(known, &row);
    if (found >= 0) {
      SetRowHint(known, found);
      return found;
    }
  }
  const int32_t before = keyData.used;
  const int32_t record = known >= 0 ? -1 : AppendRecord(text, length);
  if (record < 0) {
    // No sort key from the system (or a record that lost its row): the comparison search (FindKey)
    // from now on, which asks the system's comparison and raises as it does.
    sortKeysOff = true;
    return FindOrAddKey(key);
  }
  const int32_t found = SearchBySortKey(record, &row);
  if (found >= 0) {
    keyData.used = before;  // another spelling of a key that is there
    return found;
  }
  const int32_t added = AddRecordedKey(key, row, record, before);
  if (added >= 0) {
    IndexRecord(record, hash);
    keyStamp++;
    SetRowHint(record, added);
  }
  return added;
}

int32_t TranslationFile::HintedRow(int32_t record) const {
  const KeyRecordHead head = HeadAt(static_cast<const uint8_t*>(*keyData.data) + record);
  if (head.stamp != keyStamp || head.row < 0 || head.row >= rowRecords.Count()) return -1;
  const int32_t* const rows = reinterpret_cast<const int32_t*>(rowRecords.Block());
  return rows[head.row] == record ? head.row : -1;
}

void TranslationFile::SetRowHint(int32_t record, int32_t row) {
  uint8_t* const at = static_cast<uint8_t*>(*keyData.data) + record;
  KeyRecordHead head = HeadAt(at);
  head.row = row;
  head.stamp = keyStamp;
  memcpy(at, &head, sizeof(head));
}

// Inserts the key at the row with its record; a refusal takes the row's record out again and
// gives the record's bytes back (keyData.used = before).
int32_t TranslationFile::AddRecordedKey(const CString& key, int32_t row, int32_t record,
                                        int32_t before) {
  volatile int32_t added = -1;
  QV_TRY(frame) {
    ReserveIndex();
    if ((indexUsed + 1) * 2 <= indexSlots) {
      int32_t* const cell = static_cast<int32_t*>(rowRecords.InsertAt(row, 1));
      if (cell) {
        *cell = record;
        added = AddKeyAt(key, row);
      }
    }
  } QV_ON_ERROR(frame) {
    // AddKeyAt leaves the keys and the table as they were; the row's record goes too.
    if (rowRecords.Count() > keys.Count()) rowRecords.RemoveAt(row, 1);
    keyData.used = before;
  }
  QV_END_TRY(frame);
  if (added < 0) {  // refused, and an error hook accepted the refusal
    if (rowRecords.Count() > keys.Count()) rowRecords.RemoveAt(row, 1);
    keyData.used = before;
  }
  return added;
}

// Adds the keys of the file's data lines that are not there yet all at once, where adding them
// line by line would move the rows behind each new key once per key. Each new key gets its
// record (indexed, so that a key repeated in the file is seen once); keys equal to one that is
// there stay records without a row; the others are sorted by sort key, of equal ones the first
// in the file's order staying, as line by line, and every array of rows grows once and is
// spread from its end. The rows end as the lines would have left them. A failure leaves the
// keys and rows as they were; a key the system gives no sort key for leaves the lines to the
// comparison search.
void TranslationFile::AddFileKeys(ImportTable& reader, int32_t lines) {
  const int32_t rowsBefore = keys.Count();
  const int32_t dataBefore = keyData.used;
  CArray fresh(sizeof(int32_t));
  volatile bool done = false;
  QV_TRY(frame) {
    if (CollectNewKeys(reader, lines, fresh)) done = InsertNewKeys(fresh, rowsBefore);
  } QV_ON_ERROR(frame) {
    UndoNewKeys(rowsBefore, dataBefore);
  }
  QV_END_TRY(frame);
  if (!done) UndoNewKeys(rowsBefore, dataBefore);
}

// False when a sort key was not given, or a refusal was accepted.
bool TranslationFile::CollectNewKeys(ImportTable& reader, int32_t lines, CArray& fresh) {
  for (int32_t r = 1; r < lines; r++) {
    int32_t length = 0;
    const char* const text = reader.CellText(r, 0, &length);
    const uint32_t hash = TextHash(text, length);
    if (FindRecord(text, length, hash) >= 0) continue;
    const int32_t record = AppendRecord(text, length);
    if (record < 0) {
      sortKeysOff = true;
      return false;
    }
    ReserveIndex();
    int32_t* const place = static_cast<int32_t*>(fresh.InsertAt(fresh.Count(), 1));
    if ((indexUsed + 1) * 2 > indexSlots || !place) return false;
    IndexRecord(record, hash);
    *place = record;
  }
  return true;
}

bool TranslationFile::InsertNewKeys(CArray& fresh, int32_t rowsBefore) {
  int32_t* const records = reinterpret_cast<int32_t*>(fresh.Block());
  int32_t count = 0;
  for (int32_t i = 0; i < fresh.Count(); i++) {
    int32_t at = 0;
    if (SearchBySortKey(records[i], &at) < 0) records[count++] = records[i];
  }
  if (count == 0) return true;
  // The sort's items, then the new keys' places and a copy of an array's last elements.
  OwnedBlock scratch(MemAlloc(count * static_cast<int32_t>(2 * sizeof(SortItem) + 8)));
  if (!scratch.block) return false;
  SortItem* const items = static_cast<SortItem*>(scratch.block);
  int32_t* const places = reinterpret_cast<int32_t*>(items + 2 * count);
  uint32_t* const spare = reinterpret_cast<uint32_t*>(places + count);
  SortRecords(records, count, items);
  int32_t unique = 0;
  for (int32_t i = 0; i < count; i++) {
    if (unique == 0 || CompareRecordKeys(records[unique - 1], records[i]) != 0) {
      records[unique++] = records[i];
    }
  }
  // Where each new key goes among the rows.
  const int32_t* const rows = reinterpret_cast<const int32_t*>(rowRecords.Block());
  for (int32_t i = 0, j = 0; j < unique; j++) {
    while (i < rowsBefore && CompareRecordKeys(rows[i], records[j]) < 0) i++;
    places[j] = i + j;
  }
  int32_t* const tail = static_cast<int32_t*>(rowRecords.InsertAt(rowsBefore, unique));
  if (!tail) return false;
  memcpy(tail, records, static_cast<size_t>(unique) * sizeof(int32_t));
  if (!keys.InsertItems(rowsBefore, unique)) return false;
  const uint8_t* const base = static_cast<const uint8_t*>(*keyData.data);
  for (int32_t j = 0; j < unique; j++) {
    const uint8_t* const record = base + records[j];
    *keys.ItemAt(rowsBefore + j) = CString(
        reinterpret_cast<const char*>(record + sizeof(KeyRecordHead) + HeadAt(record).keyLength));
  }
  table.InsertColumns(rowsBefore, unique, 0);
  if (table.ColumnCount() != rowsBefore + unique) return false;
  // Everything has grown: nothing below takes memory or fails.
  const int32_t total = rowsBefore + unique;
  SpreadLast(rowRecords.Block(), total, unique, places, spare);
  SpreadLast(keys.items.Block(), total, unique, places, spare);
  table.SpreadLastColumns(unique, places);
  keyStamp++;
  // Every row's record learns its new row, so that the lines find their keys at once.
  const int32_t* const spread = reinterpret_cast<const int32_t*>(rowRecords.Block());
  for (int32_t k = 0; k < total; k++) SetRowHint(spread[k], k);
  return true;
}

void TranslationFile::UndoNewKeys(int32_t rowsBefore, int32_t dataBefore) {
  if (keys.Count() > rowsBefore) keys.RemoveItems(rowsBefore, keys.Count() - rowsBefore);
  if (rowRecords.Count() > rowsBefore) {
    rowRecords.RemoveAt(rowsBefore, rowRecords.Count() - rowsBefore);
  }
  keyData.used = dataBefore;
  // The index again of the records that stay: those made before, in their order in keyData.
  if (!textIndex) return;
  memset(textIndex, 0, static_cast<size_t>(indexSlots) * 2 * sizeof(int32_t));
  indexUsed = 0;
  if (dataBefore == 0) return;
  const uint8_t* const base = static_cast<const uint8_t*>(*keyData.data);
  for (int32_t at = 0; at < dataBefore;) {
    const KeyRecordHead head = HeadAt(base + at);
    const char* const text =
        reinterpret_cast<const char*>(base + at + sizeof(head) + head.keyLength);
    IndexRecord(at, TextHash(text, head.textLength));
    at += RecordSize(head.keyLength, head.textLength);
  }
}

// FindOrAddKey of the line's key; a key whose record knows its row needs no string made.
int32_t TranslationFile::FindLineKey(const char* text, int32_t length) {
  if (!sortKeysOff) {
    const int32_t known = FindRecord(text, length, TextHash(text, length));
    const int32_t hinted = known >= 0 ? HintedRow(known) : -1;
    if (hinted >= 0) return hinted;
  }
  return FindOrAddKey(CString(text, length));
}

// Inserts the key and its row of cells at the row, or neither.
int32_t TranslationFile::AddKeyAt(const CString& key, int32_t row) {
  CString* const place = keys.InsertItems(row, 1);
  if (!place) return -1;  // refused, and an error hook accepted the refusal
  *place = key;
  // Without its cells the key would name a row the table does not have.
  QV_TRY(frame) {
    table.InsertColumns(row, 1, 0);
  } QV_ON_ERROR(frame) {
    keys.RemoveItems(row, 1);
  }
  QV_END_TRY(frame);
  return row;
}

int32_t TranslationFile::FindRecord(const char* text, int32_t length, uint32_t hash) const {
  if (indexSlots == 0) return -1;
  const uint8_t* const base = static_cast<const uint8_t*>(*keyData.data);
  const uint32_t mask = static_cast<uint32_t>(indexSlots - 1);
  for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
    const int32_t slot = textIndex[2 * i];
    if (slot == 0) return -1;
    if (static_cast<uint32_t>(textIndex[2 * i + 1]) != hash) continue;
    const uint8_t* const record = base + slot - 1;
    const KeyRecordHead head = HeadAt(record);
    if (head.textLength == length &&
        memcmp(record + sizeof(head) + head.keyLength, text, static_cast<size_t>(length)) == 0) {
      return slot - 1;
    }
  }
}

// Answers the record's offset, or -1 when the system gives no sort key or a refusal was accepted.
// Grows keyData by doubling: its granule steps alone would copy it once per kilobyte of keys.
int32_t TranslationFile::AppendRecord(const char* text, int32_t length) {
  uint8_t shortKey[kShortSortKey];
  int32_t keyLength = MakeSortKey(text, length, 1, 0, shortKey, sizeof(shortKey));
  const bool isShort = keyLength > 0;
  if (!isShort) keyLength = MakeSortKey(text, length, 1, 0, nullptr, 0);
  if (keyLength <= 0) return -1;
  const int32_t size = RecordSize(keyLength, length);
  if (keyData.used + size >= keyData.capacity) {
    const int32_t used = keyData.used;
    keyData.Append(nullptr, keyData.capacity + size);
    keyData.used = used;
  }
  const int32_t offset = keyData.Append(nullptr, size);
  // Refused, and an error hook accepted it: the comparison search does without the record.
  if (keyData.used != offset + size) return -1;
  uint8_t* const record = static_cast<uint8_t*>(*keyData.data) + offset;
  uint8_t* const sortKey = record + sizeof(KeyRecordHead);
  if (isShort) {
    memcpy(sortKey, shortKey, static_cast<size_t>(keyLength));
  } else if (MakeSortKey(text, length, 1, 0, sortKey, keyLength) != keyLength) {
    keyData.used = offset;
    return -1;
  }
  const KeyRecordHead head = {keyLength, length, -1, keyStamp - 1};
  memcpy(record, &head, sizeof(head));
  memcpy(sortKey + keyLength, text, static_cast<size_t>(length));
  sortKey[keyLength + length] = 0;
  return offset;
}

int32_t TranslationFile::CompareRecordKeys(int32_t a, int32_t b) const {
  const uint8_t* const base = static_cast<const uint8_t*>(*keyData.data);
  return CompareSortKeys(base + a + sizeof(KeyRecordHead), HeadAt(base + a).keyLength,
                         base + b + sizeof(KeyRecordHead), HeadAt(base + b).keyLength);
}

// Merge sort by sort key, records of equal keys in the order of their offsets (the file's
// order); items holds 2 * count. The records are sorted as items carrying eight bytes of their
// sort keys from the first byte where not all of them agree, zeros past a key's end: items
// whose eight bytes differ are ordered by them as by the whole keys, and only the others read
// their records.
void TranslationFile::SortRecords(int32_t* records, int32_t count, SortItem* items) const {
  if (count < 2) return;
  const uint8_t* const base = static_cast<const uint8_t*>(*keyData.data);
  const uint8_t* const first = base + records[0] + sizeof(KeyRecordHead);
  int32_t common = HeadAt(base + records[0]).keyLength;
  for (int32_t i = 1; i < count && common > 0; i++) {
    const uint8_t* const key = base + records[i] + sizeof(KeyRecordHead);
    const int32_t length = HeadAt(base + records[i]).keyLength;
    int32_t same = 0;
    while (same < common && same < length && key[same] == first[same]) same++;
    common = same;
  }
  for (int32_t i = 0; i < count; i++) {
    const uint8_t* const key = base + records[i] + sizeof(KeyRecordHead);
    const int32_t length = HeadAt(base + records[i]).keyLength;
    uint8_t bytes[8] = {};
    for (int32_t k = 0; k < 8 && common + k < length; k++) bytes[k] = key[common + k];
    items[i].high = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                    static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    items[i].low = static_cast<uint32_t>(bytes[4]) << 24 | static_cast<uint32_t>(bytes[5]) << 16 |
                   static_cast<uint32_t>(bytes[6]) << 8 | bytes[7];
    items[i].record = records[i];
  }
  SortItem* from = items;
  SortItem* to = items + count;
  for (int32_t width = 1; width < count; width *= 2) {
    for (int32_t lo = 0; lo < count; lo += 2 * width) {
      const int32_t mid = lo + width < count ? lo + width : count;
      const int32_t hi = lo + 2 * width < count ? lo + 2 * width : count;
      int32_t i = lo;
      int32_t j = mid;
      for (int32_t k = lo; k < hi; k++) {
        bool left = j >= hi;
        if (!left && i < mid) {
          const SortItem& a = from[i];
          const SortItem& b = from[j];
          if (a.high != b.high) {
            left = a.high < b.high;
          } else if (a.low != b.low) {
            left = a.low < b.low;
          } else {
            const int32_t order = CompareRecordKeys(a.record, b.record);
            left = order < 0 || (order == 0 && a.record < b.record);
          }
        }
        to[k] = left ? from[i++] : from[j++];
      }
    }
    SortItem* const swap = from;
    from = to;
    to = swap;
  }
  for (int32_t i = 0; i < count; i++) records[i] = from[i].record;
}

// FindKey's steps, comparing the record's sort key with each row's.
int32_t TranslationFile::SearchBySortKey(int32_t record, int32_t* insertAt) const {
  const uint8_t* const base = static_cast<const uint8_t*>(*keyData.data);
  const uint8_t* const probe = base + record;
  const int32_t probeLength = HeadAt(probe).keyLength;
  const int32_t* const rows = reinterpret_cast<const int32_t*>(rowRecords.Block());
  int32_t lo = 0;
  int32_t hi = keys.Count() - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const uint8_t* const other = base + rows[mid];
    const int32_t order = CompareSortKeys(probe + sizeof(KeyRecordHead), probeLength,
                                          other + sizeof(KeyRecordHead), HeadAt(other).keyLength);
    if (order == 0) return mid;
    if (order > 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  *insertAt = lo;
  return -1;
}

// Room for one more record at half the slots or less; a larger index is built whole before
// the old one goes, so that a refusal leaves it as it was.
void TranslationFile::ReserveIndex() {
  if ((indexUsed + 1) * 2 <= indexSlots) return;
  const int32_t slots = indexSlots > 0 ? indexSlots * 2 : kFirstIndexSlots;
  int32_t* const grown =
      static_cast<int32_t*>(MemAlloc(slots * 2 * static_cast<int32_t>(sizeof(int32_t))));
  if (!grown) return;  // refused, and an error hook accepted the refusal
  memset(grown, 0, static_cast<size_t>(slots) * 2 * sizeof(int32_t));
  int32_t* const old = textIndex;
  const int32_t oldSlots = indexSlots;
  textIndex = grown;
  indexSlots = slots;
  indexUsed = 0;
  for (int32_t i = 0; i < oldSlots; i++) {
    if (old[2 * i] != 0) IndexRecord(old[2 * i] - 1, static_cast<uint32_t>(old[2 * i + 1]));
  }
  if (old) MemFree(old);
}

void TranslationFile::IndexRecord(int32_t record, uint32_t hash) {
  const uint32_t mask = static_cast<uint32_t>(indexSlots - 1);
  uint32_t i = hash & mask;
  while (textIndex[2 * i] != 0) i = (i + 1) & mask;
  textIndex[2 * i] = record + 1;
  textIndex[2 * i + 1] = static_cast<int32_t>(hash);
  indexUsed++;
}

CString UnescapeText(const CString& text) {
  const char* in = text.CStr();
  if (!strchr(in, '\\')) return text;
  const int32_t length = text.Length();
  CString result;
  char* out = result.OpenBuffer(length);
  result.CloseBuffer(UnescapeInto(in, length, out));
  return result;
}
