/* Engine event records: what an engine plug-in did, written where tests and the run command can
   read it from outside the process. Plain C, so that engines without the framework use it too. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The environment variable naming the record file. While it is unset or empty nothing is
   recorded, so an engine costs nothing extra in an ordinary run. */
#define QV_ENGINE_EVENTS_VARIABLE "QV_ENGINE_EVENTS"

/* Appends one line "<engine> <event>[ <detail>]" to the record file, where detail is made from
   the printf-style format (NULL for none); pointers are written as 0x followed by eight
   upper-case hex digits (QV_EVENT_POINTER). The file is opened for appending and closed again
   for each line, so several processes and modules may record into one file. Lines longer than
   511 characters are cut. Failures to write are ignored: recording never changes what an engine
   does. */
void RecordEngineEvent(const char* engine, const char* event, const char* format, ...);

#define QV_EVENT_POINTER "0x%08lX"
#define QV_EVENT_POINTER_ARG(p) ((unsigned long)(size_t)(p))

#ifdef __cplusplus
}
#endif
