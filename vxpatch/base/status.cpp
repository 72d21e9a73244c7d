/*
 * Turns the engine's status numbers into their own names and into descriptions for the people who
 * run the tools. Each function switches over the same sixteen Status values and returns string
 * literals, so callers may keep the pointer and need not free it. Any other number falls to a
 * fallback string, including 0 and the numbers between the defined values, such as 9 to 11.
 */
#include "vxpatch/base/status.h"

namespace vxpatch {

// The parameter is a plain uint32_t so that a number read from elsewhere can be passed as it is; a
// value outside the enum simply matches no case.
const char* StatusName(uint32_t status) {
  switch (status) {
    case StatusOk: return "StatusOk";
    case StatusGeneralError: return "StatusGeneralError";
    case StatusReadOpenError: return "StatusReadOpenError";
    case StatusReadWriteError: return "StatusReadWriteError";
    case StatusBadMagic: return "StatusBadMagic";
    case StatusBadVersion: return "StatusBadVersion";
    case StatusBadHeader: return "StatusBadHeader";
    case StatusBadCrc: return "StatusBadCrc";
    case StatusBadBase: return "StatusBadBase";
    case StatusStreamError: return "StatusStreamError";
    case StatusStreamNotConsumed: return "StatusStreamNotConsumed";
    case StatusDeserializationFailed: return "StatusDeserializationFailed";
    case StatusInputNotRecognized: return "StatusInputNotRecognized";
    case StatusDisassemblyFailed: return "StatusDisassemblyFailed";
    case StatusAssemblyFailed: return "StatusAssemblyFailed";
    case StatusTrimFailed: return "StatusTrimFailed";
  }
  // For example, 22 or 0 gives "StatusUnknown".
  return "StatusUnknown";
}

// A new Status value needs a case in this switch and in StatusName, or one of them reports it as
// unknown.
const char* StatusDescription(uint32_t status) {
  switch (status) {
    case StatusOk: return "no error";
    case StatusGeneralError: return "a step of the engine failed: the data does not fit together, or memory ran out";
    case StatusReadOpenError: return "the patch cannot be read";
    case StatusReadWriteError: return "the old file cannot be read or the new file cannot be written";
    case StatusBadMagic: return "the file is not a patch";
    case StatusBadVersion: return "the patch is of a format version this engine does not know";
    case StatusBadHeader: return "the patch's header or list of executables is cut off or damaged";
    case StatusBadCrc: return "a checksum does not match";
    case StatusBadBase: return "the patch names bytes outside the old file";
    case StatusStreamError: return "the patch's data cannot be unpacked, or memory ran out";
    case StatusStreamNotConsumed: return "the patch's data has bytes left over";
    case StatusDeserializationFailed: return "an encoded program in the patch is damaged";
    case StatusInputNotRecognized: return "an executable the patch names is not recognised";
    case StatusDisassemblyFailed: return "an executable cannot be disassembled";
    case StatusAssemblyFailed: return "an encoded program cannot be assembled";
    case StatusTrimFailed: return "the labels of an executable cannot be trimmed";
  }
  // Any number without a case, such as 13, ends here.
  return "an unknown failure";
}

}  // namespace vxpatch
