# Each subsystem folder is globbed, so adding a file touches no build script.
set(_src ${CMAKE_SOURCE_DIR}/src)

file(GLOB_RECURSE VEMLO_BASE_SOURCES CONFIGURE_DEPENDS
    ${_src}/common/*.cpp ${_src}/platform/*.cpp)

file(GLOB_RECURSE VEMLO_ENGINE_SOURCES CONFIGURE_DEPENDS
    ${_src}/formats/*.cpp ${_src}/tree/*.cpp ${_src}/device/*.cpp ${_src}/core/*.cpp ${_src}/filesystems/*.cpp
    ${_src}/signatures/*.cpp ${_src}/carving/*.cpp ${_src}/results/*.cpp)
list(FILTER VEMLO_ENGINE_SOURCES EXCLUDE REGEX "/src/results/ui/")

file(GLOB_RECURSE VEMLO_UI_SOURCES CONFIGURE_DEPENDS
    ${_src}/results/ui/*.cpp ${_src}/app/*.cpp
    ${_src}/results/ui/*.h ${_src}/app/*.h)
list(FILTER VEMLO_UI_SOURCES EXCLUDE REGEX "/src/app/main\\.cpp$")

function(vemlo_check_no_qt sources)
    foreach(f IN LISTS sources)
        get_filename_component(dir ${f} DIRECTORY)
        file(GLOB headers ${dir}/*.h)
        foreach(g ${f} ${headers})
            file(STRINGS ${g} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]Q[A-Za-z]")
            if(hits)
                message(FATAL_ERROR "${g} includes Qt, but the engine and base layer must not: ${hits}")
            endif()
        endforeach()
    endforeach()
endfunction()

function(vemlo_check_no_qt_link target)
    get_target_property(libs ${target} LINK_LIBRARIES)
    foreach(l IN LISTS libs)
        if(l MATCHES "Qt")
            message(FATAL_ERROR "${target} links ${l}, but it must not link Qt")
        endif()
    endforeach()
endfunction()

# The layers, lowest first; a folder may include its own layer and the layers below it, never
# one above or a peer beside it (filesystems/ and signatures/, carving/ and results/).
set(VEMLO_LAYERS
    "base:common,platform"
    "formats:formats"
    "tree:tree"
    "device:device"
    "filesystems:filesystems" "signatures:signatures"
    "core:core"
    "carving:carving" "results:results"
    "shell:results/ui,app")
set(VEMLO_LAYER_RANKS base=0 formats=1 tree=2 device=3 filesystems=4 signatures=4 core=5
    carving=6 results=6 shell=7)

# Sets out_group and out_rank to the layer of a path relative to src/ (empty when none).
function(vemlo_layer_of rel out_group out_rank)
    set(best "")
    set(bestlen 0)
    foreach(entry IN LISTS VEMLO_LAYERS)
        string(REPLACE ":" ";" parts "${entry}")
        list(GET parts 0 group)
        list(GET parts 1 folders)
        string(REPLACE "," ";" folders "${folders}")
        foreach(folder IN LISTS folders)
            string(LENGTH "${folder}" len)
            if((rel MATCHES "^${folder}/") AND (len GREATER bestlen))
                set(best ${group})
                set(bestlen ${len})
            endif()
        endforeach()
    endforeach()
    set(rank "")
    foreach(r IN LISTS VEMLO_LAYER_RANKS)
        if(r MATCHES "^${best}=([0-9]+)$")
            set(rank ${CMAKE_MATCH_1})
        endif()
    endforeach()
    set(${out_group} "${best}" PARENT_SCOPE)
    set(${out_rank} "${rank}" PARENT_SCOPE)
endfunction()

function(vemlo_check_layers)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${_src}/*.cpp ${_src}/*.h)
    foreach(f IN LISTS files)
        file(RELATIVE_PATH rel ${_src} ${f})
        vemlo_layer_of("${rel}" group rank)
        if(group STREQUAL "")
            message(FATAL_ERROR "src/${rel} lies in no layer: add its folder to VEMLO_LAYERS")
        endif()
        file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS lines)
            if(NOT line MATCHES "\"([^\"]+)\"")
                continue()
            endif()
            set(inc ${CMAKE_MATCH_1})
            if(NOT inc MATCHES "/")
                continue()
            endif()
            vemlo_layer_of("${inc}" igroup irank)
            if(igroup STREQUAL "" OR igroup STREQUAL group)
                continue()
            endif()
            if(NOT irank LESS rank)
                message(FATAL_ERROR
                    "src/${rel} (layer ${group}) includes ${inc} (layer ${igroup}): layers only look down")
            endif()
        endforeach()
    endforeach()
endfunction()
