# The exported names of both deliverables, in alphabetical order: their
# ordinals are their places in this list. The module-definition file (PE) and
# the symbol lists (ELF) are made from it, so the tables cannot drift apart.
set(QD_EXPORTED_FUNCTIONS
  qd_get_public_key
  qd_security_abi
  qd_verify_release
  qd_verify_signature
  verify_execution_permit
  verify_order_ticket)

set(_def "EXPORTS\n")
set(_version "{\n  global:\n")
set(_dynamic "{\n")
set(_ordinal 1)
foreach(_name IN LISTS QD_EXPORTED_FUNCTIONS)
  string(APPEND _def "  ${_name} @${_ordinal}\n")
  string(APPEND _version "    ${_name};\n")
  string(APPEND _dynamic "  ${_name};\n")
  math(EXPR _ordinal "${_ordinal} + 1")
endforeach()
string(APPEND _version "  local:\n    *;\n};\n")
string(APPEND _dynamic "};\n")

set(QD_EXPORTS_DEF "${CMAKE_BINARY_DIR}/generated/qd_exports.def")
set(QD_EXPORTS_VERSION_SCRIPT "${CMAKE_BINARY_DIR}/generated/qd_exports.map")
set(QD_EXPORTS_DYNAMIC_LIST "${CMAKE_BINARY_DIR}/generated/qd_exports.dynamic")
file(CONFIGURE OUTPUT "${QD_EXPORTS_DEF}" CONTENT "${_def}")
file(CONFIGURE OUTPUT "${QD_EXPORTS_VERSION_SCRIPT}" CONTENT "${_version}")
file(CONFIGURE OUTPUT "${QD_EXPORTS_DYNAMIC_LIST}" CONTENT "${_dynamic}")

# qd_export_interface(target LIBRARY|PROGRAM): exactly the names above.
function(qd_export_interface target kind)
  if(WIN32)
    # GNU ld takes the module-definition file as an input, for programs too.
    target_link_options(${target} PRIVATE "${QD_EXPORTS_DEF}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${QD_EXPORTS_DEF}")
  elseif(kind STREQUAL "LIBRARY")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${QD_EXPORTS_VERSION_SCRIPT}")
  else()
    target_link_options(${target} PRIVATE "-Wl,--dynamic-list=${QD_EXPORTS_DYNAMIC_LIST}")
  endif()
endfunction()

# qd_version_resource(target FILE_NAME DESCRIPTION): the PE version resource.
function(qd_version_resource target file_name description)
  if(WIN32)
    set(QD_FILE_NAME "${file_name}")
    set(QD_FILE_DESCRIPTION "${description}")
    set(_rc "${CMAKE_BINARY_DIR}/generated/${target}_version.rc")
    configure_file("${CMAKE_SOURCE_DIR}/cmake/version.rc.in" "${_rc}" @ONLY)
    target_sources(${target} PRIVATE "${_rc}")
  endif()
endfunction()
