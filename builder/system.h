// Messages, failures and byte order.  Every text leaves the library through
// the host's BuildFuncs (cur_funcs); counters go into cur_comms.
#ifndef VORNA_BUILDER_SYSTEM_H_
#define VORNA_BUILDER_SYSTEM_H_

#include <cstdint>

#include "vorna.h"

// The host's records while a build (or an entry point) runs.
extern const BuildInfo* cur_info;
extern const BuildFuncs* cur_funcs;
extern BuildComms* cur_comms;

void PrintMsg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void PrintVerbose(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void PrintWarn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void PrintMiniWarn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void FatalError(const char* fmt, ...)
    __attribute__((format(printf, 1, 2)));
[[noreturn]] void InternalError(const char* fmt, ...)
    __attribute__((format(printf, 1, 2)));

// Replaces cur_comms->message by a copy of `text` (null clears it).
void SetErrorMsg(const char* text);

void InitDebug();
void TermDebug();
void PrintDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void InitEndian();
uint16_t Endian_U16(uint16_t x);
uint32_t Endian_U32(uint32_t x);

// Calls the host's ticker, when there is a host.
void Ticker();

#endif  // VORNA_BUILDER_SYSTEM_H_
