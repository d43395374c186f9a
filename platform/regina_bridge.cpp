#include "platform/regina_bridge.h"

#define INCL_REXXSAA
#include <rexxsaa.h>

namespace platform::regina {

long RunScript(long argc, const unsigned long* argLengths, char** argPointers,
               const char* programName, const char* envName, long callType, short* returnCode,
               unsigned long* resultLength, char** resultPointer) {
    RXSTRING args[8];
    if (argc < 0 || argc > 8) return -1;
    for (long i = 0; i < argc; ++i) {
        args[i].strlength = argLengths[i];
        args[i].strptr = argPointers[i];
    }
    RXSTRING result;
    result.strlength = *resultLength;
    result.strptr = *resultPointer;
    SHORT rc = 0;
    long r = RexxStart(argc, args, programName, nullptr, envName, callType, nullptr, &rc, &result);
    *returnCode = rc;
    *resultLength = result.strlength;
    *resultPointer = result.strptr;
    return r;
}

unsigned long FreeResult(void* p) { return RexxFreeMemory(p); }

}  // namespace platform::regina
