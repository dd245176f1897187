# quillfern_add_sandbox_test(<test-name> PLUGIN <target> [SEND <type>...] [SCRIPT <console-file>]
#                            [EXPECT_LOG <regex>...] [EXPECT_OUTPUT <regex>...] [EXPECT_FATAL <regex>]
#                            [ADDRESS_LIBRARY <kind>] [EXTRA_IDS <csv>] [TIMEOUT <seconds>])
#
# Registers a test that runs a plug-in's DLL in the stand-in game and extender that come with the package, under
# Wine: a fresh game folder with the DLL in Data\SFSE\Plugins, the extender's messages SEND in order, the console
# commands of SCRIPT, then the checks. It passes only when the plug-in loaded, its SFSEPlugin_Load returned true,
# the sandbox ran to its own end (a plug-in that ends the process, with any status, fails it), each EXPECT_LOG
# pattern matches a line of the plug-in's own log, each EXPECT_OUTPUT pattern a line of the sandbox's output, and
# no fatal box appeared; with EXPECT_FATAL, only when exactly one box appeared whose text matches and the game
# ended as a fatal report ends it. Patterns are CMake regular expressions. A failure names each check that
# failed and shows the end of the log and of the output.
# ADDRESS_LIBRARY chooses the library the stand-in game writes (valid by default, or a damaged one); EXTRA_IDS
# names a file of "id,size" lines, each a block of stand-in code for the plug-in's own relocations ("id,size,call":
# one with a call site at byte 4). Each run is
# bounded by TIMEOUT (60 s by default). All such tests of a build share one wineserver and a private Wine prefix
# in the build folder, and run one at a time: the address library's shared table of one game build is one name.

set(_QUILLFERN_SANDBOX_MODULE_DIR ${CMAKE_CURRENT_LIST_DIR})
# Where the sandbox is and the library kinds it writes, for calls from any folder of the project, wherever
# find_package(Quillfern) was called.
if(DEFINED QUILLFERN_SANDBOX_DIR)
    set_property(GLOBAL PROPERTY _QUILLFERN_SANDBOX_DIR "${QUILLFERN_SANDBOX_DIR}")
    set_property(GLOBAL PROPERTY _QUILLFERN_SANDBOX_LIBRARY_KINDS "${QUILLFERN_SANDBOX_LIBRARY_KINDS}")
endif()

# The Wine wrapper and the wineserver fixture, configured once per build folder with its private prefix.
function(_quillfern_sandbox_wine_setup)
    get_property(done GLOBAL PROPERTY _QUILLFERN_SANDBOX_WINE)
    if(done)
        return()
    endif()
    find_program(QUILLFERN_WINE wine PATHS /usr/bin NO_DEFAULT_PATH)
    find_program(QUILLFERN_WINESERVER wineserver PATHS /usr/bin /usr/lib/wine NO_DEFAULT_PATH)
    if(NOT QUILLFERN_WINE OR NOT QUILLFERN_WINESERVER)
        message(FATAL_ERROR "quillfern_add_sandbox_test: the sandbox runs under Wine, and wine or wineserver is not "
            "installed (Debian: apt-get install wine64)")
    endif()
    set(folder ${CMAKE_BINARY_DIR}/quillfern-sandbox)
    set(QUILLFERN_WINEPREFIX ${folder}/wine/prefix)
    set(QUILLFERN_WINEHOME ${folder}/wine/home)
    set(permissions FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
        WORLD_EXECUTE)
    configure_file(${_QUILLFERN_SANDBOX_MODULE_DIR}/wine-run.sh.in ${folder}/wine-run.sh ${permissions} @ONLY)
    configure_file(${_QUILLFERN_SANDBOX_MODULE_DIR}/wine-fixture.sh.in ${folder}/wine-fixture.sh ${permissions} @ONLY)
    add_test(NAME quillfern_sandbox.wine_start COMMAND ${folder}/wine-fixture.sh start)
    add_test(NAME quillfern_sandbox.wine_stop COMMAND ${folder}/wine-fixture.sh stop)
    set_tests_properties(quillfern_sandbox.wine_start PROPERTIES FIXTURES_SETUP quillfern_sandbox_wine TIMEOUT 300)
    set_tests_properties(quillfern_sandbox.wine_stop PROPERTIES FIXTURES_CLEANUP quillfern_sandbox_wine TIMEOUT 60)
    set_property(GLOBAL PROPERTY _QUILLFERN_SANDBOX_WINE ON)
    set_property(GLOBAL PROPERTY _QUILLFERN_SANDBOX_WINE_RUN ${folder}/wine-run.sh)
    _quillfern_sandbox_reports_setup(${folder})
endfunction()

