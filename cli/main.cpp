// vexlo-cli: see cli/Cli.h.

#include <iostream>

#include "cli/Cli.h"

int main(int argc, char** argv) {
    // Standard output carries only the JSON; what the gateways print goes to standard error.
    std::ostream out(std::cout.rdbuf());
    std::cout.rdbuf(std::cerr.rdbuf());
    std::vector<std::string> args(argv + 1, argv + argc);
    int status;
    try {
        status = vexlo::cli::run(args, out);
    } catch (const vexlo::cli::UsageError& e) {
        std::cerr << "vexlo-cli: " << e.what() << "\n\n" << vexlo::cli::kUsage;
        status = 2;
    } catch (const std::exception& e) {
        std::cerr << "vexlo-cli: " << e.what() << std::endl;
        status = 1;
    }
    out.flush();
    std::cout.rdbuf(out.rdbuf());
    return status;
}
