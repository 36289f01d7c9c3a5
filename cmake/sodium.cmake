# libsodium for Ed25519: Debian's libsodium-dev for POSIX, and for Windows the
# static mingw-w64 build that scripts/setup makes from Debian's source package.
add_library(qd_sodium INTERFACE)
if(WIN32)
  set(QD_SODIUM_MINGW_PREFIX "${CMAKE_SOURCE_DIR}/build/deps/libsodium-mingw64" CACHE PATH
      "Prefix of the static mingw-w64 libsodium (made by scripts/setup)")
  if(NOT EXISTS "${QD_SODIUM_MINGW_PREFIX}/lib/libsodium.a")
    message(FATAL_ERROR
      "No mingw-w64 libsodium in ${QD_SODIUM_MINGW_PREFIX}: run scripts/setup first. It "
      "installs the missing Debian packages and builds the static libsodium there from "
      "Debian's source package (or set QD_SODIUM_MINGW_PREFIX to such a build).")
  endif()
  # Its objects go into the PE files with their stack cookies (scripts/setup);
  # a library built before that calls no __stack_chk_fail.
  file(STRINGS "${QD_SODIUM_MINGW_PREFIX}/lib/libsodium.a" _qd_sodium_cookies
       REGEX "^__stack_chk_fail$" LIMIT_COUNT 1)
  if(NOT _qd_sodium_cookies)
    message(FATAL_ERROR
      "The mingw-w64 libsodium in ${QD_SODIUM_MINGW_PREFIX} has no stack cookies: run "
      "scripts/setup again. It builds the library again, with -fstack-protector-strong.")
  endif()
  target_include_directories(qd_sodium SYSTEM INTERFACE "${QD_SODIUM_MINGW_PREFIX}/include")
  # The headers' directory is named in the debug information; where the prefix
  # lies outside the tree (another tree's build), it must not name that path.
  target_compile_options(qd_sodium INTERFACE
    "-ffile-prefix-map=${QD_SODIUM_MINGW_PREFIX}/=libsodium-mingw64/")
  target_link_libraries(qd_sodium INTERFACE "${QD_SODIUM_MINGW_PREFIX}/lib/libsodium.a")
  target_compile_definitions(qd_sodium INTERFACE SODIUM_STATIC=1)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM IMPORTED_TARGET libsodium)
  if(NOT SODIUM_FOUND)
    message(FATAL_ERROR
      "pkg-config finds no libsodium: run scripts/setup first. It installs the missing "
      "Debian packages (libsodium-dev among them).")
  endif()
  target_link_libraries(qd_sodium INTERFACE PkgConfig::SODIUM)
endif()
