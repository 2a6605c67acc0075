// QVDIAG check: the utility's start-up run with its own code under watches — the component
// libraries, the engine settings and their hives, the library search, a pre-check of the engine
// file's headers, then the real load and release — reported as sentences or as JSON.
#include "diag.h"
#include "json.h"
#include "ocrmgr.h"
#include "peimage.h"

#include "Exception.h"
#include "uappinfo.h"
#include "udatamgr.h"
#include "umisc.h"
#include "uraise.h"
#include "ures.h"
#include "uresmgr.h"
#include "usetting.h"

#include <stdio.h>

#include <vector>

// The facts are kept in static storage and filled by plain functions that take texts: inside the
// utility's protected regions no automatic object of the C++ library is alive, so an error that
// unwinds them skips no destructor of such an object.

namespace {

// One place the library search looked at; found holds its answer code, where kPathFile and
// kPathDirectory mean a file or a folder and anything else is reported as nothing there.
struct Probe {
  std::string place;
  int32_t found;
};

// One FindLibrary call: the name, where it came from, every place probed, and the answer.
struct Search {
  std::string name;
  std::string from;  // "component", or the setting's value name
  std::vector<Probe> probes;
  std::string found;  // empty when not found
  // Stays false both for a component that was not found and for one that failed to load;
  // error.raised tells the two apart.
  bool loaded = false;
  ErrorFacts error;
};

// One engine setting as the manager read it, with its origin worked out afterwards by asking both
// registry hives again.
struct Setting {
  std::string name;
  int32_t nameId = 0;
  bool number = false;
  std::string value;
  std::string from;  // "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE" or "default"
  // Filled even when a hive supplied the value, so the JSON report can name the default beside it.
  std::string defaultFrom;
  std::vector<std::string> notes;
};

// Everything the run learns, filled step by step and read by the printing functions. A flag that
// is still false at the end marks a step the run did not get to, so the printers test the flags
// before they use the values that go with them.
struct CheckFacts {
  std::string programFolder, programPath, product, company, section, settingsKey;
  bool programFound = false;
  std::vector<Search> components;
  bool componentsDone = false;
  std::vector<Setting> settings;
  std::vector<Search> candidates;
  std::string engineFile;
  // Set just before the real load begins. It also tells that gLoadStart holds a valid start time,
  // which PreloadEngine relies on when the load fails.
  bool prechecked = false;
  bool folder = false;
  ImageFacts image;
  std::vector<std::string> problems;
  bool loaded = false, versionKnown = false, objectKnown = false;
  bool initialised = false, released = false, unloaded = false;
  uint32_t version = 0;
  uintptr_t object = 0;
  double loadMs = 0, releaseMs = 0;
  ErrorFacts error;
};

CheckFacts gCheck;
// Probes arrive one at a time, before it is known which search they belong to. They wait here
// until FinishSearch moves them into the record of the search that has just ended.
std::vector<Probe> gPendingProbes;
bool gJson = false;
// Set by the first text print of the engine section, which may come from Precheck or from the end
// of RunCheck; it keeps the second call from printing it again.
bool gSearchPrinted = false;
// gLoadStart times the load first and the release afterwards, so the load time must be taken
// before StartRelease overwrites it.
LARGE_INTEGER gLoadStart, gFrequency;

// Needs gFrequency, which RunCheck sets first. With 10,000,000 counts a second, a difference of
// 25,000 counts gives 2.5 ms.
double MillisecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) /
         static_cast<double>(gFrequency.QuadPart);
}

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(value));
  return text;
}

// --- Facts taken from the watches.

void AddProbe(const char* place, int32_t found) { gPendingProbes.push_back({place, found}); }

// Called for component and candidate searches alike, so it cannot tell which one it serves; it
// just adds to the pending list.
void Probed(void*, const PathName& place, int32_t found) {
  const CString text = place.Text();
  AddProbe(text.CStr(), found);
}

// Closes a search: the swap takes over the pending probes and leaves the list empty for the next
// one. An empty found text stands for not found.
void FinishSearch(Search& search, const char* name, const char* from, const char* found) {
  search.name = name;
  search.from = from;
  search.probes.swap(gPendingProbes);
  gPendingProbes.clear();
  search.found = found;
}

