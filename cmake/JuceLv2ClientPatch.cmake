# JUCE 7.0.5's LV2 client tells the host a parameter's value (patch:Set on
# the notify port) only when the value changes inside the plug-in. Hosts that
# show LV2 patch properties (Ardour 9, current Reaper, Carla, jalv's GUI) then
# show nothing, or stale values, for what the plug-in starts with or restores,
# and a host's patch:Get goes unanswered. The processor never sees a host's
# patch:Get, so that needs the client changed, and one change in the client
# covers all three cases: juce-lv2-client.patch makes the
# client queue every parameter's current value after instantiation, after
# each state restore and on patch:Get (lock-free, written on the next run).
#
# The patch is applied at configure time to a copy of the installed JUCE's
# LV2 client, and the LV2 format target compiles the copy instead. A JUCE the
# patch does not fit stops the configuration with the reason.

find_program(VANTOR_PATCH patch REQUIRED)

set(original "${JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp")
set(patch_file "${CMAKE_CURRENT_LIST_DIR}/juce-lv2-client.patch")
set(work "${CMAKE_BINARY_DIR}/juce_lv2_client")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}" "${patch_file}")

# Debian ships the file with CRLF line ends; the patch is kept with LF.
file(READ "${original}" text)
string(REPLACE "\r\n" "\n" text "${text}")
file(REMOVE_RECURSE "${work}/new")
file(WRITE "${work}/new/LV2/juce_LV2_Client.cpp" "${text}")
execute_process(COMMAND "${VANTOR_PATCH}" --batch --quiet -p1 -d "${work}/new" -i "${patch_file}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake/juce-lv2-client.patch does not apply to ${original}: ${output}")
endif()

# Copied only when different, so reconfiguring does not rebuild the wrapper.
file(MAKE_DIRECTORY "${work}/LV2")
file(COPY_FILE "${work}/new/LV2/juce_LV2_Client.cpp" "${work}/LV2/juce_LV2_Client.cpp" ONLY_IF_DIFFERENT)
file(WRITE "${work}/new/juce_audio_plugin_client_LV2.cpp" "#include \"LV2/juce_LV2_Client.cpp\"\n")
file(COPY_FILE "${work}/new/juce_audio_plugin_client_LV2.cpp" "${work}/juce_audio_plugin_client_LV2.cpp" ONLY_IF_DIFFERENT)
file(REMOVE_RECURSE "${work}/new")

set_property(TARGET juce_audio_plugin_client_LV2 PROPERTY INTERFACE_SOURCES "${work}/juce_audio_plugin_client_LV2.cpp")
