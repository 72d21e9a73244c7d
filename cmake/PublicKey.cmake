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
  # A DER RSAPublicKey is SEQUENCE (0x30) { INTEGER modulus (0x02), INTEGER exponent }. The
  # updater verifies signatures of keys from 1024 bits (140 bytes: 0x30 0x81 0x89 0x02 0x81 0x81
  # 0x00 ...) up to 4096; a key from 2048 bits on has two-byte lengths (0x30 0x82 LL LL 0x02 0x82
  # MM MM 0x00 ...).
  set(bits 0)
  if(len EQUAL 140 AND hex MATCHES "^30818902818100")
    set(bits 1024)
  elseif(hex MATCHES "^3082(....)0282(....)00")
    math(EXPR total "0x${CMAKE_MATCH_1} + 4")
    math(EXPR modulus "(0x${CMAKE_MATCH_2} - 1) * 8")
    if(total EQUAL len AND modulus GREATER_EQUAL 2048 AND modulus LESS_EQUAL 4096)
      set(bits ${modulus})
    endif()
  endif()
  if(bits EQUAL 0)
    message(FATAL_ERROR "the public key must be a DER RSAPublicKey with a modulus of 1024 bits or "
                        "of 2048 to 4096 bits (vxrelease keygen makes one): ${key} is not")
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