# ctest shows a failed test's output only with --output-on-failure. So a failed run leaves its report in
# <build>/quillfern-sandbox/failed, and ctest, through the build folder's CTestCustom.cmake, empties that folder
# before the tests and prints the reports of the tests it counted as failed after them.
function(_quillfern_sandbox_reports_setup folder)
    set(custom ${folder}/CTestCustom.cmake)
    set(pre "\"${CMAKE_COMMAND}\" -E rm -rf \"${folder}/failed\"")
    # Each argument quoted whole, so that ctest takes the quotes off.
    string(CONCAT post "\"${CMAKE_COMMAND}\" \"-DQF_folder=${folder}\" \"-DQF_binary_dir=${CMAKE_BINARY_DIR}\" -P "
        "\"${_QUILLFERN_SANDBOX_MODULE_DIR}/QuillfernSandboxReport.cmake\"")
    file(WRITE ${custom} "# Written by quillfern_add_sandbox_test: ctest prints failed sandbox tests' reports.\n"
        "list(APPEND CTEST_CUSTOM_PRE_TEST [==[${pre}]==])\n"
        "list(APPEND CTEST_CUSTOM_POST_TEST [==[${post}]==])\n")
    # The build folder's own file, unless the project has one of its own (which can include this one).
    set(top ${CMAKE_BINARY_DIR}/CTestCustom.cmake)
    set(mark "# Written by quillfern_add_sandbox_test")
    if(EXISTS ${top})
        file(STRINGS ${top} first LIMIT_COUNT 1)
        if(NOT first STREQUAL mark)
            message(STATUS "quillfern_add_sandbox_test: ${top} is the project's own; include(\"${custom}\") in it "
                "for failed sandbox tests' reports without --output-on-failure")
            return()
        endif()
    endif()
    file(WRITE ${top} "${mark}\ninclude([==[${custom}]==])\n")
endfunction()

# Moves the first line of the text in the variable a_text into the variable a_line, without its line end. Text
# is taken line by line so, not as a CMake list: output and files may hold semicolons and unbalanced brackets.
macro(_quillfern_take_line a_text a_line)
    string(FIND "${${a_text}}" "\n" _qf_end)
    if(_qf_end EQUAL -1)
        set(${a_line} "${${a_text}}")
        set(${a_text} "")
    else()
        string(SUBSTRING "${${a_text}}" 0 ${_qf_end} ${a_line})
        math(EXPR _qf_end "${_qf_end} + 1")
        string(SUBSTRING "${${a_text}}" ${_qf_end} -1 ${a_text})
    endif()
endmacro()

# Checks an "id,size" file as the stand-in game reads it, so that a wrong line stops the configure.
function(_quillfern_check_extra_ids who file)
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
        message(FATAL_ERROR "${who}: EXTRA_IDS \"${file}\" cannot be read: there is no such file")
    endif()
    file(READ "${file}" text)
    string(REPLACE "\r" "" text "${text}")
    set(number 0)
    while(NOT text STREQUAL "")
        _quillfern_take_line(text line)
        math(EXPR number "${number} + 1")
        string(STRIP "${line}" line)
        if(line STREQUAL "" OR line MATCHES "^#")
            continue()
        endif()
        if(NOT line MATCHES "^([0-9]+)[ \t]*,[ \t]*([0-9]+)([ \t]*,[ \t]*(.*))?$")
            message(FATAL_ERROR "${who}: EXTRA_IDS ${file}, line ${number}: \"${line}\" is not \"id,size\" (two "
                "decimal numbers)")
        endif()
        set(id ${CMAKE_MATCH_1})
        set(size ${CMAKE_MATCH_2})
        set(least 5)
        set(for_kind "")
        if(CMAKE_MATCH_3)
            if(NOT CMAKE_MATCH_4 STREQUAL "call")
                message(FATAL_ERROR "${who}: EXTRA_IDS ${file}, line ${number}: \"${CMAKE_MATCH_4}\" names no kind of "
                    "block: the third field is call, for a routine with a call site, or left out")
            endif()
            set(least 20)
            set(for_kind " for a call block")
        endif()
        string(LENGTH "${id}" id_digits)
        string(LENGTH "${size}" size_digits)
        if(id_digits GREATER 19 OR id MATCHES "^0+$")
            message(FATAL_ERROR "${who}: EXTRA_IDS ${file}, line ${number}: ID ${id} is not an address-library ID "
                "(1 to 19 digits, not 0)")
        endif()
        if(size_digits GREATER 5 OR size LESS least OR size GREATER 65536)
            message(FATAL_ERROR "${who}: EXTRA_IDS ${file}, line ${number}: size ${size} is outside ${least} to 65536 "
                "bytes${for_kind}")
        endif()
    endwhile()
endfunction()

