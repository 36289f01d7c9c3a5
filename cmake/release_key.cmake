# The trust anchor: QD_RELEASE_PUBLIC_KEY, 64 hexadecimal digits (an Ed25519
# public key in RFC 8032 encoding), compiled into both deliverables through a
# generated source file, in the key record that verify/release_public_key.h
# describes.

# The public half of the test key, whose private half is in tests/support.
set(QD_TEST_RELEASE_PUBLIC_KEY
    "751ee93aa4d3c8470e6eb1ed7f78366ad2ada7071fa445db1e1909fc54dd7932")

set(QD_RELEASE_PUBLIC_KEY "" CACHE STRING
    "Ed25519 release public key: 64 hexadecimal digits (RFC 8032 encoding)")
option(QD_RELEASE_BUILD "A build to ship: requires an explicit release key and refuses the test key" OFF)

set(_qd_key "${QD_RELEASE_PUBLIC_KEY}")
if(_qd_key STREQUAL "")
  if(QD_RELEASE_BUILD)
    message(FATAL_ERROR
      "QD_RELEASE_BUILD is ON but QD_RELEASE_PUBLIC_KEY is not set. A release "
      "build needs the vendor's release public key: -DQD_RELEASE_PUBLIC_KEY=<64 hex digits>.")
  endif()
  set(_qd_key "${QD_TEST_RELEASE_PUBLIC_KEY}")
  message(STATUS "Release public key: the TEST KEY (its private half is in the "
                 "repository; never ship this build). Set QD_RELEASE_PUBLIC_KEY for a real key.")
else()
  string(LENGTH "${_qd_key}" _qd_key_length)
  if(NOT _qd_key_length EQUAL 64 OR NOT _qd_key MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR
      "QD_RELEASE_PUBLIC_KEY must be exactly 64 hexadecimal digits (0-9, a-f or A-F), "
      "the 32-byte Ed25519 public key in RFC 8032 encoding; got \"${_qd_key}\" "
      "(${_qd_key_length} characters).")
  endif()
  string(TOLOWER "${_qd_key}" _qd_key)
  if(QD_RELEASE_BUILD AND _qd_key STREQUAL QD_TEST_RELEASE_PUBLIC_KEY)
    message(FATAL_ERROR
      "QD_RELEASE_BUILD is ON and QD_RELEASE_PUBLIC_KEY is the test key. Its "
      "private half is in the repository, so a shipped build would accept any "
      "forged manifest. Build with the vendor's release public key.")
  endif()
  if(_qd_key STREQUAL QD_TEST_RELEASE_PUBLIC_KEY)
    message(STATUS "Release public key: the TEST KEY, given explicitly (never ship this build).")
  else()
    message(STATUS "Release public key: ${_qd_key}")
  endif()
endif()

# The record's flags: whether this build trusts the test key.
if(_qd_key STREQUAL QD_TEST_RELEASE_PUBLIC_KEY)
  set(QD_RELEASE_KEY_IS_TEST_KEY 1)
  set(QD_RELEASE_KEY_FLAGS "RELEASE_KEY_FLAG_TEST_KEY")
else()
  set(QD_RELEASE_KEY_IS_TEST_KEY 0)
  set(QD_RELEASE_KEY_FLAGS "0")
endif()

# "0x75, 0x1e, ..." for the generated source.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " QD_RELEASE_PUBLIC_KEY_BYTES "${_qd_key}")
set(QD_RELEASE_PUBLIC_KEY_HEX "${_qd_key}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/release_public_key.cpp.in"
               "${CMAKE_BINARY_DIR}/generated/release_public_key.cpp" @ONLY)
