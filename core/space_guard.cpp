#include "space_guard.h"

SpaceGuard::Change SpaceGuard::Check(Disk &disk) {
    if (minFree_ == 0)
        return Change::None;
    const auto free = disk.FreeBytes();
    if (!free)
        return Change::None; // nothing to go by: keep what we knew
    free_ = *free;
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
