#include "app/ExSystem.h"

#include "ui/IO.h"

#include <cstdlib>

int ExQuit(const std::string &) {
    IOCleanup();
    std::exit(0);
}
