# Each subsystem folder is globbed, so adding a file touches no build script.
set(_src ${CMAKE_SOURCE_DIR}/src)

file(GLOB_RECURSE VEMLO_BASE_SOURCES CONFIGURE_DEPENDS
    ${_src}/common/*.cpp ${_src}/platform/*.cpp)

file(GLOB_RECURSE VEMLO_ENGINE_SOURCES CONFIGURE_DEPENDS
    ${_src}/device/*.cpp ${_src}/core/*.cpp ${_src}/filesystems/*.cpp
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
