// The run's own clock: the time spent inside the process, from the framework's start-up to the
// end of WinMain, step by step, written out only when the environment asks for it.
#pragma once

#include "win32.h"

// Names the file that receives the times; while it is unset nothing is written.
#define QV_RUN_TIMES_VARIABLE "QV_RUN_TIMES"

// Notes that the step `name` (a literal) ended now. Steps beyond the first 16 are not noted.
void MarkStep(const char* name);

// Appends "<program> in-process <seconds>" and one "<program> step <name> <seconds>" line for
// each noted step, its time since the step before, to the file named by QV_RUN_TIMES. Seconds
// are counted from the framework's start-up; failures to write are ignored.
void WriteRunTimes(const char* program);