void AddCandidate(const char* name, const char* from, const char* found) {
  gCheck.candidates.emplace_back();
  FinishSearch(gCheck.candidates.back(), name, from, found);
}

// Reported after the candidate's search has ended, so the pending probes are this candidate's own.
// A null found becomes an empty text, and fromId is the string holding the name of the setting
// that listed the candidate.
void CandidateTried(void*, int32_t fromId, const CString& name, const PathName* found) {
  const CString text = found ? found->Text() : CString();
  const CString from = LoadResString(fromId);
  AddCandidate(name.CStr(), from.CStr(), text.CStr());
}

// The first module of the search order that has the string, by file name; empty when none has.
std::string StringModule(int32_t id) {
  ResourceMgr* const manager = ResourceMgr::Instance();
  if (!manager) return std::string();
  SearchOrder order;
  manager->GetSearchOrder(order);
  char probe[4];
  HMODULE from = nullptr;
  for (int32_t i = 0; i < order.Count() && !from; i++) {
    // Only the presence of the string matters, so a cut-off copy in four bytes is enough.
    // LoadStringA returns 0 for a missing string and for an empty one, so a module with an empty
    // string is passed over.
    if (LoadStringA(order.At(i), static_cast<UINT>(id), probe, sizeof(probe)) > 0) {
      from = order.At(i);
    }
  }
  return from ? ModuleName(from) : std::string();
}

// What one hive says about a value name. For numbers the two flags can differ, as a value may
// exist with the wrong type; for texts TextRead sets them together.
struct HiveAnswer {
  bool present = false;  // a value of that name, of any type
  bool counts = false;   // of the type the read takes
  std::string text;
};

// In the order in which the hives are asked. The roots arrays in NumberRead and TextRead must keep
// the same order, since AddSetting matches names and answers by index.
const char* const kHiveNames[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};

// Works out where a value came from. If both hives hold a number, 2 for the user and 1 for the
// machine, from becomes HKEY_CURRENT_USER and a note mentions the machine's 1. If the user's value
// has the wrong type, from becomes HKEY_LOCAL_MACHINE and the note is about the user's value.
void AddSetting(const char* name, int32_t nameId, bool number, const char* value,
                const HiveAnswer (&hives)[2], int32_t defaultId, const char* defaultText) {
  gCheck.settings.emplace_back();
  Setting& setting = gCheck.settings.back();
  setting.name = name;
  setting.nameId = nameId;
  setting.number = number;
  setting.value = value;
  // Doubles as the mark that no hive has claimed the value yet; the loop below tests for it.
  setting.from = "default";
  for (int32_t i = 0; i < 2; i++) {
    if (hives[i].counts && setting.from == "default") {
      setting.from = kHiveNames[i];
    } else if (hives[i].counts) {
      // Reached only for the second hive, because the first one still finds "default" and takes
      // the branch above. That is why the text can name the current user as the winner.
      setting.notes.push_back(std::string(kHiveNames[i]) + " also holds it (" + hives[i].text +
                              "), but the current user's value wins");
    } else if (hives[i].present) {
      setting.notes.push_back(std::string(kHiveNames[i]) + " holds " + name +
                              " as another type than a 32-bit number (REG_DWORD): it does "
                              "not count");
    }
  }
  // A defaultId of 0 means that the default is not a resource string, and defaultText is then the
  // built-in value itself.
  if (defaultId) {
    const std::string module = StringModule(defaultId);
    setting.defaultFrom = "string " + std::to_string(defaultId) + " (\"" + defaultText + "\") of " +
                          (module.empty() ? std::string("no registered module") : module);
  } else {
    setting.defaultFrom = std::string(defaultText) + ", built into the engine manager";
  }
}

// The watch hands over the value but not its origin, so both hives are queried again here under
// the same key and name.
void NumberRead(void*, const CString& section, int32_t nameId, const CString& name, int32_t value) {
  const CString key = SettingsKeyPath(section);
  HiveAnswer hives[2];
  const Hive roots[2] = {Hive::CurrentUser, Hive::LocalMachine};
  for (int32_t i = 0; i < 2; i++) {
    CString any;
    int32_t number = 0;
    // The text query shows whether a value exists at all, the DWORD query whether it has the right
    // type. A value stored as text is therefore present without counting, which leads to the note
    // in AddSetting.
    hives[i].present = QueryRegistryString(roots[i], key, name, any);
    hives[i].counts = QueryRegistryDword(roots[i], key, name, number);
    if (hives[i].counts) hives[i].text = std::to_string(number);
  }
  char text[16];
  snprintf(text, sizeof(text), "%d", static_cast<int>(value));
  AddSetting(name.CStr(), nameId, true, text, hives, 0, "1");
}

