// The pre-check of an engine library: what its file's headers say (a PE image, for which
// machine, a DLL, which exports), read from the file without loading it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct ImageFacts {
  int32_t readable = 0;     // the file could be opened and read
  int32_t dosHeader = 0;    // begins with "MZ"
  int32_t peImage = 0;      // "PE\0\0" where the DOS header points
  uint16_t machine = 0;     // IMAGE_FILE_HEADER.Machine
  uint16_t magic = 0;       // the optional header's magic: 0x10B PE32, 0x20B PE32+
  int32_t dll = 0;          // IMAGE_FILE_DLL
  int32_t exportTable = 0;  // an export directory that lies inside the file
  std::vector<std::string> exportNames;
  uint32_t systemError = 0;  // why the file could not be read

  bool Exports(const char* name) const;
  // 32-bit for i386: both the machine and the optional header say so.
  bool Is32BitIntel() const { return machine == 0x14C && magic == 0x10B; }
  bool Is64Bit() const { return magic == 0x20B; }
};

// Reads the headers, the section table and the export names of the file at `path`. Never fails:
// what could not be read stays 0 in the answer. Sizes and offsets from the file are checked
// against the file's size before use.
ImageFacts ReadImageFacts(const char* path);

// One plain sentence for each reason the utility cannot use the file as an engine, e.g.
// "qvocr30.dll is a 64-bit library; QVWARMUP is 32-bit and cannot load it". Empty when the
// headers show nothing wrong.
std::vector<std::string> ImageProblems(const ImageFacts& facts, const std::string& fileName);

// "i386", "x64 (AMD64)", "ARM64", ..., or "machine 0x01C4".
std::string MachineName(uint16_t machine);
