# quillfern_add_plugin(<target> NAME <text> [AUTHOR <text>] VERSION <a.b.c.d> [SOURCES <file>...]
#                      [PACKAGE_FILES <file>...])
#
# Declares an SFSE plug-in built on Quillfern::framework in one place:
# - <NAME>.dll exporting SFSEPlugin_Load (ordinal 1) and SFSEPlugin_Version (ordinal 2);
# - the generated header "PluginInfo.h" on the target's include path: PluginInfo::kName, kAuthor, kVersion (a
#   REL::Version) and kVersionText ("a.b.c.d"), from which the plug-in builds its record (SFSE/VersionRecord.h);
# - the DLL's version resource with the same version and name;
# - the static runtime (through Quillfern::framework), so that the DLL imports system DLLs only;
# - built for size and without paths of the build machine (QuillfernShipping.cmake): the plug-in's SOURCES are
#   cold code, -Os in optimised builds, unless named in quillfern_hot_code(<target> <source>...);
# - <target>_package, part of the default build: the mod-manager archive
#   <project binary folder>/dist/<NAME>-<a.b.c>.zip holding Data/SFSE/Plugins/<NAME>.dll, stripped, and the
#   PACKAGE_FILES at its top. The target property QUILLFERN_PACKAGE_FILE of <target> names the archive.
# NAME is a file name that Windows can open (no device name such as NUL, CON or COM1, with or without an
# extension); NAME and AUTHOR hold no control characters. VERSION takes 1 to 4 numbers (missing ones are 0).
# SOURCES may be left out when the code comes from libraries linked to <target> afterwards; the property
# QUILLFERN_PLUGIN_INFO_DIR names the folder of PluginInfo.h for them.

include(${CMAKE_CURRENT_LIST_DIR}/QuillfernShipping.cmake)

# Splits a_version into <prefix>_MAJOR, _MINOR, _PATCH, _BUILD and <prefix> ("a.b.c.d"), or stops the configure
# naming a_who: the version record packs the parts into 8, 8, 12 and 4 bits, the version resource into 16 each.
function(quillfern_parse_plugin_version who version prefix)
    if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
        message(FATAL_ERROR "${who}: VERSION \"${version}\" is not a version: give 1 to 4 numbers separated by "
            "dots, for example 1.0.0.0")
    endif()
    string(REPLACE "." ";" parts "${version}")
    list(LENGTH parts count)
    while(count LESS 4)
        list(APPEND parts 0)
        math(EXPR count "${count} + 1")
    endwhile()
    set(names MAJOR MINOR PATCH BUILD)
    set(limits 255 255 4095 15)
    set(normal)
    foreach(i RANGE 3)
        list(GET parts ${i} part)
        list(GET names ${i} name)
        list(GET limits ${i} limit)
        string(LENGTH "${part}" digits)
        if(digits GREATER 5 OR part GREATER 65535)
            message(FATAL_ERROR "${who}: VERSION \"${version}\" has a part above 65535, more than a version "
                "resource holds")
        endif()
        math(EXPR part "${part}")
        if(part GREATER limit)
            string(TOLOWER "${name}" lower)
            message(FATAL_ERROR "${who}: VERSION \"${version}\": the ${lower} part ${part} does not fit the "
                "version record, which holds 0 to ${limit} there (major 255, minor 255, patch 4095, build 15)")
        endif()
        set(${prefix}_${name} ${part} PARENT_SCOPE)
        list(APPEND normal ${part})
    endforeach()
    list(JOIN normal "." normal)
    set(${prefix} ${normal} PARENT_SCOPE)
endfunction()

# Stops the configure naming a_who when a_text, the field a_field, holds a control character.
function(_quillfern_refuse_control_characters who field text)
    set(codes)
    foreach(code RANGE 1 31)
        list(APPEND codes ${code})
    endforeach()
    list(APPEND codes 127)
    foreach(code IN LISTS codes)
        string(ASCII ${code} character)
        string(FIND "${text}" "${character}" at)
        if(NOT at EQUAL -1)
            math(EXPR high "${code} / 16")
            math(EXPR low "${code} % 16")
            string(SUBSTRING "0123456789ABCDEF" ${high} 1 high)
            string(SUBSTRING "0123456789ABCDEF" ${low} 1 low)
            math(EXPR at "${at} + 1")
            message(FATAL_ERROR "${who}: ${field} holds a control character (0x${high}${low}, byte ${at} of it): "
                "it goes into one-line texts, the version record, the log's first line and a C++ string; give plain "
                "text")
        endif()
    endforeach()
endfunction()