void TextRead(void*, const CString& section, int32_t nameId, const CString& name,
              const CString& value) {
  const CString key = SettingsKeyPath(section);
  HiveAnswer hives[2];
  const Hive roots[2] = {Hive::CurrentUser, Hive::LocalMachine};
  for (int32_t i = 0; i < 2; i++) {
    CString text;
    hives[i].present = hives[i].counts = QueryRegistryString(roots[i], key, name, text);
    if (hives[i].counts) hives[i].text = std::string("\"") + text.CStr() + "\"";
  }
  // Any text setting other than the engine file is taken to be the engine list. A further text
  // setting in the manager would need its own default here, or the report would show the list's.
  const int32_t defaultId =
      nameId == IDS_ENGINE_FILE ? IDS_DEFAULT_ENGINE_FILE : IDS_DEFAULT_ENGINE_LIST;
  const CString defaultText = LoadResString(defaultId);
  AddSetting(name.CStr(), nameId, false, value.CStr(), hives, defaultId, defaultText.CStr());
}

void PrintSearchAndPrecheck();

// Runs between the choice of the engine file and its real load. The findings are printed before
// the load starts, so they come ahead of whatever the engine does while loading.
void Precheck(const char* path) {
  gCheck.engineFile = path;
  gCheck.prechecked = true;
  const DWORD attributes = GetFileAttributesA(path);
  std::string name = path;
  const size_t slash = name.find_last_of("\\/");
  // Cuts the path down to the file name for the messages: "C:\app\engine.dll" becomes
  // "engine.dll". A path without a slash is kept whole.
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // A path whose attributes cannot be read is not treated as a folder; it goes on to the header
  // check, which records whether the file is readable.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    gCheck.folder = true;
    gCheck.problems.push_back(name +
                              " is a folder, not a file: the library search takes a folder of "
                              "the engine's name for the engine, and loading it fails");
  } else {
    gCheck.image = ReadImageFacts(path);
    gCheck.problems = ImageProblems(gCheck.image, name);
  }
  PrintSearchAndPrecheck();
  // Started last, so that neither the header check nor the printing counts towards the load time.
  QueryPerformanceCounter(&gLoadStart);
}

void Loading(void*, const PathName& path) {
  const CString text = path.Text();
  Precheck(text.CStr());
}

// This and the following watch functions record how far the manager came. When an error stops it,
// the flags of the later steps stay false, and the report leaves those steps out.
void Loaded(void*, HMODULE) { gCheck.loaded = true; }
void VersionAnswered(void*, uint32_t version) {
  gCheck.versionKnown = true;
  gCheck.version = version;
}
void ObjectAnswered(void*, void* engine) {
  // Kept apart from the address because a null object is an answer too: the report then says that
  // there is no engine object, instead of dropping the line.
  gCheck.objectKnown = true;
  gCheck.object = reinterpret_cast<uintptr_t>(engine);
}
void Initialised(void*, void*) { gCheck.initialised = true; }
void Released(void*, void*) { gCheck.released = true; }

// --- Text.

std::string SearchText(const Search& search, const char* indent) {
  std::string text;
  if (search.probes.empty()) {
    text += std::string(indent) +
            "no folder tried: the library search refuses an empty name and one that could reach "
            "outside its folders (a drive, a rooted path, \"..\", a wildcard, a device)\n";
  }
  for (const Probe& probe : search.probes) {
    text += std::string(indent) + "tried " + probe.place + ": " + FoundWord(probe.found) + "\n";
  }
  text +=
      std::string(indent) + (search.found.empty() ? "not found" : "found " + search.found) + "\n";
  return text;
}

