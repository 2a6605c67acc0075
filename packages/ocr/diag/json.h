// A JSON document written member by member, indented, with texts of the ANSI code page turned
// into JSON's Unicode escapes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

class JsonWriter {
 public:
  // Members of an object take a key; elements of an array take none (null).
  void BeginObject(const char* key = nullptr);
  void EndObject();
  void BeginArray(const char* key = nullptr);
  void EndArray();
  void Text(const char* key, const std::string& value);
  void Number(const char* key, int64_t value);
  void Decimal(const char* key, double value);
  void Bool(const char* key, bool value);
  void Null(const char* key);

  std::string text;

 private:
  void Open(const char* key, char bracket);
  void Close(char bracket);
  void Item(const char* key);
  std::vector<bool> empty;  // per open level: nothing written into it yet
};

// "a\"b" -> "\"a\\\"b\"": quotes, backslashes and control characters escaped, every byte above
// 0x7F read in the ANSI code page and written as \uXXXX.
std::string JsonQuoted(const std::string& text);