function(quillfern_add_sandbox_test name)
    set(who "quillfern_add_sandbox_test(${name})")
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "PLUGIN;SCRIPT;EXPECT_FATAL;ADDRESS_LIBRARY;EXTRA_IDS;TIMEOUT"
        "SEND;EXPECT_LOG;EXPECT_OUTPUT")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${who}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_PLUGIN)
        message(FATAL_ERROR "${who}: PLUGIN is missing: the plug-in's DLL target")
    endif()
    if(NOT TARGET ${arg_PLUGIN})
        message(FATAL_ERROR "${who}: PLUGIN ${arg_PLUGIN} is not a target: declare the plug-in first")
    endif()
    get_target_property(type ${arg_PLUGIN} TYPE)
    if(NOT type STREQUAL "SHARED_LIBRARY")
        string(TOLOWER "${type}" type)
        message(FATAL_ERROR "${who}: PLUGIN ${arg_PLUGIN} is not a DLL target (it is a ${type}): give the target of "
            "quillfern_add_plugin, or an imported SHARED library")
    endif()
    foreach(type IN LISTS arg_SEND)
        string(LENGTH "${type}" digits)
        if(NOT type MATCHES "^[0-9]+$" OR digits GREATER 10 OR type GREATER 4294967295)
            message(FATAL_ERROR "${who}: SEND ${type} is not a message type (a number from 0 to 4294967295)")
        endif()
    endforeach()
    get_property(sandbox_dir GLOBAL PROPERTY _QUILLFERN_SANDBOX_DIR)
    get_property(library_kinds GLOBAL PROPERTY _QUILLFERN_SANDBOX_LIBRARY_KINDS)
    set(kind valid)
    if(DEFINED arg_ADDRESS_LIBRARY)
        if(NOT arg_ADDRESS_LIBRARY IN_LIST library_kinds)
            list(JOIN library_kinds ", " kinds)
            message(FATAL_ERROR "${who}: ADDRESS_LIBRARY \"${arg_ADDRESS_LIBRARY}\" is not a kind the stand-in game "
                "writes: ${kinds}")
        endif()
        set(kind ${arg_ADDRESS_LIBRARY})
    endif()
    set(script "")
    if(DEFINED arg_SCRIPT)
        get_filename_component(script "${arg_SCRIPT}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        if(NOT EXISTS "${script}" OR IS_DIRECTORY "${script}")
            message(FATAL_ERROR "${who}: SCRIPT \"${script}\" cannot be read: there is no such file")
        endif()
    endif()
    set(extra_ids "")
    if(DEFINED arg_EXTRA_IDS)
        get_filename_component(extra_ids "${arg_EXTRA_IDS}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        _quillfern_check_extra_ids("${who}" "${extra_ids}")
    endif()
    set(timeout 60)
    if(DEFINED arg_TIMEOUT)
        if(NOT arg_TIMEOUT MATCHES "^[1-9][0-9]?[0-9]?$")
            message(FATAL_ERROR "${who}: TIMEOUT ${arg_TIMEOUT} is not a number of seconds from 1 to 999")
        endif()
        set(timeout ${arg_TIMEOUT})
    endif()
    _quillfern_sandbox_wine_setup()
    get_property(wine_run GLOBAL PROPERTY _QUILLFERN_SANDBOX_WINE_RUN)

    # The patterns go into the run's settings as bracket arguments, so no character of theirs is read as CMake's.
    set(work ${CMAKE_CURRENT_BINARY_DIR}/quillfern-sandbox/${name})
    set(settings "# ${who}, written at configure time\n")
    set(reports ${CMAKE_BINARY_DIR}/quillfern-sandbox/failed)
    foreach(var IN ITEMS name work wine_run kind script extra_ids timeout reports)
        string(APPEND settings "set(QF_${var} [==[${${var}}]==])\n")
    endforeach()
    string(APPEND settings "set(QF_sandbox_dir [==[${sandbox_dir}]==])\n")
    string(APPEND settings "set(QF_send [==[${arg_SEND}]==])\n")
    foreach(list IN ITEMS EXPECT_LOG EXPECT_OUTPUT EXPECT_FATAL)
        set(count 0)
        foreach(pattern IN LISTS arg_${list})
            if(pattern MATCHES "\\]==\\]")
                message(FATAL_ERROR "${who}: ${list} \"${pattern}\" holds ]==], which the test's settings cannot")
            endif()
            string(APPEND settings "set(QF_${list}_${count} [==[${pattern}]==])\n")
            math(EXPR count "${count} + 1")
        endforeach()
        string(APPEND settings "set(QF_${list}_COUNT ${count})\n")
    endforeach()
    if(DEFINED arg_EXPECT_FATAL AND arg_EXPECT_FATAL STREQUAL "")
        message(FATAL_ERROR "${who}: EXPECT_FATAL needs a pattern for the box's text")
    endif()
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/quillfern-sandbox/${name}.cmake "${settings}")

    add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND} -DQF_SETTINGS=${CMAKE_CURRENT_BINARY_DIR}/quillfern-sandbox/${name}.cmake
            -DQF_plugin=$<TARGET_FILE:${arg_PLUGIN}> -P ${_QUILLFERN_SANDBOX_MODULE_DIR}/QuillfernSandboxRun.cmake)
    math(EXPR ctest_timeout "${timeout} + 30")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED quillfern_sandbox_wine
        RESOURCE_LOCK quillfern_sandbox_table TIMEOUT ${ctest_timeout})
endfunction()
