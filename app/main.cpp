#include "app/Application.h"

int main(int argc, char** argv) {
    return vexlo::runVexlo(argc, argv);
}