void PrintIdentityAndComponents() {
  if (gJson) return;
  const CheckFacts& c = gCheck;
  std::string text = "QVDIAG check: what QVWARMUP does on this machine\n\n";
  text += "Program folder: " + c.programFolder + "\n";
  text += "Program:        " + c.programPath +
          (c.programFound ? "" : " (not there: QVDIAG tells what it would do here)") + "\n";
  text += "Product:        " + (c.product.empty() ? std::string("(none)") : c.product) + "\n";
  text += "Company:        " + (c.company.empty() ? std::string("(none)") : c.company) + "\n";
  text += "Settings key:   " +
          (c.settingsKey.empty() ? std::string("(none: the product or company name is empty)")
                                 : c.settingsKey) +
          " (HKEY_CURRENT_USER first, then HKEY_LOCAL_MACHINE)\n";
  text += "\nComponent libraries:\n";
  for (const Search& component : c.components) {
    text += "  " + component.name + "\n" + SearchText(component, "    ");
    // The error is tested first because loaded is false for a failed component as well. What
    // reaches the last branch was neither loaded nor raised an error, and the run went on past it.
    if (component.error.raised) {
      text += "    does not load: " + DescribeError(component.error) + "\n";
    } else if (component.loaded) {
      text += "    loaded and registered as a resource module\n";
    } else {
      text += "    skipped: QVWARMUP goes on without it\n";
    }
  }
  Print(text);
}

// Has two callers. Precheck prints through it just before the load; RunCheck calls it again at the
// end for runs that never got that far, where it reports the missing engine file or the component
// that stopped the run.
void PrintSearchAndPrecheck() {
  if (gJson || gSearchPrinted) return;
  gSearchPrinted = true;
  const CheckFacts& c = gCheck;
  std::string text;
  if (!c.componentsDone) {
    Print("\nEngine: not reached: QVWARMUP stops at the component library above\n");
    return;
  }
  text += "\nEngine settings (section \"" + c.section + "\"):\n";
  for (const Setting& s : c.settings) {
    const std::string shown = s.number ? s.value : "\"" + s.value + "\"";
    text += "  " + s.name + " = " + shown + "  from " +
            (s.from == "default" ? "the default: " + s.defaultFrom : s.from) + "\n";
    for (const std::string& note : s.notes) text += "    note: " + note + "\n";
  }
  text += "\nEngine candidates:\n";
  for (const Search& candidate : c.candidates) {
    text +=
        "  " + candidate.name + " (from " + candidate.from + ")\n" + SearchText(candidate, "    ");
  }
  if (c.candidates.empty()) text += "  none: the candidate list names no file\n";
  if (!c.prechecked) {
    text += "\nEngine file: none found\n";
    Print(text);
    return;
  }
  text += "\nEngine file: " + c.engineFile + "\n";
  text += "\nPre-check of the file's headers:\n";
  // For a folder no headers were read, so the lines about them are left out and the problem
  // recorded by Precheck speaks for itself.
  if (!c.folder) {
    const ImageFacts& image = c.image;
    const auto yes = [](bool value) { return value ? "yes" : "no"; };
    // Each fact is shown only if the one before it holds: an unreadable file has no PE line, and a
    // file that is not a PE image has no machine, DLL or export lines.
    text += std::string("  readable: ") + yes(image.readable) + "\n";
    if (image.readable) text += std::string("  PE image: ") + yes(image.peImage) + "\n";
    if (image.peImage) {
      text += "  machine: " + MachineName(image.machine) +
              (image.Is64Bit()        ? ", 64-bit (PE32+)"
               : image.magic == 0x10B ? ", 32-bit (PE32)"
                                      : "") +
              "\n";
      text += std::string("  DLL: ") + yes(image.dll) + "\n";
      text += std::string("  exports PlugInGetVersion: ") + yes(image.Exports("PlugInGetVersion")) +
              "\n";
      text +=
          std::string("  exports PlugInGetObject: ") + yes(image.Exports("PlugInGetObject")) + "\n";
    }
  }
  for (const std::string& problem : c.problems) text += "  problem: " + problem + "\n";
  if (c.problems.empty()) text += "  nothing wrong in the headers\n";
  text += "\nLoading it now...\n";
  Print(text);
}

