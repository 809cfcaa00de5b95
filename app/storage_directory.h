// [storage] directory: where the recordings and the record are kept, for the
// window and the headless mode alike.
#pragma once

#include <string>

// Makes directory ("~/" is the home directory; empty: stay where we are)
// and works in it from now on. False, with why, when it cannot.
bool EnterStorageDirectory(const std::string &directory, std::string &why);
