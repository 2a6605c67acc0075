// Helpers of the product tests: the fixtures' paths, the engines' event records, and the engine
// interface as a caller sees it, declared here on its own so that the engines are checked
// against an independent view of it.
#pragma once

#include "process_run.h"
#include "qvtest.h"
#include "udatamgr.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string FixturePath(const std::string& relative) {
  return std::string(QV_FIXTURE_DIR) + "/" + relative;
}

inline std::string ProductPart(const char* name) {
  return FixturePath(std::string("product/") + name);
}
inline std::string EnginePath(const char* name) {
  return FixturePath(std::string("engines/") + name + ".dll");
}

// A pointer as the engines write it: "0x" and eight upper-case hex digits.
inline std::string PointerText(const void* pointer) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08lX",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)));
  return text;
}

// The caller's view of the engine: exports without arguments, member calls with the object in
// ECX. Slots 2 and 6 to 9 answer one 32-bit value and take no argument.
typedef uint32_t(QV_CDECL* VersionExport)();
typedef void*(QV_CDECL* ObjectExport)();
typedef void(QV_THISCALL* InitialiseSlot)(void* engine, AppContext* context);
typedef void(QV_THISCALL* ReleaseSlot)(void* engine);
typedef uintptr_t(QV_THISCALL* QuerySlot)(void* engine);

inline void* SlotEntry(void* engine, int index) { return (*static_cast<void***>(engine))[index]; }
inline void CallSlot10(void* engine, AppContext* context) {
  reinterpret_cast<InitialiseSlot>(SlotEntry(engine, 10))(engine, context);
}
inline void CallSlot11(void* engine) {
  reinterpret_cast<ReleaseSlot>(SlotEntry(engine, 11))(engine);
}
inline uintptr_t QuerySlotOf(void* engine, int index) {
  return reinterpret_cast<QuerySlot>(SlotEntry(engine, index))(engine);
}
inline std::string ClassNameOf(void* engine) {
  return reinterpret_cast<const char*>(QuerySlotOf(engine, 2));
}

// One recorded line: "<engine> <event>[ <detail>]", the detail made of words and key=value pairs.
struct EngineEvent {
  std::string engine;
  std::string event;
  std::string detail;

  // The value of "key=value" in the detail; empty when absent.
  std::string Value(const std::string& key) const {
    std::istringstream words(detail);
    std::string word;
    while (words >> word) {
      if (word.compare(0, key.size() + 1, key + "=") == 0) return word.substr(key.size() + 1);
    }
    return std::string();
  }
};

// The record file of one test, named through QV_ENGINE_EVENTS while the object lives; processes
// started meanwhile inherit the name.
class EventRecord {
 public:
  EventRecord() {
    char folder[MAX_PATH];
    GetTempPathA(sizeof(folder), folder);
    path = std::string(folder) + "qvevents_" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(counter++) + ".txt";
    DeleteFileA(path.c_str());
    SetEnvironmentVariableA("QV_ENGINE_EVENTS", path.c_str());
  }
  ~EventRecord() {
    SetEnvironmentVariableA("QV_ENGINE_EVENTS", nullptr);
    DeleteFileA(path.c_str());
  }
  EventRecord(const EventRecord&) = delete;
  EventRecord& operator=(const EventRecord&) = delete;

  std::vector<EngineEvent> Events() const {
    std::vector<EngineEvent> events;
    std::ifstream file(path.c_str(), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      EngineEvent event;
      std::istringstream words(line);
      words >> event.engine >> event.event;
      std::getline(words, event.detail);
      if (!event.detail.empty() && event.detail[0] == ' ') event.detail.erase(0, 1);
      events.push_back(event);
    }
    return events;
  }

  // The names of the events in order, e.g. "loaded version object initialise".
  std::string Sequence() const {
    std::string names;
    for (const EngineEvent& event : Events()) names += (names.empty() ? "" : " ") + event.event;
    return names;
  }

  // The last event of that name; an empty event when there is none.
  EngineEvent Last(const std::string& name) const {
    EngineEvent found;
    for (const EngineEvent& event : Events()) {
      if (event.event == name) found = event;
    }
    return found;
  }

  std::string path;

 private:
  static int counter;
};

inline int EventRecord::counter = 0;

// A loader program run to its end: the bare loader or the product's start of the engine.
struct LoaderRun {
  DWORD status;
  std::string output;  // standard output and standard error together
};

// Runs the program with the arguments (which start with a space) to its end, from the test's
// working folder; its exit status and what it wrote.
inline LoaderRun RunLoader(const std::string& program, const std::string& arguments) {
  const ProcessRun run = RunProcess("\"" + program + "\"" + arguments);
  return {run.status, run.output};
}
