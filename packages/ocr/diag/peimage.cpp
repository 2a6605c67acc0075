// The engine library's file read as a PE image: headers, sections and export names, with every
// offset taken from the file checked against its size.
#include "peimage.h"

#include "win32.h"

#include <stdio.h>
#include <string.h>

// Larger files are read up to this size: an engine's headers and export table lie far below.
static const uint32_t kLargestRead = 64u * 1024 * 1024;
static const int32_t kMostSections = 96;
static const uint32_t kMostExportNames = 65536;

static uint16_t Word(const std::vector<uint8_t>& bytes, uint32_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
static uint32_t Dword(const std::vector<uint8_t>& bytes, uint32_t at) {
  return static_cast<uint32_t>(Word(bytes, at)) |
         (static_cast<uint32_t>(Word(bytes, at + 2)) << 16);
}
// Whether `size` bytes from `at` lie inside the bytes, without overflow.
static bool Inside(const std::vector<uint8_t>& bytes, uint32_t at, uint32_t size) {
  return at <= bytes.size() && size <= bytes.size() - at;
}

bool ImageFacts::Exports(const char* name) const {
  for (const std::string& exported : exportNames) {
    if (exported == name) return true;
  }
  return false;
}

// The whole file, or its first kLargestRead bytes. False with the system's error number when it
// cannot be opened or read.
static bool ReadFileBytes(const char* path, std::vector<uint8_t>& bytes, uint32_t& error) {
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  // GetFileSize answers INVALID_FILE_SIZE both for a failure and for that size itself; the
  // last error tells them apart, and neither is an engine.
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  const uint32_t size = (high || low > kLargestRead) ? kLargestRead : low;
  bytes.resize(size);
  DWORD got = 0;
  const BOOL read = size == 0 || ReadFile(file, bytes.data(), size, &got, nullptr);
  if (!read) error = GetLastError();
  CloseHandle(file);
  bytes.resize(read ? got : 0);
  return read != 0;
}

// The file offset of a relative virtual address through the section table; false when no
// section's raw data holds it.
static bool FileOffset(const std::vector<uint8_t>& bytes, uint32_t sections, int32_t count,
                       uint32_t rva, uint32_t& offset) {
  for (int32_t i = 0; i < count; i++) {
    const uint32_t header = sections + 40u * static_cast<uint32_t>(i);
    const uint32_t virtualAddress = Dword(bytes, header + 12);
    const uint32_t rawSize = Dword(bytes, header + 16);
    const uint32_t rawOffset = Dword(bytes, header + 20);
    if (rva >= virtualAddress && rva - virtualAddress < rawSize) {
      offset = rawOffset + (rva - virtualAddress);
      return offset < bytes.size();
    }
  }
  return false;
}

static void ReadExportNames(const std::vector<uint8_t>& bytes, uint32_t sections, int32_t count,
                            uint32_t exportRva, ImageFacts& facts) {
  uint32_t directory = 0;
  if (exportRva == 0 || !FileOffset(bytes, sections, count, exportRva, directory) ||
      !Inside(bytes, directory, 40)) {
    return;
  }
  const uint32_t names = Dword(bytes, directory + 24);
  uint32_t table = 0;
  if (names > kMostExportNames) return;
  if (names && (!FileOffset(bytes, sections, count, Dword(bytes, directory + 32), table) ||
                !Inside(bytes, table, names * 4))) {
    return;
  }
  facts.exportTable = 1;
  for (uint32_t i = 0; i < names; i++) {
    uint32_t at = 0;
    if (!FileOffset(bytes, sections, count, Dword(bytes, table + 4 * i), at)) continue;
    const void* end = memchr(bytes.data() + at, 0, bytes.size() - at);
    if (!end) continue;
    facts.exportNames.emplace_back(reinterpret_cast<const char*>(bytes.data() + at));
  }
}

ImageFacts ReadImageFacts(const char* path) {
  ImageFacts facts;
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes, facts.systemError)) return facts;
  facts.readable = 1;
  if (!Inside(bytes, 0, 64) || bytes[0] != 'M' || bytes[1] != 'Z') return facts;
  facts.dosHeader = 1;
  const uint32_t pe = Dword(bytes, 0x3C);
  // Signature, file header (20 bytes) and the optional header's magic.
  if (!Inside(bytes, pe, 4 + 20 + 2) || memcmp(bytes.data() + pe, "PE\0\0", 4) != 0) return facts;
  facts.peImage = 1;
  const uint32_t fileHeader = pe + 4;
  facts.machine = Word(bytes, fileHeader);
  const int32_t sectionCount = Word(bytes, fileHeader + 2);
  const uint32_t optionalSize = Word(bytes, fileHeader + 16);
  facts.dll = (Word(bytes, fileHeader + 18) & IMAGE_FILE_DLL) != 0;
  const uint32_t optional = fileHeader + 20;
  facts.magic = Word(bytes, optional);
  // The data directories follow 96 bytes of PE32 fields or 112 of PE32+; the export directory
  // is the first of them, after the count of directories.
  const uint32_t countField = optional + (facts.Is64Bit() ? 108 : 92);
  const uint32_t sections = optional + optionalSize;
  if (sectionCount > kMostSections || !Inside(bytes, sections, 40u * sectionCount)) return facts;
  if (!Inside(bytes, countField, 4 + 8) || countField + 12 > sections) return facts;
  if (Dword(bytes, countField) < 1) return facts;
  ReadExportNames(bytes, sections, sectionCount, Dword(bytes, countField + 4), facts);
  return facts;
}

std::string MachineName(uint16_t machine) {
  switch (machine) {
    case 0x14C:
      return "i386";
    case 0x8664:
      return "x64 (AMD64)";
    case 0xAA64:
      return "ARM64";
    case 0x1C0:
    case 0x1C4:
      return "ARM";
    case 0x200:
      return "Itanium (IA-64)";
  }
  char text[24];
  snprintf(text, sizeof(text), "machine 0x%04X", machine);
  return text;
}

std::vector<std::string> ImageProblems(const ImageFacts& facts, const std::string& fileName) {
  std::vector<std::string> problems;
  if (!facts.readable) {
    problems.push_back(fileName + " cannot be read (system error " +
                       std::to_string(facts.systemError) + ")");
    return problems;
  }
  if (!facts.dosHeader) {
    problems.push_back(fileName +
                       " is not a Windows library at all: it does not begin with the \"MZ\" of "
                       "a program or library file");
    return problems;
  }
  if (!facts.peImage) {
    problems.push_back(fileName +
                       " is not a Windows library: it has an MS-DOS header but no PE header");
    return problems;
  }
  if (facts.Is64Bit()) {
    problems.push_back(fileName + " is a 64-bit library; QVWARMUP is 32-bit and cannot load it");
  } else if (!facts.Is32BitIntel()) {
    problems.push_back(fileName + " is built for " + MachineName(facts.machine) +
                       ", not for 32-bit i386; QVWARMUP cannot load it");
  }
  if (!facts.dll) {
    problems.push_back(fileName + " is a program, not a library (DLL); QVWARMUP loads only a DLL");
  }
  for (const char* name : {"PlugInGetVersion", "PlugInGetObject"}) {
    if (!facts.Exports(name)) {
      problems.push_back(fileName + " does not export \"" + name +
                         "\", which every OCR engine plug-in must");
    }
  }
  return problems;
}
