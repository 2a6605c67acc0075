// QVDIAG trn: translation files linted as the loader reads them — the loader's own verdict, the
// columns it ignores, keys without text in a language, escapes that stay as they are, and lines
// that the importer cuts otherwise than a spreadsheet would.
#include "diag.h"

#include "Exception.h"
#include "TranslationFile.h"
#include "imprttbl.h"
#include "translate.h"
#include "udebug.h"
#include "uraise.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <vector>

namespace {

// The loader's delimiter and options.
const char kDelimiter = ',';

// One line as the importer cut it: its first physical line and its fields' texts as the loader
// takes them (one leading and one trailing double quote dropped).
struct ImportedLine {
  int32_t physicalLine = 0;
  std::vector<std::string> fields;
  std::vector<std::string> raw;  // the cells before the quotes are dropped
};

// One record as a spreadsheet reads it.
struct SheetRecord {
  int32_t physicalLine = 0;
  std::vector<std::string> fields;
};

struct KeyTexts {
  std::string where;                         // "file:line" of its first appearance
  std::map<std::string, std::string> texts;  // language -> the last text a file gave it
};

struct Lint {
  std::vector<std::string> findings;
  std::vector<std::string> languages;  // every language column, in order of first appearance
  std::vector<std::string> keyOrder;
  std::map<std::string, KeyTexts> keys;
};

Lint gLint;
ErrorFacts gRefusal;
std::vector<ImportedLine> gLines;
std::string gRaw;

void Finding(const std::string& file, int32_t line, const std::string& text) {
  gLint.findings.push_back(file + (line > 0 ? ":" + std::to_string(line) : "") + ": " + text);
}

// Reports of the loader (an ignored column's text) go to a debugger, not into this output.
BOOL WINAPI AlwaysAttached() { return TRUE; }

// The loader's verdict on the file, with its reports kept out of standard output.
void LoadAsTheLoaderDoes(const PathName& path) {
  const DebuggerTest previous = SetDebuggerTest(AlwaysAttached);
  TranslationFile* volatile table = new TranslationFile();
  QV_TRY(loading) {
    table->Load(path, kDelimiter);
  } QV_CATCH(loading, "Exception") {
    TakeErrorFacts(*loading.error, gRefusal);
    loading.ReleaseError();
  }
  QV_END_TRY(loading);
  table->Destroy();
  SetDebuggerTest(previous);
}

void AddLine(int32_t physicalLine) {
  gLines.emplace_back();
  gLines.back().physicalLine = physicalLine;
}
void AddField(const char* raw, int32_t rawLength, const char* text, int32_t length) {
  gLines.back().raw.emplace_back(raw, rawLength);
  gLines.back().fields.emplace_back(text, length);
}

// Counts the physical lines that the bytes [from, to) of the raw file end: LF, CR LF, CR.
int32_t LineBreaks(size_t from, size_t to) {
  int32_t breaks = 0;
  for (size_t i = from; i < to; i++) {
    if (gRaw[i] == '\n' || (gRaw[i] == '\r' && (i + 1 >= gRaw.size() || gRaw[i + 1] != '\n'))) {
      breaks++;
    }
  }
  return breaks;
}

// The importer keeps the bytes of each line as the file has them and drops only the line
// breaks between lines, so line k's bytes follow the breaks after line k - 1 in the raw file.
void ReadImported(ImportTable& reader) {
  const int32_t lines = reader.LineCount();
  const int32_t fields = reader.FieldCount();
  const int32_t size = reader.buffer.Size();
  size_t raw = 0;
  int32_t physical = 1;
  for (int32_t k = 0; k < lines; k++) {
    // A line's first field starts the line: no line is empty, so it is always there.
    const int32_t start = reader.cells->Get(k, 0);
    const int32_t next = k + 1 < lines ? reader.cells->Get(k + 1, 0) : size;
    size_t at = raw;
    while (at < gRaw.size() && (gRaw[at] == '\r' || gRaw[at] == '\n')) at++;
    // The file as read here is the file the importer read, unless it changed meanwhile.
    size_t length = start >= 0 && next > start ? static_cast<size_t>(next - start - 1) : 0;
    if (length > gRaw.size() - at) length = gRaw.size() - at;
    physical += LineBreaks(raw, at);
    AddLine(physical);
    int32_t last = 0;
    for (int32_t l = 0; l < fields; l++) {
      if (reader.cells->Get(k, l) != -1) last = l;
    }
    for (int32_t l = 0; l <= last; l++) {
      int32_t textLength = 0;
      const char* const cell = reader.Cell(k, l);
      const char* const text = reader.CellText(k, l, &textLength);
      AddField(cell, static_cast<int32_t>(strlen(cell)), text, textLength);
    }
    physical += LineBreaks(at, at + length);
    raw = at + length;
  }
}

// Reads the file with the loader's reader; false (with the error) when it cannot.
bool ReadWithImporter(const PathName& path, ErrorFacts& error) {
  ImportTable* volatile reader = nullptr;
  volatile bool read = false;
  QV_TRY(importing) {
    reader = new ImportTable(path, kDelimiter, kImportBackslashProtects, 0);
    reader->Lock();
    ReadImported(*reader);
    reader->Unlock();
    read = true;
  } QV_CATCH(importing, "Exception") {
    TakeErrorFacts(*importing.error, error);
    importing.ReleaseError();
  }
  QV_END_TRY(importing);
  if (reader) {
    if (reader->LockCount() > 0) reader->Unlock();
    reader->Destroy();
  }
  return read;
}

// A spreadsheet's reading (RFC 4180, as spreadsheet programs write): a field that begins with a
// double quote runs to the quote that a doubled quote does not continue, "" inside standing
// for one quote; a backslash is an ordinary character; a line break outside quotes ends the
// record. Blank lines give no record, as the importer has none.
std::vector<SheetRecord> ReadAsSpreadsheet() {
  std::vector<SheetRecord> records;
  size_t at = 0;
  int32_t line = 1;
  const size_t size = gRaw.size();
  while (at < size) {
    if (gRaw[at] == '\r' || gRaw[at] == '\n') {
      line += LineBreaks(at, at + 1);
      at++;
      continue;
    }
    SheetRecord record;
    record.physicalLine = line;
    std::string field;
    for (;;) {
      if (at < size && gRaw[at] == '"') {
        at++;
        for (;;) {
          if (at >= size) break;
          if (gRaw[at] == '"') {
            if (at + 1 < size && gRaw[at + 1] == '"') {
              field += '"';
              at += 2;
              continue;
            }
            at++;
            break;
          }
          line += LineBreaks(at, at + 1);
          field += gRaw[at++];
        }
      }
      while (at < size && gRaw[at] != kDelimiter && gRaw[at] != '\r' && gRaw[at] != '\n') {
        field += gRaw[at++];
      }
      record.fields.push_back(field);
      field.clear();
      if (at < size && gRaw[at] == kDelimiter) {
        at++;
        continue;
      }
      break;
    }
    records.push_back(record);
  }
  return records;
}

std::string Quoted(const std::string& text) {
  std::string shown = "\"";
  for (char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown + "\"";
}

std::string FieldList(const std::vector<std::string>& fields) {
  std::string list;
  for (const std::string& field : fields) list += (list.empty() ? "" : ", ") + Quoted(field);
  return list;
}

// Trailing empty fields are the same for both readers: the loader takes an absent field as empty.
std::vector<std::string> Trimmed(std::vector<std::string> fields) {
  while (!fields.empty() && fields.back().empty()) fields.pop_back();
  return fields;
}

void CompareWithSpreadsheet(const std::string& file) {
  const std::vector<SheetRecord> records = ReadAsSpreadsheet();
  for (const ImportedLine& line : gLines) {
    const SheetRecord* same = nullptr;
    const SheetRecord* inside = nullptr;
    for (const SheetRecord& record : records) {
      if (record.physicalLine == line.physicalLine) same = &record;
      if (record.physicalLine < line.physicalLine) inside = &record;
    }
    if (!same) {
      Finding(file, line.physicalLine,
              "the importer starts a line here, but a spreadsheet reads these bytes as part of "
              "the quoted field of the record on line " +
                  std::to_string(inside ? inside->physicalLine : 1));
      continue;
    }
    const std::vector<std::string> ours = Trimmed(line.fields);
    const std::vector<std::string> theirs = Trimmed(same->fields);
    if (ours == theirs) continue;
    std::string why;
    if (line.raw.size() > 1 || line.raw[0].find('\\') != std::string::npos) {
      for (const std::string& raw : line.raw) {
        if (raw.find("\\,") != std::string::npos)
          why = " (a backslash protects the comma after it)";
      }
    }
    for (const std::string& raw : line.raw) {
      if (why.empty() && raw.find("\"\"") != std::string::npos) {
        why = " (a doubled quote stays doubled for the importer)";
      }
    }
    Finding(file, line.physicalLine,
            "the importer cuts this line into " + std::to_string(ours.size()) + " field(s) " +
                FieldList(ours) + ", a spreadsheet into " + std::to_string(theirs.size()) + " " +
                FieldList(theirs) + why);
  }
}

// The escapes of a text field that do not unescape: a backslash before anything but r, n, t, a
// double quote or a backslash stays in the text with the character after it.
void CheckEscapes(const std::string& file, int32_t line, int32_t column, const std::string& text) {
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\\') continue;
    if (i + 1 >= text.size()) {
      Finding(file, line,
              "column " + std::to_string(column) +
                  ": a backslash at the end of the text stays in it as it is");
      break;
    }
    const char next = text[i + 1];
    if (strchr("rnt\"\\", next)) {
      i++;
      continue;
    }
    Finding(file, line,
            "column " + std::to_string(column) + ": \"\\" + std::string(1, next) +
                "\" is no escape: the backslash and the " + Quoted(std::string(1, next)) +
                " both stay in the text (escapes: \\r \\n \\t \\\" \\\\)");
    i++;
  }
}

void AddLanguage(const std::string& code) {
  for (const std::string& known : gLint.languages) {
    if (known == code) return;
  }
  gLint.languages.push_back(code);
}

void LintColumnsAndKeys(const std::string& file) {
  if (gLines.empty()) return;
  const ImportedLine& header = gLines[0];
  // The language of each column as the loader opens it, empty for an ignored column.
  std::vector<std::string> columnLanguage(header.fields.size());
  size_t width = header.fields.size();
  for (const ImportedLine& line : gLines)
    width = line.fields.size() > width ? line.fields.size() : width;
  columnLanguage.resize(width);
  for (size_t c = 1; c < width; c++) {
    const std::string code = c < header.fields.size() ? header.fields[c] : std::string();
    const std::string column = "column " + std::to_string(c + 1) + " (" + Quoted(code) + ")";
    if (!IsLanguageCode(CString(code.c_str()))) {
      size_t texts = 0;
      for (size_t r = 1; r < gLines.size(); r++) {
        texts += c < gLines[r].raw.size() && !gLines[r].raw[c].empty();
      }
      Finding(file, header.physicalLine,
              column + " is ignored: " +
                  (code.empty() ? std::string("its header is empty")
                                : "\"" + code + "\" is not a language code of the language table") +
                  "; the loader reports and skips its " + std::to_string(texts) + " text(s)");
      continue;
    }
    for (size_t earlier = 1; earlier < c; earlier++) {
      if (columnLanguage[earlier] == code) {
        Finding(file, header.physicalLine,
                column + " repeats the language of column " + std::to_string(earlier + 1) +
                    ": its texts replace that column's");
      }
    }
    std::string lower = code;
    for (char& ch : lower) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    if (lower != code) {
      Finding(file, header.physicalLine,
              column + " opens a language column of its own under \"" + code +
                  "\", which a lookup for \"" + lower + "\" does not find");
    }
    columnLanguage[c] = code;
    AddLanguage(code);
  }
  std::map<std::string, int32_t> seen;
  for (size_t r = 1; r < gLines.size(); r++) {
    const ImportedLine& line = gLines[r];
    const std::string key = line.fields[0];
    const auto earlier = seen.find(key);
    if (earlier != seen.end()) {
      Finding(file, line.physicalLine,
              "key \"" + key + "\" repeats line " + std::to_string(earlier->second) +
                  ": its texts replace the earlier ones");
    } else {
      seen[key] = line.physicalLine;
    }
    KeyTexts& texts = gLint.keys[key];
    if (texts.where.empty()) {
      texts.where = file + ":" + std::to_string(line.physicalLine);
      gLint.keyOrder.push_back(key);
    }
    for (size_t c = 1; c < width; c++) {
      if (columnLanguage[c].empty()) continue;
      const std::string text = c < line.fields.size() ? line.fields[c] : std::string();
      texts.texts[columnLanguage[c]] = text;
      CheckEscapes(file, line.physicalLine, static_cast<int32_t>(c + 1), text);
    }
  }
}

void ReportMissingTexts() {
  for (const std::string& key : gLint.keyOrder) {
    const KeyTexts& texts = gLint.keys[key];
    std::string present, missing;
    for (const std::string& language : gLint.languages) {
      const auto text = texts.texts.find(language);
      std::string& list = (text == texts.texts.end() || text->second.empty()) ? missing : present;
      list += (list.empty() ? "" : ", ") + language;
    }
    if (!missing.empty() && !present.empty()) {
      gLint.findings.push_back(texts.where + ": key \"" + key + "\" has text in " + present +
                               " but none in " + missing +
                               " (a lookup there falls back to the default language)");
    }
  }
}

bool ReadRawFile(const std::string& name) {
  FILE* file = fopen(name.c_str(), "rb");
  if (!file) return false;
  gRaw.clear();
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) gRaw.append(chunk, got);
  fclose(file);
  return true;
}

