#include "storage_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "messages.h"

namespace {

// "~/x" as the shell would have it: the settings file is edited by hand.
std::string Expanded(const std::string &path) {
    if (path.rfind("~/", 0) == 0)
        if (const char *home = std::getenv("HOME"))
            return std::string(home) + path.substr(1);
    return path;
}

} // namespace

bool EnterStorageDirectory(const std::string &directory, std::string &why) {
    if (directory.empty())
        return true;
    const std::string path = Expanded(directory);
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (chdir(path.c_str()) != 0) {
        why = messages::Format(_("cannot work in %s: %s"), path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}
