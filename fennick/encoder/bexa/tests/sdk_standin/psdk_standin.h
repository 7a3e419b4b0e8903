/* Controls of the test stand-in for the partner SDK: one recorder shared by
 * the stand-in's main and log libraries. Tests link it directly; the
 * libraries the wrapper loads reach the same instance. */
#ifndef PSDK_STANDIN_H
#define PSDK_STANDIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets the record, the scripts and the settings (not the live count). */
void psdk_reset(void);
/* The record so far: one call a line, "object.op args => result". Valid
 * until the next call of a control. */
const char* psdk_record(void);
/* Objects alive (made and not yet released to 0). */
int32_t psdk_live_objects(void);
/* Every call whose record line starts with pattern returns result (a
 * negative code) instead of running. */
void psdk_fail(const char* pattern, int32_t result);
/* 0: the log system comes from TQXGetLogSystemInterface; 1: that gives
 * none and TQXCreateLogSystem gives it; 2: neither gives one. */
void psdk_set_log_system_mode(int32_t mode);
/* Actions run on the stand-in's thread at the next "start" or "flush" (the
 * end of stream on the last enabled pin), one script per occurrence; an
 * occurrence without a script runs the default (start: "E0"; flush: "E4"
 * at the end of a first pass of a two-pass job, else "E1"). Actions, ';'
 * separated: "E<code>", "E<code>=<int>", "E<code>:<text>", "E<code>@file",
 * "E<code>@server" (the destination object), "L<code>:<text>" (log
 * message), "W<ms>" (a pause), "-" (nothing). */
void psdk_script(const char* trigger, const char* actions);
/* Statistics of the streams of the kind ("audioStream", "videoStream"):
 * "type:key=value" items (';'): u uint32, l int64, d double, i int32;
 * "r<n>:key" makes the read of key return n. */
void psdk_set_statistics(const char* kind, const char* current, const char* lifetime);
/* Preview defaults that points hand out. */
void psdk_set_preview_defaults(int32_t colorFormat, int32_t width, int32_t height);
/* Calls every registered preview sink from another thread (and waits). */
void psdk_preview_format(int32_t colorFormat, int32_t width, int32_t height);
void psdk_preview_picture(const uint8_t* data, uint32_t size, int64_t start, int64_t stop);
/* Whether the input shows audio/video regardless of its pins (-1: from the
 * pins). */
void psdk_set_input_media(int32_t hasAudio, int32_t hasVideo);
/* Waits until the stand-in's thread ran every queued action. */
void psdk_drain(void);

#ifdef __cplusplus
}
#endif

#endif /* PSDK_STANDIN_H */
