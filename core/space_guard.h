// The free-space guard: below [storage] min_free_mb on the working
// directory's file system no new recording starts, and a running one is
// saved while there is still room for its header and the database.
// Nothing is ever deleted to make room.
#pragma once

#include <cstdint>

#include "devices.h"

class SpaceGuard {
  public:
    // 0 MB switches the guard off.
    explicit SpaceGuard(uint64_t minFreeMb) : minFree_(minFreeMb * 1024 * 1024) {}

    // What changed at this check.
    enum class Change { None, Low, Back };
    // Asks the disk what is free (statvfs: no disk access, a few
    // microseconds). Low goes back only once 10 % more than the minimum is
    // free again, so a recording's start does not flip it at once.
    Change Check(Disk &disk);

    bool Low() const { return low_; }
    uint64_t FreeBytes() const { return free_; }
    uint64_t MinFreeBytes() const { return minFree_; }

  private:
    uint64_t minFree_;
    uint64_t free_ = 0;
    bool low_ = false;
};