// Prints the second half of the text report. Without a pre-check there was no load to describe,
// and only the error and the result follow.
void PrintLoadAndResult(int32_t status) {
  const CheckFacts& c = gCheck;
  std::string text;
  if (c.prechecked) {
    text += "\nLoad:\n";
    text += c.loaded ? "  library loaded\n" : "  library not loaded\n";
    if (c.versionKnown) {
      // The interface version is the second lowest byte of the answer: 0x00000312 shifted right by
      // 8 is 3, and the mask drops anything above that byte.
      text += "  PlugInGetVersion answered " + Hex(c.version) + ": interface version " +
              std::to_string((c.version >> 8) & 0xFF) + " (QVWARMUP needs 3)\n";
    }
    if (c.objectKnown) {
      text += "  PlugInGetObject answered " + Hex(static_cast<uint32_t>(c.object)) +
              (c.object ? "\n" : " (no engine object)\n");
    }
    if (c.initialised) text += "  slot 10 called with the application context\n";
    if (c.released) text += "  slot 11 called: the engine released\n";
    if (c.loaded) text += "  library freed\n";
    char times[96];
    // Both formats take the same single number. The wording changes because, without the
    // initialise step, the time covers an attempt that ended early.
    snprintf(times, sizeof(times),
             c.initialised ? "  took %.1f ms to load and initialise" : "  the attempt took %.1f ms",
             c.loadMs);
    text += times;
    // The release time is valid only once Unload has returned; if it raised an error, releaseMs is
    // still 0 and is not shown.
    if (c.unloaded) {
      snprintf(times, sizeof(times), ", %.1f ms to release", c.releaseMs);
      text += times;
    }
    text += "\n";
  }
  if (c.error.raised) {
    text += "\nError: " + DescribeError(c.error) + "\n";
    text += "\nResult: QVWARMUP would not preload the engine (exit status " +
            std::to_string(status) + ": " + ExitStatusMeaning(status) + ")\n";
  } else {
    text += "\nResult: QVWARMUP would preload the engine (exit status 0)\n";
  }
  Print(text);
}

// --- JSON.

void JsonSearch(JsonWriter& json, const Search& search) {
  // Writes its members into an object the caller has already opened and will close, so the caller
  // can add its own, as PrintJson does for components.
  json.Text("name", search.name);
  json.Text("role", search.from);
  json.BeginArray("tried");
  for (const Probe& probe : search.probes) {
    json.BeginObject();
    json.Text("path", probe.place);
    json.Text("found", probe.found == kPathFile        ? "file"
                       : probe.found == kPathDirectory ? "folder"
                                                       : "nothing");
    json.EndObject();
  }
  json.EndArray();
  if (search.found.empty()) {
    json.Null("found");
  } else {
    json.Text("found", search.found);
  }
}

void JsonError(JsonWriter& json, const char* key, const ErrorFacts& error) {
  // The key is written with null when there was no error, so a reader of the JSON always finds it.
  if (!error.raised) {
    json.Null(key);
    return;
  }
  json.BeginObject(key);
  json.Text("class", error.className);
  json.Number("code", error.code);
  json.Number("info", error.info);
  json.Text("text", error.text);
  json.Text("module", error.module);
  json.Number("line", error.line);
  json.EndObject();
}

