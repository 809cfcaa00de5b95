#include "space_guard.h"

#include <sys/statvfs.h>

SpaceGuard::Change SpaceGuard::Check(const std::string &directory) {
    if (minFree_ == 0)
        return Change::None;
    struct statvfs fs;
    if (statvfs(directory.c_str(), &fs) != 0)
        return Change::None; // nothing to go by: keep what we knew
    // f_bavail: what an ordinary user may still write.
    free_ = uint64_t(fs.f_bavail) * fs.f_frsize;
    if (!low_ && free_ < minFree_) {
        low_ = true;
        return Change::Low;
    }
    if (low_ && free_ >= minFree_ + minFree_ / 10) {
        low_ = false;
        return Change::Back;
    }
    return Change::None;
}
