# "Vantor Mono": the same plug-in as a second LV2 bundle with one input and
# one output. JUCE 7.0.5's LV2 client publishes one fixed port layout, the
# processor's default (stereo), so an LV2 host can only put the stereo plug-in
# on a mono track: Ardour with strict I/O (its default) then leaves the right
# input silent, and the linked detectors read the mid signal 6 dB low. The
# second bundle, with its own URI, gives mono tracks a mono instance, as LV2
# plug-ins with both layouts usually do. It is the same processor code: the
# bundle's LV2 client, compiled with this target's name, URI and layout, wraps
# Vantor's shared code (vantor_share_plugin_code).

set(VANTOR_MONO_LV2_URI "${VANTOR_LV2_URI}-mono")

juce_add_plugin(VantorMono
    PRODUCT_NAME "Vantor Mono"
    ${VANTOR_PLUGIN_TRAITS}
    BUNDLE_ID "audio.vantor.VantorMono"
    PLUGIN_CODE Vnt2
    DESCRIPTION "Upward low-level gain and true-peak lookahead limiter, mono"
    FORMATS LV2
    LV2URI "${VANTOR_MONO_LV2_URI}")

vantor_share_plugin_code(VantorMono Vantor)
# Debian's JUCE warns when a plug-in target's own file compiles without it.
target_compile_definitions(VantorMono PRIVATE "JucePlugin_LV2URI=\"${VANTOR_MONO_LV2_URI}\"")
# The client instantiates the processor with this layout and publishes it.
target_compile_definitions(VantorMono_LV2 PRIVATE "JucePlugin_LV2URI=\"${VANTOR_MONO_LV2_URI}\""
    "JucePlugin_PreferredChannelConfigurations={1,1}")
vantor_fix_lv2_metadata(VantorMono_LV2)