function(quillfern_add_plugin target)
    set(who "quillfern_add_plugin(${target})")
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;AUTHOR;VERSION" "SOURCES;PACKAGE_FILES")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${who}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT DEFINED arg_NAME OR arg_NAME STREQUAL "")
        message(FATAL_ERROR "${who}: NAME is missing: the plug-in's name, also the name of its DLL and log")
    endif()
    # Both go into one-line texts: the version record, the log's first line, a C++ string.
    foreach(field NAME AUTHOR)
        _quillfern_refuse_control_characters("${who}" ${field} "${arg_${field}}")
    endforeach()
    # The name is a file name (the DLL, the log, the archive) and a string in C++ and in the resource.
    if(NOT arg_NAME MATCHES "^[A-Za-z0-9][A-Za-z0-9 ._+-]*$" OR arg_NAME MATCHES "[. ]$")
        message(FATAL_ERROR "${who}: NAME \"${arg_NAME}\" cannot name a DLL: use letters, digits, blanks and . _ + -, "
            "beginning with a letter or digit and ending in neither a dot nor a blank")
    endif()
    # Windows opens a device for these names, whatever the extension after them: the DLL would never load and
    # its log would go nowhere.
    string(TOUPPER "${arg_NAME}" upper)
    if(upper MATCHES "^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9]) *(\\..*)?$")
        message(FATAL_ERROR "${who}: NAME \"${arg_NAME}\" is a Windows device name (CON, PRN, AUX, NUL, COM1 to "
            "COM9 and LPT1 to LPT9, in any case and with any extension): no file can have it, so the DLL would "
            "never load; choose another name")
    endif()
    foreach(field NAME AUTHOR)
        string(LENGTH "${arg_${field}}" length)
        if(length GREATER 255)
            message(FATAL_ERROR "${who}: ${field} is ${length} bytes long: the version record holds 255 at most")
        endif()
    endforeach()
    if(NOT DEFINED arg_VERSION OR arg_VERSION STREQUAL "")
        message(FATAL_ERROR "${who}: VERSION is missing: the plug-in's version, 1 to 4 numbers such as 1.0.0.0")
    endif()
    quillfern_parse_plugin_version("${who}" "${arg_VERSION}" QF_VERSION)
    if(NOT TARGET Quillfern::framework)
        message(FATAL_ERROR "${who}: Quillfern::framework is not known here: find_package(Quillfern) first")
    endif()

    set(QF_TARGET ${target})
    set(QF_NAME ${arg_NAME})
    set(QF_NAME_C ${arg_NAME})
    string(REPLACE "\\" "\\\\" QF_AUTHOR_C "${arg_AUTHOR}")
    string(REPLACE "\"" "\\\"" QF_AUTHOR_C "${QF_AUTHOR_C}")
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_plugin)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/PluginInfo.h.in ${generated}/PluginInfo.h @ONLY)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/plugin.def.in ${generated}/${arg_NAME}.def @ONLY)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.rc.in ${generated}/version.rc @ONLY)

    add_library(${target} SHARED ${arg_SOURCES} ${generated}/${arg_NAME}.def ${generated}/version.rc)
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${arg_NAME}
        QUILLFERN_PLUGIN_INFO_DIR ${generated})
    target_include_directories(${target} PRIVATE ${generated})
    target_link_libraries(${target} PRIVATE Quillfern::framework)
    # MinGW gets the static runtime from the framework's link options; MSVC's is a property of each target.
    set_target_properties(${target} PROPERTIES MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    quillfern_shipped_code(${target})

    # The player's archive, as mod managers expect it. Players get no symbol table: it only makes the download
    # larger. A DLL needs none of it (its exports and imports have tables of their own), and --strip-unneeded
    # would keep the import symbols, about 7 KB of Quillfern.dll.
    set(archive ${PROJECT_BINARY_DIR}/dist/${arg_NAME}-${QF_VERSION_MAJOR}.${QF_VERSION_MINOR}.${QF_VERSION_PATCH}.zip)
    set(stage ${CMAKE_CURRENT_BINARY_DIR}/${target}_package)
    set(dll Data/SFSE/Plugins/${arg_NAME}.dll)
    set(strip_command)
    if(CMAKE_STRIP)
        set(strip_command COMMAND ${CMAKE_STRIP} --strip-all ${stage}/${dll})
    endif()
    set(copy_files)
    set(package_depends)
    set(entries ${dll})
    foreach(file IN LISTS arg_PACKAGE_FILES)
        get_filename_component(file ${file} ABSOLUTE)
        get_filename_component(entry ${file} NAME)
        list(APPEND copy_files COMMAND ${CMAKE_COMMAND} -E copy ${file} ${stage}/)
        list(APPEND entries ${entry})
        list(APPEND package_depends ${file})
    endforeach()
    add_custom_command(OUTPUT ${archive}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/Data/SFSE/Plugins ${PROJECT_BINARY_DIR}/dist
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${stage}/${dll}
        ${strip_command}
        ${copy_files}
        COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
        COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${CMAKE_COMMAND} -E tar cf ${archive} --format=zip
                --mtime=2026-01-01 ${entries}
        DEPENDS ${target} ${package_depends}
        COMMENT "Packing ${arg_NAME}'s archive for players"
        VERBATIM)
    add_custom_target(${target}_package ALL DEPENDS ${archive})
    set_target_properties(${target} PROPERTIES QUILLFERN_PACKAGE_FILE ${archive})
endfunction()
