# QD_PRODUCT_VERSION: the version the PE version resources carry, given at
# configure time (by default project()'s). A version resource holds four
# 16-bit numbers, so the option takes one to four numbers of 0 to 65535
# separated by dots, and the missing ones are 0: 1.2.3 is 1.2.3.0.
# QD_PRODUCT_VERSION_TEXT is the four-part form, QD_PRODUCT_VERSION_COMMAS
# the same with commas, as FILEVERSION takes it.
set(QD_PRODUCT_VERSION "${PROJECT_VERSION}" CACHE STRING
    "Product version of the PE files: 1 to 4 numbers of 0-65535 separated by dots")

if(NOT QD_PRODUCT_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR
    "QD_PRODUCT_VERSION is \"${QD_PRODUCT_VERSION}\": a version resource takes one to four "
    "numbers of 0 to 65535 separated by dots (1.2.3 is read as 1.2.3.0)")
endif()
string(REPLACE "." ";" _qd_version_parts "${QD_PRODUCT_VERSION}")
list(LENGTH _qd_version_parts _qd_version_count)
while(_qd_version_count LESS 4)
  list(APPEND _qd_version_parts 0)
  math(EXPR _qd_version_count "${_qd_version_count} + 1")
endwhile()
foreach(_qd_part IN LISTS _qd_version_parts)
  # Leading zeros are read as the number they write; a number past 16 bits
  # does not fit a version resource's field.
  string(LENGTH "${_qd_part}" _qd_part_digits)
  if(_qd_part_digits GREATER 5 OR _qd_part GREATER 65535)
    message(FATAL_ERROR
      "QD_PRODUCT_VERSION is \"${QD_PRODUCT_VERSION}\": ${_qd_part} does not fit a version "
      "resource's 16-bit numbers (0 to 65535)")
  endif()
endforeach()
set(_qd_numbers "")
foreach(_qd_part IN LISTS _qd_version_parts)
  math(EXPR _qd_number "${_qd_part}")
  list(APPEND _qd_numbers "${_qd_number}")
endforeach()
string(REPLACE ";" "." QD_PRODUCT_VERSION_TEXT "${_qd_numbers}")
string(REPLACE ";" "," QD_PRODUCT_VERSION_COMMAS "${_qd_numbers}")
message(STATUS "Product version: ${QD_PRODUCT_VERSION_TEXT}")
