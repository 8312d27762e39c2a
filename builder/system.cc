#include "system.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const BuildInfo* cur_info = nullptr;
const BuildFuncs* cur_funcs = nullptr;
BuildComms* cur_comms = nullptr;

namespace {

// One buffer serves every message: a message is handed on before the next
// one is formatted.
std::array<char, 1024> message_buf;

int cpu_big_endian = 0;

void FormatMessage(const char* fmt, va_list ap) {
  std::vsnprintf(message_buf.data(), message_buf.size(), fmt, ap);
}

}  // namespace

void PrintMsg(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  FormatMessage(fmt, ap);
  va_end(ap);
  cur_funcs->print_msg("%s", message_buf.data());
}

void PrintVerbose(const char* fmt, ...) {
  if (cur_info->quiet) return;
  va_list ap;
  va_start(ap, fmt);
  FormatMessage(fmt, ap);
  va_end(ap);
  cur_funcs->print_msg("%s", message_buf.data());
}

void PrintWarn(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  FormatMessage(fmt, ap);
  va_end(ap);
  cur_funcs->print_msg("Warning: %s", message_buf.data());
  cur_comms->serious_warnings++;
}

void PrintMiniWarn(const char* fmt, ...) {
  if (cur_info->mini_warnings) {
    va_list ap;
    va_start(ap, fmt);
    FormatMessage(fmt, ap);
    va_end(ap);
    cur_funcs->print_msg("Warning: %s", message_buf.data());
  }
  cur_comms->minor_warnings++;
}

void FatalError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  FormatMessage(fmt, ap);
  va_end(ap);
  cur_funcs->fatal_error("\nError: *** %s ***\n\n", message_buf.data());
  std::abort();  // the host's fatal_error must not return
}

void InternalError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  FormatMessage(fmt, ap);
  va_end(ap);
  cur_funcs->fatal_error("\nINTERNAL ERROR: *** %s ***\n\n",
                         message_buf.data());
  std::abort();
}

void SetErrorMsg(const char* text) {
  if (cur_comms->message) VornaFree(cur_comms->message);
  cur_comms->message = VornaStrDup(text);
}

void InitDebug() {}
void TermDebug() {}
void PrintDebug(const char*, ...) {}

void InitEndian() {
  const unsigned char bytes[4] = {0x70, 0x71, 0x72, 0x73};
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  if (value == 0x70717273u) {
    cpu_big_endian = 1;
  } else if (value == 0x73727170u) {
    cpu_big_endian = 0;
  } else {
    FatalError("Sanity check failed: weird endianness (0x%08x)", value);
  }
}

uint16_t Endian_U16(uint16_t x) {
  if (!cpu_big_endian) return x;
  return static_cast<uint16_t>((x >> 8) | (x << 8));
}

uint32_t Endian_U32(uint32_t x) {
  if (!cpu_big_endian) return x;
  return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}

void Ticker() {
  if (cur_funcs && cur_funcs->ticker) cur_funcs->ticker();
}
