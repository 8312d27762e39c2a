/* The public records as a C translation unit lays them out. */
#ifndef VORNA_TESTS_CAPI_LAYOUT_H_
#define VORNA_TESTS_CAPI_LAYOUT_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornaFieldLayout {
  const char* name;
  size_t offset;
  size_t size;
} VornaFieldLayout;

/* The fields of layout.inc in order, then one entry per record whose
   offset is the record's alignment and size its size; ends with a null
   name. */
extern const VornaFieldLayout vorna_c_layout[];

/* default_buildinfo.factor and a copy of `s`, read and made from C. */
int VornaCDefaultFactor(void);
const char* VornaCStrDup(const char* s);

#ifdef __cplusplus
}
#endif

#endif
