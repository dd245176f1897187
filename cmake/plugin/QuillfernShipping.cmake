# How the code that ships inside a plug-in DLL is compiled and linked, all in one place. The framework's libraries
# go through quillfern_shipped_code() in the framework's build, every plug-in through quillfern_add_plugin(), which
# calls it; quillfern_hot_code() names the few sources whose speed matters (in Quillfern: the address-library
# decoder and the console lookup).
#
# - No path of the build machine in the binary: the project's source and build folders and the header folders are
#   mapped away in all the compiler records (__FILE__, source locations, debug information), so a fatal box shows
#   "SFSE/API.cpp(51): ..." trimmed from the recorded "src/SFSE/API.cpp", and an assertion in fmt names
#   "fmt/core.h". ccache with a base folder hands the compiler paths relative to the build folder instead; those
#   are mapped the same way.
# - Small: each function sits in a section of its own, under clang each datum too, so that the linker drops
#   what nothing reaches. lld does so; GNU ld (2.40) keeps every function's unwind entries and with them every
#   function they point at, so there a function is in the DLL when its object file is. GCC gets no
#   -fdata-sections: for Windows it puts each zero-initialised variable into a data section of its own, which
#   takes its whole size in the file (a 32 KiB table made at run time took 32 KiB of Quillfern.dll), where
#   without the flag the variable takes no file space; the flag let GNU ld drop under 1 KB of other data.
#   In optimised builds cold code (all but the hot sources) is compiled for size; GCC's IPA-SRA gives every
#   object its own private copy of the inline functions it rewrites, which no linker folds, so it is off there.
#   Hot sources stay at -O3.
# These are GCC's and clang's flags; under MSVC the functions do nothing (its Release link already drops
# unreferenced code). The static runtime comes with Quillfern::framework itself.

# -ffile-prefix-map options: the toolchain's and the third-party header folders (as given and with links
# resolved, the way GCC records system headers), the installed framework's headers, then the calling project's
# folders. When several maps match, the last one given wins, so the build folder (usually inside the source
# folder) comes last.
function(_quillfern_path_maps out)
    set(folders ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES} ${QUILLFERN_THIRD_PARTY_ROOT})
    if(TARGET Quillfern::core)
        get_target_property(imported Quillfern::core IMPORTED)
        if(imported)
            get_target_property(headers Quillfern::core INTERFACE_INCLUDE_DIRECTORIES)
            list(APPEND folders ${headers})
        endif()
    endif()
    set(maps)
    list(FILTER folders EXCLUDE REGEX "\\$<")
    foreach(folder IN LISTS folders)
        file(REAL_PATH ${folder} real)
        list(APPEND maps -ffile-prefix-map=${folder}/= -ffile-prefix-map=${real}/=)
    endforeach()
    list(APPEND maps -ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
    file(RELATIVE_PATH source_from_build ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    string(REGEX REPLACE "/$" "" source_from_build "${source_from_build}")
    if(source_from_build MATCHES "^\\.\\.")
        list(APPEND maps -ffile-prefix-map=${source_from_build}/=)
    endif()
    list(REMOVE_DUPLICATES maps)
    set(${out} ${maps} PARENT_SCOPE)
endfunction()

# quillfern_shipped_code(<target>...): the compile flags for the targets' own sources; DLLs and programs also get
# the link flags (unused sections dropped, a link map <target>.map beside the binary for scripts/dll-size.sh).
function(quillfern_shipped_code)
    if(MSVC)
        return()
    endif()
    set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
    _quillfern_path_maps(path_maps)
    foreach(target IN LISTS ARGN)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            message(FATAL_ERROR "quillfern_shipped_code: ${target} compiles nothing of its own")
        endif()
        target_compile_options(${target} PRIVATE ${path_maps} -ffunction-sections $<${optimised}:-Os>)
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${target} PRIVATE $<${optimised}:-fno-ipa-sra>)
        else()
            target_compile_options(${target} PRIVATE -fdata-sections)
        endif()
        if(type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
            get_target_property(binary_dir ${target} BINARY_DIR)
            target_link_options(${target} PRIVATE -Wl,--gc-sections -Wl,-Map=${binary_dir}/${target}.map)
        endif()
    endforeach()
endfunction()

# quillfern_hot_code(<target> <source>...): these sources of <target> stay at -O3 in optimised builds.
function(quillfern_hot_code target)
    if(MSVC)
        return()
    endif()
    set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
    foreach(source IN LISTS ARGN)
        get_filename_component(source ${source} ABSOLUTE)
        set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
            $<${optimised}:-O3>)
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
                $<${optimised}:-fipa-sra>)
        endif()
    endforeach()
endfunction()
