// The JSON Reglist reader, and the writer's round trip: whatever the reader accepts is written
// so that reading it back gives the same registers, DOC and DEFAULT included.
#include "ReglistRoundTrip.h"

#include "ReglistJson.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ReglistRoundTrip::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return ReglistRoundTrip::roundTrip(data, size, readReglistJson, writeReglistJson,
                                       QStringLiteral(".json"), true);
}