// Writes the whole report as one object after the run has ended; the text printers that run
// earlier return at once in JSON mode.
void PrintJson(int32_t status) {
  const CheckFacts& c = gCheck;
  JsonWriter json;
  json.BeginObject();
  json.Text("command", "check");
  json.Text("programFolder", c.programFolder);
  json.Text("program", c.programPath);
  json.Bool("programFound", c.programFound);
  json.Text("product", c.product);
  json.Text("company", c.company);
  json.Text("section", c.section);
  json.Text("settingsKey", c.settingsKey);
  json.BeginArray("components");
  for (const Search& component : c.components) {
    json.BeginObject();
    JsonSearch(json, component);
    json.Bool("registered", component.loaded);
    JsonError(json, "error", component.error);
    json.EndObject();
  }
  json.EndArray();
  json.Bool("engineReached", c.componentsDone);
  json.BeginArray("settings");
  for (const Setting& s : c.settings) {
    json.BeginObject();
    json.Text("name", s.name);
    json.Number("nameString", s.nameId);
    if (s.number) {
      // The value was turned into decimal text by NumberRead, so this gets the same number back.
      json.Number("value", atoi(s.value.c_str()));
    } else {
      json.Text("value", s.value);
    }
    json.Text("from", s.from);
    json.Text("default", s.defaultFrom);
    json.BeginArray("notes");
    // Array elements have no key, hence the null.
    for (const std::string& note : s.notes) json.Text(nullptr, note);
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
  json.BeginArray("candidates");
  for (const Search& candidate : c.candidates) {
    json.BeginObject();
    JsonSearch(json, candidate);
    json.EndObject();
  }
  json.EndArray();
  if (c.prechecked) {
    json.Text("engineFile", c.engineFile);
    json.BeginObject("precheck");
    json.Bool("folder", c.folder);
    json.Bool("readable", c.image.readable != 0);
    json.Bool("peImage", c.image.peImage != 0);
    json.Text("machine", c.image.peImage ? MachineName(c.image.machine) : "");
    // 0 stands for a file whose headers name neither format, which includes one that is not a PE
    // image.
    json.Number("bits", c.image.Is64Bit() ? 64 : c.image.magic == 0x10B ? 32 : 0);
    json.Bool("dll", c.image.dll != 0);
    json.Bool("exportsPlugInGetVersion", c.image.Exports("PlugInGetVersion"));
    json.Bool("exportsPlugInGetObject", c.image.Exports("PlugInGetObject"));
    json.BeginArray("problems");
    for (const std::string& problem : c.problems) json.Text(nullptr, problem);
    json.EndArray();
    json.EndObject();
    json.BeginObject("load");
    json.Bool("loaded", c.loaded);
    if (c.versionKnown) {
      json.Text("version", Hex(c.version));
      json.Number("interfaceVersion", (c.version >> 8) & 0xFF);
    } else {
      json.Null("version");
      json.Null("interfaceVersion");
    }
    if (c.objectKnown) {
      json.Text("object", Hex(static_cast<uint32_t>(c.object)));
    } else {
      json.Null("object");
    }
    json.Bool("slot10", c.initialised);
    json.Bool("slot11", c.released);
    json.Decimal("loadMilliseconds", c.loadMs);
    json.Decimal("releaseMilliseconds", c.releaseMs);
    json.EndObject();
  } else {
    // The same three keys as in the other branch, so that the shape of the object does not depend
    // on how far the run came.
    json.Null("engineFile");
    json.Null("precheck");
    json.Null("load");
  }
  JsonError(json, "error", c.error);
  json.Bool("wouldSucceed", !c.error.raised);
  json.Number("exitStatus", status);
  json.EndObject();
  Print(json.text);
}

// --- The run.

void ReadIdentity() {
  // Called after the components have been added, so the section name is looked up with the same
  // resource modules registered as when the engine step runs.
  PathName folder;
  GetModuleFolder(folder);
  const CString product = GetProductName();
  const CString company = GetCompanyName();
  const CString section = LoadResString(IDS_ENGINE_SECTION);
  const CString key = SettingsKeyPath(section);
  const CString folderText = folder.Text();
  gCheck.programFolder = folderText.CStr();
  gCheck.product = product.CStr();
  gCheck.company = company.CStr();
  gCheck.section = section.CStr();
  gCheck.settingsKey = key.CStr();
}

// Makes the record before the component is tried, so that one that raises an error still has an
// entry for EndComponent and the error facts. Clearing the pending probes keeps leftovers out of
// its list.
void StartComponent(const char* name) {
  gCheck.components.emplace_back();
  gCheck.components.back().name = name;
  gPendingProbes.clear();
}

void EndComponent(const char* found, bool loaded) {
  Search& component = gCheck.components.back();
  FinishSearch(component, component.name.c_str(), "component", found);
  component.loaded = loaded;
}

// As the utility's library frame: each component library found is loaded and registered; one
// that does not load ends the run there.
void AddComponents() {
  PathName path;
  for (int32_t i = 0; i < kComponentLibraryCount; i++) {
    StartComponent(kComponentLibraries[i]);
    // The path is shared by all turns of the loop; without this, a component that is not found
    // would show the place of the one before it.
    path.Clear();
    // Written inside the protected region and read after it, hence volatile.
    volatile bool loaded = false;
    QV_TRY(component) {
      loaded = AddComponentLibrary(kComponentLibraries[i], path) != nullptr;
    } QV_ON_ERROR(component) {
      // The path may already be set when loading fails, so the report can show both where the
      // library was found and why it did not load.
      const CString found = path.Text();
      EndComponent(found.CStr(), false);
      TakeErrorFacts(*component.error, gCheck.components.back().error);
    }
    QV_END_TRY(component);
    const CString found = path.IsEmpty() ? CString() : path.Text();
    EndComponent(found.CStr(), loaded);
  }
}

void MarkLoaded() { gCheck.loadMs = MillisecondsSince(gLoadStart); }
// Reuses the load's start time, so MarkLoaded has to come first.
void StartRelease() { QueryPerformanceCounter(&gLoadStart); }
void MarkReleased() {
  gCheck.releaseMs = MillisecondsSince(gLoadStart);
  gCheck.unloaded = true;
}

// As the utility's engine frame.
void PreloadEngine() {
  // Created before the protected region, so that the final block can dispose of it whether Load
  // and Unload succeed or raise an error.
  OcrMgr* volatile manager = new OcrMgr();
  QV_TRY(engine) {
    manager->Load(nullptr);
    MarkLoaded();
    StartRelease();
    manager->Unload();
    MarkReleased();
  } QV_ON_ERROR(engine) {
    // Records how long a failed load took. Without a pre-check the clock was never started. A
    // loadMs other than 0 means that Load had succeeded and the error came from Unload; the clock
    // then runs for the release, and the load time already taken must stay.
    if (gCheck.prechecked && !gCheck.unloaded && gCheck.loadMs == 0) MarkLoaded();
  } QV_FINALLY(engine) {
    if (manager) manager->Dispose(1);
  }
  QV_END_TRY(engine);
}

}  // namespace

