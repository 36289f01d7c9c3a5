# Warnings are errors on both toolchains; builds are reproducible (no build
# paths, no link timestamps); deliverables carry no RTTI and no exceptions.

add_compile_options(-Wall -Wextra -Werror)
add_compile_options(
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=" "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")
# Only the exported interface is visible outside a module.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Flags of the deliverables' own sources (tests use exceptions through GoogleTest).
set(QD_DELIVERABLE_CXX_FLAGS -fno-exceptions -fno-rtti)
if(WIN32)
  # Stack cookies in every function with an array or an address-taken local
  # in its frame. A compile option only: given to the link, the driver would
  # add GCC's libssp, whose guard set-up imports three more ADVAPI32 functions;
  # platform/win/stack_protector.cpp defines the guard and the failure path.
  list(APPEND QD_DELIVERABLE_CXX_FLAGS -fstack-protector-strong)
endif()

if(WIN32)
  # Each PE file imports only system DLLs: the GCC runtime, libstdc++ and
  # winpthread go in statically.
  add_link_options(-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)
  add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
else()
  add_link_options(-Wl,--build-id=none)
endif()

if(QD_SANITIZE)
  add_compile_options(-fsanitize=${QD_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QD_SANITIZE})
endif()
