// Application information: the program's description record and the optional private-label
// (OEM) record among the resources, the values derived from them, and the service of slot 6.
#pragma once

#include "cstring.h"
#include "udate.h"
#include "ufilew.h"

// The string-table string that holds the product name for display.
static const int32_t IDS_PRODUCT_NAME = 1046;

// Resource names of the records under the resource type RT_APPINFO (1002).
enum AppInfoRecordName : int32_t {
  kAppInfoRecordName = 1000,  // AppInfoRecord
  kOemRecordName = 1001,      // OemRecord
};

// The program's description, compiled into its resources; little-endian, each text
// NUL-terminated inside its field (a text that fills its field is cut at the field's end).
struct AppInfoRecord {
  char description[64];   // "Quorvane OCR Preload Utility"
  char versionText[32];   // "Version 7.0.1"; empty: made from the version numbers
  char company[64];       // the maker's full company name
  char internalName[48];  // "QVWARMUP"; not read by the framework
  int32_t majorVersion;
  int32_t minorVersion;
  int32_t reserved;
  DateTime buildTime;    // 7 bytes packed
  uint8_t buildTimeEnd;  // the zero byte that rounds the date-time to 8 bytes
};

static_assert(sizeof(AppInfoRecord) == 228 && offsetof(AppInfoRecord, versionText) == 64 &&
                  offsetof(AppInfoRecord, company) == 96 &&
                  offsetof(AppInfoRecord, internalName) == 160 &&
                  offsetof(AppInfoRecord, majorVersion) == 208 &&
                  offsetof(AppInfoRecord, minorVersion) == 212 &&
                  offsetof(AppInfoRecord, reserved) == 216 &&
                  offsetof(AppInfoRecord, buildTime) == 220 &&
                  offsetof(AppInfoRecord, buildTimeEnd) == 227,
              "the application-information record as resources store it");

// The private-label edition's record: the part the framework reads (a stored record may be
// longer).
struct OemRecord {
  char oemName[64];    // private-label product name
  char oemVendor[32];  // private-label vendor name
  uint16_t oemFlags;   // 0: not a private-label edition
  uint8_t unused[4];
  uint16_t oemWord;  // the second word, read with the flags and kept, not used further
};

static_assert(sizeof(OemRecord) == 104 && offsetof(OemRecord, oemVendor) == 64 &&
                  offsetof(OemRecord, oemFlags) == 96 && offsetof(OemRecord, oemWord) == 102,
              "the private-label record as resources store it");

struct AppInfoService {
  AppInfoService() : oemFlags(0), oemWord(0), loaded(0) {}

  // Empty unless a component sharing the application context sets it; callers skip it then.
  PathName folder;
  // Both 0 until the OEM record has been read; `loaded` says whether it has. The record is read
  // at most once per process.
  uint16_t oemFlags;
  uint16_t oemWord;
  int32_t loaded;
};

// The service of slot 6 of the current context; null when there is none.
AppInfoService* GetAppInfoService();

// Builds the module's service and installs it in slot 6; a start-up step.
void StartAppInfoService();

// Every value below is read afresh from the first record along the resource manager's search
// order (only the OEM words are kept). A missing record gives empty texts and zeros; errors of
// the resource and string lookups underneath pass through unchanged.

// For display: with a private-label flag the OEM name (even when empty), else string 1046, else
// the record's description.
CString GetAppName();
// For settings keys and file names: the record's description, else string 1046.
CString GetProductName();
// "Version 7.0.1", or "7.0" made from the version numbers when the record's text is empty;
// without a private-label flag but with an OEM name, "Acme Scan Version 7.0.1". Empty without
// a record.
CString GetAppVersion();
// "Tarvo Software Corporation"; empty without a record.
CString GetCompanyName();
// The record's build date-time normalised through its seconds count; the cleared value (all
// fields 0) without a record.
DateTime GetBuildTime();
// The OEM record's texts; empty without the record.
CString GetOemName();
CString GetOemVendor();
// The OEM record's flag word, read on the first call and kept in the service of slot 6.
uint16_t GetOemFlags();
// 1 when the flag word is not 0 and the mask is 0 or shares a bit with it.
int32_t HasOemFlag(uint16_t mask);
