#include "display.h"
#include "vorna.h"

// To be completed.
int main(int, char**) {
  TextStartup();
  return 0;
}
