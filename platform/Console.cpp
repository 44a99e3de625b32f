/*
 * Joins each line with its newline first and then writes it under one lock for both streams, so
 * that lines printed here from several threads do not mix.
 */
#include "platform/Console.h"

#include <iostream>
#include <mutex>
#include <string>

namespace vexlo {

namespace {

void writeWhole(std::ostream& stream, std::string_view line) {
    std::string whole(line);
    whole += '\n';
    std::lock_guard guard(consoleMutex());
    stream << whole << std::flush;
}

}  // namespace

std::mutex& consoleMutex() {
    static std::mutex lock;
    return lock;
}

void printLine(std::string_view line) {
    writeWhole(std::cout, line);
}

void printErrorLine(std::string_view line) {
    writeWhole(std::cerr, line);
}

}  // namespace vexlo
