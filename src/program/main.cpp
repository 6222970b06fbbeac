#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "program/entry.h"

int main() {
  // Windows' C library holds back what goes to a redirected stderr until the program ends,
  // and a program that is killed loses it: each failure line goes out as it is written.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
#ifdef _WIN32
  // Each line ends with a line feed alone, as written, not with the carriage return the
  // library's text mode puts before it.
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  return lw::app_main();
}
