// The windows' texts in the user's language (see messages.h).
#pragma once

#include <QString>

#include "messages.h"

inline QString Tx(const char *english) {
    return QString::fromUtf8(messages::Tr(english));
}
