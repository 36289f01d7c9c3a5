# The sources both deliverables share: the platform layer, the verification
# and the interface. Compiled once as objects for the deliverables, and once
# more, with the test-only fault switch, as a library for the tests.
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
  set(_testable ${QD_CORE_SOURCES})
  if(NOT WIN32)
    list(APPEND _testable "${QD_FAULT_SWITCH_SOURCE}")
  endif()
  add_library(qd_core_testable STATIC ${_testable})
  qd_core_settings(qd_core_testable)
  target_compile_options(qd_core_testable PRIVATE ${QD_DELIVERABLE_CXX_FLAGS})
  if(NOT WIN32)
    target_compile_definitions(qd_core_testable PUBLIC QD_FAULT_INJECTION=1)
  endif()
endif()
