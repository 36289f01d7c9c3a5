# qd_verify.dll: the exported interface over the shared core. The POSIX build
# keeps the Windows file name so one installation layout serves both builds.
add_library(qd_verify SHARED ${QD_DLL_ENTRY_SOURCE})
target_link_libraries(qd_verify PRIVATE qd_core)
target_compile_options(qd_verify PRIVATE ${QD_DELIVERABLE_CXX_FLAGS})
set_target_properties(qd_verify PROPERTIES PREFIX "" OUTPUT_NAME "qd_verify" SUFFIX ".dll")
qd_export_interface(qd_verify LIBRARY)
qd_version_resource(qd_verify qd_verify.dll "Quillarden verification library")
qd_split_debug_info(qd_verify)
install(TARGETS qd_verify RUNTIME DESTINATION bin LIBRARY DESTINATION bin)
