/* Compiled as strict C99: the public header must be valid C. */
#include "layout.h"

#include "vorna.h"

/* Tabulates field offsets, sizes and record alignments as C sees them, for capi_test.cc to compare
   entry by entry with its C++ table. */
struct AlignBuildInfo { char c; BuildInfo r; };
struct AlignBuildFuncs { char c; BuildFuncs r; };
struct AlignBuildComms { char c; BuildComms r; };

#define VORNA_FIELD(record, field) \
  {#record "." #field, offsetof(record, field), sizeof(((record*)0)->field)},
/* C99 has no alignof, but padding after the one-byte `c` puts `r` at its alignment. */
#define VORNA_RECORD(record) \
  {#record, offsetof(struct Align##record, r), sizeof(record)},

const VornaFieldLayout vorna_c_layout[] = {
#include "layout.inc"
    VORNA_RECORD(BuildInfo) VORNA_RECORD(BuildFuncs) VORNA_RECORD(BuildComms)
    {NULL, 0, 0}};

int VornaCDefaultFactor(void) { return default_buildinfo.factor; }

/* The caller releases the copy with VornaFree. */
const char* VornaCStrDup(const char* s) { return VornaStrDup(s); }
