// The JSON writer of the diagnosis's --json output.
#include "json.h"

#include "win32.h"

#include <stdio.h>

// Builds a JSON document in one growing string. The value methods and Open first call Item, which
// places the comma, line break, indent and key, and then append their own text. The stack `empty`
// holds one flag for each open level, so every End call needs its matching Begin. Keys and texts
// both pass through JsonQuoted, which converts to wide characters only when a byte above 0x7F
// occurs.
std::string JsonQuoted(const std::string& text) {
  std::string out = "\"";
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  std::wstring wide;
  if (!ascii) {
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // A failed conversion answers 0 and leaves `wide` empty, so the result is an empty JSON
    // string.
    wide.resize(length > 0 ? length : 0);
    if (length > 0) {
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    }
  } else {
    wide.assign(text.begin(), text.end());
  }
  for (wchar_t c : wide) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c > 0x7E) {
          char escape[8];
          // A surrogate pair becomes two such escapes, which is JSON's own form for it.
          snprintf(escape, sizeof(escape), "\\u%04X", static_cast<unsigned>(c) & 0xFFFF);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void JsonWriter::Item(const char* key) {
  if (!empty.empty()) {
    // With one level open, the first member gets a line break and two spaces, later ones a comma
    // before them.
    text += empty.back() ? "\n" : ",\n";
    empty.back() = false;
    text.append(2 * empty.size(), ' ');
  }
  if (key) text += JsonQuoted(key) + ": ";
}

void JsonWriter::Open(const char* key, char bracket) {
  Item(key);
  text += bracket;
  empty.push_back(true);
}

void JsonWriter::Close(char bracket) {
  // Read before the pop, as the flag belongs to the level being closed; an empty level stays on
  // one line as {} or [].
  const bool wasEmpty = empty.back();
  empty.pop_back();
  if (!wasEmpty) {
    text += "\n";
    text.append(2 * empty.size(), ' ');
  }
  text += bracket;
  if (empty.empty()) text += "\n";
}

void JsonWriter::BeginObject(const char* key) { Open(key, '{'); }
void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::BeginArray(const char* key) { Open(key, '['); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Text(const char* key, const std::string& value) {
  Item(key);
  text += JsonQuoted(value);
}

void JsonWriter::Number(const char* key, int64_t value) {
  Item(key);
  text += std::to_string(value);
}

void JsonWriter::Decimal(const char* key, double value) {
  Item(key);
  char number[32];
  snprintf(number, sizeof(number), "%.3f", value);
  text += number;
}

void JsonWriter::Bool(const char* key, bool value) {
  Item(key);
  text += value ? "true" : "false";
}

void JsonWriter::Null(const char* key) {
  Item(key);
  text += "null";
}
