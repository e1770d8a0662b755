// The text Reglist reader, and the writer's round trip: whatever the reader accepts is written
// so that reading it back gives the same registers, and a refused file leaves the model untouched.
#include "ReglistRoundTrip.h"

#include "ReglistText.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ReglistRoundTrip::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return ReglistRoundTrip::roundTrip(data, size, readReglistTxt, writeReglistTxt,
                                       QStringLiteral(".txt"), false);
}
