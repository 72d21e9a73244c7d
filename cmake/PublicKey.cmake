# vx_add_public_key(TARGET KEY_FILE): compiles the DER RSAPublicKey in KEY_FILE into TARGET as
# the key the updater checks release signatures with (CheckSigFunc::builtInPublicKey). The key
# is checked here, at configure time, so that a wrong file stops the build instead of
# producing an updater that rejects every signature.
#
# The key is a unit of its own: updater_core carries the build's key (VX_UPDATE_PUBLIC_KEY),
# and a program that adds another key to its own sources carries that one instead, since a
# static library's member is linked only for what the program does not define itself. A
# release that moves its users to a new key is tested so, with the real program.
function(vx_add_public_key target key)
  if(NOT EXISTS "${key}")
    message(FATAL_ERROR "public key: no such file: ${key}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key}")

  file(READ "${key}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR len "${hexlen} / 2")
  # A DER RSAPublicKey with a 1024-bit modulus and a 3-byte exponent is exactly 140 bytes
  # and starts with SEQUENCE (0x30), long length (0x81 0x89), INTEGER (0x02).
  if(NOT len EQUAL 140 OR NOT hex MATCHES "^30818902")
    message(FATAL_ERROR "the public key must be a DER RSAPublicKey of 140 bytes "
                        "(1024-bit modulus): ${key} has ${len} bytes")
  endif()

  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 12 row)
  string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_publickey.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT
"// Generated from ${key} by cmake/PublicKey.cmake; do not edit.
#include \"checksigfunc.h\"

namespace {

// DER RSAPublicKey that release signatures are checked against.
const unsigned char kUpdatePublicKey[${len}] = {
    ${bytes}
};

} // namespace

QByteArray CheckSigFunc::builtInPublicKey()
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(kUpdatePublicKey),
                                   sizeof(kUpdatePublicKey));
}
" @ONLY)
  target_sources(${target} PRIVATE "${source}")
endfunction()
