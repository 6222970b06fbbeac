#include "program/entry.h"

int main() { return lw::app_main(); }
