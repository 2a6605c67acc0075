// The run's own clock: step times noted as the run goes, written out at its end when asked.
#include "runclock.h"

#include "ustartup.h"

#include <stdio.h>

struct StepTime {
  const char* name;
  int64_t counter;
};

static const int32_t kMaxSteps = 16;
static StepTime gSteps[kMaxSteps];
static int32_t gStepCount;

static int64_t Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

void MarkStep(const char* name) {
  if (gStepCount >= kMaxSteps) return;
  gSteps[gStepCount].name = name;
  gSteps[gStepCount].counter = Now();
  gStepCount++;
}

// Appends the bytes to the file; several processes may append to one file.
static void AppendToFile(const char* path, const char* text, int32_t length) {
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
}

void WriteRunTimes(const char* program) {
  const int64_t end = Now();
  char path[MAX_PATH];
  // The size answered counts the terminator when the buffer is too small: such a name, or none,
  // writes nothing.
  const DWORD pathLength = GetEnvironmentVariableA(QV_RUN_TIMES_VARIABLE, path, MAX_PATH);
  if (pathLength == 0 || pathLength >= MAX_PATH) return;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const double unit = 1.0 / static_cast<double>(frequency.QuadPart);

  char text[2048];
  int32_t length = 0;
  // The run-time library answers -1, or the length it would have needed, when the text was cut.
  const auto append = [&](const char* name, const char* what, int64_t from, int64_t to) {
    const int32_t room = static_cast<int32_t>(sizeof(text)) - length;
    const int printed = _snprintf(text + length, static_cast<size_t>(room), "%s %s%s %.6f\r\n",
                                  program, what, name, static_cast<double>(to - from) * unit);
    if (printed > 0 && printed < room) length += printed;
  };
  append("", "in-process", StartupCounter(), end);
  int64_t previous = StartupCounter();
  for (int32_t i = 0; i < gStepCount; i++) {
    append(gSteps[i].name, "step ", previous, gSteps[i].counter);
    previous = gSteps[i].counter;
  }
  AppendToFile(path, text, length);
}