void LintFile(const char* name) {
  PathName path;
  path.SetText(CString(name));
  if (path.Exists() != kPathFile || !ReadRawFile(name)) {
    Finding(name, 0, "no such file: the loader skips it");
    return;
  }
  gRefusal = ErrorFacts();
  LoadAsTheLoaderDoes(path);
  if (gRefusal.raised) {
    Finding(name, 0, "the loader refuses the file: " + DescribeError(gRefusal));
  }
  gLines.clear();
  ErrorFacts error;
  if (!ReadWithImporter(path, error)) {
    if (!gRefusal.raised) Finding(name, 0, "the importer cannot read it: " + DescribeError(error));
    return;
  }
  if (gRefusal.raised) return;
  LintColumnsAndKeys(name);
  CompareWithSpreadsheet(name);
}

}  // namespace

int32_t RunTrn(int argc, char** argv) {
  for (int i = 0; i < argc; i++) LintFile(argv[i]);
  ReportMissingTexts();
  std::string text;
  for (const std::string& finding : gLint.findings) text += finding + "\n";
  text += "QVDIAG trn: " + std::to_string(argc) + " file(s), " +
          std::to_string(gLint.findings.size()) + " finding(s)\n";
  Print(text);
  return gLint.findings.empty() ? kExitSuccess : kExitFindings;
}
