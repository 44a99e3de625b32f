/*
 * Joins text and newline before locking, so each line leaves in one piece.
 */
#include "store/Console.h"

#include <iostream>
#include <mutex>
#include <string>

namespace vexlo {

void printLine(std::string_view line) {
    static std::mutex lock;
    std::string whole(line);
    whole += '\n';
    std::lock_guard guard(lock);
    std::cout << whole << std::flush;
}

}  // namespace vexlo
