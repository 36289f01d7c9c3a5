# The sources both deliverables share: the platform layer, the verification
# and the interface. Compiled once as objects for the deliverables; the tests'
# library takes the same objects, and only the POSIX layer, whose fault points
# QD_FAULT_INJECTION turns on, is compiled a second time for it, together
# with the test-only fault switch.
set(QD_CORE_SOURCES ${QD_PLATFORM_SOURCES} ${QD_VERIFY_SOURCES} ${QD_API_SOURCES})

# The stack cookies' guard and failure path (compiler_flags.cmake), a library
# of its own that every link takes after libsodium, whose objects need it as
# the deliverables' own do, whichever of them a link takes.
if(WIN32)
  add_library(qd_stack_protector STATIC "${QD_STACK_PROTECTOR_SOURCE}")
  target_include_directories(qd_stack_protector PRIVATE "${CMAKE_SOURCE_DIR}")
  target_compile_options(qd_stack_protector PRIVATE ${QD_DELIVERABLE_CXX_FLAGS})
endif()

function(qd_core_settings target)
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC qd_sodium)
  if(WIN32)
    target_link_libraries(${target} PUBLIC qd_stack_protector)
  endif()
  if(NOT WIN32)
    find_package(OpenSSL REQUIRED COMPONENTS Crypto)
    find_package(Threads REQUIRED)
    target_link_libraries(${target} PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS})
  endif()
endfunction()

add_library(qd_core OBJECT ${QD_CORE_SOURCES})
qd_core_settings(qd_core)
target_compile_options(qd_core PRIVATE ${QD_DELIVERABLE_CXX_FLAGS})

if(QD_BUILD_TESTS OR QD_FUZZ)
  if(WIN32)
    # No fault switch on Windows: the tests' library is the deliverables' objects.
    add_library(qd_core_testable STATIC $<TARGET_OBJECTS:qd_core>)
    set_target_properties(qd_core_testable PROPERTIES LINKER_LANGUAGE CXX)
  else()
    # Only the layer's own sources and its private header
    # (platform/posix/internal.h) read QD_FAULT_INJECTION, so every other
    # object is the same with it or without it. Checked here, where the
    # objects are shared: a new reader elsewhere stops the configure instead
    # of leaving the tests a build without its fault points.
    set(_layer ${QD_PLATFORM_SOURCES})
    list(FILTER _layer INCLUDE REGEX "/platform/posix/")
    file(GLOB_RECURSE _readers LIST_DIRECTORIES false RELATIVE "${CMAKE_SOURCE_DIR}"
         "${CMAKE_SOURCE_DIR}/platform/*" "${CMAKE_SOURCE_DIR}/verify/*" "${CMAKE_SOURCE_DIR}/api/*")
    list(FILTER _readers EXCLUDE REGEX "^platform/posix/([^/]+\\.cpp|internal\\.h)$")
    foreach(_file IN LISTS _readers)
      file(STRINGS "${CMAKE_SOURCE_DIR}/${_file}" _lines REGEX "^[ \t]*#.*QD_FAULT_INJECTION")
      if(_lines)
        message(FATAL_ERROR "${_file} reads QD_FAULT_INJECTION: only the POSIX layer's "
                            "sources and platform/posix/internal.h may, as "
                            "cmake/core_library.cmake compiles the rest of the core once for "
                            "the deliverables and the tests alike.")
      endif()
    endforeach()
    add_library(qd_core_testable STATIC
      "$<FILTER:$<TARGET_OBJECTS:qd_core>,EXCLUDE,/qd_core\\.dir/platform/posix/>"
      ${_layer} "${QD_FAULT_SWITCH_SOURCE}")
    target_compile_definitions(qd_core_testable PUBLIC QD_FAULT_INJECTION=1)
  endif()
  qd_core_settings(qd_core_testable)
  target_compile_options(qd_core_testable PRIVATE ${QD_DELIVERABLE_CXX_FLAGS})
endif()
