# The PE deliverables ship stripped: no debug sections and no symbol table.
# Their debug information and symbols are kept in NAME.debug beside each file
# (installed into debug/, apart from the files that ship), and the stripped
# file names it in a .gnu_debuglink section together with the CRC-32 of its
# contents. gdb and the mingw-w64 addr2line follow that link when NAME.debug
# lies beside NAME (or in a .debug directory there), so a crash address of the
# shipped file still reads as a function and a source line.
#
# -g changes no generated code, only what goes into the debug sections, so the
# stripped files are the code the tests ran. objcopy stamps a PE file it writes
# with the time of day unless SOURCE_DATE_EPOCH says otherwise; 0 is what the
# linker writes (--no-insert-timestamp), so the files stay reproducible.
if(WIN32)
  option(QD_SPLIT_DEBUG_INFO
         "Strip the PE deliverables and keep their debug information in NAME.debug beside them" ON)
else()
  set(QD_SPLIT_DEBUG_INFO OFF)
endif()

if(QD_SPLIT_DEBUG_INFO)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "QD_SPLIT_DEBUG_INFO needs the toolchain's objcopy "
                        "(x86_64-w64-mingw32-objcopy, Debian's binutils-mingw-w64-x86-64).")
  endif()
  # The compiler runs in the target's binary directory, and source names are
  # already relative to the tree (compiler_flags.cmake): recorded as ".", the
  # compilation directory makes "api/release_export.cpp" read as just that.
  list(APPEND QD_DELIVERABLE_CXX_FLAGS -g "-fdebug-prefix-map=$<TARGET_PROPERTY:BINARY_DIR>=.")
endif()

# qd_split_debug_info(target): after each link, target's debug information goes
# to $<TARGET_FILE>.debug and the file itself is stripped and linked to it.
function(qd_split_debug_info target)
  if(NOT QD_SPLIT_DEBUG_INFO)
    return()
  endif()
  set(_file "$<TARGET_FILE:${target}>")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0
            "${CMAKE_OBJCOPY}" --only-keep-debug "${_file}" "${_file}.debug"
    COMMAND "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0
            "${CMAKE_OBJCOPY}" --strip-all "--add-gnu-debuglink=${_file}.debug" "${_file}"
    COMMENT "Keeping the debug information of ${target} in its .debug file and stripping it"
    VERBATIM)
  install(FILES "${_file}.debug" DESTINATION debug)
endfunction()
