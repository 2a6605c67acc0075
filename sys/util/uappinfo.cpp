// Application information: the description and private-label records read along the resource
// search order, the values derived from them, and the service of slot 6 that keeps the OEM words.
#include "uappinfo.h"

#include "udatamgr.h"
#include "uformat.h"
#include "ures.h"

#include <string.h>

#include <new>

static const char kModule[] = ".\\uappinfo";

AppInfoService* GetAppInfoService() {
  AppContext* context = GetContext(0);
  return context ? static_cast<AppInfoService*>(context->slots[kSlotAppInfo]) : nullptr;
}

// Built in place at start-up and never destroyed: the slot refers to it until the process ends.
alignas(AppInfoService) static unsigned char gServiceStorage[sizeof(AppInfoService)];

void StartAppInfoService() { InstallService(kSlotAppInfo, new (gServiceStorage) AppInfoService()); }

// ---------------------------------------------------------------------------------------------
// Records.

// Copies the record of that name, the first one along the search order, into `record`: at most
// `size` bytes and never more than the resource holds, the rest zero. A record shorter than its
// layout thus reads as empty texts and zeros for what it lacks. Answers the bytes taken, and
// `found` whether there was a record at all. The resource is freed before returning, also when
// an error passes (the guard is destroyed by the unwinding).
static uint32_t ReadRecord(int32_t name, void* record, uint32_t size, bool* found) {
  memset(record, 0, size);
  *found = false;
  ResourceData data;
  if (!data.LoadApp(RT_APPINFO, name, 0) || !data.data) return 0;
  *found = true;
  const uint32_t taken = data.size < size ? data.size : size;
  memcpy(record, data.data, taken);
  return taken;
}

static bool ReadAppInfoRecord(AppInfoRecord& record, uint32_t* taken = nullptr) {
  bool found = false;
  const uint32_t bytes = ReadRecord(kAppInfoRecordName, &record, sizeof(record), &found);
  if (taken) *taken = bytes;
  return found;
}

static bool ReadOemRecord(OemRecord& record) {
  bool found = false;
  ReadRecord(kOemRecordName, &record, sizeof(record), &found);
  return found;
}

// A fixed-size text field: up to its NUL, or all of it when it fills the field without one.
template <size_t N>
static CString FieldText(const char (&field)[N]) {
  return CString(field, static_cast<int32_t>(strnlen(field, N)));
}

// ---------------------------------------------------------------------------------------------
// Values.

CString GetAppName() {
  if (HasOemFlag(0)) return GetOemName();
  const CString name = LoadResString(IDS_PRODUCT_NAME);
  if (!name.IsEmpty()) return name;
  AppInfoRecord record;
  if (ReadAppInfoRecord(record)) return FieldText(record.description);
  return name;
}

CString GetProductName() {
  AppInfoRecord record;
  if (ReadAppInfoRecord(record)) {
    const CString description = FieldText(record.description);
    if (!description.IsEmpty()) return description;
  }
  return LoadResString(IDS_PRODUCT_NAME);
}

CString GetAppVersion() {
  AppInfoRecord record;
  if (!ReadAppInfoRecord(record)) return CString();
  CString version = FieldText(record.versionText);
  if (version.IsEmpty()) {
    version = FormatText("<0d>.<1d>", record.majorVersion, record.minorVersion);
  }
  if (GetOemFlags() == 0) {
    const CString oemName = GetOemName();
    if (!oemName.IsEmpty()) return oemName + " " + version;
  }
  return version;
}

CString GetCompanyName() {
  AppInfoRecord record;
  if (!ReadAppInfoRecord(record)) return CString();
  return FieldText(record.company);
}

DateTime GetBuildTime() {
  AppInfoRecord record;
  uint32_t taken = 0;
  // A record cut inside its date-time has none: the cleared value, not a normalised zero.
  if (!ReadAppInfoRecord(record, &taken) ||
      taken < offsetof(AppInfoRecord, buildTime) + sizeof(DateTime)) {
    return DateTime();
  }
  // The copy goes through the seconds count: 2005-02-29 becomes 2005-03-01.
  return DateTime(record.buildTime);
}

CString GetOemName() {
  OemRecord record;
  if (!ReadOemRecord(record)) return CString();
  return FieldText(record.oemName);
}

CString GetOemVendor() {
  OemRecord record;
  if (!ReadOemRecord(record)) return CString();
  return FieldText(record.oemVendor);
}

uint16_t GetOemFlags() {
  AppInfoService* const service = GetAppInfoService();
  if (service && service->loaded) return service->oemFlags;
  OemRecord record;
  ReadOemRecord(record);
  if (!service) return record.oemFlags;
  service->oemFlags = record.oemFlags;
  service->oemWord = record.oemWord;
  service->loaded = 1;
  return service->oemFlags;
}

int32_t HasOemFlag(uint16_t mask) {
  const uint16_t flags = GetOemFlags();
  if (flags == 0) return 0;
  return mask == 0 || (mask & flags) != 0 ? 1 : 0;
}
