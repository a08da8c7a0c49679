#include "app/LaunchArguments.h"

#include <string_view>

bool isAutoRecoveryLaunch(int argc, const char* const* argv) {
    return argc >= 3 && argv && argv[2] && std::string_view(argv[2]) == "auto";
}
