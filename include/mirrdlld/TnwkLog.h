/*
 * Driver and logging library: the leveled trace facility.
 *
 * A caller owns filters, each registered under a key of its choosing (typically its own address).
 * A filter has a name, a group and up to 32 settings, one per level; a setting is on or off. A
 * message is written when the filter's setting for its level is on.
 *
 * TnwkLogIsInterested is on the path of every traced function: it takes no lock and allocates
 * nothing. A caller that wants the test cheaper still binds a word of its own to its filter
 * (TnwkLogBindInterest) and tests a bit of it. Every function may be called from several threads
 * at once.
 *
 * Messages are written by a writer thread of the library: TnwkLogLogMsg copies the message (with
 * its time and thread) into a queue of the calling thread's own, taking no lock, and returns; the
 * writer formats the lines and writes them in batches, each thread's lines in the order they were
 * logged, the threads' lines merged by time. Nothing queued is lost: TnwkLogFlush waits until everything queued before it is written; a level-0
 * message is written (with everything before it) before TnwkLogLogMsg returns; switching the
 * output writes what was queued to the old output first; the end of the process, the unloading of
 * the library and a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT: the previous handling follows)
 * write what is queued.
 *
 * Functions returning int answer 0 on success and -1 on failure (bad input, unknown key), unless
 * stated otherwise. Callbacks are called with no lock of the library held, so they may call it.
 */
#ifndef TARNWICK_TNWKLOG_H
#define TARNWICK_TNWKLOG_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TnwkLogFilter* TNWKLOG_FILTER;

/* Called when a setting of a filter is switched at run time: (setting index = level, new value,
 * the context given to TnwkLogFilterNew). */
typedef void (*TnwkLogSettingCallback)(int setting, int value, void* context);
/* Called when the library itself fails (e.g. cannot write its output): (0, 0, message, source
 * file, line). */
typedef void (*TnwkLogErrorCallback)(int reserved1, int reserved2, const char* message,
                                     const char* file, int line);

/* 1 once TnwkLogInit has run, else 0. The other functions work before it, with the defaults. */
int TnwkLogInitialized(void);
/* Initialises the library once per process; later calls return 0 and change nothing. Reads
 * TNWKLOG_OUTPUT and TNWKLOG_SETTINGS (TnwkLogControl.h); a bad value is reported through
 * errorCallback and ignored. applicationName is the syslog identity. enable 0 silences every
 * filter (TnwkLogIsInterested answers 0). */
int TnwkLogInit(const char* applicationName, TnwkLogErrorCallback errorCallback, int reserved,
                int enable);

/* A filter template; TnwkLogAddFilter copies it under a key, after which the template may be
 * deleted. Returns null on bad input (null name; a null group is the empty group). A filter made
 * with enable 0 wants no level. The callback, if any, is called when a setting of the filter is
 * switched by TnwkLogSetSetting/TnwkLogApplySettings/TNWKLOG_SETTINGS and its value changes; it is
 * never called once TnwkLogRemoveFilter for its key has returned. */
TNWKLOG_FILTER TnwkLogFilterNew(const char* name, const char* group, int enable, int reserved,
                                TnwkLogSettingCallback callback, void* context);
void TnwkLogFilterDelete(TNWKLOG_FILTER filter);
/* Registers the filter under key (non-null), replacing any filter already under that key. The
 * settings rules in force (TnwkLogControl.h) apply at once. At most TNWKLOG_MAX_FILTERS filters
 * are registered at a time: beyond that it returns -1 and reports through the error callback. */
int TnwkLogAddFilter(const void* key, TNWKLOG_FILTER filter);
/* After it returns the key is unknown and the filter's callback is no longer called (a call in
 * progress on another thread has ended). */
int TnwkLogRemoveFilter(const void* key);
/* Renames the filter; the rules for the new name apply at once. */
int TnwkLogSetFilterName(const void* key, const char* name);
/* Adds (or redefines) the setting for a level (0..31) with its name and default value; a rule in
 * force for the filter and level overrides the default. Levels without a setting are off until a
 * rule switches them on. */
int TnwkLogFilterAppendSetting(const void* key, int level, const char* name, int defaultValue);

/* Non-zero when the key's filter wants messages of that level; 0 for an unknown key. */
int TnwkLogIsInterested(const void* key, int level);
/* Keeps *cell equal to the levels the key's filter wants written (bit n for level n): the library
 * rewrites it whenever a setting, a rule, the output or the observers change, so that a caller can
 * skip a message with one load of its own word (read it with an atomic 32-bit load). The bits are
 * clear when nothing would be written at all: the library disabled, or the output "none" and no
 * observer. The cell stays bound until the filter is removed, replaced, or another cell (or null)
 * is bound; the library then sets it to 0. The cell must
 * stay valid while bound. Returns 0, or -1 for an unknown key. */
int TnwkLogBindInterest(const void* key, unsigned int* cell);

/* Queues one message for the key at the level, with its source location (file may be null), to
 * be written as one line to the output; hands it to the observers at once. Returns 0 when queued
 * or when nothing is to be written (the filter does not want the level, or the output is "none"
 * and no observer is registered: the text is then not even read); -1 for an unknown key, a null
 * text or a level outside 0..31. A failure of the output is reported through the error callback
 * when the line is written. */
int TnwkLogLogMsg(const void* key, int level, const char* text, const char* file, int line);

/* Writes a message's text into buffer (size > 0 bytes, always terminated) from data; returns the
 * characters written. Called on the writer thread, or at once on the caller's thread when an
 * observer is registered. */
typedef unsigned long (*TnwkLogRender)(const void* data, char* buffer, unsigned long size);
/* Largest text a render is given room for, terminator included, and largest data it takes. */
#define TNWKLOG_RENDER_BUFFER 8192
#define TNWKLOG_MAX_RENDER_DATA 65536
/* As TnwkLogLogMsg, for a message whose text is made later: the library copies `size` bytes of
 * data (at most TNWKLOG_MAX_RENDER_DATA) and calls render(copy, buffer, TNWKLOG_RENDER_BUFFER)
 * when the line is written, so that the caller pays only for the copy. Nothing is copied when
 * nothing is to be written. render must stay callable until TnwkLogFlush has returned after the
 * call. Returns as TnwkLogLogMsg; -1 also for a null render or oversized data. */
int TnwkLogLogDeferred(const void* key, int level, TnwkLogRender render, const void* data,
                       unsigned long size, const char* file, int line);

/* Waits until every message queued before the call is written (and its failures reported). */
void TnwkLogFlush(void);

#ifdef __cplusplus
}
#endif

#endif
