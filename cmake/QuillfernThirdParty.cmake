# spdlog, fmt and xbyak come from Debian's packages. The cross compiler must never see /usr/include
# itself (it would pick up glibc headers), so each library is reached through a private folder that
# holds nothing but a symlink to it.
set(QUILLFERN_THIRD_PARTY_ROOT "/usr/include" CACHE PATH "Where the spdlog, fmt and xbyak header folders live")
set(_tp_dir ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${_tp_dir})
foreach(_lib spdlog fmt xbyak)
    if(NOT EXISTS ${QUILLFERN_THIRD_PARTY_ROOT}/${_lib})
        message(FATAL_ERROR "${_lib} headers not found in ${QUILLFERN_THIRD_PARTY_ROOT} (run scripts/setup.sh)")
    endif()
    if(NOT EXISTS ${_tp_dir}/${_lib})
        file(CREATE_LINK ${QUILLFERN_THIRD_PARTY_ROOT}/${_lib} ${_tp_dir}/${_lib} SYMBOLIC)
    endif()
endforeach()

add_library(quillfern_third_party INTERFACE)
add_library(quillfern::third_party ALIAS quillfern_third_party)
target_include_directories(quillfern_third_party SYSTEM INTERFACE ${_tp_dir})
# Debian's spdlog is configured for an external fmt; we use both header-only.
target_compile_definitions(quillfern_third_party INTERFACE FMT_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
if(WIN32)
    # Log paths are passed to spdlog as UTF-16 so that any user folder name works.
    target_compile_definitions(quillfern_third_party INTERFACE SPDLOG_WCHAR_FILENAMES)
endif()
