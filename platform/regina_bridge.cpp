// The only file that sees Regina's header, whose basic types differ from
// this layer's; the rest of the layer calls through these two functions.
#define INCL_REXXSAA
#include <rexxsaa.h>

extern "C" long glimpy_regina_start(long argc, const unsigned long* argLengths, char** argPointers,
                                    const char* programName, const char* envName, long callType,
                                    short* returnCode, unsigned long* resultLength,
                                    char** resultPointer) {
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

extern "C" unsigned long glimpy_regina_free(void* p) { return RexxFreeMemory(p); }
