# spdlog, fmt and xbyak (and GoogleTest, in tests/). Cross-built from a Unix host they come from the headers of
# Debian's packages: the cross compiler must never see /usr/include itself (it would pick up glibc headers), so each
# library is reached through a private folder that holds nothing but a symlink to it. Everywhere else (MSVC with
# vcpkg.json, a native build) they come from their installed CMake packages.
#
# The framework's build and every project that finds the installed package make this target the same way:
# quillfern_third_party(<target> <folder for the links> [IMPORTED]).
if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
    set(QUILLFERN_DEBIAN_THIRD_PARTY ON)
else()
    set(QUILLFERN_DEBIAN_THIRD_PARTY OFF)
endif()
set(QUILLFERN_THIRD_PARTY_ROOT "/usr/include" CACHE PATH "Where the spdlog, fmt and xbyak header folders live")

function(quillfern_third_party target folder)
    if(NOT QUILLFERN_DEBIAN_THIRD_PARTY)
        find_package(fmt CONFIG REQUIRED)
        find_package(spdlog CONFIG REQUIRED)
        find_package(xbyak CONFIG REQUIRED)
        add_library(${target} INTERFACE ${ARGN})
        target_link_libraries(${target} INTERFACE spdlog::spdlog fmt::fmt xbyak::xbyak)
        # The library itself must be built with it too (vcpkg: spdlog[wchar]).
        if(WIN32)
            target_compile_definitions(${target} INTERFACE SPDLOG_WCHAR_FILENAMES)
        endif()
        return()
    endif()

    file(MAKE_DIRECTORY ${folder})
    foreach(lib spdlog fmt xbyak)
        if(NOT EXISTS ${QUILLFERN_THIRD_PARTY_ROOT}/${lib})
            message(FATAL_ERROR "${lib} headers not found in ${QUILLFERN_THIRD_PARTY_ROOT} (on Debian: apt-get install "
                "libspdlog-dev libfmt-dev libxbyak-dev)")
        endif()
        if(NOT EXISTS ${folder}/${lib})
            file(CREATE_LINK ${QUILLFERN_THIRD_PARTY_ROOT}/${lib} ${folder}/${lib} SYMBOLIC)
        endif()
    endforeach()

    add_library(${target} INTERFACE ${ARGN})
    target_include_directories(${target} SYSTEM INTERFACE ${folder})
    # What every file that includes the framework's headers needs, so it is part of the target:
    # fmt is not header-only: the framework's core library carries its compiled part (src/third_party/fmt.cpp),
    #     so the formatting engine is in a plug-in once, not in every file that formats;
    # FMT_STATIC_THOUSANDS_SEPARATOR  fmt without std::locale ("L" formats would use ',' and '.'): reaching it
    #     at all links every facet of libstdc++'s locale, about half a megabyte;
    # SPDLOG_FMT_EXTERNAL  Debian's spdlog ships without its bundled fmt and cannot compile without it;
    # SPDLOG_NO_TLS  each line asks the system for its thread's id instead of keeping it in a thread_local:
    #     MinGW's first thread_local of a loaded DLL starts its thread library's per-thread keys, about 0.1 ms
    #     of every plug-in load under Wine, where the id costs nothing;
    # SPDLOG_WCHAR_FILENAMES  log paths go to spdlog as UTF-16, so that any user folder name works; spdlog's
    #     inline code in the framework and in its users must agree on it (on SPDLOG_NO_TLS too).
    target_compile_definitions(${target} INTERFACE "FMT_STATIC_THOUSANDS_SEPARATOR=','" SPDLOG_FMT_EXTERNAL
        SPDLOG_NO_TLS)
    if(WIN32)
        target_compile_definitions(${target} INTERFACE SPDLOG_WCHAR_FILENAMES)
    endif()
endfunction()
