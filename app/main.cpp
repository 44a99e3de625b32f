/*
 * Calls keepHeapLean before runVexlo, whose result becomes the process's exit code.
 */
#include "app/Application.h"
#include "platform/Memory.h"

int main(int argc, char** argv) {
    vexlo::platform::keepHeapLean();
    return vexlo::runVexlo(argc, argv);
}
