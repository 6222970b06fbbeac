#include <cstdio>

#include "program/entry.h"

int main() {
  // Windows' C library holds back what goes to a redirected stderr until the program ends,
  // and a program that is killed loses it: each failure line goes out as it is written.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  return lw::app_main();
}
