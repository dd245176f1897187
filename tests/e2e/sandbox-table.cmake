# The end-to-end rows that quillfern_add_sandbox_test expresses: Quillfern.dll (the imported target Quillfern)
# in the stand-in game, as a plug-in author would test it; the rows that need other sandbox options, an exact
# log or the order of lines stay in Scenarios.cpp. Included by tests/package/sandbox-tests, on the installed package.

# e2e_row(<name> <console input> <quillfern_add_sandbox_test arguments>...); an empty input opens no console.
function(e2e_row name script)
    set(script_args)
    if(NOT script STREQUAL "")
        set(file ${CMAKE_CURRENT_BINARY_DIR}/console/${name}.txt)
        file(WRITE ${file} "${script}")
        set(script_args SCRIPT ${file})
    endif()
    quillfern_add_sandbox_test(e2e.${name} PLUGIN Quillfern ${script_args} ${ARGN})
endfunction()

string(REPLACE "." "\\." version "${Quillfern_VERSION}")
set(start_line "\\[I\\] Quillfern v${version}$")
set(library "\\\\Data\\\\SFSE\\\\Plugins\\\\versionlib-1-14-70-0\\.bin")
# The lines of a good start of the Steam edition, with its trampoline from the branch pool; then the hook's.
set(good_start "${start_line}"
    "\\[I\\] Game version 1\\.14\\.70\\.0, Steam edition, executable .*\\\\StarfieldSandbox\\.exe$"
    "\\[I\\] Trampoline: 64 bytes at 0x[0-9A-F]+ from the extender's branch pool$")
set(table "\\[I\\] Address library .*${library}: 505 entries, shared table made by this plug-in in [0-9.]+ ms$")
set(hooked "\\[I\\] Console hook installed in GetReferencedObject at 0x[0-9A-F]+$")

e2e_row(plain_start "send 0\nsend 7\nlog\n"
    EXPECT_OUTPUT "^> send 0$" "message 0 delivered to 1 listener\\(s\\)$" "message 7 delivered to 1 listener\\(s\\)$"
        "^log: .*\\\\Documents\\\\My Games\\\\Starfield\\\\SFSE\\\\Logs\\\\Quillfern\\.log$" "${start_line}"
        "^console: end of input$"
    EXPECT_LOG ${good_start} "${table}" "${hooked}")

# The unpatched game reads a reference as a plain hexadecimal form ID only.
e2e_row(form_ids_before_message_0 "14\nIron\nABBA\n0x14\nref 14 \npatch\n"
    EXPECT_OUTPUT "\"14\" names 0x00000014 Iron \\(kind 1\\)" "\"Iron\" names nothing"
        "\"ABBA\" names 0x0000ABBA AbbaRecord \\(kind 1\\)" "\"0x14\" names nothing" "\"14 \" names nothing"
        "patch: as the game shipped them \\(not patched\\)"
    EXPECT_LOG ${good_start} "${table}")

# Message 0 installs the hook: editor IDs work from then on, and form IDs still do.
e2e_row(editor_ids_after_message_0 "send 0\nIron\nABBA\nBEEF\nQuestMarker\n14\nref  14\n-1\nNoSuchThing\npatch\ntrampoline\n"
    EXPECT_OUTPUT "message 0 delivered to 1 listener\\(s\\)" "\"Iron\" names 0x00000014 Iron \\(kind 1\\)"
        "\"ABBA\" names 0x00010001 ABBA \\(kind 1\\)" "\"BEEF\" names 0x0000BEEF BeefStew \\(kind 2\\)"
        "\"QuestMarker\" names nothing" "\"14\" names 0x00000014 Iron \\(kind 1\\)"
        "\" 14\" names 0x00000014 Iron \\(kind 1\\)" "\"-1\" names 0xFFFFFFFF LastForm \\(kind 1\\)"
        "\"NoSuchThing\" names nothing" "^patch: jump to 0x[0-9A-F]+, then 42 bytes of 0x90$"
        "in the extender's branch pool at 0x" "^  FF 25 00 00 00 00" "^trampoline: generated stub at 0x"
    EXPECT_LOG ${good_start} "${table}" "${hooked}")

# The game's own command lines take the reference as an argument.
e2e_row(game_style_command_lines
    "player.moveto MyQuestMarker\nsend 0\nplayer.moveto MyQuestMarker\nPlayer.MoveTo 0001A2B3\nprid MyQuestMarker\nplayer.moveto  \nforms\n"
    EXPECT_OUTPUT "player.moveto: the player stays where they are" "\"MyQuestMarker\" names nothing"
        "player.moveto: the player is now at 0x0001A2B3 MyQuestMarker"
        "\"0001A2B3\" names 0x0001A2B3 MyQuestMarker \\(kind 1\\)" "^> prid MyQuestMarker$"
        "console: player.moveto needs a reference" "forms: 11 in the game"
        "0x00010004 QuestMarker \\(kind 3: a form the game never finds by editor ID, only by form ID\\)"
    EXPECT_LOG ${good_start} "${table}" "${hooked}")

e2e_row(messages_other_than_0_install_nothing "send 1\nsend 4294967295\nIron\npatch\n"
    EXPECT_OUTPUT "message 4294967295 delivered to 1 listener\\(s\\)" "\"Iron\" names nothing"
        "patch: as the game shipped them \\(not patched\\)"
    EXPECT_LOG ${good_start} "${table}")

# Messages sent by the extender right after the load, without a console.
e2e_row(trampoline_from_branch_pool "" SEND 0 1
    EXPECT_OUTPUT "branch pool: plugin 1 got 64 bytes at" "messaging: plugin 1 listens to \"SFSE\""
        "^sandbox: message 0 delivered to 1 listener\\(s\\)$" "^sandbox: message 1 delivered to 1 listener\\(s\\)$"
    EXPECT_LOG ${good_start} "${table}" "${hooked}")

e2e_row(address_library_unsorted_with_long_name "14\n" ADDRESS_LIBRARY descending
    EXPECT_OUTPUT "\"14\" names 0x00000014 Iron \\(kind 1\\)" EXPECT_LOG ${good_start} "${table}")

# A library made for a newer game build can lack IDs: the hook then stays out, the log names each missing ID,
# and the game goes on with its own form-ID lookup.
e2e_row(address_library_without_lookup_ids "send 0\n14\nIron\nABBA\npatch\nsend 0\n" ADDRESS_LIBRARY without-lookup-ids
    EXPECT_OUTPUT "\"14\" names 0x00000014 Iron \\(kind 1\\)" "\"Iron\" names nothing"
        "\"ABBA\" names 0x0000ABBA AbbaRecord \\(kind 1\\)" "patch: as the game shipped them \\(not patched\\)"
    EXPECT_LOG ${good_start} "\\[I\\] SFSE message 0 arrived but installed nothing$"
        "\\[E\\] ID 198219 \\(InternString\\) is not in the address library: editor IDs are off for this game build$"
        "\\[E\\] ID 86125 \\(FindFormByFormID\\) is not in the address library: editor IDs are off for this game build$")
e2e_row(address_library_without_the_routine_id "send 0\n14\nIron\npatch\n" ADDRESS_LIBRARY without-routine-id
    EXPECT_OUTPUT "\"14\" names 0x00000014 Iron \\(kind 1\\)" "\"Iron\" names nothing"
        "patch: as the game shipped them \\(not patched\\)"
    EXPECT_LOG ${good_start} "\\[I\\] SFSE message 0 arrived but installed nothing$"
        "\\[E\\] ID 109296 \\(GetReferencedObject\\) is not in the address library: editor IDs are off for this game build$")
