/* lw_slow_library: a shared library whose loading lasts until the test lets it end, so
   that a test can hold the dynamic loader's lock as loading the desktop shell does. Its
   constructor writes a byte to the descriptor in LW_SLOW_LOAD_ENTERED, then waits for
   one on the descriptor in LW_SLOW_LOAD_RELEASE. */
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void load_slowly(void) {
  const char* entered = getenv("LW_SLOW_LOAD_ENTERED");
  const char* release = getenv("LW_SLOW_LOAD_RELEASE");
  if (!entered || !release) return;
  char byte = 1;
  if (write(atoi(entered), &byte, 1) != 1) return;
  (void)!read(atoi(release), &byte, 1);
}
