// Error texts of the recorder, by the codes declared in recorder.h.
#ifndef SCHALLWARTE_SOUND_ERRORS_H
#define SCHALLWARTE_SOUND_ERRORS_H

#include <cstdint>

namespace sound {

const char *errorText(uint32_t code);

} // namespace sound

#endif