// Sets the watches, repeats the utility's two steps, prints what was gathered and returns the exit
// status the utility would give. The facts collect in static storage that is not cleared here, so
// the function counts on running once per process.
int32_t RunCheck(bool json) {
  gJson = json;
  QueryPerformanceFrequency(&gFrequency);
  const LibrarySearchWatch searchWatch = {Probed, nullptr};
  // Emptied first, so that a callback not assigned below is null.
  OcrMgrWatch engineWatch = {};
  engineWatch.numberRead = NumberRead;
  engineWatch.textRead = TextRead;
  engineWatch.candidateTried = CandidateTried;
  engineWatch.loading = Loading;
  engineWatch.loaded = Loaded;
  engineWatch.versionAnswered = VersionAnswered;
  engineWatch.objectAnswered = ObjectAnswered;
  engineWatch.initialised = Initialised;
  engineWatch.released = Released;
  const LibrarySearchWatch* const previousSearch = SetLibrarySearchWatch(&searchWatch);
  const OcrMgrWatch* const previousEngine = SetOcrMgrWatch(&engineWatch);

  gCheck.programFound = RegisterProgram(gCheck.programPath);
  QV_TRY(run) {
    AddComponents();
    gCheck.componentsDone = true;
  } QV_CATCH(run, "Exception") {
    // The component's error, already taken.
    if (gCheck.components.empty() || !gCheck.components.back().error.raised) {
      TakeErrorFacts(*run.error, gCheck.error);
    } else {
      gCheck.error = gCheck.components.back().error;
    }
    run.ReleaseError();
  }
  QV_END_TRY(run);
  ReadIdentity();
  PrintIdentityAndComponents();
  // As in the utility, a component that fails to load keeps the engine from being tried.
  if (gCheck.componentsDone) {
    QV_TRY(engine) {
      PreloadEngine();
    } QV_CATCH(engine, "Exception") {
      TakeErrorFacts(*engine.error, gCheck.error);
      engine.ReleaseError();
    }
    QV_END_TRY(engine);
  }
  // Does nothing if Precheck has already printed this part.
  PrintSearchAndPrecheck();
  const int32_t status = gCheck.error.raised ? ExitStatusOfCode(gCheck.error.code) : kExitSuccess;
  if (json) {
    PrintJson(status);
  } else {
    PrintLoadAndResult(status);
  }
  // Both watches are local variables of this function, so the previous ones must be back in place
  // before it returns; otherwise the library search and the manager would keep pointers to objects
  // that are gone.
  SetOcrMgrWatch(previousEngine);
  SetLibrarySearchWatch(previousSearch);
  UnregisterProgram();
  return status;
}
