// Memory, string and number helpers.  Allocation never returns null: a
// failure is fatal.
#ifndef VORNA_BUILDER_UTIL_H_
#define VORNA_BUILDER_UTIL_H_

void* UtilCalloc(int size);
void* UtilRealloc(void* ptr, int size);
void UtilFree(void* ptr);

char* UtilStrDup(const char* s);
char* UtilStrNDup(const char* s, int n);
int UtilStrCaseCmp(const char* a, const char* b);

int UtilRoundPOW2(int n);
double UtilComputeAngle(double dx, double dy);
bool UtilFileExists(const char* name);

#endif  // VORNA_BUILDER_UTIL_H_
