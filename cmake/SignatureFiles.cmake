# The shipped signature files are built from the readable tables of resources/signatures by
# a small tool of the project, into the bundle's Resources.
add_executable(vemlo-sigtables ${CMAKE_SOURCE_DIR}/tools/sigtables/main.cpp)
target_link_libraries(vemlo-sigtables PRIVATE vemlo_engine)

set(_vemlo_sig_tables ${CMAKE_SOURCE_DIR}/resources/signatures)
set(VEMLO_SIGNATURE_FILES)
# name: the file's name without ".dat"; then the tables that make it, in order.
function(vemlo_signature_file name)
    set(outs "${VEMLO_RESOURCES_DIR}/${name}.dat" "${VEMLO_RESOURCES_DIR}/${name}_backup.dat")
    set(tables)
    foreach(t IN LISTS ARGN)
        list(APPEND tables "${_vemlo_sig_tables}/${t}")
    endforeach()
    add_custom_command(OUTPUT ${outs}
        COMMAND vemlo-sigtables --out "${VEMLO_RESOURCES_DIR}/${name}.dat"
                                --out "${VEMLO_RESOURCES_DIR}/${name}_backup.dat" ${tables}
        DEPENDS vemlo-sigtables ${tables}
        COMMENT "Building signature file ${name}"
        VERBATIM)
    set(VEMLO_SIGNATURE_FILES ${VEMLO_SIGNATURE_FILES} ${outs} PARENT_SCOPE)
endfunction()

vemlo_signature_file(Sig_FR media-validators.txt documents.txt)
vemlo_signature_file(Sig_PR media-checkers.txt)
vemlo_signature_file(Sig_AL media-checkers.txt documents.txt)

add_custom_target(signature_files ALL DEPENDS ${VEMLO_SIGNATURE_FILES})
add_dependencies(vemlo-recovery signature_files)
if(TARGET vemlo-scan-image)
    add_dependencies(vemlo-scan-image signature_files)
endif()
if(TARGET test_signatures)
    add_dependencies(test_signatures signature_files)
endif()
if(TARGET signature_screen_bench)
    target_compile_definitions(signature_screen_bench PRIVATE VEMLO_SIGNATURE_TABLES="${_vemlo_sig_tables}")
endif()
