// Helpers of the diagnosis tests: QVDIAG.EXE in a product folder of the preload tests, a check
// of JSON's grammar and the value of one member, and a 64-bit engine library made of bytes.
#pragma once

#include "../preload/preloadtest.h"

#include <string>

inline std::string DiagProgramPath() { return FixturePath("diag/QVDIAG.EXE"); }
inline std::string TranslationFixture(const char* name) {
  return FixturePath(std::string("diag/") + name);
}

// Whether the text is one JSON value and nothing else (RFC 8259's grammar; numbers loosely).
class JsonGrammar {
 public:
  static bool Valid(const std::string& text) {
    JsonGrammar reader(text);
    return reader.Value() && (reader.Blank(), reader.at == text.size());
  }

 private:
  explicit JsonGrammar(const std::string& json) : text(json) {}
  void Blank() {
    while (at < text.size() && strchr(" \t\r\n", text[at])) at++;
  }
  bool Eat(char c) {
    Blank();
    if (at < text.size() && text[at] == c) {
      at++;
      return true;
    }
    return false;
  }
  bool String() {
    if (!Eat('"')) return false;
    while (at < text.size() && text[at] != '"') {
      const unsigned char c = static_cast<unsigned char>(text[at]);
      if (c < 0x20 || c > 0x7E) return false;  // the writer escapes everything else
      if (c == '\\') {
        at++;
        if (at >= text.size()) return false;
        if (text[at] == 'u') {
          for (int i = 1; i <= 4; i++) {
            if (at + i >= text.size() || !isxdigit(static_cast<unsigned char>(text[at + i])))
              return false;
          }
          at += 4;
        } else if (!strchr("\"\\/bfnrt", text[at])) {
          return false;
        }
      }
      at++;
    }
    return Eat('"');
  }
  bool Value() {
    Blank();
    if (at >= text.size()) return false;
    const char c = text[at];
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      at++;
      if (Eat(close)) return true;
      do {
        if (c == '{' && !(String() && Eat(':'))) return false;
        if (!Value()) return false;
      } while (Eat(','));
      return Eat(close);
    }
    if (c == '"') return String();
    for (const char* word : {"true", "false", "null"}) {
      if (text.compare(at, strlen(word), word) == 0) {
        at += strlen(word);
        return true;
      }
    }
    const size_t start = at;
    while (at < text.size() && strchr("-+.eE0123456789", text[at])) at++;
    return at > start;
  }

  const std::string& text;
  size_t at = 0;
};

// The value of the first member named `key` as written ("5", "true", "\"text\""); empty when
// there is none.
inline std::string JsonMember(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\": ";
  const size_t at = json.find(marker);
  if (at == std::string::npos) return "";
  size_t end = at + marker.size();
  if (json[end] == '"') {
    for (end++; end < json.size() && json[end] != '"'; end++) {
      if (json[end] == '\\') end++;
    }
    end++;
  } else {
    while (end < json.size() && !strchr(",\r\n}]", json[end])) end++;
  }
  return json.substr(at + marker.size(), end - at - marker.size());
}

// A 64-bit (PE32+, x64) DLL exporting PlugInGetObject and PlugInGetVersion, as the x64 build
// of an engine would be: DOS header, PE header, one section holding the export table.
inline std::string Engine64Bytes() {
  std::string image(0x400, '\0');
  const auto put16 = [&](size_t at, uint32_t v) {
    image[at] = static_cast<char>(v & 0xFF);
    image[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  const auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  const auto text = [&](size_t at, const char* s) { image.replace(at, strlen(s), s); };
  text(0, "MZ");
  put32(0x3C, 0x40);
  text(0x40, "PE");
  const size_t file = 0x44, optional = file + 20, section = optional + 240;
  put16(file, 0x8664);       // x64
  put16(file + 2, 1);        // one section
  put16(file + 16, 240);     // the PE32+ optional header
  put16(file + 18, 0x2022);  // executable, large addresses, DLL
  put16(optional, 0x20B);    // PE32+
  put32(optional + 16, 0);   // no entry point
  put32(optional + 24, 0x80000000u);
  put32(optional + 28, 0x1);  // image base 0x180000000
  put32(optional + 32, 0x1000);
  put32(optional + 36, 0x200);
  put16(optional + 40, 6);
  put16(optional + 48, 6);
  put32(optional + 56, 0x2000);  // size of image
  put32(optional + 60, 0x200);   // size of headers
  put16(optional + 68, 2);       // GUI subsystem
  put32(optional + 72, 0x100000);
  put32(optional + 80, 0x1000);
  put32(optional + 88, 0x100000);
  put32(optional + 96, 0x1000);
  put32(optional + 108, 16);      // data directories
  put32(optional + 112, 0x1000);  // the export table
  put32(optional + 116, 0x80);
  text(section, ".edata");
  put32(section + 8, 0x200);
  put32(section + 12, 0x1000);
  put32(section + 16, 0x200);
  put32(section + 20, 0x200);
  put32(section + 36, 0x40000040u);  // initialised data, readable
  // At RVA 0x1000, file offset 0x200: the export directory, the tables, the names.
  const size_t exports = 0x200;
  put32(exports + 12, 0x1040);  // the library's name
  put32(exports + 16, 1);       // ordinal base
  put32(exports + 20, 2);
  put32(exports + 24, 2);
  put32(exports + 28, 0x1028);
  put32(exports + 32, 0x1030);
  put32(exports + 36, 0x1038);
  put32(exports + 0x28, 0x1100);
  put32(exports + 0x2C, 0x1108);
  put32(exports + 0x30, 0x1050);
  put32(exports + 0x34, 0x1060);
  put16(exports + 0x38, 0);
  put16(exports + 0x3A, 1);
  text(exports + 0x40, "qvocr30.dll");
  text(exports + 0x50, "PlugInGetObject");
  text(exports + 0x60, "PlugInGetVersion");
  return image;
}
