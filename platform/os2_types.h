// Types, constants and return codes of the control-program services the
// program calls. Our own definitions, made for this layer.
#pragma once
#include <cstdint>

using ULONG = uint32_t;
using LONG = int32_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using BYTE = uint8_t;
using APIRET = ULONG;
using BOOL32 = ULONG;
using HEV = ULONG;
using HFILE = ULONG;
using TID = ULONG;
using PVOID = void*;
using PSZ = const char*;

inline constexpr APIRET NO_ERROR = 0;
inline constexpr APIRET ERROR_INVALID_FUNCTION = 1;
inline constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
inline constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
inline constexpr APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
// DosOpen folds EACCES, EPERM, EISDIR and EROFS into this one code; the errno kept per thread lets
// FailureReason still tell them apart.
inline constexpr APIRET ERROR_ACCESS_DENIED = 5;
inline constexpr APIRET ERROR_INVALID_HANDLE = 6;
inline constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr APIRET ERROR_NOT_READY = 21;
inline constexpr APIRET ERROR_WRITE_FAULT = 29;
inline constexpr APIRET ERROR_GEN_FAILURE = 31;
inline constexpr APIRET ERROR_SHARING_VIOLATION = 32;
// For a second camera open whose sharing mode agrees with the first; one that conflicts gets
// ERROR_SHARING_VIOLATION.
inline constexpr APIRET ERROR_DEVICE_IN_USE = 99;
inline constexpr APIRET ERROR_INVALID_PARAMETER = 87;
// Also what ErrnoToApiret gives for an errno it has no case for.
inline constexpr APIRET ERROR_OPEN_FAILED = 110;
inline constexpr APIRET ERROR_DISK_FULL = 112;
inline constexpr APIRET ERROR_TOO_MANY_POSTS = 298;
inline constexpr APIRET ERROR_ALREADY_POSTED = 299;
inline constexpr APIRET ERROR_ALREADY_RESET = 300;
inline constexpr APIRET ERROR_SEM_BUSY = 301;
inline constexpr APIRET ERROR_INVALID_THREADID = 309;
inline constexpr APIRET ERROR_TIMEOUT = 640;

// Event semaphores.
inline constexpr ULONG DC_SEM_SHARED = 0x01;
inline constexpr ULONG SEM_INDEFINITE_WAIT = 0xFFFFFFFFu;

// Threads.
inline constexpr ULONG CREATE_READY = 0;
inline constexpr ULONG STACK_COMMITTED = 2;
inline constexpr ULONG PRTYS_THREAD = 2;
inline constexpr ULONG PRTYC_NOCHANGE = 0;
inline constexpr ULONG PRTYC_IDLETIME = 1;
inline constexpr ULONG PRTYC_REGULAR = 2;
inline constexpr ULONG PRTYC_TIMECRITICAL = 3;
inline constexpr ULONG PRTYC_FOREGROUNDSERVER = 4;
inline constexpr ULONG EXIT_THREAD = 0;
inline constexpr ULONG EXIT_PROCESS = 1;
using PFNTHREAD = void (*)(ULONG);

// Files.
inline constexpr ULONG FILE_NORMAL = 0;
// The low four bits of the open flags choose the action for an existing name, the next four for a
// missing one. Flags 0x12 decode to 2 and 1: replace or create. Flags of 0 fail either way.
inline constexpr ULONG OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
inline constexpr ULONG OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
inline constexpr ULONG OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
inline constexpr ULONG OPEN_ACTION_FAIL_IF_NEW = 0x0000;
inline constexpr ULONG OPEN_ACTION_CREATE_IF_NEW = 0x0010;
// Access is a number in the mode's low three bits, not a set of flags; 3 and above are refused.
inline constexpr ULONG OPEN_ACCESS_READONLY = 0x0000;
inline constexpr ULONG OPEN_ACCESS_WRITEONLY = 0x0001;
inline constexpr ULONG OPEN_ACCESS_READWRITE = 0x0002;
// Sharing is a number too, under mask 0x70: 0x30 denies reading only, though it equals 0x10 |
// 0x20. Zero is refused, so a caller must name one.
inline constexpr ULONG OPEN_SHARE_DENYREADWRITE = 0x0010;
inline constexpr ULONG OPEN_SHARE_DENYWRITE = 0x0020;
inline constexpr ULONG OPEN_SHARE_DENYREAD = 0x0030;
// The one sharing mode for which LockFile takes a shared lock.
inline constexpr ULONG OPEN_SHARE_DENYNONE = 0x0040;
inline constexpr ULONG OPEN_FLAGS_NOINHERIT = 0x0080;
inline constexpr ULONG OPEN_FLAGS_SEQUENTIAL = 0x0100;
inline constexpr ULONG FILE_EXISTED = 1;
inline constexpr ULONG FILE_CREATED = 2;
// Reported for a replaced regular file; a replaced link counts as FILE_CREATED.
inline constexpr ULONG FILE_TRUNCATED = 3;
